// SARIF 2.1.0 static-analysis reports: their results at each location, URIs resolved through
// the run's base identifiers and placed in the repository, and the "rule-violation" facts of
// the results that touch the lines a change adds. Reports are read with the pull cursor.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "facts/readers/input.hpp"

namespace vintrel_facts::readers::sarif {

enum class Level { Error, Warning, Note };

/// One result at one location.
struct SarifHit {
  std::string rule;  // "{driver}:{rule id}"
  std::string tool;  // "{driver}@{version}", or the driver alone
  std::string message;
  std::optional<std::string> path;
  std::optional<std::string> snippet;
  std::optional<std::uint32_t> line;
  std::optional<std::uint32_t> end_line;
  std::optional<std::uint32_t> column;  // the region's first column, when it has a line
  std::optional<std::string> logical;   // the name of the location's first logical location
  Level level = Level::Warning;
  bool unchecked = false;  // an error notification of the tool: the file was not checked
  /// Suppressed by the code itself (every suppression "inSource"): told only on a line the change
  /// adds, where the suppression is the change's own verdict on its code.
  bool suppressed_in_source = false;
  bool operator==(const SarifHit&) const = default;
};

/// One base identifier entry, or the location to resolve.
struct ArtifactLocation {
  std::optional<std::string> uri;
  std::optional<std::string> uri_base_id;
};

/// The folder a report's tool ran in, when not the repository's top: a relative path is read
/// from there when it names a file from there, or none from the top either.
struct RunFolder {
  std::string path;  // below the root, "/"-separated; empty: the top
  /// Whether a repository path names a file at head; empty: a changed file that is not removed.
  std::function<bool(const std::string& path)> holds;
  /// With no folder known: the tracked file a relative path names from the report's own folder
  /// or one above it, nothing when none does; empty: the path is read from the top.
  std::function<std::optional<std::string>(const std::string& path)> from_report;
};

/// A run's base identifiers, in document order.
using BaseIds = std::vector<std::pair<std::string, ArtifactLocation>>;

/// Whether a hit is one the facts of `changes` may take, asked of the hits of one report in
/// order: on a changed file's path that is not removed or binary, on a line the change adds
/// there (or on none), and not the same as one taken before. The rest of a project's report is
/// not held.
std::function<bool(const SarifHit&)> for_facts(const std::vector<FileChange>& changes);

/// The hits of a report, those `keep` takes when given, read in two passes with the pull
/// cursor: the runs' tools (their rules with what results take of them) and base identifiers,
/// then the results and invocations one at a time. Failure: "not JSON: {}", "a value of more
/// than {} bytes at line {} column {}: not read", "more than 100000 rules at line {} column
/// {}" (after "not JSON: "), "not a SARIF log: no runs array", "unsupported SARIF version {}
/// (2.1.0 expected)", "runs[{}]: tool.driver.name missing", "runs[{}].results is not an array".
vintrel_core::error::ErrorResult<std::vector<SarifHit>> parse_sarif(
    std::string_view text, std::string_view root, const std::vector<FileChange>& changes,
    const std::function<bool(const SarifHit&)>& keep = {}, const RunFolder& ran_in = {});
/// The same of a report read from its file as it goes, when it was opened rather than loaded;
/// also fails with the file's error when it cannot be read to its end.
vintrel_core::error::ErrorResult<std::vector<SarifHit>> parse_sarif(
    const ReaderInput& input, std::string_view root, const std::vector<FileChange>& changes,
    const std::function<bool(const SarifHit&)>& keep = {}, const RunFolder& ran_in = {});

/// The URI of `loc`, following base identifiers at most nine levels deep. Never fails.
std::string resolve_uri(const ArtifactLocation& loc, const BaseIds& bases, int depth);

/// The repository path of `uri`, a relative one read from `ran_in` as it says, or nothing.
/// Never fails.
std::optional<std::string> repo_path(std::string_view uri, std::string_view root,
                                     const std::vector<FileChange>& changes, const RunFolder& ran_in = {});

/// The "rule-violation" facts of a batch, grouped by rule, after one unavailable fact per changed
/// file that a tool reported it could not check (an error notification of its invocations).
std::vector<FactDraft> facts(const std::vector<Parsed<std::vector<SarifHit>>>& reports, const ReaderContext& ctx);

}  // namespace vintrel_facts::readers::sarif
