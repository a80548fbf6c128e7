// The merge of profiles into the configuration, its providers, and the test settings.
#include "core/profiles/merge.hpp"

#include <gtest/gtest.h>

#include "core/git.hpp"
#include "core/json.hpp"
#include "core/records.hpp"
#include "core/resources.hpp"
#include "core/tests/support/temp_repo.hpp"
#include "core/version.hpp"

namespace vintrel_core::profiles {
namespace {

using Texts = std::vector<std::string>;
using model::FactKind;
using model::ProfileEntry;

// The detect glob is a placeholder, since these merges are handed the profiles to apply directly.
// A root of nullopt places the profile at the top of the repository; with a root, the merge moves
// the profile's globs, paths and commands under that folder.
Profile named(std::string name, std::optional<std::string> root = std::nullopt) {
  Profile p;
  p.name = std::move(name);
  p.root = std::move(root);
  p.detect = {"**/x"};
  return p;
}

Config base() { return Config::make_default(); }

// The listing stands for the repository's paths. It is empty by default, so a test that depends on
// root markers or on a variant's when globs has to pass its own paths.
Config merge(const Config& c, const std::vector<Profile>& ps, Texts files = {}) {
  LazyFiles lazy = LazyFiles::filled(std::move(files));
  return apply_profiles(c, ps, lazy);
}

// A format decides where the merge puts a declaration: with one it becomes a run in
// profile_providers, without one its files are added to collectors. The files field is set even
// for an empty list, so a test that needs it unset has to reset it afterwards.
CollectorConfig provider(std::optional<model::Format> format, Texts files, std::optional<Texts> command = std::nullopt,
                         std::optional<std::string> output = std::nullopt) {
  CollectorConfig c;
  c.format = format;
  c.files = std::move(files);
  c.command = std::move(command);
  c.output = std::move(output);
  return c;
}

TEST(ApplyProfiles, NoProfilesGiveAnExactCopy) {
  Config c = base();
  // A field that differs from the defaults gives the comparison weight: a merge that reset packs
  // to its default would pass with a plain default configuration.
  c.packs = Texts{"a"};
  EXPECT_EQ(merge(c, {}), c);
}

TEST(ApplyProfiles, ClassificationGlobsComposeUnderRoots) {
  Config c = base();
  c.classify = model::ClassifyConfig{};
  c.classify->tests = Texts{"Tests/**", "**/*.spec.ts"};
  Profile node = named("node-ts");
  node.classify = model::ClassifyConfig{};
  node.classify->tests = Texts{"**/*.spec.ts", "**/*.test.ts"};
  Profile web = named("vue", "Web");
  web.classify = model::ClassifyConfig{};
  web.classify->tests = Texts{"**/*.spec.ts"};
  web.classify->lockfiles = Texts{"package-lock.json", "*.lock"};
  const Config m = merge(c, {node, web});
  EXPECT_EQ(*m.classify->tests, (Texts{"Tests/**", "**/*.spec.ts", "**/*.test.ts", "Web/**/*.spec.ts"}));
  EXPECT_EQ(*m.classify->lockfiles, (Texts{"Web/**/package-lock.json", "Web/*.lock"}));
  // A classification that neither the configuration nor a profile sets stays unset instead of
  // turning into an empty list.
  EXPECT_FALSE(m.classify->docs);
}

TEST(ApplyProfiles, TestCommandsAndReports) {
  Profile a = named("a");
  // The positional fields start with when, command, JUnit reports and coverage reports. A when of
  // nullopt applies without any matching file, which is why this merge needs no listing.
  a.tests =
      ProfileTestsSpec{ProfileTests{std::nullopt, "make test", Texts{"r/junit.xml"}, Texts{"r/cov.xml"}, std::nullopt}};
  Profile b = named("b");
  b.tests = a.tests;  // the same command at the same home: one command, from the first
  const Config m = merge(base(), {a, b});
  ASSERT_TRUE(m.test_commands);
  // The size is asserted before indexing, because a missing element would otherwise be read out of
  // bounds.
  ASSERT_EQ(m.test_commands->size(), 1u);
  EXPECT_EQ((*m.test_commands)[0].from, "profile a");
  // For a command at the top of the repository cwd is unset, not an empty string.
  EXPECT_FALSE((*m.test_commands)[0].cwd);
  EXPECT_EQ(*m.tests->junit, Texts{"r/junit.xml"});
  EXPECT_EQ(*m.tests->coverage, Texts{"r/cov.xml"});

  // The configuration's own reports stay; the commands are still produced.
  Config own = base();
  own.tests = model::TestsConfig{};
  // Each report list is decided on its own. Here junit is set and stays as it is, while coverage
  // is unset and is filled from the profile.
  own.tests->junit = Texts{"mine.xml"};
  const Config kept = merge(own, {a});
  EXPECT_EQ(*kept.tests->junit, Texts{"mine.xml"});
  EXPECT_EQ(*kept.tests->coverage, Texts{"r/cov.xml"});
  EXPECT_EQ(kept.test_commands->size(), 1u);

  // Under a root, with test homes per package.
  Profile node = named("node-ts", "Web");
  // The marker and the when glob together give the homes: each vitest config is traced up to the
  // nearest folder holding a package.json. Web/a/vitest.config.ts leads to Web/a and
  // Web/b/vitest.config.ts to Web/b, so one declared command becomes two.
  node.root_markers = Texts{"package.json"};
  node.tests = ProfileTestsSpec{
      ProfileTests{Texts{"**/vitest.config.*"}, "vitest", Texts{"reports/j.xml"}, std::nullopt, std::nullopt}};
  const Config homes = merge(
      base(), {node}, {"Web/a/package.json", "Web/a/vitest.config.ts", "Web/b/package.json", "Web/b/vitest.config.ts"});
  ASSERT_EQ(homes.test_commands->size(), 2u);
  EXPECT_EQ((*homes.test_commands)[0].cwd, "Web/a");
  // The label names the profile and its root, not the home, so the command of the second package
  // is also from node-ts@Web.
  EXPECT_EQ((*homes.test_commands)[1].from, "profile node-ts@Web");
  // Report paths are relative to the home: "reports/j.xml" is repeated once for each home, with
  // that home in front.
  EXPECT_EQ(*homes.tests->junit, (Texts{"Web/a/reports/j.xml", "Web/b/reports/j.xml"}));
}

TEST(ApplyProfiles, NotApplicableOnlyWhenEveryProfileSaysSoAndNoneProvides) {
  Profile a = named("a");
  // The result is the intersection of the claims. Both profiles name Visual and this one alone
  // names Metric, so Visual is left.
  a.not_applicable = std::vector<FactKind>{FactKind::Visual, FactKind::Metric};
  Profile b = named("b");
  b.not_applicable = std::vector<FactKind>{FactKind::Visual};
  EXPECT_EQ(*merge(base(), {a, b}).not_applicable, std::vector<FactKind>{FactKind::Visual});

  // The copy still claims that Visual does not apply but also declares a provider for it. The
  // provider outweighs the claims of both profiles, and as no kind is left the field is unset, not
  // an empty list.
  Profile c = b;
  c.name = "c";
  c.providers = std::map<std::string, CollectorConfig>{{"visual", provider(model::Format::VisualManifest, {"**"})}};
  EXPECT_FALSE(merge(base(), {a, c}).not_applicable);
  // A profile without the field makes no claim, so it empties the intersection just as a
  // contradicting one would.
  EXPECT_FALSE(merge(base(), {a, named("plain")}).not_applicable);

  // A variant leaving JUnit reports provides test results.
  Profile t = named("t");
  t.not_applicable = std::vector<FactKind>{FactKind::TestResult};
  t.tests = ProfileTestsSpec{ProfileTests{std::nullopt, "x", Texts{"j.xml"}, std::nullopt, std::nullopt}};
  EXPECT_FALSE(merge(base(), {t}).not_applicable);
}

TEST(ApplyProfiles, NamesVisualChecksAndRuleDocuments) {
  Profile a = named("a", "svc");
  // The lists join in the order of first appearance: p1 and p2 from here, then p3 from the next
  // profile, whose p2 is already present.
  a.packs = Texts{"p1", "p2"};
  a.angles = Texts{"ui"};
  a.visual = model::VisualConfig{0.5};
  a.manual_checks = Texts{"check"};
  // A rule document is a path, so it moves under the root to "svc/RULES.md". Packs, angles and
  // manual checks are plain texts and keep their form even though this profile has a root.
  a.rule_documents = Texts{"RULES.md"};
  Profile b = named("b");
  b.packs = Texts{"p2", "p3"};
  // A single value cannot be joined, so the first profile that sets it decides. The order of the
  // profiles gives 0.5 here; neither the lower nor the later threshold wins.
  b.visual = model::VisualConfig{0.1};
  b.manual_checks = Texts{"check", "other"};
  const Config m = merge(base(), {a, b});
  EXPECT_EQ(*m.packs, (Texts{"p1", "p2", "p3"}));
  EXPECT_EQ(*m.angles, Texts{"ui"});
  EXPECT_EQ(m.visual->threshold, 0.5);
  EXPECT_EQ(*m.manual_checks, (Texts{"check", "other"}));
  EXPECT_EQ(*m.rule_documents, Texts{"svc/RULES.md"});

  Config empty_packs = base();
  // An empty list is a choice of the configuration and differs from an unset one: the profiles'
  // packs are not added to it.
  empty_packs.packs = Texts{};
  EXPECT_EQ(*merge(empty_packs, {a, b}).packs, Texts{});
}

TEST(ApplyProfiles, TestSyntaxNeedsFiles) {
  Profile a = named("a", "api");
  // The syntax names no files of its own, and the profile classifies no tests from which they
  // could be taken, so the merge leaves the syntax out.
  a.test_syntax = TestSyntax{"x", std::nullopt, {"m"}, {}, {}, {}, {}};
  EXPECT_FALSE(merge(base(), {a}).test_syntax);
  a.classify = model::ClassifyConfig{};
  a.classify->tests = Texts{"tests/**"};
  const auto m = merge(base(), {a});
  ASSERT_TRUE(m.test_syntax);
  EXPECT_EQ(*(*m.test_syntax)[0].files, Texts{"api/tests/**"});
}

TEST(Providers, ConfigurationProvidersWin) {
  Config c = base();
  // The two kinds take different paths. api-contract has a format, so the configuration's
  // declaration stands whole and the profile's glob is dropped. data-schema has none, so both file
  // lists are joined, the configuration's first.
  c.collectors =
      std::map<std::string, CollectorConfig>{{"api-contract", provider(model::Format::Oasdiff, {"**/api.yml"})},
                                             {"data-schema", provider(std::nullopt, {"db/**"})}};
  Profile p = named("p");
  // Two kinds are unknown to the configuration. dependency has no format and lands in collectors
  // with its files; mutation has a format and a command and becomes a run labelled with its
  // profile.
  p.providers = std::map<std::string, CollectorConfig>{
      {"api-contract", provider(std::nullopt, {"**/*.graphql"})},
      {"data-schema", provider(std::nullopt, {"**/migrations/*.py"})},
      {"dependency", provider(std::nullopt, {"**/go.mod"})},
      {"mutation", provider(model::Format::Stryker, {"**/*.cs"}, Texts{"stryker"})}};
  const Config m = merge(c, {p});
  EXPECT_EQ(*m.collectors->at("api-contract").files, Texts{"**/api.yml"});
  EXPECT_EQ(*m.collectors->at("data-schema").files, (Texts{"db/**", "**/migrations/*.py"}));
  EXPECT_EQ(*m.collectors->at("dependency").files, Texts{"**/go.mod"});
  EXPECT_FALSE(m.collectors->at("dependency").format);
  ASSERT_EQ(m.profile_providers->at("mutation").size(), 1u);
  EXPECT_EQ(m.profile_providers->at("mutation")[0].from, "profile p");
  // A kind without a run has no key in the map, so code reading profile_providers has to look a
  // kind up first: at() throws for a missing one.
  EXPECT_FALSE(m.profile_providers->count("api-contract"));
}

TEST(Providers, RootedDeclarations) {
  Profile p = named("p", "Web");
  // This run leaves cwd unset, so it takes the root itself and the command runs in Web. Its files,
  // owns globs and output path get the same prefix, which keeps them relative to the repository,
  // not to cwd.
  CollectorConfig run = provider(model::Format::Sarif, {"**/*.graphql"}, Texts{"lint"}, "reports/x.xml");
  run.owns = Texts{"**/*.ts"};
  CollectorConfig in_tools = provider(model::Format::Junit, {"**"}, Texts{"t"});
  // With a command, a declared cwd is read relative to the root: "tools" becomes "Web/tools".
  in_tools.cwd = "tools";
  CollectorConfig no_command = provider(model::Format::PublicMembers, {"**/*.cs"});
  // Without a command nothing is run in that folder, so cwd is left exactly as declared, although
  // the files beside it are still rooted.
  no_command.cwd = "kept";
  p.providers = std::map<std::string, CollectorConfig>{
      {"rule-violation", run}, {"test-result", in_tools}, {"api-contract", no_command}};
  const Config m = merge(base(), {p});
  const auto& r = m.profile_providers->at("rule-violation")[0].config;
  EXPECT_EQ(*r.files, Texts{"Web/**/*.graphql"});
  EXPECT_EQ(*r.owns, Texts{"Web/**/*.ts"});
  EXPECT_EQ(r.output, "Web/reports/x.xml");
  EXPECT_EQ(r.cwd, "Web");
  EXPECT_EQ(m.profile_providers->at("test-result")[0].config.cwd, "Web/tools");
  EXPECT_EQ(m.profile_providers->at("api-contract")[0].config.cwd, "kept");
  EXPECT_EQ(m.profile_providers->at("rule-violation")[0].from, "profile p@Web");
}

TEST(Providers, RepeatedRunsFoldIntoOne) {
  // These declarations share format, command and output and differ in their files alone, which is
  // the condition for folding them into one run.
  const auto same = [](Texts files) {
    return provider(model::Format::VintrelContract, std::move(files), Texts{"gen"}, "out.json");
  };
  Profile a = named("a");
  a.providers = std::map<std::string, CollectorConfig>{{"api-contract", same({"**/*.a"})}};
  Profile b = named("b");
  b.providers = std::map<std::string, CollectorConfig>{{"api-contract", same({"**/*.b", "**/*.a"})}};
  // m is assigned again below, so the checks look the run up anew each time; a reference kept from
  // an earlier merge would no longer be valid.
  auto m = merge(base(), {a, b});
  ASSERT_EQ(m.profile_providers->at("api-contract").size(), 1u);
  EXPECT_EQ(m.profile_providers->at("api-contract")[0].from, "profile a, b");
  EXPECT_EQ(*m.profile_providers->at("api-contract")[0].config.files, (Texts{"**/*.a", "**/*.b"}));

  // One run without files stands for every file.
  Profile c = named("c");
  CollectorConfig all = same({});
  all.files.reset();
  c.providers = std::map<std::string, CollectorConfig>{{"api-contract", all}};
  m = merge(base(), {a, c});
  EXPECT_FALSE(m.profile_providers->at("api-contract")[0].config.files);

  // A different command writing the same output is not run.
  Profile d = named("d");
  // Format and output are the same but the command is not, so this cannot fold. If both ran, one
  // would overwrite the other's out.json; the earlier run is kept and its label tells which
  // provider was left out.
  d.providers = std::map<std::string, CollectorConfig>{
      {"api-contract", provider(model::Format::VintrelContract, {"**"}, Texts{"other"}, "out.json")}};
  m = merge(base(), {a, d});
  ASSERT_EQ(m.profile_providers->at("api-contract").size(), 1u);
  EXPECT_EQ(m.profile_providers->at("api-contract")[0].from,
            "profile a (d's provider writing the same out.json not run)");

  // Rooted declarations without command or output fold; with a command they stay apart.
  Profile api = named("x", "api");
  api.providers =
      std::map<std::string, CollectorConfig>{{"api-contract", provider(model::Format::PublicMembers, {"**/*.cs"})}};
  Profile web = named("x", "web");
  // This copies the providers as they are now. The change made to api's command further down does
  // not reach web until they are copied again.
  web.providers = api.providers;
  m = merge(base(), {api, web});
  ASSERT_EQ(m.profile_providers->at("api-contract").size(), 1u);
  EXPECT_EQ(*m.profile_providers->at("api-contract")[0].config.files, (Texts{"api/**/*.cs", "web/**/*.cs"}));
  // A command ties the run to its folder, since cwd becomes "api" for one and "web" for the other.
  // The runs then differ, while without a command the root showed in the files alone.
  api.providers->at("api-contract").command = Texts{"dump"};
  web.providers = api.providers;
  EXPECT_EQ(merge(base(), {api, web}).profile_providers->at("api-contract").size(), 2u);

  // Options that differ in the order of their keys only are one run; other options, or a key
  // no field reads, make another.
  const auto with = [&](const char* options, const char* extra) {
    // No output is given, so two differing runs cannot clash over a file. The counts of 2 below
    // depend on that: with a shared output the second run would be dropped.
    CollectorConfig c = provider(model::Format::VintrelContract, {"**/*.a"}, Texts{"gen"});
    c.options = json::parse(options).value();
    c.extra = json::parse(extra).value();
    return std::map<std::string, CollectorConfig>{{"api-contract", c}};
  };
  // Nested keys count too: "p" and "q" inside "y" are swapped in the next declaration and the two
  // still fold. Changing x to 2, or the list under the unread key "k" to [2], gives a second run.
  a.providers = with(R"({"x": 1, "y": {"p": 1, "q": 2}})", R"({"k": [1]})");
  b.providers = with(R"({"y": {"q": 2, "p": 1}, "x": 1})", R"({"k": [1]})");
  EXPECT_EQ(merge(base(), {a, b}).profile_providers->at("api-contract").size(), 1u);
  b.providers = with(R"({"y": {"q": 2, "p": 1}, "x": 2})", R"({"k": [1]})");
  EXPECT_EQ(merge(base(), {a, b}).profile_providers->at("api-contract").size(), 2u);
  b.providers = with(R"({"x": 1, "y": {"p": 1, "q": 2}})", R"({"k": [2]})");
  EXPECT_EQ(merge(base(), {a, b}).profile_providers->at("api-contract").size(), 2u);
}

// A monorepo places profiles at many roots: a run folds into the earlier one of its own folder
// only, whichever roots come between; a clash of outputs is told on the run that writes it
// first; the files of a declaration without format gather once each, after the
// configuration's own.
TEST(Providers, RunsOfManyRootsFoldWithinTheirOwnFolder) {
  // Each profile gets both sorts of declaration: a run that writes out.sarif, and a dependency
  // entry without format whose files are gathered instead. A different command provokes the clash
  // of outputs.
  const auto lint = [](Texts files, Texts command = Texts{"lint"}) {
    return std::map<std::string, CollectorConfig>{
        {"rule-violation", provider(model::Format::Sarif, std::move(files), std::move(command), "out.sarif")},
        {"dependency", provider(std::nullopt, {"package.json", "**/*.lock"})}};
  };
  // The order matters: the three roots come first, then v@b, o@c and v@a. To fold, v@b has to pass
  // over the run of c, and v@a over the runs of b and c.
  std::vector<Profile> profiles;
  for (const char* root : {"a", "b", "c"}) {
    profiles.push_back(named("r", root));
    profiles.back().providers = lint({"**/*.jsx"});
  }
  profiles.push_back(named("v", "b"));
  profiles.back().providers = lint({"**/*.vue", "**/*.jsx"});
  profiles.push_back(named("o", "c"));
  profiles.back().providers = lint({"**/*.vue"}, Texts{"other"});
  profiles.push_back(named("v", "a"));
  profiles.back().providers = lint({"**/*.vue"});
  Config c = base();
  // The configuration's path is written from the top of the repository. The "package.json" of the
  // profile at b becomes the same path once rooted, so it appears once, in the configuration's
  // place at the front.
  c.collectors = std::map<std::string, CollectorConfig>{{"dependency", provider(std::nullopt, {"b/package.json"})}};
  const Config m = merge(c, profiles);
  const auto& runs = m.profile_providers->at("rule-violation");
  // Six profiles leave three runs: two fold into an earlier one and one is dropped for its output.
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].from, "profile r@a, v@a");
  EXPECT_EQ(*runs[0].config.files, (Texts{"a/**/*.jsx", "a/**/*.vue"}));
  EXPECT_EQ(runs[1].from, "profile r@b, v@b");
  EXPECT_EQ(*runs[1].config.files, (Texts{"b/**/*.jsx", "b/**/*.vue"}));
  // The clash is judged on the rooted output, so "c/out.sarif" does not collide with the out.sarif
  // of a or b.
  EXPECT_EQ(runs[2].from, "profile r@c (o@c's provider writing the same c/out.sarif not run)");
  EXPECT_EQ(runs[2].config.cwd, "c");
  // A plain name in a provider's files gets just the root in front, "a/package.json", unlike a
  // lockfile name in a classification, which is looked for at any depth.
  EXPECT_EQ(*m.collectors->at("dependency").files,
            (Texts{"b/package.json", "a/package.json", "a/**/*.lock", "b/**/*.lock", "c/package.json", "c/**/*.lock"}));
}

