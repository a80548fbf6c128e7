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

#include "facts/readers/coverage.hpp"
#include "facts/readers/cyclonedx.hpp"
#include "facts/readers/input.hpp"
#include "facts/readers/junit.hpp"
#include "facts/readers/metrics.hpp"
#include "facts/readers/sarif.hpp"
#include "facts/readers/stryker.hpp"

namespace vintrel_facts::readers {

/// One issue of buf's breaking-change check.
struct BufIssue {
  std::optional<std::string> path;
  std::optional<std::int64_t> start_line;
  std::string type;
  std::string message;
  bool operator==(const BufIssue&) const = default;
};

/// The issues of buf's one-object-per-line output. Failure: "line {} is not JSON (buf
/// breaking --error-format=json prints one object per line): {}", "line {}: expected { path,
/// start_line, type, message }", "line {}: path is not a string".
vintrel_core::error::ErrorResult<std::vector<BufIssue>> parse_buf(std::string_view text);

/// What one report reads into; formats whose readers give the same data share a payload.
using ReaderOutput = std::variant<std::vector<junit::JunitCase>, coverage::CoverageMap,
                                  std::vector<sarif::SarifHit>, std::vector<BufIssue>,
                                  cyclonedx::PackageMap, stryker::MutationReport,
                                  std::vector<metrics::Metric>>;

/// The report `input` read as `format` with that format's reader. Failure: the reader's error,
/// "not an lcov report (no TN: or SF: line)", or "reports of format {} are not read here" for
/// a format whose reader lives elsewhere.
vintrel_core::error::ErrorResult<ReaderOutput> parse(Format format, const ReaderInput& input,
                                                     const ReaderContext& ctx);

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
ReadResult read_reports(const std::vector<ReaderInput>& inputs, const ReaderContext& ctx,
                        Format format, const FormatChooser& chooser = {});

}  // namespace vintrel_facts::readers
