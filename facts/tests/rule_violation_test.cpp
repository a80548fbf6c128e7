// The rule-violation collector on a range of a test repository: SARIF reports of the working
// tree (refused when tracked or old), `sarifBlocking`, the baseline of base, and the answer of a
// repository without cards.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/tests/support/temp_repo.hpp"
#include "core/tools.hpp"
#include "facts/collect/context_build.hpp"
#include "facts/context/context.hpp"
#include "facts/fingerprint.hpp"
#include "facts/providers/outcome.hpp"
#include "facts/tests/support/collector_run.hpp"
#include "core/version.hpp"

namespace {

namespace collect = vintrel_facts::collect;
namespace context = vintrel_facts::context;
namespace fs = std::filesystem;
using vintrel_core::json::Value;
using vintrel_core::model::FactDraft;
using vintrel_core::model::FactKind;
using vintrel_core::model::SeverityHint;
using vintrel_test::TempRepo;

// The genuine ESLint report, its absolute URIs made relative to the repository.
std::string eslint_report() {
  // Binary mode keeps the report's bytes as they are on disk. A fixture that cannot be opened
  // raises no error here: the text is simply empty.
  std::ifstream in(fs::path(VINTREL_SOURCE_DIR) / "facts/tests/fixtures/reports/eslint.sarif", std::ios::binary);
  std::string text(std::istreambuf_iterator<char>(in), {});
  const std::string from = "file:///tmp/i30-fx/eslint/";
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at))
    text.replace(at, from.size(), "src/");
  return text;
}

std::vector<std::string> reasons(const std::vector<FactDraft>& facts) {
  return vintrel_test::unavailable_reasons(facts);
}

// The pointers refer into the vector passed in, so the caller must keep that vector alive and
// unchanged while using them. Passing a temporary would leave them dangling.
std::vector<const FactDraft*> violations(const std::vector<FactDraft>& facts) {
  std::vector<const FactDraft*> out;
  for (const auto& f : facts)
    if (f.kind == FactKind::RuleViolation) out.push_back(&f);
  return out;
}

// A repository of two commits for the SARIF cases. Configuration, baseline and ignore file go into
// base; the source file comes with head, next to the report. The members are filled by the
// constructor, and run() may be called after a test has altered the working tree.
struct SarifRepo {
  TempRepo repo;
  std::string base;
  std::string head;
  explicit SarifRepo(const std::string& extra_config, const std::string& baseline = "",
                     const std::string& ignore = "reports/\n") {
    // extra_config is appended after the last line, so it must be made of whole top-level YAML
    // lines. The version is the one of the build, taken from the macro.
    repo.write(".review/config.yml",
               "version: 1\nvintrel: " VINTREL_VERSION_TEXT "\nsarif: ['reports/*.sarif']\n" + extra_config);
    // The baseline has to be part of the base commit, since that is where the collector takes it
    // from. An empty text means no file at all, not an empty one.
    if (!baseline.empty()) repo.write(".review/baseline.json", baseline);
    repo.write(".gitignore", ignore);
    repo.write("README.md", "r\n");
    base = repo.commit("base");
    repo.write("src/a.js", "const unused = 1;\nfunction f(a, b) {\n  if (a == b) return undefinedThing;\n}\n");
    // The report is on disk before head is committed, so the ignore text decides whether it
    // becomes tracked: with "reports/" it stays in the working tree only, with an empty text it
    // enters head and must be refused.
    repo.write("reports/eslint.sarif", eslint_report());
    head = repo.commit("head");
  }
  // The context is built afresh for each call, so changes made to the working tree after
  // construction, such as a new file time on the report, are seen.
  vintrel_facts::context::Collected run() {
    auto ctx = vintrel_test::range_context(repo.root(), base, head);
    return vintrel_test::collect_range(*ctx, "rule-violation");
  }
};

TEST(RuleViolationCollector, ReadsAnIgnoredSarifReportOnTheChangedLines) {
  // The pattern is matched against the tool name and the rule id joined by a colon: "ESLint:eq*"
  // covers "ESLint:eqeqeq" and no other result of this report.
  SarifRepo r("sarifBlocking: ['ESLint:eq*']\n");
  const auto got = r.run();
  // One missing source does not fail the run: no card exists at base, which gives a reason, yet
  // the report was read and that is enough for ok.
  EXPECT_EQ(got.ok, true);
  EXPECT_EQ(reasons(got.facts), std::vector<std::string>{"no deterministic rule card in .review/ at base"});
  const auto v = violations(got.facts);
  ASSERT_FALSE(v.empty());
  // Without this flag the loop would also pass on a report in which nothing blocks, and the
  // pattern would go untested.
  bool saw_blocking = false;
  for (const auto* f : v) {
    EXPECT_EQ(f->source.path, "src/a.js");
    const bool blocking = (*f->data)["blocking"].get<bool>();
    EXPECT_EQ(blocking, f->subject == "ESLint:eqeqeq") << f->subject;
    if (blocking) {
      saw_blocking = true;
      EXPECT_EQ(f->severity_hint, SeverityHint::Breaking);
    } else {
      EXPECT_NE(f->severity_hint, SeverityHint::Breaking);
    }
  }
  EXPECT_TRUE(saw_blocking);
}

