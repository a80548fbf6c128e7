// A provider whose report comes from the CI artifacts of head: the files one or two folders down
// the artifacts folder, read instead of running the command; the texts of a missing report
// (pending while the pipeline runs, final otherwise) and of reports read while it still runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "facts/context/context.hpp"
#include "facts/providers/run.hpp"
#include "facts/tests/support/collector_run.hpp"
#include "facts/tests/support/provider_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vintrel_facts::providers;
using vintrel_core::forge::CiJob;
using vintrel_core::forge::CiPipeline;
using vintrel_core::forge::CiReports;
using vintrel_core::model::CollectorConfig;
using vintrel_core::model::FactKind;
using vintrel_core::model::Format;
using vintrel_core::model::TestsSource;
using vintrel_test::Fixture;
using vintrel_test::FixtureReader;
using vintrel_test::spec_of;
using vintrel_test::TempDir;

// Artifacts of pipeline 5 as a fetch leaves them: one folder per job, maybe one per artifact.
struct Artifacts {
  // The root stored in `reports` is the path of this folder, so an Artifacts has to stay alive for
  // as long as its reports are read.
  TempDir dir{"vintrel-ci-"};
  CiReports reports;
  // One flag sets the pipeline's status, the `running` mark and the state of the unit job
  // together, so the three cannot disagree.
  explicit Artifacts(bool running) {
    reports.root = dir.path();
    reports.running = running;
    reports.pipeline = CiPipeline{5, running ? "running" : "success", std::nullopt};
    // lint is finished in both cases; with `running` true the pipeline therefore has one job done
    // and one still going, which the partial-report test needs.
    reports.jobs = {CiJob{"unit", 11, running ? "running" : "success", 0, std::nullopt, false},
                    CiJob{"lint", 12, "success", 0, std::nullopt, false}};
  }
  // `rel` is taken from the artifacts root, so its first folder stands for the job, as in
  // "unit/lcov.info".
  void add(const std::string& rel, const std::string& text) { vintrel_test::write_file(dir / rel, text); }
};

// Member order matters: `ctx` is built from the repository, base and head of `fx`, which must be
// initialised first.
struct CiRun {
  // The command leaves a file in the folder it runs in, so a test can tell afterwards whether it
  // was started.
  Fixture fx{"touch \"$PWD/command-ran\"; echo ran"};
  std::unique_ptr<vintrel_facts::context::Context> ctx = vintrel_test::range_context(fx.repo.root(), fx.base, fx.head);
  FixtureReader fr;

  // Declares a command as well as an output, then selects CI as the source: a run that ignored
  // that choice would have something to execute.
  ProviderOutcome run(const CiReports& reports, const std::string& output, Format format = Format::Lcov) {
    ctx->tests_source = TestsSource::Ci;
    ctx->set_ci_reports(reports);
    CollectorConfig c;
    c.command = std::vector<std::string>{"{tree}/tools/report.sh"};
    c.output = output;
    c.sandbox = false;
    return run_provider("coverage", FactKind::Coverage, spec_of(c, format), *ctx, {}, fr.reader());
  }
};

TEST(ProviderCi, ReportsOneOrTwoFoldersDownAreReadAndTheCommandIsNot) {
  Artifacts a(false);
  a.add("unit/lcov.info", "job level\n");
  a.add("unit/coverage/lcov.info", "artifact level\n");  // the artifact's own folder
  a.add("lint/lcov.info", "lint\n");
  a.add("lcov.info", "top\n");                      // not inside a job's folder
  a.add("unit/coverage/deep/lcov.info", "deep\n");  // three levels
  // A name that merely starts with the wanted one is no match.
  a.add("unit/lcov.info.bak", "other\n");
  CiRun r;
  // The leading "./" must not matter: the names expected below carry none.
  const auto out = r.run(a.reports, "./lcov.info");
  EXPECT_EQ(out.state, ProviderState::Ran) << out.message.value_or("");
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& in : r.fr.inputs) got.emplace_back(in.path, in.text);
  EXPECT_EQ(r.fr.opened, 3u) << "CI's LCOV reports reach their reader in their files, never loaded whole";
  // Three of the six files remain, in path order: "unit/coverage/..." precedes "unit/lcov.info"
  // because "c" sorts before "l".
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"lint/lcov.info", "lint\n"},
                                                                   {"unit/coverage/lcov.info", "artifact level\n"},
                                                                   {"unit/lcov.info", "job level\n"}}));
  EXPECT_FALSE(out.pending);
  EXPECT_FALSE(r.fr.side_remark);
  EXPECT_FALSE(fs::exists(r.fx.repo.root() / "command-ran"));
  // The command's folder could be the repository or a worktree, so both are searched for its
  // trace.
  for (const auto& wt : r.fx.worktrees()) EXPECT_FALSE(fs::exists(fs::path(wt) / "command-ran")) << wt;

  // A one-tree format read from CI says it describes head only.
  CiRun one;
  // A second CiRun starts with an empty reader record, so the remark checked next can come from
  // this run alone.
  EXPECT_EQ(one.run(a.reports, "lcov.info", Format::Cyclonedx).state, ProviderState::Ran);
  EXPECT_EQ(one.fr.side_remark, "reports from CI describe head only");
}

