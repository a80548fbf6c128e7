#include <gtest/gtest.h>

#include "core/tests/support/temp_repo.hpp"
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
  CiReports r;
  r.jobs = {CiJob{"unit", 7, "success", 1, "no report", false}, CiJob{"lint", 99, "failed", 0, {}, false},
            CiJob{"e2e", std::nullopt, "absent", 0, "no run", false}};
  r.pipeline_jobs = {PipelineJob{7, "unit", "test", "success", 1200, "https://g/j/7", true},
                     PipelineJob{8, "build", std::nullopt, "running", std::nullopt, std::nullopt, false}};
  const auto jobs = ci::jobs_of(r);
  ASSERT_EQ(jobs.size(), 3u);  // lint has an id but is not among the pipeline's jobs
  EXPECT_EQ(jobs[0], (tr::ReportJob{"7", "unit", "test", JobStatus::Passed, 1200, "https://g/j/7", true, 0, 0,
                                    "no report", std::nullopt, std::nullopt}));
  EXPECT_FALSE(jobs[1].listed);
  EXPECT_EQ(jobs[1].status, JobStatus::Running);
  EXPECT_EQ(jobs[2], (tr::ReportJob{"e2e", "e2e", std::nullopt, JobStatus::Absent, std::nullopt, std::nullopt, true, 0,
                                    0, "no run", std::nullopt, std::nullopt}));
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

  const auto github = ci::inputs_of(r, files, 2, "ci", tr::ReportSide::Head);
  ASSERT_EQ(github.size(), 2u);
  EXPECT_EQ(github[0].label, "ci/11/junit");
  EXPECT_EQ(github[0].path, "report.xml");
  EXPECT_EQ(github[0].job, "tests");
  EXPECT_EQ(github[0].folder, root / "11/junit");
  EXPECT_EQ(github[1].job, std::nullopt);

  const auto gitlab = ci::inputs_of(r, files, 1, "ci-base", tr::ReportSide::Base);
  ASSERT_EQ(gitlab.size(), 3u);
  EXPECT_EQ(gitlab[0].label, "ci-base/11");
  EXPECT_EQ(gitlab[0].path, "junit/report.xml");
  EXPECT_EQ(gitlab[0].content, "<testsuite/>");
  EXPECT_EQ(gitlab[0].side, tr::ReportSide::Base);
  EXPECT_EQ(gitlab[2].job, std::nullopt);  // "runner" is not a job id
}

TEST(CiTestReport, TestChangesOfTheFacts) {
  const auto facts = vintrel_core::json::Value::parse(R"([
    {"id": "F-test-change-1", "kind": "test-change", "change": "modified",
     "data": {"file": "t/a.ts", "name": "works", "renamed": true, "assertionsBefore": 2, "assertionsAfter": -1}},
    {"id": "F-test-change-2", "kind": "test-change", "data": {"file": "t/a.ts"}},
    {"id": "F-test-change-3", "kind": "test-change", "data": {"file": "t/b.ts", "name": "x"}},
    {"id": "F-zone-1", "kind": "zone", "data": {"file": "t/a.ts", "name": "x"}}])");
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
  in.base_side = tr::BaseMissing{tr::MissingReason::NoPipeline, "no pipeline for def"};
  in.files = {"e2e/login.spec.ts"};
  in.state = tr::ReportState::Ready;
  const auto out = dir / "run/tests-ci.json";
  fs::create_directories(out.parent_path());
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
