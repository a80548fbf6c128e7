// The unified diff that `git diff` prints, read into one record per changed file: paths, kind
// of change, rename similarity, binary flag, hunks and numbered lines. Reading never fails.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vintrel_core::diff {

/// Kind of change of one file. A copy reads as `Modified` with its source in `old_path`.
enum class DiffStatus { Added, Deleted, Modified, Renamed };

/// "added", "deleted", "modified" or "renamed".
std::string_view status_name(DiffStatus status);

/// One line of a hunk.
struct DiffLine {
  char t = ' ';                    // ' ' context, '-' removed, '+' added
  std::string code;                // the line without its first byte, byte for byte (a CR stays)
  std::optional<std::uint32_t> o;  // base line number: context and removed lines
  std::optional<std::uint32_t> n;  // head line number: context and added lines

  bool operator==(const DiffLine&) const = default;
};

/// One hunk. A start whose length is 0 points to the line after the header's value.
struct Hunk {
  std::string header;  // the whole "@@ -…" line, function context included
  std::uint32_t old_start = 0;
  std::uint32_t old_len = 0;
  std::uint32_t new_start = 0;
  std::uint32_t new_len = 0;
  std::vector<DiffLine> lines;

  bool operator==(const Hunk&) const = default;
};

/// One changed file.
struct FileDiff {
  std::string path;                     // head path (that of a deleted file); may be empty
  std::optional<std::string> old_path;  // base path, for a rename or a differing base path
  DiffStatus status = DiffStatus::Modified;
  std::optional<std::uint8_t> similarity;
  bool binary = false;
  std::vector<Hunk> hunks;
  std::uint32_t added = 0;
  std::uint32_t removed = 0;
  /// Lines of the hunks that were read but not kept, a cap of the reader being reached: the
  /// hunks hold the first lines only, the counts stay exact.
  std::uint64_t cut_lines = 0;

  /// Head line numbers of every added line, over all hunks in order.
  std::vector<std::uint32_t> added_lines() const;
  /// Base line numbers of every removed line, over all hunks in order.
  std::vector<std::uint32_t> removed_lines() const;

  bool operator==(const FileDiff&) const = default;
};

/// The file diffs of `text` in the order of their headers. Never fails: what does not read is
/// skipped; text before the first file header is ignored.
std::vector<FileDiff> parse(std::string_view text);

/// What a `Reader` keeps of the hunks of a file.
enum class Keep {
  Lines,    // every line with its text, as `parse` gives them
  Numbers,  // no line: only the line numbers of added and removed lines
  Texts,    // the numbers, and the texts of both sides as the hunks give them
};

/// How a `Reader` decodes the paths git wrote between double quotes: as `unquote` does, or to
/// the bytes they stand for.
enum class PathForm { Text, Bytes };

/// `parse` with the quoted paths decoded as `paths` says.
std::vector<FileDiff> parse(std::string_view text, PathForm paths);

/// One file as a `Reader` hands it on. Under `Keep::Numbers` the hunks hold no lines and the
/// two lists give the numbers; `complete` is false when the reader stopped keeping numbers
/// (its cap was reached) before the last one of this file. Under `Keep::Texts` the two texts
/// are those the lines of its hunks make, byte for byte (the context lines on both sides, the
/// removed ones on the base side, the added ones on the head side, each with its line feed but
/// where git says the side has none): the whole files when the diff was made with a context as
/// long as they are. A file without hunks has none, and so has a side that passes the reader's
/// cap on a text.
struct ReadFile {
  FileDiff diff;
  std::vector<std::uint32_t> added_lines;    // head numbers, in hunk order (Keep::Numbers)
  std::vector<std::uint32_t> removed_lines;  // base numbers, in hunk order (Keep::Numbers)
  bool complete = true;
  std::optional<std::string> old_text;  // Keep::Texts
  std::optional<std::string> new_text;
};

