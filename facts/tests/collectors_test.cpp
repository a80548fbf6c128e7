// The collectors run through the registry on contexts over temporary repositories whose commits
// make each case.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <string>
#include <vector>

#include "core/config.hpp"
#include "core/tests/support/json_values.hpp"
#include "core/tests/support/temp_repo.hpp"
#include "facts/changes.hpp"
#include "facts/context/context.hpp"
#include "facts/collectors/mutation.hpp"
#include "facts/collectors/registry.hpp"
#include "core/version.hpp"

namespace {

namespace collect = vintrel_facts::collect;
namespace context = vintrel_facts::context;
namespace collectors = vintrel_facts::collectors;
namespace model = vintrel_core::model;
using model::FactDraft;
using model::FactKind;
using vintrel_core::json::Value;
using vintrel_test::TempRepo;

// Numbered lines, each ended by a line break: lines(2, "kept") gives "kept 1" and "kept 2". The
// numbers keep the lines distinct from one another, and an n below 1 gives an empty text.
std::string lines(int n, const std::string& word) {
  std::string out;
  for (int i = 1; i <= n; ++i) out += word + " " + std::to_string(i) + "\n";
  return out;
}

// A context over base..head of `repo`, its changed files listed at `threshold`.
std::unique_ptr<context::Context> context_of(TempRepo& repo, const std::string& base, const std::string& head,
                                             std::uint32_t threshold = 30) {
  // The caller owns the context. Failures throw because a helper that returns a value cannot use
  // the ASSERT macros; an exception still fails the test.
  auto ctx = std::make_unique<context::Context>(vintrel_core::git::Git(repo.root()));
  ctx->base = base;
  ctx->head = head;
  auto changes = vintrel_facts::changes::diff_files(ctx->git, base, head, threshold);
  if (!changes) throw std::runtime_error(changes.error().text());
  ctx->changes = std::move(changes).value();
  ctx->head_checked_out = ctx->git.is_worktree_at(head);
  ctx->tools.search_path = "";
  return ctx;
}

// Turns an unknown name or a failed collection into an exception, so callers can use the facts at
// once. A test about a failure calls collect itself to look at the result.
context::Collected run(const std::string& name, const context::Context& ctx) {
  const auto* c = collectors::find(name);
  if (!c) throw std::runtime_error("no collector " + name);
  auto r = c->collect(ctx, ctx.changes);
  if (!r) throw std::runtime_error(name + " failed: " + r.error().text());
  return std::move(r).value();
}

// A detection that fails reads as false, the same as one that says no. The name must be a
// registered one, since the pointer from find is used unchecked.
bool detected(const std::string& name, const context::Context& ctx) {
  auto r = collectors::find(name)->detect(ctx);
  return r && *r;
}

// Keeps two cases apart: an optional without a value gives absent, while a stored JSON null gives
// null, as for the before of an added file. Callers compare compact text, so the order of the keys
// counts too.
std::string json(const std::optional<Value>& v) { return v ? vintrel_core::json::to_compact(*v) : "absent"; }

// Returns a reference into the caller's vector, which must outlive it; that is why the tests keep
// the collected result in a named variable. The first match wins, and no match throws.
const FactDraft& fact_for(const std::vector<FactDraft>& facts, const std::string& subject) {
  for (const auto& f : facts)
    if (f.subject == subject) return f;
  throw std::runtime_error("no fact about " + subject);
}

// base: a file to edit, one to rename, one to move while rewriting it, one to delete, a binary.
class ChangedTree : public ::testing::Test {
 protected:
  void SetUp() override {
    repo.write("src/edit.ts", lines(6, "line"));
    repo.write("old/name.ts", lines(20, "kept"));
    // 12 of the 30 lines survive the move. git weighs the text kept against the larger of the two
    // files: the kept lines make 87 of the 258 bytes here, about 33 percent, which lies between
    // the thresholds of 30 and 50 used in the tests.
    repo.write("green/rewrite.ts", lines(12, "same") + lines(18, "before"));
    repo.write("docs/gone.md", "bye\n");
    // The length is given because the text holds zero bytes: built from the bare literal, the
    // string would stop after PNG. Those bytes are also what makes git treat the file as binary.
    repo.write("assets/logo.bin", std::string("\x89PNG\0\0\x01", 7));
    base = repo.commit("base");
    repo.write("src/edit.ts", "line 1\nline 2\nline 5\nline 6\n");
    repo.remove("old/name.ts");
    repo.write("new/place/name.ts", lines(20, "kept"));
    repo.remove("green/rewrite.ts");
    repo.write("red/rewrite.ts", lines(12, "same") + lines(18, "after"));
    repo.remove("docs/gone.md");
    repo.write("assets/logo.bin", std::string("\x89PNG\0\0\x02", 7));
    repo.write("src/added.ts", "a\nb\nc\n");
    head = repo.commit("head");
  }

