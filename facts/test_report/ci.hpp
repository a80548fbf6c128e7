// The tests report of the CI side: the JUnit reports among the head pipeline's artifacts (or
// an earlier finished pipeline's while the head one runs), compared with the base commit's.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/forge/reports.hpp"
#include "core/json.hpp"
#include "facts/test_report/build.hpp"

namespace vintrel_facts::context {
class Context;
}

namespace vintrel_facts::test_report::ci {

using vintrel_core::forge::CiReports;

/// The job status a forge's status text stands for (exact comparison).
JobStatus job_status_of_forge(std::string_view status);

/// The report jobs of a record: its pipeline's jobs (else its jobs with an id), then the
/// configured jobs that have no run.
std::vector<ReportJob> jobs_of(const CiReports& ci);

/// The report files one and two folders below the record's root, relative to it.
std::vector<std::string> report_files(const CiReports& ci, const std::vector<std::string>& globs);

/// The report inputs of `files` (relative to the record's root), `depth` job-folder levels deep.
std::vector<ReportInput> inputs_of(const CiReports& ci, const std::vector<std::string>& files, std::size_t depth,
                                   std::string_view label, ReportSide side);

/// The test changes among the run's numbered facts.
std::vector<TestChangeRecord> test_changes_of(const std::vector<vintrel_core::json::Value>& facts);

/// The pipeline of a record with the record's commit.
std::optional<PipelineRef> pipeline_of(const CiReports& ci);

/// The CI tests report of the run.
TestsReport report(const context::Context& ctx, const CiReports& ci,
                   const std::vector<vintrel_core::json::Value>& facts, const std::filesystem::path& run_dir);

/// Writes "tests-ci.json" when the CI reports were fetched in this run; a failure is a warning.
void write(const context::Context& ctx, const std::vector<vintrel_core::json::Value>& facts,
           const std::filesystem::path& run_dir);

}  // namespace vintrel_facts::test_report::ci
