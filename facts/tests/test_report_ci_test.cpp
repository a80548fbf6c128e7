/*
 * Drives the path from a fetched CI folder to the finished test report, one stage per test and
 * then the whole chain. A hand-filled CiReports gives the job list and the root folder;
 * report_files finds the reports below that root, inputs_of turns them into labelled inputs with
 * their content, and jobs_of and pipeline_of supply the rest of a BuildInput. That input goes to
 * build, whose result write_compact puts on disk. The stages depend on paths staying relative to
 * the root, because the first folder of such a path is what ties a report to its job.
 */
#include <gtest/gtest.h>

#include "core/tests/support/temp_repo.hpp"
#include "core/tuning.hpp"
#include "facts/test_report/ci.hpp"
#include "facts/test_report/report_json.hpp"

namespace fs = std::filesystem;
namespace tr = vintrel_facts::test_report;
namespace ci = vintrel_facts::test_report::ci;
using tr::JobStatus;
using vintrel_core::forge::CiJob;
using vintrel_core::forge::CiReports;
using vintrel_core::forge::PipelineJob;
using vintrel_test::read_file;
using vintrel_test::TempDir;
using vintrel_test::write_file;

// The words are compared with their case: "success" passes, while "Success" is an unknown word.
// Unknown words, the empty one included, fall to Waiting and so are never taken for a pass or a
// failure.
TEST(CiTestReport, JobStatusOfForge) {
  const std::pair<const char*, JobStatus> rows[] = {
      {"success", JobStatus::Passed},         {"neutral", JobStatus::Passed},         {"timed_out", JobStatus::Failed},
      {"startup_failure", JobStatus::Failed}, {"in_progress", JobStatus::Running},    {"stale", JobStatus::Skipped},
      {"canceled", JobStatus::Cancelled},     {"action_required", JobStatus::Manual}, {"absent", JobStatus::Absent},
      {"Success", JobStatus::Waiting},        {"queued", JobStatus::Waiting},         {"", JobStatus::Waiting},
  };
  for (const auto& [text, status] : rows) EXPECT_EQ(ci::job_status_of_forge(text), status) << text;
}

TEST(CiTestReport, JobsOfPipelineAndConfiguredJobs) {
  // The three configured jobs cover three situations: unit is in the pipeline under id 7, lint has
  // an id the pipeline does not list, and e2e has no id because it never ran.
  CiReports r;
  r.jobs = {CiJob{"unit", 7, "success", 1, "no report", false}, CiJob{"lint", 99, "failed", 0, {}, false},
            CiJob{"e2e", std::nullopt, "absent", 0, "no run", false}};
  r.pipeline_jobs = {PipelineJob{7, "unit", "test", "success", 1200, "https://g/j/7", true},
                     PipelineJob{8, "build", std::nullopt, "running", std::nullopt, std::nullopt, false}};
  // When the pipeline lists its jobs, that list leads. Two entries come from it, and e2e is added
  // because it has no id to look up, which makes three; lint with id 99 is dropped. The note "no
  // report" from the configured unit job is joined to the pipeline's stage, duration and link.
  const auto jobs = ci::jobs_of(r);
  ASSERT_EQ(jobs.size(), 3u);  // lint has an id but is not among the pipeline's jobs
  EXPECT_EQ(jobs[0], (tr::ReportJob{"7", "unit", "test", JobStatus::Passed, 1200, "https://g/j/7", true, 0, 0,
                                    "no report", std::nullopt, std::nullopt}));
  EXPECT_FALSE(jobs[1].listed);
  EXPECT_EQ(jobs[1].status, JobStatus::Running);
  // A job without an id takes its name as its id, so the entry can still be told apart from the
  // others.
  EXPECT_EQ(jobs[2], (tr::ReportJob{"e2e", "e2e", std::nullopt, JobStatus::Absent, std::nullopt, std::nullopt, true, 0,
                                    0, "no run", std::nullopt, std::nullopt}));
  // With no pipeline list to lead, the configured jobs stand for themselves. The count is three
  // again, but now it is unit, lint and e2e: lint returns with id 99 and its own status, "failed".
  r.pipeline_jobs.clear();
  const auto listed = ci::jobs_of(r);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[1].id, "99");
  EXPECT_EQ(listed[1].status, JobStatus::Failed);
  EXPECT_EQ(listed[2].id, "e2e");
}

