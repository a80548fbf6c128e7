// Line coverage of LCOV and Cobertura reports (`CoverageMap`), the shaping of report file names
// into repository terms, and the "coverage" facts about the lines a change adds.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "facts/readers/input.hpp"

namespace vintrel_facts::readers::coverage {

/// Hit counts by line number: at least 0, finite; 0 means instrumented, never run.
using LineHits = std::map<std::uint32_t, double>;

/// The line coverage of one report: file key to its lines, in order of first appearance.
class CoverageMap {
 public:
  /// The lines of `key`, added (empty, last) when new.
  LineHits& at(const std::string& key);
  /// The lines of `key`, or nothing.
  const LineHits* find(std::string_view key) const;
  /// Merges a count: a new line starts at 0 and keeps the larger count.
  static void merge(LineHits& lines, std::uint32_t line, double hits);

  const std::vector<std::pair<std::string, LineHits>>& entries() const { return entries_; }
  bool operator==(const CoverageMap& o) const { return entries_ == o.entries_; }

 private:
  std::vector<std::pair<std::string, LineHits>> entries_;
  std::unordered_map<std::string, std::size_t> index_;
};

/// A hit count field: trimmed, a decimal number; 0 when it does not read or is not finite.
double hit_count(std::string_view field);

/// The key of a report's file `name`: made relative to `root` when absolute, backslashes
/// turned to "/", one leading "./" dropped.
std::string report_path(std::string_view name, std::string_view root);

/// Whether `a` and `b` are equal or one ends with "/" followed by the other.
bool paths_match(std::string_view a, std::string_view b);

/// Which files of a report keep their lines: those whose key `lookup` may take for a changed
/// file. Every file is still listed, without its lines: a report of a whole project is held for
/// the files the change touches. Empty: every file keeps its lines.
using Wanted = std::function<bool(std::string_view key)>;

/// The keys `lookup` may take for the files of `changes` it is asked about (those not removed
/// that add lines): the keys that match one of them (`paths_match`).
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
/// The file named by the text's last record (empty when it names none yet) when no
/// "end_of_record" line closes it, as in a tracefile cut short; nothing when every record is closed.
std::optional<std::string> unclosed_record(std::string_view text);
/// The line coverage of an LCOV tracefile, the lines of the files `wanted` takes; never fails.
coverage::CoverageMap parse_lcov(std::string_view text, std::string_view root, const coverage::Wanted& wanted = {});
}  // namespace vintrel_facts::readers::lcov

namespace vintrel_facts::readers::cobertura {
/// The line coverage of a Cobertura report. Failure: the XML reader's error, or
/// "not a Cobertura report (no <coverage> root)".
vintrel_core::error::ErrorResult<coverage::CoverageMap> parse_cobertura(std::string_view text, std::string_view root,
                                                                        const coverage::Wanted& wanted = {});
}  // namespace vintrel_facts::readers::cobertura