TEST(Providers, ForeignRootsAndProfileFiles) {
  Profile top = named("g");
  top.providers = std::map<std::string, CollectorConfig>{
      {"module-graph", provider(model::Format::VintrelGraph, {"**"}, Texts{"node", "{profile}/g.mjs"})}};
  // The files of a pack reach a run through the "{profile}" in its command. The profile at web
  // carries the same files, but its command does not mention them, so its run gets none.
  top.extra_files = std::map<std::string, std::string>{{"g.mjs", "x"}};
  Profile web = named("w", "web");
  web.providers = std::map<std::string, CollectorConfig>{
      {"module-graph", provider(model::Format::VintrelGraph, {"**"}, Texts{"graph"})}};
  web.extra_files = top.extra_files;
  // The profiles at api and web/admin declare no graph, yet their roots count. A run is told of
  // the other profiles' roots below its own: the top one gets all three, the one at web just
  // "web/admin".
  const Config m = merge(base(), {top, named("a", "api"), web, named("n", "web/admin")});
  const auto& list = m.profile_providers->at("module-graph");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(*list[0].config.foreign_roots, (Texts{"api", "web", "web/admin"}));
  EXPECT_EQ(list[0].config.profile_files->at("g.mjs"), "x");
  EXPECT_EQ(*list[1].config.foreign_roots, Texts{"web/admin"});
  EXPECT_FALSE(list[1].config.profile_files);
}

