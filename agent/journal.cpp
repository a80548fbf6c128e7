/*
 * Builds timestamped event records and appends them to a run's events.jsonl; failures come back as
 * values for the caller to handle.
 */
#include "agent/journal.hpp"

#include "core/journal.hpp"
#include "core/naming.hpp"

namespace vintrel_agent::journal {

namespace fs = std::filesystem;
namespace err = vintrel_core::error;
using vintrel_core::json::Value;

// An object's members are spread beside `ts` and `kind`, and its own members of those names are
// dropped so they can't replace the real ones. Another value, such as 3, goes under `data`; null
// adds nothing.
Value event(std::string_view kind, Value data) {
  Value out = Value::object();
  out["ts"] = vintrel_core::naming::now_iso();
  out["kind"] = std::string(kind);
  if (data.is_null()) return out;
  if (data.is_object()) {
    for (auto it = data.begin(); it != data.end(); ++it) {
      if (it.key() == "ts" || it.key() == "kind") continue;
      out[it.key()] = std::move(it.value());
    }
    return out;
  }
  out["data"] = std::move(data);
  return out;
}

err::ErrorResult<void> append_line(const fs::path& path, const Value& value) {
  return vintrel_core::journal::append_private(path, value);
}

err::ReasonResult<void> log_event(const fs::path& run_dir, std::string_view kind, Value data) {
  auto r = append_line(run_dir / "events.jsonl", event(kind, std::move(data)));
  if (!r) return "events.jsonl: " + r.error().text();
  return {};
}

}  // namespace vintrel_agent::journal
