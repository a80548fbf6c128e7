/*
 * Checks the collector that ties the criteria of specification documents to the tests whose titles
 * cite them. Most tests write a small repository, commit it, build a context for a range of
 * commits and compare the facts that come out; the label, glob and absence helpers are also called
 * directly. The configuration in .review/config.yml drives the runs: spec.paths picks the
 * documents, criterionPattern finds the identifiers and manualPattern marks what is checked by
 * hand.
 */
#include "facts/collectors/spec_trace.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "core/tests/support/temp_repo.hpp"
#include "facts/tests/support/collector_run.hpp"
#include "core/version.hpp"

namespace {

namespace st = vintrel_facts::collectors::spec_trace;
namespace model = vintrel_core::model;
using vintrel_core::json::Value;
using vintrel_facts::collectors::AbsenceStatus;

// The second path has a test's name on purpose, to show which role wins. The patterns stand in
// single quotes in the YAML, where a backslash is an ordinary character, so only the C++ escaping
// doubles it.
const char* kConfig = "version: 1\nvintrel: " VINTREL_VERSION_TEXT
                      "\nspec:\n  paths: ['docs/specs/**', 'tests/acceptance.test.ts']\n"
                      "  criterionPattern: '(?i)\\bCA[0-9]+\\b'\n  manualPattern: '.*\\(manual\\).*'\n";

TEST(SpecTraceLabels, CleanedAndCut) {
  // Marks before the text are dropped, and emphasis signs go wherever they stand, here around two
  // separate phrases.
  EXPECT_EQ(st::clean_label(": **Logs in** with _SSO_"), "Logs in with SSO");
  EXPECT_EQ(st::clean_label(") - `x`"), "x");
  // The limit of 120 applies to the cleaned text: the leading space is gone before counting and
  // takes none of it.
  EXPECT_EQ(st::clean_label(" " + std::string(130, 'e')), std::string(120, 'e'));
}

// A label is the same whether the rest of its line is short or long: runs of leading marks, of
// emphasis or of white space longer than any start of the line, and a cut inside a character.
TEST(SpecTraceLabels, TheSameOnALongLine) {
  // A line with thousands of further identifiers after the first words, " CA2 CA3" up to CA19999.
  const std::string many_ids = [] {
    std::string s;
    for (int i = 2; i < 20000; ++i) s += " CA" + std::to_string(i);
    return s;
  }();
  // Each é takes two bytes, so this is 500 characters in 1000 bytes.
  std::string accents;
  for (int i = 0; i < 500; ++i) accents += "\xC3\xA9";  // é
  // The limit counts characters, not bytes: 240 bytes of é are 120 characters, and with an "x" in
  // front 1 + 238 bytes are 120 again. That "x" also shifts each é to an odd offset, so a cut at
  // an even byte would split one. White space at the end of the line is trimmed ("a" and 3000
  // spaces give "a"), but spaces followed by more text stay, even when the cut leaves them last
  // ("a" and 119 spaces).
  const std::pair<std::string, std::string> cases[] = {
      {std::string(3000, '-') + " " + std::string(200, 'x'), std::string(120, 'x')},
      {std::string(3000, '`') + std::string(200, 'x'), std::string(120, 'x')},
      {"`" + std::string(3000, ' ') + "y" + std::string(200, 'x'), "y" + std::string(119, 'x')},
      {"a" + std::string(3000, ' ') + std::string(200, 'b'), "a" + std::string(119, ' ')},
      {"a" + std::string(3000, ' '), "a"},
      {accents, accents.substr(0, 240)},
      {"x" + accents, "x" + accents.substr(0, 238)},
      {": first" + many_ids, ("first" + many_ids).substr(0, 120)},
      {std::string(479, 'x') + "*" + std::string(100, '*') + "**", std::string(120, 'x')},
  };
  for (const auto& [rest, want] : cases)
    EXPECT_EQ(st::clean_label(rest), want) << "the label of a rest of " << rest.size() << " bytes";
}

TEST(SpecTraceCollector, CriteriaTestedManualMissingAndOrphans) {
  vintrel_test::TempRepo repo;
  repo.write(".review/config.yml", kConfig);
  repo.write("docs/specs/login.md",
             "# Login\n\n- CA12: **Logs in** with _SSO_\n- CA13: remembers the user\n"
             "- CA14 CA15: two on a line\n- CA16: checked by hand (manual)\n- CA12 again\n");
  // A repeat in a later document adds no fact and doesn't move the source, which stays at
  // login.md:4.
  repo.write("docs/specs/more.md", "CA13 repeated in another file\n");
  // Being listed in spec.paths makes this file a document: CA77 becomes a criterion, and the title
  // that contains it doesn't count as its test.
  repo.write("tests/acceptance.test.ts", "it('CA77 is a criterion here', () => {})\n");
  repo.write("tests/login.test.ts",
             "describe('login', () => {\n  it('CA12 signs in, CA12 again', () => {})\n"
             "  it.skip('CA13 later', () => {})\n  it('CA10 and ca2 and CA9', () => {})\n"
             "  it.todo('CA98 only skipped')\n})\n");
  repo.write("src/login.ts", "// CA15 in code is no test\n");
  const std::string base = repo.commit("base");
  // Base and head are the same commit, so nothing has changed; the facts come from the files as
  // they stand.
  auto ctx = vintrel_test::range_context(repo.root(), base, base);
  const auto* c = vintrel_facts::collectors::find("spec-trace");
  EXPECT_TRUE(*c->detect(*ctx));
  const auto got = vintrel_test::collect_range(*ctx, "spec-trace");
  EXPECT_EQ(got.ok, std::nullopt);
  std::vector<std::string> seen;
  for (const auto& f : got.facts) {
    const Value& d = *f.data;
    // Orphans have no line in their source, which prints as "-".
    seen.push_back(f.subject + " " + d["status"].get<std::string>() + " " + f.source.path + ":" +
                   (f.source.line ? std::to_string(*f.source.line) : "-") + " " +
                   vintrel_core::json::to_compact(d["tests"]));
  }
  // Criteria come first, in the order they appear in the documents, then the orphans in the order
  // of the title. They aren't sorted: CA10 stands before ca2 and CA9, and ca2 keeps its own
  // spelling although the pattern ignores case.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      R"(CA12 tested docs/specs/login.md:3 ["tests/login.test.ts::login > CA12 signs in, CA12 again"])",
                      "CA13 missing docs/specs/login.md:4 []",
                      "CA14 missing docs/specs/login.md:5 []",
                      "CA15 missing docs/specs/login.md:5 []",
                      "CA16 manual docs/specs/login.md:6 []",
                      "CA77 missing tests/acceptance.test.ts:1 []",
                      R"(CA10 orphan tests/login.test.ts:- ["tests/login.test.ts::login > CA10 and ca2 and CA9"])",
                      R"(ca2 orphan tests/login.test.ts:- ["tests/login.test.ts::login > CA10 and ca2 and CA9"])",
                      R"(CA9 orphan tests/login.test.ts:- ["tests/login.test.ts::login > CA10 and ca2 and CA9"])",
                  }));
  EXPECT_EQ((*got.facts[0].data)["label"], "Logs in with SSO");
  // Index 2 is CA14. Its label is the rest of the line after its own identifier, so it begins with
  // the next one, CA15.
  EXPECT_EQ((*got.facts[2].data)["label"], "CA15: two on a line");
  // The skipped test is still listed, which shows why CA13 is missing although a title cites it.
  EXPECT_EQ((*got.facts[1].data)["skippedTests"], Value::array({"tests/login.test.ts::login > CA13 later"}));
  EXPECT_EQ(got.facts[1].severity_hint, model::SeverityHint::Dangerous);
  EXPECT_EQ(got.facts[0].severity_hint, model::SeverityHint::Info);
  EXPECT_EQ(got.facts[0].tool, "vintrel/spec-trace@" VINTREL_VERSION_TEXT);
  EXPECT_FALSE(got.facts[0].change.has_value());
  EXPECT_EQ((*got.facts[6].data)["reason"], "cited by tests, absent from the spec");
  std::vector<std::string> keys;
  for (const auto& [k, v] : got.facts[0].data->items()) keys.push_back(k);
  // The order of the keys is fixed too, and it isn't alphabetical, so the JSON object must keep
  // them as they were inserted.
  EXPECT_EQ(keys, (std::vector<std::string>{"criterion", "label", "status", "tests", "skippedTests"}));
}

