// `vintrel facts` (and `view skeleton`) on reports that must not read green: a failure in one of
// several reports, reports of another checkout or older than head, the reports of a test run read
// before it wrote them, broken or foreign reports. Each report is a genuine one of
// facts/tests/fixtures/reports, or one made from it the way the situation makes it (two files
// concatenated, a file cut short, re-encoded, a root written on Windows).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/exec.hpp"
#include "core/file.hpp"
#include "core/tests/support/temp_repo.hpp"
#include "core/tuning.hpp"
#include "core/version.hpp"

namespace {

namespace fs = std::filesystem;
using vintrel_core::json::Value;
using vintrel_test::TempDir;
using vintrel_test::TempRepo;

std::string fixture(const std::string& name) {
  std::ifstream in(fs::path(VINTREL_SOURCE_DIR) / "facts/tests/fixtures/reports" / name, std::ios::binary);
  if (!in) throw std::runtime_error("no fixture " + name);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string replaced(std::string s, const std::string& from, const std::string& to) {
  for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

// What one run of `vintrel facts`, then optionally `vintrel view skeleton`, wrote.
struct Output {
  Value facts;
  Value skeleton;
};

Output run_vintrel(const TempRepo& repo, const std::string& base, const std::vector<std::string>& extra,
                   bool skeleton = false) {
  TempDir data;
  TempDir dir;
  const auto o = vintrel_core::exec::with_env(
      repo.options(), {{"VINTREL_DATA_DIR", data.path().string()}, {"HOME", data.path().string()}});
  std::vector<std::string> args = {"facts", "--repo",    repo.root().string(), "--base",
                                   base,    "--run-dir", dir.path().string()};
  args.insert(args.end(), extra.begin(), extra.end());
  auto r = vintrel_core::exec::run(VINTREL_BINARY, args, o);
  EXPECT_EQ(r.code, 0) << r.stderr << r.stdout;
  Output out;
  if (auto doc = vintrel_core::file::read_json(dir.path() / "facts.json")) out.facts = std::move(*doc);
  if (skeleton) {
    r = vintrel_core::exec::run(
        VINTREL_BINARY,
        {"view", "skeleton", "--repo", repo.root().string(), "--base", base, "--run-dir", dir.path().string()}, o);
    EXPECT_EQ(r.code, 0) << r.stderr << r.stdout;
    if (auto doc = vintrel_core::file::read_json(dir.path() / "skeleton.json")) out.skeleton = std::move(*doc);
  }
  return out;
}

std::vector<const Value*> of_kind(const Value& doc, std::string_view kind) {
  std::vector<const Value*> out;
  if (!doc.contains("facts")) return out;
  for (const Value& f : doc["facts"])
    if (f["kind"] == kind) out.push_back(&f);
  return out;
}

const Value* subject(const Value& doc, std::string_view kind, std::string_view name) {
  for (const Value* f : of_kind(doc, kind))
    if ((*f)["subject"] == name) return f;
  return nullptr;
}

std::vector<std::string> reasons(const Value& doc) {
  std::vector<std::string> out;
  for (const Value* f : of_kind(doc, "unavailable")) out.push_back((*f)["data"]["reason"].get<std::string>());
  return out;
}

bool has_reason(const Value& doc, std::string_view part) {
  for (const auto& r : reasons(doc))
    if (r.find(part) != std::string::npos) return true;
  return false;
}

const Value* evidence(const Value& skeleton, std::string_view id) {
  if (!skeleton.contains("evidence")) return nullptr;
  for (const Value& e : skeleton["evidence"])
    if (e["id"] == id) return &e;
  return nullptr;
}

void age(const fs::path& file) {
  fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 6));
}

// The JavaScript sample of the jest, Stryker and ESLint reports: head adds isBrowser() to sum.js.
struct JsRepo {
  TempRepo repo;
  std::string base;
  std::string head;
  JsRepo() {
    repo.write(".review/config.yml", "version: 1\nvintrel: \"" VINTREL_VERSION_TEXT
                                     "\"\ntests:\n  junit: ['reports/*.xml']\n"
                                     "sarif: ['reports/*.sarif']\ncollectors:\n  mutation:\n    format: stryker\n"
                                     "    output: reports/mutation/mutation.json\n");
    repo.write(".gitignore", "reports/\n");
    repo.write("stryker.conf.json", "{\"testRunner\": \"jest\"}\n");
    repo.write("sum.js", "function sum(a, b) {\n  return a + b;\n}\nmodule.exports = { sum };\n");
    repo.write("sum.test.js", "const { sum } = require('./sum');\nit('adds', () => expect(sum(1, 2)).toBe(3));\n");
    base = repo.commit("base");
    repo.write("sum.js",
               "function sum(a, b) {\n  return a + b;\n}\nfunction isBrowser() {\n  return typeof window !== "
               "'undefined';\n}\nmodule.exports = { sum, isBrowser };\n");
    head = repo.commit("head");
  }
};

TEST(ReportTrust, AFailureInOneReportOfTheBatchIsAFailureAndNamesItsReport) {
  JsRepo r;
  // One batch, two environments: jest --env node passes, --env jsdom fails one test.
  r.repo.write("reports/jest-node.xml", fixture("jest-node.xml"));
  r.repo.write("reports/jest-jsdom.xml", fixture("jest-jsdom.xml"));
  const Value doc = run_vintrel(r.repo, r.base, {"--only", "test-result"}).facts;
  const auto facts = of_kind(doc, "test-result");
  ASSERT_EQ(facts.size(), 1u) << doc.dump();
  const Value& d = (*facts[0])["data"];
  EXPECT_EQ(d["failed"], 1) << "the jsdom failure is hidden by the node run: " << d.dump();
  EXPECT_EQ(d["flaky"], 0) << "another environment is no rerun";
  // Every case of each report counts: jest's summaries add up to 6 tests, 3 passed, 2 to-do.
  EXPECT_EQ(d["total"], 6) << d.dump();
  EXPECT_EQ(d["passed"], 3);
  EXPECT_EQ(d["skipped"], 2) << "it.todo is to-do, not passed";
  ASSERT_EQ(d["failures"].size(), 1u);
  EXPECT_EQ(d["failures"][0]["id"], "sum runs outside a browser::sum runs outside a browser");
  EXPECT_FALSE(d["failures"][0].contains("report")) << d["failures"][0].dump();
  EXPECT_TRUE(d["failures"][0]["message"].get<std::string>().ends_with(" (in reports/jest-jsdom.xml)"))
      << d["failures"][0].dump() << ": the failure names the report it is in";
  EXPECT_EQ((*facts[0])["severityHint"], "breaking");
}

// Reports of runners whose shapes the rerun merge and the counts used to misread, each read as
// the runner's own summary says: vitest's test.each titles, gotestsum's package that does not
// build and its --rerun-fails, mocha-junit-reporter's absolute paths.
TEST(ReportTrust, EachRunnerCountsAsItsSummarySays) {
  struct Case {
    std::string fixture;
    std::string from, to;  // a folder of the machine that made it, and what stands for it here
    int total, passed, failed, flaky;
    std::string severity;
    std::string failure_id, message;  // the first failure listed
    std::string type;                 // the type of every test
    std::string why;
  } table[] = {
      {"vitest-each-red.xml", "", "", 3, 2, 1, 0, "breaking", "each.test.js::parses a number",
       "expected 1 to be +0 // Object.is equality", "unit",
       "vitest \"1 failed | 2 passed (3)\": a test.each case is no rerun of another"},
      {"vitest-each-green.xml", "", "", 3, 3, 0, 0, "info", "", "", "unit", "vitest \"3 passed (3)\""},
      {"gotestsum-build-failure.xml", "", "", 3, 2, 1, 0, "breaking", "reports/gotestsum-build-failure.xml",
       "1 error outside any test case", "other", "gotestsum \"DONE 2 tests, 1 error\": a package that does not build"},
      {"gotestsum-rerun.xml", "", "", 4, 4, 0, 1, "dangerous", "", "", "other",
       "gotestsum \"DONE 2 runs, 5 tests, 1 failure\" (4 tests, one run twice): the rerun that passed is flaky"},
      {"surefire5-red.xml", "", "", 9, 3, 5, 0, "breaking", "vintrelred.RedTest::throwsAlways", "boom", "other",
       "Surefire with JUnit 5 \"Tests run: 9, Failures: 4, Errors: 1, Skipped: 1\": a parametrized value and a nested "
       "class's test are tests of their own"},
      {"surefire5-after-all.xml", "", "", 2, 1, 1, 0, "breaking", "vintrelred.AfterAllTest::vintrelred.AfterAllTest",
       "cleanup failed", "other",
       "Surefire with JUnit 5 \"Tests run: 2, Failures: 0, Errors: 1\": an @AfterAll that throws is a case named "
       "after its class"},
      {"gotestsum-count.xml", "", "", 4, 3, 1, 0, "breaking", "example.com/cnt::TestOnce", "Failed", "other",
       "gotestsum -count=2 \"DONE 4 tests, 1 failure\": each run of -count is a test of its own, its failure no "
       "rerun's that passed after"},
      {"mocha-junit.xml", "/tmp/fx-reports/mo", "{repo}", 2, 1, 1, 0, "breaking",
       "test/accept.test.js::reads q values::accepts reads q values", "Expected values to be strictly equal:  2 !== 1 ",
       "unit", "mocha: paths in the repository are its own"},
      {"mocha-pending.xml", "/tmp/jx-mo", "{repo}", 6, 5, 0, 0, "info", "", "", "unit",
       "mocha \"5 passing\", \"1 pending\": the pending test is counted by its suite and listed as no case"},
      {"libtest-ignored.xml", "", "", 5, 4, 0, 0, "info", "", "", "other",
       "cargo \"4 passed; 0 failed; 1 ignored\": the ignored test is counted by its suite and listed as no case"},
      {"pytest-subtests.xml", "", "", 3, 1, 2, 0, "breaking", "tests.test_sub::test_first", "assert 1 == 2", "other",
       "pytest-subtests \"2 failed, 3 passed, 2 subtests passed\": the suite's tests=\"7\" counts each subtest, "
       "skipped=\"0\" says none was skipped: the three cases are what is counted"},
      {"libtest-doc.xml", "", "", 6, 5, 0, 0, "info", "", "", "other",
       "cargo \"4 passed; 1 ignored\", then \"1 passed\": one document per test binary in one file"},
  };
  for (const auto& t : table) {
    TempRepo repo;
    repo.write(".review/config.yml", "version: 1\nvintrel: \"" VINTREL_VERSION_TEXT
                                     "\"\ntests:\n  junit: ['reports/*.xml']\n  types:\n    - name: unit\n"
                                     "      paths: ['test/**', '*.test.js']\n");
    repo.write(".gitignore", "reports/\n");
    repo.write("README.md", "a\n");
    const std::string base = repo.commit("base");
    repo.write("README.md", "b\n");
    repo.commit("head");
    std::string report = fixture(t.fixture);
    if (!t.from.empty()) report = replaced(report, t.from, t.to == "{repo}" ? repo.root().string() : t.to);
    repo.write("reports/" + t.fixture, report);
    const Value doc = run_vintrel(repo, base, {"--only", "test-result"}).facts;
    const auto facts = of_kind(doc, "test-result");
    ASSERT_EQ(facts.size(), 1u) << t.why << doc.dump();
    const Value& d = (*facts[0])["data"];
    EXPECT_EQ((*facts[0])["subject"], t.type) << t.why << d.dump();
    EXPECT_EQ(d["total"], t.total) << t.why << d.dump();
    EXPECT_EQ(d["passed"], t.passed) << t.why << d.dump();
    EXPECT_EQ(d["failed"], t.failed) << t.why << d.dump();
    EXPECT_EQ(d["flaky"], t.flaky) << t.why << d.dump();
    EXPECT_EQ(d["skipped"], t.total - t.passed - t.failed) << t.why << ": no skipped test is made up " << d.dump();
    EXPECT_EQ((*facts[0])["severityHint"], t.severity) << t.why;
    if (t.failure_id.empty()) continue;
    ASSERT_FALSE(d["failures"].empty()) << t.why;
    EXPECT_EQ(d["failures"][0]["id"], t.failure_id) << t.why << d.dump();
    EXPECT_EQ(d["failures"][0]["message"], t.message) << t.why << d.dump();
  }
}

// Reports read together are bound, whatever they hold: past the test cases a batch reads, or
// past the text those cases allow, a report is left whole before it is loaded, and the facts
// say so and how many cases were read and left.
TEST(ReportTrust, ABatchOfReportsIsReadWithinItsBounds) {
  namespace tuning = vintrel_core::tuning;
  TempRepo repo;
  repo.write(".review/config.yml",
             "version: 1\nvintrel: \"" VINTREL_VERSION_TEXT "\"\ntests:\n  junit: ['reports/*.xml']\n");
  repo.write(".gitignore", "reports/\n");
  repo.write("README.md", "a\n");
  const std::string base = repo.commit("base");
  repo.write("README.md", "b\n");
  repo.commit("head");
  // Read first (in name order): two cases.
  repo.write(
      "reports/a-small.xml",
      R"(<testsuite tests="2"><testcase classname="t" name="one"/><testcase classname="t" name="two"/></testsuite>)");
  // One case, and output enough to pass the text a batch may hold for the cases it reads.
  repo.write("reports/b-loud.xml", "<testsuite tests=\"1\"><testcase classname=\"t\" name=\"loud\"><system-out>" +
                                       std::string(tuning::kReportBytes + 1024, 'x') +
                                       "</system-out></testcase></testsuite>");
  // More cases than a batch reads.
  std::string many = "<testsuite>";
  for (std::uint64_t i = 0; i < tuning::kReportCases; ++i) many += "<testcase name=\"" + std::to_string(i) + "\"/>";
  repo.write("reports/c-many.xml", many + "</testsuite>");

  const Value doc = run_vintrel(repo, base, {"--only", "test-result"}).facts;
  const auto facts = of_kind(doc, "test-result");
  ASSERT_EQ(facts.size(), 1u) << doc.dump().substr(0, 2000);
  const Value& d = (*facts[0])["data"];
  EXPECT_EQ(d["total"], 2) << "only the first report is read: " << d["total"];
  EXPECT_EQ(d["reports"], (Value{"reports/a-small.xml"}));
  EXPECT_EQ((*facts[0])["severityHint"], "dangerous") << "the two passing cases read claim a pass of the batch";
  ASSERT_TRUE(d.contains("cut")) << "the fact does not say that reports were left";
  EXPECT_EQ(vintrel_core::json::to_compact(d["cut"]),
            R"({"casesRead":2,"casesLeft":)" + std::to_string(tuning::kReportCases + 1) +
                R"(,"reportsLeft":["reports/b-loud.xml","reports/c-many.xml"]})");
  const auto said = reasons(doc);
  ASSERT_EQ(said.size(), 2u) << ::testing::PrintToString(said);
  EXPECT_TRUE(said[0].starts_with("reports/b-loud.xml: not read: its 1 test cases in ")) << said[0];
  EXPECT_TRUE(said[1].starts_with("reports/c-many.xml: not read: its " + std::to_string(tuning::kReportCases) +
                                  " test cases in "))
      << said[1];
  EXPECT_TRUE(said[1].ends_with("(2 cases read)")) << said[1];
}

TEST(ReportTrust, AToDoTestIsToDoWhenPassingTestsAreTimedZeroToo) {
  // jest-junit writes an it.todo as a passed case of no time, left out of the suite's count;
  // here two passing tests are timed 0 too, and the test source at head names the to-do.
  JsRepo r;
  r.repo.write("test/parse.test.js", fixture("jest-todo-quick.test.js"));
  r.repo.commit("parse tests");
  r.repo.write("reports/jest.xml", fixture("jest-todo-quick.xml"));
  const Value doc = run_vintrel(r.repo, r.base, {"--only", "test-result"}).facts;
  const auto facts = of_kind(doc, "test-result");
  ASSERT_EQ(facts.size(), 1u) << doc.dump();
  const Value& d = (*facts[0])["data"];
  // jest's own summary: "1 todo, 5 passed, 6 total".
  EXPECT_EQ(d["total"], 6) << d.dump();
  EXPECT_EQ(d["passed"], 5) << "the to-do counted as passed: " << d.dump();
  EXPECT_EQ(d["skipped"], 1) << d.dump();
  EXPECT_EQ(d["failed"], 0);
}

TEST(ReportTrust, ReportsOfAnotherCheckoutOrOlderThanHeadAreRefused) {
  JsRepo r;
  // The tree back at base, where the suite and the linter were green: nothing of it is head's.
  r.repo.git({"checkout", "-q", r.base});
  r.repo.write("reports/jest-node.xml", fixture("jest-node.xml"));
  r.repo.write("reports/eslint.sarif", replaced(fixture("eslint.sarif"), "file:///tmp/i30-fx/eslint/a.js", "sum.js"));
  const Value at_base = run_vintrel(r.repo, r.base, {"--head", r.head, "--only", "test-result,rule-violation"}).facts;
  EXPECT_TRUE(of_kind(at_base, "test-result").empty()) << "base's results read as head's: " << at_base.dump();
  EXPECT_TRUE(of_kind(at_base, "rule-violation").empty()) << at_base.dump();
  const std::string stale = "stale: working tree is not checked out at head, reports may describe other code";
  std::size_t refused = 0;
  for (const auto& reason : reasons(at_base)) refused += reason == stale;
  EXPECT_EQ(refused, 2u) << ::testing::PrintToString(reasons(at_base));

  // At head, a mutation report a provider left on disk years ago is not head's either.
  r.repo.git({"checkout", "-q", r.head});
  r.repo.write("reports/mutation/mutation.json", fixture("stryker-sum.json"));
  age(r.repo.root() / "reports/mutation/mutation.json");
  const Value old = run_vintrel(r.repo, r.base, {"--only", "mutation"}).facts;
  EXPECT_TRUE(of_kind(old, "mutation").empty()) << "a 2020 mutation.json read as current: " << old.dump();
  EXPECT_TRUE(has_reason(old, "stale: reports/mutation/mutation.json older than the head commit"))
      << ::testing::PrintToString(reasons(old));
}

TEST(ReportTrust, StrykerReportsAreReadWhereverTheyWereMadeAndPendingMutantsAreNoPass) {
  JsRepo r;
  const std::string genuine = fixture("stryker-sum.json");
  ASSERT_NE(genuine.find("\"projectRoot\":\"/work/material/fx-js\""), std::string::npos);
  struct Case {
    std::string name, report;
  } cases[] = {
      {"posix root", genuine},
      {"windows root", replaced(genuine, "\"projectRoot\":\"/work/material/fx-js\"",
                                "\"projectRoot\":\"C:\\\\agent\\\\_work\\\\1\\\\s\"")},
      {"byte order mark", "\xEF\xBB\xBF" + genuine},
  };
  for (const auto& c : cases) {
    r.repo.write("reports/mutation/mutation.json", c.report);
    const Value doc = run_vintrel(r.repo, r.base, {"--only", "mutation"}).facts;
    const Value* file = subject(doc, "mutation", "sum.js");
    ASSERT_NE(file, nullptr) << c.name << ": no mutant placed on the changed lines\n" << doc.dump();
    // Stryker's own figures for sum.js: the one survivor is `typeof window !== 'undefined'` → true
    // on line 5, an added line.
    ASSERT_EQ((*file)["data"]["survivors"].size(), 1u) << c.name;
    EXPECT_EQ((*file)["data"]["survivors"][0]["line"], 5) << c.name;
    EXPECT_EQ((*file)["severityHint"], "dangerous") << c.name;
  }

  // Every mutant still pending: a report that judged nothing.
  r.repo.write("reports/mutation/mutation.json",
               replaced(replaced(genuine, "\"status\":\"Killed\"", "\"status\":\"Pending\""), "\"status\":\"Survived\"",
                        "\"status\":\"Pending\""));
  const Output pending = run_vintrel(r.repo, r.base, {"--only", "mutation"}, true);
  const Value* ev = evidence(pending.skeleton, "ev-mutation");
  ASSERT_NE(ev, nullptr) << pending.skeleton.dump();
  EXPECT_NE((*ev)["status"], "pass") << "an all-pending report shown as a pass: " << ev->dump();
  EXPECT_EQ((*ev)["summary"], "Aucun mutant évalué : 6 mutant(s) sans résultat");  // those on added lines
}

TEST(ReportTrust, BrokenOrForeignJunitIsUnreadableNeverGreen) {
  JsRepo r;
  const std::string green = fixture("jest-node.xml"), red = fixture("jest-jsdom.xml");
  // UTF-16 as Windows PowerShell writes it: a byte order mark, then two bytes a character.
  std::string wide = "\xFF\xFE";
  for (const char ch : replaced(green, "encoding=\"UTF-8\"", "encoding=\"UTF-16\"")) {
    wide += ch;
    wide += '\0';
  }
  struct Case {
    std::string name, report, reason;
  } cases[] = {
      {"a red report cut short after a green one", green + "\n" + red.substr(0, red.find("</testcase>")),
       "cannot parse reports/junit.xml: invalid XML at line 16: Start-end tags mismatch"},
      {"UTF-16", wide, "cannot parse reports/junit.xml: invalid XML at line 1: the report is encoded in UTF-16LE"},
  };
  for (const auto& c : cases) {
    r.repo.write("reports/junit.xml", c.report);
    const Value doc = run_vintrel(r.repo, r.base, {"--only", "test-result"}).facts;
    EXPECT_TRUE(of_kind(doc, "test-result").empty()) << c.name << ": read as " << doc.dump();
    EXPECT_TRUE(has_reason(doc, c.reason)) << c.name << ": " << ::testing::PrintToString(reasons(doc));
  }
  // A whole red report appended to a green one is read with it: red.
  {
    r.repo.write("reports/junit.xml", green + "\n" + red);
    const Value doc = run_vintrel(r.repo, r.base, {"--only", "test-result"}).facts;
    const auto facts = of_kind(doc, "test-result");
    ASSERT_EQ(facts.size(), 1u) << doc.dump();
    EXPECT_EQ((*facts[0])["data"]["total"], 6) << doc.dump();
    EXPECT_EQ((*facts[0])["data"]["failed"], 1) << doc.dump();
    EXPECT_EQ((*facts[0])["severityHint"], "breaking");
  }

  // Latin-1, declared so: the names keep their accents.
  std::string latin;
  const std::string accents = replaced(fixture("pytest-accents.xml"), "encoding=\"utf-8\"", "encoding=\"ISO-8859-1\"");
  for (std::size_t i = 0; i < accents.size(); ++i) {
    const auto b = static_cast<unsigned char>(accents[i]);
    if (b == 0xC3 && i + 1 < accents.size())
      latin += static_cast<char>(0x40 + static_cast<unsigned char>(accents[++i]));
    else latin += accents[i];
  }
  ASSERT_EQ(latin.find("\xC3"), std::string::npos);
  r.repo.write("reports/junit.xml", latin);
  const Value doc = run_vintrel(r.repo, r.base, {"--only", "test-result"}).facts;
  const auto facts = of_kind(doc, "test-result");
  ASSERT_EQ(facts.size(), 1u) << doc.dump();
  const Value& tests = (*facts[0])["data"]["tests"];
  ASSERT_EQ(tests.size(), 2u);
  EXPECT_EQ(tests[0]["id"], "test_noms.py::test_noms::test_café");
  EXPECT_EQ(tests[1]["id"], "test_noms.py::test_noms::test_déjà_vu");
}

// The C sample of the gcov reports: head gives api.h the prototype of sign() and calc.c its body.
struct CRepo {
  TempRepo repo;
  std::string base;
  std::string head;
  explicit CRepo(const std::string& tests_yaml) {
    repo.write(".review/config.yml", "version: 1\nvintrel: \"" VINTREL_VERSION_TEXT "\"\ntests:\n" + tests_yaml);
    repo.write(".gitignore", "coverage/\n");
    repo.write("calc.h",
               "#ifndef CALC_H\n#define CALC_H\nstatic inline int twice(int x) {\n  return x * 2;\n}\n#endif\n");
    repo.write("api.h", "#ifndef API_H\n#define API_H\nint add(int a, int b);\n#endif\n");
    repo.write("calc.c",
               "#include \"api.h\"\n#include \"calc.h\"\n\nint add(int a, int b) {\n  return twice(a) / 2 + b;\n}\n");
    repo.write("main.c", "#include \"api.h\"\nint main(void) { return add(1, 2) == 3 ? 0 : 1; }\n");
    repo.write("calc_test.sh", "./calc\n");
    base = repo.commit("base");
    repo.write("api.h", "#ifndef API_H\n#define API_H\nint add(int a, int b);\nint sign(int x);\n#endif\n");
    repo.write("calc.c",
               "#include \"api.h\"\n#include \"calc.h\"\n\nint add(int a, int b) {\n  return twice(a) / 2 + b;\n}\n\n"
               "int sign(int x) {\n  if (x < 0)\n    return -1;\n  return x > 0;\n}\n");
    head = repo.commit("head");
  }
};

TEST(ReportTrust, CoverageReportsSayWhatTheyLackAndNeverReadNeutralWhenBroken) {
  const std::string head_lcov = fixture("lcov-sign-head.info");
  const std::string cobertura = fixture("gcovr-sign-head.xml");
  struct Case {
    std::string name, file, report;
    // calc.c: whether it is in the report and its uncovered added lines; api.h never has a fact.
    bool in_report;
    Value uncovered;
  } cases[] = {
      // gcov's own figures (lcov --summary, gcovr): sign() on lines 8 to 11 never ran.
      {"head's lcov", "coverage/lcov.info", head_lcov, true, Value::array({8, 9, 10, 11})},
      {"head's Cobertura with a byte order mark", "coverage/cov.xml", "\xEF\xBB\xBF" + cobertura, true,
       Value::array({8, 9, 10, 11})},
      // A fresh copy of base's report: it knows calc.c, but not the lines head adds to it.
      {"base's lcov", "coverage/lcov.info", fixture("lcov-sign-base.info"), false, Value::array()},
  };
  for (const auto& c : cases) {
    CRepo r("  coverage: ['coverage/*']\n");
    r.repo.write(c.file, c.report);
    const Value doc = run_vintrel(r.repo, r.base, {"--only", "coverage"}).facts;
    EXPECT_EQ(subject(doc, "coverage", "api.h"), nullptr)
        << c.name << ": a header that only gained a prototype has nothing to cover\n"
        << doc.dump();
    const Value* calc = subject(doc, "coverage", "calc.c");
    ASSERT_NE(calc, nullptr) << c.name << "\n" << doc.dump();
    EXPECT_EQ((*calc)["data"]["inReport"], c.in_report) << c.name << ": " << calc->dump();
    EXPECT_EQ((*calc)["data"]["uncoveredLines"], c.uncovered) << c.name;
    EXPECT_EQ((*calc)["severityHint"], "dangerous") << c.name;
  }

  // Broken reports: two documents in one file, a tracefile cut short.
  struct Broken {
    std::string name, file, report, reason, summary;
  } broken[] = {
      {"two Cobertura documents", "coverage/cov.xml", cobertura + cobertura,
       "cannot parse coverage/cov.xml: invalid XML at line", "Rapport de couverture illisible : coverage/cov.xml"},
      {"a truncated tracefile", "coverage/lcov.info", head_lcov.substr(0, 110),
       "cannot parse coverage/lcov.info: truncated", "Rapport de couverture illisible : coverage/lcov.info"},
  };
  for (const auto& b : broken) {
    CRepo r("  coverage: ['coverage/*']\n");
    r.repo.write(b.file, b.report);
    const Output run = run_vintrel(r.repo, r.base, {"--only", "coverage"}, true);
    EXPECT_TRUE(has_reason(run.facts, b.reason)) << b.name << ": " << ::testing::PrintToString(reasons(run.facts));
    EXPECT_EQ(subject(run.facts, "coverage", "calc.c"), nullptr) << b.name << ": read as " << run.facts.dump();
    const Value* ev = evidence(run.skeleton, "ev-coverage");
    ASSERT_NE(ev, nullptr) << b.name;
    EXPECT_EQ((*ev)["summary"], b.summary) << b.name;
    EXPECT_EQ((*ev)["status"], "unavailable") << b.name << ": a neutral line for an unreadable report";
  }
}

// A file whose every line its author excluded (LCOV_EXCL_START to LCOV_EXCL_STOP) is in gcov's
// reports with no line: lcov writes its record empty, gcovr its class with no line, and both
// count it as 0 lines. It is in the report with nothing to cover, not a file the report lacks.
TEST(ReportTrust, CoverageOfAFileWhoseLinesAreAllExcluded) {
  struct Case {
    std::string name, file, report;
  } cases[] = {
      {"lcov", "coverage/lcov.info", fixture("lcov-excluded.info")},
      {"gcovr's Cobertura", "coverage/cov.xml", fixture("gcovr-excluded.xml")},
  };
  for (const auto& c : cases) {
    TempRepo repo;
    repo.write(".review/config.yml",
               "version: 1\nvintrel: \"" VINTREL_VERSION_TEXT "\"\ntests:\n  coverage: ['coverage/*']\n");
    repo.write(".gitignore", "coverage/\n");
    repo.write("main.c", "int main(void) { return 0; }\n");
    const std::string base = repo.commit("base");
    repo.write("trace.c",
               "/* LCOV_EXCL_START: a debugging aid the tests never run */\n#include <stdio.h>\n\n"
               "void trace(const char *what) {\n  fprintf(stderr, \"trace: %s\\n\", what);\n}\n/* LCOV_EXCL_STOP */\n");
    repo.write("main.c",
               "void trace(const char *what);\n\nint main(int argc, char **argv) {\n  if (argc > 5)\n"
               "    trace(argv[1]);\n  return 0;\n}\n");
    repo.commit("head");
    repo.write(c.file, c.report);
    const Value doc = run_vintrel(repo, base, {"--only", "coverage"}).facts;
    const Value* trace = subject(doc, "coverage", "trace.c");
    ASSERT_NE(trace, nullptr) << c.name << "\n" << doc.dump();
    EXPECT_EQ((*trace)["data"]["inReport"], true)
        << c.name << ": the file the report lists with every line excluded read as absent from it: " << trace->dump();
    EXPECT_EQ((*trace)["data"]["coverableChanged"], 0) << c.name << ": " << trace->dump();
    EXPECT_FALSE((*trace)["data"].contains("reportLacksLines")) << c.name << ": " << trace->dump();
    EXPECT_EQ((*trace)["severityHint"], "info") << c.name << ": " << trace->dump();
    // The tool's own figures: main.c, 3 of 4 lines (line 5 never ran).
    const Value* sum = subject(doc, "coverage", "changed-lines");
    ASSERT_NE(sum, nullptr) << c.name;
    EXPECT_EQ((*sum)["data"]["coverableChanged"], 4) << c.name << ": " << sum->dump();
    EXPECT_EQ((*sum)["data"]["coveredChanged"], 3) << c.name << ": " << sum->dump();
  }
}

TEST(ReportTrust, RunTestsReadsTheCoverageItsOwnRunWrote) {
  CRepo r("  coverage: ['coverage/lcov.info']\n  junit: ['coverage/junit.xml']\n  command: sh run-tests.sh\n");
  // An older run's report, all covered, is still on disk; the run replaces it once its tests end.
  const std::string head_lcov = fixture("lcov-sign-head.info");
  r.repo.write("run-tests.sh", "sleep 1\nmkdir -p coverage\ncat > coverage/lcov.info.new <<'X'\n" + head_lcov +
                                   "X\nmv coverage/lcov.info.new coverage/lcov.info\ncat > coverage/junit.xml <<'X'\n" +
                                   fixture("ctest.xml") + "\nX\n");
  r.head = r.repo.commit("test script");
  r.repo.write("coverage/lcov.info", replaced(replaced(head_lcov, ",0\n", ",1\n"), "FNDA:0,", "FNDA:1,"));
  const Value doc = run_vintrel(r.repo, r.base, {"--only", "test-result,coverage", "--run-tests"}).facts;
  const Value* calc = subject(doc, "coverage", "calc.c");
  ASSERT_NE(calc, nullptr) << doc.dump();
  EXPECT_EQ((*calc)["data"]["uncoveredLines"], Value::array({8, 9, 10, 11}))
      << "the older report was read beside the test run: " << calc->dump();
  EXPECT_FALSE(of_kind(doc, "test-result").empty()) << doc.dump();
}

// The node-ts profile rooted in two packages reads each one's coverage/lcov.info, which c8,
// jest and vitest run there write with the package's own names (SF:src/index.js): each
// package's file has its own report's lines, though both are src/index.js from their folder.
TEST(ReportTrust, EachPackagesCoverageIsItsOwn) {
  TempRepo repo;
  repo.write(".review/config.yml", "version: 1\nvintrel: " VINTREL_VERSION_TEXT
                                   "\nprofiles:\n  - {name: node-ts, root: packages/a}\n"
                                   "  - {name: node-ts, root: packages/b}\n");
  repo.write(".gitignore", "coverage/\n");
  for (const char* p : {"a", "b"}) {
    const std::string home = "packages/" + std::string(p);
    repo.write(home + "/package.json", "{\"name\": \"" + std::string(p) + "\", \"version\": \"1.0.0\"}\n");
    repo.write(home + "/tsconfig.json", "{}\n");
    repo.write(home + "/jest.config.js", "module.exports = {};\n");
  }
  const std::string base = repo.commit("base");
  const std::string index =
      "function f(x) {\n  if (x > 0) {\n    return \"p\";\n  }\n  return \"neg\";\n}\n\nfunction g() {\n"
      "  return 1;\n}\nmodule.exports = { f, g };\n";
  for (const char* p : {"a", "b"}) repo.write("packages/" + std::string(p) + "/src/index.js", index);
  repo.commit("head");
  repo.write("packages/a/coverage/lcov.info", fixture("c8-package-a.info"));
  repo.write("packages/b/coverage/lcov.info", fixture("c8-package-b.info"));
  const Value doc = run_vintrel(repo, base, {"--only", "coverage"}).facts;
  // c8's own text report: a "index.js 63.63 | 5,8-10", b "index.js 90.9 | 5", of 11 lines.
  const std::pair<const char*, Value> want[] = {{"packages/a/src/index.js", Value::array({5, 8, 9, 10})},
                                                {"packages/b/src/index.js", Value::array({5})}};
  for (const auto& [file, uncovered] : want) {
    const Value* f = subject(doc, "coverage", file);
    ASSERT_NE(f, nullptr) << file << "\n" << doc.dump();
    EXPECT_EQ((*f)["data"]["inReport"], true) << file << ", in its own package's report: " << f->dump();
    EXPECT_EQ((*f)["data"]["coverableChanged"], 11) << file << ": " << f->dump();
    EXPECT_EQ((*f)["data"]["uncoveredLines"], uncovered) << file << ": " << f->dump();
  }
  const Value* sum = subject(doc, "coverage", "changed-lines");
  ASSERT_NE(sum, nullptr) << doc.dump();
  EXPECT_EQ((*sum)["data"]["coverableChanged"], 22) << sum->dump();
  EXPECT_EQ((*sum)["data"]["coveredChanged"], 17) << sum->dump();
}

TEST(ReportTrust, RunTestsReadsNoReportThatWasThereBeforeItsRun) {
  // Confined, the run's writes land apart from the tree; unconfined, in the tree itself.
  for (const std::string sandbox : {"", "  sandbox: false\n"}) {
    SCOPED_TRACE(sandbox.empty() ? "confined run" : "unconfined run");
    CRepo r("  coverage: ['coverage/lcov.info']\n  junit: ['coverage/junit.xml']\n  command: sh run-tests.sh\n" +
            sandbox + "sarif: ['coverage/*.sarif']\n");
    // The run dies before it writes anything; the reports of an earlier run, green, are still there.
    r.repo.write("run-tests.sh", "exit 1\n");
    r.head = r.repo.commit("test script");
    const std::string head_lcov = fixture("lcov-sign-head.info");
    r.repo.write("coverage/lcov.info", replaced(replaced(head_lcov, ",0\n", ",1\n"), "FNDA:0,", "FNDA:1,"));
    r.repo.write("coverage/junit.xml", fixture("jest-node.xml"));
    r.repo.write("coverage/lint.sarif", replaced(fixture("eslint.sarif"), "file:///tmp/i30-fx/eslint/a.js", "calc.c"));
    // Written after the head commit, so not older than it, but well before the run begins.
    for (const char* report : {"coverage/lcov.info", "coverage/junit.xml", "coverage/lint.sarif"})
      fs::last_write_time(r.repo.root() / report, fs::file_time_type::clock::now() - std::chrono::minutes(1));
    const Value doc =
        run_vintrel(r.repo, r.base, {"--only", "test-result,coverage,rule-violation", "--run-tests"}).facts;
    EXPECT_EQ(subject(doc, "coverage", "calc.c"), nullptr)
        << "an earlier run's coverage read as this run's: " << doc.dump();
    EXPECT_TRUE(of_kind(doc, "test-result").empty()) << "an earlier run's results read as this run's: " << doc.dump();
    EXPECT_TRUE(of_kind(doc, "rule-violation").empty()) << "an earlier run's SARIF read as this run's: " << doc.dump();
    for (const char* reason :
         {"stale: coverage/lcov.info older than the test run", "stale: coverage/junit.xml older than the test run",
          "stale: coverage/lint.sarif older than the test run"})
      EXPECT_TRUE(has_reason(doc, reason)) << reason << ": " << ::testing::PrintToString(reasons(doc));
  }
}

}  // namespace
