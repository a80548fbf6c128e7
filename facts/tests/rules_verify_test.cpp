/*
 * Checks the verification of rule cards: their fields and cited source, the replay of their OK and
 * KO examples, the scan of tracked files, and the baseline file that records violations. Each card
 * is composed as Markdown, written under .review/rules of a temporary repository, parsed back,
 * then handed to verify_cards, and the test reads the resulting report. The replay with the real
 * ast-grep is skipped where that tool is not installed, while the semgrep case runs a small script
 * in its place. The baseline tests call write_baseline directly with entries made by hand.
 */
#include "facts/rules_verify/verify.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/tests/support/json_values.hpp"
#include "core/tests/support/temp_repo.hpp"
#include "facts/rules/card.hpp"

namespace {

namespace fs = std::filesystem;
namespace rules = vintrel_facts::rules;
namespace rv = vintrel_facts::rules_verify;
using vintrel_test::read_file;
using vintrel_test::TempDir;
using vintrel_test::write_file;

// Both the environment of the runs and the skip check below use this path, so a test is skipped
// exactly when the binary it would have named is absent.
const fs::path kAstGrep = fs::path(VINTREL_SOURCE_DIR) / "tools/rules/node_modules/.bin/ast-grep";

// Names ast-grep by its variable and limits the search path to the system folders. A test that
// needs another tool adds its variable to the returned copy.
vintrel_core::tools::ToolEnv tools_env() {
  vintrel_core::tools::ToolEnv e;
  e.search_path = "/usr/bin:/bin";
  e.vars["VINTREL_TOOL_AST_GREP"] = kAstGrep.string();
  return e;
}

// The fence carries `lang` because example_blocks takes only tagged blocks: an empty `lang` would
// leave the card without that example.
std::string section(const std::string& name, const std::string& lang, const std::string& code) {
  return "## " + name + "\n```" + lang + "\n" + code + "\n```\n\n";
}

// `front` must end with a newline, since the closing "---" is appended straight to it. The default
// examples suit the no-eval rule: the OK code has no eval call and the KO code has exactly one, so
// a card with the default examples passes.
std::string card_text(const std::string& front, const std::string& ok = "const x = JSON.parse(s);",
                      const std::string& ko = "eval(s);", const std::string& lang = "ts") {
  return "---\n" + front + "---\nStatement.\n\n## Never\nCall eval.\n\n" + section("OK", lang, ok) +
         section("KO", lang, ko);
}

const std::string kAstFront =
    "id: AB-01\nkind: deterministic\nseverity: high\npaths: [\"src/**\"]\npack: generic\n"
    "check: {type: ast-grep, rule: no-eval.yml}\n";
// $X stands for a single node, so eval(s) matches while eval() does not.
const std::string kNoEval = "id: no-eval\nlanguage: TypeScript\nrule:\n  pattern: eval($X)\nmessage: no eval\n";

// Writing the same name again replaces the file, but a RuleCard parsed earlier keeps its old
// content. A test that goes back to an earlier card must write its text back first, so that file
// and card agree.
rules::RuleCard write_card(const TempDir& root, const std::string& name, const std::string& text) {
  const fs::path p = root / (".review/rules/" + name);
  write_file(p, text);
  return rules::parse_card(root.path(), p);
}

// By default no file is tracked and no scan is made, so only the card and its examples are
// checked. The entries and the verified list are dropped here; tests that need them call
// verify_cards themselves.
rv::CardReport verify_one(const TempDir& root, const rules::RuleCard& card,
                          const std::vector<std::string>& tracked = {}, bool scan = false) {
  auto v = rv::verify_cards(root.path(), {card}, tracked, tools_env(), scan);
  return v.reports.at(0);
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in, and that
// has to be the test body. It belongs before any other step of the test.
#define REQUIRE_AST_GREP()                                    \
  if (!fs::exists(kAstGrep))                                  \
  GTEST_SKIP() << "ast-grep is not installed in tools/rules " \
                  "(scripts/setup installs it when npm is present)"

TEST(VerifyCards, SemanticCards) {
  TempDir root;
  const std::string semantic =
      "id: AB-02\nkind: semantic\nseverity: low\npaths: [\"**\"]\ncheck: {type: semantic, angle: rules}\n";
  const auto r = verify_one(root, write_card(root, "AB-02.md", card_text(semantic)));
  EXPECT_EQ(r.status, rv::CardStatus::Skipped);
  EXPECT_EQ(r.warnings,
            (std::vector<std::string>{"no source: the card does not cite the project document it comes from",
                                      "kind semantic: vintrel 2 does not run it (the project's review skill judges)"}));
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.violations);
  // Results that were not produced (the two examples, the violation count) are left out of the
  // JSON, not written as null.
  EXPECT_EQ(rv::report_json(r), vintrel_test::parse_json(R"J({"id": "AB-02", "file": ".review/rules/AB-02.md",
    "kind": "semantic", "status": "skipped", "errors": [], "warnings": [
    "no source: the card does not cite the project document it comes from",
    "kind semantic: vintrel 2 does not run it (the project's review skill judges)"]})J"));

  write_file(root / "docs/rules.md", "intro\n");
  // Citing a source removes the "no source" warning but makes the quote subject to a check. A
  // quote that is missing from the document fails the card even though its kind is not run, so
  // Fail wins over Skipped.
  const auto cited = verify_one(
      root, write_card(root, "AB-03.md", card_text(semantic + "source: {path: docs/rules.md, quote: never eval}\n")));
  EXPECT_EQ(cited.status, rv::CardStatus::Fail);
  EXPECT_EQ(cited.errors, std::vector<std::string>{"source.quote is not found verbatim in docs/rules.md"});
  EXPECT_EQ(cited.warnings,
            (std::vector<std::string>{"card file name AB-03.md differs from id AB-02",
                                      "kind semantic: vintrel 2 does not run it (the project's review skill judges)"}));
}

TEST(VerifyCards, SourceQuoteLines) {
  TempDir root;
  std::string doc;
  for (int i = 1; i <= 14; ++i) doc += (i == 3 || i == 12) ? "we never eval here\n" : "line\n";
  doc += "never eval, never eval\n";
  write_file(root / "docs/r.md", doc);
  struct Case {
    std::string source;
    std::vector<std::string> errors;
  };
  const std::vector<Case> cases = {
      {"{path: docs/r.md, quote: never eval here, line: 5}", {"source.quote starts at line 3, 12 of docs/r.md, not 5"}},
      {"{path: docs/r.md, quote: never eval here, line: 12}", {}},
      {"{path: docs/r.md, quote: never eval here, line: 0}", {"source.quote starts at line 3, 12 of docs/r.md, not 0"}},
      {"{path: docs/r.md, quote: \"never eval,\", line: 1}", {"source.quote starts at line 15 of docs/r.md, not 1"}},
      {"{path: docs/r.md, quote: never eval, line: 1}",
       {"source.quote starts at line 3, 12, 15, 15 of docs/r.md, not 1"}},
      {"{path: docs/r.md, quote: \"\"}", {"source.quote is not found verbatim in docs/r.md"}},
      {"{path: docs/none.md, quote: x}", {"source.path docs/none.md does not exist"}},
      {"{path: docs, quote: x}", {"source.path docs does not exist"}},
  };
  const std::string semantic =
      "id: AB-02\nkind: semantic\nseverity: low\npaths: [\"**\"]\ncheck: {type: semantic, angle: rules}\n";
  for (const auto& c : cases) {
    const auto r = verify_one(root, write_card(root, "AB-02.md", card_text(semantic + "source: " + c.source + "\n")));
    EXPECT_EQ(r.errors, c.errors) << c.source;
  }
}

TEST(VerifyCards, SourceOutsideTheRepositoryIsNotRead) {
  TempDir root;
  TempDir outside;
  write_file(outside / "secret.txt", "token=hunter2\n");
  fs::create_directories(root / "docs");
  fs::create_symlink(outside / "secret.txt", root / "docs/link.md");
  const std::string semantic =
      "id: AB-02\nkind: semantic\nseverity: low\npaths: [\"**\"]\ncheck: {type: semantic, angle: rules}\n";
  for (const std::string& path :
       {(outside / "secret.txt").string(), "../" + outside.path().filename().string() + "/secret.txt",
        std::string("docs/link.md")}) {
    const auto r = verify_one(
        root, write_card(root, "AB-02.md",
                         card_text(semantic + "source: {path: \"" + path + "\", quote: hunter2, line: 9}\n")));
    ASSERT_EQ(r.errors.size(), 1u) << path;
    EXPECT_EQ(r.errors[0], "source.path " + path + " lies outside the repository");
  }
}

// The unknown key `extra` is enough to stop the card before its examples and the scan, even with a
// scan asked for: `ok` and `violations` stay unset.
TEST(VerifyCards, DeterministicCardWithErrorsIsNotRun) {
  TempDir root;
  write_file(root / ".review/rules/no-eval.yml", kNoEval);
  const auto r =
      verify_one(root, write_card(root, "AB-01.md", card_text(kAstFront + "extra: 1\n")), {"src/a.ts"}, true);
  EXPECT_EQ(r.status, rv::CardStatus::Fail);
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_NE(r.errors[0].find("frontmatter "), std::string::npos);
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.violations);

