// The changed files of a range, listed once per `facts` run for every collector: paths, kind of
// change, rename score, line counts, binary flag and the numbers of added and removed lines,
// read from one `git diff` run with renames found (its raw listing, then its patch, as they
// come), and sorted by `util::locale_cmp`. Paths are text: a name that is not UTF-8 is written as `name_text` gives
// it, and `text::name_bytes` gives back the name git knows.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/git.hpp"
#include "core/model.hpp"

namespace vintrel_facts::changes {

/// One changed file of base..head.
struct FileChange {
  std::string path;                     // head path; the base path of a removed file
  std::optional<std::string> old_path;  // base path of a rename or copy
  vintrel_core::model::Change status = vintrel_core::model::Change::Modified;
  std::optional<std::uint8_t> similarity;
  bool binary = false;
  std::uint32_t added = 0;
  std::uint32_t removed = 0;
  std::vector<std::uint32_t> added_lines;    // head line numbers, in hunk order
  std::vector<std::uint32_t> removed_lines;  // base line numbers, in hunk order
  /// False when the change had more changed lines than are kept and some of this file's line
  /// numbers are missing from the two lists (the counts stay exact).
  bool lines_complete = true;
  /// Modes at base and at head ("100644", "100755", "120000" …), only when they differ on a file
  /// of both sides.
  std::optional<std::string> old_mode, new_mode;
  /// True when git skipped the search of renames among the files of the listing (too many
  /// removed and added files): a removal and an addition may then be one file moved.
  bool renames_unsought = false;

  bool operator==(const FileChange&) const = default;
};

/// The most line numbers one listing keeps, over all files (256 MiB of numbers).
inline constexpr std::uint64_t kMaxLineNumbers = 67'108'864;

/// Why the line numbers of `file` are not all known: "the changed lines of {path} are not all
/// known: the change has more changed lines than are kept".
std::string incomplete_lines(const FileChange& file);

/// Why renames are not all known when git skipped their search: "renames were not looked for
/// among the {n} removed and {m} added files: too many for git's rename limit".
std::string renames_unsought(const std::vector<FileChange>& files);

/// One path of the listing, byte for byte, with the ids of its contents at base and at head
/// (empty on the side that lacks it). A rename gives two: the old path with its base id and the
/// new path with its head id, as a comparison without renames would.
struct ListedBlob {
  std::string path;
  std::string base_id;
  std::string head_id;

  bool operator==(const ListedBlob&) const = default;
};

/// Told the records of the listing (paths and kinds of change only, in git's order) and the
/// ids of their contents, which it may keep, as soon as git has listed them, while the patches
/// are still to come.
using OnListed = std::function<void(const std::vector<FileChange>&, std::vector<ListedBlob>&&)>;

/// Told the ids at head of the files of the listing as soon as git has listed them, before
/// `OnListed` is told the listing, while the patches are still to come.
using OnHeadIds = std::function<void(std::vector<std::string>&&)>;

/// A file whose patch reads as text (one with hunks: a file renamed unchanged, binary or not, is
/// never one), as git gives it: its paths at head (none for a removed file) and at base (none for
/// an added one) as collectors name them, and the texts of both sides, byte for byte, as the patch
/// gives them, which is whole (none for a side that passes `vintrel_core::git::kMaxText`, or that
/// is a submodule's). A change of type gives two: the removal of one and the addition of the other.
struct PatchedFile {
  std::optional<std::string> path;
  std::optional<std::string> base_path;
  std::optional<std::string> head_text;
  std::optional<std::string> base_text;
};

/// Told each file whose patch reads as text as soon as git has given it, in git's order; it may
/// wait before it returns (git then waits to print more).
using OnPatched = std::function<void(PatchedFile&&)>;

/// The changed files between `base` and `head` with renames found at `threshold` percent,
/// sorted by path, from a patch of whole files (`vintrel_core::git::kWholeFiles`). `on_listed`, when given, is called
/// once when the listing has come, and `on_head_ids` before it as the files are listed. Failure: git's error.
vintrel_core::error::ErrorResult<std::vector<FileChange>> diff_files(const vintrel_core::git::Git& git,
                                                                     std::string_view base, std::string_view head,
                                                                     std::uint32_t threshold,
                                                                     const OnListed& on_listed = {},
                                                                     const OnHeadIds& on_head_ids = {});

/// The git run `diff_files` reads, started ahead: git lists and diffs while the caller readies
/// the rest. Dropping it unread ends it.
struct StartedRuns {
  vintrel_core::git::StartedDiff all;  // every file, renames found
};

/// Starts the run of `diff_files` from `base` to `head`, renames found at `threshold` percent.
StartedRuns start_runs(const vintrel_core::git::Git& git, std::string_view base, std::string_view head,
                       std::uint32_t threshold);

/// `diff_files` reading the runs `started` for the same commits and threshold; `on_patched`,
/// when given, is told each file whose patch reads as text, with its texts, as it comes.
vintrel_core::error::ErrorResult<std::vector<FileChange>> diff_files(const vintrel_core::git::Git& git,
                                                                     std::string_view base, std::string_view head,
                                                                     std::uint32_t threshold, StartedRuns started,
                                                                     const OnListed& on_listed = {},
                                                                     const OnHeadIds& on_head_ids = {},
                                                                     const OnPatched& on_patched = {});

/// The records of git's "--name-status -z" output, in its order, counts and lines empty.
std::vector<FileChange> parse_name_status(std::string_view name_status);

/// The records of git's outputs: "--name-status -z", "--numstat -z" and a patch.
/// Never fails; what does not read is skipped or defaulted.
std::vector<FileChange> join_outputs(std::string_view name_status, std::string_view numstat, std::string_view patch);

}  // namespace vintrel_facts::changes
