// Reports written by the real tools (see fixtures/reports/README.md) read into their facts, and
// truncated or corrupted copies of each that never crash a reader and always end as an
// unavailable fact.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>
#include <tuple>

#include "core/tests/support/temp_repo.hpp"

#include "core/log.hpp"
#include "core/text.hpp"
#include "core/tuning.hpp"
#include "facts/readers/reader.hpp"

namespace {

using namespace vintrel_facts::readers;
using vintrel_core::model::Change;
using vintrel_core::model::FactKind;
using vintrel_core::model::Format;
using vintrel_core::model::SeverityHint;

const std::string kDir = std::string(VINTREL_SOURCE_DIR) + "/facts/tests/fixtures/reports";

ReaderInput fixture(const std::string& name) {
  auto r = ReaderInput::read(kDir, name);
  if (!r.ok()) ADD_FAILURE() << name << ": " << r.error().text();
  return r.ok() ? r.value() : ReaderInput{};
}

FileChange changed(std::string path, std::vector<std::uint32_t> added) {
  FileChange f;
  f.path = std::move(path);
  f.added_lines = std::move(added);
  return f;
}

ReadResult read(const std::vector<ReaderInput>& in, const ReaderContext& ctx, Format format) {
  auto r = read_reports(in, ctx, format);
  for (const auto& e : r.errors) ADD_FAILURE() << e;
  return r;
}

// The status of each test a test-result fact lists, by its id.
std::map<std::string, std::string> statuses_of(const Value& data) {
  std::map<std::string, std::string> out;
  for (const auto& c : data.at("tests")) out[c.at("id")] = c.at("status");
  return out;
}

const Value& test(const FactDraft& f, const std::string& id) {
  for (const auto& t : f.data->at("tests")) {
    if (t.at("id") == id) return t;
  }
  static const Value none;
  ADD_FAILURE() << "no test " << id;
  return none;
}

TEST(GenuineReports, Junit) {
  auto ctx = bare_reader_ctx("/repo", FactKind::TestResult);
  ctx.collector = "test-result";
  struct Case {
    std::string file;
    int total, passed, failed, skipped;
    std::string failed_id;
    std::string message;
  } table[] = {
      {"gtest.xml", 4, 2, 1, 1, "calc_test.cpp::Calc::AddsWrong",
       "calc_test.cpp:4\nExpected equality of these values:\n  add(2, 2)\n    Which is: 4\n  5\ntwo and two"},
      {"ctest.xml", 3, 2, 1, 0, "fails::fails", ""},
      {"pytest.xml", 4, 2, 1, 1, "test_mathlib::test_fails",
       "AssertionError: one and one\nassert 2 == 3\n +  where 2 = add(1, 1)"},
      {"vitest.xml", 3, 1, 1, 1, "sum.test.js::sum > fails on purpose", "expected 2 to be 3 // Object.is equality"},
  };
  for (const auto& t : table) {
    const auto r = read({fixture(t.file)}, ctx, Format::Junit);
    ASSERT_EQ(r.facts.size(), 1u) << t.file;
    const auto& d = *r.facts[0].data;
    EXPECT_EQ(r.facts[0].subject, "all");
    EXPECT_EQ(d.at("total"), t.total) << t.file;
    EXPECT_EQ(d.at("passed"), t.passed) << t.file;
    EXPECT_EQ(d.at("failed"), t.failed) << t.file;
    EXPECT_EQ(d.at("skipped"), t.skipped) << t.file;
    EXPECT_EQ(d.at("flaky"), 0) << t.file;
    EXPECT_EQ(r.facts[0].severity_hint, SeverityHint::Breaking) << t.file;
    ASSERT_EQ(d.at("failures").size(), 1u) << t.file;
    EXPECT_EQ(d.at("failures")[0]["id"], t.failed_id) << t.file;
    EXPECT_EQ(d.at("failures")[0]["message"], t.message) << t.file;
    EXPECT_EQ(d.at("reports"), Value::array({t.file}));
  }
  // pytest's teardown errors. It lists the error of a failed test's teardown as a case of its
  // own, of the same name: one test, red for its own failure (pytest: "3 failed, 7 passed,
  // 2 skipped, 1 xfailed, 1 xpassed, 3 errors" over 15 tests). It counts a passed test whose
  // teardown failed twice in its suite's "tests" (12 for the 11 it lists): no test is left
  // unlisted, and that test is red (pytest: "2 failed, 4 passed, 1 skipped, 2 xfailed, 3 errors").
  // It counts a failed test whose teardown failed once (tests="2" for three cases): its quick
  // passing test, timed 0 like a to-do, is no test left out of the count ("1 failed, 1 passed,
  // 1 error").
  struct Counts {
    std::string file;
    int total, passed, failed, skipped;
  };
  std::vector<FactDraft> pytest;
  for (const auto& t : {Counts{"pytest-teardown.xml", 15, 7, 5, 3}, Counts{"pytest-unittest.xml", 11, 3, 5, 3},
                        Counts{"pytest-teardown-fast.xml", 2, 1, 1, 0}}) {
    auto r = read({fixture(t.file)}, ctx, Format::Junit);
    ASSERT_EQ(r.facts.size(), 1u) << t.file;
    const auto& d = *r.facts[0].data;
    EXPECT_EQ(d.at("total"), t.total) << t.file;
    EXPECT_EQ(d.at("passed"), t.passed) << t.file;
    EXPECT_EQ(d.at("failed"), t.failed) << t.file;
    EXPECT_EQ(d.at("skipped"), t.skipped) << t.file;
    pytest.push_back(std::move(r.facts[0]));
  }
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"tests.test_a::test_fail", "assert 1 == 2"},
      {"tests.test_a::test_fail_and_teardown", "assert 0"},
      {"tests.test_a::test_ok_and_teardown", "failed on teardown with \"RuntimeError: teardown boom\""},
      {"tests.test_a::test_setup_error", "failed on setup with \"RuntimeError: setup boom\""},
      {"tests.test_a::test_xpass_strict", "[XPASS(strict)] strict"}};
  const auto& failures = pytest[0].data->at("failures");
  ASSERT_EQ(failures.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(failures[i]["id"], expected[i].first);
    EXPECT_EQ(failures[i]["message"], expected[i].second);
  }
  EXPECT_EQ(test(pytest[1], "tests.test_u::test_warns").at("status"), "failed");
  EXPECT_EQ(test(pytest[2], "tests.test_cleanup::test_ok").at("status"), "passed")
      << "a passing test read as a to-do its suite's tests= count leaves out";
  // Case details the dialects carry: googletest's file and line, ctest's times and output.
  const auto gt = junit::parse_junit(fixture("gtest.xml").text);
  ASSERT_TRUE(gt.ok());
  EXPECT_EQ((*gt)[1].file, "calc_test.cpp");
  EXPECT_EQ((*gt)[1].line, 4u);
  EXPECT_EQ((*gt)[1].details.rfind("calc_test.cpp:4\n", 0), 0u);  // type="" names no type
  const auto ct = junit::parse_junit(fixture("ctest.xml").text);
  ASSERT_TRUE(ct.ok());
  EXPECT_EQ((*ct)[0].duration_ms, 5);
  EXPECT_EQ((*ct)[2].output, "hello from test");
  EXPECT_FALSE((*ct)[0].hostname.has_value());
  const auto vt = read({fixture("vitest.xml")}, ctx, Format::Junit);
  EXPECT_EQ(test(vt.facts[0], "sum.test.js::sum > adds")["durationMs"], 6);
}

// PHPUnit 9 writes a risky test (it asserted nothing, or printed output under
// --disallow-test-output) as an error element of its risky type and counts it passed ("Tests: 5,
// Assertions: 3, Failures: 1, Skipped: 1, Risky: 2."): the failed assertion is the one failure.
TEST(GenuineReports, PhpunitRiskyTestsPass) {
  auto ctx = bare_reader_ctx("/tmp/fx-phpunit.27CG", FactKind::TestResult);
  ctx.collector = "test-result";
  const auto r = read({fixture("phpunit-risky.xml")}, ctx, Format::Junit);
  ASSERT_EQ(r.facts.size(), 1u);
  const std::pair<std::string, std::string> statuses[] = {
      {"testAddsItems", "passed"}, {"testBuildsWithoutAssertion", "passed"}, {"testPrintsWhileChecking", "passed"},
      {"testTotals", "failed"},    {"testNeedsDatabase", "skipped"},
  };
  for (const auto& [name, status] : statuses)
    EXPECT_EQ(test(r.facts[0], "tests/CartTest.php::CartTest::" + name).at("status"), status)
        << name << ": PHPUnit counts a risky test among those that passed";
  const auto& d = *r.facts[0].data;
  EXPECT_EQ(d.at("passed"), 3);
  EXPECT_EQ(d.at("failed"), 1);
  EXPECT_EQ(d.at("skipped"), 1);
  ASSERT_EQ(d.at("failures").size(), 1u);
  EXPECT_EQ(d.at("failures")[0]["id"], "tests/CartTest.php::CartTest::testTotals");
  EXPECT_EQ(r.facts[0].severity_hint, SeverityHint::Breaking);
}

std::vector<std::string> g_warnings;
void keep_warning(vintrel_core::log::Level, std::string_view target, std::string_view message) {
  g_warnings.push_back(std::string(target) + " " + std::string(message));
}

// mocha-junit-reporter names each suite's file by its absolute path: inside the repository it is
// the repository's path (the type and the test ids follow it); outside, it stays as written and
// is named.
TEST(GenuineReports, AbsoluteTestFilesAreTheRepositorysWhenInsideIt) {
  struct Case {
    std::string folder;
    std::vector<std::string> trees;
    std::string file, type;
    std::vector<std::string> warnings;
  } table[] = {
      {"/tmp/fx-reports/mo", {}, "test/accept.test.js", "unit", {}},
      {"/repo", {"/tmp/fx-reports/mo/"}, "test/accept.test.js", "unit", {}},
      {"/tmp/fx-reports/m",
       {},
       "/tmp/fx-reports/mo/test/accept.test.js",
       "other",
       {"vintrel_facts::readers mocha-junit.xml: test files outside the repository, kept as written: "
        "/tmp/fx-reports/mo/test/accept.test.js"}},
  };
  for (const auto& t : table) {
    auto ctx = bare_reader_ctx(t.folder, FactKind::TestResult);
    ctx.trees = t.trees;
    vintrel_core::model::TestsConfig tests;
    tests.types = std::vector<vintrel_core::model::TestType>{{"unit", {"test/**"}}};
    ctx.config.tests = tests;
    g_warnings.clear();
    vintrel_core::log::set_sink(keep_warning);
    const auto r = read({fixture("mocha-junit.xml")}, ctx, Format::Junit);
    vintrel_core::log::set_sink(nullptr);
    ASSERT_EQ(r.facts.size(), 1u) << t.folder;
    EXPECT_EQ(r.facts[0].subject, t.type) << t.folder;
    const auto& listed = r.facts[0].data->at("tests");
    ASSERT_EQ(listed.size(), 2u) << t.folder;
    for (const auto& c : listed) {
      EXPECT_EQ(c.at("file"), t.file) << t.folder;
      EXPECT_EQ(c.at("id").get<std::string>().rfind(t.file + "::", 0), 0u) << t.folder << c.dump();
    }
    EXPECT_EQ(g_warnings, t.warnings) << t.folder;
  }
}

// vitest's classnameTemplate "{filepath}" writes the absolute path of the test file as each case's
// class name: inside the repository or a tree the tests ran in, it is the repository's file, which
// the types match and the ids name whatever the checkout's place; outside them it stays.
TEST(GenuineReports, AbsolutePathsInClassNamesAreTheRepositorysWhenInsideIt) {
  struct Case {
    std::string folder;
    std::vector<std::string> trees;
    std::string classname, type;
  } table[] = {
      {"/tmp/fx-vitest-cls", {}, "test/sum.test.js", "unit"},
      {"/repo", {"/tmp/fx-vitest-cls/"}, "test/sum.test.js", "unit"},
      {"/tmp/fx-vitest", {}, "/tmp/fx-vitest-cls/test/sum.test.js", "other"},
  };
  for (const auto& t : table) {
    auto ctx = bare_reader_ctx(t.folder, FactKind::TestResult);
    ctx.trees = t.trees;
    vintrel_core::model::TestsConfig tests;
    tests.types = std::vector<vintrel_core::model::TestType>{{"unit", {"test/**"}}};
    ctx.config.tests = tests;
    const auto r = read({fixture("vitest-classname-path.xml")}, ctx, Format::Junit);
    ASSERT_EQ(r.facts.size(), 1u) << t.folder;
    EXPECT_EQ(r.facts[0].subject, t.type) << t.folder;
    std::vector<std::string> ids;
    for (const auto& c : r.facts[0].data->at("tests")) ids.push_back(c.at("id"));
    EXPECT_EQ(ids, (std::vector<std::string>{t.classname + "::sum > adds", t.classname + "::sum > rounds"}))
        << t.folder << ": the checkout's place read as part of each test's id";
  }
}