TEST(RunKey, IgnoresKeyOrderAndFiles) {
  // The file lists differ from the start, because two runs over different files have to share a
  // key for their files to be joined.
  CollectorConfig a = provider(model::Format::Sarif, {"a"}, Texts{"x"});
  a.options = json::parse(R"({"b": 1, "a": {"d": 2, "c": 3}})").value();
  CollectorConfig b = provider(model::Format::Sarif, {"b", "c"}, Texts{"x"});
  b.options = json::parse(R"({"a": {"c": 3, "d": 2}, "b": 1})").value();
  EXPECT_EQ(run_key(a), run_key(b));
  // The key is compact JSON with the keys sorted at every level. Unset fields are absent, and so
  // is files, which lets two equal runs be compared as plain text.
  EXPECT_EQ(run_key(a), R"({"command":["x"],"format":"sarif","options":{"a":{"c":3,"d":2},"b":1}})");
  // A time limit belongs to the run: 5 against an unset timeout gives another key, so two such
  // providers would not fold.
  b.timeout = 5;
  EXPECT_NE(run_key(a), run_key(b));
}

TEST(TestSettings, CommandsFromTheConfigurationOrTheProfiles) {
  Config c = base();
  // The fields are the command, its cwd and the label of its source. While the configuration has
  // no command of its own, the recorded list is returned unchanged, in order.
  c.test_commands = std::vector<model::TestCommand>{
      {"a", std::nullopt, "profile a"}, {"b", "x", "profile b"}, {"c", std::nullopt, "profile c"}};
  EXPECT_EQ(test_commands(c), *c.test_commands);
  c.tests = model::TestsConfig{};
  // The configuration's command replaces all the profiles' commands instead of joining them. It
  // has no cwd and is labelled with the configuration file.
  c.tests->command = "make test";
  EXPECT_EQ(test_commands(c), (std::vector<model::TestCommand>{{"make test", std::nullopt, ".review/config.yml"}}));
}