TEST(CiTestReport, InputsAtTheJobFolderDepth) {
  TempDir dir;
  const auto root = dir / "ci";
  write_file(root / "11/junit/report.xml", "<testsuite/>");
  write_file(root / "11/top.xml", "<testsuite/>");
  write_file(root / "runner/sub/r.xml", "<testsuite/>");
  CiReports r;
  r.root = root;
  r.jobs = {CiJob{"tests", 11, "success", 1, {}, false}};
  const auto files = ci::report_files(r, {"./././*.xml", "sub/*.xml", "junit/*.xml"});
  EXPECT_EQ(files, (std::vector<std::string>{"11/junit/report.xml", "11/top.xml", "runner/sub/r.xml"}));

  // Depth 2 takes two folders into the label: 11/junit/report.xml splits into ci/11/junit and
  // report.xml. 11/top.xml has just one folder above it, so it gives no input, and two of the
  // three files remain.
  const auto github = ci::inputs_of(r, files, 2, "ci", tr::ReportSide::Head);
  ASSERT_EQ(github.size(), 2u);
  EXPECT_EQ(github[0].label, "ci/11/junit");
  EXPECT_EQ(github[0].path, "report.xml");
  EXPECT_EQ(github[0].job, "tests");
  EXPECT_EQ(github[0].folder, root / "11/junit");
  EXPECT_EQ(github[1].job, std::nullopt);

  // At depth 1 the same files split after the first folder, so the three fit and junit moves from
  // the label into the path. The label's first word and the side are the caller's choice.
  const auto gitlab = ci::inputs_of(r, files, 1, "ci-base", tr::ReportSide::Base);
  ASSERT_EQ(gitlab.size(), 3u);
  EXPECT_EQ(gitlab[0].label, "ci-base/11");
  EXPECT_EQ(gitlab[0].path, "junit/report.xml");
  EXPECT_EQ(gitlab[0].content, "<testsuite/>");
  EXPECT_EQ(gitlab[0].side, tr::ReportSide::Base);
  EXPECT_EQ(gitlab[2].job, std::nullopt);  // "runner" is not a job id
}

