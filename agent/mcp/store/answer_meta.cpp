/*
 * Rebuilds the turn behind one answer from the files of the run. `threads.jsonl` gives its start,
 * then `agent-reads.jsonl` and `executions` are filtered by that start. Without a time for the
 * question there is no result, while unreadable reads or executions just leave their list empty.
 */
#include "agent/mcp/store/answer_meta.hpp"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "agent/runview.hpp"
#include "core/forge/time.hpp"
#include "core/journal.hpp"

namespace vintrel_agent::mcp::store {

using vintrel_core::json::Value;

namespace {

std::optional<std::int64_t> time_of(const Value& v) {
  const auto* at = vintrel_core::json::string_member_ref(v, "at");
  return at ? parse_rfc3339(*at) : std::nullopt;
}

}  // namespace

std::optional<std::int64_t> parse_rfc3339(std::string_view s) { return vintrel_core::forge::rfc3339_ms(s); }

std::optional<Value> answer_meta(const std::filesystem::path& run, std::string_view question, std::int64_t now_ms) {
  auto lines = vintrel_core::journal::read_jsonl(run / "threads.jsonl");
  if (!lines) return std::nullopt;
  std::optional<std::int64_t> asked;
  for (const auto& l : lines.value()) {
    const auto* type = vintrel_core::json::string_member_ref(l.value, "type");
    const auto* id = vintrel_core::json::string_member_ref(l.value, "id");
    if (type && *type == "question" && id && *id == question) {
      asked = time_of(l.value);
      break;
    }
  }
  if (!asked) return std::nullopt;
  std::int64_t start = *asked;
  for (const auto& l : lines.value()) {
    const auto* type = vintrel_core::json::string_member_ref(l.value, "type");
    if (!type || *type != "answer") continue;
    // Answers to any question move the start: asked at 10:00, another answer at 10:05, now 10:08,
    // and the turn is 180000 ms long.
    if (auto t = time_of(l.value); t && *t >= *asked && *t <= now_ms) start = std::max(start, *t);
  }
  Value files = Value::array();
  std::set<std::string> seen;
  if (auto reads = vintrel_core::journal::read_jsonl(run / "agent-reads.jsonl"))
    for (const auto& l : reads.value()) {
      const auto* by = vintrel_core::json::string_member_ref(l.value, "by");
      if (!by || (*by != "mcp" && *by != "policy")) continue;
      auto t = time_of(l.value);
      if (!t || *t < start) continue;
      auto paths = l.value.find("paths");
      if (paths == l.value.end() || !paths->is_array()) continue;
      for (const auto& p : *paths)
        if (p.is_string() && files.size() < 20 && seen.insert(p.get<std::string>()).second) files.push_back(p);
    }
  std::vector<std::pair<std::int64_t, std::string>> runs;
  std::error_code ec;
  // With the error code a missing folder does not throw: the loop is skipped, and an error midway
  // keeps the runs found so far.
  std::filesystem::directory_iterator it(run / "executions", ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    auto v = runview::read_json(it->path());
    if (!v || !v.value()) continue;
    const auto* id = vintrel_core::json::string_member_ref(*v.value(), "id");
    const auto* started = vintrel_core::json::string_member_ref(*v.value(), "startedAt");
    if (!id || !started) continue;
    const Value& r = *v.value();
    // An execution with neither a `base` nor a `head` object is not counted as a scenario.
    if (!(r.contains("base") && r["base"].is_object()) && !(r.contains("head") && r["head"].is_object())) continue;
    auto t = parse_rfc3339(*started);
    if (t && *t >= start) runs.emplace_back(*t, *id);
  }
  // Directory order is unspecified; sorting by start time makes the limit of 20 keep the earliest
  // runs.
  std::sort(runs.begin(), runs.end());
  Value scenarios = Value::array();
  std::set<std::string> ids;
  for (const auto& [t, id] : runs)
    if (scenarios.size() < 20 && ids.insert(id).second) scenarios.push_back(id);
  // A question dated after `now_ms` gives 0 rather than a negative length, which the unsigned cast
  // would turn into a huge one.
  const std::int64_t turn = std::clamp<std::int64_t>(now_ms - start, 0, 4294967295LL);
  Value meta = Value::object();
  meta["filesRead"] = std::move(files);
  meta["scenarios"] = std::move(scenarios);
  meta["turnMs"] = static_cast<std::uint64_t>(turn);
  return meta;
}

}  // namespace vintrel_agent::mcp::store
