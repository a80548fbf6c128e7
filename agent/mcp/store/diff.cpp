// The diff tool: pages of the changed files and of one file's hunks, from the run's view when
// it has one, else from git over the two worktrees.
#include "agent/mcp/hunks.hpp"
#include "agent/mcp/store/pages.hpp"
#include "agent/mcp/store/run_store.hpp"
#include "core/git.hpp"
#include "core/secret_paths.hpp"
#include "core/text.hpp"
#include "view/skeleton/files.hpp"

namespace vintrel_agent::mcp::store {

namespace git = vintrel_core::git;
namespace diffm = vintrel_core::diff;

namespace {

// Used for both sources, so a withheld file reads the same whether the view or git supplied it.
constexpr const char* kWithheld = "secret-looking path: content not shown";

std::string not_in_diff(const std::string& path) {
  return path + " is not in the diff; call diff without path for the list";
}

// Cuts one page out of the full list. With 650 files and no limit, offset 300 gives files 300 to
// 599 and `nextOffset` 600; offset 600 gives the last 50 and no `nextOffset`, which is how a
// caller knows the list has ended.
Value files_page(std::vector<Value> files, std::uint64_t offset, std::optional<std::uint64_t> limit,
                 const char* source) {
  const std::uint64_t total = files.size();
  // An offset past the end is pulled back to the total, giving an empty page instead of an error.
  offset = std::min(offset, total);
  // A limit of 0 becomes 1: an empty page would hand back its own offset as `nextOffset`, and a
  // caller following it would never advance.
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

// Gives git's states the tool's own words: deleted becomes "removed" and renamed becomes "moved".
// Any state without a case of its own reads as "modified".
const char* git_status(diffm::DiffStatus s) {
  switch (s) {
    case diffm::DiffStatus::Added: return "added";
    case diffm::DiffStatus::Deleted: return "removed";
    case diffm::DiffStatus::Renamed: return "moved";
    case diffm::DiffStatus::Modified: break;
  }
  return "modified";
}

// A file without an old path gets a JSON null, so the `oldPath` key is present either way.
Value old_path_of(const diffm::FileDiff& d) { return d.old_path ? Value(*d.old_path) : Value(); }

// The repository is reopened at its top level, so the given folder may lie below it.
Outcome<git::Git> open_repo(const fs::path& worktree) {
  auto top = git::Git(worktree).toplevel();
  if (!top) return "not a git repository: " + worktree.string();
  return git::Git(std::move(top).value());
}

}  // namespace

namespace {

// The base worktree's repository and the range between the commits checked out in the two
// worktrees.
struct WorktreeRange {
  git::Git repo;
  git::GitRange range;
};

// Both HEADs are resolved to commits here, so the range stays the same if a worktree moves on
// later. The diff runs in the base repository, which therefore must also hold the head commit, as
// it does when both folders are worktrees of one repository.
Outcome<WorktreeRange> worktree_range(const fs::path& base, const fs::path& head) {
  auto b = open_repo(base);
  if (!b) return b.error();
  auto h = open_repo(head);
  if (!h) return h.error();
  auto base_commit = b.value().resolve("HEAD");
  if (!base_commit) return base_commit.error().text();
  auto head_commit = h.value().resolve("HEAD");
  if (!head_commit) return head_commit.error().text();
  return WorktreeRange{std::move(b).value(), {base_commit.value(), head_commit.value(), base_commit.value()}};
}

// What tells one state of a run file from another, as text.
std::string stamp_text(const fs::path& file) {
  const FileStamp s = FileStamp::of(file);
  // A missing file has a stamp of its own, so a file that appears or goes away changes the key
  // built from it.
  if (!s.exists) return "-";
  return std::to_string(s.dev) + ":" + std::to_string(s.ino) + ":" + std::to_string(s.size) + ":" +
         std::to_string(s.mtime_ns);
}

// The hunks of a git diff as the tool hands them, every line whole: a long line is paged.
Value hunks_json(const std::vector<diffm::Hunk>& hunks) {
  Value out = Value::array();
  for (const auto& h : hunks) out.push_back(hunk_json(h));
  return out;
}

}  // namespace

// Compares commits, so edits not yet committed in either worktree do not show.
Outcome<std::vector<diffm::FileDiff>> RunStore::worktree_diff() const {
  auto wt = worktree_range(base, head);
  if (!wt) return wt.error();
  auto d = wt.value().repo.diff(wt.value().range, 3);
  if (!d) return d.error().text();
  return std::move(d).value();
}

// Keeps a single diff, the last one made: pages of one file reuse it, while switching between two
// files makes it anew each time. `make` runs with the lock held, so it must not call `kept_diff`
// itself, as a std::mutex cannot be locked twice by one thread.
Outcome<std::shared_ptr<const KeptDiff>> RunStore::kept_diff(const std::string& key,
                                                             const std::function<Outcome<KeptDiff>()>& make) {
  // One file's diff is made at a time: a page asked for meanwhile waits and takes it.
  const std::lock_guard<std::mutex> lock(diff_mu_);
  if (kept_diff_ && kept_diff_->key == key) return kept_diff_;
  // Counted before the attempt, so diffs that fail are included.
  diffs_made_.fetch_add(1, std::memory_order_relaxed);
  auto made = make();
  // A failure is not kept: the earlier diff stays in place and the next request for this key tries
  // again.
  if (!made) return made.error();
  made.value().key = key;
  std::shared_ptr<const KeptDiff> fresh = std::make_shared<const KeptDiff>(std::move(made).value());
  // Replacing the slot does not disturb a caller still paging the old diff, since its shared
  // pointer keeps that one alive.
  kept_diff_ = fresh;
  return fresh;
}

// Answers from the view when it has a file list, else from git, and in each case gives either a
// page of files or a page of one file's hunks. A path that `relative_path` refuses ends the call
// before anything is read.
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
        // The `generated` mark is added to the summary only when the view's entry has one.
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
      // Either name is enough: a file moved from a secret-looking path to a plain one is withheld
      // too, as its hunks may still show the old content.
      const bool secret = vintrel_core::secret_paths::is_secret_path(*args.path) ||
                          (old_path && old_path->is_string() &&
                           vintrel_core::secret_paths::is_secret_path(old_path->get<std::string>()));
      if (secret) {
        answer["source"] = "view.json";
        answer["path"] = *args.path;
        answer["status"] = status;
        answer["withheld"] = kWithheld;
      } else if (member("truncated")) {
        // The whole diff of a file the view clipped is made once for all its pages, again only
        // when a run file it is made from changed.
        const std::string key = "view\n" + *args.path + "\n" + stamp_text(run_dir / "skeleton.json") + "\n" +
                                stamp_text(run_dir / "view.json") + "\n" + stamp_text(run_dir / "facts.json");
        // The maker captures by reference, which holds because `kept_diff` runs it before
        // returning and does not store it.
        auto kept = kept_diff(key, [&]() -> Outcome<KeptDiff> {
          auto whole = whole_file_diff(*args.path, vintrel_view::skeleton::files::LineCode::Whole);
          if (!whole) return whole.error();
          KeptDiff made;
          auto it = whole.value().is_object() ? whole.value().find("hunks") : whole.value().end();
          // A result without hunks is kept as an empty array, so paging still has a list to work
          // on.
          made.hunks = it != whole.value().end() ? std::move(*it) : Value::array();
          return made;
        });
        if (!kept) return kept.error();
        answer["source"] = "git";
        answer["path"] = *args.path;
        answer["status"] = status;
        page_hunks(answer, kept.value()->hunks, offset);
      } else {
        // A static empty array stands in for missing hunks, so both arms of the conditional name
        // an existing value and the hunks are not copied.
        static const Value none = Value::array();
        answer["source"] = "view.json";
        answer["path"] = *args.path;
        answer["status"] = status;
        page_hunks(answer, member("hunks") ? *member("hunks") : none, offset);
      }
    }
    done = true;
  }
  // Reached only when the view has no file list; the summaries are then built from the commits'
  // diff.
  if (!done && !args.path) {
    auto diffs = worktree_diff();
    if (!diffs) return diffs.error();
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
  } else if (!done) {
    // The file's diff between the two worktrees' commits is made once for all its pages.
    auto wt = worktree_range(base, head);
    if (!wt) return wt.error();
    const git::GitRange& range = wt.value().range;
    // The commits are part of the key, so checking out another commit in either worktree leads to
    // a fresh diff. The leading word keeps these keys apart from those of clipped view files.
    const std::string key = "git\n" + range.base + "\n" + range.head + "\n" + *args.path;
    auto kept = kept_diff(key, [&]() -> Outcome<KeptDiff> {
      auto diffs = wt.value().repo.diff(range, 3);
      if (!diffs) return diffs.error().text();
      const diffm::FileDiff* found = nullptr;
      for (const auto& d : diffs.value())
        if (d.path == *args.path || (d.old_path && *d.old_path == *args.path)) {
          found = &d;
          break;
        }
      if (!found) return not_in_diff(*args.path);
      KeptDiff made;
      made.head = Value::object();
      made.head["source"] = "git";
      // A file found by either name is withheld when either name looks like a secret.
      const bool secret = vintrel_core::secret_paths::is_secret_path(*args.path) ||
                          vintrel_core::secret_paths::is_secret_path(found->path) ||
                          (found->old_path && vintrel_core::secret_paths::is_secret_path(*found->old_path));
      if (secret) {
        // Echoes the path that was asked for, so the file's other name is not disclosed.
        made.head["path"] = *args.path;
        made.head["status"] = git_status(found->status);
        made.head["withheld"] = kWithheld;
        // Tells the code after `kept_diff` to skip paging, so the answer carries no hunks at all.
        made.withheld = true;
        return made;
      }
      // The current name is given even when the file was asked for by its old one; `oldPath` shows
      // the link between them.
      made.head["path"] = found->path;
      made.head["oldPath"] = old_path_of(*found);
      made.head["status"] = git_status(found->status);
      made.head["binary"] = found->binary;
      made.hunks = hunks_json(found->hunks);
      return made;
    });
    if (!kept) return kept.error();
    // The head is copied because the kept diff is const and serves later pages too; this page's
    // hunks are then added to the copy.
    answer = kept.value()->head;
    if (!kept.value()->withheld) page_hunks(answer, kept.value()->hunks, offset);
  }
  JsonAnswer out = JsonAnswer::from_value(std::move(answer));
  // Only a single file whose content was not withheld is recorded as read: a list page has no
  // top-level `path`. A file asked for by its old name through git is recorded under its new one.
  if (out.value.contains("path") && out.value["path"].is_string() && !out.value.contains("withheld"))
    record_read("diff", {out.value["path"].get<std::string>()});
  return out;
}

}  // namespace vintrel_agent::mcp::store