// The reports of a side are read within the bounds of one batch: a report past them is left
// before it is loaded, named with why, and a side with a report left claims no count (its
// summary is null) and is not compared.
TEST(CiTestReport, ReportsPastTheBatchsBoundsAreLeftAndClaimNoPass) {
  namespace tuning = vintrel_core::tuning;
  TempDir dir;
  const auto root = dir / "ci";
  const std::string small =
      R"(<testsuite tests="2"><testcase classname="t" name="one"/><testcase classname="t" name="two"/></testsuite>)";
  // This report alone holds kReportCases cases. With the two of the small one a side adds up to
  // kReportCases + 2, which is past the bound however equality is treated.
  std::string many = "<testsuite>";
  for (std::uint64_t i = 0; i < tuning::kReportCases; ++i)
    many += "<testcase classname=\"t\" name=\"m" + std::to_string(i) + "\"/>";
  many += "</testsuite>";
  // The a- and b- prefixes settle the order of reading: the small report comes first and is kept,
  // the large one second and is left. Both sides hold the same relative paths, so one file list
  // serves for both further down.
  for (const char* side : {"head", "base"}) {
    write_file(root / side / "7/junit/a-small.xml", small);
    write_file(root / side / "7/junit/b-many.xml", many);
  }
  CiReports head, base;
  head.root = root / "head";
  base.root = root / "base";
  head.jobs = {CiJob{"unit", 7, "success", 2, {}, false}};
  base.jobs = head.jobs;
  const auto files = ci::report_files(head, {"junit/*.xml"});
  ASSERT_EQ(files, (std::vector<std::string>{"7/junit/a-small.xml", "7/junit/b-many.xml"}));
  const auto inputs = ci::inputs_of(head, files, 1, "ci", tr::ReportSide::Head);
  // The report left out still gives an input, with an error in place of content. That entry is how
  // build learns that the side is incomplete.
  ASSERT_EQ(inputs.size(), 2u);
  EXPECT_EQ(inputs[0].content, small);
  EXPECT_TRUE(inputs[1].content.empty()) << "a report past the bounds was loaded";
  ASSERT_TRUE(inputs[1].error);
  EXPECT_TRUE(inputs[1].error->starts_with("7/junit/b-many.xml: not read: its " + std::to_string(tuning::kReportCases) +
                                           " test cases in "))
      << *inputs[1].error;

  // Builds a report from both sides, where each flag says whether that side also lists the large
  // file. With a flag off, only files[0] is passed, so the side is complete with two cases. The
  // inputs are made anew on each call because build consumes what it is given.
  const auto report = [&](bool left_on_head, bool left_on_base) {
    tr::BuildInput in;
    in.head = "abc";
    in.base = "def";
    in.jobs = ci::jobs_of(head);
    in.head_inputs =
        ci::inputs_of(head, left_on_head ? files : std::vector<std::string>{files[0]}, 1, "ci", tr::ReportSide::Head);
    in.base_side = ci::inputs_of(base, left_on_base ? files : std::vector<std::string>{files[0]}, 1, "ci-base",
                                 tr::ReportSide::Base);
    in.state = tr::ReportState::Ready;
    return tr::build(std::move(in));
  };
  // The control: with both sides complete, the two summaries and the comparison exist, so their
  // absence below can only come from the report left out.
  const auto whole = report(false, false);
  ASSERT_TRUE(whole.after && whole.before && whole.changes);
  EXPECT_EQ(whole.after->passed, 2u);

  // Two passed cases out of an unknown number must not read as a green head, hence no summary and
  // no comparison.
  const auto head_left = report(true, false);
  EXPECT_FALSE(head_left.after) << "the two cases read counted as the head's: " << head_left.after->passed;
  EXPECT_FALSE(head_left.changes);
  EXPECT_EQ(head_left.cases.size(), 2u) << "the cases read are still listed";
  // Three entries: the head's read report, the head's left one and the base's single report.
  ASSERT_EQ(head_left.reports.size(), 3u);
  EXPECT_EQ(head_left.reports[1].path, "ci/7/junit/b-many.xml");
  EXPECT_TRUE(head_left.reports[1].error && head_left.reports[1].error->find(": not read: ") != std::string::npos);
  ASSERT_EQ(head_left.jobs.size(), 1u);
  // The job's count takes in reports that were read, so the left one does not raise it to 2.
  EXPECT_EQ(head_left.jobs[0].reports, 1u);

  // An incomplete base leaves the head's summary alone. It takes away the base's summary and the
  // comparison, and gives the reason through base_missing.
  const auto base_left = report(false, true);
  ASSERT_TRUE(base_left.after);
  EXPECT_FALSE(base_left.before) << "the base compared without the report it left";
  EXPECT_FALSE(base_left.changes);
  ASSERT_TRUE(base_left.base_missing);
  EXPECT_EQ(base_left.base_missing->reason, tr::MissingReason::Unreadable);
  EXPECT_TRUE(base_left.base_missing->detail &&
              base_left.base_missing->detail->find(": not read: ") != std::string::npos);
}

TEST(CiTestReport, TestChangesOfTheFacts) {
  const auto facts = vintrel_core::json::Value::parse(R"([
    {"id": "F-test-change-1", "kind": "test-change", "change": "modified",
     "data": {"file": "t/a.ts", "name": "works", "renamed": true, "assertionsBefore": 2, "assertionsAfter": -1}},
    {"id": "F-test-change-2", "kind": "test-change", "data": {"file": "t/a.ts"}},
    {"id": "F-test-change-3", "kind": "test-change", "data": {"file": "t/b.ts", "name": "x"}},
    {"id": "F-zone-1", "kind": "zone", "data": {"file": "t/a.ts", "name": "x"}}])");
  // Four facts give two records: the second has no name and the fourth is of another kind. In the
  // first, "renamed": true wins over the change "modified", and the count -1 becomes no value
  // while 2 is kept. The third states no change and gets "modified".
  const auto records = ci::test_changes_of(std::vector<vintrel_core::json::Value>(facts.begin(), facts.end()));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].change, "renamed");
  EXPECT_EQ(records[0].assertions_before, 2u);
  EXPECT_EQ(records[0].assertions_after, std::nullopt);
  EXPECT_EQ(records[1].fact, "F-test-change-3");
  EXPECT_EQ(records[1].change, "modified");
}

