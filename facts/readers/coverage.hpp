// Line coverage of LCOV and Cobertura reports (`CoverageMap`), the shaping of report file names
// into repository terms, and the "coverage" facts about the lines a change adds.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "facts/readers/input.hpp"

namespace vintrel_facts::readers::coverage {

/// Hit counts by line number: at least 0, finite; 0 means instrumented, never run.
using LineHits = std::map<std::uint32_t, double>;

/// The line coverage of one report: file key to its lines, in order of first appearance, and
/// the kinds of file it covers (their extensions, "" for none).
class CoverageMap {
 public:
  /// The lines of `key`, added (empty, last) when new; its kind is noted.
  LineHits& at(const std::string& key);
  /// The lines of `key`, or nothing.
  const LineHits* find(std::string_view key) const;
  /// Notes the kind of `key`, a file the report covers whose lines are not kept.
  void note_kind(std::string_view key);
  /// Merges a count: a new line starts at 0 and keeps the larger count.
  static void merge(LineHits& lines, std::uint32_t line, double hits);
  /// Merges a count into the lines of a file of which only `kept` (sorted) are kept, all when
  /// null: a kept line, or the new last line the file is known to have, the last one before it
  /// going unless kept.
  static void merge_kept(LineHits& lines, const std::vector<std::uint32_t>* kept, std::uint32_t line, double hits);

  const std::vector<std::pair<std::string, LineHits>>& entries() const { return entries_; }
  const std::set<std::string>& kinds() const { return kinds_; }
  bool operator==(const CoverageMap& o) const { return entries_ == o.entries_ && kinds_ == o.kinds_; }

 private:
  std::vector<std::pair<std::string, LineHits>> entries_;
  std::unordered_map<std::string, std::size_t> index_;
  std::set<std::string> kinds_;
};

/// A hit count field: trimmed, a decimal number; 0 when it does not read or is not finite.
double hit_count(std::string_view field);

/// The key of a report's file `name`: made relative to `root` when absolute, backslashes
/// turned to "/", one leading "./" dropped.
std::string report_path(std::string_view name, std::string_view root);

/// The tracked file a report's relative key (`report_path`'s of a relative name) names when its
/// tool wrote it from a folder below the top; nothing to keep it as written.
using FromFolder = std::function<std::optional<std::string>(const std::string& key)>;

/// Whether `a` and `b` are equal or one ends with "/" followed by the other.
bool paths_match(std::string_view a, std::string_view b);

/// What is kept of a report's files, so that a report of a whole project is held for the
/// change. A file whose key `lookup` may take for a file of the change it is asked about (not
/// removed, adding lines; the key matches its path, `paths_match`) keeps the lines the change
/// adds there and the last line the report knows of it, all the facts read of it. The others
/// are not listed: of them only their kind is noted, when a changed file is of that kind. Made
/// without changes, it keeps every line of every file.
class Wanted {
 public:
  Wanted() = default;
  explicit Wanted(const std::vector<FileChange>& changes);
  /// The lines kept of a file: all of them, or those listed (sorted).
  struct Kept {
    bool all = false;
    std::vector<std::uint32_t> lines;
    const std::vector<std::uint32_t>* only() const { return all ? nullptr : &lines; }
  };
  /// What is kept of the lines of `key`; nothing when they go.
  std::optional<Kept> keeps(std::string_view key) const;
  /// Whether the kind of a file whose lines go is noted.
  bool notes_kind_of(std::string_view key) const;

 private:
  struct Asked;
  std::shared_ptr<const Asked> asked_;
};

/// What `lookup` may be asked about `changes`.
Wanted wanted_by(const std::vector<FileChange>& changes);

/// The lines of `path` in `merged`: the exact key, else the one key matching it when exactly
/// one tracked file matches that key; nothing otherwise.
const LineHits* lookup(const CoverageMap& merged, std::string_view path, const std::vector<std::string>& tracked);

/// The "coverage" facts of a batch: one per changed source file the reports cover or should
/// cover, then the "changed-lines" summary. `inputs` is every input of the batch.
std::vector<FactDraft> coverage_facts(const std::vector<Parsed<CoverageMap>>& reports, const ReaderContext& ctx,
                                      const std::vector<ReaderInput>& inputs);

}  // namespace vintrel_facts::readers::coverage

namespace vintrel_facts::readers::lcov {
/// Whether a line of `text` (split at line feeds only) begins with "TN:" or "SF:".
bool looks_like_lcov(std::string_view text);
/// The same of a report, read in pieces until such a line is met. Failure: why its file could
/// not be read that far (`each_line`'s, a line too long among them).
vintrel_core::error::ErrorResult<bool> looks_like_lcov(const ReaderInput& input);
/// The file named by the text's last record (empty when it names none yet) when no
/// "end_of_record" line closes it, as in a tracefile cut short; nothing when every record is closed.
std::optional<std::string> unclosed_record(std::string_view text);
/// The line coverage of an LCOV tracefile, what `wanted` keeps of it, a relative file name read
/// as `from` says; never fails.
coverage::CoverageMap parse_lcov(std::string_view text, std::string_view root, const coverage::Wanted& wanted = {},
                                 const coverage::FromFolder& from = {});
/// The line coverage of an LCOV report, read line by line (from its file, when it was opened
/// rather than loaded). Failure: "not an lcov report (no TN: or SF: line)", "truncated: the
/// record of {} is not closed by end_of_record" ("the last record" when it names no file), or
/// the file's error.
vintrel_core::error::ErrorResult<coverage::CoverageMap> read_lcov(const ReaderInput& input, std::string_view root,
                                                                  const coverage::Wanted& wanted = {},
                                                                  const coverage::FromFolder& from = {});
}  // namespace vintrel_facts::readers::lcov

namespace vintrel_facts::readers::cobertura {
/// The line coverage of a Cobertura report, what `wanted` keeps of it, read in one pass
/// without its tree; of several sources, a file is under the first where `tracked` (the files
/// tracked at head, when given) holds it; a file named relative to no absolute source is read as
/// `from` says. Failure: the XML reader's error (`xml::Stream`), or
/// "not a Cobertura report (no <coverage> root)".
vintrel_core::error::ErrorResult<coverage::CoverageMap> parse_cobertura(
    std::string_view text, std::string_view root, const coverage::Wanted& wanted = {},
    const std::vector<std::string>* tracked = nullptr, const coverage::FromFolder& from = {});
/// The same of a report read from its file as it goes, when it was opened rather than loaded;
/// also fails with the file's error when it cannot be read to its end.
vintrel_core::error::ErrorResult<coverage::CoverageMap> parse_cobertura(
    const ReaderInput& input, std::string_view root, const coverage::Wanted& wanted = {},
    const std::vector<std::string>* tracked = nullptr, const coverage::FromFolder& from = {});
}  // namespace vintrel_facts::readers::cobertura
