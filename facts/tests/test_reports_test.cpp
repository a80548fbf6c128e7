// The collectors of test results, coverage and mutation on temporary repositories holding the
// genuine reports of facts/tests/fixtures/reports: where reports are looked for, which are
// refused (tracked, stale, the tree elsewhere), and the confined test run of `--run-tests`.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/exec.hpp"
#include "core/file.hpp"
#include "core/tests/support/temp_repo.hpp"
#include "facts/collect/context_build.hpp"
#include "facts/context/context.hpp"
#include "facts/collectors/coverage_choice.hpp"
#include "facts/tests/support/collector_run.hpp"
#include "core/version.hpp"

namespace {

namespace collect = vintrel_facts::collect;
namespace context = vintrel_facts::context;
namespace fs = std::filesystem;
using vintrel_core::json::Value;
using vintrel_core::model::FactDraft;
using vintrel_core::model::FactKind;
using vintrel_test::TempDir;
using vintrel_test::TempRepo;

// Read as raw bytes, so that the fixture reaches the collectors unchanged. A name that does not
// open gives an empty string.
std::string report_fixture(const std::string& name) {
  std::ifstream in(fs::path(VINTREL_SOURCE_DIR) / "facts/tests/fixtures/reports" / name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Builds the context as a real collection does, from git and the configuration at base. A failure
// is thrown with its text, which ends the test there and spares each caller a check. base is given
// in the first and the third place, as the histories here are a single line.
std::unique_ptr<context::Context> context_over(const fs::path& root, const std::string& base, const std::string& head,
                                               collect::CollectOptions o = {}) {
  auto ctx = collect::build_context(vintrel_core::git::Git(root), {base, head, base}, o);
  if (!ctx) throw std::runtime_error("context: " + ctx.error().text());
  return std::move(ctx).value();
}

std::vector<std::string> reasons(const std::vector<FactDraft>& facts) {
  return vintrel_test::unavailable_reasons(facts);
}

// The pointer looks into the caller's vector, so the vector must outlive it. Null means that no
// fact of the kind exists, which several tests expect.
const FactDraft* first_of(const std::vector<FactDraft>& facts, FactKind kind) {
  for (const auto& f : facts)
    if (f.kind == kind) return &f;
  return nullptr;
}

// Ten years back, 87600 hours, puts the file before any commit a test makes. The content is
// untouched, so a change in the outcome comes from the age alone.
void age(const fs::path& file) {
  fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 10));
}

// A repository whose configuration at base reads reports the ignore rules keep out of git.
struct ReportRepo {
  TempRepo repo;
  std::string base;
  std::string head;
  // tests_yaml goes directly under "tests:" and so must bring its own two-space indent. The
  // configuration and the ignore rules are part of the base commit, because the collectors read
  // them from there. Reports that a test writes later fall under the ignore rules, so they are
  // neither tracked nor a change to the working tree.
  explicit ReportRepo(const std::string& tests_yaml, const std::string& ignore = "reports/\ncoverage/\n") {
    repo.write(".review/config.yml", "version: 1\nvintrel: " VINTREL_VERSION_TEXT "\ntests:\n" + tests_yaml);
    repo.write(".gitignore", ignore);
    repo.write("src/sum.js", "export const sum = (a, b) => a + b;\n");
    repo.write("src/sum.test.js", "it('adds', () => {});\n");
    base = repo.commit("base");
    repo.write("src/sum.js", "export const sum = (a, b) => a + b + 0;\n");
    head = repo.commit("head");
  }
};

TEST(TestResultCollector, ReadsAnIgnoredJunitReportAndMarksAnOldOneStale) {
  ReportRepo r("  junit: ['reports/*.xml']\n");
  // Written after the head commit, so its time is newer than the code it describes and it is not
  // stale.
  r.repo.write("reports/vitest.xml", report_fixture("vitest.xml"));
  {
    auto ctx = context_over(r.repo.root(), r.base, r.head);
    const auto got = vintrel_test::collect_range(*ctx, "test-result");
    const FactDraft* fact = first_of(got.facts, FactKind::TestResult);
    ASSERT_NE(fact, nullptr) << ::testing::PrintToString(reasons(got.facts));
    EXPECT_EQ((*fact->data)["total"], 3);
    EXPECT_EQ((*fact->data)["failed"], 1);
    EXPECT_EQ((*fact->data)["stale"], false);
    EXPECT_EQ((*fact->data)["reports"], Value::array({"reports/vitest.xml"}));
    // No command ran, so the fact says nothing of commands.
    EXPECT_FALSE(fact->data->contains("commands"));
  }
  // An old test report is still given as a fact, with the stale mark set; the coverage collector,
  // by contrast, gives no fact for an old report.
  age(r.repo.root() / "reports/vitest.xml");
  auto ctx = context_over(r.repo.root(), r.base, r.head);
  const auto got = vintrel_test::collect_range(*ctx, "test-result");
  const FactDraft* fact = first_of(got.facts, FactKind::TestResult);
  ASSERT_NE(fact, nullptr);
  EXPECT_EQ((*fact->data)["stale"], true);
}

TEST(TestResultCollector, ReportsLookedForFromTheTopComeFromTheTreeListedWhileTheContextIsBuilt) {
  // The three folders are ignored by git, so a list of tracked files would not contain these
  // reports. They can be found only by walking the tree.
  ReportRepo r("  junit: ['**/junit-*.xml']\n", "reports/\nnested/\nnode_modules/\n");
  r.repo.write("reports/junit-a.xml", report_fixture("vitest.xml"));
  r.repo.write("nested/deep/junit-b.xml", report_fixture("vitest.xml"));
  r.repo.write("node_modules/pkg/junit-c.xml", report_fixture("vitest.xml"));
  auto ctx = context_over(r.repo.root(), r.base, r.head);
  ASSERT_NE(ctx->walked_files(), nullptr);
  const auto got = vintrel_test::collect_range(*ctx, "test-result");
  // The paths are gathered from every test-result fact and sorted, so the check does not depend on
  // how the reports are spread over facts. junit-c.xml matches the glob too, but node_modules is
  // not searched.
  std::vector<std::string> read;
  for (const auto& f : got.facts)
    if (f.kind == FactKind::TestResult)
      for (const auto& p : (*f.data)["reports"]) read.push_back(p.get<std::string>());
  std::sort(read.begin(), read.end());
  EXPECT_EQ(read, (std::vector<std::string>{"nested/deep/junit-b.xml", "reports/junit-a.xml"}))
      << ::testing::PrintToString(reasons(got.facts));

  // A walk listed ahead by the caller is taken when it is of the context's folder, never when it
  // is of another one.
  TempDir other;
  std::ofstream(other.path() / "junit-z.xml") << report_fixture("vitest.xml");
  collect::CollectOptions elsewhere;
  elsewhere.tree_walk = std::make_shared<const context::TreeWalk>(other.path());
  const auto apart = context_over(r.repo.root(), r.base, r.head, elsewhere);
  ASSERT_NE(apart->walked_files(), nullptr);
  // The contents are compared here: a list taken from the other folder would hold junit-z.xml and
  // none of this repository's files.
  EXPECT_EQ(*apart->walked_files(), *ctx->walked_files());
  collect::CollectOptions here;
  here.tree_walk = std::make_shared<const context::TreeWalk>(r.repo.root());
  // Here the address is compared, which shows that the caller's list itself is used and the tree
  // is not walked a second time. The option object owns that list and outlives the temporary
  // context.
  EXPECT_EQ(context_over(r.repo.root(), r.base, r.head, here)->walked_files(), &here.tree_walk->files());

  // A run that runs the tests looks for their reports once they have run.
  collect::CollectOptions run;
  run.run_tests = true;
  EXPECT_EQ(context_over(r.repo.root(), r.base, r.head, run)->walked_files(), nullptr);
}

TEST(TestResultCollector, RefusesTrackedReportsAndExplainsEveryAbsence) {
  struct Case {
    const char* what;
    std::string tests_yaml;
    std::string ignore;
    collect::CollectOptions options;
    std::vector<std::string> reasons;
  };
  collect::CollectOptions run;
  run.run_tests = true;
  collect::CollectOptions ci;
  // Both settings at once: the source says CI while the run of the tests is asked for too, to see
  // which one prevails.
  ci.tests_source = vintrel_core::model::TestsSource::Ci;
  ci.run_tests = true;
  const std::string tracked =
      "ignored reports/vitest.xml: the report is tracked in the repository at head; reports must "
      "come from CI or a command";
  // A refused report is named first and then counts as no match, which is why the first row has
  // two reasons. In the last row the command would exit with 1 if it were started; the single
  // reason about CI shows that it was not.
  const Case cases[] = {
      {"tracked", "  junit: ['reports/*.xml']\n", "", {}, {tracked, "no JUnit report matches reports/*.xml"}},
      {"two globs, nothing",
       "  junit: ['a/*.xml', 'b.xml']\n",
       "reports/\n",
       {},
       {"no JUnit report matches a/*.xml, b.xml"}},
      {"run without command",
       "  junit: ['reports/*.xml']\n",
       "reports/\n",
       run,
       {"--run-tests given but tests.command is not configured (in config.yml or an active profile)"}},
      {"ci ignores --run-tests",
       "  junit: ['reports/*.xml']\n  command: sh -c 'exit 1'\n",
       "reports/\n",
       ci,
       {"CI artifacts: tests.ciJobs is not set in .review/config.yml: with tests.source ci, only the "
        "artifacts of the CI jobs it names are read"}},
  };
  for (const auto& c : cases) {
    TempRepo repo;
    std::string yaml = c.tests_yaml;
    repo.write(".review/config.yml", "version: 1\nvintrel: " VINTREL_VERSION_TEXT "\ntests:\n" + yaml);
    // The first row's empty ignore file lets the commit below take in the report, which makes it
    // tracked. In the other rows the same file stays out of git.
    repo.write(".gitignore", c.ignore);
    repo.write("reports/vitest.xml", report_fixture("vitest.xml"));
    const std::string base = repo.commit("base");
    const std::string head = repo.commit("head");
    auto ctx = context_over(repo.root(), base, head, c.options);
    const auto got = vintrel_test::collect_range(*ctx, "test-result");
    EXPECT_EQ(reasons(got.facts), c.reasons) << c.what;
    EXPECT_EQ(first_of(got.facts, FactKind::TestResult), nullptr) << c.what;
  }
}

TEST(TestResultCollector, WithoutAValidConfigurationAtBaseGivesOneFact) {
  TempRepo repo;
  // The list is never closed, so the file is not valid YAML. The run is asked for as well, yet the
  // configuration is settled first and its absence is the one reason given.
  repo.write(".review/config.yml", "version: [\n");
  const std::string base = repo.commit("base");
  const std::string head = repo.commit("head");
  collect::CollectOptions run;
  run.run_tests = true;
  auto ctx = context_over(repo.root(), base, head, run);
  const auto got = vintrel_test::collect_range(*ctx, "test-result");
  EXPECT_EQ(reasons(got.facts),
            std::vector<std::string>{"no valid .review/config.yml at base: tests.junit is read from base"});
}

TEST(TestResultCollector, RunsTheTestCommandConfinedAndJoinsItsSummary) {
  // The command writes its JUnit report, then fails as a failing test run does.
  ReportRepo r("  junit: ['reports/*.xml']\n  command: sh run-tests.sh\n");
  // The quoted 'X' makes the shell copy the fixture as it stands, without expanding a dollar sign
  // or a backquote in it.
  r.repo.write("run-tests.sh",
               "mkdir -p reports\ncat > reports/junit.xml <<'X'\n" + report_fixture("pytest.xml") + "\nX\nexit 3\n");
  // The script is committed and head moved to that commit, because a run needs the working tree at
  // head with no tracked changes.
  r.head = r.repo.commit("test script");
  TempDir run_dir;
  collect::CollectOptions o;
  o.run_tests = true;
  o.run_dir = run_dir.path();
  auto ctx = context_over(r.repo.root(), r.base, r.head, o);
  const auto got = vintrel_test::collect_range(*ctx, "test-result");
  const FactDraft* fact = first_of(got.facts, FactKind::TestResult);
  ASSERT_NE(fact, nullptr) << ::testing::PrintToString(reasons(got.facts));
  const Value& d = *fact->data;
  // Exit code 3 does not discard the report. The command and its code stand beside the counts,
  // once for the whole fact and once in the entry of the command.
  EXPECT_EQ(d["command"], "sh run-tests.sh");
  EXPECT_EQ(d["exitCode"], 3);
  EXPECT_EQ(d["side"], "head");
  ASSERT_EQ(d["commands"].size(), 1u);
  EXPECT_EQ(d["commands"][0]["from"], ".review/config.yml");
  EXPECT_EQ(d["commands"][0]["exitCode"], 3);
  // Null stands for a command that declares no working folder of its own.
  EXPECT_EQ(d["commands"][0]["cwd"], nullptr);
  // Whether a sandbox exists depends on the machine, so the test asks first and accepts both.
  // Without one the run still happens, but a reason comes with it and says so.
  const bool confined = vintrel_core::exec::sandbox_available();
  EXPECT_EQ(d["commands"][0]["sandboxed"], confined);
  ASSERT_TRUE(d["execution"].is_string());
  EXPECT_EQ(d["executions"], Value::array({d["execution"]}));
  // The name in the fact leads to a record in the run folder, which exists because run_dir was
  // set.
  EXPECT_TRUE(fs::exists(run_dir.path() / "executions" / (d["execution"].get<std::string>() + ".json")));
  EXPECT_GT(d["total"].get<int>(), 0);
  if (!confined) {
    ASSERT_FALSE(reasons(got.facts).empty());
    EXPECT_NE(reasons(got.facts)[0].find("tests.command ran hors sandbox: "), std::string::npos);
  }
}

// When the test command says red, the facts say red, with the runner's count and the reason:
// a package that does not build, a command that fails while its reports are green, a crash
// before any report (pytest exits 4 on a conftest.py that does not parse), a crash that leaves
// a report of no test case (libtest's aborted binaries, then an empty document of its doc tests).
TEST(TestResultCollector, ARedCommandReadsRedWhateverItsReportsSay) {
  // A row with notes expects no test-result fact and leaves the counts and failure fields unused;
  // a row without notes expects the fact and uses them.
  struct Case {
    std::string report;  // the fixture the command writes, none when it crashes first
    std::string stderr_text;
    int exit;
    int total, failed;                     // of the test-result fact, when a report was written
    std::string failure_id, failure_text;  // its last failure and what its message starts with
    std::string why;
    std::vector<std::string> notes;  // the reasons said when there is no test-result fact
  } cases[] = {
      {"gotestsum-build-failure.xml",
       "",
       2,
       3,
       1,
       "reports/junit.xml",
       "1 error outside any test case",
       "a package that does not build is a failure",
       {}},
      {"vitest-each-green.xml",
       "Error: coverage threshold not met\n",
       1,
       4,
       1,
       "tests.command",
       ".review/config.yml: sh run-tests.sh exited with 1: Error: coverage threshold not met, while its reports show "
       "no failure",
       "the command's failure stands beside green reports",
       {}},
      {"",
       "ImportError while loading conftest '/x/conftest.py'.\none\ntwo\nE   SyntaxError: invalid syntax\n",
       4,
       0,
       0,
       "",
       "",
       "a crash before any report",
       {"no JUnit report matches reports/*.xml; .review/config.yml: sh run-tests.sh exited with 4: one | two | "
        "E   SyntaxError: invalid syntax"}},
      {"libtest-aborted.xml",
       "   Doc-tests rsx\nerror: 2 targets failed:\n    `--lib`\n    `--test it`\n",
       101,
       0,
       0,
       "",
       "",
       "a crash that leaves a report of no test case",
       {"no test case in reports/junit.xml",
        ".review/config.yml: sh run-tests.sh exited with 101: error: 2 targets failed: |     `--lib` |     `--test "
        "it`, "
        "while its reports give no test result"}},
  };
  for (const auto& c : cases) {
    ReportRepo r("  junit: ['reports/*.xml']\n  command: sh run-tests.sh\n");
    std::string script = "mkdir -p reports\n";
    // Without a fixture the folder is made but stays empty, as after a crash before any report.
    if (!c.report.empty()) script += "cat > reports/junit.xml <<'X'\n" + report_fixture(c.report) + "\nX\n";
    // The text stands between single quotes, so the shell does not run the backquoted --lib, and
    // '%s' keeps printf from reading it as a format. The quotes around /x/conftest.py close and
    // reopen the string and are lost on the way; that line is not among the last three, so no
    // expectation sees it.
    script += "printf '%s' '" + c.stderr_text + "' >&2\nexit " + std::to_string(c.exit) + "\n";
    r.repo.write("run-tests.sh", script);
    r.head = r.repo.commit("test script");
    collect::CollectOptions o;
    o.run_tests = true;
    auto ctx = context_over(r.repo.root(), r.base, r.head, o);
    const auto got = vintrel_test::collect_range(*ctx, "test-result");
    const FactDraft* fact = first_of(got.facts, FactKind::TestResult);
    // The fact must be missing altogether: a result with zero cases could be read as nothing
    // having failed.
    if (!c.notes.empty()) {
      EXPECT_EQ(fact, nullptr) << c.why;
      EXPECT_EQ(reasons(got.facts), c.notes)
          << c.why << ": why there is no result, the command, its exit code and the last lines of its error output";
      continue;
    }
    ASSERT_NE(fact, nullptr) << c.why << ::testing::PrintToString(reasons(got.facts));
    const Value& d = *fact->data;
    EXPECT_EQ(d["exitCode"], c.exit) << c.why;
    EXPECT_EQ(d["total"], c.total) << c.why << d.dump();
    EXPECT_EQ(d["failed"], c.failed) << c.why << d.dump();
    EXPECT_EQ(fact->severity_hint, vintrel_core::model::SeverityHint::Breaking) << c.why;
    ASSERT_FALSE(d["failures"].empty()) << c.why;
    // The failure that concerns the run as a whole is looked for at the end of the list.
    const Value& last = d["failures"][d["failures"].size() - 1];
    EXPECT_EQ(last["id"], c.failure_id) << c.why << d.dump();
    EXPECT_EQ(last["message"], c.failure_text) << c.why << d.dump();
  }
}

TEST(TestResultCollector, AnUnconfinedRunIsSaidBeforeTheReportFacts) {
  // The configuration itself turns confinement off, so the outcome does not depend on whether the
  // machine has a sandbox.
  ReportRepo r("  junit: ['reports/*.xml']\n  command: sh run-tests.sh\n  sandbox: false\n");
  r.repo.write("run-tests.sh",
               "mkdir -p reports\ncat > reports/junit.xml <<'X'\n" + report_fixture("vitest.xml") + "\nX\n");
  r.head = r.repo.commit("test script");
  collect::CollectOptions o;
  o.run_tests = true;
  auto ctx = context_over(r.repo.root(), r.base, r.head, o);
  const auto got = vintrel_test::collect_range(*ctx, "test-result");
  // Exactly two facts, and their order matters: the warning comes first, so that the result is
  // read with it in mind.
  ASSERT_EQ(got.facts.size(), 2u) << ::testing::PrintToString(reasons(got.facts));
  EXPECT_EQ(reasons(got.facts),
            std::vector<std::string>{"tests.command ran hors sandbox: sandbox: false is declared for tests; "
                                     "the reviewed code it runs could write outside its tree and reach the "
                                     "network"});
  EXPECT_EQ(got.facts[1].kind, FactKind::TestResult);
  EXPECT_EQ((*got.facts[1].data)["commands"][0]["sandboxed"], false);
  // A record of the execution needs a run folder. None is set, so the command's entry holds null
  // and the fact has no field for it at the top.
  EXPECT_EQ((*got.facts[1].data)["commands"][0]["execution"], nullptr);  // no run folder
  EXPECT_FALSE(got.facts[1].data->contains("execution"));
}

TEST(TestResultCollector, ARunThatCannotStartEndsWithOneFactAndReadsNothing) {
  struct Case {
    std::string yaml;
    std::string reason;
  };
  // One program that does not exist and one command line that cannot be split into words: both
  // fail before anything runs.
  const Case cases[] = {
      {"  command: no-such-program-vintrel --x\n",
       ".review/config.yml: tests.command: no-such-program-vintrel not found on PATH"},
      // The parser's own sentence follows the declaration.
      {"  command: \"sh -c 'unterminated\"\n", ".review/config.yml: "},
  };
  for (const auto& c : cases) {
    ReportRepo r("  junit: ['reports/*.xml']\n" + c.yaml);
    // This report matches the glob and is fresh. It must still not be read, or results from before
    // would pass for those of the run that never started.
    r.repo.write("reports/vitest.xml", report_fixture("vitest.xml"));
    collect::CollectOptions o;
    o.run_tests = true;
    auto ctx = context_over(r.repo.root(), r.base, r.head, o);
    const auto got = vintrel_test::collect_range(*ctx, "test-result");
    ASSERT_EQ(got.facts.size(), 1u) << c.yaml;
    const auto why = reasons(got.facts);
    ASSERT_EQ(why.size(), 1u);
    // rfind from position 0 finds the text just at the start, so this is a test for a prefix. The
    // second row's prefix is only the file's name, hence the size check after it, which demands
    // that a sentence follows.
    EXPECT_EQ(why[0].rfind(c.reason, 0), 0u) << why[0];
    EXPECT_GT(why[0].size(), std::string(".review/config.yml: ").size()) << why[0];
  }
}

TEST(TestResultCollector, RefusesAWorkingFolderOutsideTheRepositoryAndAChangedTree) {
  TempRepo repo;
  repo.write(".review/config.yml", "version: 1\nvintrel: " VINTREL_VERSION_TEXT
                                   "\ntests:\n  junit: ['reports/*.xml']\n"
                                   "  command: sh -c true\n");
  const std::string base = repo.commit("base");
  const std::string head = repo.commit("head");
  {
    // Profiles declare commands with a working folder; the first one ends the run.
    context::Context ctx(vintrel_core::git::Git(repo.root()));
    // The context is filled by hand, since the commands come from profiles and their folder could
    // not be given through the configuration above. What a run asks for must be set here too: the
    // head, its being checked out, and the path on which sh is found.
    ctx.head = head;
    ctx.run_tests = true;
    ctx.head_checked_out = true;
    ctx.tools.search_path = "/usr/bin:/bin";
    ctx.config.tests.emplace();
    ctx.config.tests->junit = std::vector<std::string>{"reports/*.xml"};
    // The second command is valid and would leave the file "ran" at the top of the repository. Its
    // absence shows that the refusal of the first ends the run and does not merely skip one entry.
    ctx.config.test_commands =
        std::vector<vintrel_core::model::TestCommand>{{"sh -c 'touch ran'", std::string("../x"), "profile node"},
                                                      {"sh -c 'touch ran'", std::nullopt, "profile node"}};
    const auto got = vintrel_test::collect_range(ctx, "test-result");
    EXPECT_EQ(reasons(got.facts),
              std::vector<std::string>{"profile node: tests.command: cwd ../x is outside the repository"});
    EXPECT_FALSE(fs::exists(repo.root() / "ran"));
  }
  // A tracked file is changed and not committed. The configuration is still valid, because it is
  // read from base, so the refusal is about the tree: a run now would test code that is not head.
  repo.write(".review/config.yml", "changed\n");
  collect::CollectOptions o;
  o.run_tests = true;
  auto ctx = context_over(repo.root(), base, head, o);
  const auto got = vintrel_test::collect_range(*ctx, "test-result");
  EXPECT_EQ(reasons(got.facts),
            std::vector<std::string>{"--run-tests needs the working tree checked out at head without tracked changes"});
}

TEST(CoverageCollector, ReadsFreshReportsAndRefusesTrackedOldOrMisplacedOnes) {
  ReportRepo r("  coverage: ['coverage/lcov.info']\n");
  r.repo.write("coverage/lcov.info", report_fixture("lcov.info"));
  {
    auto ctx = context_over(r.repo.root(), r.base, r.head);
    const auto got = vintrel_test::collect_range(*ctx, "coverage");
    EXPECT_NE(first_of(got.facts, FactKind::Coverage), nullptr) << ::testing::PrintToString(reasons(got.facts));
    // A fresh report must give the fact with no reason beside it; a fact alone could hide a
    // refusal.
    EXPECT_TRUE(reasons(got.facts).empty()) << ::testing::PrintToString(reasons(got.facts));
  }
  age(r.repo.root() / "coverage/lcov.info");
  {
    auto ctx = context_over(r.repo.root(), r.base, r.head);
    const auto got = vintrel_test::collect_range(*ctx, "coverage");
    // The single fact is the reason. An old coverage report gives no coverage at all, for its line
    // numbers belong to other code, and the fact's source still names the file refused.
    ASSERT_EQ(got.facts.size(), 1u);
    EXPECT_EQ(reasons(got.facts), std::vector<std::string>{"stale: coverage/lcov.info older than the head commit"});
    EXPECT_EQ(got.facts[0].source.path, "coverage/lcov.info");
  }
  // The tree checked out at base: whatever the reports say, they may be of other code.
  r.repo.write("coverage/lcov.info", report_fixture("lcov.info"));
  // The report was just written anew, so its age cannot be the cause now. Only the checked-out
  // commit is wrong, and the ignored coverage folder is not touched by the change of commit.
  r.repo.git({"checkout", "-q", r.base});
  {
    auto ctx = context_over(r.repo.root(), r.base, r.head);
    const auto got = vintrel_test::collect_range(*ctx, "coverage");
    EXPECT_EQ(
        reasons(got.facts),
        std::vector<std::string>{"stale: working tree is not checked out at head, reports may describe other code"});
  }
  r.repo.git({"checkout", "-q", "main"});
  // With no ignore rule left, the next commit takes in the report, and the same fresh file at the
  // same path is refused because it is tracked.
  r.repo.write(".gitignore", "");
  const std::string tracked_head = r.repo.commit("commit the report");
  auto ctx = context_over(r.repo.root(), r.base, tracked_head);
  const auto got = vintrel_test::collect_range(*ctx, "coverage");
  EXPECT_EQ(
      reasons(got.facts),
      (std::vector<std::string>{"ignored coverage/lcov.info: the report is tracked in the repository at head; reports "
                                "must come from CI or a command",
                                "no coverage report matches coverage/lcov.info"}));
  // The refusal comes first and points at the report it concerns.
  EXPECT_EQ(got.facts[0].source.path, "coverage/lcov.info");
}

TEST(CoverageCollector, FromCiWithoutArtifactsSaysWhy) {
  ReportRepo r("  coverage: ['coverage/lcov.info']\n  source: ci\n");
  // The report is there and fresh in every part of this test, so the outcome depends on the source
  // alone.
  r.repo.write("coverage/lcov.info", report_fixture("lcov.info"));
  // tests.source ci reads CI; --tests-source local or --run-tests read the working tree.
  const std::string ci_reason =
      "CI artifacts: tests.ciJobs is not set in .review/config.yml: with tests.source ci, only the "
      "artifacts of the CI jobs it names are read";
  {
    // The configuration asks for CI and names no job. The local file is not used in its place: the
    // one reason is all that comes out.
    auto ctx = context_over(r.repo.root(), r.base, r.head);
    EXPECT_EQ(reasons(vintrel_test::collect_range(*ctx, "coverage").facts), std::vector<std::string>{ci_reason});
  }
  collect::CollectOptions local;
  local.tests_source = vintrel_core::model::TestsSource::Local;
  collect::CollectOptions run;
  run.run_tests = true;
  // Either option is enough to override the source in the configuration. The run option has no
  // test command here, and the coverage is read all the same.
  for (const auto& o : {local, run}) {
    auto ctx = context_over(r.repo.root(), r.base, r.head, o);
    const auto got = vintrel_test::collect_range(*ctx, "coverage");
    EXPECT_TRUE(reasons(got.facts).empty()) << ::testing::PrintToString(reasons(got.facts));
    EXPECT_NE(first_of(got.facts, FactKind::Coverage), nullptr);
  }
}

TEST(CoverageCollector, ChoosesTheFormatByTheFirstCharacter) {
  struct Case {
    std::string text;
    std::optional<vintrel_core::model::Format> format;
  };
  // White space, the no-break space and a byte order mark are skipped before the first character
  // is judged. Then "<" means Cobertura and the letter of an lcov record means Lcov, with or
  // without the mark in front. A brace is neither, and no format in the row stands for an error.
  const Case cases[] = {
      {"\n \t<?xml version=\"1.0\"?><coverage/>", vintrel_core::model::Format::Cobertura},
      {"\u00a0<coverage/>", vintrel_core::model::Format::Cobertura},
      {"\xEF\xBB\xBF<coverage/>", vintrel_core::model::Format::Cobertura},  // what an editor may write first
      {"\xEF\xBB\xBFTN:\nSF:a.c\nend_of_record\n", vintrel_core::model::Format::Lcov},
      {"TN:\nSF:a.c\nDA:1,1\nend_of_record\n", vintrel_core::model::Format::Lcov},
      {"{\"files\": {}}", std::nullopt},
  };
  for (const auto& c : cases) {
    vintrel_facts::readers::ReaderInput input;
    // Any name will do, since the choice is made from the text and no file is opened.
    input.path = "r";
    input.text = c.text;
    auto got = vintrel_facts::collectors::coverage::choose_format(input);
    if (!c.format) {
      ASSERT_FALSE(got.ok()) << c.text;
      EXPECT_EQ(got.error().text(), "neither lcov nor Cobertura");
    } else {
      ASSERT_TRUE(got.ok()) << c.text;
      EXPECT_EQ(got.value(), *c.format) << c.text;
    }
  }
}

TEST(CoverageCollector, NeedsTheConfigurationAtBase) {
  // Globs found only in a configuration that does not come from base (here the working one of a
  // context without a trusted configuration) are not followed.
  TempRepo repo;
  repo.write("a.txt", "a\n");
  const std::string head = repo.commit("head");
  context::Context ctx(vintrel_core::git::Git(repo.root()));
  ctx.head = head;
  ctx.config.tests.emplace();
  ctx.config.tests->coverage = std::vector<std::string>{"lcov.info"};
  // Detection looks at the settings at hand, wherever they come from, so the collector is chosen.
  // The check for a configuration from base comes when it collects, and gives a reason rather than
  // silence.
  ASSERT_TRUE(*vintrel_facts::collectors::find("coverage")->detect(ctx));
  const auto got = vintrel_test::collect_range(ctx, "coverage");
  EXPECT_EQ(reasons(got.facts),
            std::vector<std::string>{"no valid .review/config.yml at base: tests.coverage is read from base"});
}

TEST(MutationCollector, IsDetectedByATrackedStrykerConfiguration) {
  struct Case {
    std::vector<std::string> files;
    bool detected;
  };
  // The folder does not matter, the file name does. In the last row mystryker.conf.js has letters
  // before the name, stryker.conf.ts has an extension that does not count, and stryker.json lacks
  // the conf or config part.
  const Case cases[] = {
      {{"stryker.conf.json"}, true},
      {{"web/stryker.config.mjs"}, true},
      {{"mystryker.conf.js", "stryker.conf.ts", "stryker.json"}, false},
  };
  for (const auto& c : cases) {
    TempRepo repo;
    for (const auto& f : c.files) repo.write(f, "{}\n");
    const std::string base = repo.commit("base");
    // Written after the commit, so it is in the tree but not tracked, and it must not change the
    // answer.
    repo.write("stryker.conf.js.untracked", "");
    // Base and head are the same commit, so nothing changed between them: detection goes by the
    // files tracked, not by a difference.
    auto ctx = context_over(repo.root(), base, base);
    const auto* collector = vintrel_facts::collectors::find("mutation");
    auto detected = collector->detect(*ctx);
    ASSERT_TRUE(detected.ok());
    EXPECT_EQ(*detected, c.detected) << c.files[0];
  }
  TempRepo repo;
  repo.write("a.txt", "");
  const std::string base = repo.commit("base");
  repo.write("stryker.conf.json", "{}\n");  // in the tree, not tracked
  auto ctx = context_over(repo.root(), base, base);
  EXPECT_FALSE(*vintrel_facts::collectors::find("mutation")->detect(*ctx));
  // Collecting although nothing was detected gives the reason and says which setting would help.
  const auto got = vintrel_test::collect_range(*ctx, "mutation");
  ASSERT_EQ(reasons(got.facts).size(), 1u);
  EXPECT_EQ(reasons(got.facts)[0].rfind("no mutation provider: set collectors.mutation to a command", 0), 0u);
}

}  // namespace

