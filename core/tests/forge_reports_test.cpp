#include "core/forge/reports.hpp"

#include <gtest/gtest.h>

#include "core/tree.hpp"

#include "core/tests/support/deep_tree.hpp"
#include "core/tests/support/temp_repo.hpp"

namespace fs = std::filesystem;
namespace forge = vintrel_core::forge;
using vintrel_core::json::to_compact;
using vintrel_test::TempDir;
using vintrel_test::write_file;

TEST(CiReports, Json) {
  EXPECT_EQ(to_compact(forge::CiReports::failed("no pipeline").serialize()),
            R"({"root":null,"running":false,"reason":"no pipeline","pipeline":null,"files":0,"jobs":[]})");
  forge::CiReports r;
  r.root = "/runs/x/ci";
  r.running = true;
  r.pipeline = forge::CiPipeline{7, "running", std::nullopt};
  r.files = 3;
  r.jobs = {{"unit", 11, "success", 3, std::nullopt, false},
            {"e2e", std::nullopt, "absent", 0, "not in pipeline 7", false},
            {"old", 12, "failed", 0, std::nullopt, true}};
  r.commit = "abc";
  r.pipeline_jobs = {{11, "unit", "test", "success", 1500, "https://h/j/11", false},
                     {12, "old", std::nullopt, "failed", std::nullopt, std::nullopt, true}};
  EXPECT_EQ(
      to_compact(r.serialize()),
      R"({"root":"/runs/x/ci","running":true,"reason":null,"pipeline":{"id":7,"status":"running","url":null},)"
      R"("files":3,"jobs":[{"name":"unit","id":11,"status":"success","files":3},)"
      R"({"name":"e2e","id":null,"status":"absent","files":0,"error":"not in pipeline 7"},)"
      R"({"name":"old","id":12,"status":"failed","files":0,"expired":true}],"commit":"abc",)"
      R"("pipelineJobs":[{"id":11,"name":"unit","stage":"test","status":"success","durationMs":1500,"url":"https://h/j/11"},)"
      R"({"id":12,"name":"old","status":"failed","allowFailure":true}]})");
}

TEST(CiReports, MissingReport) {
  forge::CiReports running;
  running.running = true;
  running.reason = "ignored while running";
  auto m = running.missing_report("JUnit report");
  EXPECT_EQ(m.text, "JUnit report not in the artifacts of the CI pipeline of head yet");
  EXPECT_EQ(m.status, "pending");

  auto failed = forge::CiReports::failed("glab api x exited with 1");
  failed.jobs = {{"a", 1, "failed", 0, "E1", false},
                 {"b", 2, "success", 0, std::nullopt, false},
                 {"c", 3, "failed", 0, "E2", false}};
  m = failed.missing_report("JUnit report");
  EXPECT_EQ(m.text, "CI artifacts: glab api x exited with 1 (E1; E2)");
  EXPECT_EQ(m.status, "unavailable");

  TempDir dir;
  for (int i = 0; i < 25; ++i) write_file(dir / ("1/f" + std::string(i < 10 ? "0" : "") + std::to_string(i)), "");
  write_file(dir / "top.xml", "");
  write_file(dir / "123/report/.hidden", "");
  write_file(dir / "123/app/node_modules/x.xml", "");
  write_file(dir / "123/.git/config", "");
  fs::create_symlink(dir / "top.xml", dir / "123/link.xml");
  forge::CiReports found;
  found.root = dir.path();
  found.pipeline = forge::CiPipeline{9, "success", std::nullopt};
  found.jobs = {{"a", 1, "failed", 0, "E1", false}};
  std::string want = "JUnit report not in the artifacts of pipeline 9 (success) (E1); downloaded: ";
  for (int i = 0; i < 20; ++i) want += std::string(i ? ", " : "") + "1/f" + (i < 10 ? "0" : "") + std::to_string(i);
  want += ", and 6 more";
  EXPECT_EQ(found.missing_report("JUnit report").text, want);
  const std::vector<std::string> listed = forge::artifact_files(dir.path());
  EXPECT_EQ(std::vector<std::string>(listed.begin() + 25, listed.end()),
            (std::vector<std::string>{"123/report/.hidden"}));

  found.root = dir / "nothing";
  found.jobs.clear();
  EXPECT_EQ(found.missing_report("JUnit report").text, "JUnit report not in the artifacts of pipeline 9 (success)");
}