TEST(TestSettings, TrustedSyntaxNeverReadsARepositoryProfile) {
  Config current = base();
  // Without a first configuration the references of the current one are used, but looked up among
  // the built-in profiles alone. "mine" is not one of them and adds nothing, not even an error.
  current.profiles = std::vector<ProfileRef>{ProfileRef{"dotnet"}, ProfileRef{"mine"}};
  const auto from_builtins = trusted_test_syntax(nullptr, current);
  ASSERT_EQ(from_builtins.size(), 1u);
  EXPECT_EQ(from_builtins[0].framework, "dotnet");
  // A known profile that declares no test syntax gives an empty result as well.
  current.profiles = std::vector<ProfileRef>{ProfileRef{"go"}};
  EXPECT_TRUE(trusted_test_syntax(nullptr, current).empty());
  const Config trusted = base();
  current.profiles = std::vector<ProfileRef>{ProfileRef{"dotnet"}};
  // Once the first argument is given, it decides alone: it names no profiles, so the dotnet
  // reference of the current configuration has no effect.
  EXPECT_TRUE(trusted_test_syntax(&trusted, current).empty());
}

// The syntaxes are those the profiles merged into the default configuration give, each under
// its root, whichever form each reference takes.
TEST(TestSettings, TrustedSyntaxIsThatOfTheMergedProfiles) {
  // The references cover a bare name, an entry with a root, one with an empty root, one without a
  // root, a profile without syntax and an unknown name.
  Config current = base();
  current.profiles = std::vector<ProfileRef>{ProfileRef{"dotnet"},
                                             ProfileRef{ProfileEntry{"dotnet", std::string("svc/api")}},
                                             ProfileRef{ProfileEntry{"node-ts", std::string("web")}},
                                             ProfileRef{ProfileEntry{"python", std::string("")}},
                                             ProfileRef{"go"},
                                             ProfileRef{"mine"},
                                             ProfileRef{ProfileEntry{"php", std::nullopt}}};
  std::vector<Profile> profiles;
  // An unknown name gives no profile and is skipped here, as trusted_test_syntax has to skip it
  // for the two lists to agree.
  for (const auto& ref : *current.profiles)
    if (auto p = builtin_profile(ref)) profiles.push_back(std::move(*p));
  LazyFiles none = LazyFiles::filled({});
  const auto merged = apply_profiles(Config::make_default(), profiles, none).test_syntax;
  ASSERT_TRUE(merged.has_value());
  // The comparison covers the order of the syntaxes as well, so they have to follow the order of
  // the references.
  EXPECT_EQ(trusted_test_syntax(nullptr, current), *merged);
  // Two lists that both ignored the roots would also be equal. This search for a file glob
  // starting with "svc/api/" rules that out.
  bool rooted = false;
  for (const auto& s : *merged)
    for (const auto& f : s.files.value_or(Texts{})) rooted = rooted || f.rfind("svc/api/", 0) == 0;
  EXPECT_TRUE(rooted) << "no syntax reads files under the rooted reference's folder";
}

