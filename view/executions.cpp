/*
 * Turns the numbered execution files of a run folder into the JSON entries the view shows.
 * entries() drives the work: records() scans the folder, the result is sorted by number because
 * directory order is unspecified, and entry() shapes each record or leaves it out. A problem with
 * one file skips that file, and a missing folder gives an empty list.
 */
#include "view/executions.hpp"

#include <algorithm>
#include <climits>
#include <string>
#include <system_error>

#include "core/file.hpp"
#include "core/text.hpp"

namespace vintrel_view::executions {

namespace fs = std::filesystem;
using vintrel_core::json::Value;
using vintrel_core::text::clip;
using vintrel_core::text::trim;

namespace {

// The number of an execution file name "X-<digits>.json".
std::optional<std::uint64_t> exec_number(const std::string& name) {
  // Prefix and suffix take seven characters together, so a name needs at least eight, as in
  // "X-1.json", before the offsets below make sense.
  if (name.size() <= 7 || name.compare(0, 2, "X-") != 0 || name.compare(name.size() - 5, 5, ".json") != 0)
    return std::nullopt;
  const std::string digits = name.substr(2, name.size() - 7);
  // The largest number of 19 digits, 9999999999999999999, still fits 64 unsigned bits, so stoull
  // cannot throw. "X-7.json" and "X-007.json" both give 7.
  if (digits.empty() || digits.size() > 19 || digits.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return std::stoull(digits);
}

Value side_summary(const Value& side) {
  Value s = Value::object();
  const Value* code = side.contains("exitCode") ? &side["exitCode"] : nullptr;
  // Anything but an integer that fits a signed 64-bit value becomes -1, an absent code included.
  s["exitCode"] =
      code && code->is_number_integer() && !(code->is_number_unsigned() && code->get<std::uint64_t>() > INT64_MAX)
          ? code->get<std::int64_t>()
          : -1;
  std::string out = side.contains("stdout") && side["stdout"].is_string() ? side["stdout"].get<std::string>() : "";
  if (out.size() > 4000) {
    const std::size_t total = out.size();
    // The cut moves back to a character boundary at or before byte 4000, so a multi-byte character
    // is not split; the note gives the size before the cut.
    out = out.substr(0, vintrel_core::text::floor_char_boundary(out, 4000)) + "\n… [truncated, " +
          std::to_string(total) + " bytes total]";
  }
  s["stdout"] = std::move(out);
  const Value* d = side.contains("durationMs") ? &side["durationMs"] : nullptr;
  s["durationMs"] = d && d->is_number_unsigned() ? d->get<std::uint64_t>() : 0;
  return s;
}

}  // namespace

std::vector<std::pair<std::uint64_t, Value>> records(const fs::path& run) {
  std::vector<std::pair<std::uint64_t, Value>> out;
  std::error_code ec;
  fs::directory_iterator it(run / "executions", ec), end;
  // increment(ec) reports an error instead of throwing, and the scan then ends with the records
  // read so far.
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = vintrel_core::text::to_utf8_lossy(it->path().filename().string());
    auto n = exec_number(name);
    if (!n) continue;
    std::error_code size_ec;
    if (fs::file_size(it->path(), size_ec) == 0 || size_ec) continue;  // a bare claim
    auto v = vintrel_core::file::read_json(it->path());
    if (!v) continue;
    out.emplace_back(*n, std::move(v).value());
  }
  return out;
}

std::optional<Value> entry(std::uint64_t n, const Value& v) {
  if (!v.is_object()) return std::nullopt;
  const bool base = v.contains("base") && v["base"].is_object();
  const bool head = v.contains("head") && v["head"].is_object();
  if (!base && !head) return std::nullopt;
  Value e = Value::object();
  e["id"] = "X-" + std::to_string(n);
  std::string label = "exécution";
  if (const auto* l = vintrel_core::json::string_member_ref(v, "label"); l && !trim(*l).empty())
    label = std::string(trim(*l));
  const auto sandbox = v.find("sandbox");
  // Only an explicit `enabled: false` marks the run as outside; an absent or malformed sandbox
  // member adds no suffix.
  const bool outside =
      sandbox != v.end() && sandbox->is_object() && sandbox->contains("enabled") && (*sandbox)["enabled"] == false;
  // The suffix takes 15 characters, so clipping at 380 keeps it whole within the 400 allowed to
  // other labels.
  label = outside ? clip(label, 380) + " (hors sandbox)" : clip(label, 400);
  e["label"] = label;
  const auto* c = vintrel_core::json::string_member_ref(v, "command");
  e["command"] = c && !trim(*c).empty() ? clip(trim(*c), 400) : std::string("?");
  e["side"] = base && head ? "both" : base ? "base" : "head";
  if (base) e["base"] = side_summary(v["base"]);
  if (head) e["head"] = side_summary(v["head"]);
  return e;
}

std::vector<Value> entries(const fs::path& run) {
  auto files = records(run);
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Value> out;
  for (const auto& [n, v] : files)
    if (auto e = entry(n, v)) out.push_back(std::move(*e));
  return out;
}

}  // namespace vintrel_view::executions
