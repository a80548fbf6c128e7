// The agent side's run events and locked journal lines: `event` builds one event record and
// `append_line` appends one JSON value as one line under the journal's exclusive lock. Journals
// and the folders this creates for them are private to the user (0600 and 0700).
#pragma once

#include <filesystem>
#include <string_view>

#include "core/error.hpp"
#include "core/json.hpp"

namespace vintrel_agent::journal {

/// {"ts": now, "kind": kind, ...}: an object's members follow (its own "ts" and "kind"
/// dropped), null adds nothing, any other value goes under "data". Never fails.
vintrel_core::json::Value event(std::string_view kind, vintrel_core::json::Value data);

/// Appends `value` as one compact line to `path` under an exclusive lock, after ending a torn
/// last line. Missing folders are created with mode 0700, a missing journal with mode 0600.
/// Failure: an `Io` error (a `Json` error when the value cannot be written).
vintrel_core::error::ErrorResult<void> append_line(const std::filesystem::path& path,
                                                   const vintrel_core::json::Value& value);

/// Appends the event of `kind` and `data` to "events.jsonl" of `run_dir`.
/// Failure: the text "events.jsonl: {}" with the error, for the agent.
vintrel_core::error::ReasonResult<void> log_event(const std::filesystem::path& run_dir, std::string_view kind,
                                                  vintrel_core::json::Value data);

}  // namespace vintrel_agent::journal
