/*
 * Runs `tr::collect_side` on the reports of one side and checks the cases that come out: how runs
 * of one test are merged, how ids, files, lines and messages are found, and what the side can
 * report on. The CI job of a report matters throughout, because two runs count as a rerun only
 * when both name the same job. Several tests also send the same reports through the JUnit facts
 * reader, so that both views stay in agreement. Small tests of the text helpers and of unreadable
 * reports complete the set.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "core/tests/support/temp_repo.hpp"
#include "facts/readers/input.hpp"
#include "facts/test_report/cases.hpp"

namespace tr = vintrel_facts::test_report;
using tr::CaseStatus;
using tr::ReportInput;
using tr::ReportSide;
using vintrel_test::TempDir;

namespace {

std::string suite(std::string_view cases) {
  return "<testsuites><testsuite name=\"s\">" + std::string(cases) + "</testsuite></testsuites>";
}

// The job is left unset, so reports made here are of no known job and do not settle as reruns
// until a test sets one.
ReportInput input(std::string content, std::string path = "junit.xml", std::string label = "ci/7") {
  ReportInput in;
  in.content = std::move(content);
  in.folder = "/nonexistent";
  in.label = std::move(label);
  in.path = std::move(path);
  in.side = ReportSide::Head;
  return in;
}

// By default no repository file is known and no names of to-do tests are supplied; tests that
// depend on either pass their own.
tr::SideCases side_of(std::vector<ReportInput> inputs, tr::RepoFiles files = {}, const tr::TodoNames& todo = {}) {
  return tr::collect_side(inputs, files, nullptr, false, todo);
}

// A missing fixture throws instead of giving empty text, so the test fails with the name of the
// file.
std::string fixture(const std::string& name) {
  std::ifstream in(std::filesystem::path(VINTREL_SOURCE_DIR) / "facts/tests/fixtures/reports" / name, std::ios::binary);
  if (!in) throw std::runtime_error("no fixture " + name);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// Each row lists the runs of one test, one report per run, and names the run that must survive. A
// failure outranks a pass and a pass outranks a skip, except that a pass after a failure in the
// same job gives flaky.
TEST(TestReportCases, MergeKeepsTheHigherRankInThePlaceOfTheFirst) {
  struct Row {
    std::vector<std::pair<const char*, const char*>> runs;  // the case's body and its report's job, one report each
    CaseStatus kept;
    const char* kept_time;  // the "time" of the run that stands: its report's rank, from 1
    const char* why;
  };
  // The body of the testcase element sets its status; an empty body is a pass.
  const char* passed = "";
  const char* failed = "<failure message=\"boom\">x</failure>";
  const char* skipped = "<skipped/>";
  // In the row with three runs, job (a) fails and then passes, so alone it would be flaky. Job (b)
  // failed and has no rerun, and that failure outranks the flaky result: the run with time 2
  // stands.
  const Row rows[] = {
      {{{passed, nullptr}, {failed, nullptr}}, CaseStatus::Failed, "2", "the higher rank stands"},
      {{{skipped, nullptr}, {passed, nullptr}}, CaseStatus::Passed, "2", "the higher rank stands"},
      {{{failed, nullptr}, {failed, nullptr}}, CaseStatus::Failed, "1", "the first of equals stands"},
      {{{failed, "unit"}, {passed, "unit"}}, CaseStatus::Flaky, "2", "a rerun of one job that passed"},
      {{{failed, nullptr}, {passed, nullptr}}, CaseStatus::Failed, "1", "reports of no known job are no reruns"},
      {{{failed, "unit (a)"}, {passed, "unit (b)"}}, CaseStatus::Failed, "1", "another job's pass hides no failure"},
      {{{failed, "unit (a)"}, {failed, "unit (b)"}, {passed, "unit (a)"}},
       CaseStatus::Failed,
       "2",
       "one job's rerun that passed hides no failure of another"},
      {{{failed, "unit"}, {failed, "unit"}, {passed, "unit"}},
       CaseStatus::Flaky,
       "3",
       "a rerun of one job that passed"},
      {{{failed, "unit"}, {skipped, "unit"}}, CaseStatus::Failed, "1", "a skipped rerun hides no failure"},
      {{{passed, "unit"}, {skipped, "unit"}}, CaseStatus::Passed, "1", "a skipped rerun hides no pass"},
  };
  namespace junit = vintrel_facts::readers::junit;
  auto ctx = vintrel_facts::readers::bare_reader_ctx("/repo", vintrel_core::model::FactKind::TestResult);
  for (const auto& row : rows) {
    std::vector<ReportInput> inputs;
    for (std::size_t i = 0; i < row.runs.size(); ++i) {
      // The time is the run's position in seconds, so the duration of the merged case later tells
      // which run was kept.
      auto text = std::string("<testcase classname=\"k\" name=\"t\" time=\"") + std::to_string(i + 1) + "\">" +
                  row.runs[i].first + "</testcase>";
      // Puts another case ahead of the tested one in the first report alone. The merged case must
      // then stay at index 1, whichever later run replaces it.
      if (i == 0) text = "<testcase classname=\"k\" name=\"first\"/>" + text;
      inputs.push_back(input(suite(text), std::to_string(i) + ".xml"));
      if (row.runs[i].second) inputs.back().job = row.runs[i].second;
    }
    const auto side = side_of(inputs);
    // The test-result facts of the same reports say the same.
    std::vector<vintrel_facts::readers::ReaderInput> read(inputs.size());
    // The entries of this batch point into `read`, which therefore gets its full size beforehand
    // and must not grow while the batch is in use.
    std::vector<vintrel_facts::readers::Parsed<std::vector<junit::JunitCase>>> batch;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      read[i].path = inputs[i].path;
      // The facts reader must see the same job as the report, or the two views would settle reruns
      // differently.
      read[i].job = inputs[i].job;
      batch.push_back({junit::parse_junit(inputs[i].content).value(), &read[i]});
    }
    const auto facts = junit::facts(batch, ctx);
    // All reports of the row are folded into a single fact.
    ASSERT_EQ(facts.size(), 1u) << row.why;
    // There, the runs of one job settle alike; every other run counts as a test of its own.
    const bool one_job = std::all_of(row.runs.begin(), row.runs.end(), [&](const auto& r) {
      // The null check has to come first, because making a `string_view` from a null pointer is
      // undefined. A row whose first run has no job thus never reaches the comparison.
      return r.second && std::string_view(r.second) == row.runs.front().second;
    });
    const auto& listed = facts[0].data->at("tests");
    if (one_job) {
      // Two tests are left, "first" and the merged "t", whose status must be the one the CI report
      // gives.
      ASSERT_EQ(listed.size(), 2u) << row.why;
      EXPECT_EQ(listed[1]["status"], tr::to_string(row.kept)) << row.why << " in the test-result facts";
    } else {
      std::vector<std::string> groups;  // a job's reports, or one report of no known job
      for (std::size_t i = 0; i < row.runs.size(); ++i) {
        // A report without a job gets a key of its own, such as "#1", so two of them never share a
        // group.
        const std::string key = row.runs[i].second ? row.runs[i].second : "#" + std::to_string(i);
        if (std::find(groups.begin(), groups.end(), key) == groups.end()) groups.push_back(key);
      }
      // The one added is the case "first". For jobs (a), (b), (a) there are two groups, so three
      // tests are listed.
      EXPECT_EQ(listed.size(), groups.size() + 1) << row.why << ": every run of another report counts";
      // The two views count differently here, but they must agree on whether anything failed.
      EXPECT_EQ(facts[0].data->at("failed").get<double>() > 0, row.kept == CaseStatus::Failed)
          << row.why << ": a failure in any report stays a failure";
    }
    ASSERT_EQ(side.cases.cases().size(), 2u) << row.why;
    const auto& c = side.cases.cases()[1];
    EXPECT_EQ(c.id, "k::t") << row.why;
    EXPECT_EQ(c.status, row.kept) << row.why;
    // Seconds become milliseconds: a kept time of "3" means that the third run stands, with 3000
    // ms.
    EXPECT_EQ(c.duration_ms, std::stoull(row.kept_time) * 1000) << row.why;
    // The run that stands is the one that passed and has no message of its own, so "boom" must
    // have been carried over from the failed run.
    if (c.status == CaseStatus::Flaky) {
      EXPECT_EQ(c.message, "boom") << row.why << ": the failure stays readable";
    }
    // Counts the reports that were parsed, not the cases left after merging.
    EXPECT_EQ(side.parsed, row.runs.size()) << row.why;
  }
}

// The genuine googletest reports the test-result facts read: both views count the same tests.
TEST(TestReportCases, GoogletestSuitesAndRerunsAcrossReports) {
  const std::string dir = std::string(VINTREL_SOURCE_DIR) + "/facts/tests/fixtures/reports/";
  // Leaves the job unset; the checks on reruns below set it where they need one.
  const auto genuine = [&](const std::string& name) { return input(vintrel_test::read_file(dir + name), name); };
  const auto suites = side_of({genuine("gtest-two-suites.xml")});
  ASSERT_EQ(suites.cases.cases().size(), 2u) << "two suites sharing a test name are two tests";
  // The id joins the file, the suite and the test name, so `HandlesZero` in `Add` and in `Sub` do
  // not merge.
  EXPECT_EQ(suites.cases.cases()[0].id, "math_test.cpp::Add::HandlesZero");
  EXPECT_EQ(suites.cases.cases()[0].status, CaseStatus::Passed);
  EXPECT_EQ(suites.cases.cases()[1].id, "math_test.cpp::Sub::HandlesZero");
  EXPECT_EQ(suites.cases.cases()[1].status, CaseStatus::Failed);

  // The two runs of one CI job: a rerun that passed.
  auto first_run = genuine("gtest-rerun-1.xml");
  auto second_run = genuine("gtest-rerun-2.xml");
  // Sharing one job is what turns the second report into a rerun of the first.
  first_run.job = second_run.job = "unit";
  const auto reruns = side_of({first_run, second_run});
  ASSERT_EQ(reruns.cases.cases().size(), 2u);
  const auto* retried = reruns.cases.find("net_test.cpp::Net::RetriesConnection");
  ASSERT_NE(retried, nullptr);
  EXPECT_EQ(retried->status, CaseStatus::Flaky);
  ASSERT_TRUE(retried->message.has_value()) << "the failure of the first run stays readable";
  EXPECT_NE(retried->message->find("connection refused"), std::string::npos) << *retried->message;
  // A side is said to know flaky tests once a rerun has settled as flaky, even though neither
  // report is marked so itself.
  EXPECT_TRUE(reruns.capabilities.flaky);

  // The same reports from two jobs of a matrix: the failure of one job stays a failure.
  auto linux_run = genuine("gtest-rerun-1.xml");
  // Same two reports as before, with differing jobs: this alone turns the result from flaky to
  // failed.
  linux_run.job = "test (linux)";
  auto mac_run = genuine("gtest-rerun-2.xml");
  mac_run.job = "test (mac)";
  const auto matrix = side_of({linux_run, mac_run});
  ASSERT_NE(matrix.cases.find("net_test.cpp::Net::RetriesConnection"), nullptr);
  EXPECT_EQ(matrix.cases.find("net_test.cpp::Net::RetriesConnection")->status, CaseStatus::Failed);
  // Reports of no known job, as the test-result facts count them: the failure stands.
  const auto unknown = side_of({genuine("gtest-rerun-1.xml"), genuine("gtest-rerun-2.xml")});
  ASSERT_NE(unknown.cases.find("net_test.cpp::Net::RetriesConnection"), nullptr);
  EXPECT_EQ(unknown.cases.find("net_test.cpp::Net::RetriesConnection")->status, CaseStatus::Failed)
      << "two reports of no known job are no reruns";
}

// Genuine Surefire reruns (flakyFailure, flakyError, failure with rerunFailure), one report or
// two runs of it: the CI test report and the test-result facts settle them alike.
TEST(TestReportCases, SurefireRerunsSettleAsTheTestResultFactsCountThem) {
  namespace junit = vintrel_facts::readers::junit;
  // Reruns can be recorded inside one report as well as spread over two, and the rows cover both.
  // Of the four tests, only `subtracts` depends on how the reports are combined.
  struct Row {
    std::vector<std::pair<const char*, const char*>> reports;  // file and CI job (none: unknown)
    const char* subtracts;                                     // its status; the other three never change
    const char* why;
  };
  const Row rows[] = {
      {{{"surefire-rerun-1.xml", nullptr}}, "failed", "failed on every rerun"},
      {{{"surefire-rerun-1.xml", "unit"}, {"surefire-rerun-2.xml", "unit"}}, "flaky", "passed on a rerun of its job"},
      {{{"surefire-rerun-1.xml", nullptr}, {"surefire-rerun-2.xml", nullptr}}, "failed", "reports of no known job"},
      {{{"surefire-rerun-1.xml", "unit (a)"}, {"surefire-rerun-2.xml", "unit (b)"}}, "failed", "another job passed"},
  };
  auto ctx = vintrel_facts::readers::bare_reader_ctx("/repo", vintrel_core::model::FactKind::TestResult);
  for (const auto& row : rows) {
    std::vector<ReportInput> inputs;
    std::vector<vintrel_facts::readers::ReaderInput> read(row.reports.size());
    std::vector<vintrel_facts::readers::Parsed<std::vector<junit::JunitCase>>> batch;
    for (std::size_t i = 0; i < row.reports.size(); ++i) {
      const auto [file, job] = row.reports[i];
      inputs.push_back(input(fixture(file), file));
      // A null job leaves the field unset, which is how an unknown job is expressed.
      if (job) inputs.back().job = job;
      read[i].path = file;
      read[i].job = inputs.back().job;
      batch.push_back({junit::parse_junit(inputs.back().content).value(), &read[i]});
    }
    const auto side = side_of(inputs);
    const auto facts = junit::facts(batch, ctx);
    ASSERT_EQ(facts.size(), 1u) << row.why;
    const auto& tests = facts[0].data->at("tests");
    ASSERT_EQ(side.cases.cases().size(), 4u) << row.why;
    // The test-result facts count every case of reports of no known job or of other jobs: the
    // first report's four, then the second's.
    const bool one_job = row.reports.size() == 1 || (row.reports[0].second && row.reports[1].second &&
                                                     std::string_view(row.reports[0].second) == row.reports[1].second);
    // Runs of one job merge to four tests. Otherwise the facts keep both sets, 4 + 4 = 8, while
    // the CI report still shows four.
    ASSERT_EQ(tests.size(), one_job ? 4u : 8u) << row.why;
    const std::pair<const char*, const char*> expected[] = {{"calc.CalcTest::connectsOnRetry", "flaky"},
                                                            {"calc.CalcTest::warmsTheCache", "flaky"},
                                                            {"calc.CalcTest::adds", "passed"},
                                                            {"calc.CalcTest::subtracts", row.subtracts}};
    for (std::size_t i = 0; i < 4; ++i) {
      const auto& c = side.cases.cases()[i];
      EXPECT_EQ(c.id, expected[i].first) << row.why;
      EXPECT_EQ(tr::to_string(c.status), expected[i].second) << row.why << ": " << c.id << " in the CI test report";
      EXPECT_EQ(tests[i]["id"], expected[i].first) << row.why;
      // When the runs are kept apart, the first four entries are the first report's own, and there
      // `subtracts` failed on all of its reruns.
      EXPECT_EQ(tests[i]["status"], one_job ? expected[i].second : (i == 3 ? "failed" : expected[i].second))
          << row.why << ": " << c.id << " in the test-result facts";
    }
    const auto* flaked = side.cases.find("calc.CalcTest::connectsOnRetry");
    ASSERT_TRUE(flaked && flaked->message) << row.why;
    // A test that is flaky within one report keeps the text of its failed try, with the message
    // and the details on a single line.
    EXPECT_EQ(*flaked->message, "connection refused on try 1 expected:<2> but was:<1>") << row.why;
  }
}

// Paths in a report are matched against the files of the repository. A match replaces the path in
// the id; without one the id keeps the text of the report and `file` stays unset.
TEST(TestReportCases, FilesRootsAndIds) {
  const tr::RepoFiles files = {"src/a.ts", "web/b.ts", "api/b.ts", "tests/login.spec.ts"};
  const auto side = side_of({input(suite(R"(<testcase classname="" name="one" file="/home/ci/build/src/a.ts"/>
    <testcase classname="K" name="two" file="b.ts"/>
    <testcase classname="tests/login.spec.ts" name="three"/>
    <testcase classname="tests/login spec.ts" name="four"/>)"))},
                            files);
  const auto& cs = side.cases.cases();
  ASSERT_EQ(cs.size(), 4u);
  // The absolute path ends in `src/a.ts`, a known file, so the leading build folder is dropped.
  // With an empty class name, the file also serves as the suite.
  EXPECT_EQ(cs[0].id, "src/a.ts::one");
  EXPECT_EQ(cs[0].file, "src/a.ts");
  EXPECT_EQ(cs[0].suite, "src/a.ts");
  EXPECT_EQ(cs[1].id, "b.ts::K::two");
  // `b.ts` could be `web/b.ts` or `api/b.ts`, so neither is chosen.
  EXPECT_EQ(cs[1].file, std::nullopt);
  // There is no file attribute here; the class name itself is a known path. The next case differs
  // by a space and matches nothing.
  EXPECT_EQ(cs[2].file, "tests/login.spec.ts");
  EXPECT_EQ(cs[3].file, std::nullopt);
  // One case with a known file is enough for this flag, while no case above gives a line.
  EXPECT_TRUE(side.capabilities.files);
  EXPECT_FALSE(side.capabilities.lines);

  // A known root is stripped before any detection.
  auto in = input(suite(R"(<testcase classname="" name="x" file="C:\w\src\a.ts"/>)"));
  // Taking `C:\w` off `C:\w\src\a.ts` leaves `src\a.ts`, whose backslashes are then turned into
  // slashes to match the known file.
  in.roots = {"C:\\w"};
  EXPECT_EQ(side_of({in}, files).cases.cases()[0].id, "src/a.ts::x");
}

TEST(TestReportCases, FailedCasesGetLineMessageAndOutput) {
  const tr::RepoFiles files = {"e2e/login.spec.ts"};
  std::string long_text;
  // Makes 1000 lines, 8890 bytes in all, far more than the output that is kept.
  for (int i = 0; i < 1000; ++i) long_text += "line " + std::to_string(i) + "\n";
  const auto side = side_of({input(suite(R"(<testcase classname="e2e/login.spec.ts" name="suite › logs in" line="10">
      <failure message="AssertionError">at foo (login.spec.ts:x) then login.spec.ts:42:7
expected 1 to be 2</failure></testcase>
    <testcase classname="e2e/login.spec.ts" name="passes" line="10"/>
    <testcase classname="k" name="ends with leaf"><failure message="Error: it ends with leaf">)" +
                                         long_text + R"(</failure></testcase>)"))},
                            files);
  const auto& cs = side.cases.cases();
  ASSERT_EQ(cs.size(), 3u);
  // The position in the failure text wins over the line attribute, 10. The first mention,
  // `login.spec.ts:x`, has no number and is passed over; in `42:7` the first number is the line.
  EXPECT_EQ(cs[0].line, 42u);
  // "AssertionError" alone says nothing about the cause, so the first line of the failure text is
  // used in its place.
  EXPECT_EQ(cs[0].message, "at foo (login.spec.ts:x) then login.spec.ts:42:7");
  ASSERT_TRUE(cs[0].output);
  EXPECT_EQ(cs[0].output_lines, 2u);
  // A passing case has no failure text to search, so the line of the report stands.
  EXPECT_EQ(cs[1].line, 10u);
  EXPECT_EQ(cs[1].message, std::nullopt);
  EXPECT_EQ(cs[1].output, std::nullopt);
  // The message attribute merely repeats the test's title after "Error:", so it is passed over as
  // well.
  EXPECT_EQ(cs[2].message, "line 0");
  ASSERT_TRUE(cs[2].output);
  // The text is cut to 400 bytes, but the line count is that of the whole text, so a reader can
  // tell how much was left out.
  EXPECT_EQ(cs[2].output->size(), 400u);
  EXPECT_EQ(cs[2].output_lines, 1000u);
  EXPECT_TRUE(side.capabilities.output);
  EXPECT_TRUE(side.capabilities.lines);
}

TEST(TestReportCases, MessageTexts) {
  struct Row {
    const char* leaf;
    const char* text;
    bool informative;
  };
  // Not informative are an empty text, a bare "Failed" or exception name, a text that repeats the
  // title, and one of punctuation alone. The last row shows that a word beginning with a letter
  // outside ASCII still counts as text.
  const Row rows[] = {
      {"t", "", false},          {"t", "  Failed ", false},    {"t", "AssertionError", false},
      {"t", "x::t more", false}, {"t", "a \u203a t b", false}, {"t", "it ends with t", false},
      {"t", "--- !!", false},    {"t", "expected 1", true},    {"t", "\u00e9chec", true},
  };
  for (const auto& r : rows) EXPECT_EQ(tr::is_informative(r.leaf, r.text), r.informative) << r.text;
  // The title is the part after the last "›", without the data set suffix, so all data sets of a
  // test share it.
  EXPECT_EQ(tr::leaf_title("a \u203a b \u203a c with data set #1"), "c");
  // The first number is too large for a line, so the search goes on to the next mention. The path
  // is `x/a.ts`, but its file name alone is enough to match.
  EXPECT_EQ(tr::line_in_output("a.ts:99999999999 a.ts:7", "x/a.ts"), 7u);
  // The number must follow the colon directly; a space between them means no match.
  EXPECT_EQ(tr::line_in_output("a.ts: 3", "a.ts"), std::nullopt);
  EXPECT_TRUE(tr::looks_like_source("a/b.svelte"));
  // The ending is compared with regard to case, and a dotted class name such as the one below is
  // not taken for a path.
  EXPECT_FALSE(tr::looks_like_source("a/b.TS"));
  EXPECT_FALSE(tr::looks_like_source("com.example.Test"));
}

TEST(TestReportCases, GoSubtestsLinkToTheirParentInTheSameReport) {
  const auto go = R"(<?xml version="1.0"?>
<testsuites><testsuite name="pkg" tests="3"><properties><property name="go.version" value="go1.22"></property></properties>
<testcase classname="pkg" name="TestA" time="0.1"><failure message="Failed">x</failure></testcase>
<testcase classname="pkg" name="TestA/sub" time="0.1"><failure message="Failed">y</failure></testcase>
<testcase classname="pkg" name="TestB/sub" time="0.1"></testcase>
</testsuite></testsuites>)";
  const auto side = side_of({input(go)});
  ASSERT_EQ(side.reports.size(), 1u);
  // The runner is recognised from the content of the report, since nothing in the input names it.
  EXPECT_EQ(side.reports[0].runner, "go-junit-report");
  const auto& cs = side.cases.cases();
  ASSERT_EQ(cs.size(), 3u);
  EXPECT_EQ(cs[1].parent, "pkg::TestA");
  // `TestB/sub` has a parent by its name, but `TestB` is not in this report, so no link is made to
  // a case that does not exist.
  EXPECT_EQ(cs[2].parent, std::nullopt);
  EXPECT_TRUE(side.capabilities.durations);
}

TEST(TestReportCases, UnreadableAndUnparsableReports) {
  auto unread = input("", "r.xml", "");
  // An input that already carries an error is listed with that error instead of being parsed.
  unread.error = "cannot read r.xml: gone";
  unread.job = "unit";
  const auto side = side_of({unread, input("<testsuite><testcase", "bad.xml")});
  ASSERT_EQ(side.reports.size(), 2u);
  // The shown path joins label and path with a slash, so the empty label gives "/r.xml". Job and
  // error are kept, so the report can still be attributed.
  EXPECT_EQ(side.reports[0],
            (tr::ReportRef{ReportSide::Head, "/r.xml", "junit", "unit", std::nullopt, 0, "cannot read r.xml: gone"}));
  // Broken XML gives no clue to its runner, so the general name is used, and the parse error is
  // recorded instead of being thrown.
  EXPECT_EQ(side.reports[1].runner, "junit");
  EXPECT_TRUE(side.reports[1].error.has_value());
  EXPECT_EQ(side.parsed, 0u);
  EXPECT_TRUE(side.cases.cases().empty());
}

// A CI job's jest report where passing tests are timed 0 like the to-do: the to-do tests of the
// side's sources tell which case never ran (jest's own summary: "1 todo, 5 passed, 6 total").
TEST(TestReportCases, AToDoTheReportCannotTellApartIsNamedByTheSources) {
  const auto report = input(fixture("jest-todo-quick.xml"));
  std::size_t asked = 0;
  // Counts its calls, since looking through the sources may be costly: the names must be asked for
  // once, not once per doubtful case.
  const tr::TodoNames todo = [&asked] {
    ++asked;
    return std::unordered_set<std::string>{"parse reads dates"};
  };
  const auto side = side_of({report}, {}, todo);
  // The callback is consulted at all because the times in the report leave the to-do in doubt.
  EXPECT_EQ(asked, 1u);
  ASSERT_EQ(side.cases.cases().size(), 6u);
  std::size_t passed = 0;
  for (const auto& c : side.cases.cases()) {
    // The callback gives a plain title while the id repeats it after the class name, so the match
    // is made on the title and not on the whole id.
    if (c.id == "parse reads dates::parse reads dates")
      EXPECT_EQ(c.status, CaseStatus::Skipped) << "the to-do read as passed";
    else EXPECT_EQ(c.status, CaseStatus::Passed) << c.id;
    passed += c.status == CaseStatus::Passed;
  }
  EXPECT_EQ(passed, 5u);
}

// gotestsum leaves a package that does not build out of its cases and counts it on the root: the
// CI test report holds it as a failed case too.
TEST(TestReportCases, ABuildFailureOutsideAnyCaseIsAFailedCase) {
  const auto side = side_of({input(fixture("gotestsum-build-failure.xml"))});
  // Three cases include the one made up for the build failure, which has no testcase element in
  // the report.
  ASSERT_EQ(side.cases.cases().size(), 3u);
  std::size_t failed = 0;
  for (const auto& c : side.cases.cases()) {
    if (c.status != CaseStatus::Failed) continue;
    ++failed;
    // The message is put together from the error count, as there is no failure element to take a
    // text from.
    EXPECT_EQ(c.message, "1 error outside any test case") << c.id;
    // Its suite has no name: it is its report's, as in the facts.
    EXPECT_EQ(c.id, "junit.xml");
    EXPECT_EQ(c.name, "(outside any test case)") << c.id;
  }
  // Makes sure the loop met the failed case at all; without this, a side with no failures would
  // pass unnoticed.
  EXPECT_EQ(failed, 1u);
}
