/*
 * Builds a flat event in memory and hands it to the journal's appender, whose result is returned
 * unchanged.
 */
#include "core/events.hpp"

#include "core/journal.hpp"
#include "core/naming.hpp"

namespace vintrel_core::events {

json::Value event_of(std::string_view kind, const json::Value& data) {
  json::Value event = json::Value::object();
  event["ts"] = naming::now_iso();
  event["kind"] = std::string(kind);
  // Data that is not an object, null included, adds nothing and raises no error.
  if (data.is_object()) {
    for (const auto& [key, value] : data.items()) {
      // Without this skip the assignment below would overwrite the stamps set above: {"kind": "x",
      // "n": 1} adds only n.
      if (key == "ts" || key == "at" || key == "kind") continue;
      event[key] = value;
    }
  }
  return event;
}

error::ErrorResult<void> append_event(const std::filesystem::path& journal, std::string_view kind,
                                      const json::Value& data) {
  return journal::append_jsonl(journal, event_of(kind, data));
}

}  // namespace vintrel_core::events