// rspec_junit_formatter writes each case's file from the project's folder, "./spec/cart_spec.rb":
// it is the repository's spec/cart_spec.rb, which the types match and the test ids name.
TEST(GenuineReports, TestFilesWrittenFromTheProjectsFolderAreTheRepositorys) {
  auto ctx = bare_reader_ctx("/repo", FactKind::TestResult);
  vintrel_core::model::TestsConfig tests;
  tests.types = std::vector<vintrel_core::model::TestType>{{"models", {"spec/models/**"}}, {"unit", {"spec/**"}}};
  ctx.config.tests = tests;
  const auto r = read({fixture("rspec-dot-paths.xml")}, ctx, Format::Junit);
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> got;  // by type: file and id
  for (const auto& f : r.facts)
    for (const auto& c : f.data->at("tests"))
      got[f.subject].emplace_back(c.at("file").is_string() ? c.at("file").get<std::string>() : "(none)",
                                  c.at("id").get<std::string>());
  const std::map<std::string, std::vector<std::pair<std::string, std::string>>> want{
      {"models",
       {{"spec/models/price_spec.rb", "spec/models/price_spec.rb::spec.models.price_spec::Price rounds half up"},
        {"spec/models/price_spec.rb", "spec/models/price_spec.rb::spec.models.price_spec::Price reads a currency"}}},
      {"unit",
       {{"spec/cart_spec.rb", "spec/cart_spec.rb::spec.cart_spec::Cart totals its lines"},
        {"spec/cart_spec.rb", "spec/cart_spec.rb::spec.cart_spec::Cart applies a discount"}}},
  };
  EXPECT_EQ(got, want) << "a case's file read as \"./spec/…\" matches no type's glob of the repository's paths "
                          "(every case fell in \"other\") and names no file of the repository";
}

// A runner run in a package's folder writes its cases' files from there (pytest: tests/test_cart.py
// for the repository's packages/api/tests/test_cart.py): a file that names no tracked file is the
// one it names from the report's folder or the nearest folder above it that holds it; one found
// nowhere, or tracked as written, stays as written.
TEST(GenuineReports, TestFilesWrittenFromAPackagesFolderAreTheRepositorys) {
  struct Case {
    std::string report;                // where the report lies in the repository
    std::vector<std::string> tracked;  // the files tracked at head
    std::string file;                  // each case's file in the facts
  } table[] = {
      {"packages/api/out/pytest-package.xml",
       {"packages/api/tests/test_cart.py", "packages/web/tests/test_cart.py", "README.md"},
       "packages/api/tests/test_cart.py"},
      {"packages/api/pytest-package.xml", {"packages/api/tests/test_cart.py"}, "packages/api/tests/test_cart.py"},
      {"packages/api/out/pytest-package.xml",
       {"tests/test_cart.py", "packages/api/tests/test_cart.py"},
       "tests/test_cart.py"},
      {"packages/api/out/pytest-package.xml", {"packages/web/tests/test_cart.py"}, "tests/test_cart.py"},
  };
  for (const auto& t : table) {
    auto ctx = bare_reader_ctx("/repo", FactKind::TestResult);
    ctx.tracked = t.tracked;
    auto input = fixture("pytest-package.xml");
    input.path = t.report;
    const auto r = read({input}, ctx, Format::Junit);
    ASSERT_EQ(r.facts.size(), 1u) << t.report;
    const auto& listed = r.facts[0].data->at("tests");
    ASSERT_EQ(listed.size(), 2u) << t.report;
    for (const auto& c : listed) {
      EXPECT_EQ(c.at("file"), t.file) << t.report << ": the case's file, written from the folder its runner ran in";
      EXPECT_EQ(c.at("id").get<std::string>().rfind(t.file + "::", 0), 0u) << t.report << " " << c.dump();
    }
    ASSERT_EQ(r.facts[0].data->at("failures").size(), 1u) << t.report;
    EXPECT_EQ(r.facts[0].data->at("failures")[0].at("file"), t.file) << t.report;
  }
}