// The manual pattern is searched in the criterion's line: a mark at its end or its start is
// enough; anchors still bind where the pattern has them.
TEST(SpecTraceCollector, ManualPatternIsSearchedInTheLine) {
  struct Case {
    const char* pattern;
    // Joined by spaces in the order of the document. The repository has no tests, so a criterion
    // is either manual or missing.
    const char* statuses;  // of CA1, CA2, CA3
  };
  // The whole line is searched, including its list mark, which is why "^- CA" can match. CA1 has
  // the mark at its end and CA2 right after the colon, so the pattern ending in "$" takes only CA1
  // and the one starting with "^" only CA2.
  const Case cases[] = {
      {R"(\(manual\))", "manual manual missing"},
      {R"((?i)verified by hand)", "missing manual missing"},
      {R"(^- CA[0-9]+: \(manual\))", "missing manual missing"},
      {R"(\(manual\)$)", "manual missing missing"},
      {R"(.*\(manual\).*)", "manual manual missing"},
      {"manuals", "missing missing missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    vintrel_test::TempRepo repo;
    // The pattern is pasted between single quotes of the YAML, so a new case must not contain a
    // single quote.
    repo.write(".review/config.yml",
               std::string("version: 1\nvintrel: " VINTREL_VERSION_TEXT "\nspec:\n  paths: ['docs/specs/**']\n"
                           "  criterionPattern: 'CA[0-9]+'\n  manualPattern: '") +
                   c.pattern + "'\n");
    repo.write("docs/specs/a.md",
               "- CA1: exports the report (manual)\n- CA2: (manual) Verified by hand on staging\n- CA3: logs in\n");
    const std::string base = repo.commit("base");
    auto ctx = vintrel_test::range_context(repo.root(), base, base);
    // Stops with the configuration's own error, which says more than a wrong list of statuses
    // would.
    ASSERT_TRUE(ctx->trusted) << ctx->config_error.value_or("");
    const auto got = vintrel_test::collect_range(*ctx, "spec-trace");
    std::string statuses;
    for (const auto& f : got.facts) statuses += (statuses.empty() ? "" : " ") + (*f.data)["status"].get<std::string>();
    EXPECT_EQ(statuses, c.statuses);
  }
}

// The single unavailable fact of each case, and what a run without configuration stands for.
TEST(SpecTraceCollector, UnavailableCasesAndAbsenceStatus) {
  struct Case {
    std::string config;
    // Only the start is compared, as the detail after "invalid spec.criterionPattern: " is left
    // open.
    std::string reason_start;
  };
  // The first case breaks both patterns at once, to see that both are reported in one reason. The
  // second has a valid pattern but no file under its paths, and the reason lists them joined by
  // commas.
  const std::vector<Case> cases = {
      {"spec:\n  paths: ['docs/**']\n  criterionPattern: '(['\n  manualPattern: '(?<x'\n",
       "invalid spec.criterionPattern: "},
      {"spec:\n  paths: ['nowhere/**', 'none/*.md']\n  criterionPattern: 'CA[0-9]+'\n",
       "no file at head matches spec.paths nowhere/**, none/*.md"},
  };
  for (const auto& c : cases) {
    vintrel_test::TempRepo repo;
    repo.write(".review/config.yml", "version: 1\nvintrel: " VINTREL_VERSION_TEXT "\n" + c.config);
    repo.write("docs/a.md", "CA1\n");
    const std::string base = repo.commit("base");
    auto ctx = vintrel_test::range_context(repo.root(), base, base);
    ASSERT_TRUE(ctx->trusted) << ctx->config_error.value_or("");
    const auto got = vintrel_test::collect_range(*ctx, "spec-trace");
    // The accesses to facts[0] below rely on this count.
    ASSERT_EQ(got.facts.size(), 1u);
    EXPECT_EQ(got.facts[0].subject, "spec-trace");
    // The fact belongs to no single file, so its source is the repository itself.
    EXPECT_EQ(got.facts[0].source.path, ".");
    const std::string reason = (*got.facts[0].data)["reason"];
    EXPECT_TRUE(reason.starts_with(c.reason_start)) << reason;
    if (c.reason_start.starts_with("invalid")) {
      EXPECT_NE(reason.find("; invalid spec.manualPattern: "), std::string::npos) << reason;
    }
  }

  vintrel_test::TempRepo repo;
  repo.write(".review/config.yml", "version: 1\nvintrel: " VINTREL_VERSION_TEXT "\nspec:\n  paths: ['reqs/*.txt']\n");
  repo.write("src/a.ts", "x\n");
  const std::string base = repo.commit("base");
  repo.write("docs/Specs/Login.MD", "x\n");
  const std::string head = repo.commit("a spec");
  const auto* c = vintrel_facts::collectors::find("spec-trace");
  auto ctx = vintrel_test::range_context(repo.root(), base, base);
  EXPECT_FALSE(*c->detect(*ctx));
  EXPECT_EQ(c->undetected_status(*ctx), AbsenceStatus::NotApplicable);
  ctx = vintrel_test::range_context(repo.root(), base, head);
  EXPECT_EQ(c->undetected_status(*ctx), AbsenceStatus::Unavailable);
  EXPECT_EQ(st::absence_status(nullptr, {"ACCEPTANCE.md"}), AbsenceStatus::Unavailable);
  EXPECT_EQ(st::absence_status(&*ctx->trusted, {"reqs/a.txt"}), AbsenceStatus::Unavailable);
  EXPECT_EQ(st::absence_status(nullptr, {"src/spec.ts", "README.md"}), AbsenceStatus::NotApplicable);
}

// The files that look like specification documents are told as the pattern tells them,
// whatever the case of their extension.
TEST(SpecTraceCollector, DocumentLikeFilesAsThePatternTellsThem) {
  // Serves as the reference that the function is measured against. The first half wants a telling
  // folder and one of three extensions, the second a telling file name ending in .md; so
  // requirement.mdx at the root fits neither.
  const re2::RE2 pattern(
      R"((?i)(^|/)(specs?|requirements?|stories|features?)/.*\.(md|mdx|feature)$|(spec|requirement|acceptance|user-stor)[^/]*\.md$)");
  // Includes near misses: a line break after .md, which "$" doesn't skip here, and the long s (C5
  // BF), which RE2 treats as an s when case is ignored. One literal is split in two because the
  // "c" after \xA9 would otherwise be read as part of the hex escape.
  const std::vector<std::string> paths = {"docs/specs/a.md",
                                          "docs/Specs/Login.MD",
                                          "features/x.FEATURE",
                                          "Stories/a.mDx",
                                          "spec.md",
                                          "ACCEPTANCE.md",
                                          "user-story-1.Md",
                                          "requirement.mdx",
                                          "src/spec.ts",
                                          "specs/a.txt",
                                          "README.md",
                                          "specs/a.md/",
                                          "specs/a.md\n",
                                          "specs/\xC3\xA4.md",
                                          "sp\xC3\xA9"
                                          "cs/a.md",
                                          "a.md",
                                          ".md",
                                          "md",
                                          "",
                                          "specs/.feature",
                                          "x/feature/y.feature",
                                          "spec/a.m\xC4\x8F",
                                          "SPEC-notes.markdown",
                                          "specs/a.MDX",
                                          "specs/a.featurE",
                                          "Requirements/a.md",
                                          "docs/STORIES/x.md",
                                          "docs/my-User-Stories.md",
                                          "acceptance-criteria.md",
                                          "docs/Features/a.feature",
                                          "sPeC.md",
                                          "\xC5\xBFpec.md",
                                          "docs/\xC5\xBFtories/a.md",
                                          "docs/stor.md",
                                          "docs/spe.md"};
  for (const auto& p : paths) {
    // The expected status is computed from the pattern, so a new path needs no answer written
    // beside it.
    EXPECT_EQ(st::absence_status(nullptr, {p}),
              re2::RE2::PartialMatch(p, pattern) ? AbsenceStatus::Unavailable : AbsenceStatus::NotApplicable)
        << p;
  }
}

// Without a configuration the default globs apply, which take app.test.ts but not app.ts.
TEST(SpecTraceCollector, AnEmptyTestGlobSetMatchesNothing) {
  EXPECT_FALSE(st::test_globs(nullptr).matches("src/app.ts"));
  EXPECT_TRUE(st::test_globs(nullptr).matches("src/app.test.ts"));
  model::Config config = model::Config::make_default();
  // classify is optional, so it has to be given a value before its tests field can be set.
  config.classify.emplace();
  config.classify->tests = std::vector<std::string>{"checks/**/*.ts"};
  EXPECT_TRUE(st::test_globs(&config).matches("checks/a/b.ts"));
  // An empty list must not be read as "no restriction", or each file would count as a test.
  EXPECT_FALSE(vintrel_core::glob::Matcher::lenient(std::vector<std::string>{}).matches("a.ts"));
}

}  // namespace