// A CI folder as the fetch leaves it: one job folder with a JUnit report and its attachment
// (the attachment marker makes the runner Playwright).
TEST(CiTestReport, FixtureFolderGivesTheTestsFile) {
  TempDir dir;
  const auto root = dir / "ci";
  write_file(root / "7/junit/report.xml",
             "<testsuites><testsuite name=\"login\">"
             "<testcase classname=\"e2e/login.spec.ts\" name=\"logs in\" time=\"1.25\">"
             "<failure message=\"AssertionError\">Error: expected 200 got 500\n    at e2e/login.spec.ts:12:5</failure>"
             "<system-out>[[ATTACHMENT|shot.png]]</system-out></testcase>"
             "<testcase classname=\"e2e/login.spec.ts\" name=\"logs out\" time=\"0.5\"/>"
             "</testsuite></testsuites>");
  write_file(root / "7/junit/shot.png", "png!");
  CiReports r;
  r.root = root;
  r.pipeline = vintrel_core::forge::CiPipeline{5, "success", "https://g/p/5"};
  r.commit = "abc";
  r.jobs = {CiJob{"unit", 7, "success", 2, {}, false}};
  tr::BuildInput in;
  in.head = "abc";
  in.base = "def";
  in.jobs = ci::jobs_of(r);
  in.head_inputs = ci::inputs_of(r, ci::report_files(r, {"junit/*.xml"}), 1, "ci", tr::ReportSide::Head);
  in.pipeline = ci::pipeline_of(r);
  // base_side holds either inputs or the reason there are none. With the reason, before and
  // changes are written as null and baseMissing is filled.
  in.base_side = tr::BaseMissing{tr::MissingReason::NoPipeline, "no pipeline for def"};
  in.files = {"e2e/login.spec.ts"};
  in.state = tr::ReportState::Ready;
  const auto out = dir / "run/tests-ci.json";
  fs::create_directories(out.parent_path());
  // Comparing the whole text also fixes the order of the keys, the final newline and which fields
  // are omitted: the passing case has no line, message or output. The job stays "passed" with one
  // failed case, since its status is the forge's word. The message is the first line of the
  // failure's text, not its "AssertionError" attribute.
  ASSERT_TRUE(tr::write_compact(out, tr::build(std::move(in))));
  EXPECT_EQ(
      read_file(out),
      R"({"source":"ci","state":"ready","head":"abc","base":"def",)"
      R"("pipeline":{"id":5,"status":"success","url":"https://g/p/5","commit":"abc"},)"
      R"("baseMissing":{"reason":"noPipeline","detail":"no pipeline for def"},)"
      R"("jobs":[{"id":"7","name":"unit","status":"passed","listed":true,"reports":1,"failed":1}],)"
      R"("reports":[{"side":"head","path":"ci/7/junit/report.xml","runner":"playwright","job":"unit","cases":2}],)"
      R"("capabilities":{"files":true,"lines":true,"durations":true,"flaky":false,"attachments":true,"output":true},)"
      R"("after":{"total":2,"passed":1,"failed":1,"skipped":0,"flaky":0,"notRun":0,"durationMs":1750},)"
      R"("before":null,"changes":null,"cases":[)"
      R"({"id":"e2e/login.spec.ts::logs in","name":"logs in","suite":"e2e/login.spec.ts","file":"e2e/login.spec.ts",)"
      R"("line":12,"job":"unit","status":"failed","durationMs":1250,"message":"Error: expected 200 got 500",)"
      R"("output":["Error: expected 200 got 500","    at e2e/login.spec.ts:12:5"],"outputLines":2,)"
      R"("attachments":[{"name":"shot.png","path":"ci/7/junit/shot.png","kind":"image","contentType":"image/png",)"
      R"("size":4}]},)"
      R"({"id":"e2e/login.spec.ts::logs out","name":"logs out","suite":"e2e/login.spec.ts",)"
      R"("file":"e2e/login.spec.ts","job":"unit","status":"passed","durationMs":500}]})"
      "\n");
}
