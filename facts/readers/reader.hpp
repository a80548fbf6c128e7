// The front end through which every report reaches a reader: `parse` reads one loaded report
// as a given format, `read_reports` reads a batch, turns each failure into an `unavailable`
// fact and an error text, and hands what was read to the format's fact builder.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "facts/readers/buf.hpp"
#include "facts/readers/coverage.hpp"
#include "facts/readers/cyclonedx.hpp"
#include "facts/readers/graph.hpp"
#include "facts/readers/graphql_inspector.hpp"
#include "facts/readers/input.hpp"
#include "facts/readers/junit.hpp"
#include "facts/readers/metrics.hpp"
#include "facts/readers/oasdiff.hpp"
#include "facts/readers/public_members.hpp"
#include "facts/readers/sarif.hpp"
#include "facts/readers/stryker.hpp"
#include "facts/readers/visual.hpp"

namespace vintrel_facts::readers {

/// What one report reads into; formats whose readers give the same data share a payload.
using ReaderOutput =
    std::variant<std::vector<junit::JunitCase>, coverage::CoverageMap, std::vector<sarif::SarifHit>,
                 std::vector<BufIssue>, cyclonedx::PackageMap, stryker::MutationReport, std::vector<metrics::Metric>,
                 std::vector<FactDraft>, std::vector<contract::ContractChange>,
                 std::vector<graphql_inspector::InspectorChange>, std::vector<oasdiff::OasdiffEntry>, graph::Graph,
                 std::vector<public_members::Member>, std::vector<visual::Screen>>;

/// Whether the reader of `format` reads a report from its file in pieces, never holding its text.
bool read_in_pieces(Format format);

/// The report `path` under `root` as `parse` reads it as `format`: a JUnit report loaded
/// (`ReaderInput::read`), any other opened (`ReaderInput::open`), its text read by `parse`.
/// Failure: as theirs.
vintrel_core::error::ErrorResult<ReaderInput> load(Format format, std::string_view root, std::string_view path);

/// The report `input` read as `format` with that format's reader ("vintrel-facts" for the
/// context's kind). Failure: the reader's error, "not an lcov report (no TN: or SF: line)", or
/// "not read: {} bytes, over the {} bytes a report read whole may take" for a report of a
/// format read whole (but JUnit's, bound by its batch) past `tuning::kWholeReportBytes`.
vintrel_core::error::ErrorResult<ReaderOutput> parse(Format format, const ReaderInput& input, const ReaderContext& ctx);

/// Picks the format of one report of a batch, or fails.
using FormatChooser = std::function<vintrel_core::error::ErrorResult<Format>(const ReaderInput&)>;

/// What a batch gives: facts, and one error text per report that failed.
struct ReadResult {
  std::vector<FactDraft> facts;
  std::vector<std::string> errors;
};

/// Reads every input as `format` (or as `chooser` says), then builds the facts of those read.
/// Never fails: failures become `unavailable` facts and error texts; JUnit files that are not
/// JUnit reports are listed under "skippedReports".
ReadResult read_reports(const std::vector<ReaderInput>& inputs, const ReaderContext& ctx, Format format,
                        const FormatChooser& chooser = {});

}  // namespace vintrel_facts::readers
