// The progress journal of a run ("events.jsonl"): flat events stamped with the time and their
// kind, appended to the locked journal.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/error.hpp"
#include "core/json.hpp"

namespace vintrel_core::events {

/// The flat event {"ts": now_iso(), "kind": kind, ...data}, the data's own members "ts", "at"
/// and "kind" dropped.
json::Value event_of(std::string_view kind, const json::Value& data);

/// Appends to `journal` the event `event_of` makes. Failure: the appender's error.
error::ErrorResult<void> append_event(const std::filesystem::path& journal, std::string_view kind,
                                      const json::Value& data);

}  // namespace vintrel_core::events