namespace {

// `vintrel facts` itself on a repository whose reports are ignored by git, as a test run writes
// them, and on one whose test command writes its JUnit report when `--run-tests` asks.
Value facts_json(TempRepo& repo, const std::string& base, const std::vector<std::string>& extra) {
  // Both folders are removed when the function returns, so the document is read into memory before
  // that.
  TempDir data;
  TempDir run;
  auto o = repo.options();
  // The data folder and the home folder are pointed at an empty place, which keeps the settings
  // and stored data of whoever runs the tests out of the result.
  o = vintrel_core::exec::with_env(std::move(o),
                                   {{"VINTREL_DATA_DIR", data.path().string()}, {"HOME", data.path().string()}});
  std::vector<std::string> args = {"facts", "--repo",    repo.root().string(), "--base",
                                   base,    "--run-dir", run.path().string()};
  args.insert(args.end(), extra.begin(), extra.end());
  // A non-zero exit is recorded as a failure of the test, with both outputs, and the function goes
  // on to read the document.
  const auto r = vintrel_core::exec::run(VINTREL_BINARY, args, o);
  EXPECT_EQ(r.code, 0) << r.stderr << r.stdout;
  auto doc = vintrel_core::file::read_json(run.path() / "facts.json");
  EXPECT_TRUE(doc) << (doc ? "" : doc.error().one_line());
  return doc ? *doc : Value();
}

std::vector<std::string> kinds_of(const Value& doc) {
  std::vector<std::string> out;
  for (const Value& f : doc["facts"]) out.push_back(f["kind"].get<std::string>());
  return out;
}

bool has_reason(const Value& doc, std::string_view prefix) {
  // The kind is checked first because the reason field is read as a string, and facts of other
  // kinds need not have one. The prefix may be the start of a longer sentence.
  for (const Value& f : doc["facts"])
    if (f["kind"] == "unavailable" && f["data"]["reason"].get<std::string>().rfind(prefix, 0) == 0) return true;
  return false;
}

TEST(FactsWithReports, ReportsTestsCoverageMutationAndRuleViolations) {
  ReportRepo r("  junit: ['reports/*.xml']\n  coverage: ['coverage/lcov.info']\n");
  // Replaces the configuration the constructor committed, since sarif stands beside "tests:" and
  // cannot be passed through tests_yaml. It must be committed as the new base, the place where the
  // settings are read from.
  r.repo.write(".review/config.yml", "version: 1\nvintrel: " VINTREL_VERSION_TEXT
                                     "\ntests:\n  junit: ['reports/*.xml']\n"
                                     "  coverage: ['coverage/lcov.info']\nsarif: ['reports/*.sarif']\n");
  r.repo.write("stryker.conf.json", "{}\n");
  r.base = r.repo.commit("configure reports");
  // The file that the rule findings are about is part of the change from base to head.
  r.repo.write("src/a.js", "const unused = 1;\nfunction f(a, b) {\n  if (a == b) return undefinedThing;\n}\n");
  r.head = r.repo.commit("change");
  r.repo.write("reports/vitest.xml", report_fixture("vitest.xml"));
  r.repo.write("coverage/lcov.info", report_fixture("lcov.info"));
  std::string sarif = report_fixture("eslint.sarif");
  const std::string from = "file:///tmp/i30-fx/eslint/";
  // The fixture holds absolute paths of the machine that made it; each is turned into a path under
  // src/. The search goes on from the place just replaced, and it ends because "src/" does not
  // contain the text looked for.
  for (auto at = sarif.find(from); at != std::string::npos; at = sarif.find(from, at))
    sarif.replace(at, from.size(), "src/");
  r.repo.write("reports/eslint.sarif", sarif);

  // The collector list keeps the run to the four kinds under test. The reports were written after
  // the last commit and are ignored by git, as a real test run would leave them.
  const Value doc = facts_json(r.repo, r.base, {"--only", "test-result,coverage,mutation,rule-violation"});
  const auto kinds = kinds_of(doc);
  for (const char* kind : {"test-result", "coverage", "rule-violation"})
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), kind), kinds.end()) << kind;
  EXPECT_TRUE(has_reason(doc, "no mutation provider: set collectors.mutation"));
}