TEST(ProviderCi, MissingReportIsPendingWhileThePipelineRunsAndFinalOtherwise) {
  {
    Artifacts a(true);
    CiRun r;
    const auto out = r.run(a.reports, "lcov.info");
    EXPECT_EQ(out.state, ProviderState::Pending);
    EXPECT_EQ(out.message, "collectors.coverage.output lcov.info not in the artifacts of pipeline 5 (running) yet");
    const auto facts = provider_facts("coverage", FactKind::Coverage, out);
    // Stops the test here on a wrong count, since the next lines index the first fact.
    ASSERT_EQ(facts.size(), 1u);
    EXPECT_EQ(vintrel_facts::collectors::data_status(facts[0]), "pending");
    EXPECT_EQ(vintrel_facts::collectors::reason_of(facts[0]), "provider: " + *out.message);
    EXPECT_TRUE(r.fr.inputs.empty());
  }
  {
    Artifacts a(false);
    // A file of another name makes the folder non-empty, which gives the failure message something
    // to list as downloaded.
    a.add("unit/other.xml", "x");
    CiRun r;
    const auto out = r.run(a.reports, "lcov.info");
    EXPECT_EQ(out.state, ProviderState::Failed);
    EXPECT_EQ(out.message,
              "collectors.coverage.output lcov.info not in the artifacts of pipeline 5 (success); downloaded: "
              "unit/other.xml");
    // The same missing report that was "pending" under a running pipeline becomes "unavailable"
    // once the pipeline is over.
    EXPECT_EQ(vintrel_facts::collectors::data_status(provider_facts("coverage", FactKind::Coverage, out)[0]),
              "unavailable");
  }
  {
    // Nothing could be fetched at all: no artifacts folder, the fetch's reason.
    CiRun r;
    const auto out = r.run(CiReports::failed("no pipeline for head abc"), "lcov.info");
    EXPECT_EQ(out.state, ProviderState::Failed);
    EXPECT_EQ(out.message, "CI artifacts: no pipeline for head abc");
  }
}

TEST(ProviderCi, ReportsReadWhileJobsRunArePartial) {
  Artifacts a(true);
  a.add("lint/lcov.info", "lint\n");
  CiRun r;
  const auto out = r.run(a.reports, "lcov.info");
  EXPECT_EQ(out.state, ProviderState::Ran);
  ASSERT_EQ(r.fr.inputs.size(), 1u);
  // The outcome is Ran and still carries a pending text: lint's report is the 1 counted, and unit
  // is the job named as unfinished.
  EXPECT_EQ(out.pending,
            "1 collectors.coverage.output report(s) read while job(s) unit still runs: partial, not final");
  const auto facts = provider_facts("coverage", FactKind::Coverage, out);
  // The pending note comes second here, whereas a missing report gave a single fact.
  ASSERT_EQ(facts.size(), 2u);
  EXPECT_EQ(vintrel_facts::collectors::data_status(facts[1]), "pending");
  EXPECT_EQ(vintrel_facts::collectors::reason_of(facts[1]), "provider: " + *out.pending);
}

TEST(ProviderCi, ReportFilesStayInsideTheArtifactsFolder) {
  Artifacts a(false);
  TempDir outside;
  vintrel_test::write_file(outside / "lcov.info", "outside\n");
  // Creating a symlink does not create its parent folder, so unit must exist first.
  fs::create_directories(a.dir / "unit");
  // Followed, this link would put the outside report one folder down, a depth that is otherwise
  // accepted.
  fs::create_directory_symlink(outside.path(), a.dir / "linked");
  // Name and depth are both right here; being a link that leads outside is what rules the file
  // out.
  fs::create_symlink(outside / "lcov.info", a.dir / "unit/lcov.info");
  EXPECT_TRUE(ci_report_files(a.reports, "lcov.info").empty());
  // Reports that were never filled in give an empty list, not an error.
  CiReports none;
  EXPECT_TRUE(ci_report_files(none, "lcov.info").empty());
}

}  // namespace