/// How much of each file a `Reader` keeps under `Keep::Lines`: once `lines` lines, or `bytes`
/// bytes of their texts, are kept, the file's further lines are counted in
/// `FileDiff::cut_lines` and their hunks left out; a line's text is kept to its first
/// `line_bytes` bytes.
struct LineCaps {
  std::uint64_t lines = UINT64_MAX;
  std::uint64_t bytes = UINT64_MAX;
  std::size_t line_bytes = SIZE_MAX;
};

/// Where a `Reader` given one sends each hunk as it begins and each of its lines, none kept: the
/// file then comes with its counts and no hunks.
struct LineSink {
  std::function<void(const FileDiff&, const Hunk&)> hunk;  // the header; no lines yet
  std::function<void(const FileDiff&, DiffLine&&)> line;
};

/// Reads a unified diff one line at a time, so that an output too large to hold is read as it
/// comes: each file, as `parse` would give it, is handed on once the next file starts or the
/// text ends. Under `Keep::Numbers` at most `max_numbers` line numbers are kept in all; the
/// counts stay exact past that cap.
class Reader {
 public:
  /// Under `Keep::Texts`, a side's text of more than `max_text` bytes is not kept.
  Reader(Keep keep, PathForm paths, std::function<void(ReadFile&&)> on_file, std::uint64_t max_numbers = UINT64_MAX,
         std::uint64_t max_text = UINT64_MAX);
  /// Lines kept as `caps` says.
  Reader(PathForm paths, std::function<void(ReadFile&&)> on_file, LineCaps caps);
  /// Lines sent to `sink` as they come, none kept.
  Reader(PathForm paths, std::function<void(ReadFile&&)> on_file, LineSink sink);

  /// One line of the text, without its line feed.
  void line(std::string_view line);
  /// The end of the text: the last file is handed on.
  void finish();

 private:
  void hand_on();
  // The steps of `line`, by the kind of line.
  void start_file(std::string_view line);         // "diff --git": a file begins
  bool header_line(std::string_view line);        // a line of its header; false if not one
  bool hunk_header(std::string_view line);        // "@@ -": a hunk begins; false if not read
  void body_line(std::string_view line);          // a line of a hunk
  void no_newline_note();                         // the end-of-file note after a hunk line
  void keep_text(char t, std::string_view code);  // onto the sides' texts
  void send_line(char t, std::string_view code);  // to the sink
  void keep_line(char t, std::string_view code);  // into the hunk, within the caps
  void keep_number(char t);                       // its number, within `room_`
  void count_line(char t);                        // the line numbers and counts it moves

  Keep keep_;
  PathForm paths_;
  std::function<void(ReadFile&&)> on_file_;
  std::uint64_t room_;
  std::uint64_t max_text_ = UINT64_MAX;
  char last_ = 0;  // the kind of the last line of a hunk, for the text its end-of-file note is of
  LineCaps caps_;
  LineSink sink_;
  std::optional<ReadFile> cur_;
  std::uint64_t kept_lines_ = 0;  // of the current file
  std::uint64_t kept_bytes_ = 0;
  bool in_header_ = false;
  bool in_hunk_ = false;  // a hunk of the current file has begun
  std::uint32_t old_no_ = 0;
  std::uint32_t new_no_ = 0;
  // The base and head texts and the removed and added line numbers of the current file,
  // gathered in room kept from one file to the next; a side's text is kept while `text_on_`.
  std::string texts_[2];
  bool text_on_[2] = {false, false};
  std::vector<std::uint32_t> numbers_[2];
};

/// A path that git wrote between double quotes, decoded (C escapes, octal bytes, then UTF-8 with
/// invalid sequences replaced). A text that is not quoted comes back unchanged.
std::string unquote(std::string_view text);

/// `unquote` without the last step: the bytes the quoted path stands for.
std::string unquote_bytes(std::string_view text);

}  // namespace vintrel_core::diff
