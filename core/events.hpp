// The progress journal of a run ("events.jsonl"): flat events stamped with the time and their
// kind, appended to the locked journal.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/error.hpp"
#include "core/json.hpp"

namespace vintrel_core::events {

/// Appends to `journal` the flat event {"ts": now_iso(), "kind": kind, ...data} where the
/// data's own members "ts", "at" and "kind" are dropped. Failure: the appender's error.
error::ErrorResult<void> append_event(const std::filesystem::path& journal, std::string_view kind,
                                      const json::Value& data);

}  // namespace vintrel_core::events
