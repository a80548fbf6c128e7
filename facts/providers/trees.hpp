// The folders provider commands use: temporary folders, detached worktrees of a revision (made
// and removed under one process-wide lock, since they change the repository's shared worktree
// list), the `Trees` of one provider run that removes all it made on every path, a standalone
// worktree, per-side scratch folders and the writing of file texts into a folder.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/file.hpp"
#include "core/git.hpp"

namespace vintrel_facts::providers {

namespace fs = std::filesystem;
using vintrel_core::error::ReasonResult;

/// Held around every `git worktree add` and worktree removal of the providers.
std::mutex& worktree_lock();

/// A folder made in the system's temporary folder, deleted with everything in it when the
/// handle is dropped.
using TempFolder = vintrel_core::file::TempFolder;

/// A new folder named `prefix` and 6 random characters, or "cannot create a temporary folder: {}".
ReasonResult<std::unique_ptr<TempFolder>> make_temp_folder(std::string_view prefix);

/// Every temporary folder and worktree of one provider run, removed when it is dropped.
class Trees {
 public:
  explicit Trees(vintrel_core::git::Git git) : git_(std::move(git)) {}
  ~Trees();
  Trees(const Trees&) = delete;
  Trees& operator=(const Trees&) = delete;

  /// A tree of `revision` for this run, made once and reused: an empty folder for the empty
  /// tree, else a detached worktree. Failure: the folder's failure text or git's error.
  ReasonResult<fs::path> worktree_at(std::string_view revision);
  /// A temporary folder registered for removal with the run, or its failure text.
  ReasonResult<fs::path> folder(std::string_view prefix);

 private:
  struct Entry {
    std::unique_ptr<TempFolder> folder;
    fs::path tree;
    bool worktree = false;
  };
  vintrel_core::git::Git git_;
  std::vector<Entry> temps_;
  std::map<std::string, fs::path, std::less<>> worktrees_;
};

/// A worktree of one revision on its own ("tree" inside a temporary folder), removed when
/// dropped.
class TempWorktree {
 public:
  /// Adds it for `revision` with the folder prefix `prefix`, the files the repository lacks
  /// refused or left out as `lacking` says. Failure: the folder's failure text or git's error
  /// (the folder is then deleted).
  static ReasonResult<std::unique_ptr<TempWorktree>> add(const vintrel_core::git::Git& git, std::string_view revision,
                                                         std::string_view prefix,
                                                         vintrel_core::git::Git::Lacking lacking);
  ~TempWorktree();
  TempWorktree(const TempWorktree&) = delete;
  TempWorktree& operator=(const TempWorktree&) = delete;
  const fs::path& path() const { return path_; }
  /// The files left out of it, whose blobs the repository lacks; none of a whole repository.
  const std::vector<std::string>& left_out() const { return left_out_; }

 private:
  TempWorktree(vintrel_core::git::Git git, std::unique_ptr<TempFolder> f, fs::path p, std::vector<std::string> left)
      : git_(std::move(git)), folder_(std::move(f)), path_(std::move(p)), left_out_(std::move(left)) {}
  vintrel_core::git::Git git_;
  std::unique_ptr<TempFolder> folder_;
  fs::path path_;
  std::vector<std::string> left_out_;
};

/// root/name with root/name/tmp made (with parents) or taken back (`file::private_folder`,
/// contents kept), or "cannot create the scratch folder {}: {}".
ReasonResult<fs::path> scratch_under(const fs::path& root, std::string_view name);

/// Writes each text of `files` (relative path to text; an absent text is skipped) under
/// `folder` with `file::write_below`, creating its folders. Failure: the text of the first path
/// refused or not written.
std::optional<std::string> write_files(const fs::path& folder,
                                       const std::map<std::string, std::optional<std::string>>& files);

/// `text` up to its first line end.
std::string first_line(std::string_view text);

}  // namespace vintrel_facts::providers