TEST(FactsWithReports, RunTestsRunsTheCommandConfinedAndReadsItsReport) {
  ReportRepo r("  junit: ['reports/*.xml']\n  command: sh run-tests.sh\n");
  // Confined, the command may write its tree but not a folder outside it (nor under the
  // temporary folder, which it may write).
  TempDir outside("vintrel-outside-", fs::path(VINTREL_BINARY).parent_path());
  // The touch aims at the folder outside. Its error output is hidden and the script ends with 0,
  // so the run passes whether or not the write succeeded; only the file itself can tell.
  r.repo.write("run-tests.sh", "mkdir -p reports\ncat > reports/junit.xml <<'X'\n" + report_fixture("vitest.xml") +
                                   "\nX\ntouch " + (outside / "escaped").string() + " 2>/dev/null\nexit 0\n");
  r.head = r.repo.commit("test script");
  const Value doc = facts_json(r.repo, r.base, {"--only", "test-result", "--run-tests"});
  // Points into doc, which lives to the end of the test. With several such facts the last would be
  // taken.
  const Value* fact = nullptr;
  for (const Value& f : doc["facts"])
    if (f["kind"] == "test-result") fact = &f;
  ASSERT_NE(fact, nullptr) << doc.dump();
  EXPECT_EQ((*fact)["data"]["total"], 3);
  EXPECT_EQ((*fact)["data"]["exitCode"], 0);
  EXPECT_EQ((*fact)["data"]["command"], "sh run-tests.sh");
  // Without a sandbox on the machine the file may well be created, so this is checked only where
  // one exists.
  if (vintrel_core::exec::sandbox_available()) {
    EXPECT_EQ((*fact)["data"]["commands"][0]["sandboxed"], true);
    EXPECT_FALSE(fs::exists(outside / "escaped"));
  }
}

}  // namespace

namespace {

TEST(ReportCollectors, MissingReportSettingsWeighMoreWhereTestsExist) {
  // The two rounds differ in one tracked test file, so a difference in status can come from
  // nothing else.
  for (const bool with_tests : {true, false}) {
    TempRepo repo;
    repo.write("src/a.js", "x\n");
    if (with_tests) repo.write("src/a.test.js", "it('x', () => {})\n");
    const std::string head = repo.commit("head");
    auto ctx = context_over(repo.root(), head, head);
    for (const char* name : {"test-result", "coverage"}) {
      const auto* c = vintrel_facts::collectors::find(name);
      // No configuration exists in either round, so neither collector is detected; what differs is
      // how the absence is judged. With src/a.test.js present, tests exist whose results are not
      // reported, hence Unavailable. Without it there is nothing to report on, hence
      // NotApplicable.
      EXPECT_FALSE(*c->detect(*ctx)) << name;
      EXPECT_EQ(c->undetected_status(*ctx), with_tests ? vintrel_facts::fact_build::AbsenceStatus::Unavailable
                                                       : vintrel_facts::fact_build::AbsenceStatus::NotApplicable)
          << name << " " << with_tests;
    }
  }
}

}  // namespace