// A coverage tool run in a package's folder writes its files from there (c8 and coverage.py in
// packages/a write src/index.js for packages/a/src/index.js), and its report lies in that folder
// or below it: a relative name is the tracked file it names from the folder its command ran in,
// else from the report's folder or the nearest one above it, else as written. Two packages of one
// monorepo each hold src/index.js: read as written, both reports' lines went to one key that
// names either file, and both files were read as not in any report.
TEST(GenuineReports, CoverageNamesWrittenFromAPackagesFolderAreTheRepositorys) {
  struct Report {
    std::string fixture, path;
  };
  struct Want {
    std::string file;
    bool in_report;
    std::vector<std::uint32_t> uncovered;  // of lines 1-11, all coverable when in a report
  };
  const std::vector<std::string> both{"packages/a/src/index.js", "packages/b/src/index.js", "packages/a/package.json",
                                      "packages/b/package.json"};
  struct Case {
    std::string what;
    std::vector<Report> reports;
    std::vector<std::string> tracked;
    std::string cwd;  // the folder a provider's command ran in
    std::vector<Want> want;
  } table[] = {
      {"each package's own report in its coverage folder",
       {{"c8-package-a.info", "packages/a/coverage/lcov.info"}, {"c8-package-b.info", "packages/b/coverage/lcov.info"}},
       both,
       "",
       {{"packages/a/src/index.js", true, {5, 8, 9, 10}}, {"packages/b/src/index.js", true, {5}}}},
      {"one package's report",
       {{"c8-package-b.info", "packages/b/coverage/lcov.info"}},
       both,
       "",
       {{"packages/a/src/index.js", false, {}}, {"packages/b/src/index.js", true, {5}}}},
      {"a report from a package beside the top's file of that name",
       {{"c8-package-a.info", "packages/a/coverage/lcov.info"}},
       {"src/index.js", "packages/a/src/index.js"},
       "",
       {{"src/index.js", false, {}}, {"packages/a/src/index.js", true, {5, 8, 9, 10}}}},
      {"a command's output, the command run in packages/b",
       {{"c8-package-b.info", "<stdout of c8>"}},
       both,
       "packages/b",
       {{"packages/a/src/index.js", false, {}}, {"packages/b/src/index.js", true, {5}}}},
      {"reports gathered in one folder cannot tell the package",
       {{"c8-package-a.info", "reports/a.info"}},
       both,
       "",
       {{"packages/a/src/index.js", false, {}}, {"packages/b/src/index.js", false, {}}}},
  };
  for (const auto& t : table) {
    auto ctx = bare_reader_ctx("/repo", FactKind::Coverage);
    ctx.collector = "coverage";
    ctx.tracked = t.tracked;
    ctx.cwd = t.cwd;
    for (const auto& w : t.want) ctx.changes.push_back(changed(w.file, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    std::vector<ReaderInput> inputs;
    for (const auto& r : t.reports) {
      inputs.push_back(fixture(r.fixture));
      inputs.back().path = r.path;
    }
    const auto r = read(inputs, ctx, Format::Lcov);
    ASSERT_EQ(r.facts.size(), t.want.size() + 1) << t.what;
    for (std::size_t i = 0; i < t.want.size(); ++i) {
      const auto& w = t.want[i];
      const auto& data = *r.facts[i].data;
      EXPECT_EQ(r.facts[i].subject, w.file) << t.what;
      EXPECT_EQ(data.at("inReport"), w.in_report) << t.what << ": " << w.file << " " << data.dump();
      if (!w.in_report) continue;
      EXPECT_EQ(data.at("coverableChanged"), 11) << t.what << ": " << w.file;
      EXPECT_EQ(data.at("coveredChanged"), 11 - w.uncovered.size()) << t.what << ": " << w.file;
      EXPECT_EQ(data.at("uncoveredLines"), Value(w.uncovered))
          << t.what << ": " << w.file << ", the lines c8's text report lists as uncovered";
    }
  }
}

// gcovr run in packages/api with -r . writes <source>.</source> and each file from there.
TEST(GenuineReports, GcovrCoberturaOfAPackagesFolder) {
  auto ctx = bare_reader_ctx("/repo", FactKind::Coverage);
  ctx.collector = "coverage";
  ctx.tracked = {"packages/api/src/calc.c", "packages/api/src/calc.h", "packages/web/src/calc.c",
                 "packages/web/src/calc.h"};
  std::vector<std::uint32_t> all(24);
  for (std::uint32_t i = 0; i < all.size(); ++i) all[i] = i + 1;
  ctx.changes = {changed("packages/api/src/calc.c", all), changed("packages/web/src/calc.c", all)};
  auto input = fixture("gcovr-package.xml");
  input.path = "packages/api/gcovr.xml";
  const auto r = read({input}, ctx, Format::Cobertura);
  ASSERT_EQ(r.facts.size(), 3u);
  const auto& api = *r.facts[0].data;
  EXPECT_EQ(r.facts[0].subject, "packages/api/src/calc.c");
  EXPECT_EQ(api.at("inReport"), true) << "gcovr's src/calc.c, from the folder its report lies in: " << api.dump();
  // gcovr's table: "src/calc.c 13 6 46% 6-8,20-23"
  EXPECT_EQ(api.at("coverableChanged"), 13) << api.dump();
  EXPECT_EQ(api.at("coveredChanged"), 6) << api.dump();
  EXPECT_EQ(api.at("uncoveredLines"), Value(std::vector<std::uint32_t>{6, 7, 8, 20, 21, 22, 23})) << api.dump();
  EXPECT_EQ(r.facts[1].subject, "packages/web/src/calc.c");
  EXPECT_EQ(r.facts[1].data->at("inReport"), false) << "the other package's file of that name has no report";
}

// Lines a change appends past the last one a report lists are a sign of a report of another
// version, unless the tool was told to leave them out: coverage.py's "# pragma: no cover" on a
// debug helper and a "__main__" block, istanbul's "ignore next", gcov's LCOV_EXCL_START, PHPUnit's
// "@codeCoverageIgnore" on a function after the class. Read as
// another version's, a file the tool measured was said to be absent from its report, "dangerous".
TEST(GenuineReports, LinesAToolWasToldToLeaveOutAreNoSignOfAnotherVersion) {
  const std::string py =
      "def f(x):\n    return x + 1\n\n\ndef debug(x):  # pragma: no cover\n    print(\"debugging\", x)\n"
      "    return x\n\n\nif __name__ == \"__main__\":  # pragma: no cover\n    debug(f(1))\n";
  const std::string js =
      "exports.f = function (x) {\n  return x + 1;\n};\n\n/* istanbul ignore next */\nexports.debug = function (x) {\n"
      "  console.log(\"debugging\", x);\n  return x;\n};\n";
  const std::string c =
      "#include <stdio.h>\n\nint add(int a, int b) {\n  return a + b;\n}\n\n"
      "/* LCOV_EXCL_START: a debugging aid the tests never run */\nvoid dump(int x) {\n"
      "  fprintf(stderr, \"%d\\n\", x);\n}\n/* LCOV_EXCL_STOP */\n";
  const std::string php =
      "<?php\nnamespace App;\n\nclass Util\n{\n    public static function f(int $x): int\n    {\n        return $x + "
      "1;\n"
      "    }\n}\n\n/** @codeCoverageIgnore */\nfunction debug($x)\n{\n    echo \"debugging \", $x;\n    return "
      "$x;\n}\n";
  std::string c_unmarked = c;
  c_unmarked.replace(c_unmarked.find("/* LCOV_EXCL_START"),
                     c_unmarked.find("*/\nvoid") + 3 - c_unmarked.find("/* LCOV"), "/* a debugging aid */\n");
  c_unmarked.replace(c_unmarked.find("/* LCOV_EXCL_STOP */"), 20, "");
  struct Case {
    std::string fixture, path;
    Format format;
    std::string file, head;
    std::vector<std::uint32_t> added;
    bool in_report;
  } table[] = {
      {"coverage-py-pragma.xml",
       "cov/coverage.xml",
       Format::Cobertura,
       "app/util.py",
       py,
       {3, 4, 5, 6, 7, 8, 9, 10, 11},
       true},
      {"nyc-ignore.info", "coverage/lcov.info", Format::Lcov, "lib/util.js", js, {4, 5, 6, 7, 8, 9}, true},
      {"lcov-excl-end.info", "coverage/lcov.info", Format::Lcov, "calc.c", c, {6, 7, 8, 9, 10, 11}, true},
      {"gcovr-excl-end.xml", "coverage/gcovr.xml", Format::Cobertura, "calc.c", c, {6, 7, 8, 9, 10, 11}, true},
      {"phpunit-ignore.xml",
       "reports/coverage.xml",
       Format::Cobertura,
       "src/Util.php",
       php,
       {11, 12, 13, 14, 15, 16, 17},
       true},
      // The same report beside a version of calc.c whose appended function no marker leaves out:
      // the report knows none of its lines, it is of another version.
      {"lcov-excl-end.info", "coverage/lcov.info", Format::Lcov, "calc.c", c_unmarked, {6, 7, 8, 9}, false},
  };
  for (const auto& t : table) {
    auto ctx = bare_reader_ctx("/tmp/fx-exclend", FactKind::Coverage);
    ctx.collector = "coverage";
    ctx.tracked = {t.file};
    ctx.changes = {changed(t.file, t.added)};
    ctx.head_rev = "head";
    ctx.read_at = [&t](const std::string&, const std::string& path) -> std::optional<std::string> {
      if (path == t.file) return t.head;
      return std::nullopt;
    };
    auto input = fixture(t.fixture);
    input.path = t.path;
    const auto r = read({input}, ctx, t.format);
    ASSERT_EQ(r.facts.size(), 2u) << t.fixture;
    const auto& f = r.facts[0];
    EXPECT_EQ(f.data->at("inReport"), t.in_report) << t.fixture << ": " << f.data->dump();
    EXPECT_EQ(f.data->contains("reportLacksLines"), !t.in_report) << t.fixture << ": " << f.data->dump();
    if (!t.in_report) continue;
    // The tools' own reports: app/util.py 2 statements, util.js and calc.c 100% of 2 lines,
    // PHPUnit's App\Util 100% of 1, none of them appended.
    EXPECT_EQ(f.data->at("coverableChanged"), 0) << t.fixture << ": " << f.data->dump();
    EXPECT_EQ(f.severity_hint, SeverityHint::Info) << t.fixture;
  }
}

// The cobertura reporter of node's test runner writes each <class> right in its <package>, with
// no <classes> around them: read through <classes> alone, the report held no file, and the
// change's files had no coverage fact at all, the summary 0 of 0.
TEST(GenuineReports, ClassesRightInTheirPackageAreRead) {
  for (const std::string root : {"/tmp/fx-nodecob.dvMf", "/home/runner/work/p/p"}) {
    auto ctx = bare_reader_ctx(root, FactKind::Coverage);
    ctx.collector = "coverage";
    ctx.tracked = {"src/sign.js", "test/sign.test.js"};
    ctx.changes = {changed("src/sign.js", {1, 2, 3, 4, 5, 6, 7, 8})};
    auto input = fixture("node-test-cobertura.xml");
    input.path = "cobertura.xml";
    const auto r = read({input}, ctx, Format::Cobertura);
    ASSERT_EQ(r.facts.size(), 2u) << root << ": no fact of src/sign.js";
    const auto& data = *r.facts[0].data;
    EXPECT_EQ(r.facts[0].subject, "src/sign.js");
    EXPECT_EQ(data.at("inReport"), true) << root << ": " << data.dump();
    // node's table: "src/sign.js | 87.50 | 66.67 | 100.00 | 5"
    EXPECT_EQ(data.at("coverableChanged"), 8) << root << ": " << data.dump();
    EXPECT_EQ(data.at("uncoveredLines"), Value(std::vector<std::uint32_t>{5})) << root << ": " << data.dump();
    EXPECT_EQ(r.facts[1].data->at("coveredChanged"), 7) << root;
  }
}

// A Clover report has a <coverage> root too, its files under <project>: read as Cobertura it covered
// no file, and a change to the files it measured read as having nothing to cover, the report among
// those read.
TEST(GenuineReports, ACloverReportIsNoCoberturaReport) {
  struct Case {
    std::string fixture, root, file;
  } table[] = {
      {"phpunit-clover.xml", "/tmp/w7-php.V0oZ", "src/Util.php"},
      {"nyc-clover.xml", "/tmp/fx-clover.tIJt", "src/sign.js"},
  };
  for (const auto& t : table) {
    auto ctx = bare_reader_ctx(t.root, FactKind::Coverage);
    ctx.collector = "coverage";
    ctx.tracked = {t.file};
    ctx.changes = {changed(t.file, {1, 2, 3})};
    auto input = fixture(t.fixture);
    input.path = "coverage/clover.xml";
    const auto r = read_reports({input}, ctx, Format::Cobertura);
    EXPECT_EQ(r.errors.size(), 1u) << t.fixture << ": the report read as one of no file";
    ASSERT_EQ(r.facts.size(), 2u) << t.fixture;
    EXPECT_EQ(r.facts[0].kind, FactKind::Unavailable) << t.fixture << ": " << r.facts[0].data->dump();
    EXPECT_EQ(r.facts[0].data->value("reason", ""),
              "cannot parse coverage/clover.xml: not a Cobertura report (a Clover report: its <coverage> holds "
              "<project>)")
        << t.fixture;
    EXPECT_EQ(r.facts[1].data->at("unreadable"), Value::parse(R"(["coverage/clover.xml"])"))
        << t.fixture << ": " << r.facts[1].data->dump();
  }
}

// A report listing lines past a file's end at head is of a longer version of it: coverage.py ran
// on app/util.py with a `scale` function before `clamp` that head does not hold. Read against
// head's lines, clamp's "if x < lo:" (line 10) was scale's uncovered return, and clamp's "x = lo",
// which the test never runs, was no line of the report.
TEST(GenuineReports, AReportListingLinesPastAFilesEndIsOfAnotherVersion) {
  const std::string sign =
      "def sign(x):\n    if x > 0:\n        return 1\n    if x < 0:\n        return -1\n    return 0\n\n\n";
  const std::string clamp = "def clamp(x, lo, hi):\n    if x < lo:\n        x = lo\n    return min(x, hi)\n";
  const std::string scale = "def scale(x, k):\n    return x * k\n\n\n";
  struct Case {
    std::string what, head;
    std::vector<std::uint32_t> added;
    bool in_report;
  } table[] = {
      {"head without scale (12 lines)", sign + clamp, {7, 8, 9, 10, 11, 12}, false},
      {"head without scale, its last line unended", sign + clamp.substr(0, clamp.size() - 1), {9, 10, 11, 12}, false},
      // The version the report is of: its lines, as coverage report -m says "12 5 58% 4-6, 10, 15".
      {"head as the report's version (16 lines)", sign + scale + clamp, {7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, true},
  };
  for (const auto& t : table) {
    auto ctx = bare_reader_ctx("/tmp/fx-stale.yEcT", FactKind::Coverage);
    ctx.collector = "coverage";
    ctx.tracked = {"app/__init__.py", "app/util.py"};
    ctx.changes = {changed("app/util.py", t.added)};
    ctx.head_rev = "head";
    ctx.read_at = [&t](const std::string&, const std::string& path) -> std::optional<std::string> {
      if (path == "app/util.py") return t.head;
      return std::nullopt;
    };
    auto input = fixture("coverage-py-longer.lcov");
    input.path = "coverage.lcov";
    const auto r = read({input}, ctx, Format::Lcov);
    ASSERT_EQ(r.facts.size(), 2u) << t.what;
    const auto& data = *r.facts[0].data;
    EXPECT_EQ(data.at("inReport"), t.in_report) << t.what << ": " << data.dump();
    EXPECT_EQ(data.contains("reportLacksLines"), !t.in_report)
        << t.what << ", lines 13 to 16 of the report lie past its end: " << data.dump();
    if (!t.in_report) {
      EXPECT_EQ(r.facts[0].severity_hint, SeverityHint::Dangerous) << t.what;
      EXPECT_EQ(r.facts[1].data->at("coverableChanged"), 0) << t.what << ": the report counts nothing of head";
      continue;
    }
    EXPECT_EQ(data.at("coverableChanged"), 6) << data.dump();
    EXPECT_EQ(data.at("uncoveredLines"), Value(std::vector<std::uint32_t>{10, 15})) << data.dump();
  }
}

// coverage.py run in packages/api writes app/util.py; packages/web holds its own app/util.py.
TEST(GenuineReports, CoveragePyLcovOfAPackagesFolder) {
  auto ctx = bare_reader_ctx("/repo", FactKind::Coverage);
  ctx.collector = "coverage";
  ctx.tracked = {"packages/api/app/__init__.py", "packages/api/app/util.py", "packages/web/app/__init__.py",
                 "packages/web/app/util.py"};
  ctx.changes = {changed("packages/api/app/util.py", {1, 2, 3, 4, 5, 6, 7, 8})};
  auto input = fixture("coverage-py-package.lcov");
  input.path = "packages/api/coverage.lcov";
  const auto r = read({input}, ctx, Format::Lcov);
  ASSERT_EQ(r.facts.size(), 2u);
  const auto& data = *r.facts[0].data;
  EXPECT_EQ(data.at("inReport"), true) << data.dump();
  // coverage report -m: "app/util.py 6 2 67% 4, 8"
  EXPECT_EQ(data.at("coverableChanged"), 6) << data.dump();
  EXPECT_EQ(data.at("coveredChanged"), 4) << data.dump();
  EXPECT_EQ(data.at("uncoveredLines"), Value(std::vector<std::uint32_t>{4, 8})) << data.dump();
}

// tap-xunit names each case after its TAP test point ("#2 totals its lines"), and
// TAP::Formatter::JUnit after its point in its file ("2 - adds an item"), a number that moves
// when a test is added before it or ava runs its files in another order: a test keeps its id from
// base to head, where its outcome is compared, without it.
TEST(GenuineReports, TestPointNumbersAreNoPartOfATestsId) {
  auto ctx = bare_reader_ctx("/repo", FactKind::TestResult);
  std::map<std::string, std::map<std::string, std::string>> got;  // by report: status by id
  for (const char* name :
       {"tap-xunit-base.xml", "tap-xunit-head.xml", "prove-points-base.xml", "prove-points-head.xml", "bats-base.xml",
        "bats-setup-file.xml", "prove-base.xml", "prove-head.xml", "prove-timer.xml"}) {
    const auto r = read({fixture(name)}, ctx, Format::Junit);
    ASSERT_EQ(r.facts.size(), 1u) << name;
    for (const auto& c : r.facts[0].data->at("tests")) got[name][c.at("id")] = c.at("status");
  }
  // bats 1.8 names every case after a failed setup_file "begin {its number in the run} {name}",
  // the failed setup_file a case of its file with no name; TAP::Formatter::JUnit each case
  // "{its number in its file} - {name}" (or "{number} {name}" where the TAP line has no dash),
  // beside the timing entries "(init)" and "(teardown)" under prove --timer, which are no tests
  // ("Files=2, Tests=5").
  const std::map<std::string, std::map<std::string, std::string>> want{
      {"tap-xunit-base.xml", {{"::totals its lines", "passed"}, {"::applies a discount", "passed"}}},
      {"tap-xunit-head.xml",
       {{"::starts empty", "passed"}, {"::totals its lines", "passed"}, {"::applies a discount", "failed"}}},
      // TAP::Formatter::JUnit numbers the points of each file: the file's suite is their class,
      // and cart.t's "Dubious" exit status 1 says again its one failed test ("Files=2, Tests=4").
      {"prove-points-base.xml",
       {{"cart_t::adds an item", "passed"},
        {"cart_t::totals the lines", "failed"},
        {"cart_t::3", "passed"},
        {"stock_t::adds an item", "passed"}}},
      {"prove-points-head.xml",
       {{"cart_t::starts empty", "passed"},
        {"cart_t::adds an item", "passed"},
        {"cart_t::totals the lines", "failed"},
        {"cart_t::4", "passed"},
        {"stock_t::adds an item", "passed"}}},
      {"bats-base.xml", {{"a.bats::connects", "passed"}, {"b.bats::adds", "passed"}, {"b.bats::subtracts", "failed"}}},
      {"bats-setup-file.xml", {{"a.bats::", "failed"}, {"b.bats::adds", "passed"}, {"b.bats::subtracts", "failed"}}},
      {"prove-base.xml", {{"a_t::adds", "passed"}, {"a_t::subtracts", "passed"}, {"b_t::connects", "passed"}}},
      {"prove-head.xml",
       {{"a_t::starts empty", "passed"},
        {"a_t::adds", "passed"},
        {"a_t::subtracts", "failed"},
        {"b_t::connects", "passed"}}},
      {"prove-timer.xml",
       {{"a_t::starts empty", "passed"},
        {"a_t::adds", "passed"},
        {"a_t::subtracts", "failed"},
        {"b_t::connects", "passed"},
        {"b_t::2", "passed"}}},
  };
  EXPECT_EQ(got, want) << "the test point's number read as part of the id: the same tests of base and head "
                          "have other ids, and the test that fails at head reads as a new one beside a removed one";
}

// node's test runner names each case "adds" of the class "test", of no file: the describe blocks
// its report nests the cases in are what tell its tests apart, and a test added in a block run
// first leaves the ids of the others alone.
TEST(GenuineReports, NodeTestsOfOneTitleAreNamedByTheirBlocks) {
  auto ctx = bare_reader_ctx("/repo", FactKind::TestResult);
  std::map<std::string, std::map<std::string, std::string>> got;  // by report: status by id
  for (const char* name : {"node-titles-base.xml", "node-titles-head.xml"}) {
    const auto r = read({fixture(name)}, ctx, Format::Junit);
    ASSERT_EQ(r.facts.size(), 1u) << name;
    for (const auto& c : r.facts[0].data->at("tests")) got[name][c.at("id")] = c.at("status");
  }
  const std::map<std::string, std::string> base{
      {"test::cart > adds", "passed"}, {"test::cart > empty > adds", "passed"}, {"test::stock > adds", "failed"}};
  std::map<std::string, std::string> head = base;
  head["test::coupon > adds"] = "passed";
  const std::map<std::string, std::map<std::string, std::string>> want{{"node-titles-base.xml", base},
                                                                       {"node-titles-head.xml", head}};
  EXPECT_EQ(got, want) << "the tests of one title told apart by their rank (test::adds, test::adds [2]...): "
                          "stock's failing test is test::adds [3] at head and [2] at base, and the test "
                          "added first takes the id of cart's";
}

// Failures a test was declared to have are no failures of the run: Catch2 counts those of a
// test tagged [!mayfail] or [!shouldfail] apart ("test cases: 4 | 1 passed | 1 failed | 2 failed
// as expected"), Boost.Test a test whose failed checks are no more than its expected_failures
// passed ("2 test cases out of 4 passed", "2 test cases out of 4 failed", "2 expected failures").
TEST(GenuineReports, FailuresATestExpectsAreNoFailures) {
  auto ctx = bare_reader_ctx("/repo", FactKind::TestResult);
  struct Case {
    std::string file;
    int total, passed, failed, skipped;
    std::map<std::string, std::string> statuses;
  } table[] = {
      {"catch2-mayfail.xml",
       4,
       1,
       1,
       2,
       {{"t.global::adds", "passed"},
        {"t.global::subtracts", "failed"},
        {"t.global::rounds", "skipped"},
        {"t.global::overflows", "skipped"}}},
      {"boost-expected-failures.xml",
       4,
       2,
       2,
       0,
       {{"cart::adds", "passed"},
        {"cart::rounds", "passed"},
        {"cart::truncates", "failed"},
        {"cart::subtracts", "failed"}}},
  };
  for (const auto& t : table) {
    const auto r = read({fixture(t.file)}, ctx, Format::Junit);
    ASSERT_EQ(r.facts.size(), 1u) << t.file;
    const auto& d = *r.facts[0].data;
    EXPECT_EQ(statuses_of(d), t.statuses) << t.file << ": a failure the test expects read as a failure of the run";
    EXPECT_EQ(d.at("total"), t.total) << t.file;
    EXPECT_EQ(d.at("passed"), t.passed) << t.file;
    EXPECT_EQ(d.at("failed"), t.failed) << t.file;
    EXPECT_EQ(d.at("skipped"), t.skipped) << t.file;
    EXPECT_EQ(d.at("failures").size(), static_cast<std::size_t>(t.failed)) << t.file;
  }
}

// TAP::Formatter::JUnit writes a test file's exit status as an error of its suite: Test::More
// exits with the number of its failed tests, which says again the failure of the case
// (prove: "Files=2, Tests=4", "Failed test:  3"); a file that died after its tests (status 255)
// failed beyond them ("Files=2, Tests=3", "Non-zero exit status: 255"), each such file apart.
TEST(GenuineReports, AnExitStatusThatCountsTheFailuresIsNoFailureBeyondThem) {
  auto ctx = bare_reader_ctx("/repo", FactKind::TestResult);
  struct Case {
    std::string file;
    int total, passed, failed;
    std::vector<std::string> failed_ids;
  } table[] = {
      {"prove-head.xml", 4, 3, 1, {"a_t::subtracts"}},
      {"prove-died.xml", 4, 3, 1, {"b_t"}},
      // Both files died: each failed beyond its cases, a failed case of its own.
      {"prove-died-both.xml", 5, 3, 2, {"cart_t", "stock_t"}},
  };
  for (const auto& t : table) {
    const auto r = read({fixture(t.file)}, ctx, Format::Junit);
    ASSERT_EQ(r.facts.size(), 1u) << t.file;
    const auto& d = *r.facts[0].data;
    std::vector<std::string> failed_ids;
    for (const auto& f : d.at("failures")) failed_ids.push_back(f.at("id"));
    EXPECT_EQ(failed_ids, t.failed_ids) << t.file
                                        << ": the exit status its failed test gave read as a failure of its own, or "
                                           "the exits of two files that died as one failure";
    EXPECT_EQ(d.at("total"), t.total) << t.file;
    EXPECT_EQ(d.at("passed"), t.passed) << t.file;
    EXPECT_EQ(d.at("failed"), t.failed) << t.file;
  }
}

// node-tap writes each file and subtest as a suite counting its own result, beside the case of
// that result in the suite around it, a skip or a to-do as a case of a "skip" or "todo" property,
// the file only on the cases that failed, and a file that did not load as a suite of no test that
// passed, the run alone failing. It counts the assertions (tap: "{ total: 5, pass: 2, fail: 1,
// todo: 1, skip: 1 }", "{ total: 5, pass: 3, todo: 1, skip: 1 }", then with a file that does
// not load "{ total: 6, pass: 3, fail: 1, todo: 1, skip: 1 }").
TEST(GenuineReports, SuitesThatCountTheirOwnResultsAreReadByTheirTests) {
  auto ctx = bare_reader_ctx("/repo", FactKind::TestResult);
  const std::map<std::string, std::string> green{{"test/cart.test.js::loads", "passed"},
                                                 {"test/cart.test.js::totals::adds", "passed"},
                                                 {"test/cart.test.js::totals::rounds", "passed"},
                                                 {"test/cart.test.js::totals::taxes", "skipped"},
                                                 {"test/cart.test.js::totals::discounts", "skipped"}};
  auto red = green;
  red["test/cart.test.js::totals::rounds"] = "failed";
  auto not_loaded = green;
  not_loaded["TAP Tests"] = "failed";
  struct Case {
    std::string file;
    int total, passed, failed, skipped;
    std::map<std::string, std::string> statuses;
  } table[] = {
      {"node-tap-red.xml", 5, 2, 1, 2, red},
      {"node-tap-green.xml", 5, 3, 0, 2, green},
      {"node-tap-not-loaded.xml", 6, 3, 1, 2, not_loaded},
  };
  for (const auto& t : table) {
    const auto r = read({fixture(t.file)}, ctx, Format::Junit);
    ASSERT_EQ(r.facts.size(), 1u) << t.file;
    const auto& d = *r.facts[0].data;
    EXPECT_EQ(statuses_of(d), t.statuses) << t.file
                                          << ": a subtest's own result read as a test, a skip as a pass, or a "
                                             "failing test under another id than when it passed";
    EXPECT_EQ(d.at("total"), t.total) << t.file;
    EXPECT_EQ(d.at("passed"), t.passed) << t.file;
    EXPECT_EQ(d.at("failed"), t.failed) << t.file;
    EXPECT_EQ(d.at("skipped"), t.skipped) << t.file;
  }
}

// Counts a report writes in its own sense: Criterion counts a crashed test among its "failures"
// and its "errors" both ("Tested: 6 | Passing: 3 | Failing: 3 | Crashing: 2", two skipped beside);
// QtTest 5 counts in "errors" the messages it logged and writes a skip as a comment ("Totals: 6
// passed, 2 failed, 1 skipped", a passing data row beside the failing one in no case); common_test's
// surefire hook lists the configuration functions that ran ("2 ok, 3 failed, 2 skipped of 7 test
// cases", then "FAILED {hooked_SUITE,init_per_suite}"). Each test is named by its suite where
// its report gives it no class.
TEST(GenuineReports, CountsInTheRunnersOwnSense) {
  struct Case {
    std::string file, root;
    int total, passed, failed, skipped;
    std::map<std::string, std::string> statuses;
  } table[] = {
      {"criterion.xml",
       "/repo",
       8,
       3,
       3,
       2,
       {{"second::passes", "passed"},
        {"outer::skips_inside", "skipped"},
        {"outer::passes", "passed"},
        {"outer::fails", "failed"},
        {"outer::exits", "passed"},
        {"outer::errors", "failed"},
        {"outer::skipped", "skipped"},
        {"hooked::under_setup", "failed"}}},
      {"qtest5.xml",
       "/repo",
       8,
       5,
       2,
       1,
       {{"Cart::initTestCase", "passed"},
        {"Cart::passes", "passed"},
        {"Cart::fails", "failed"},
        {"Cart::skipped", "skipped"},
        {"Cart::expected", "passed"},
        {"Cart::param", "failed"},
        {"Cart::warns", "passed"},
        {"Cart::cleanupTestCase", "passed"}}},
      {"common-test-surefire.xml",
       "/tmp/w6-ct.1uvL",
       8,
       2,
       4,
       2,
       {{"test/hooked_SUITE.erl::init_per_suite", "failed"},
        {"test/hooked_SUITE.erl::never_runs", "skipped"},
        {"test/cart_SUITE.erl::passes", "passed"},
        {"test/cart_SUITE.erl::fails", "failed"},
        {"test/cart_SUITE.erl::errors", "failed"},
        {"test/cart_SUITE.erl::skipped", "skipped"},
        {"test/cart_SUITE.erl::in_group", "passed"},
        {"test/cart_SUITE.erl::in_group_fails", "failed"}}},
  };
  for (const auto& t : table) {
    auto ctx = bare_reader_ctx(t.root, FactKind::TestResult);
    const auto r = read({fixture(t.file)}, ctx, Format::Junit);
    ASSERT_EQ(r.facts.size(), 1u) << t.file;
    const auto& d = *r.facts[0].data;
    EXPECT_EQ(statuses_of(d), t.statuses)
        << t.file
        << ": a count read as failures no case holds, a skip as a pass, a configuration "
           "function as a test, or a test not named by its suite";
    EXPECT_EQ(d.at("total"), t.total) << t.file;
    EXPECT_EQ(d.at("passed"), t.passed) << t.file;
    EXPECT_EQ(d.at("failed"), t.failed) << t.file;
    EXPECT_EQ(d.at("skipped"), t.skipped) << t.file;
  }
}

// busted names a case's class by its place, "spec/cart_spec.lua:3": the file, and a line that
// moves when a test is added above it (head adds "cart starts empty" first and fixes "cart
// totals"). A test keeps its id from base to head, its file the file of its tests.
TEST(GenuineReports, ATestsLineIsNoPartOfItsId) {
  auto ctx = bare_reader_ctx("/repo", FactKind::TestResult);
  const std::map<std::string, std::map<std::string, std::string>> want{
      {"busted-base.xml", {{"spec/cart_spec.lua::cart adds", "passed"}, {"spec/cart_spec.lua::cart totals", "failed"}}},
      {"busted-head.xml",
       {{"spec/cart_spec.lua::cart starts empty", "passed"},
        {"spec/cart_spec.lua::cart adds", "passed"},
        {"spec/cart_spec.lua::cart totals", "passed"}}}};
  for (const auto& [file, statuses] : want) {
    const auto r = read({fixture(file)}, ctx, Format::Junit);
    ASSERT_EQ(r.facts.size(), 1u) << file;
    std::map<std::string, std::string> got;
    for (const auto& c : r.facts[0].data->at("tests")) {
      got[c.at("id")] = c.at("status");
      EXPECT_EQ(c.at("file"), "spec/cart_spec.lua") << file << ": the test's file not read from its place";
    }
    EXPECT_EQ(got, statuses) << file << ": the line of a test's place read as part of its id";
  }
}

// cmocka names a case by its test alone and a report's suite by its group (one binary running its
// groups "cart" and "order", each with a test "totals", writes a document each into one file;
// head runs a group "alpha" before them, its "totals" failing); Boost.Test names a test of its
// master suite by itself and the suite by its module (two binaries, billing and cart, each with
// "adds" and "totals"). Each such test is its suite's: one of another suite, or one added before
// it, changes no other test's id.
TEST(GenuineReports, TestsOfNoClassAreTheirSuites) {
  auto ctx = bare_reader_ctx("/repo", FactKind::TestResult);
  using Ids = std::vector<std::pair<std::string, std::string>>;
  const std::map<std::string, Ids> want{
      {"cmocka-groups-base.xml", {{"cart::totals", "passed"}, {"cart::adds", "passed"}, {"order::totals", "passed"}}},
      {"cmocka-groups-head.xml",
       {{"alpha::totals", "failed"},
        {"cart::totals", "passed"},
        {"cart::adds", "passed"},
        {"order::totals", "passed"}}},
      {"cmocka-billing.xml", {{"billing::totals", "failed"}, {"billing::other", "passed"}}},
      {"boost-billing.xml", {{"billing::adds", "failed"}, {"billing::totals", "passed"}}},
      {"boost-cart.xml", {{"cart::adds", "passed"}, {"cart::totals", "passed"}}}};
  for (const auto& [file, ids] : want) {
    const auto r = read({fixture(file)}, ctx, Format::Junit);
    ASSERT_EQ(r.facts.size(), 1u) << file;
    Ids got;
    for (const auto& c : r.facts[0].data->at("tests")) got.emplace_back(c.at("id"), c.at("status"));
    EXPECT_EQ(got, ids) << file
                        << ": a test of no class not named by its suite: tests of one name in two suites are told "
                           "apart by their rank alone, which a suite added before them moves";
  }
}

// Reports that write each run of a test as a case of its own: busted --repeat=2 a suite per run,
// "Run 1 of 2" and "Run 2 of 2" (busted: "1 success / 1 failure / 1 error", then "2 successes / 1
// failure / 0 errors"); pytest's flaky plugin a case per run in one suite that counts the test
// once (pytest: "1 failed, 2 passed"). Each test is one, the last run standing.
TEST(GenuineReports, RepeatedRunsAreOneTestEach) {
  auto ctx = bare_reader_ctx("/repo", FactKind::TestResult);
  struct Case {
    std::string file;
    int total, passed, failed, flaky;
    std::map<std::string, std::string> statuses;
  } table[] = {
      {"busted-repeat.xml",
       3,
       2,
       1,
       1,
       {{"spec/cart_spec.lua::cart adds", "passed"},
        {"spec/cart_spec.lua::cart connects", "flaky"},
        {"spec/cart_spec.lua::cart totals", "failed"}}},
      // The failed run before the last is written bare: no sign of it is left.
      {"pytest-flaky.xml",
       3,
       2,
       1,
       0,
       {{"tests.test_a::test_passes", "passed"},
        {"tests.test_a::test_fails_once", "passed"},
        {"tests.test_a::test_fails_always", "failed"}}},
  };
  for (const auto& t : table) {
    const auto r = read({fixture(t.file)}, ctx, Format::Junit);
    ASSERT_EQ(r.facts.size(), 1u) << t.file;
    const auto& d = *r.facts[0].data;
    EXPECT_EQ(statuses_of(d), t.statuses) << t.file << ": a test of two runs read as two tests";
    EXPECT_EQ(d.at("total"), t.total) << t.file;
    EXPECT_EQ(d.at("passed"), t.passed) << t.file;
    EXPECT_EQ(d.at("failed"), t.failed) << t.file;
    EXPECT_EQ(d.at("flaky"), t.flaky) << t.file;
  }
}

// TAP::Formatter::JUnit writes each byte of a description outside ASCII as "[\xc3]"; the tests
// are named as prove printed them ("ok 1 - passes ünï", "not ok 2 - déjà vu :: [x]").
TEST(GenuineReports, BytesAReportEscapedAreTheTestsName) {
  auto ctx = bare_reader_ctx("/repo", FactKind::TestResult);
  const auto r = read({fixture("prove-bytes.xml")}, ctx, Format::Junit);
  ASSERT_EQ(r.facts.size(), 1u);
  const auto statuses = statuses_of(*r.facts[0].data);
  const std::map<std::string, std::string> want{{"sub_cart_t::passes \u00fcn\u00ef", "passed"},
                                                {"sub_cart_t::d\u00e9j\u00e0 vu :: [x]", "failed"}};
  EXPECT_EQ(statuses, want) << "a name read with the escapes its report wrote for its bytes";
}

// What a reviewer counts on, from one batch of genuine reports: different tests never merge, a
// rerun within one CI job is one flaky test, a failure in any other report of the batch is a
// failure (another environment or job is no rerun), and tests that never ran are skipped.
TEST(GenuineReports, JunitCountsOfOneBatch) {
  auto ctx = bare_reader_ctx("/repo", FactKind::TestResult);
  ctx.collector = "test-result";
  struct Case {
    std::vector<std::string> files;
    std::optional<std::string> job;  // the CI job of every report, none for local ones
    int total, passed, failed, skipped, flaky;
    SeverityHint severity;
    std::vector<std::pair<std::string, std::string>> statuses;  // id and status under "tests"
    std::vector<std::string> failed_in;                         // the report of each failure, in a batch of several
  } table[] = {
      {{"gtest-two-suites.xml"},
       {},
       2,
       1,
       1,
       0,
       0,
       SeverityHint::Breaking,
       {{"math_test.cpp::Add::HandlesZero", "passed"}, {"math_test.cpp::Sub::HandlesZero", "failed"}},
       {}},
      {{"gtest-rerun-1.xml", "gtest-rerun-2.xml"},
       {"unit"},
       2,
       2,
       0,
       0,
       1,
       SeverityHint::Dangerous,
       {{"net_test.cpp::Net::Resolves", "passed"}, {"net_test.cpp::Net::RetriesConnection", "flaky"}},
       {}},
      {{"gtest-rerun-2.xml", "gtest-rerun-1.xml"},
       {"unit"},
       2,
       1,
       1,
       0,
       0,
       SeverityHint::Breaking,
       {{"net_test.cpp::Net::Resolves", "passed"}, {"net_test.cpp::Net::RetriesConnection", "failed"}},
       {"gtest-rerun-1.xml"}},
      // Local reports: every case of each counts, and the failure of one stays a failure.
      {{"gtest-rerun-1.xml", "gtest-rerun-2.xml"},
       {},
       4,
       3,
       1,
       0,
       0,
       SeverityHint::Breaking,
       {{"net_test.cpp::Net::Resolves", "passed"},
        {"net_test.cpp::Net::RetriesConnection", "failed"},
        {"net_test.cpp::Net::Resolves", "passed"},
        {"net_test.cpp::Net::RetriesConnection", "passed"}},
       {"gtest-rerun-1.xml"}},
      {{"jest-node.xml", "jest-jsdom.xml"},
       {},
       6,
       3,
       1,
       2,
       0,
       SeverityHint::Breaking,
       {{"sum adds::sum adds", "passed"},
        {"sum handles overflow::sum handles overflow", "skipped"},
        {"sum runs outside a browser::sum runs outside a browser", "passed"},
        {"sum adds::sum adds", "passed"},
        {"sum handles overflow::sum handles overflow", "skipped"},
        {"sum runs outside a browser::sum runs outside a browser", "failed"}},
       {"jest-jsdom.xml"}},
      {{"jest-node.xml"},
       {},
       3,
       2,
       0,
       1,
       0,
       SeverityHint::Info,
       {{"sum adds::sum adds", "passed"},
        {"sum handles overflow::sum handles overflow", "skipped"},
        {"sum runs outside a browser::sum runs outside a browser", "passed"}},
       {}},
      {{"gtest-disabled.xml"},
       {},
       2,
       1,
       0,
       1,
       0,
       SeverityHint::Info,
       {{"skip_test.cpp::Parser::ReadsNumbers", "passed"}, {"skip_test.cpp::Parser::DISABLED_ReadsDates", "skipped"}},
       {}},
      {{"ctest-disabled.xml"},
       {},
       2,
       1,
       0,
       1,
       0,
       SeverityHint::Info,
       {{"parses::parses", "passed"}, {"talks_to_db::talks_to_db", "skipped"}},
       {}},
      // pytest counts each skip a case holds in its suite's skipped="3": an xfail whose teardown
      // failed holds two, a skip whose teardown failed one beside its error. No test is unlisted.
      {{"pytest-teardown-skips.xml"},
       {},
       3,
       1,
       1,
       1,
       0,
       SeverityHint::Breaking,
       {{"tests.test_cleanup::test_reads_config", "passed"},
        {"tests.test_cleanup::test_needs_network", "failed"},
        {"tests.test_cleanup::test_reads_dates", "skipped"}},
       {}},
      // mocha lists the failure of its after-all hook as a case its suite does not count: the
      // test beside it ran and passed.
      {{"mocha-after-hook.xml"},
       {},
       2,
       1,
       1,
       0,
       0,
       SeverityHint::Breaking,
       {{"/tmp/fx-reports/mh/test/cache.test.js::stores a value::cache stores a value", "passed"},
        {"/tmp/fx-reports/mh/test/cache.test.js::\"after all\" hook for \"stores a value\"::cache \"after all\" hook "
         "for \"stores a value\"",
         "failed"}},
       {}},
      // The same in mocha-junit-reporter's Jenkins mode, the hook's title its name.
      {{"mocha-jenkins-hook.xml"},
       {},
       2,
       1,
       1,
       0,
       0,
       SeverityHint::Breaking,
       {{"/tmp/fx-mocha.6uYh/test/cache.test.js::cache::stores a value", "passed"},
        {"/tmp/fx-mocha.6uYh/test/cache.test.js::cache::\"after all\" hook for \"stores a value\"", "failed"}},
       {}},
      // node's test runner writes a test with subtests as a suite of them, and its own failure
      // nowhere but in the summary closing the report ("fail 1").
      {{"node-subtests.xml"},
       {},
       4,
       3,
       1,
       0,
       0,
       SeverityHint::Breaking,
       {{"test::reads an empty config", "passed"},
        {"test::reads a config > reads its keys", "passed"},
        {"test::reads a config > reads its values", "passed"},
        {"node-subtests.xml", "failed"}},
       {}},
      // The same beside a test that fails in a case of its own: node counts both failures.
      {{"node-subtests-beside.xml"},
       {},
       5,
       3,
       2,
       0,
       0,
       SeverityHint::Breaking,
       {{"test::reads an empty config", "failed"},
        {"test::reads a path", "passed"},
        {"test::reads a config > reads its keys", "passed"},
        {"test::reads a config > reads its values", "passed"},
        {"node-subtests-beside.xml", "failed"}},
       {}},
      // doctest counts assertions in a suite's tests="1": two tests that assert nothing are listed
      // beyond that count, said to have run, and passed.
      {{"doctest-no-assertion.xml"},
       {},
       3,
       2,
       1,
       0,
       0,
       SeverityHint::Breaking,
       {{"parse_test.cpp::parses an empty text", "passed"},
        {"parse_test.cpp::parses a number", "failed"},
        {"parse_test.cpp::parses a list", "passed"}},
       {}},
      // Each test file ended "Dubious", an error of its suite outside its cases: cart.t's exit
      // status 1 says again its one failed test ("Tests: 5 Failed: 1"), dies.t's 255 (a plan not run
      // to its end) is a failure beyond its cases, a failed case named by its suite.
      {{"prove-dubious.xml"},
       {},
       7,
       5,
       2,
       0,
       0,
       SeverityHint::Breaking,
       {{"cart_t::adds an item", "passed"},
        {"cart_t::fails to add", "failed"},
        {"cart_t::3", "passed"},
        {"cart_t::todo failing", "passed"},
        {"cart_t::compares", "passed"},
        {"dies_t::first", "passed"},
        {"dies_t", "failed"}},
       {}},
      // Three reports merged into one root, node's summary kept after node's cases: it tells of
      // those alone, and the merged report reads as its three reports read together.
      {{"jrm-merged.xml"},
       {},
       10,
       5,
       3,
       2,
       0,
       SeverityHint::Breaking,
       {{"test::reads an empty config", "failed"},
        {"test::reads a path", "passed"},
        {"test::reads a config > reads its keys", "passed"},
        {"test::reads a config > reads its values", "passed"},
        {"/tmp/fx-reports/mh/test/cache.test.js::stores a value::cache stores a value", "passed"},
        {"/tmp/fx-reports/mh/test/cache.test.js::\"after all\" hook for \"stores a value\"::cache \"after all\" hook "
         "for \"stores a value\"",
         "failed"},
        {"sum adds::sum adds", "passed"},
        {"sum handles overflow::sum handles overflow", "skipped"},
        {"sum handles strings::sum handles strings", "skipped"},
        {"jrm-merged.xml", "failed"}},
       {}},
      {{"node-subtests-beside.xml", "mocha-after-hook.xml", "jest-todo.xml"},
       {},
       10,
       5,
       3,
       2,
       0,
       SeverityHint::Breaking,
       {{"test::reads an empty config", "failed"},
        {"test::reads a path", "passed"},
        {"test::reads a config > reads its keys", "passed"},
        {"test::reads a config > reads its values", "passed"},
        {"node-subtests-beside.xml", "failed"},
        {"/tmp/fx-reports/mh/test/cache.test.js::stores a value::cache stores a value", "passed"},
        {"/tmp/fx-reports/mh/test/cache.test.js::\"after all\" hook for \"stores a value\"::cache \"after all\" hook "
         "for \"stores a value\"",
         "failed"},
        {"sum adds::sum adds", "passed"},
        {"sum handles overflow::sum handles overflow", "skipped"},
        {"sum handles strings::sum handles strings", "skipped"}},
       {"node-subtests-beside.xml", "node-subtests-beside.xml", "mocha-after-hook.xml"}},
      // Boost.Test counts no skipped test in tests="2", beside the disabled one it lists: the
      // quick test that passed (timed under a millisecond, one assertion counted) is no to-do.
      {{"boost-disabled.xml"},
       {},
       3,
       1,
       1,
       1,
       0,
       SeverityHint::Breaking,
       {{"cart::adds", "passed"}, {"cart::removes", "failed"}, {"cart::totals", "skipped"}},
       {}},
      // Ant lists the failure of an @AfterClass as a case its suite does not count: both tests,
      // one timed "0.0", ran and passed.
      {{"ant-after-class.xml"},
       {},
       3,
       2,
       1,
       0,
       0,
       SeverityHint::Breaking,
       {{"shop.AfterTest::closes", "passed"},
        {"shop.AfterTest::opens", "passed"},
        {"junit.framework.TestSuite::shop.AfterTest", "failed"}},
       {}},
      // CTest counts a test it could not run as failed (its executable missing, the fixture it
      // needs failed); its skip code and skip expression skip.
      {{"ctest-not-run.xml"},
       {},
       6,
       1,
       3,
       2,
       0,
       SeverityHint::Breaking,
       {{"parses::parses", "passed"},
        {"renders::renders", "failed"},
        {"needs_gpu::needs_gpu", "skipped"},
        {"needs_net::needs_net", "skipped"},
        {"db_up::db_up", "failed"},
        {"queries::queries", "failed"}},
       {}},
      {{"jest-todo.xml"},
       {},
       3,
       1,
       0,
       2,
       0,
       SeverityHint::Info,
       {{"sum adds::sum adds", "passed"},
        {"sum handles overflow::sum handles overflow", "skipped"},
        {"sum handles strings::sum handles strings", "skipped"}},
       {}},
      // Passing tests timed 0 like the to-do: the test source names the to-do.
      {{"jest-todo-quick.xml"},
       {},
       6,
       5,
       0,
       1,
       0,
       SeverityHint::Info,
       {{"parse reads one::parse reads one", "passed"},
        {"parse reads two::parse reads two", "passed"},
        {"parse reads dates::parse reads dates", "skipped"},
        {"parse reads three::parse reads three", "passed"},
        {"parse reads four::parse reads four", "passed"},
        {"parse reads five::parse reads five", "passed"}},
       {}},
      // The same with jest-junit's templates as projects set them: the blocks' titles are the
      // class name, the test's own the name.
      {{"jest-todo-templates.xml"},
       {},
       6,
       5,
       0,
       1,
       0,
       SeverityHint::Info,
       {{"test/parse.test.js::parse::reads one", "passed"},
        {"test/parse.test.js::parse::reads two", "passed"},
        {"test/parse.test.js::parse::reads dates", "skipped"},
        {"test/parse.test.js::parse::reads three", "passed"},
        {"test/parse.test.js::parse::reads four", "passed"},
        {"test/parse.test.js::parse::reads five", "passed"}},
       {}},
      // jest-junit lists the error of an afterAll hook as a case its suite does not count,
      // beside the to-do it does not count either: the to-do is the one left out and skipped.
      {{"jest-after-all.xml"},
       {},
       4,
       2,
       1,
       1,
       0,
       SeverityHint::Breaking,
       {{" waits:: waits", "passed"},
        {" evicts the oldest entry:: evicts the oldest entry", "skipped"},
        {"cache stores a value::cache stores a value", "passed"},
        {" Test execution failure: could be caused by test hooks like 'afterAll'.:: Test execution failure: could "
         "be caused by test hooks like 'afterAll'.",
         "failed"}},
       {}},
      // node counts a to-do test that ran and failed a to-do, not a failure, though its report
      // writes the failure beside the to-do's skipped element.
      {{"node-todo-fails.xml"},
       {},
       3,
       1,
       0,
       2,
       0,
       SeverityHint::Info,
       {{"test::stores a value", "passed"},
        {"test::evicts the oldest entry", "skipped"},
        {"test::expires entries", "skipped"}},
       {}},
      // A file that does not load is one failed test, though jest-junit writes it twice.
      {{"jest-suite-failed.xml"},
       {},
       2,
       1,
       1,
       0,
       0,
       SeverityHint::Breaking,
       {{" parses a number:: parses a number", "passed"}, {"Test suite failed to run::format.test.js", "failed"}},
       {}},
  };
  // The sources at head, as the run reads them.
  ctx.head_rev = "head";
  ctx.tracked = {"src/parse.js", "test/parse.test.js"};
  ctx.read_at = [](const std::string& rev, const std::string& path) -> std::optional<std::string> {
    if (rev != "head" || path != "test/parse.test.js") return std::nullopt;
    return fixture("jest-todo-quick.test.js").text;
  };
  for (const auto& t : table) {
    std::vector<ReaderInput> inputs;
    std::string label;
    for (const auto& f : t.files) {
      inputs.push_back(fixture(f));
      inputs.back().job = t.job;
      label += f + " ";
    }
    const auto r = read(inputs, ctx, Format::Junit);
    ASSERT_EQ(r.facts.size(), 1u) << label;
    const auto& d = *r.facts[0].data;
    EXPECT_EQ(d.at("total"), t.total) << label;
    EXPECT_EQ(d.at("passed"), t.passed) << label;
    EXPECT_EQ(d.at("failed"), t.failed) << label;
    EXPECT_EQ(d.at("skipped"), t.skipped) << label;
    EXPECT_EQ(d.at("flaky"), t.flaky) << label;
    EXPECT_EQ(r.facts[0].severity_hint, t.severity) << label;
    Value reports = Value::array();
    for (const auto& f : t.files) reports.push_back(f);
    EXPECT_EQ(d.at("reports"), reports) << label << "lists every report of the batch";
    ASSERT_EQ(d.at("tests").size(), t.statuses.size()) << label << vintrel_core::json::to_compact(d.at("tests"));
    for (std::size_t i = 0; i < t.statuses.size(); ++i) {
      EXPECT_EQ(d.at("tests")[i]["id"], t.statuses[i].first) << label;
      EXPECT_EQ(d.at("tests")[i]["status"], t.statuses[i].second) << label << t.statuses[i].first;
    }
    ASSERT_EQ(d.at("failures").size(), static_cast<std::size_t>(t.failed)) << label;
    for (std::size_t i = 0; i < d.at("failures").size(); ++i) {
      const auto& failure = d.at("failures")[i];
      EXPECT_EQ(failure.size(), 3u) << label << vintrel_core::json::to_compact(failure) << ": id, file, message";
      if (t.files.size() == 1) continue;
      const std::string message = failure.at("message").get<std::string>();
      const std::string in = "in " + t.failed_in.at(i);
      EXPECT_TRUE(message == in || message.ends_with(" (" + in + ")"))
          << label << message << ": the message names the report that failed";
    }
  }
  // The flaky rerun keeps the failure of its first run for the reviewer.
  auto first = fixture("gtest-rerun-1.xml"), second = fixture("gtest-rerun-2.xml");
  first.job = second.job = "unit";
  const auto rerun = read({first, second}, ctx, Format::Junit);
  ASSERT_EQ(rerun.facts.size(), 1u);
  EXPECT_EQ(rerun.facts[0].data->at("flakyTests"), Value::array({"net_test.cpp::Net::RetriesConnection"}));
  EXPECT_EQ(rerun.facts[0].data->at("failures"), Value::array());
}

// Reports that hold no test case (pytest's "no tests ran", libtest's binaries aborted before
// their report, then the empty document of the doc tests) give no result and say so.
TEST(GenuineReports, JunitReportsOfNoTestCaseAreSaid) {
  auto ctx = bare_reader_ctx("/repo", FactKind::TestResult);
  ctx.collector = "test-result";
  const auto r = read({fixture("pytest-empty.xml"), fixture("libtest-aborted.xml")}, ctx, Format::Junit);
  ASSERT_EQ(r.facts.size(), 1u) << "one fact says why there is no result";
  EXPECT_EQ(r.facts[0].kind, FactKind::Unavailable);
  EXPECT_EQ(r.facts[0].data->at("reason"), "no test case in pytest-empty.xml, libtest-aborted.xml");
  EXPECT_EQ(r.facts[0].source.path, "pytest-empty.xml");
  EXPECT_TRUE(r.errors.empty()) << "both reports read";
}

TEST(GenuineReports, LcovAndCobertura) {
  auto ctx = bare_reader_ctx("/tmp/i30-fx/cov", FactKind::Coverage);
  ctx.collector = "coverage";
  ctx.changes = {changed("shapes.cpp", {3, 4, 8, 20})};
  for (auto [file, format] :
       {std::pair{"lcov.info", Format::Lcov}, std::pair{"gcovr-cobertura.xml", Format::Cobertura}}) {
    const auto r = read({fixture(file)}, ctx, format);
    ASSERT_EQ(r.facts.size(), 2u) << file;
    EXPECT_EQ(r.facts[0].subject, "shapes.cpp");
    EXPECT_EQ(
        vintrel_core::json::to_compact(*r.facts[0].data),
        R"({"inReport":true,"changedLines":4,"coverableChanged":3,"coveredChanged":1,"uncoveredLines":[4,8],"percent":33.3})")
        << file;
    EXPECT_EQ(r.facts[0].source.line, 4u);
    EXPECT_EQ(r.facts[0].source.end_line, 8u);
    EXPECT_EQ(r.facts[1].data->at("percent"), 33.3);
  }
  // The LCOV report read from another folder: its key still finds the one tracked file.
  auto elsewhere = bare_reader_ctx("/home/ci/build", FactKind::Coverage);
  elsewhere.changes = {changed("cov/shapes.cpp", {2, 4})};
  elsewhere.tracked = {"cov/shapes.cpp", "README.md"};
  const auto r = read({fixture("lcov.info")}, elsewhere, Format::Lcov);
  ASSERT_EQ(r.facts.size(), 2u);
  EXPECT_EQ(r.facts[0].data->at("coveredChanged"), 1);

  auto py = bare_reader_ctx("/tmp/i30-fx/py", FactKind::Coverage);
  py.changes = {changed("mathlib.py", {7, 8, 9, 10})};
  const auto p = read({fixture("coverage-py.xml")}, py, Format::Cobertura);
  ASSERT_EQ(p.facts.size(), 2u);
  EXPECT_EQ(p.facts[0].data->at("uncoveredLines"), Value::parse("[8,9,10]"));
  EXPECT_EQ(p.facts[0].data->at("percent"), 25);
}

// coverage.py measuring two source folders names each file from the one of them that holds it:
// shapes/area.py is under the second source, src, not under lib.
TEST(GenuineReports, CoberturaOfSeveralSources) {
  auto ctx = bare_reader_ctx("/tmp/fx-pysrc.ZmIh", FactKind::Coverage);
  ctx.collector = "coverage";
  ctx.changes = {changed("lib/units/convert.py", {1, 2, 3, 4, 5, 6, 7, 8}),
                 changed("src/shapes/area.py", {1, 2, 3, 4, 5, 6, 7, 8})};
  const auto r = read({fixture("coverage-py-sources.xml")}, ctx, Format::Cobertura);
  ASSERT_EQ(r.facts.size(), 3u);
  EXPECT_EQ(r.facts[0].subject, "lib/units/convert.py");
  EXPECT_EQ(
      vintrel_core::json::to_compact(*r.facts[0].data),
      R"({"inReport":true,"changedLines":8,"coverableChanged":6,"coveredChanged":3,"uncoveredLines":[6,7,8],"percent":50})");
  EXPECT_EQ(r.facts[1].subject, "src/shapes/area.py");
  EXPECT_EQ(
      vintrel_core::json::to_compact(*r.facts[1].data),
      R"({"inReport":true,"changedLines":8,"coverableChanged":6,"coveredChanged":5,"uncoveredLines":[7],"percent":83.3})")
      << "the file under the second source is read";
  // coverage report: "TOTAL 12 4 67%"
  EXPECT_EQ(r.facts[2].data->at("coverableChanged"), 12);
  EXPECT_EQ(r.facts[2].data->at("coveredChanged"), 8);

  // The files at head tell the source: a file of the change under lib that the report's
  // shapes/area.py may name is not given the lines of src's, which alone is at head.
  ctx.changes = {changed("lib/shapes/area.py", {1, 2, 3, 4, 5, 6, 7, 8})};
  ctx.tracked = {"lib/units/__init__.py", "lib/units/convert.py", "src/shapes/__init__.py", "src/shapes/area.py",
                 "lib/shapes/area.py"};
  const auto two = read({fixture("coverage-py-sources.xml")}, ctx, Format::Cobertura);
  ASSERT_EQ(two.facts.size(), 2u);
  EXPECT_EQ(two.facts[0].subject, "lib/shapes/area.py");
  EXPECT_EQ(two.facts[0].data->at("inReport"), false)
      << "both sources hold a shapes/area.py: the report cannot say which it covers";
  ctx.tracked = {"lib/units/convert.py", "src/shapes/area.py"};
  ctx.changes = {changed("src/shapes/area.py", {7, 8})};
  const auto one = read({fixture("coverage-py-sources.xml")}, ctx, Format::Cobertura);
  ASSERT_EQ(one.facts.size(), 2u);
  EXPECT_EQ(one.facts[0].data->at("uncoveredLines"), Value::parse("[7]"));
}

// Spectral places a document's parse error after its last line, where YAML ended: the change
// adds every line of api/broken.yaml (three), and its parse error, on line 4, was told nowhere.
TEST(GenuineReports, AFindingPastTheEndOfAFileTheChangeAddsIsOnIt) {
  auto ctx = bare_reader_ctx("/tmp/w7-eof.bDXp", FactKind::RuleViolation);
  auto added = changed("api/broken.yaml", {1, 2, 3});
  added.status = vintrel_core::model::Change::Added;
  ctx.changes = {added};
  auto r = read({fixture("spectral-eof.sarif")}, ctx, Format::Sarif);
  std::vector<std::string> told;
  for (const auto& f : r.facts) told.push_back(f.subject + " " + std::to_string(f.source.line.value_or(0)));
  // Spectral's seven lines, two of them "api/broken.yaml:4:1 error parser" and "... oas3-schema".
  EXPECT_EQ(told, (std::vector<std::string>{"spectral:info-contact 2", "spectral:info-description 2",
                                            "spectral:oas3-api-servers 1", "spectral:oas3-schema 1",
                                            "spectral:oas3-schema 2", "spectral:oas3-schema 4", "spectral:parser 4"}))
      << "the findings on line 4, after the file's last line";
  // The same line past the end of a file the change only modifies is a line it leaves alone.
  ctx.changes = {changed("api/broken.yaml", {1, 2, 3})};
  r = read({fixture("spectral-eof.sarif")}, ctx, Format::Sarif);
  for (const auto& f : r.facts) EXPECT_NE(f.subject, "spectral:parser") << "the modified file's line 4";
}

TEST(GenuineReports, Sarif) {
  auto ctx = bare_reader_ctx("/tmp/i30-fx/sa", FactKind::RuleViolation);
  ctx.changes = {changed("leak.c", {4, 11, 14})};
  auto r = read({fixture("clang.sarif")}, ctx, Format::Sarif);
  ASSERT_EQ(r.facts.size(), 3u);
  EXPECT_EQ(r.facts[0].subject, "clang:core.DivideZero");
  EXPECT_EQ(r.facts[1].subject, "clang:core.NullDereference");
  EXPECT_EQ(r.facts[2].subject, "clang:unix.Malloc");
  EXPECT_EQ(r.facts[1].tool, "clang@Debian clang version 14.0.6");
  EXPECT_EQ(r.facts[1].source.path, "leak.c");
  EXPECT_EQ(r.facts[1].source.line, 4u);
  EXPECT_EQ(r.facts[1].data->at("message"), "Dereference of null pointer (loaded from variable 'p')");
  EXPECT_EQ(r.facts[1].data->at("level"), "warning");

  // Read in another checkout, the file:/// URIs are placed by suffix among the changed files.
  auto es = bare_reader_ctx("/work/checkout", FactKind::RuleViolation);
  es.changes = {changed("web/a.js", {1, 2, 3})};
  r = read({fixture("eslint.sarif")}, es, Format::Sarif);
  ASSERT_EQ(r.facts.size(), 0u);  // /tmp/i30-fx/eslint/a.js does not end with /web/a.js
  es.changes = {changed("eslint/a.js", {1, 3})};
  r = read({fixture("eslint.sarif")}, es, Format::Sarif);
  ASSERT_EQ(r.facts.size(), 3u);
  EXPECT_EQ(r.facts[0].subject, "ESLint:eqeqeq");
  EXPECT_EQ(r.facts[0].tool, "ESLint@8.57.1");
  EXPECT_EQ(r.facts[0].data->at("severity"), "medium");
  EXPECT_EQ(r.facts[1].subject, "ESLint:no-undef");
  EXPECT_EQ(r.facts[2].subject, "ESLint:no-unused-vars");
  EXPECT_EQ(r.facts[2].data->at("level"), "error");

  // A changed file ESLint could not parse is named, beside the results of the file it checked.
  auto broken = bare_reader_ctx("/tmp/reports-fx/es", FactKind::RuleViolation);
  broken.changes = {changed("src/ok.js", {2}), changed("src/broken.js", {1, 2, 3})};
  r = read({fixture("eslint-parse-error.sarif")}, broken, Format::Sarif);
  ASSERT_EQ(r.facts.size(), 2u);
  EXPECT_EQ(r.facts[0].kind, FactKind::Unavailable);
  EXPECT_EQ(r.facts[0].data->at("reason"),
            "ESLint could not check src/broken.js (line 4): Parsing error: Unexpected token");
  EXPECT_EQ(r.facts[0].source.path, "src/broken.js");
  EXPECT_EQ(r.facts[0].data->at("collector"), "rule-violation");
  EXPECT_EQ(r.facts[1].subject, "ESLint:eqeqeq");
  EXPECT_EQ(r.facts[1].source.path, "src/ok.js");
  // The same file outside the change is not the reviewer's concern.
  broken.changes = {changed("src/ok.js", {2})};
  r = read({fixture("eslint-parse-error.sarif")}, broken, Format::Sarif);
  ASSERT_EQ(r.facts.size(), 1u);
  EXPECT_EQ(r.facts[0].subject, "ESLint:eqeqeq");

  // ESLint 9 tells an unused disable directive it reports as an error as a notification of no
  // rule, as it tells a parse error: the file holding it was checked all the same.
  auto unused = bare_reader_ctx("/tmp/reports-fx/es9", FactKind::RuleViolation);
  unused.changes = {changed("src/a.js", {1, 2}), changed("src/b.js", {1})};
  r = read({fixture("eslint9-unused-directive.sarif")}, unused, Format::Sarif);
  std::vector<std::string> told;
  for (const auto& f : r.facts)
    told.push_back(f.kind == FactKind::Unavailable ? f.data->at("reason").get<std::string>()
                                                   : f.subject + " " + f.source.path);
  EXPECT_EQ(told,
            (std::vector<std::string>{"ESLint could not check src/b.js (line 1): Parsing error: Unexpected token ;",
                                      "ESLint:no-eval src/a.js"}))
      << "a file ESLint checked was said unchecked, or the one it could not parse was not";
}

// stylelint writes a file it could not parse as a result of the rule CssSyntaxError, on the line
// where the parse failed: a change that deletes the closing brace of src/tidy.css's first block
// adds no line there, and the file, none of whose rules ran, was told nothing.
TEST(GenuineReports, SarifStylesheetStylelintCouldNotParse) {
  struct Case {
    const char* what;
    std::vector<FileChange> changes;
    std::vector<std::string> told;
  };
  const Case table[] = {
      {"the change deletes a line of tidy.css",
       {changed("src/tidy.css", {}), changed("src/ok.css", {2})},
       {"stylelint could not check src/tidy.css (line 1): Unclosed block (CssSyntaxError)",
        "stylelint:color-named src/ok.css"}},
      {"the change adds tidy.css",
       {changed("src/tidy.css", {1, 2, 3, 4, 5, 6})},
       {"stylelint could not check src/tidy.css (line 1): Unclosed block (CssSyntaxError)"}},
      {"tidy.css is no file of the change", {changed("src/ok.css", {2})}, {"stylelint:color-named src/ok.css"}},
  };
  for (const auto& c : table) {
    auto ctx = bare_reader_ctx("/tmp/fx-stylelint.uTCt", FactKind::RuleViolation);
    ctx.changes = c.changes;
    const auto r = read({fixture("stylelint-unclosed.sarif")}, ctx, Format::Sarif);
    std::vector<std::string> told;
    for (const auto& f : r.facts)
      told.push_back(f.kind == FactKind::Unavailable ? f.data->at("reason").get<std::string>()
                                                     : f.subject + " " + f.source.path);
    EXPECT_EQ(told, c.told) << c.what
                            << ": stylelint printed \"src/tidy.css:1:1: Unclosed block (CssSyntaxError) [error]\"";
  }
}

// cppcheck run in packages/web writes its files from there (src/n.c for packages/web/src/n.c),
// and the SARIF Multitool keeps them so; its report lies in that folder. Read from the top, its
// results named no file of the change and were dropped untold.
TEST(GenuineReports, SarifPathsWrittenFromAPackagesFolderAreTheRepositorys) {
  struct Case {
    std::string what, report;
    std::vector<std::string> tracked;
    std::vector<std::string> want;  // the files of the facts, nullPointer's then arrayIndexOutOfBounds'
  } table[] = {
      {"the package's report in its folder",
       "packages/web/reports/cppcheck.sarif",
       {"packages/web/src/n.c", "packages/web/src/w.c", "src/main.c"},
       {"packages/web/src/n.c", "packages/web/src/w.c"}},
      {"beside the top's files of those names",
       "packages/web/reports/cppcheck.sarif",
       {"packages/web/src/n.c", "packages/web/src/w.c", "src/n.c", "src/w.c"},
       {"packages/web/src/n.c", "packages/web/src/w.c"}},
      {"a report at the top reads from the top",
       "reports/cppcheck.sarif",
       {"packages/web/src/n.c", "packages/web/src/w.c", "src/n.c", "src/w.c"},
       {"src/n.c", "src/w.c"}},
      {"a file the package lacks is read from the top",
       "packages/web/reports/cppcheck.sarif",
       {"packages/web/src/n.c", "src/n.c", "src/w.c"},
       {"packages/web/src/n.c", "src/w.c"}},
  };
  for (const auto& t : table) {
    auto ctx = bare_reader_ctx("/repo", FactKind::RuleViolation);
    ctx.tracked = t.tracked;
    for (const auto& f : t.tracked) ctx.changes.push_back(changed(f, {1, 2, 3, 4, 5}));
    auto input = fixture("cppcheck-package.sarif");
    input.path = t.report;
    const auto r = read({input}, ctx, Format::Sarif);
    ASSERT_EQ(r.facts.size(), 2u) << t.what << ": the two results cppcheck printed, on their files";
    EXPECT_EQ(r.facts[0].subject, "CppCheck:arrayIndexOutOfBounds") << t.what;
    EXPECT_EQ(r.facts[0].source.path, t.want[1]) << t.what;
    EXPECT_EQ(r.facts[0].source.line, 3u) << t.what;
    EXPECT_EQ(r.facts[1].subject, "CppCheck:nullPointer") << t.what;
    EXPECT_EQ(r.facts[1].source.path, t.want[0]) << t.what;
  }

  // markdownlint-cli2's SARIF formatter, run in packages/web likewise, writes docs/w.md and the
  // name holding a space and an accent as it is ("docs/b é.md").
  auto ctx = bare_reader_ctx("/repo", FactKind::RuleViolation);
  ctx.tracked = {"docs/w.md", "packages/web/docs/b \u00e9.md", "packages/web/docs/w.md"};
  for (const auto& f : ctx.tracked) ctx.changes.push_back(changed(f, {1, 2, 3, 4}));
  auto input = fixture("markdownlint-package.sarif");
  input.path = "packages/web/reports/markdownlint.sarif";
  const auto r = read({input}, ctx, Format::Sarif);
  std::vector<std::tuple<std::string, std::string, std::uint32_t>> got;
  for (const auto& f : r.facts) got.emplace_back(f.subject, f.source.path, f.source.line.value_or(0));
  const std::vector<std::tuple<std::string, std::string, std::uint32_t>> want{
      {"markdownlint-cli2:MD018", "packages/web/docs/b \u00e9.md", 1},
      {"markdownlint-cli2:MD022", "packages/web/docs/w.md", 4},
      {"markdownlint-cli2:MD041", "packages/web/docs/b \u00e9.md", 1}};
  EXPECT_EQ(got, want) << "markdownlint-cli2 printed docs/b \u00e9.md:1 MD018 and MD041, docs/w.md:4 MD022";
}

// ESLint's SARIF tells the results its disable comments silence ("inSource" suppressions). On a
// line the change adds they are told, marked: there the comment is the change's own verdict on
// its code; on a line it leaves alone the project's comment holds.
TEST(GenuineReports, SarifSuppressionsInTheCode) {
  auto ctx = bare_reader_ctx("/tmp/tmp.nJMhVoDZjk/fx", FactKind::RuleViolation);
  struct Case {
    const char* name;
    std::vector<std::uint32_t> added;
    std::vector<std::string> told;
  };
  for (const Case& c :
       {Case{"the change writes the comments and the evals",
             {1, 2, 3, 4, 5},
             {"ESLint:eqeqeq 5", "ESLint:no-eval 5", "ESLint:no-eval 3 (suppressed in the code)",
              "ESLint:no-eval 4 (suppressed in the code)"}},
        Case{"the comments and their evals are base's", {5}, {"ESLint:eqeqeq 5", "ESLint:no-eval 5"}}}) {
    ctx.changes = {changed("src/a.js", c.added)};
    const auto r = read({fixture("eslint-suppressed.sarif")}, ctx, Format::Sarif);
    std::vector<std::string> told;
    for (const auto& f : r.facts) {
      const std::string message = f.data->at("message").get<std::string>();
      const auto mark = message.find(" (suppressed in the code)");
      told.push_back(f.subject + " " + std::to_string(f.source.line.value_or(0)) +
                     (mark == std::string::npos ? std::string() : message.substr(mark)));
    }
    EXPECT_EQ(told, c.told) << c.name << ": a disable comment the change wrote silenced its own lines";
  }
}

// ESLint's report of head matched against base's by the SARIF Multitool: the two results base had
// and head no longer has are written "absent", and the new one carries a suppression still under
// review. ESLint's own summary at head: "2 problems (1 error, 1 warning)", those two.
TEST(GenuineReports, SarifBaselineStatesAndSuppressionUnderReview) {
  auto ctx = bare_reader_ctx("/tmp/fx-sarif.ZS4Q/shop", FactKind::RuleViolation);
  ctx.changes = {changed("src/cart.js", {1, 2, 3, 4, 5, 6, 7, 8})};
  const auto r = read({fixture("eslint-baseline-review.sarif")}, ctx, Format::Sarif);
  std::vector<std::string> told;
  for (const auto& f : r.facts)
    told.push_back(f.subject + " " + std::to_string(f.source.line.value_or(0)) + " " +
                   f.data->at("level").get<std::string>());
  EXPECT_EQ(told, (std::vector<std::string>{"ESLint:eqeqeq 3 warning", "ESLint:no-unused-vars 4 error"}))
      << "a result gone since base is no finding, and one whose suppression is only under review still is";
}

// Reports of files whose every line the change adds: their facts count what the tool printed,
// with one rule's equal message at two places of a line two findings. ESLint: "13 problems (5
// errors, 8 warnings)", line 8's two uses of an undefined name at columns 3 and 16 among them,
// and the two results its disable comments silence told besides. axe-core: four violation nodes
// of a page, three of one rule on elements h2, p and input, all written on line 1.
TEST(GenuineReports, SarifFindingsCountAsTheToolPrints) {
  struct Case {
    const char* report;
    const char* root;
    const char* file;
    std::map<std::string, int> levels;
    int silenced;
    std::string repeated;  // a rule the tool found more than once on one line
    int times;
  } table[] = {
      {"eslint-columns.sarif",
       "/tmp/fx-eslint.QNjj",
       "src/tally.js",
       {{"error", 5}, {"warning", 8}},
       2,
       "ESLint:no-undef",
       2},
      {"axe-regions.sarif", "/tmp/fx-axe.Kn4x", "site/gallery.html", {{"error", 4}}, 0, "axe-core:region", 3},
  };
  for (const auto& c : table) {
    auto ctx = bare_reader_ctx(c.root, FactKind::RuleViolation);
    std::vector<std::uint32_t> every(20);
    for (std::uint32_t i = 0; i < every.size(); ++i) every[i] = i + 1;
    ctx.changes = {changed(c.file, every)};
    const auto r = read({fixture(c.report)}, ctx, Format::Sarif);
    std::map<std::string, int> levels;
    std::map<std::pair<std::string, std::uint32_t>, int> per_line;
    int silenced = 0;
    for (const auto& f : r.facts) {
      ASSERT_EQ(f.kind, FactKind::RuleViolation) << c.report;
      if (f.data->at("message").get<std::string>().find("(suppressed in the code)") != std::string::npos) {
        ++silenced;
        continue;
      }
      ++levels[f.data->at("level").get<std::string>()];
      ++per_line[{f.subject, f.source.line.value_or(0)}];
    }
    EXPECT_EQ(levels, c.levels) << c.report << ": the facts count other findings than the tool's own summary";
    int most = 0;
    for (const auto& [key, n] : per_line)
      if (key.first == c.repeated) most = std::max(most, n);
    EXPECT_EQ(most, c.times) << c.report
                             << ": one rule's equal message at two places of a line was taken for one finding";
    EXPECT_EQ(silenced, c.silenced) << c.report;
  }
}

// jscpd places a copied block on its first copy and names the other only as related: a change
// that adds the copy (order.js) is told the clone where it wrote it; one that touches the first
// copy is told it there, once; lines of neither copy tell nothing.
TEST(GenuineReports, SarifCloneOfAnotherFileIsToldWhereTheChangeWroteIt) {
  struct Case {
    const char* what;
    std::vector<FileChange> changes;
    std::vector<std::string> told;  // "path:line"
  };
  std::vector<std::uint32_t> order_lines(16), cart_lines(16);
  for (std::uint32_t i = 0; i < 16; ++i) order_lines[i] = cart_lines[i] = i + 1;
  const Case table[] = {
      {"the change adds order.js", {changed("src/order.js", order_lines)}, {"src/order.js:2"}},
      {"the change rewrites cart.js", {changed("src/cart.js", cart_lines)}, {"src/cart.js:1"}},
      {"the change writes both",
       {changed("src/cart.js", cart_lines), changed("src/order.js", order_lines)},
       {"src/cart.js:1"}},
      {"the change adds order.js's comment alone", {changed("src/order.js", {1})}, {}},
  };
  for (const auto& c : table) {
    auto ctx = bare_reader_ctx("/tmp/fx-jscpd.Krd4", FactKind::RuleViolation);
    ctx.changes = c.changes;
    const auto r = read({fixture("jscpd-clone.sarif")}, ctx, Format::Sarif);
    std::vector<std::string> told;
    for (const auto& f : r.facts) {
      ASSERT_EQ(f.subject, "jscpd:jscpd/duplicate-code") << c.what;
      told.push_back(f.source.path + ":" + std::to_string(f.source.line.value_or(0)));
    }
    EXPECT_EQ(told, c.told) << c.what << ": jscpd printed the clone at cart.js:1 and order.js:2";
  }
}

TEST(GenuineReports, StrykerAndCycloneDx) {
  auto ctx = bare_reader_ctx("/tmp/i30-fx/stryker", FactKind::Mutation);
  ctx.changes = {changed("math.js", {4, 5, 6})};
  auto r = read({fixture("stryker.json")}, ctx, Format::Stryker);
  ASSERT_EQ(r.facts.size(), 2u);
  EXPECT_EQ(r.facts[0].subject, "math.js");
  EXPECT_EQ(r.facts[0].data->at("total"), 5);
  EXPECT_EQ(r.facts[0].data->at("survived"), 2);
  EXPECT_EQ(r.facts[0].data->at("score"), 60);
  EXPECT_EQ(r.facts[0].source.line, 5u);
  EXPECT_EQ(r.facts[0].data->at("survivors")[0]["mutator"], "ConditionalExpression");
  EXPECT_EQ(vintrel_core::json::to_compact(*r.facts[1].data),
            R"({"total":17,"killed":11,"timeout":0,"survived":6,"noCoverage":0,"score":64.7,"summary":true,)"
            R"("changedLinesScore":60,"changedLinesMutants":5,"report":"stryker.json"})");

  auto dep = bare_reader_ctx("/repo", FactKind::Dependency);
  auto base = fixture("sbom-v1.cdx.json");
  base.side = Side::Base;
  auto head = fixture("sbom-v2.cdx.json");
  head.side = Side::Head;
  r = read({base, head}, dep, Format::Cyclonedx);
  ASSERT_EQ(r.facts.size(), 3u);
  EXPECT_EQ(r.facts[0].subject, "is-number");
  EXPECT_EQ(r.facts[0].change, Change::Added);
  EXPECT_EQ(r.facts[1].subject, "left-pad");
  EXPECT_EQ(r.facts[1].before, Value("1.2.0"));
  EXPECT_EQ(r.facts[1].after, Value("1.3.0"));
  EXPECT_EQ(r.facts[1].data->at("ecosystem"), "npm");
  EXPECT_EQ(r.facts[1].data->at("manifest"), "sbom-v2.cdx.json");
  EXPECT_EQ(r.facts[2].subject, "ms");
  EXPECT_EQ(r.facts[2].change, Change::Removed);
  r = read({head}, dep, Format::Cyclonedx);
  ASSERT_EQ(r.facts.size(), 1u);
  EXPECT_EQ(r.facts[0].data->at("reason"), "no base SBOM to compare with: none was produced");

  // Both sides print reports/bom.json: a corrupt base one is named with its side.
  base.path = head.path = "reports/bom.json";
  base.text = base.text.substr(0, base.text.size() / 2);
  const auto cut = read_reports({base, head}, dep, Format::Cyclonedx);
  ASSERT_EQ(cut.errors.size(), 1u);
  EXPECT_EQ(cut.errors[0].rfind("cannot parse reports/bom.json on base: not JSON: ", 0), 0u) << cut.errors[0];
  ASSERT_EQ(cut.facts.size(), 2u);
  EXPECT_EQ(cut.facts[0].data->at("reason"), cut.errors[0]);
  EXPECT_EQ(cut.facts[1].data->at("reason"),
            "no base SBOM to compare with: the base SBOM reports/bom.json is unreadable");
}

// Two empty SBOMs compare nothing, and say so rather than report no change.
TEST(GenuineReports, EmptySbomsSaySo) {
  auto dep = bare_reader_ctx("/repo", FactKind::Dependency);
  auto base = fixture("sbom-empty.cdx.json");
  base.side = Side::Base;
  auto head = fixture("sbom-empty.cdx.json");
  head.side = Side::Head;
  const auto r = read({base, head}, dep, Format::Cyclonedx);
  ASSERT_EQ(r.facts.size(), 1u);
  EXPECT_EQ(r.facts[0].kind, FactKind::Unavailable);
  EXPECT_EQ(
      r.facts[0].data->at("reason"),
      "the SBOMs of base and head list no component (sbom-empty.cdx.json, sbom-empty.cdx.json): nothing to compare");
}

// What an editor or a Windows tool writes before the report: a byte order mark is read past, for
// every format; a report in UTF-16 is named so, not left to a puzzling XML error.
TEST(GenuineReports, ByteOrderMarksAndEncodings) {
  vintrel_test::TempDir dir;
  struct Case {
    std::string file;
    Format format;
    FactKind kind;
  } table[] = {
      {"gcovr-cobertura.xml", Format::Cobertura, FactKind::Coverage},
      {"eslint.sarif", Format::Sarif, FactKind::RuleViolation},
      {"stryker.json", Format::Stryker, FactKind::Mutation},
      {"sbom-v1.cdx.json", Format::Cyclonedx, FactKind::Dependency},
      {"pytest.xml", Format::Junit, FactKind::TestResult},
  };
  for (const auto& t : table) {
    std::ofstream(dir.path() / t.file, std::ios::binary) << "\xEF\xBB\xBF" << fixture(t.file).text;
    auto in = ReaderInput::read(dir.path().string(), t.file);
    ASSERT_TRUE(in.ok()) << t.file;
    EXPECT_EQ(in->text, fixture(t.file).text) << t.file << ": the mark is not part of the text";
    const auto parsed = parse(t.format, *in, bare_reader_ctx(dir.path().string(), t.kind));
    EXPECT_TRUE(parsed.ok()) << t.file << ": " << (parsed.ok() ? "" : parsed.error().text());
  }
  for (const auto& [name, mark, high_first] :
       {std::tuple{"le.xml", std::string("\xFF\xFE"), false}, std::tuple{"be.xml", std::string("\xFE\xFF"), true},
        std::tuple{"bare-le.xml", std::string(), false}}) {
    std::string wide = mark;
    for (const char ch : fixture("pytest.xml").text) {
      if (high_first) wide += '\0';
      wide += ch;
      if (!high_first) wide += '\0';
    }
    std::ofstream(dir.path() / name, std::ios::binary) << wide;
    const auto in = ReaderInput::read(dir.path().string(), name);
    ASSERT_TRUE(in.ok());
    const auto parsed = parse(Format::Junit, *in, bare_reader_ctx(dir.path().string(), FactKind::TestResult));
    ASSERT_FALSE(parsed.ok()) << name;
    EXPECT_EQ(parsed.error().text(), std::string("invalid XML at line 1: the report is encoded in ") +
                                         (high_first ? "UTF-16BE" : "UTF-16LE") + "; only UTF-8 is read")
        << name;
  }
}

// Positions of the JSON punctuation outside strings: replacing any one with "#" breaks it.
std::vector<std::size_t> json_structure(const std::string& s) {
  std::vector<std::size_t> out;
  bool in_string = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '}' || c == '[' || c == ']' || c == ':' || c == ',') {
      out.push_back(i);
    }
  }
  return out;
}

// Positions of end tags: without one, an element is never closed.
std::vector<std::size_t> xml_end_tags(const std::string& s) {
  std::vector<std::size_t> out;
  for (auto p = s.find("</"); p != std::string::npos; p = s.find("</", p + 2)) out.push_back(p);
  return out;
}

// Positions of LCOV's record ends: without one, the last record is never closed.
std::vector<std::size_t> record_ends(const std::string& s) {
  std::vector<std::size_t> out;
  for (auto p = s.find("end_of_record"); p != std::string::npos; p = s.find("end_of_record", p + 1)) out.push_back(p);
  return out;
}

TEST(GenuineReports, TruncatedAndCorruptedCopiesEndAsUnavailable) {
  struct Case {
    std::string file;
    Format format;
    FactKind kind;
    bool xml;
  } table[] = {
      {"gtest.xml", Format::Junit, FactKind::TestResult, true},
      {"ctest.xml", Format::Junit, FactKind::TestResult, true},
      {"pytest.xml", Format::Junit, FactKind::TestResult, true},
      {"vitest.xml", Format::Junit, FactKind::TestResult, true},
      {"gcovr-cobertura.xml", Format::Cobertura, FactKind::Coverage, true},
      {"coverage-py.xml", Format::Cobertura, FactKind::Coverage, true},
      {"clang.sarif", Format::Sarif, FactKind::RuleViolation, false},
      {"eslint.sarif", Format::Sarif, FactKind::RuleViolation, false},
      {"stryker.json", Format::Stryker, FactKind::Mutation, false},
      {"sbom-v1.cdx.json", Format::Cyclonedx, FactKind::Dependency, false},
      {"gtest-two-suites.xml", Format::Junit, FactKind::TestResult, true},
      {"ctest-disabled.xml", Format::Junit, FactKind::TestResult, true},
      {"jest-todo.xml", Format::Junit, FactKind::TestResult, true},
      {"eslint-parse-error.sarif", Format::Sarif, FactKind::RuleViolation, false},
      {"lcov.info", Format::Lcov, FactKind::Coverage, false},
      {"lcov-calc.info", Format::Lcov, FactKind::Coverage, false},
  };
  std::mt19937 rng(30);
  for (const auto& t : table) {
    const std::string text = fixture(t.file).text;
    auto ctx = bare_reader_ctx("/repo", t.kind);
    ctx.changes = {changed("a.c", {1})};
    auto expect_unavailable = [&](const std::string& copy, const std::string& what) {
      ReaderInput in;
      in.path = t.file;
      in.text = copy;
      in.side = Side::Head;
      const auto r = read_reports({in}, ctx, t.format);
      ASSERT_EQ(r.errors.size(), 1u) << t.file << " " << what;
      ASSERT_FALSE(r.facts.empty());
      EXPECT_EQ(r.facts[0].kind, FactKind::Unavailable) << t.file << " " << what;
      EXPECT_EQ(r.facts[0].data->at("reason").get<std::string>().rfind("cannot parse " + t.file + " on head: ", 0), 0u)
          << r.facts[0].data->at("reason");
    };
    const auto last = text.find_last_not_of(" \t\r\n");
    for (std::size_t cut = 0; cut <= last; cut += std::max<std::size_t>(1, last / 40)) {
      expect_unavailable(text.substr(0, cut), "cut at " + std::to_string(cut));
    }
    const auto places = t.format == Format::Lcov ? record_ends(text)
                        : t.xml                  ? xml_end_tags(text)
                                                 : json_structure(text);
    ASSERT_FALSE(places.empty());
    for (int i = 0; i < 25; ++i) {
      std::string copy = text;
      copy[places[rng() % places.size()]] = '#';
      expect_unavailable(copy, "corrupted");
    }
    // Random bytes anywhere: whatever the reader makes of them, it never crashes.
    for (int i = 0; i < 50; ++i) {
      std::string copy = text;
      for (int k = 0; k < 4; ++k) copy[rng() % copy.size()] = static_cast<char>(rng() % 256);
      ReaderInput in;
      in.path = t.file;
      in.text = vintrel_core::text::to_utf8_lossy(copy);
      (void)read_reports({in}, ctx, t.format);
    }
  }
  // A cut tracefile never reads as fewer lines: before its last record is closed it is refused.
  const std::string lcov = fixture("lcov.info").text;
  auto ctx = bare_reader_ctx("/tmp/i30-fx/cov", FactKind::Coverage);
  const auto closed = lcov.rfind("end_of_record") + 13;
  std::vector<std::size_t> cuts;
  for (std::size_t cut = 0; cut < closed; cut += 7) cuts.push_back(cut);
  cuts.push_back(closed);
  cuts.push_back(lcov.size());
  for (const auto cut : cuts) {
    ReaderInput in;
    in.path = "lcov.info";
    in.text = lcov.substr(0, cut);
    const auto r = read_reports({in}, ctx, Format::Lcov);
    EXPECT_EQ(r.errors.size(), cut < closed ? 1u : 0u) << cut;
  }
}

}  // namespace