  TempRepo repo;
  std::string base, head;
};

TEST_F(ChangedTree, DiffCompositionDescribesEveryChangedFile) {
  auto ctx = context_of(repo, base, head);
  const auto got = run("diff-composition", *ctx);
  // ok is an optional: this says that it holds no value, not that it holds false.
  EXPECT_FALSE(got.ok);
  ASSERT_EQ(got.facts.size(), ctx->changes.size());
  for (std::size_t i = 0; i < got.facts.size(); ++i) {
    // Facts come in the order of the change list, one per file, so the same index serves both.
    EXPECT_EQ(got.facts[i].subject, ctx->changes[i].path);
    EXPECT_EQ(got.facts[i].kind, FactKind::DiffComposition);
    EXPECT_EQ(got.facts[i].severity_hint, model::SeverityHint::Info);
    EXPECT_EQ(got.facts[i].tool, "vintrel/diff-composition@" VINTREL_VERSION_TEXT);
  }

  const auto& added = fact_for(got.facts, "src/added.ts");
  EXPECT_EQ(added.change, model::Change::Added);
  EXPECT_EQ(json(added.before), "null");
  EXPECT_EQ(json(added.after), R"("src/added.ts")");
  // firstLine and lastLine span the added lines: 1 to 3 for a new file of three lines, and null
  // further down for src/edit.ts, which only loses lines.
  EXPECT_EQ(json(added.data), R"({"category":"code","added":3,"deleted":0,"binary":false,"firstLine":1,"lastLine":3})");

  const auto& edited = fact_for(got.facts, "src/edit.ts");
  EXPECT_EQ(edited.change, model::Change::Modified);
  EXPECT_EQ(json(edited.before), R"("src/edit.ts")");
  EXPECT_EQ(json(edited.data),
            R"({"category":"code","added":0,"deleted":2,"binary":false,"firstLine":null,"lastLine":null})");

  const auto& gone = fact_for(got.facts, "docs/gone.md");
  EXPECT_EQ(gone.change, model::Change::Removed);
  EXPECT_EQ(json(gone.before), R"("docs/gone.md")");
  EXPECT_EQ(json(gone.after), "null");

  const auto& moved = fact_for(got.facts, "new/place/name.ts");
  EXPECT_EQ(moved.change, model::Change::Moved);
  EXPECT_EQ(json(moved.before), R"("old/name.ts")");
  EXPECT_EQ(json(moved.after), R"("new/place/name.ts")");

  const auto& binary = fact_for(got.facts, "assets/logo.bin");
  EXPECT_EQ((*binary.data)["binary"], true);
  // git counts no lines in a binary file, so both counts are 0 although the content changed.
  EXPECT_EQ((*binary.data)["added"], 0);
  EXPECT_EQ((*binary.data)["deleted"], 0);
  EXPECT_EQ(binary.source.path, "assets/logo.bin");
  EXPECT_FALSE(binary.source.line);
}

TEST_F(ChangedTree, MoveReportsRenamesAndFlagsRewrites) {
  auto ctx = context_of(repo, base, head);
  const auto got = run("move", *ctx);
  // Two of the six changes are renames; the edited, added and removed files give no move fact.
  ASSERT_EQ(got.facts.size(), 2u);
  const auto& rename = fact_for(got.facts, "new/place/name.ts");
  EXPECT_EQ(rename.change, model::Change::Moved);
  EXPECT_EQ(rename.severity_hint, model::SeverityHint::Info);
  EXPECT_EQ(json(rename.before), R"("old/name.ts")");
  EXPECT_EQ(json(rename.after), R"("new/place/name.ts")");
  EXPECT_EQ(json(rename.data), R"({"from":"old/name.ts","to":"new/place/name.ts","similarity":100,"rewritten":false,)"
                               R"("added":0,"deleted":0,"category":"code"})");
  EXPECT_EQ(rename.tool, "vintrel/move@" VINTREL_VERSION_TEXT);

  // Two thirds rewritten: still a move at the default threshold, and flagged.
  const auto& rewrite = fact_for(got.facts, "red/rewrite.ts");
  // The exact score is git's own calculation, so the test checks a range instead of one number.
  const int similarity = (*rewrite.data)["similarity"].get<int>();
  EXPECT_GE(similarity, 30);
  EXPECT_LT(similarity, 50);
  EXPECT_EQ((*rewrite.data)["rewritten"], true);
  EXPECT_EQ(rewrite.severity_hint, model::SeverityHint::Dangerous);

  // At a threshold of 50 git lists that file as a removal and an addition.
  auto strict = context_of(repo, base, head, 50);
  const auto fewer = run("move", *strict);
  ASSERT_EQ(fewer.facts.size(), 1u);
  EXPECT_EQ(fewer.facts[0].subject, "new/place/name.ts");
}

TEST_F(ChangedTree, ZoneOfEachFileWithTheEntryThatMatched) {
  auto ctx = context_of(repo, base, head);
  auto zones = vintrel_core::config::parse_zones(
      "version: 1\n"
      "zones:\n"
      "  - zone: green\n    paths: ['green/**']\n    reason: playground\n"
      "  - zone: red\n    paths: ['red/**']\n    reason: billing code\n"
      "  - zone: protected\n    paths: ['assets/**']\n    reason: brand files\n",
      "zones.yml");
  ASSERT_TRUE(zones) << zones.error().text();
  auto resolver = vintrel_core::config::ZoneResolver::create(*zones);
  ASSERT_TRUE(resolver);
  ctx->zone_resolver = std::move(resolver).value();
  const auto got = run("zone", *ctx);
  ASSERT_EQ(got.facts.size(), ctx->changes.size());

  // Moved from a green folder to a red one: the new path decides.
  const auto& moved = fact_for(got.facts, "red/rewrite.ts");
  EXPECT_EQ(moved.change, model::Change::Moved);
  EXPECT_EQ(moved.severity_hint, model::SeverityHint::Dangerous);
  // Both are left without a value even though the file moved; the zone fact carries its result in
  // data.
  EXPECT_FALSE(moved.before);
  EXPECT_FALSE(moved.after);
  EXPECT_EQ((*moved.data)["zone"], "red");
  EXPECT_EQ((*moved.data)["reason"], "billing code");
  // Position in the zones list counted from 0: green 0, red 1, protected 2.
  EXPECT_EQ((*moved.data)["entry"], 1);

  const auto& brand = fact_for(got.facts, "assets/logo.bin");
  EXPECT_EQ((*brand.data)["zone"], "protected");
  EXPECT_EQ(brand.severity_hint, model::SeverityHint::Dangerous);

  const auto& edited = fact_for(got.facts, "src/edit.ts");
  // No pattern covers src/, so the default zone applies, with -1 in place of a list position.
  // lines is 2 while added is 0, so deleted lines count in it.
  EXPECT_EQ(json(edited.data),
            R"({"zone":"orange","reason":"default zone","entry":-1,"lines":2,"added":0,"deleted":2})");
  EXPECT_EQ(edited.severity_hint, model::SeverityHint::Info);
  EXPECT_EQ(edited.tool, "vintrel/zone@" VINTREL_VERSION_TEXT);
}

TEST(EmptyRange, NoCollectorReportsAFile) {
  TempRepo repo;
  repo.write("a.txt", "a\n");
  const std::string c = repo.commit("only");
  // Base and head are the same commit, so the change list is empty. That must count as a success,
  // since run throws on a failure.
  auto ctx = context_of(repo, c, c);
  for (const char* name : {"diff-composition", "move", "zone", "marker"})
    EXPECT_TRUE(run(name, *ctx).facts.empty()) << name;
}

TEST(Markers, AddedLinesOfTheRangeAreScanned) {
  TempRepo repo;
  repo.write("src/app.js", "function f() {\n  return 1;\n}\n");
  repo.write("src/old.js", "// TODO(x) stays\n");
  const std::string base = repo.commit("base");
  repo.write("src/app.js", "function f() {\n  // TODO(ann): cache this\n  console.log(f);\n  return 1;\n}\n");
  repo.write("src/old.js", "// TODO(x) stays\nok();\n");
  repo.remove("src/gone.js");
  const std::string head = repo.commit("head");

  auto ctx = context_of(repo, base, head);
  ctx->trusted = model::Config::make_default();
  // This pattern occurs in src/app.js, but on a line that the range did not add, so it must give
  // no fact. The two facts found come from markers not listed here: setting this list does not
  // switch those off.
  ctx->trusted->markers =
      std::vector<model::MarkerConfig>{{"return 1", "early return", model::SeverityHint::Info, std::nullopt}};
  const auto got = run("marker", *ctx);
  EXPECT_EQ(got.ok, true);
  ASSERT_EQ(got.facts.size(), 2u);
  EXPECT_EQ(got.facts[0].subject, "TODO(");
  EXPECT_EQ(got.facts[0].source.path, "src/app.js");
  EXPECT_EQ(got.facts[0].source.line, 2u);
  EXPECT_EQ((*got.facts[0].data)["text"], "// TODO(ann): cache this");
  EXPECT_EQ(got.facts[1].subject, "console.log");
  EXPECT_EQ(got.facts[1].source.line, 3u);
}

TEST(Markers, AFailedReadOfHeadFailsTheCollection) {
  TempRepo repo;
  repo.write("a.js", "x\n");
  const std::string base = repo.commit("base");
  repo.write("a.js", "x\ndebugger;\n");
  const std::string head = repo.commit("head");
  auto ctx = context_of(repo, base, head);
  // Set after the change list was made, so a.js is still handed to the collector, together with a
  // head that git cannot resolve.
  ctx->head = "not-a-revision";
  auto r = collectors::find("marker")->collect(*ctx, ctx->changes);
  // A revision that git does not know reads as files it lacks: no text, no fact, no failure.
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->facts.empty());
  // git cannot run in a folder that is gone: both readers of head texts fail whole. The head
  // texts are read once per context, so a fresh one shows the failure.
  ctx = context_of(repo, base, head);
  // git is swapped after context_of, which itself needs a working git to list the changes.
  ctx->git = vintrel_core::git::Git(repo.root() / "missing-folder");
  for (const char* name : {"marker", "diff-composition"}) {
    r = collectors::find(name)->collect(*ctx, ctx->changes);
    EXPECT_FALSE(r) << name;
  }
}

