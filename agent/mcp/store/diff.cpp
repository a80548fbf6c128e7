// The diff tool: pages of the changed files and of one file's hunks, from the run's view when
// it has one, else from git over the two worktrees.
#include "agent/mcp/hunks.hpp"
#include "agent/mcp/store/pages.hpp"
#include "agent/mcp/store/run_store.hpp"
#include "core/git.hpp"
#include "core/secret_paths.hpp"
#include "core/text.hpp"

namespace vintrel_agent::mcp::store {

namespace git = vintrel_core::git;
namespace diffm = vintrel_core::diff;

namespace {

constexpr const char* kWithheld = "secret-looking path: content not shown";

std::string not_in_diff(const std::string& path) {
  return path + " is not in the diff; call diff without path for the list";
}

Value files_page(std::vector<Value> files, std::uint64_t offset, std::optional<std::uint64_t> limit,
                 const char* source) {
  const std::uint64_t total = files.size();
  offset = std::min(offset, total);
  const std::uint64_t size = !limit ? 300 : *limit == 0 ? 1 : std::min<std::uint64_t>(*limit, 1000);
  Value page = Value::array();
  for (std::uint64_t i = offset; i < total && i - offset < size; ++i) page.push_back(std::move(files[i]));
  const std::uint64_t next = offset + page.size();
  Value out = Value::object();
  out["source"] = source;
  out["total"] = total;
  out["offset"] = offset;
  out["files"] = std::move(page);
  if (next < total) out["nextOffset"] = next;
  return out;
}

const char* git_status(diffm::DiffStatus s) {
  switch (s) {
    case diffm::DiffStatus::Added: return "added";
    case diffm::DiffStatus::Deleted: return "removed";
    case diffm::DiffStatus::Renamed: return "moved";
    case diffm::DiffStatus::Modified: break;
  }
  return "modified";
}

Value old_path_of(const diffm::FileDiff& d) { return d.old_path ? Value(*d.old_path) : Value(); }

Outcome<git::Git> open_repo(const fs::path& worktree) {
  auto top = git::Git(worktree).toplevel();
  if (!top) return "not a git repository: " + worktree.string();
  return git::Git(std::move(top).value());
}

}  // namespace

Outcome<std::vector<diffm::FileDiff>> RunStore::worktree_diff() const {
  auto b = open_repo(base);
  if (!b) return b.error();
  auto h = open_repo(head);
  if (!h) return h.error();
  auto base_commit = b.value().resolve("HEAD");
  if (!base_commit) return base_commit.error().text();
  auto head_commit = h.value().resolve("HEAD");
  if (!head_commit) return head_commit.error().text();
  git::GitRange range{base_commit.value(), head_commit.value(), base_commit.value()};
  auto d = b.value().diff(range, 3);
  if (!d) return d.error().text();
  return std::move(d).value();
}

Outcome<JsonAnswer> RunStore::diff(DiffArgs args) {
  if (args.path)
    if (auto bad = relative_path(*args.path)) return *bad;
  const std::uint64_t offset = args.offset.value_or(0);
  Value answer;
  bool done = false;
  // view.json as last read, read again only when the file has changed.
  const auto view = files_.view(run_dir);
  if (view->files) {
    const Value& files = *view->files;
    if (!args.path) {
      std::vector<Value> list;
      list.reserve(files.size());
      for (const auto& f : files) {
        Value s = file_summary(f);
        if (f.is_object())
          if (auto g = f.find("generated"); g != f.end()) s["generated"] = *g;
        list.push_back(std::move(s));
      }
      answer = files_page(std::move(list), offset, args.limit, "view.json");
    } else {
      const Value* entry = view->file(*args.path);
      if (!entry) return not_in_diff(*args.path);
      auto member = [&](const char* key) -> const Value* {
        auto it = entry->find(key);
        return it == entry->end() ? nullptr : &*it;
      };
      const Value status = member("status") ? *member("status") : Value();
      answer = Value::object();
      const Value* old_path = member("oldPath");
      const bool secret = vintrel_core::secret_paths::is_secret_path(*args.path) ||
                          (old_path && old_path->is_string() &&
                           vintrel_core::secret_paths::is_secret_path(old_path->get<std::string>()));
      if (secret) {
        answer["source"] = "view.json";
        answer["path"] = *args.path;
        answer["status"] = status;
        answer["withheld"] = kWithheld;
      } else if (member("truncated")) {
        auto whole = whole_file_diff(*args.path);
        if (!whole) return whole.error();
        Value hunks = whole.value().is_object() && whole.value().contains("hunks") ? whole.value()["hunks"] : Value::array();
        answer["source"] = "git";
        answer["path"] = *args.path;
        answer["status"] = status;
        page_hunks(answer, std::move(hunks), offset);
      } else {
        Value hunks = member("hunks") ? *member("hunks") : Value::array();
        answer["source"] = "view.json";
        answer["path"] = *args.path;
        answer["status"] = status;
        page_hunks(answer, std::move(hunks), offset);
      }
    }
    done = true;
  }
  if (!done) {
    auto diffs = worktree_diff();
    if (!diffs) return diffs.error();
    if (!args.path) {
      std::vector<Value> list;
      for (const auto& d : diffs.value()) {
        Value f = Value::object();
        f["path"] = d.path;
        f["oldPath"] = old_path_of(d);
        f["status"] = git_status(d.status);
        f["added"] = d.added;
        f["deleted"] = d.removed;
        f["binary"] = d.binary;
        list.push_back(std::move(f));
      }
      answer = files_page(std::move(list), offset, args.limit, "git");
    } else {
      const diffm::FileDiff* found = nullptr;
      for (const auto& d : diffs.value())
        if (d.path == *args.path || (d.old_path && *d.old_path == *args.path)) {
          found = &d;
          break;
        }
      if (!found) return not_in_diff(*args.path);
      answer = Value::object();
      answer["source"] = "git";
      // A file found by either name is withheld when either name looks like a secret.
      const bool secret = vintrel_core::secret_paths::is_secret_path(*args.path) ||
                          vintrel_core::secret_paths::is_secret_path(found->path) ||
                          (found->old_path && vintrel_core::secret_paths::is_secret_path(*found->old_path));
      if (secret) {
        answer["path"] = *args.path;
        answer["status"] = git_status(found->status);
        answer["withheld"] = kWithheld;
      } else {
        answer["path"] = found->path;
        answer["oldPath"] = old_path_of(*found);
        answer["status"] = git_status(found->status);
        answer["binary"] = found->binary;
        Value hunks = Value::array();
        for (const auto& h : found->hunks) hunks.push_back(hunk_json(h));
        page_hunks(answer, std::move(hunks), offset);
      }
    }
  }
  JsonAnswer out = JsonAnswer::from_value(std::move(answer));
  if (out.value.contains("path") && out.value["path"].is_string() && !out.value.contains("withheld"))
    record_read("diff", {out.value["path"].get<std::string>()});
  return out;
}

}  // namespace vintrel_agent::mcp::store
