// The view tool: the assembled view of the run, chosen sections, file summaries, held under a
// byte budget by dropping the trailing items of the largest sections first.
#include "agent/mcp/store/pages.hpp"
#include "agent/mcp/store/run_store.hpp"
#include "core/secret_paths.hpp"

namespace vintrel_agent::mcp::store {

Outcome<JsonAnswer> RunStore::view_get(ViewGetArgs args) {
  auto cached = cached_view();
  if (!cached) return cached.error();
  if (!cached.value()) return std::string("skeleton.json is missing for this run: there is no view yet");
  const Value& doc = cached.value()->document();
  if (!doc.is_object()) return std::string("the view is not a JSON object");
  const bool include_files = args.include_files.value_or(false);
  Value answer = Value::object();
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    // "format" passes the filter even when it was not asked for: sections ["files"] answers both
    // format and files. Without a sections argument every key passes.
    if (args.sections && it.key() != "format" &&
        std::find(args.sections->begin(), args.sections->end(), it.key()) == args.sections->end())
      continue;
    // Only an array is summarized; a "files" value of another type is copied as it stands.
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
      // The old path counts as much as the new one, so a file moved away from a secret-looking
      // name is withheld too.
      const bool secret_old = f.contains("oldPath") && f["oldPath"].is_string() &&
                              vintrel_core::secret_paths::is_secret_path(f["oldPath"].get<std::string>());
      if (secret_new || secret_old) {
        // Erased before the reads are collected below: an entry without hunks is not recorded as
        // read.
        f.erase("hunks");
        f["withheld"] = "secret-looking path: content not shown";
      }
    }
  if (args.sections) {
    Value absent = Value::array();
    // Looked up in the document, so a name is listed here only when the view has no such section.
    for (const auto& s : *args.sections)
      if (!doc.contains(s)) absent.push_back(s);
    if (!absent.empty()) answer["absent"] = std::move(absent);
  }
  // No max_bytes gives 60000; a request for 200 is raised to 1000 and one for 5000000 is lowered
  // to 1000000.
  const std::uint64_t budget = std::clamp<std::uint64_t>(args.max_bytes.value_or(60000), 1000, 1'000'000);
  // Runs once withheld content is gone and the absent names are in, so the trimming works on the
  // answer with both changes made. "truncated" is added afterwards, and only when something was
  // counted.
  auto counts = trim_to_budget(answer, budget);
  if (!counts.empty()) {
    Value t = Value::object();
    for (const auto& [name, n] : counts) t[name] = n;  // std::map: byte order of the names
    answer["truncated"] = std::move(t);
  }
  // Read from the trimmed answer, so a file that the budget dropped is not recorded as read.
  // Summaries record nothing, since this needs include_files.
  if (include_files && answer.contains("files") && answer["files"].is_array()) {
    std::vector<std::string> read;
    for (const auto& f : answer["files"])
      if (f.is_object() && f.contains("path") && f["path"].is_string() && f.contains("hunks") &&
          f["hunks"].is_array() && !f["hunks"].empty())
        read.push_back(f["path"].get<std::string>());
    record_read("view_get", read);
  }
  return JsonAnswer{std::move(answer)};
}

}  // namespace vintrel_agent::mcp::store
