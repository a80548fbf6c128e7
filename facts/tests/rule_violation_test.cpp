// The rule-violation collector on a range of a test repository: SARIF reports of the working
// tree (refused when tracked or old), `sarifBlocking`, the baseline of base, and the answer of a
// repository without cards.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/tests/support/temp_repo.hpp"
#include "facts/collect/context.hpp"
#include "facts/tests/support/collector_run.hpp"

namespace {

namespace fs = std::filesystem;
using vintrel_core::json::Value;
using vintrel_core::model::FactDraft;
using vintrel_core::model::FactKind;
using vintrel_core::model::SeverityHint;
using vintrel_test::TempRepo;

// The genuine ESLint report, its absolute URIs made relative to the repository.
std::string eslint_report() {
  std::ifstream in(fs::path(VINTREL_SOURCE_DIR) / "facts/tests/fixtures/reports/eslint.sarif",
                   std::ios::binary);
  std::string text(std::istreambuf_iterator<char>(in), {});
  const std::string from = "file:///tmp/i30-fx/eslint/";
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at))
    text.replace(at, from.size(), "src/");
  return text;
}

std::vector<std::string> reasons(const std::vector<FactDraft>& facts) {
  std::vector<std::string> out;
  for (const auto& f : facts)
    if (f.kind == FactKind::Unavailable) out.push_back((*f.data)["reason"].get<std::string>());
  return out;
}

std::vector<const FactDraft*> violations(const std::vector<FactDraft>& facts) {
  std::vector<const FactDraft*> out;
  for (const auto& f : facts)
    if (f.kind == FactKind::RuleViolation) out.push_back(&f);
  return out;
}

struct SarifRepo {
  TempRepo repo;
  std::string base;
  std::string head;
  explicit SarifRepo(const std::string& extra_config, const std::string& baseline = "",
                     const std::string& ignore = "reports/\n") {
    repo.write(".review/config.yml",
               "version: 1\nvintrel: 0.2.3-alpha\nsarif: ['reports/*.sarif']\n" + extra_config);
    if (!baseline.empty()) repo.write(".review/baseline.json", baseline);
    repo.write(".gitignore", ignore);
    repo.write("README.md", "r\n");
    base = repo.commit("base");
    repo.write("src/a.js", "const unused = 1;\nfunction f(a, b) {\n  if (a == b) return undefinedThing;\n}\n");
    repo.write("reports/eslint.sarif", eslint_report());
    head = repo.commit("head");
  }
  vintrel_facts::collect::Collected run() {
    auto ctx = vintrel_test::range_context(repo.root(), base, head);
    return vintrel_test::collect_range(*ctx, "rule-violation");
  }
};

TEST(RuleViolationCollector, ReadsAnIgnoredSarifReportOnTheChangedLines) {
  SarifRepo r("sarifBlocking: ['ESLint:eq*']\n");
  const auto got = r.run();
  EXPECT_EQ(got.ok, true);
  EXPECT_EQ(reasons(got.facts), std::vector<std::string>{"no deterministic rule card in .review/ at base"});
  const auto v = violations(got.facts);
  ASSERT_FALSE(v.empty());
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
  std::string accepted;
  {
    SarifRepo first("");
    const auto got = first.run();
    for (const auto* f : violations(got.facts))
      if (f->subject == "ESLint:eqeqeq") accepted = (*f->data)["fingerprint"].get<std::string>();
  }
  ASSERT_FALSE(accepted.empty());
  SarifRepo r("", "{\"version\": 1, \"entries\": [{\"fingerprint\": \"" + accepted +
                      "\", \"rule\": \"ESLint:eqeqeq\", \"path\": \"src/a.js\"}]}\n");
  const auto got = r.run();
  ASSERT_FALSE(violations(got.facts).empty());
  for (const auto* f : violations(got.facts)) EXPECT_NE(f->subject, "ESLint:eqeqeq");
}

TEST(RuleViolationCollector, RefusesTrackedAndOldReports) {
  {
    SarifRepo r("", "", "");
    const auto got = r.run();
    EXPECT_EQ(got.ok, false);
    EXPECT_EQ(reasons(got.facts),
              (std::vector<std::string>{
                  "ignored reports/eslint.sarif: the report is tracked in the repository at head; reports "
                  "must come from CI or a command",
                  "no SARIF report matches reports/*.sarif",
                  "no deterministic rule card in .review/ at base"}));
    EXPECT_TRUE(violations(got.facts).empty());
  }
  SarifRepo r("");
  fs::last_write_time(r.repo.root() / "reports/eslint.sarif",
                      fs::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 10));
  const auto got = r.run();
  EXPECT_EQ(reasons(got.facts),
            (std::vector<std::string>{"stale: reports/eslint.sarif older than the head commit",
                                      "no deterministic rule card in .review/ at base"}));
  EXPECT_TRUE(violations(got.facts).empty());
}

TEST(RuleViolationCollector, HarnessEditsComeFirstAndCardsAreReadFromBase) {
  TempRepo repo;
  repo.write(".review/config.yml", "version: 1\nvintrel: 0.2.3-alpha\n");
  const std::string base = repo.commit("base");
  // A card the change adds is not applied: only the harness fact shows it.
  repo.write(".review/rules/no-eval.md",
             "---\nid: no-eval\nkind: deterministic\ncheck:\n  type: ast-grep\n  rule: no-eval.yml\n"
             "paths: ['**/*.js']\n---\n# No eval\n");
  repo.write("src/a.js", "eval('x');\n");
  const std::string head = repo.commit("head");
  auto ctx = vintrel_test::range_context(repo.root(), base, head);
  const auto got = vintrel_test::collect_range(*ctx, "rule-violation");
  ASSERT_EQ(got.facts.size(), 2u);
  EXPECT_EQ(got.facts[0].kind, FactKind::Zone);
  EXPECT_EQ(got.facts[0].subject, ".review/");
  EXPECT_EQ(reasons(got.facts), std::vector<std::string>{"no deterministic rule card in .review/ at base"});
  EXPECT_EQ(got.ok, false);
}

TEST(RuleViolationCollector, ACardThatCannotBeCheckedSaysWhy) {
  TempRepo repo;
  repo.write(".review/config.yml", "version: 1\nvintrel: 0.2.3-alpha\n");
  repo.write(".review/rules/no-eval.md",
             "---\nid: no-eval\nkind: deterministic\ncheck:\n  type: ast-grep\n  rule: missing.yml\n"
             "paths: ['**/*.js']\n---\n# No eval\n");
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
  EXPECT_EQ(why[0].rfind("rule no-eval (.review/rules/no-eval.md): not checked: ", 0), 0u) << why[0];
  EXPECT_EQ(got.facts.back().source.path, ".review/rules/no-eval.md");
}

}  // namespace