  // Here severity, paths and check are absent, so there is nothing to run either.
  const auto missing = verify_one(root, write_card(root, "AB-01.md", card_text("id: AB-01\nkind: deterministic\n")));
  EXPECT_EQ(missing.status, rv::CardStatus::Fail);
  EXPECT_FALSE(missing.ok);
}

TEST(VerifyCards, AstGrepCardAgainstItsExamples) {
  REQUIRE_AST_GREP();
  TempDir root;
  // The rule is limited to src/** for scans; the replay drops that limit in every document.
  write_file(root / ".review/rules/no-eval.yml",
             "id: no-eval\nlanguage: TypeScript\nfiles: [\"src/**\"]\nrule:\n  pattern: eval($X)\n---\n"
             "id: no-function\nlanguage: TypeScript\nfiles: [\"src/**\"]\nrule:\n  pattern: new Function($X)\n");
  write_file(root / "src/a.ts", "eval(a);\nconst b = 1;\neval(c);\n");
  write_file(root / "src/-dash.ts", "new Function(x);\n");
  write_file(root / "lib/c.ts", "eval(z);\n");
  const auto card = write_card(root, "AB-01.md", card_text(kAstFront));
  auto v = rv::verify_cards(root.path(), {card}, {"src/a.ts", "src/-dash.ts", "lib/c.ts"}, tools_env(), true);
  const auto& r = v.reports.at(0);
  // front() on an empty list is not reached: gtest evaluates the streamed message only when the
  // expectation fails.
  EXPECT_TRUE(r.errors.empty()) << r.errors.front();
  EXPECT_EQ(r.status, rv::CardStatus::Pass);
  ASSERT_TRUE(r.ok && r.ko);
  EXPECT_EQ(r.ok->detail, "OK block is clean");
  EXPECT_EQ(r.ko->detail, "KO block caught (1)");
  EXPECT_EQ(r.ko->matches, 1u);
  ASSERT_EQ(r.violations, 3u);
  EXPECT_EQ(v.verified, std::vector<std::string>{"AB-01"});
  ASSERT_EQ(v.entries.size(), 3u);
  std::vector<std::string> places;
  // An entry without a line would show up as 0, which no real line has.
  for (const auto& e : v.entries) places.push_back(e.path + ":" + std::to_string(e.line.value_or(0)) + ":" + e.text);
  // Sorted so that the test does not depend on the order in which the files were reported.
  std::sort(places.begin(), places.end());
  EXPECT_EQ(places,
            (std::vector<std::string>{"src/-dash.ts:1:new Function(x)", "src/a.ts:1:eval(a)", "src/a.ts:3:eval(c)"}));

  // An OK example that the check flags twice fails; the scan still reports, but adds nothing.
  const auto flagged = write_card(root, "AB-01.md", card_text(kAstFront, "eval(a); eval(b);"));
  // The failed card is missing from `verified`, and write_baseline keeps the stored entries of a
  // rule that is not in the list it gets.
  v = rv::verify_cards(root.path(), {flagged}, {"src/a.ts"}, tools_env(), true);
  EXPECT_EQ(v.reports[0].status, rv::CardStatus::Fail);
  EXPECT_EQ(v.reports[0].errors, std::vector<std::string>{"OK block triggers the check 2 time(s)"});
  EXPECT_EQ(v.reports[0].ok->matches, 2u);
  EXPECT_EQ(v.reports[0].violations, 2u);
  EXPECT_TRUE(v.entries.empty());
  EXPECT_TRUE(v.verified.empty());

  // A KO example the check misses fails.
  const auto missed = write_card(root, "AB-01.md", card_text(kAstFront, "ok();", "JSON.parse(s);"));
  EXPECT_EQ(verify_one(root, missed).errors, std::vector<std::string>{"KO block is not caught by the check"});

  // No file in scope: verified with 0 violations.
  write_card(root, "AB-01.md", card_text(kAstFront));
  // The card still counts as verified, so a baseline written from this result would drop the
  // rule's old entries.
  v = rv::verify_cards(root.path(), {card}, {"lib/c.ts"}, tools_env(), true);
  EXPECT_EQ(v.reports[0].violations, 0u);
  EXPECT_TRUE(v.reports[0].sample.empty());
  EXPECT_EQ(v.verified, std::vector<std::string>{"AB-01"});

  // A file of the scan that ast-grep passes over (past 3,000,000 bytes) is named in a warning.
  std::string bundle = "eval(hidden);\n";
  while (bundle.size() <= 3'000'000) bundle += "ok(1, 2, 3);\n";
  // The padding stops at the first size over the limit, 3,000,011 bytes. The eval call on its
  // first line would be a third violation if the file were read.
  write_file(root / "src/bundle.ts", bundle);
  v = rv::verify_cards(root.path(), {card}, {"src/a.ts", "src/bundle.ts"}, tools_env(), true);
  EXPECT_EQ(v.reports[0].violations, 2u);
  EXPECT_EQ(v.reports[0].warnings, std::vector<std::string>{"repo scan passed over src/bundle.ts: fileTooLarge"})
      << "the scan took the file ast-grep did not read as clean";

  // Without a scan: no violations, nothing verified.
  v = rv::verify_cards(root.path(), {card}, {"src/a.ts"}, tools_env(), false);
  // Unset means that no scan was made, unlike the 0 above, which means a scan that found nothing.
  EXPECT_FALSE(v.reports[0].violations);
  EXPECT_TRUE(v.verified.empty());
}