TEST(Infra, DetectedByTrackedTerraformOrCdkFiles) {
  TempRepo repo;
  // Near misses: this name ends in cdk.json without being it, the next one ends in .tfvars, and
  // neither makes the collector apply.
  repo.write("mycdk.json", "{}");
  repo.write("notes.tfvars", "x = 1\n");
  const std::string base = repo.commit("base");
  {
    auto ctx = context_of(repo, base, base);
    EXPECT_FALSE(detected("infra", *ctx));
  }
  repo.write("deploy/main.tf", "resource \"x\" \"y\" {}\n");
  const std::string head = repo.commit("terraform");
  repo.write("infra/cdk.json", "{}");  // in the working tree only: does not count
  auto ctx = context_of(repo, base, head);
  EXPECT_TRUE(detected("infra", *ctx));
  const auto got = run("infra", *ctx);
  // One fact for the whole repository, with its root as the source and a tool without a version,
  // unlike the facts of move or zone.
  ASSERT_EQ(got.facts.size(), 1u);
  EXPECT_EQ(got.facts[0].kind, FactKind::Unavailable);
  EXPECT_EQ(got.facts[0].subject, "infra");
  EXPECT_EQ(got.facts[0].source.path, ".");
  EXPECT_EQ(got.facts[0].tool, "vintrel/infra");
  EXPECT_EQ(json(got.facts[0].data),
            R"({"collector":"infra","kind":"infra","reason":"not implemented in v0","status":"unavailable"})");

  // A later change that leaves the infrastructure files alone gets the same one fact.
  repo.write("README.md", "docs\n");
  const std::string later = repo.commit("docs only");
  // main.tf does not change in this range but is still tracked: detection goes by the files of the
  // repository, not by the changed ones.
  auto docs = context_of(repo, head, later);
  EXPECT_TRUE(detected("infra", *docs));
  const auto again = run("infra", *docs);
  ASSERT_EQ(again.facts.size(), 1u);
  EXPECT_EQ(json(again.facts[0].data), json(got.facts[0].data));
}

