/*
 * Feeds JUnit text through `tr::build` and checks the merged report: its cases, its summaries for
 * head and base, and the changes between them. The helpers at the top make one `ReportInput` per
 * report and pack head and base lists into a `BuildInput`. Most tests write the XML inline, while
 * a few read fixture files and so depend on `VINTREL_SOURCE_DIR`. Further tests fix the exact JSON
 * text of the report types and compare the cases of the fixtures with those found by the facts
 * reader.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>

#include "core/json.hpp"
#include "facts/readers/reader.hpp"
#include "facts/test_report/build.hpp"
#include "facts/test_report/report_json.hpp"

namespace tr = vintrel_facts::test_report;
using tr::BuildInput;
using tr::CaseStatus;
using tr::MissingReason;
using tr::ReportInput;
using tr::ReportSide;

namespace {

// One JUnit report with one case "k::{name}" per entry: "p" passed, "f" failed, "s" skipped,
// "r" flaky (passed after a rerun).
std::string junit(std::vector<std::pair<std::string, char>> cases) {
  // Names go into the XML unescaped, so a caller must not pass `&`, `<` or a quote. The fixed time
  // of 0.5 s makes a total easy to work out: n cases last n × 500 ms.
  std::string s = "<testsuite name=\"s\">";
  for (const auto& [name, st] : cases) {
    s += "<testcase classname=\"k\" name=\"" + name + "\" time=\"0.5\">";
    if (st == 'f') s += "<failure message=\"boom\">expected</failure>";
    if (st == 's') s += "<skipped/>";
    if (st == 'r') s += "<flakyFailure message=\"once\">x</flakyFailure>";
    s += "</testcase>";
  }
  return s + "</testsuite>";
}

// The job defaults to "unit" on both sides, so head and base reports belong to one job unless a
// test says otherwise. Passing `std::nullopt` makes a report of no known job.
ReportInput report(std::string content, ReportSide side, std::optional<std::string> job = "unit") {
  ReportInput in;
  in.content = std::move(content);
  in.folder = "/nonexistent";
  in.label = side == ReportSide::Head ? "ci/1" : "ci-base/2";
  in.path = "junit.xml";
  in.job = std::move(job);
  in.side = side;
  return in;
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened throws, so a
// misspelt name fails the test instead of parsing as empty text.
std::string fixture(const std::string& name) {
  std::ifstream in(std::filesystem::path(VINTREL_SOURCE_DIR) / "facts/tests/fixtures/reports" / name, std::ios::binary);
  if (!in) throw std::runtime_error("no fixture " + name);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// `base_side` is a variant: it holds either the base reports or a `BaseMissing` reason. This
// helper fills in the list, and a test that needs the reason assigns it afterwards.
BuildInput input(std::vector<ReportInput> head, std::vector<ReportInput> base) {
  BuildInput in;
  in.head = "h";
  in.base = "b";
  in.head_inputs = std::move(head);
  in.base_side = std::move(base);
  in.state = tr::ReportState::Ready;
  return in;
}

}  // namespace

// Covers the pairings of a head status with a base status. A case may land in several lists at
// once: one that fails on head and does not exist on base is both added and a new failure.
TEST(TestReportBuild, ChangesBetweenTheSides) {
  const auto out = tr::build(input(
      {report(junit({{"newfail", 'f'},
                     {"still", 'f'},
                     {"fixed", 'p'},
                     {"unknown", 'f'},
                     {"added", 'f'},
                     {"flakyfix", 'r'},
                     {"same", 'p'}}),
              ReportSide::Head)},
      {report(
          junit({{"newfail", 'p'}, {"still", 'f'}, {"fixed", 'f'}, {"flakyfix", 'f'}, {"same", 'p'}, {"gone", 's'}}),
          ReportSide::Base)}));
  // "unknown" was not run on base: its service was missing there.
  ASSERT_TRUE(out.changes);
  const auto& ch = *out.changes;
  using V = std::vector<std::string>;
  // The lists follow the order of the cases in the head report, so these comparisons depend on the
  // order of the entries above.
  EXPECT_EQ(ch.new_failures, (V{"k::newfail", "k::unknown", "k::added"}));
  EXPECT_EQ(ch.still_failing, V{"k::still"});
  // A flaky head result counts as fixed when base failed, because its last run passed. The same
  // case is still listed under `flaky`.
  EXPECT_EQ(ch.fixed, (V{"k::fixed", "k::flakyfix"}));
  EXPECT_EQ(ch.flaky, V{"k::flakyfix"});
  EXPECT_EQ(ch.added, (V{"k::unknown", "k::added"}));
  // Being absent from base is not enough to make a case unknown; that takes a base run which could
  // not reach its service, as a later test sets up.
  EXPECT_TRUE(ch.unknown.empty());
  ASSERT_EQ(ch.removed.size(), 1u);
  // A removed case has no head result, so it carries its base status, here skipped.
  EXPECT_EQ(ch.removed[0], (tr::RemovedCase{"k::gone", "gone", "k", std::nullopt, CaseStatus::Skipped}));
  ASSERT_TRUE(out.after);
  // Seven head cases: "fixed" and "same" passed, four failed and one is flaky. Their time is 7 ×
  // 500 = 3500 ms.
  EXPECT_EQ(*out.after, (tr::ReportSummary{7, 2, 4, 0, 1, 0, 3500}));
  EXPECT_EQ(out.before->total, 6u);
  // Index 4 is "added". Its `before` is set but holds no status, which means that base was
  // compared and lacks the case. An unset `before` means that there was no comparison.
  EXPECT_EQ(out.cases[4].before, tr::BeforeStatus{std::nullopt});
  EXPECT_EQ(out.cases[0].before, tr::BeforeStatus{CaseStatus::Passed});
  EXPECT_EQ(out.base_missing, std::nullopt);
  // Reports of both sides share one list, head's first.
  ASSERT_EQ(out.reports.size(), 2u);
  EXPECT_EQ(out.reports[1].side, ReportSide::Base);
}

// Genuine cmocka reports, whose tests have no class: head runs a group before base's two, its
// test of the name both of theirs have failing; and two binaries of one job, billing and cart,
// each with a test "totals", billing's failing. Only the new test is added and failing, and no
// pass of another suite's test of that name is its rerun.
TEST(TestReportBuild, TestsOfOneNameInTwoSuitesAreTwoTests) {
  // Gives head and base the same report path although their fixture files have different names, as
  // two runs of one job would.
  auto named = [](const char* file, const char* path, ReportSide side) {
    auto r = report(fixture(file), side);
    r.path = path;
    return r;
  };
  const auto out = tr::build(input({named("cmocka-groups-head.xml", "out/tests.xml", ReportSide::Head)},
                                   {named("cmocka-groups-base.xml", "out/tests.xml", ReportSide::Base)}));
  ASSERT_TRUE(out.changes);
  using V = std::vector<std::string>;
  V ids;
  for (const auto& c : out.cases) ids.push_back(c.id);
  // With no class to use, the id is built from the suite name and the test name, which keeps the
  // three "totals" apart.
  EXPECT_EQ(ids, (V{"alpha::totals", "cart::totals", "cart::adds", "order::totals"}))
      << "the three tests \"totals\" of three groups read as one, passed on a rerun";
  EXPECT_EQ(out.changes->added, V{"alpha::totals"}) << "the new test not said added";
  EXPECT_EQ(out.changes->new_failures, V{"alpha::totals"}) << "the new test's failure not said";
  // The streamed text is evaluated only when the expectation fails, so `flaky[0]` is not read
  // while the list is empty.
  EXPECT_TRUE(out.changes->flaky.empty()) << out.changes->flaky[0];
  EXPECT_TRUE(out.changes->removed.empty()) << out.changes->removed[0].id;

  // vitest writes each case of a test.each under the one title, in one suite: its first fails
  // ("1 failed | 2 passed (3)").
  const auto each = tr::build(input({named("vitest-each-red.xml", "out/vitest.xml", ReportSide::Head)},
                                    {named("vitest-each-green.xml", "out/vitest.xml", ReportSide::Base)}));
  ASSERT_TRUE(each.after && each.changes);
  // The expected duration is copied from the result, so this compares the counts alone: three
  // cases, two passed, one failed.
  EXPECT_EQ(*each.after, (tr::ReportSummary{3, 2, 1, 0, 0, 0, each.after->duration_ms}))
      << "three cases of one title read as one test that passed on a rerun";
  EXPECT_EQ(each.changes->new_failures.size(), 1u);

  // Both reports are on head and share the default job "unit", the setting in which a pass could
  // be taken for a rerun of a failure. Base is empty, so there are no changes to check.
  const auto two = tr::build(input({named("cmocka-billing.xml", "out/billing.xml", ReportSide::Head),
                                    named("cmocka-cart.xml", "out/cart.xml", ReportSide::Head)},
                                   {}));
  ASSERT_TRUE(two.after);
  EXPECT_EQ(*two.after, (tr::ReportSummary{4, 3, 1, 0, 0, 0, 0}))
      << "billing's failing totals and cart's passing one read as one test that passed on a rerun";
}

// Each case's duration is capped at the largest signed 64-bit number; so is the summary's total.
TEST(TestReportBuild, TheTotalDurationSaturates) {
  // Three cases are needed to expose a wrap. Each is capped at 2^63 − 1, and two of them still fit
  // in 64 unsigned bits, but three would wrap round to 2^63 − 3, just two below the value expected
  // here.
  std::string many = "<testsuite name=\"s\">";
  for (int i = 0; i < 3; ++i) many += "<testcase classname=\"k\" name=\"t" + std::to_string(i) + "\" time=\"1e300\"/>";
  many += "</testsuite>";
  const auto out = tr::build(input({report(many, ReportSide::Head)}, {}));
  ASSERT_TRUE(out.after);
  EXPECT_EQ(out.after->total, 3u);
  EXPECT_EQ(out.after->duration_ms, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
}

// Job "unit" has a readable report on both sides, while the head report of "e2e" is broken XML. A
// case missing from head is reported as removed only in the first situation, since a broken report
// cannot show that a test is gone.
TEST(TestReportBuild, NotRunOnBaseIsUnknownAndRemovedNeedsAReadableHeadReportOfTheJob) {
  auto base = report(junit({{"db", 'f'}, {"other-job", 'p'}}), ReportSide::Base);
  auto other = report(junit({{"lost", 'p'}}), ReportSide::Base, "e2e");
  auto in = input({report(junit({{"db", 'f'}}), ReportSide::Head), report("<broken", ReportSide::Head, "e2e")},
                  {base, other});
  // Marks the run as using services, which together with the refused connection in the base
  // failure below puts `k::db` under `unknown`.
  in.services = true;
  // A base failure that shows an unreachable database is not run.
  std::get<std::vector<ReportInput>>(in.base_side)[0].content =
      "<testsuite><testcase classname=\"k\" name=\"db\"><failure>connect ECONNREFUSED 127.0.0.1:5432"
      "</failure></testcase><testcase classname=\"k\" name=\"other-job\"/></testsuite>";
  // Reports name their job but carry no id, so the counts below reach these entries through the
  // names "unit" and "e2e".
  in.jobs.resize(2);
  in.jobs[0].id = "9";
  in.jobs[0].name = "unit";
  in.jobs[1].id = "10";
  in.jobs[1].name = "e2e";
  const auto out = tr::build(std::move(in));
  ASSERT_TRUE(out.changes);
  EXPECT_EQ(out.changes->unknown, std::vector<std::string>{"k::db"});
  // `k::db` fails on head, yet it is not called new, because base gave no usable result to compare
  // it with.
  EXPECT_TRUE(out.changes->new_failures.empty());
  // "other-job" ran in job unit, which has a readable head report; "lost" in e2e, which has not.
  ASSERT_EQ(out.changes->removed.size(), 1u);
  EXPECT_EQ(out.changes->removed[0].id, "k::other-job");
  // Counts cover readable head reports: "unit" has one although base has another, and "e2e" has
  // none because its head report does not parse.
  EXPECT_EQ(out.jobs[0].reports, 1u);
  EXPECT_EQ(out.jobs[0].failed, 1u);
  EXPECT_EQ(out.jobs[1].reports, 0u);
}

// Each row pairs a state of the base side with the note expected for it. In all of them there is
// nothing to compare, so `changes` and `before` stay unset.
TEST(TestReportBuild, BaseNotes) {
  struct Row {
    const char* what;
    std::variant<std::vector<ReportInput>, tr::BaseMissing> base;
    bool head_parses;
    std::optional<tr::BaseMissing> expected;
  };
  auto broken = report("<x", ReportSide::Base);
  // The read error is set by hand and must come through word for word as the detail of the note.
  broken.error = "cannot read ci-base/2/junit.xml: gone";
  const Row rows[] = {
      {"unreadable", std::vector<ReportInput>{broken}, true,
       tr::BaseMissing{MissingReason::Unreadable, "cannot read ci-base/2/junit.xml: gone"}},
      {"empty", std::vector<ReportInput>{}, true, tr::BaseMissing{MissingReason::NoReport, std::nullopt}},
      {"given", tr::BaseMissing{MissingReason::NoPipeline, "none"}, true,
       tr::BaseMissing{MissingReason::NoPipeline, "none"}},
      {"no head report", std::vector<ReportInput>{}, false, std::nullopt},
  };
  // In the last row head itself does not parse, so no note on base is given even though base has
  // no report either.
  for (const auto& row : rows) {
    auto in = input({report(row.head_parses ? junit({{"a", 'f'}}) : "<x", ReportSide::Head)}, {});
    in.base_side = row.base;
    const auto out = tr::build(std::move(in));
    EXPECT_EQ(out.base_missing, row.expected) << row.what;
    EXPECT_EQ(out.changes, std::nullopt) << row.what;
    EXPECT_EQ(out.before, std::nullopt) << row.what;
    EXPECT_EQ(out.after.has_value(), row.head_parses) << row.what;
    // Without a usable base, `before` must be unset rather than "absent", or every test would look
    // new.
    for (const auto& c : out.cases) EXPECT_EQ(c.before, std::nullopt) << row.what;
  }
}

TEST(TestReportBuild, GoSubtestsCountOnceAtTopLevel) {
  // `TestA` fails whatever the argument is; the argument decides only whether its subtest fails
  // too.
  const auto go = [](char sub) {
    return std::string(
               "<testsuites><testsuite name=\"pkg\"><properties><property name=\"go.version\" value=\"1\"/>"
               "</properties><testcase classname=\"pkg\" name=\"TestA\"><failure>x</failure></testcase>"
               "<testcase classname=\"pkg\" name=\"TestA/sub\">") +
           (sub == 'f' ? "<failure>y</failure>" : "") + "</testcase></testsuite></testsuites>";
  };
  auto base = report(go('p'), ReportSide::Base);
  // Both tests pass on base, so the failure of `TestA` on head is a new one.
  base.content =
      "<testsuite><testcase classname=\"pkg\" name=\"TestA\"/><testcase classname=\"pkg\" "
      "name=\"TestA/sub\"/></testsuite>";
  const auto out = tr::build(input({report(go('f'), ReportSide::Head)}, {base}));
  ASSERT_TRUE(out.changes);
  // `TestA` and `TestA/sub` both fail on head, but the failure of a parent and its subtest is one
  // failure: the lists and the summary hold the parent alone.
  EXPECT_EQ(out.changes->new_failures, std::vector<std::string>{"pkg::TestA"});
  EXPECT_EQ(out.after->failed, 1u);
  EXPECT_EQ(out.after->total, 1u);
}

// Links report cases to changed tests by file and title. "Login › works" is found through its last
// part, "works", and "Sub/case" through "Sub", the part before the slash.
TEST(TestReportBuild, ChangedByTheMergeRequest) {
  auto head = report(
      "<testsuite><testcase classname=\"k\" name=\"Login \u203a works\" file=\"t/a.spec.ts\"/>"
      "<testcase classname=\"k\" name=\"Sub/case\" file=\"t/a.spec.ts\"/></testsuite>",
      ReportSide::Head);
  auto in = input({head}, {});
  in.files = {"t/a.spec.ts"};
  in.test_changes = {{"F-test-change-1", "modified", "t/a.spec.ts", "works", 2, 3},
                     {"F-test-change-2", "added", "t/a.spec.ts", "Sub", std::nullopt, 1}};
  const auto out = tr::build(std::move(in));
  ASSERT_EQ(out.cases.size(), 2u);
  // The two numbers of the change are carried over as they are, and an absent one stays absent, as
  // for the added test below.
  EXPECT_EQ(out.cases[0].changed_by_mr, (tr::ChangedByMr{"F-test-change-1", "modified", 2, 3}));
  EXPECT_EQ(out.cases[1].changed_by_mr, (tr::ChangedByMr{"F-test-change-2", "added", std::nullopt, 1}));
}

// Compares whole JSON texts, so the order of keys counts as well as their values. An absent value
// is either written as null, such as `after`, or left out, such as the note on a missing base.
TEST(TestReportJson, AbsentValuesAreLeftOutOrNull) {
  tr::TestsReport r;
  r.head = "h";
  r.base = "b";
  EXPECT_EQ(vintrel_core::json::to_compact(tr::to_json(r)),
            R"({"source":"ci","state":"noReport","head":"h","base":"b","jobs":[],"reports":[],)"
            R"("capabilities":{"files":false,"lines":false,"durations":false,"flaky":false,"attachments":false,)"
            R"("output":false},"after":null,"before":null,"changes":null,"cases":[]})");
  tr::ReportJob job;
  job.id = "1";
  job.name = "unit";
  job.status = tr::JobStatus::Passed;
  job.url = "u";
  job.listed = true;
  EXPECT_EQ(vintrel_core::json::to_compact(tr::to_json(job)),
            R"({"id":"1","name":"unit","status":"passed","url":"u","listed":true,"reports":0,"failed":0})");
  // A false `listed` drops the key instead of writing false.
  job.listed = false;
  EXPECT_EQ(vintrel_core::json::to_compact(tr::to_json(job)),
            R"({"id":"1","name":"unit","status":"passed","url":"u","reports":0,"failed":0})");
  tr::TestCase c;
  c.id = "k::a";
  c.name = "a";
  c.suite = "k";
  EXPECT_EQ(vintrel_core::json::to_compact(tr::to_json(c)),
            R"({"id":"k::a","name":"a","suite":"k","status":"passed"})");
  // A set `before` without a status is written as "absent", while the unset one above leaves the
  // key out.
  c.before = tr::BeforeStatus{};
  EXPECT_EQ(vintrel_core::json::to_compact(tr::to_json(c)),
            R"({"id":"k::a","name":"a","suite":"k","status":"passed","before":"absent"})");
}

// The tests report reads each genuine JUnit report as its facts do: the same tests, by the same
// ids, with the same statuses (node's tests of one title told apart by their blocks, a test.each's
// cases by their rank, a file that died after its tests by its suite).
TEST(TestReportBuild, AReportReadsAsItsFactsSay) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(VINTREL_SOURCE_DIR) / "facts/tests/fixtures/reports";
  std::vector<std::string> names;
  // Keeps the XML files that hold a test suite; searching for "<testsuite" also finds a
  // "<testsuites" root.
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".xml" && fixture(e.path().filename().string()).find("<testsuite") != std::string::npos)
      names.push_back(e.path().filename().string());
  // Directory order is unspecified, so sorting makes the order of failures repeatable.
  std::sort(names.begin(), names.end());
  // Guards against a wrong or emptied folder, where the loop below would compare nothing and pass.
  ASSERT_GT(names.size(), 50u);
  auto ctx = vintrel_facts::readers::bare_reader_ctx("/repo", vintrel_core::model::FactKind::TestResult);
  using Tests = std::vector<std::pair<std::string, std::string>>;
  for (const auto& name : names) {
    const auto in = vintrel_facts::readers::ReaderInput::read(dir.string(), name);
    ASSERT_TRUE(in.ok()) << name;
    const auto read = vintrel_facts::readers::read_reports({in.value()}, ctx, vintrel_core::model::Format::Junit);
    Tests facts;
    // A fact need not carry a "tests" list, so this is checked before `at`, which throws on a
    // missing key.
    for (const auto& f : read.facts)
      if (f.data->contains("tests"))
        for (const auto& c : f.data->at("tests")) facts.emplace_back(c.at("id"), c.at("status"));
    auto r = report(fixture(name), ReportSide::Head);
    // The path can become part of an id, as for a failure outside any test, so it must equal the
    // name given to the facts reader.
    r.path = name;
    Tests cases;
    // The loop binds to a member of the temporary report, which keeps that report alive until the
    // loop ends.
    for (const auto& c : tr::build(input({r}, {})).cases) cases.emplace_back(c.id, tr::to_string(c.status));
    // Both lists are sorted because order is not compared here. Duplicates remain, so a test read
    // twice on one side still shows up as a difference.
    std::sort(facts.begin(), facts.end());
    std::sort(cases.begin(), cases.end());
    EXPECT_EQ(cases, facts) << name
                            << ": the tests report reads other tests than the facts (tests of one title in "
                               "several blocks, suites or ranks made one, or a failure outside any test "
                               "under another id)";
  }
}