TEST(RuleViolationCollector, TheBaselineOfBaseDropsAcceptedResults) {
  // Two repositories are needed: the first run yields the fingerprint, the second accepts it in
  // its baseline. This works only while a fingerprint does not depend on the temporary folder or
  // on commit ids.
  std::string accepted;
  {
    SarifRepo first("");
    const auto got = first.run();
    for (const auto* f : violations(got.facts))
      if (f->subject == "ESLint:eqeqeq") accepted = (*f->data)["fingerprint"].get<std::string>();
  }
  // An empty value would mean the first run found no eqeqeq result, and the second half would then
  // prove nothing about the baseline.
  ASSERT_FALSE(accepted.empty());
  SarifRepo r("", "{\"version\": 1, \"entries\": [{\"fingerprint\": \"" + accepted +
                      "\", \"rule\": \"ESLint:eqeqeq\", \"path\": \"src/a.js\"}]}\n");
  const auto got = r.run();
  // The other results must survive: the baseline drops the accepted result, not the whole report.
  // The check also keeps the loop below from passing on an empty list.
  ASSERT_FALSE(violations(got.facts).empty());
  for (const auto* f : violations(got.facts)) EXPECT_NE(f->subject, "ESLint:eqeqeq");
}

TEST(RuleViolationCollector, RefusesTrackedAndOldReports) {
  {
    // The empty third argument writes an empty .gitignore, so the report is committed with head.
    SarifRepo r("", "", "");
    const auto got = r.run();
    EXPECT_EQ(got.ok, false);
    // The order is part of the check. The refusal comes first, then the pattern that is left with
    // no usable report, then the missing cards. With neither a report nor a card to go by, ok is
    // false.
    EXPECT_EQ(reasons(got.facts),
              (std::vector<std::string>{
                  "ignored reports/eslint.sarif: the report is tracked in the repository at head; reports "
                  "must come from CI or a command",
                  "no SARIF report matches reports/*.sarif", "no deterministic rule card in .review/ at base"}));
    EXPECT_TRUE(violations(got.facts).empty());
  }
  // The default ignore text keeps this report untracked, so only its age can lead to the refusal.
  SarifRepo r("");
  // The file time is moved back 87600 hours, about ten years, which puts it before the head
  // commit.
  fs::last_write_time(r.repo.root() / "reports/eslint.sarif",
                      fs::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 10));
  const auto got = r.run();
  // Unlike a tracked report, a stale one still counts as a match for the pattern, so no reason
  // about an unmatched pattern follows.
  EXPECT_EQ(reasons(got.facts), (std::vector<std::string>{"stale: reports/eslint.sarif older than the head commit",
                                                          "no deterministic rule card in .review/ at base"}));
  EXPECT_TRUE(violations(got.facts).empty());
}

TEST(RuleViolationCollector, HarnessEditsComeFirstAndCardsAreReadFromBase) {
  TempRepo repo;
  repo.write(".review/config.yml", "version: 1\nvintrel: " VINTREL_VERSION_TEXT "\n");
  const std::string base = repo.commit("base");
  // A card the change adds is not applied: only the harness fact shows it.
  repo.write(".review/rules/NE-01.md",
             "---\nid: NE-01\nkind: deterministic\ncheck:\n  type: ast-grep\n  rule: NE-01.yml\n"
             "paths: ['**/*.js']\n---\n# No eval\n");
  repo.write("src/a.js", "eval('x');\n");
  const std::string head = repo.commit("head");
  auto ctx = vintrel_test::range_context(repo.root(), base, head);
  const auto got = vintrel_test::collect_range(*ctx, "rule-violation");
  // The exact count shows that the added card causes nothing beyond the zone fact: had it been
  // applied, its missing NE-01.yml or the eval line would have added a fact.
  ASSERT_EQ(got.facts.size(), 2u);
  EXPECT_EQ(got.facts[0].kind, FactKind::Zone);
  EXPECT_EQ(got.facts[0].subject, ".review/");
  EXPECT_EQ(reasons(got.facts), std::vector<std::string>{"no deterministic rule card in .review/ at base"});
  // The zone fact is no check of the rules, so it does not make the run ok.
  EXPECT_EQ(got.ok, false);
}