TEST(WithProfiles, LoadsFromTheRevisionAndReportsLoadingErrors) {
  vintrel_test::TempRepo repo;
  repo.write(".review/config.yml",
             "version: 1\nvintrel: " VINTREL_VERSION_TEXT "\nprofiles: [go, {name: vue, root: web}]\n");
  repo.write("web/package.json", "{}\n");
  // This config file makes vue's test command apply, and the package.json beside it makes web its
  // home. With the command of go that gives two, in the order of the references.
  repo.write("web/vitest.config.ts", "\n");
  const auto rev = repo.commit("config");
  git::Git git(repo.root());
  auto merged = trusted_config(git, rev);
  ASSERT_TRUE(merged.ok()) << merged.error().text();
  EXPECT_EQ(merged.value().test_commands->size(), 2u);
  EXPECT_EQ((*merged.value().test_commands)[1].cwd, "web");
  // go.sum comes from the go profile; vue adds no lockfile of its own.
  EXPECT_EQ(*merged.value().classify->lockfiles, Texts{"go.sum"});

  repo.write(".review/config.yml", "version: 1\nvintrel: " VINTREL_VERSION_TEXT "\nprofiles: [nope]\n");
  const auto bad = repo.commit("bad");
  auto failed = trusted_config(git, bad);
  ASSERT_FALSE(failed.ok());
  // The list of shipped profiles follows this beginning, so comparing just the start keeps the
  // test independent of it.
  EXPECT_EQ(failed.error().text().rfind("unknown profile nope: ", 0), 0u) << failed.error().text();
}

