// Paths from outside judged against a root: the form of a repository path, containment tests
// that follow symbolic links, so that reads and writes stay inside a tree, a path as text, and
// the files of a listing below a folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vintrel_core::path {

namespace fs = std::filesystem;

/// What keeps a repository path given from outside ("/"-separated) from naming a place below
/// the root, judged on its text alone: empty or absolute (a leading "/"), a component that is
/// exactly "..", or a NUL byte, which no file name holds, in that order. A backslash is a
/// character of a name like any other. Never fails.
enum class Form { Relative, NotRelative, Parent, Nul };
Form form_of(std::string_view name);

/// A repository path as an agent wrote it: trimmed, every leading "./" taken off. Pure.
std::string cleaned(std::string_view raw);
/// Whether `raw`, once `cleaned`, names a place below a repository's root by its form (a
/// pattern of paths too): what the agents' path fields are checked with. Pure.
bool names_below_root(std::string_view raw);

/// The canonical path of `rel` under `root` when it exists and lies inside the canonical root
/// (symbolic links resolved); nothing otherwise. Never fails.
std::optional<fs::path> inside_tree(const fs::path& root, const fs::path& rel);

/// Whether `path` (which need not exist yet) lies inside `root` once links are resolved: a
/// missing tail is judged by its deepest existing folder; ".." in the missing tail gives false.
bool within(const fs::path& root, const fs::path& path);

/// `inner` relative to `root` when it lies under it, compared on whole components (no link is
/// resolved); nothing otherwise.
std::optional<fs::path> below(const fs::path& root, const fs::path& inner);

/// Where a relative path leads below a root folder, its links followed inside the root only.
enum class Lead { Inside, Missing, Outside, Failed };
struct Led {
  Lead lead = Lead::Inside;
  fs::path rel;   // below the root, links resolved (Inside)
  int error = 0;  // the errno of a failed look (Failed)
};

/// Follows `name` ("/"-separated) component by component from `root` (a canonical folder), one
/// link at a time. A `..` above the root, or a link that climbs above it or is absolute
/// elsewhere, leads outside before anything beyond it is looked at, so the answer for a path
/// outside is the same whether it exists or not: nothing of the host is told. Missing: a
/// component inside the root does not exist, or a non-folder has components after it.
Led lead_below(const fs::path& root, std::string_view name);

/// The text of `path`, invalid UTF-8 replaced by U+FFFD.
std::string to_posix(const fs::path& path);

/// The files of a listing ("/"-separated paths) that start with a prefix ("a/b/": those below
/// the folder "a/b"), in the listing's order: found by a binary search when the listing is in
/// byte order, as git lists files, else by a pass over it. The listing outlives this object.
class FilesBelow {
 public:
  explicit FilesBelow(const std::vector<std::string>& files);

  /// Whether the listing is in byte order.
  bool sorted() const { return sorted_; }

  /// Calls `take` with each file that starts with `prefix`.
  template <class Take>
  void each(const std::string& prefix, Take take) const {
    for (auto it = first(prefix); it != files_.end(); ++it) {
      if (it->starts_with(prefix)) {
        take(*it);
      } else if (sorted_) {
        return;
      }
    }
  }

  /// Whether a file starts with `prefix`.
  bool any(const std::string& prefix) const;

  /// Whether `file` is one of the files.
  bool holds(const std::string& file) const {
    bool found = false;
    each(file, [&](const std::string& f) { found = found || f == file; });
    return found;
  }

 private:
  std::vector<std::string>::const_iterator first(const std::string& prefix) const;

  const std::vector<std::string>& files_;
  bool sorted_;
};

}  // namespace vintrel_core::path
