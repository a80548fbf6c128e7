// The tests report of a change: the head side's cases compared with the base side's, with the
// new failures, fixes, flaky, added and removed tests, a summary of each side and the counts of
// every CI job.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "facts/test_report/cases.hpp"

namespace vintrel_facts::test_report {

enum class ReportSource { Ci, Local };
enum class ReportState { Running, NoReport, Ready };
enum class MissingReason { NoPipeline, Running, Expired, NoReport, Unreadable, NotRun };
enum class JobStatus { Passed, Failed, Running, Waiting, Skipped, Cancelled, Manual, Absent };

std::string_view to_string(ReportSource v);
std::string_view to_string(ReportState v);
std::string_view to_string(MissingReason v);
std::string_view to_string(JobStatus v);
const vintrel_core::records::EnumDesc& describe(ReportSource);
const vintrel_core::records::EnumDesc& describe(ReportState);
const vintrel_core::records::EnumDesc& describe(MissingReason);
const vintrel_core::records::EnumDesc& describe(JobStatus);

struct PipelineRef {
  std::uint64_t id = 0;
  std::string status;
  std::optional<std::string> url;
  std::optional<std::string> commit;
  bool operator==(const PipelineRef&) const = default;
  static const vintrel_core::records::Codec& describe();
};

struct StaleReport {
  std::string commit;
  std::optional<PipelineRef> running;
  bool operator==(const StaleReport&) const = default;
  static const vintrel_core::records::Codec& describe();
};

struct BaseMissing {
  MissingReason reason = MissingReason::NoReport;
  std::optional<std::string> detail;
  bool operator==(const BaseMissing&) const = default;
  static const vintrel_core::records::Codec& describe();
};

struct JobBefore {
  JobStatus status = JobStatus::Absent;
  std::optional<std::uint64_t> duration_ms;
  std::optional<std::string> execution;
  bool operator==(const JobBefore&) const = default;
  static const vintrel_core::records::Codec& describe();
};

struct ReportJob {
  std::string id;
  std::string name;
  std::optional<std::string> stage;
  JobStatus status = JobStatus::Absent;
  std::optional<std::uint64_t> duration_ms;
  std::optional<std::string> url;
  bool listed = false;
  std::uint64_t reports = 0;
  std::uint64_t failed = 0;
  std::optional<std::string> error;
  std::optional<std::string> execution;
  std::optional<JobBefore> before;
  bool operator==(const ReportJob&) const = default;
  static const vintrel_core::records::Codec& describe();
};

struct TestChangeRecord {
  std::string fact;
  std::string change;
  std::string file;
  std::string name;
  std::optional<std::uint64_t> assertions_before;
  std::optional<std::uint64_t> assertions_after;
};

struct ReportSummary {
  std::uint64_t total = 0, passed = 0, failed = 0, skipped = 0, flaky = 0, not_run = 0, duration_ms = 0;
  bool operator==(const ReportSummary&) const = default;
  static const vintrel_core::records::Codec& describe();
};

struct RemovedCase {
  std::string id;
  std::string name;
  std::string suite;
  std::optional<std::string> file;
  CaseStatus status = CaseStatus::Passed;
  bool operator==(const RemovedCase&) const = default;
  static const vintrel_core::records::Codec& describe();
};

struct ReportChanges {
  std::vector<std::string> new_failures, fixed, still_failing, flaky, unknown, added;
  std::vector<RemovedCase> removed;
  bool operator==(const ReportChanges&) const = default;
  static const vintrel_core::records::Codec& describe();
};

struct TestsReport {
  ReportSource source = ReportSource::Ci;
  ReportState state = ReportState::NoReport;
  std::optional<std::string> missing;
  std::string head;
  std::string base;
  std::optional<PipelineRef> pipeline;
  std::optional<PipelineRef> base_pipeline;
  std::optional<StaleReport> stale;
  std::optional<BaseMissing> base_missing;
  std::vector<ReportJob> jobs;
  std::vector<ReportRef> reports;
  ReportCapabilities capabilities;
  std::optional<ReportSummary> after;
  std::optional<ReportSummary> before;
  std::optional<ReportChanges> changes;
  std::vector<TestCase> cases;
  static const vintrel_core::records::Codec& describe();
};

struct BuildInput {
  std::string head;
  std::string base;
  std::vector<ReportJob> jobs;
  std::vector<ReportInput> head_inputs;
  std::optional<std::string> missing;
  std::optional<PipelineRef> pipeline;
  std::optional<PipelineRef> base_pipeline;
  std::optional<StaleReport> stale;
  std::variant<std::vector<ReportInput>, BaseMissing> base_side;
  RepoFiles files;
  TodoNames head_todo_names, base_todo_names;  // the to-do tests of the sources of each side
  std::vector<TestChangeRecord> test_changes;
  Classifier classifier;
  ReportSource source = ReportSource::Ci;
  bool services = false;
  ReportState state = ReportState::NoReport;
};

/// The tests report of `in`; never fails (unreadable reports become report entries with errors).
/// A side with reports left unread past the bounds of their batch has no summary and is not
/// compared: what was left may hold any case.
TestsReport build(BuildInput in);

/// Counts of the top-level cases of a side.
ReportSummary summarize(const CaseMap& side);

/// `ids` without those whose case's parent is itself in `ids`.
void drop_children(std::vector<std::string>& ids, const CaseMap& side);

}  // namespace vintrel_facts::test_report
