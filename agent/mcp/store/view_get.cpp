// The view tool: the assembled view of the run, chosen sections, file summaries, held under a
// byte budget by dropping the trailing items of the largest sections first.
#include <map>

#include "agent/mcp/store/pages.hpp"
#include "agent/mcp/store/run_store.hpp"
#include "core/secret_paths.hpp"

namespace vintrel_agent::mcp::store {

namespace json = vintrel_core::json;

namespace {

struct Candidate {
  std::string name;
  std::uint64_t remaining = 0;
  std::vector<std::uint64_t> items;  // sizes, in order
  std::size_t kept = 0;              // items still kept
  bool removed = false;
};

std::uint64_t size_of(const Value& v) { return json::to_compact(v).size(); }

// Cuts `answer` until its estimated size fits `budget`; the counts of what each section lost.
std::map<std::string, std::uint64_t> trim(Value& answer, std::uint64_t budget) {
  std::uint64_t total = size_of(answer);
  std::vector<Candidate> cands;
  for (auto it = answer.begin(); it != answer.end(); ++it) {
    if (it.key() == "format") continue;
    Candidate c;
    c.name = it.key();
    c.remaining = size_of(*it);
    if (it->is_array()) {
      for (const auto& item : *it) c.items.push_back(size_of(item));
      c.kept = c.items.size();
    }
    cands.push_back(std::move(c));
  }
  std::map<std::string, std::uint64_t> counts;
  while (total + 40 * counts.size() + 80 > budget) {
    Candidate* top = nullptr;
    for (auto& c : cands)
      if (!top || c.remaining >= top->remaining) top = &c;
    if (!top || top->remaining == 0) break;
    if (top->kept > 0) {
      --top->kept;
      const std::uint64_t d = top->items[top->kept] + (top->kept > 0 ? 1 : 0);
      top->remaining -= std::min(d, top->remaining);
      total -= std::min(d, total);
    } else {
      const std::uint64_t d = top->remaining + top->name.size() + 4;
      total -= std::min(d, total);
      top->remaining = 0;
      top->removed = true;
    }
    ++counts[top->name];
  }
  for (auto& c : cands) {
    if (!counts.count(c.name)) continue;
    if (c.removed) {
      answer.erase(c.name);
    } else if (answer[c.name].is_array()) {
      Value& arr = answer[c.name];
      arr.erase(arr.begin() + static_cast<std::ptrdiff_t>(c.kept), arr.end());
    }
  }
  return counts;
}

}  // namespace

Outcome<JsonAnswer> RunStore::view_get(ViewGetArgs args) {
  auto cached = cached_view();
  if (!cached) return cached.error();
  if (!cached.value()) return std::string("skeleton.json is missing for this run: there is no view yet");
  const Value& doc = cached.value()->document();
  if (!doc.is_object()) return std::string("the view is not a JSON object");
  const bool include_files = args.include_files.value_or(false);
  Value answer = Value::object();
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    if (args.sections && it.key() != "format" &&
        std::find(args.sections->begin(), args.sections->end(), it.key()) == args.sections->end())
      continue;
    if (it.key() == "files" && it->is_array() && !include_files) {
      Value list = Value::array();
      for (const auto& f : *it) list.push_back(file_summary(f));
      answer["files"] = std::move(list);
    } else {
      answer[it.key()] = *it;
    }
  }
  // The hunks of secret-looking files are never shown, even when the files are asked whole.
  if (include_files && answer.contains("files") && answer["files"].is_array())
    for (auto& f : answer["files"]) {
      if (!f.is_object()) continue;
      const bool secret_new = f.contains("path") && f["path"].is_string() &&
                              vintrel_core::secret_paths::is_secret_path(f["path"].get<std::string>());
      const bool secret_old = f.contains("oldPath") && f["oldPath"].is_string() &&
                              vintrel_core::secret_paths::is_secret_path(f["oldPath"].get<std::string>());
      if (secret_new || secret_old) {
        f.erase("hunks");
        f["withheld"] = "secret-looking path: content not shown";
      }
    }
  if (args.sections) {
    Value absent = Value::array();
    for (const auto& s : *args.sections)
      if (!doc.contains(s)) absent.push_back(s);
    if (!absent.empty()) answer["absent"] = std::move(absent);
  }
  const std::uint64_t budget = std::clamp<std::uint64_t>(args.max_bytes.value_or(60000), 1000, 1'000'000);
  auto counts = trim(answer, budget);
  if (!counts.empty()) {
    Value t = Value::object();
    for (const auto& [name, n] : counts) t[name] = n;  // std::map: byte order of the names
    answer["truncated"] = std::move(t);
  }
  if (include_files && answer.contains("files") && answer["files"].is_array()) {
    std::vector<std::string> read;
    for (const auto& f : answer["files"])
      if (f.is_object() && f.contains("path") && f["path"].is_string() && f.contains("hunks") && f["hunks"].is_array() &&
          !f["hunks"].empty())
        read.push_back(f["path"].get<std::string>());
    record_read("view_get", read);
  }
  return JsonAnswer{std::move(answer)};
}

}  // namespace vintrel_agent::mcp::store
