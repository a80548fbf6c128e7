/*
 * Makes and removes the folders and git worktrees that provider commands work in. Trees keeps a
 * list of what it made and a map from revision to tree, so one run reuses a checkout, while
 * TempWorktree owns a single one. Both take the shared lock around each worktree add and removal,
 * and delete the enclosing folder last.
 */
#include "facts/providers/trees.hpp"

#include <stdlib.h>

#include <system_error>

#include "core/file.hpp"
#include "core/platform.hpp"

namespace vintrel_facts::providers {

// The mutex is not recursive: code holding it must not add a worktree or drop an object that owns
// one, or it can block itself.
std::mutex& worktree_lock() {
  static std::mutex lock;
  return lock;
}

ReasonResult<std::unique_ptr<TempFolder>> make_temp_folder(std::string_view prefix) {
  auto made = TempFolder::make(prefix);
  if (!made) return "cannot create a temporary folder: " + made.error();
  return std::make_unique<TempFolder>(std::move(made).value());
}

Trees::~Trees() {
  for (auto& e : temps_) {
    if (e.worktree) {
      std::lock_guard<std::mutex> hold(worktree_lock());
      (void)git_.worktree_remove(e.tree);
    }
    // Goes after the removal, so git still finds the worktree on disk when asked to remove it.
    e.folder.reset();
  }
}

ReasonResult<fs::path> Trees::folder(std::string_view prefix) {
  auto made = make_temp_folder(prefix);
  if (!made) return std::move(made).error();
  // Copied out first, because the handle is moved into the list on the next line.
  fs::path p = (*made)->path();
  temps_.push_back({std::move(*made), p, false});
  return p;
}

ReasonResult<fs::path> Trees::worktree_at(std::string_view revision) {
  if (const auto it = worktrees_.find(revision); it != worktrees_.end()) return it->second;
  auto made = make_temp_folder("vintrel-provider-");
  if (!made) return std::move(made).error();
  const bool empty = vintrel_core::git::is_empty_tree(revision);
  const fs::path tree = empty ? (*made)->path() : (*made)->path() / "tree";
  // Registered before the add, so a failed checkout still has its folder deleted by the
  // destructor.
  temps_.push_back({std::move(*made), tree, !empty});
  if (!empty) {
    std::lock_guard<std::mutex> hold(worktree_lock());
    auto added = git_.worktree_add(tree, revision, vintrel_core::git::Git::Lacking::Refused);
    if (!added) return added.error().text();
  }
  // Recorded only on success: a revision whose add failed is tried again at the next call.
  worktrees_.emplace(std::string(revision), tree);
  return tree;
}

ReasonResult<std::unique_ptr<TempWorktree>> TempWorktree::add(const vintrel_core::git::Git& git,
                                                              std::string_view revision, std::string_view prefix,
                                                              vintrel_core::git::Git::Lacking lacking) {
  auto made = make_temp_folder(prefix);
  if (!made) return std::move(made).error();
  const fs::path tree = (*made)->path() / "tree";
  std::vector<std::string> left_out;
  {
    std::lock_guard<std::mutex> hold(worktree_lock());
    auto added = git.worktree_add(tree, revision, lacking);
    if (!added) return added.error().text();  // the folder goes with `made`
    left_out = std::move(added).value();
  }
  // The constructor is private, so make_unique could not call it.
  return std::unique_ptr<TempWorktree>(new TempWorktree(git, std::move(*made), tree, std::move(left_out)));
}

TempWorktree::~TempWorktree() {
  {
    // The inner scope frees the lock before the folder is deleted, which may take long and needs
    // no lock.
    std::lock_guard<std::mutex> hold(worktree_lock());
    (void)git_.worktree_remove(path_);
  }
  folder_.reset();
}

ReasonResult<fs::path> scratch_under(const fs::path& root, std::string_view name) {
  const fs::path folder = root / std::string(name);
  // Taken back before each command: a command before may have opened its modes, and a `.git`
  // left at its top would be followed by the next command's sandbox.
  for (const auto& f : {folder, folder / "tmp"})
    if (auto made = vintrel_core::file::private_folder(f, vintrel_core::file::Held::Kept); !made)
      return "cannot create the scratch folder " + folder.string() + ": " + made.error();
  return folder;
}

std::optional<std::string> write_files(const fs::path& folder,
                                       const std::map<std::string, std::optional<std::string>>& files) {
  // Stops at the first failure; files already written stay in the folder.
  for (const auto& [rel, text] : files) {
    if (!text) continue;
    if (auto w = vintrel_core::file::write_below(folder, rel, *text); !w) return w.error().text(rel);
  }
  return std::nullopt;
}

std::string first_line(std::string_view text) {
  const auto nl = text.find('\n');
  // Without a newline, find gives npos and substr takes the whole text. "ab\r\ncd" yields "ab".
  std::string_view line = text.substr(0, nl);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return std::string(line);
}

}  // namespace vintrel_facts::providers
