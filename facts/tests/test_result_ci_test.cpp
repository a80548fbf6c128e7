// Test results read from the CI artifacts of head: the matching reports of the job folders,
// their facts marked as from CI with the pipeline, and why there are none.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/tests/support/temp_repo.hpp"
#include "facts/context/context.hpp"
#include "facts/collectors/common.hpp"
#include "facts/collectors/test_result.hpp"
#include "facts/tests/support/collector_run.hpp"
#include "core/version.hpp"

namespace {

namespace fs = std::filesystem;
using vintrel_core::forge::CiJob;
using vintrel_core::forge::CiPipeline;
using vintrel_core::forge::CiReports;
using vintrel_core::json::Value;
using vintrel_core::model::FactKind;
using vintrel_core::model::TestsSource;
using vintrel_test::TempDir;
using vintrel_test::TempRepo;

// Builds a two-commit repository and a separate artifacts folder, then checks the facts the test
// result collector draws from them. A test first writes files under the artifacts folder, then
// passes the outcome of reports() to facts(), which hands it to the context and runs the
// collector. The running flag is the one input that separates a finished pipeline from one whose
// results may still change.
struct CiTests {
  TempRepo repo;
  TempDir artifacts{"vintrel-ci-"};
  std::unique_ptr<vintrel_facts::context::Context> ctx;
  CiTests() {
    // Written before the first commit, so base and head both hold a configuration that takes
    // results from CI, from the job unit.
    repo.write(".review/config.yml", "version: 1\nvintrel: " VINTREL_VERSION_TEXT
                                     "\ntests:\n  junit: [\"reports/*.xml\"]\n  source: ci\n"
                                     "  ciJobs: [unit]\n");
    repo.write("src/a.c", "int a;\n");
    const auto base = repo.commit("base");
    repo.write("src/a.c", "int a = 1;\n");
    const auto head = repo.commit("head");
    ctx = vintrel_test::range_context(repo.root(), base, head);
    ctx->tests_source = TestsSource::Ci;
  }
  CiReports reports(bool running) {
    CiReports r;
    r.root = artifacts.path();
    r.running = running;
    r.pipeline = CiPipeline{5, running ? "running" : "success", std::string("https://ci.example/p/5")};
    // The job name matches both the ciJobs entry of the configuration and the folder the tests
    // write under, as in unit/reports/junit.xml.
    r.jobs = {CiJob{"unit", 11, running ? "running" : "success", 0, std::nullopt, false}};
    return r;
  }
  // A failed collection is recorded with its error text and gives an empty list, so callers must
  // check the size before indexing.
  std::vector<vintrel_core::model::FactDraft> facts(const CiReports& r) {
    ctx->set_ci_reports(r);
    auto got = vintrel_facts::collectors::test_result::collect_tests(*ctx);
    EXPECT_TRUE(got) << (got ? "" : got.error().text());
    return got ? *got : std::vector<vintrel_core::model::FactDraft>{};
  }
};

const char* kJunit =
    "<testsuite name=\"s\" tests=\"2\" failures=\"1\"><testcase classname=\"s\" name=\"ok\"/>"
    "<testcase classname=\"s\" name=\"ko\"><failure message=\"boom\"/></testcase></testsuite>";

TEST(TestResultFromCi, ReportsOfTheJobFoldersAreReadAndMarked) {
  CiTests t;
  vintrel_test::write_file(t.artifacts / "unit" / "reports" / "junit.xml", kJunit);
  vintrel_test::write_file(t.artifacts / "unit" / "other" / "x.xml", kJunit);  // not matched
  const auto facts = t.facts(t.reports(false));
  std::size_t results = 0;
  for (const auto& f : facts) {
    if (f.kind != FactKind::TestResult) continue;
    ++results;
    EXPECT_EQ((*f.data)["source"], "ci");
    EXPECT_EQ((*f.data)["pipeline"], Value::parse(R"({"id":5,"status":"success","url":"https://ci.example/p/5"})"));
    // A finished pipeline leaves the key out altogether; it is not set to true.
    EXPECT_FALSE(f.data->contains("final"));
  }
  EXPECT_GE(results, 1u);
  for (const auto& f : facts) EXPECT_NE(f.kind, FactKind::Unavailable) << vintrel_facts::collectors::reason_of(f);
}

TEST(TestResultFromCi, WhileThePipelineRunsTheFactsAreNotFinal) {
  CiTests t;
  vintrel_test::write_file(t.artifacts / "unit" / "reports" / "junit.xml", kJunit);
  const auto facts = t.facts(t.reports(true));
  // Even with a matching report found, a running pipeline must add an unavailable fact whose
  // status is pending.
  bool partial = false;
  for (const auto& f : facts) {
    if (f.kind == FactKind::TestResult) {
      EXPECT_EQ((*f.data)["final"], false);
    }
    if (f.kind == FactKind::Unavailable) {
      partial = true;
      EXPECT_EQ(vintrel_facts::collectors::data_status(f), "pending");
    }
  }
  EXPECT_TRUE(partial);
}

TEST(TestResultFromCi, AMissingReportSaysWhereItWasLookedFor) {
  CiTests t;
  vintrel_test::write_file(t.artifacts / "unit" / "log.txt", "x");
  auto facts = t.facts(t.reports(false));
  // Stops the test here on any other count, since facts[0] is read next.
  ASSERT_EQ(facts.size(), 1u);
  // The reason names the pattern, the pipeline's id and status, and the downloaded files relative
  // to the artifacts root.
  EXPECT_EQ(
      vintrel_facts::collectors::reason_of(facts[0]),
      "JUnit report matching reports/*.xml not in the artifacts of pipeline 5 (success); downloaded: unit/log.txt");
  EXPECT_EQ(vintrel_facts::collectors::data_status(facts[0]), "unavailable");
  // While the pipeline runs, the same absence is pending.
  CiTests running;
  // The second fixture has its own artifacts folder, so the log is written again.
  vintrel_test::write_file(running.artifacts / "unit" / "log.txt", "x");
  facts = running.facts(running.reports(true));
  ASSERT_EQ(facts.size(), 1u);
  EXPECT_EQ(vintrel_facts::collectors::data_status(facts[0]), "pending")
      << vintrel_facts::collectors::reason_of(facts[0]);
}

}  // namespace
