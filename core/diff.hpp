// The unified diff that `git diff` prints, read into one record per changed file: paths, kind
// of change, rename similarity, binary flag, hunks and numbered lines. Reading never fails.
#pragma once

#include <cstdint>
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
  char t = ' ';                   // ' ' context, '-' removed, '+' added
  std::string code;               // the line without its first byte, byte for byte (a CR stays)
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

  /// Head line numbers of every added line, over all hunks in order.
  std::vector<std::uint32_t> added_lines() const;
  /// Base line numbers of every removed line, over all hunks in order.
  std::vector<std::uint32_t> removed_lines() const;

  bool operator==(const FileDiff&) const = default;
};

/// The file diffs of `text` in the order of their headers. Never fails: what does not read is
/// skipped; text before the first file header is ignored.
std::vector<FileDiff> parse(std::string_view text);

/// A path that git wrote between double quotes, decoded (C escapes, octal bytes, then UTF-8 with
/// invalid sequences replaced). A text that is not quoted comes back unchanged.
std::string unquote(std::string_view text);

}  // namespace vintrel_core::diff