TEST(RuleViolationCollector, ACardThatCannotBeCheckedSaysWhy) {
  TempRepo repo;
  repo.write(".review/config.yml", "version: 1\nvintrel: " VINTREL_VERSION_TEXT "\n");
  // The card is committed in base and covers src/a.js, but the rule file it names does not exist,
  // so it applies and cannot be run.
  repo.write(".review/rules/NE-01.md",
             "---\nid: NE-01\nkind: deterministic\ncheck:\n  type: ast-grep\n  rule: missing.yml\n"
             "paths: ['**/*.js']\n---\n# No eval\n");
  // This card has the same missing rule file but a scope the change does not touch. Scope must
  // therefore be decided before the rule file is complained about.
  repo.write(".review/rules/docs.md",
             "---\nid: docs-only\nkind: deterministic\ncheck:\n  type: ast-grep\n  rule: missing.yml\n"
             "paths: ['docs/**']\n---\n# Docs\n");
  const std::string base = repo.commit("base");
  repo.write("src/a.js", "eval('x');\n");
  const std::string head = repo.commit("head");
  auto ctx = vintrel_test::range_context(repo.root(), base, head);
  const auto got = vintrel_test::collect_range(*ctx, "rule-violation");
  // The docs card has no file in scope and says nothing.
  const auto why = reasons(got.facts);
  ASSERT_EQ(why.size(), 1u) << ::testing::PrintToString(why);
  // rfind with position 0 tests for a prefix: the reason must name the card and its file, while
  // the wording of the cause stays free.
  EXPECT_EQ(why[0].rfind("rule NE-01 (.review/rules/NE-01.md): not checked: ", 0), 0u) << why[0];
  // The fact points at the card to be mended, not at the changed source file.
  EXPECT_EQ(got.facts.back().source.path, ".review/rules/NE-01.md");
}

}  // namespace

namespace {

// A stand-in semgrep printing the given JSON whatever it is asked.
vintrel_core::tools::ToolEnv fake_semgrep(const vintrel_test::TempDir& dir, const std::string& out) {
  // The returned environment holds the path of a script inside dir, and the script reads out.json
  // from there, so dir must outlive every run that uses the environment.
  vintrel_test::write_file(dir / "out.json", out);
  // The script ends with status 1 although its output is complete. The tests below expect facts
  // from it, so that status must not be taken for a failed run.
  const auto program = dir.script("semgrep", "cat '" + (dir / "out.json").string() + "'\nexit 1");
  vintrel_core::tools::ToolEnv env;
  env.search_path = "/usr/bin:/bin";
  // This variable leads the tool lookup to the script instead of a semgrep installed on the
  // machine.
  env.vars[vintrel_core::tools::env_name("semgrep")] = program.string();
  return env;
}

TEST(RuleViolationCollector, CardMatchesInScopeNotInTheBaselineBecomeFacts) {
  TempRepo repo;
  // The accepted match is described by path, line and text exactly as the tool will report it
  // below, and goes through the product's own fingerprint function. A difference in these values
  // could give another fingerprint, and the match would come back as a fact.
  const std::vector<vintrel_facts::fingerprint::RuleMatch> accepted = {{"src/a.js", 3, "eval(old)"}};
  const std::string print = vintrel_facts::fingerprint::fingerprints("NE-01", accepted)[0];
  repo.write(".review/config.yml", "version: 1\nvintrel: " VINTREL_VERSION_TEXT "\n");
  repo.write(".review/rules/rule.yml", "rules: []\n");
  repo.write(".review/rules/NE-01.md",
             "---\nid: NE-01\nkind: deterministic\nseverity: high\nblocking: true\n"
             "paths: ['src/**']\ncheck: {type: semgrep, rule: rule.yml}\n---\n## Never\n## OK\n```js\nok()\n```\n"
             "## KO\n```js\neval(x)\n```\n");
  // An entry with a fingerprint alone is enough here; the rule and path given in the SARIF test
  // are not needed.
  repo.write(".review/baseline.json", "{\"entries\": [{\"fingerprint\": \"" + print + "\"}]}\n");
  repo.write("src/a.js", "ok();\nok();\neval(old);\n");
  const std::string base = repo.commit("base");
  repo.write("src/a.js", "eval(x);\nok();\neval(old);\n");
  const std::string head = repo.commit("head");
  vintrel_test::TempDir tool("vintrel-fake-semgrep-");
  collect::CollectOptions o;
  o.tools = fake_semgrep(tool, R"J({"results": [
    {"path": "src/a.js", "start": {"line": 1}, "end": {"line": 1}, "extra": {"message": "no eval", "lines": "eval(x)"}},
    {"path": "src/a.js", "start": {"line": 3}, "extra": {"message": "no eval", "lines": "eval(old)"}},
    {"path": "lib/elsewhere.js", "start": {"line": 1}, "extra": {"message": "no eval", "lines": "eval(y)"}},
    {"path": "src/a.js", "start": {"line": 0}, "extra": {"message": "whole file", "lines": "eval"}}
  ], "errors": []})J");
  // The fake tool travels in the options, so the context is built directly. The result may be an
  // error, hence the check before it is dereferenced twice, once for the result and once for the
  // context it holds.
  auto ctx = collect::build_context(vintrel_core::git::Git(repo.root()), {base, head, base}, o);
  ASSERT_TRUE(ctx) << ctx.error().text();
  const auto got = vintrel_test::collect_range(**ctx, "rule-violation");
  EXPECT_EQ(got.ok, true);
  EXPECT_TRUE(reasons(got.facts).empty()) << ::testing::PrintToString(reasons(got.facts));
  const auto v = violations(got.facts);
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0]->subject, "NE-01");
  EXPECT_EQ(v[0]->severity_hint, SeverityHint::Breaking);
  EXPECT_EQ(v[0]->source.line, 1u);
  EXPECT_EQ(v[0]->source.end_line, 1u);
  EXPECT_EQ((*v[0]->data)["card"], ".review/rules/NE-01.md");
  EXPECT_EQ((*v[0]->data)["severity"], "high");
  EXPECT_EQ((*v[0]->data)["blocking"], true);
  EXPECT_EQ((*v[0]->data)["onChangedLine"], true);
  EXPECT_EQ((*v[0]->data)["text"], "eval(x)");
  // Line 0 is no line.
  EXPECT_FALSE(v[1]->source.line.has_value());
  // A match without a line cannot lie on a changed line, but it is still reported rather than
  // dropped.
  EXPECT_EQ((*v[1]->data)["onChangedLine"], false);
  EXPECT_EQ((*v[1]->data)["message"], "whole file");
}

}  // namespace