TEST(VerifyCards, ExampleLanguages) {
  TempDir root;
  write_file(root / ".review/rules/no-eval.yml", kNoEval);
  // The language tag decides the extension of the file the example is replayed from; "text" has
  // none, so the example fails with 0 matches.
  const auto text = verify_one(root, write_card(root, "AB-01.md", card_text(kAstFront, "a", "b", "text")));
  EXPECT_EQ(text.ok->status, rv::CardStatus::Fail);
  EXPECT_EQ(text.ok->matches, 0u);
  EXPECT_EQ(text.ok->detail, "no file extension known for language tag \"text\"");
  // A rule file that is not YAML cannot be rewritten for the example.
  write_file(root / ".review/rules/no-eval.yml", "rule: [\n");
  // Only the start of the message is compared, as the rest is the parser's own wording.
  const auto broken = verify_one(root, write_card(root, "AB-01.md", card_text(kAstFront)));
  EXPECT_EQ(broken.ok->status, rv::CardStatus::Fail);
  EXPECT_EQ(broken.ok->detail.rfind("check.rule is not valid YAML: .review/rules/AB-01.md: invalid YAML: ", 0), 0u)
      << broken.ok->detail;
  EXPECT_EQ(rv::extension("TypeScript"), "ts");
  EXPECT_EQ(rv::extension("C#"), "cs");
  EXPECT_EQ(rv::extension("HCL"), "tf");
  EXPECT_FALSE(rv::extension(""));
  EXPECT_FALSE(rv::extension("text"));
}

