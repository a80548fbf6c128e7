// The composing run that the desktop app records in "compose.json": its round, what the
// reviewer asked, where it stands and how it failed. Read whole on every call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/records.hpp"
#include "core/review/run.hpp"

namespace vintrel_core::review {

enum class ComposeState { Running, Done, Empty, Failed, Cancelled };
const records::EnumDesc& describe(ComposeState);

struct ComposeOptions {
  bool raise = true;
  bool rewrite = true;
  std::optional<std::string> draft;
  static const records::Codec& describe();
};

/// Why a run failed. The file holds an object {message, detail?} or a bare string (the detail,
/// under the message "L’IA n’a pas répondu").
struct ComposeFailure {
  std::string message;
  std::optional<std::string> detail;
  static const records::Codec& describe();
};

struct ComposeRun {
  std::uint32_t round = 0;
  ComposeOptions options;
  ComposeState state = ComposeState::Running;
  std::string started_at;               // "startedAt"
  std::optional<std::string> ended_at;  // "endedAt"
  std::uint64_t proposals = 0;
  std::optional<ComposeFailure> error;
  static const records::Codec& describe();
};

/// `<run>/compose.json`: nothing when missing. Failure: `Core` with "cannot read {}: {}" or
/// "{}: invalid JSON: {}" (a key given twice, a missing key or a value of the wrong type).
Result<std::optional<ComposeRun>> read_compose(const fs::path& run);

}  // namespace vintrel_core::review
