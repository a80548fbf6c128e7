// git runs that touch a worktree the server itself does not own (the trees a scenario ran in):
// its status, putting tracked files back, removing untracked ones. Each runs hardened: the
// scrubbed environment (no inherited GIT_* variable), no pager, no file-system monitor, no hook,
// every configured filter driver turned off, submodules left alone, no prompt, the C locale,
// paths unquoted.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace vintrel_core::git {

/// The global options every hardened worktree run starts with, before its subcommand.
const std::vector<std::string>& hardened_prefix();

/// git's standard output for `args` (after `hardened_prefix`) run in `folder`; a `Tool` error
/// naming "git <first arg>" with the reason when git cannot run or exits with another status.
error::ErrorResult<std::string> run_hardened(const std::filesystem::path& folder,
                                             const std::vector<std::string>& args);

/// The lines of `git status --porcelain` in `folder`, in output order (a final "\r" dropped, no
/// empty last line); empty for a clean tree. Failure: git's `Tool` error.
error::ErrorResult<std::vector<std::string>> worktree_status(const std::filesystem::path& folder);

/// `git -c core.autocrlf=false restore --worktree --staged .` in `folder`: tracked files and the
/// index back to HEAD. Failure: git's `Tool` error.
error::ErrorResult<void> worktree_restore(const std::filesystem::path& folder);

/// `git clean -ffd` in `folder`: untracked files and folders removed, nested repositories
/// included, ignored ones kept. Failure: git's `Tool` error.
error::ErrorResult<void> worktree_clean(const std::filesystem::path& folder);

/// A file's size, modification time and inode, as read by `lstat` (contents never read).
struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileStamp&) const = default;
};

/// What a tree held at one moment, enough to tell later what changed in it: the hardened status
/// (every untracked file listed) and the stamps of the files it lists and, when the tree had
/// ignored entries, of every file below them. Paths are relative to the tree, as git spells them.
struct TreeRecord {
  std::map<std::string, std::string> status;  // path -> git's two-letter code
  std::map<std::string, FileStamp> stamps;    // files present, by path
  bool ignored = false;                        // whether ignored files were recorded
};

/// Records `folder` (the top of its repository). With `before`, the files `before` stamped are
/// stamped again and ignored files are recorded only if `before` recorded them. Failure: git's
/// `Tool` error.
error::ErrorResult<TreeRecord> record_tree(const std::filesystem::path& folder,
                                           const TreeRecord* before = nullptr);

/// What changed between two records of one tree, each list sorted.
struct TreeChanges {
  std::vector<std::string> added;
  std::vector<std::string> modified;
  std::vector<std::string> removed;
  bool empty() const { return added.empty() && modified.empty() && removed.empty(); }
};
TreeChanges tree_changes(const TreeRecord& before, const TreeRecord& after);

/// "added: a, b; modified: c; removed: d", each part only when it names something, names in
/// UTF-8 (invalid bytes replaced); empty when nothing changed.
std::string describe(const TreeChanges& changes);

}  // namespace vintrel_core::git
