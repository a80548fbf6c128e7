// Where the library's warnings go: a process-wide sink that the program installs when it
// logs (only `mcp` does). Without a sink, events are dropped; nothing reaches standard output.
#pragma once

#include <string_view>

namespace vintrel_core::log {

enum class Level { Error, Warn, Info, Debug, Trace };

/// Receives one event: its level, its target (the module path) and its message.
using Sink = void (*)(Level level, std::string_view target, std::string_view message);

/// Installs `sink` (nullptr drops events from now on). Safe to call from any thread.
void set_sink(Sink sink);

/// Hands one event to the installed sink, if any.
void emit(Level level, std::string_view target, std::string_view message);

inline void warn(std::string_view target, std::string_view message) { emit(Level::Warn, target, message); }

}  // namespace vintrel_core::log