// A report of a format read whole is read within its bound, whatever it holds: an SBOM of the
// real tool grown past it by forty thousand packages is left unread, loaded or opened, and its
// facts say so; the genuine SBOM beside it is still read.
TEST(ReaderFixtures, AReportReadWholeIsLeftPastItsBound) {
  namespace tuning = vintrel_core::tuning;
  const auto genuine = fixture("sbom-v1.cdx.json");
  std::string text = fixture("sbom-v2.cdx.json").text;
  const std::string package =
      R"({"type":"library","name":"pkg-{}","version":"1.0.0","bom-ref":"tiny-app@1.0.0|pkg-{}@1.0.0",)"
      R"("description":"a package of the project's own registry, as the tool lists each","licenses":[{"license":)"
      R"({"id":"MIT","acknowledgement":"declared"}}],"purl":"pkg:npm/pkg-{}@1.0.0","externalReferences":[{"url":)"
      R"("git+ssh://git@example.com/pkg.git","type":"vcs","comment":"as detected from PackageJson property \"repository.url\""}]},)";
  std::string more;
  for (int i = 0; i < 40000; ++i) {
    std::string p = package;
    for (std::size_t at; (at = p.find("{}")) != std::string::npos;) p.replace(at, 2, std::to_string(i));
    more += p;
  }
  const auto at = text.find("\n  \"components\": [");
  ASSERT_NE(at, std::string::npos);
  text.insert(at + 18, more);
  ASSERT_GT(text.size(), tuning::kWholeReportBytes);
  vintrel_test::TempDir dir;
  vintrel_test::write_file(dir / "big.cdx.json", text);
  ReaderInput loaded;
  loaded.path = "big.cdx.json";
  loaded.text = text;
  auto opened = ReaderInput::open(dir.path().string(), "big.cdx.json");
  ASSERT_TRUE(opened.ok()) << opened.error().text();
  const std::string said = "cannot parse big.cdx.json on head: not read: " + std::to_string(text.size()) +
                           " bytes, over the " + std::to_string(tuning::kWholeReportBytes) +
                           " bytes a report read whole may take";
  for (ReaderInput big : {loaded, opened.value()}) {
    SCOPED_TRACE(big.from ? "opened" : "loaded");
    big.side = Side::Head;
    auto base = genuine;
    base.side = Side::Base;
    const auto r = read_reports({base, big}, bare_reader_ctx("/repo", FactKind::Dependency), Format::Cyclonedx);
    ASSERT_EQ(r.errors, (std::vector<std::string>{said}));
    ASSERT_FALSE(r.facts.empty());
    EXPECT_EQ(r.facts[0].kind, FactKind::Unavailable);
    EXPECT_EQ(r.facts[0].data->at("reason"), said);
  }
}
