// The `files` section of the skeleton: one entry per changed file with its hunks cut by a line
// cap and, for a very large diff, a byte budget shared by all files; coverage marks, zone,
// language; the whole-file entry of the file-diff tool; the language of a path.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "view/model/files.hpp"
#include "view/skeleton/inputs.hpp"

namespace vintrel_view::skeleton {

/// The language name of `path` for highlighting ("typescript", "dockerfile" …), or nothing.
std::optional<std::string> lang_of(std::string_view path);

namespace files {
/// The most characters of a diff line's code the review shows: a longer line is cut to them,
/// "…" last.
inline constexpr std::size_t kShownLineChars = 300;
/// `code` cut as the review shows it; none when it is shown whole.
std::optional<std::string> cut_code(std::string_view code);

/// How a line's code is written: cut as the review shows it, or whole.
enum class LineCode { Shown, Whole };

/// The file-diff tool's entry of `file`: every hunk and line, with the zone and coverage marks of
/// the facts value (read as the skeleton reads it); `truncated` only when the diff read could
/// not keep all of the file's lines.
Value full_file(const FileDiff& file, const Value* facts, LineCode code = LineCode::Shown);

/// `full_file`'s entry of one file written in pieces to `put` as its diff is read, never held
/// whole: `hunk` as each hunk begins, `line` for each of its lines, `file` after each section of
/// the file's diff (a change of type has two), `end` once the diff is read. The entry's status is
/// `status` (as the view spells it). The pieces together are `full_file`'s text of the file, and
/// `end` tells whether any section came.
class FullFileText {
 public:
  FullFileText(const Value* facts, std::string status, std::function<void(std::string_view)> put);
  void hunk(const FileDiff& file, const vintrel_core::diff::Hunk& hunk);
  void line(const FileDiff& file, const vintrel_core::diff::DiffLine& line);
  void file(const FileDiff& file);
  bool end();

 private:
  model::File record(const FileDiff& file) const;
  void begin(const FileDiff& file);

  std::function<void(std::string_view)> put_;
  std::string status_;
  std::vector<Fact> facts_;
  FactLookups lookups_;
  std::optional<FileDiff> first_;  // the header of the first section
  bool begun_ = false;             // the entry's text up to its hunks is written
  bool hunk_open_ = false;         // a hunk's lines are being written
  bool first_hunk_ = true;
  bool first_line_ = true;
  std::size_t prefix_ = 0;  // the length of the entry's text up to its hunks
  std::uint64_t shown_ = 0, cut_ = 0, added_ = 0, removed_ = 0;
};

/// The lookups drawn from the facts (generated set, zones, uncovered lines, coverable files), with
/// the former paths of the moved or copied `files`.
FactLookups lookups(const KindIndex& facts, const std::vector<FileDiff>& files = {});

/// The former path of a changed file the change moved or copied; none otherwise.
std::optional<std::string_view> former_path(const FileDiff& file);

/// Whether the file is generated: in the facts' generated set, or a generated file or lock file
/// by the built-in classification (of a moved or copied file, with its former path).
bool is_generated(const FactLookups& lookups, const FileDiff& file);

/// What of each file's diff the `files` section may show: its first lines up to the largest line
/// cap, each with more text than a line entry shows; the others are only counted.
inline constexpr vintrel_core::diff::LineCaps kShownCaps{3000, UINT64_MAX, 4 * 301};

/// How many diff lines of each file the `files` section shows (the line plan).
std::vector<std::size_t> line_plan(const std::vector<FileDiff>& files, const FactLookups& lookups);

/// The files whose own lines the diff read left out before the line plan could show them all
/// (their text passed what is read of a file), with the lines kept and the lines in all.
struct CutFile {
  std::string path;
  std::size_t kept = 0;
  std::uint64_t total = 0;
};
std::vector<CutFile> cut_by_reading(const std::vector<FileDiff>& files, const FactLookups& lookups,
                                    const std::vector<std::size_t>& shown);

/// The lines each file shows, indexed: head and base lines of the shown part of its hunks.
DiffIndex diff_index(const std::vector<FileDiff>& files, const std::vector<std::size_t>& shown);

/// The entries of the `files` section, in input order, cut as `shown` says.
Value entries(const std::vector<FileDiff>& files, const FactLookups& lookups, const std::vector<std::size_t>& shown);
/// The same entries as records, from a diff the caller gives up: each file's lines are moved
/// into its entry and its hunks freed once the entry is made (paths and counts stay).
std::vector<model::File> take_records(std::vector<FileDiff>& files, const FactLookups& lookups,
                                      const std::vector<std::size_t>& shown);
/// `take_records`, each record turned into its compact text as soon as it is made, and freed.
std::vector<std::string> take_texts(std::vector<FileDiff>& files, const FactLookups& lookups,
                                    const std::vector<std::size_t>& shown);
}  // namespace files

/// The status of `file` in the view: added, removed, modified or renamed.
model::FileStatus status_of(const FileDiff& file);
/// Its spelling: "added", "removed", "modified" or "renamed".
std::string_view status_word(const FileDiff& file);

}  // namespace vintrel_view::skeleton