namespace {

// An unavailable fact as a provider's own report of facts words it.
std::string reported_unavailable(const std::string& reason) {
  // The reason is pasted into the JSON without escaping, so it must contain no quote, backslash or
  // control character.
  return "[{\"id\": \"F-unavailable-1\", \"kind\": \"unavailable\", \"subject\": \"rule-violation\", \"source\": "
         "{\"path\": \".\"}, "
         "\"tool\": \"lint/1\", \"data\": {\"collector\": \"rule-violation\", \"kind\": "
         "\"rule-violation\", \"reason\": \"" +
         reason + "\", \"status\": \"unavailable\"}}]\n";
}

// The provider layer marks the notes it writes on a run that gave no evidence, and the collector
// counts a provider as read by that mark, never by what a reason reads: a report's own fact
// worded like a note still counts as read.
TEST(RuleViolationCollector, ProvidersCountAsReadUnlessTheProviderLayerNotedThem) {
  struct Case {
    std::string name;
    std::optional<std::string> report;  // reports/rv.json in the working tree; none: absent
    bool read;
    std::vector<std::string> reasons;
    std::vector<std::string> notes;  // the reasons the provider layer wrote
  };
  // The reason about cards is expected before those of the provider in every case.
  const std::string no_card = "no deterministic rule card in .review/ at base";
  const std::string no_report = "provider: no report matches collectors.rule-violation.output reports/rv.json";
  // The three cases part the text of a reason from its origin. An empty list is a report that was
  // read, so ok is true with no violation. The look-alike starts with "provider: " as a real note
  // does, appears among the reasons, and yet must not be among the notes.
  const std::vector<Case> cases = {
      {"no report", std::nullopt, false, {no_card, no_report}, {no_report}},
      {"an empty report", "[]\n", true, {no_card}, {}},
      {"a reported fact worded like a note",
       reported_unavailable("provider: look-alike"),
       true,
       {no_card, "provider: look-alike"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempRepo repo;
    repo.write(".review/config.yml", "version: 1\nvintrel: " VINTREL_VERSION_TEXT
                                     "\ncollectors:\n  rule-violation:\n"
                                     "    format: vintrel-facts\n    output: reports/rv.json\n");
    repo.write(".gitignore", "reports/\n");
    repo.write("README.md", "r\n");
    const std::string base = repo.commit("base");
    repo.write("src/a.js", "const a = 1;\n");
    const std::string head = repo.commit("head");
    // The report is written after both commits and under an ignored folder, so it exists in the
    // working tree only.
    if (c.report) repo.write("reports/rv.json", *c.report);
    auto ctx = vintrel_test::range_context(repo.root(), base, head);
    const auto got = vintrel_test::collect_range(*ctx, "rule-violation");
    EXPECT_EQ(reasons(got.facts), c.reasons);
    std::vector<FactDraft> notes;
    for (const auto& f : got.facts)
      if (vintrel_facts::providers::is_provider_note(f)) notes.push_back(f);
    EXPECT_EQ(reasons(notes), c.notes) << "the facts marked as the provider layer's notes";
    // Nothing else was checked: the status follows whether the provider was read.
    EXPECT_EQ(got.ok, c.read);
  }
}

}  // namespace

namespace {

// A head whose tree names places outside the folder its files are written to ("..") or git's
// own folder (".git" in any case): nothing is written there, each such path is named in a reason
// of its own, and the cards still check the other files.
TEST(RuleViolationCollector, PathsThatAreNotPlainNamesAreRefusedAndNothingIsWritten) {
  TempRepo repo;
  repo.write(".review/config.yml", "version: 1\nvintrel: " VINTREL_VERSION_TEXT "\n");
  repo.write(".review/rules/rule.yml", "rules: []\n");
  // The scope ** takes in every path of the change, so the odd paths cannot be left out merely
  // because the card does not cover them.
  repo.write(
      ".review/rules/NE-01.md",
      "---\nid: NE-01\nkind: deterministic\nseverity: high\npaths: ['**']\n"
      "check: {type: semgrep, rule: rule.yml}\n---\n## Never\n## OK\n```js\nok()\n```\n## KO\n```js\neval(x)\n```\n");
  repo.write("src/a.js", "ok();\n");
  const std::string base = repo.commit("base");
  // The files land in a fresh folder of the temporary folder: ".." names a file beside it.
  const std::string canary = "vintrel-canary-" + std::to_string(::getpid()) + ".js";
  const fs::path outside = fs::temp_directory_path() / canary;
  // One path climbs out of the folder; the others reach git's folder at the root, in capitals, and
  // in mixed case below src, so a check of the first component or of one spelling would not do.
  const std::vector<std::string> hostile = {"../" + canary, ".git/hooks/post-checkout.js", ".GIT/config.js",
                                            "src/.Git/x.js"};
  std::map<std::string, std::string> files = {{"src/a.js", "eval(x);\n"}};
  for (const auto& h : hostile) files[h] = "eval(y);\n";
  // Git refuses such names when files are added the usual way, so the tree is made directly from
  // the map of paths and contents.
  const std::string head = repo.commit_tree("head", files);
  vintrel_test::TempDir tool("vintrel-fake-semgrep-");
  collect::CollectOptions o;
  o.tools = fake_semgrep(tool, R"J({"results": [
    {"path": "src/a.js", "start": {"line": 1}, "extra": {"message": "no eval", "lines": "eval(x)"}}
  ], "errors": []})J");
  auto ctx = collect::build_context(vintrel_core::git::Git(repo.root()), {base, head, base}, o);
  ASSERT_TRUE(ctx) << ctx.error().text();
  const auto got = vintrel_test::collect_range(**ctx, "rule-violation");
  // symlink_status looks at the entry itself, so even a link with no target would count as
  // written. The answer is kept and the file removed before the checks, which leaves nothing
  // behind when they fail.
  const bool escaped = fs::exists(fs::symlink_status(outside));
  fs::remove(outside);
  EXPECT_FALSE(escaped) << "a file of the change was written at " << outside;
  // Both lists are sorted because the order of the refusals does not matter. Comparing them whole
  // still demands exactly one unavailable fact per refused path, and none for src/a.js.
  std::vector<std::string> named;
  for (const auto& f : got.facts)
    if (f.kind == FactKind::Unavailable) named.push_back(f.source.path);
  std::sort(named.begin(), named.end());
  std::vector<std::string> want = hostile;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(named, want) << ::testing::PrintToString(reasons(got.facts));
  for (const auto& why : reasons(got.facts)) EXPECT_NE(why.find("refused the path \""), std::string::npos) << why;
  // The plain file is still checked.
  ASSERT_EQ(violations(got.facts).size(), 1u) << ::testing::PrintToString(reasons(got.facts));
  EXPECT_EQ(violations(got.facts)[0]->source.path, "src/a.js");
}

}  // namespace