TEST(VerifyCards, DependencyCruiserExamplesAreNotReplayed) {
  TempDir root;
  write_file(root / ".review/rules/graph.json", "{\"forbidden\": []}");
  const std::string front =
      "id: AB-04\nkind: deterministic\nseverity: low\npaths: [\"src/**\"]\npack: generic\n"
      "check: {type: dependency-cruiser, rule: graph.json}\n";
  // The warning comes twice, once for each example. A skipped example does not stop the card from
  // passing, and its match count stays unset, not 0.
  const auto r = verify_one(root, write_card(root, "AB-04.md", card_text(front)));
  EXPECT_EQ(r.status, rv::CardStatus::Pass);
  const std::string detail = "dependency-cruiser checks import graphs; a single example block cannot be replayed";
  EXPECT_EQ(r.warnings, (std::vector<std::string>{detail, detail}));
  EXPECT_EQ(r.ok->status, rv::CardStatus::Skipped);
  EXPECT_FALSE(r.ok->matches);
}

// The script finds eval in the KO example and prints one match; for the OK example grep fails and
// it prints {}, which reads as no match.
TEST(VerifyCards, SampleKeepsTwentyAndEntriesKeepTwoHundredCharacters) {
  TempDir root;
  TempDir tools;
  std::string results;
  // 25 results of 250 characters exceed both limits, the 20 of the sample and the 200 of an
  // entry's text. The violation count and the entries themselves are not cut.
  for (int i = 0; i < 25; ++i)
    results += std::string(i ? "," : "") + R"({"path": "src/a.py", "start": {"line": )" + std::to_string(i + 1) +
               R"(}, "extra": {"lines": ")" + std::string(250, 'x') + "\"}}";
  write_file(tools / "out.json", "{\"results\": [" + results + "]}");
  // Answers the replays (no match for the OK example, one for the KO one) and the scan.
  const auto fake = tools.script("semgrep",
                                 "case \"$*\" in *example.py*) grep -q eval example.py && "
                                 "echo '{\"results\": [{\"path\": \"example.py\"}]}' || echo '{}';; *) cat '" +
                                     (tools / "out.json").string() + "';; esac");
  write_file(root / ".review/rules/r.yml", "rules: []\n");
  // One short line is enough: the entries take their line and text from the tool's output, not
  // from this file.
  write_file(root / "src/a.py", "x\n");
  const auto card = write_card(root, "AB-05.md",
                               card_text("id: AB-05\nkind: deterministic\nseverity: low\npaths: [\"src/**\"]\npack: p\n"
                                         "check: {type: semgrep, rule: r.yml}\n",
                                         "print(1)", "eval(x)", "python"));
  auto env = tools_env();
  env.vars["VINTREL_TOOL_SEMGREP"] = fake.string();
  const auto v = rv::verify_cards(root.path(), {card}, {"src/a.py"}, env, true);
  const auto& r = v.reports[0];
  EXPECT_TRUE(r.errors.empty()) << r.errors.front();
  EXPECT_EQ(r.violations, 25u);
  EXPECT_EQ(r.sample.size(), 20u);
  ASSERT_EQ(v.entries.size(), 25u);
  EXPECT_EQ(v.entries[0].text.size(), 200u);
  EXPECT_EQ(v.entries[24].line, 25u);
}

