// The log of `vintrel mcp`: one process-wide logger writing one text line per event (time,
// level, target, message, fields) to standard error or to an appended file, never to standard
// output. Events below the filter's level for their target are dropped.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/log.hpp"

namespace vintrel_agent::logging {

using Level = vintrel_core::log::Level;

/// A parsed filter: a default level and per-target levels ("target=level"), longest target
/// prefix first. `Off` silences everything.
struct Filter {
  std::optional<Level> fallback = Level::Info;  // nothing: off
  std::vector<std::pair<std::string, std::optional<Level>>> targets;

  /// Whether an event of `level` for `target` passes.
  bool enabled(Level level, std::string_view target) const;
};

/// Reads a filter text: comma-separated directives, each a level ("trace", "debug", "info",
/// "warn", "error", "off") or "target=level". Nothing when a directive does not read.
std::optional<Filter> parse_filter(std::string_view text);

/// Where the log goes and how it looks.
struct Settings {
  Filter filter;
  /// Set: the log is appended to this file; unset: standard error.
  std::optional<std::string> file;
  /// Colour codes on standard error (never in a file).
  bool colour = true;
};

/// The settings the environment asks for: the filter from `SPDLOG_LEVEL` ("info" when unset
/// or unreadable), the file from `VINTREL_LOG` when set and not empty, colour unless `NO_COLOR`
/// is set and not empty.
Settings from_environment();

/// Installs the logger process-wide and routes the core library's events to it.
/// Failure: "VINTREL_LOG: {}" with the file, caused by the system's error (nothing installed).
vintrel_core::error::Result<void> install(const Settings& settings);

/// One field of an event: its name and its text.
using Field = std::pair<std::string_view, std::string>;

/// Writes one event when the filter lets it through; without an installed logger, nothing.
void event(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields = {});

/// Whether an event of `level` for `target` would be written.
bool enabled(Level level, std::string_view target);

}  // namespace vintrel_agent::logging