TEST(DetectedConfig, DotnetCarriesItsScript) {
  const auto c = detected_config("v", {"App.sln", "App/App.csproj"});
  ASSERT_TRUE(c);
  const auto& graph = c->profile_providers->at("module-graph")[0].config;
  ASSERT_TRUE(graph.profile_files);
  // The script has to equal the embedded resource in full, because the run receives its text, not
  // a path to it.
  EXPECT_EQ(graph.profile_files->at("csproj-graph.mjs"),
            *vintrel_core::resources::find("profiles/dotnet/csproj-graph.mjs"));
  EXPECT_EQ(c->vintrel, "v");
}

// A listing kept by its source is viewed there, and asked for only when the merge needs it.
TEST(LazyFiles, AListViewedElsewhereIsAskedForOnceOnFirstRequest) {
  // The list is out of order, so get() returning it as it stands can be told apart from sorted(),
  // which gives an ordered copy.
  const Texts kept = {"b/x", "a/x"};
  int asked = 0;
  // The explicit return type is needed: without it the lambda would return a copy of the list, and
  // the address comparison below would fail. The list has to outlive the LazyFiles that views it.
  LazyFiles files = LazyFiles::viewed([&]() -> const Texts& {
    ++asked;
    return kept;
  });
  EXPECT_EQ(asked, 0) << "asked for before any request";
  EXPECT_EQ(&files.get(), &kept) << "copied rather than viewed";
  EXPECT_EQ(&files.get(), &kept);
  EXPECT_EQ(files.sorted(), (Texts{"a/x", "b/x"}));
  EXPECT_EQ(asked, 1);
}

