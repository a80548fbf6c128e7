#include "agent/mcp/store/answer_meta.hpp"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "agent/runview.hpp"
#include "core/journal.hpp"

namespace vintrel_agent::mcp::store {

using vintrel_core::json::Value;

namespace {

int digits_at(std::string_view s, std::size_t pos, std::size_t n) {
  if (pos + n > s.size()) return -1;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

// Days from 1970-01-01 to a civil date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

const std::string* str_member(const Value& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it != v.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

std::optional<std::int64_t> time_of(const Value& v) {
  const auto* at = str_member(v, "at");
  return at ? parse_rfc3339(*at) : std::nullopt;
}

}  // namespace

std::optional<std::int64_t> parse_rfc3339(std::string_view s) {
  const int y = digits_at(s, 0, 4), mo = digits_at(s, 5, 2), d = digits_at(s, 8, 2);
  const int h = digits_at(s, 11, 2), mi = digits_at(s, 14, 2), se = digits_at(s, 17, 2);
  if (y < 0 || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 || se < 0 || se > 60)
    return std::nullopt;
  if (s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || s[13] != ':' || s[16] != ':')
    return std::nullopt;
  std::size_t pos = 19;
  std::int64_t ms = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    int n = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (n < 3) ms = ms * 10 + (s[pos] - '0');
      ++n;
      ++pos;
    }
    if (n == 0) return std::nullopt;
    for (; n < 3; ++n) ms *= 10;
  }
  std::int64_t offset_min = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    const int oh = digits_at(s, pos + 1, 2), om = digits_at(s, pos + 4, 2);
    if (oh < 0 || om < 0 || pos + 3 >= s.size() || s[pos + 3] != ':') return std::nullopt;
    offset_min = (oh * 60 + om) * (s[pos] == '+' ? 1 : -1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  const std::int64_t days = days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
  const std::int64_t secs = days * 86400 + h * 3600 + mi * 60 + se - offset_min * 60;
  return secs * 1000 + ms;
}

std::optional<Value> answer_meta(const std::filesystem::path& run, std::string_view question, std::int64_t now_ms) {
  auto lines = vintrel_core::journal::read_jsonl(run / "threads.jsonl");
  if (!lines) return std::nullopt;
  std::optional<std::int64_t> asked;
  for (const auto& l : lines.value()) {
    const auto* type = str_member(l.value, "type");
    const auto* id = str_member(l.value, "id");
    if (type && *type == "question" && id && *id == question) {
      asked = time_of(l.value);
      break;
    }
  }
  if (!asked) return std::nullopt;
  std::int64_t start = *asked;
  for (const auto& l : lines.value()) {
    const auto* type = str_member(l.value, "type");
    if (!type || *type != "answer") continue;
    if (auto t = time_of(l.value); t && *t >= *asked && *t <= now_ms) start = std::max(start, *t);
  }
  Value files = Value::array();
  std::set<std::string> seen;
  if (auto reads = vintrel_core::journal::read_jsonl(run / "agent-reads.jsonl"))
    for (const auto& l : reads.value()) {
      const auto* by = str_member(l.value, "by");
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
  std::filesystem::directory_iterator it(run / "executions", ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    auto v = runview::read_json(it->path());
    if (!v || !v.value()) continue;
    const auto* id = str_member(*v.value(), "id");
    const auto* started = str_member(*v.value(), "startedAt");
    if (!id || !started) continue;
    const Value& r = *v.value();
    if (!(r.contains("base") && r["base"].is_object()) && !(r.contains("head") && r["head"].is_object())) continue;
    auto t = parse_rfc3339(*started);
    if (t && *t >= start) runs.emplace_back(*t, *id);
  }
  std::sort(runs.begin(), runs.end());
  Value scenarios = Value::array();
  std::set<std::string> ids;
  for (const auto& [t, id] : runs)
    if (scenarios.size() < 20 && ids.insert(id).second) scenarios.push_back(id);
  const std::int64_t turn = std::clamp<std::int64_t>(now_ms - start, 0, 4294967295LL);
  Value meta = Value::object();
  meta["filesRead"] = std::move(files);
  meta["scenarios"] = std::move(scenarios);
  meta["turnMs"] = static_cast<std::uint64_t>(turn);
  return meta;
}

}  // namespace vintrel_agent::mcp::store