TEST(ApiContract, ChangedOpenapiDocumentWithoutOasdiff) {
  TempRepo repo;
  repo.write("api/openapi.yaml", "openapi: 3.0.0\ninfo: {title: a, version: '1'}\n");
  repo.write("src/main.ts", "x\n");
  const std::string base = repo.commit("base");
  {
    auto ctx = context_of(repo, base, base);
    EXPECT_TRUE(detected("api-contract", *ctx));
  }
  repo.write("api/openapi.yaml", "openapi: 3.0.0\ninfo: {title: a, version: '2'}\n");
  repo.write("src/main.ts", "y\n");
  const std::string head = repo.commit("head");
  auto ctx = context_of(repo, base, head);
  const auto got = run("api-contract", *ctx);
  // src/main.ts changed as well but gives no fact. A missing oasdiff becomes a fact with its
  // reason and not a failure, or run would have thrown.
  ASSERT_EQ(got.facts.size(), 1u);
  EXPECT_EQ(got.facts[0].source.path, "api/openapi.yaml");
  EXPECT_EQ((*got.facts[0].data)["reason"], "openapi diff of api/openapi.yaml: oasdiff not found on PATH");
}

TEST(ApiContract, NotDetectedWithoutSchemaFiles) {
  TempRepo repo;
  repo.write("src/main.ts", "x\n");
  const std::string c = repo.commit("only");
  auto ctx = context_of(repo, c, c);
  ctx->trusted = model::Config::make_default();
  // Globs added by the options do not make the collector apply.
  model::CollectorConfig entry;
  // Both globs match src/main.ts, so the collector would apply if detection took them into
  // account.
  entry.options = vintrel_test::parse_json(R"({"graphql": ["**/*.ts"], "openapi": ["src/**"]})");
  ctx->trusted->collectors = std::map<std::string, model::CollectorConfig>{{"api-contract", entry}};
  EXPECT_FALSE(detected("api-contract", *ctx));
  EXPECT_EQ(collectors::find("api-contract")->undetected_reason(), "no GraphQL or OpenAPI schema file in the repo");
}

TEST(ModuleGraph, DetectedByAPackageFileAtTheRootOrAProfileRoot) {
  TempRepo repo;
  repo.write("web/package.json", "{}");
  const std::string c = repo.commit("only");
  auto ctx = context_of(repo, c, c);
  EXPECT_FALSE(detected("module-graph", *ctx));
  // The one package.json lies in web/, so the first answer is no; a profile with web as its root
  // makes the same context answer yes.
  ctx->config.profiles = std::vector<model::ProfileRef>{{model::ProfileEntry{"node", std::string("web")}}};
  EXPECT_TRUE(detected("module-graph", *ctx));
  const auto got = run("module-graph", *ctx);
  ASSERT_EQ(got.facts.size(), 1u);
  EXPECT_EQ((*got.facts[0].data)["reason"], "depcruise not installed (npx fallback disabled)");
}

}  // namespace

namespace {

// A Stryker configuration is told by its last name, as the pattern the collector once used tells it.
TEST(Mutation, StrykerConfigurationsAsThePatternTellsThem) {
  // Bound to the end of the path and, in front, to its start or a slash: web/stryker.conf.cjs
  // matches, mystryker.conf.js does not. PartialMatch is needed because a full match would refuse
  // the folders before the slash.
  const re2::RE2 pattern(R"((^|/)stryker\.conf(ig)?\.(js|cjs|mjs|json)$)");
  const std::vector<std::string> paths = {
      "stryker.conf.js",    "stryker.config.mjs",  "web/stryker.conf.cjs", "a/b/stryker.config.json",
      "stryker.conf.ts",    "stryker.configs.js",  "mystryker.conf.js",    "stryker.conf.js.bak",
      "stryker.conf.js/x",  "Stryker.conf.js",     "stryker.confjs",       "stryker.conf.",
      "stryker.conf",       "stryker.config.JSON", "a/stryker.config.js",  "",
      "stryker.config.cjs", "x/stryker.conf.json"};
  // The expected answer comes from the pattern, so a path can join the list without its result
  // being written down. The list varies the extension, the case, the length of the name, what
  // follows it, and includes an empty path.
  for (const auto& p : paths)
    EXPECT_EQ(collectors::mutation::is_stryker_config(p), re2::RE2::PartialMatch(p, pattern)) << p;
}

}  // namespace