// A configuration whose providers never run is the merge without its provider runs, all else
// the same; the declarations without a format still give their files.
TEST(WithProfiles, ProviderRunsLeftOutChangeNothingElse) {
  struct Listed final : ProfileSource {
    Texts listed = {"go.mod", "main.go", "pkg/a_test.go", "web/package.json"};
    int asked = 0;
    // Nothing is found in the repository, so both references fall back to the built-in profiles.
    std::optional<std::string> read(std::string_view) override { return std::nullopt; }
    const std::vector<std::string>& files() override {
      ++asked;
      return listed;
    }
  };
  Config c = base();
  c.profiles =
      std::vector<model::ProfileRef>{model::ProfileRef{"go"}, model::ProfileRef{ProfileEntry{"node-ts", "web"}}};
  // Two separate sources keep the counts of the two calls apart, so they can be compared at the
  // end.
  Listed merged_from, left_from;
  auto merged = with_profiles(c, merged_from);
  auto left = with_profiles(c, left_from, ProviderRuns::Left);
  ASSERT_TRUE(merged.ok() && left.ok());
  // If the profiles had no run at all, both results would be equal for the wrong reason, so this
  // is checked first.
  ASSERT_TRUE(merged.value().profile_providers) << "the profiles declare no run: nothing to leave out";
  EXPECT_FALSE(left.value().profile_providers);
  Config want = merged.value();
  want.profile_providers.reset();
  EXPECT_EQ(left.value(), want);
  EXPECT_EQ(merged_from.asked, left_from.asked) << "the listing is asked for alike";
  EXPECT_LE(merged_from.asked, 1) << "the listing is asked for more than once";
}