TEST(CiReports, PartialReport) {
  forge::CiReports r;
  r.jobs = {{"build", 1, "running", 0, std::nullopt, false}};
  EXPECT_EQ(r.partial_report("JUnit report", 3), std::nullopt);
  r.running = true;
  EXPECT_EQ(r.partial_report("JUnit report", 3),
            "3 JUnit report(s) read while job(s) build still runs: partial, not final");
  r.jobs = {{"a", 1, "pending", 0, std::nullopt, false},
            {"ok", 2, "success", 0, std::nullopt, false},
            {"b", std::nullopt, "absent", 0, "E", false}};
  EXPECT_EQ(r.partial_report("JUnit report", 1),
            "1 JUnit report(s) read while job(s) a, b still run: partial, not final (E)");
  r.jobs = {{"ok", 2, "cancelled", 0, std::nullopt, false}};
  EXPECT_EQ(r.partial_report("JUnit report", 0),
            "0 JUnit report(s) read while the pipeline still runs: partial, not final");
}

// Reports read from a finished CI whose jobs that ran did not all give their artifacts: which
// jobs are named, and when there is nothing to say.
TEST(CiReports, IncompleteReport) {
  using Jobs = std::vector<forge::CiJob>;
  struct Case {
    const char* what;
    bool running;
    Jobs jobs;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"every job read", false, Jobs{{"unit", 1, "success", 2, std::nullopt, false}}, std::nullopt},
      {"one expired", false, Jobs{{"unit", 1, "success", 2, std::nullopt, false}, {"e2e", 2, "failed", 0, "E1", true}},
       "2 JUnit report(s) read without every artifact of job(s) e2e: partial (E1)"},
      {"one artifact of two refused", false, Jobs{{"unit", 1, "completed", 2, "E2", false}},
       "2 JUnit report(s) read without every artifact of job(s) unit: partial (E2)"},
      {"two lacking, one skipped, one manual, one absent", false,
       Jobs{{"a", 1, "canceled", 0, "Ea", false},
            {"lint", 2, "skipped", 0, "Es", false},
            {"deploy", 3, "manual", 0, "Em", false},
            {"gone", std::nullopt, "absent", 0, "Eg", false},
            {"b", 4, "failed", 0, "Eb", false}},
       "2 JUnit report(s) read without every artifact of job(s) a, b: partial (Ea; Eb)"},
      {"still running", true, Jobs{{"e2e", 2, "failed", 0, "E1", true}}, std::nullopt},
      // A workflow run whose jobs were all skipped is "completed"; its conclusion tells.
      {"a skipped run", false, Jobs{{"e2e", 12, "completed", 0, "run 12 (e2e) uploaded no artifacts", false}},
       std::nullopt},
      {"a failed run", false, Jobs{{"unit", 13, "completed", 0, "run 13 (unit) uploaded no artifacts", false}},
       "2 JUnit report(s) read without every artifact of job(s) unit: partial (run 13 (unit) uploaded no artifacts)"},
  };
  for (const auto& c : cases) {
    forge::CiReports r;
    r.running = c.running;
    r.jobs = c.jobs;
    r.pipeline_jobs = {forge::PipelineJob{12, "e2e", std::nullopt, "skipped", std::nullopt, std::nullopt, false},
                       forge::PipelineJob{13, "unit", std::nullopt, "failure", std::nullopt, std::nullopt, false}};
    EXPECT_EQ(r.incomplete_report("JUnit report", 2), c.want) << c.what;
  }
}

// Artifacts as deep as a job makes them (more levels than a process may hold folders open) are
// listed to their bottom.
TEST(CiReports, ArtifactFilesOfAnyDepth) {
  TempDir dir("vintrel-test-", vintrel_test::fast_base());
  constexpr int kLevels = 25000;
  ASSERT_TRUE(vintrel_test::deep_folders(dir.path(), kLevels, "junit.xml"));
  std::string want;
  for (int i = 0; i < kLevels; ++i) want += "d/";
  const auto listed = forge::artifact_files(dir.path());
  EXPECT_EQ(listed, std::vector<std::string>{want + "junit.xml"}) << listed.size() << " files listed";
  ASSERT_TRUE(vintrel_core::tree::remove(dir / "d"));
}