TEST(ExampleBlocks, TakesTheSingleTaggedBlocks) {
  const auto both = rv::example_blocks(card_text("id: X\n", "a\nb", "c"));
  ASSERT_TRUE(both.ok && both.ko);
  EXPECT_EQ(both.ok->code, "a\nb");
  EXPECT_EQ(both.ok->lang, "ts");
  // The OK block has no tag and the KO section has two tagged blocks, so neither yields an
  // example.
  const auto untagged = rv::example_blocks("## OK\n```\nx\n```\n## KO\n```ts\ny\n```\n```ts\nz\n```\n");
  EXPECT_FALSE(untagged.ok);
  EXPECT_FALSE(untagged.ko);
}

std::string baseline_of(const TempDir& root) { return read_file(root / ".review/baseline.json"); }

TEST(WriteBaseline, ReplacesVerifiedRulesAndSorts) {
  TempDir root;
  // Given out of order on purpose. Rules sort as text (AB-10 before AB-9), lines as numbers (3
  // before 12), and an entry without a line comes first. The fingerprints of AB-9 run against that
  // order, which shows they do not decide it.
  const std::vector<rv::BaselineEntry> fresh = {
      {"AB-9", "src/b.ts", 12, "0000000000000002", "b12"},
      {"AB-9", "src/b.ts", 3, "0000000000000003", "b3"},
      {"AB-9", "src/b.ts", std::nullopt, "0000000000000004", "nb"},
      {"AB-10", "src/a.ts", 1, "0000000000000001", "a"},
  };
  // The repository has no .review folder yet; write_baseline creates it.
  auto written = rv::write_baseline(root.path(), {"AB-9", "AB-10"}, fresh);
  ASSERT_TRUE(written) << written.error().text();
  EXPECT_EQ(written.value(), root / ".review/baseline.json");
  // Compared byte for byte, so the indentation, the order of members and the final newline are
  // fixed too. An entry without a line has no "line" member.
  EXPECT_EQ(baseline_of(root), R"({
  "version": 1,
  "entries": [
    {
      "rule": "AB-10",
      "path": "src/a.ts",
      "line": 1,
      "fingerprint": "0000000000000001",
      "text": "a"
    },
    {
      "rule": "AB-9",
      "path": "src/b.ts",
      "fingerprint": "0000000000000004",
      "text": "nb"
    },
    {
      "rule": "AB-9",
      "path": "src/b.ts",
      "line": 3,
      "fingerprint": "0000000000000003",
      "text": "b3"
    },
    {
      "rule": "AB-9",
      "path": "src/b.ts",
      "line": 12,
      "fingerprint": "0000000000000002",
      "text": "b12"
    }
  ]
}
)");
  // A second run: AB-9 verified with no violation loses its entries; AB-10 (not verified, or
  // failed) keeps its own; stray elements are kept and sort first; old extra members stay.
  write_file(
      root / ".review/baseline.json",
      R"({"version": 2, "other": 1, "entries": [{"rule": "AB-10", "path": "p", "fingerprint": "f", "text": "t", "note": "kept"},
                {"rule": "AB-9", "path": "x"}, 5, {"path": "z"}]})");
  // The top level is written anew: version goes from 2 back to 1 and "other" is lost, while
  // members inside a kept entry survive.
  written = rv::write_baseline(root.path(), {"AB-9"}, {});
  ASSERT_TRUE(written);
  EXPECT_EQ(vintrel_test::parse_json(baseline_of(root)), vintrel_test::parse_json(R"({"version": 1, "entries": [
    5, {"path": "z"}, {"rule": "AB-10", "path": "p", "fingerprint": "f", "text": "t", "note": "kept"}]})"));

  // A baseline that does not parse is replaced and is no error. The new entry is written although
  // its rule is not in the verified list.
  write_file(root / ".review/baseline.json", "{broken");
  ASSERT_TRUE(rv::write_baseline(root.path(), {}, {fresh[3]}));
  EXPECT_EQ(vintrel_test::parse_json(baseline_of(root))["entries"].size(), 1u);
}

TEST(WriteBaseline, NeverThroughALink) {
  TempDir root;
  TempDir elsewhere;
  // The folder itself is the link here. Even an empty baseline would produce a file, so its
  // absence on the other side shows that nothing was written through.
  fs::create_symlink(elsewhere.path(), root / ".review");
  const auto written = rv::write_baseline(root.path(), {}, {});
  ASSERT_FALSE(written);
  EXPECT_FALSE(fs::exists(elsewhere / "baseline.json"));

  TempDir second;
  fs::create_directories(second / ".review");
  // Now only the file is a link, and its target does not exist: writing through it would create
  // the target.
  fs::create_symlink(elsewhere / "target.json", second / ".review/baseline.json");
  EXPECT_FALSE(rv::write_baseline(second.path(), {}, {}));
  EXPECT_FALSE(fs::exists(elsewhere / "target.json"));
}

}  // namespace