// A profile placed at several roots is read once, and merged as each of its references loaded
// apart would be.
TEST(WithProfiles, AProfileAtSeveralRootsIsReadOnce) {
  struct Counted final : ProfileSource {
    Texts listed = {"a/go.mod", "a/x_test.go", "b/go.mod", "go.mod"};
    std::map<std::string, int> reads;
    std::optional<std::string> read(std::string_view path) override {
      // Counting by path shows how often the one profile file is looked for, even though it is not
      // found and the built-in profile is used.
      ++reads[std::string(path)];
      return std::nullopt;
    }
    const std::vector<std::string>& files() override { return listed; }
  };
  Config c = base();
  c.profiles = std::vector<model::ProfileRef>{model::ProfileRef{ProfileEntry{"go", "a"}},
                                              model::ProfileRef{ProfileEntry{"go", "b"}}, model::ProfileRef{"go"}};
  Counted source;
  auto merged = with_profiles(c, source);
  ASSERT_TRUE(merged.ok());
  // The index operator yields 0 for a path that was not read, so a skipped lookup fails here just
  // as a repeated one does.
  EXPECT_EQ(source.reads[repository_profile_path("go")], 1);
  // A second source keeps these reads out of the count above. Its listing is the same, so both
  // merges choose the same variants and homes.
  Counted apart;
  auto loaded = load_profiles(*c.profiles, apart);
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(merged.value(), merge(c, loaded.value(), apart.listed));
  // The three runs have the same command but work in different folders, so they do not fold
  // together.
  EXPECT_EQ(merged.value().profile_providers->at("rule-violation").size(), 3u) << "one run at each root";
}

}  // namespace
}  // namespace vintrel_core::profiles
