// What the report-reading collectors (test results, coverage, rule violations) share: the
// reader context of a collection, the split of found reports into untracked and tracked ones,
// the staleness of a report against the head commit, the head side's scratch folder, and the
// reading of reports from the CI artifacts of head.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/model.hpp"
#include "facts/collectors/common.hpp"
#include "facts/readers/reader.hpp"

namespace vintrel_facts::context {
class Context;
}

namespace vintrel_facts::collectors::reports {

using vintrel_core::model::FactDraft;
using vintrel_core::model::FactKind;
using vintrel_core::model::Format;

/// The reader context of `collector` for reports relative to `folder` (made absolute): the
/// working configuration, the base `metrics`, the changes, the files tracked at head, the
/// classifier and the revisions of the collection.
readers::ReaderContext reader_ctx(const context::Context& ctx, const std::filesystem::path& folder,
                                  std::string_view collector, FactKind kind);

/// The one fact of reports read from a working tree that is not checked out at head (or has
/// tracked changes): "stale: working tree is not checked out at head, reports may describe other
/// code"; none of them is read.
FactDraft not_at_head(std::string_view collector, FactKind kind);

/// Whether the report at `path` (relative to the repository) was there before the collection
/// began, so before its test run: older than its start by more than a second (file times lag
/// the clock a little).
bool before_run(const context::Context& ctx, const std::string& path);

/// The local reports some patterns match.
struct LocalReports {
  /// Where they are read: the folder a test run's writes landed in, else the working tree.
  std::filesystem::path from;
  /// Not committed at head, in byte order (the earlier ones among them).
  std::vector<std::string> untracked;
  /// Committed at head: never read.
  std::vector<std::string> tracked;
  /// Those of `untracked` that were there before the test run, so not the run's.
  std::set<std::string> earlier;
};

/// The reports `globs` match, read from `from` (the folder a test run's writes landed in, or the
/// working tree), with the tree's own reports of those names beside them when `from` is not the
/// tree; after a test run (`after_run`), those that were there before it are `earlier`: found
/// only in the tree when the run's writes landed apart, else older than the collection.
LocalReports find_local(const context::Context& ctx, const std::vector<std::string>& globs,
                        const std::filesystem::path& from, bool after_run);

/// The "ignored {}: the report is tracked …" fact of a tracked report.
FactDraft tracked_report(std::string_view collector, FactKind kind, const std::string& path);

/// What a collector asks of the CI artifacts.
struct CiRequest {
  std::string collector;
  FactKind kind = FactKind::Unavailable;
  std::vector<std::string> globs;
  std::string description;  // of the expected report, for the missing-report text
  std::string label;        // for the partial-report note
  Format format = Format::Junit;
  readers::FormatChooser chooser;
  bool repo_folder = false;  // the reader context's folder: the repository root, not the artifacts
};

/// The request of `collector` for the reports `globs` match, of the kind its `label` names
/// ("JUnit report"): described as "{label} matching {globs joined with ", "}".
CiRequest ci_request(std::string_view collector, FactKind kind, const std::vector<std::string>& globs,
                     std::string_view label, Format format);

/// What was read from CI.
struct CiRead {
  std::vector<FactDraft> facts;
  std::size_t reports = 0;
};

/// The reports of head's CI artifacts that match the request's globs, read as it says; an
/// unavailable (or pending) fact when the artifacts or a matching report are missing.
CiRead read_ci_reports(const context::Context& ctx, const CiRequest& request);

/// "unavailable" when a file tracked at head is a test file for the classifier, else
/// "not-applicable": what a missing report configuration stands for.
collectors::AbsenceStatus test_files_status(const context::Context& ctx);

}  // namespace vintrel_facts::collectors::reports
