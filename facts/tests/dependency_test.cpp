#include "facts/collectors/dependency.hpp"

#include <gtest/gtest.h>

#include "core/tests/support/temp_repo.hpp"
#include "facts/tests/support/collector_run.hpp"
#include "facts/tests/support/file_change.hpp"
#include "core/version.hpp"

namespace {

namespace dep = vintrel_facts::collectors::dependency;
namespace model = vintrel_core::model;
using dep::ManifestKind;
using model::Change;
using model::FactDraft;
using vintrel_core::json::Value;
using vintrel_test::code_fixture;

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs read(ManifestKind kind, const std::string& text) {
  auto map = dep::read_manifest(kind, text);
  if (!map) return {{"<none>", ""}};
  return map->entries();
}

TEST(ManifestReaders, ReadTheirKeysAndVersionsInOrder) {
  struct Case {
    const char* what;
    ManifestKind kind;
    std::string text;
    Pairs want;
  };
  const std::vector<Case> cases = {
      {"js_string of odd values",
       ManifestKind::PackageJson,
       R"({"dependencies":{"a":null,"b":["1",null,"2"],"c":{"x":1},"d":1.5,"e":true}})",
       {{"dependencies:a", "null"},
        {"dependencies:b", "1,,2"},
        {"dependencies:c", "[object Object]"},
        {"dependencies:d", "1.5"},
        {"dependencies:e", "true"}}},
      {"falsy documents cannot be parsed", ManifestKind::PackageJson, "0", {{"<none>", ""}}},
      {"false", ManifestKind::PackageJson, "false", {{"<none>", ""}}},
      {"null", ManifestKind::PackageJson, "null", {{"<none>", ""}}},
      {"empty string", ManifestKind::PackageJson, "\"\"", {{"<none>", ""}}},
      {"empty text", ManifestKind::PackageJson, "", {{"<none>", ""}}},
      {"an array reads empty", ManifestKind::PackageJson, "[1]", {}},
      {"true reads empty", ManifestKind::PackageJson, "true", {}},
      {"sections in order",
       ManifestKind::ComposerJson,
       R"({"require-dev":{"phpunit/phpunit":"^10"},"require":{"php":">=8.1"}})",
       {{"require:php", ">=8.1"}, {"require-dev:phpunit/phpunit", "^10"}}},
      {"every copy's version, at the first copy's place",
       ManifestKind::NpmLock,
       R"({"packages":{"":{"name":"x"},"node_modules/a":{"version":"1.0.0"},)"
       R"("node_modules/b":{"version":"2.0.0"},"node_modules/b/node_modules/a":{"version":"0.9.0"},)"
       R"("node_modules/c/node_modules/a":{"version":"1.0.0"},"node_modules/w":{"link":true},)"
       R"("node_modules/d/node_modules/w":{"version":"3.0.0"},"packages/web":{}}})",
       {{"a", "0.9.0, 1.0.0"}, {"b", "2.0.0"}, {"w", "3.0.0"}, {"packages/web", ""}}},
      {"an old lock without packages", ManifestKind::NpmLock, R"({"dependencies":{}})", {{"<none>", ""}}},
      {"composer.lock packages-dev alone",
       ManifestKind::ComposerLock,
       R"({"packages-dev":[{"name":"a/b","version":"v1"},{"version":"x"},{"name":"c/d"}]})",
       {{"a/b", "v1"}, {"c/d", ""}}},
      {"composer.lock packages not an array", ManifestKind::ComposerLock, R"({"packages":{}})", {{"<none>", ""}}},
      {"pep 621 and poetry",
       ManifestKind::Pyproject,
       "[tool.x]\n[project]\ndependencies = [\n  \"requests[security]>=2.31\", # web\n"
       "  'Django ~= 4.2',\n]\n[tool.poetry.group.dev.dependencies]\npython = \"^3.10\"\n"
       "[tool.poetry.extras]\nignored = \"1\"\n",
       {{"project:requests[security]", ">=2.31"}, {"project:django", "~= 4.2"}, {"poetry:python", "\"^3.10\""}}},
      {"a comment within the array holds no entry",
       ManifestKind::Pyproject,
       "[project]\ndependencies = [\n  \"numpy>=1.20\",  # numpy's ABI [see docs]\n  \"scipy\",\n]\n",
       {{"project:numpy", ">=1.20"}, {"project:scipy", ""}}},
      {"a Poetry value over several lines, comments left out, its spaces in one form",
       ManifestKind::Pyproject,
       "[tool.poetry.dependencies]\nnumpy = [\n    {version = \"^1.24\", python = \">=3.9\"},  # new\n"
       "    {version = \"^1.21\", python = \"<3.9\"},\n]\nrequests = \"^2.31\"  # http\n"
       "zipp = { version = \"^3.4\",python=\"<3.8\" }\n"
       "[tool.poetry.group.dev.dependencies.black]\nversion = \"^23.1\"\nextras = [\"d\"]\n"
       "[tool.poetry.dependencies.\"backports.zoneinfo\"]\nversion = \"^0.2\"\n"
       "[tool.poetry.dependencies.flask.extras]\nx = \"1\"\n[tool.other]\nx = \"1\"\n",
       {{"poetry:numpy", "[{version = \"^1.24\", python = \">=3.9\"}, {version = \"^1.21\", python = \"<3.9\"}]"},
        {"poetry:requests", "\"^2.31\""},
        {"poetry:zipp", "{version = \"^3.4\", python = \"<3.8\"}"},
        {"poetry:black", "{version = \"^23.1\", extras = [\"d\"]}"},
        {"poetry:backports.zoneinfo", "{version = \"^0.2\"}"}}},
      {"the first dependencies array only",
       ManifestKind::Pyproject,
       "[tool.a]\ndependencies = [\"first\"]\n[project]\ndependencies = [\"second\"]\n",
       {{"project:first", ""}}},
      {"go.mod block, line, comment, bad version",
       ManifestKind::GoMod,
       "module m\n\nrequire (\n\tgithub.com/a/b v1.2.3 // indirect\n\tgithub.com/c/d 1.0\n)\n"
       "require example.com/e v0.1.0\nreplace github.com/a/b => ../b\n",
       {{"github.com/a/b", "v1.2.3"}, {"example.com/e", "v0.1.0"}}},
      {"an empty go.mod", ManifestKind::GoMod, "", {}},
      {"csproj with a byte order mark and Update",
       ManifestKind::Csproj,
       "\xEF\xBB\xBF<Project Sdk=\"Microsoft.NET.Sdk\"><ItemGroup>"
       "<PackageReference Include=\"Serilog\" Version=\"3.1.1\" />"
       "<PackageReference Update=\"xunit\"><Version>2.6.2</Version></PackageReference>"
       "<PackageReference Version=\"1\" /></ItemGroup></Project>",
       {{"PackageReference:Serilog", "3.1.1"}, {"PackageReference:xunit", "2.6.2"}}},
      {"a document type is refused",
       ManifestKind::Csproj,
       "<!DOCTYPE Project><Project><PackageReference Include=\"a\" /></Project>",
       {{"<none>", ""}}},
      {"broken XML", ManifestKind::Csproj, "<Project>", {{"<none>", ""}}},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.kind, c.text), c.want) << c.what;
  EXPECT_EQ(dep::read_manifest(ManifestKind::PackageJson, std::nullopt)->size(), 0u);
}

TEST(ManifestReaders, GenuineFiles) {
  EXPECT_EQ(read(ManifestKind::GoMod, code_fixture("go/go.mod")),
            (Pairs{{"github.com/cpuguy83/go-md2man/v2", "v2.0.2"},
                   {"github.com/inconshreveable/mousetrap", "v1.0.1"},
                   {"github.com/spf13/pflag", "v1.0.5"},
                   {"gopkg.in/yaml.v3", "v3.0.1"}}));
  EXPECT_EQ(read(ManifestKind::Pyproject, code_fixture("python/pyproject.toml")),
            (Pairs{{"project:packaging", ">=24.0"}, {"project:setuptools", ">=77.0.3"}}));
  // An MSBuild project of the older style: a byte order mark, a namespace, no package reference.
  EXPECT_EQ(read(ManifestKind::Csproj, code_fixture("csproj/Minimal.csproj")), Pairs{});
  EXPECT_EQ(read(ManifestKind::NpmLock, code_fixture("npm-lock/head/package-lock.json")),
            (Pairs{{"i18next", "26.7.2"}, {"zod", "3.24.1"}, {"zod-i18n-map", "2.27.0"}}));
}

TEST(ManifestKinds, ByExactFileName) {
  EXPECT_EQ(dep::manifest_kind("package.json"), ManifestKind::PackageJson);
  EXPECT_EQ(dep::manifest_kind("npm-shrinkwrap.json"), ManifestKind::NpmLock);
  EXPECT_EQ(dep::manifest_kind("App.csproj"), ManifestKind::Csproj);
  EXPECT_EQ(dep::manifest_kind(".csproj"), ManifestKind::Csproj);
  EXPECT_EQ(dep::manifest_kind("Package.json"), std::nullopt);
  EXPECT_EQ(dep::manifest_kind("App.CSPROJ"), std::nullopt);
  EXPECT_TRUE(dep::unread_lock("yarn.lock"));
  EXPECT_TRUE(dep::unread_lock("pnpm-lock.yaml"));
  EXPECT_FALSE(dep::unread_lock("Yarn.lock"));
}

std::vector<FactDraft> collect(const std::vector<vintrel_facts::changes::FileChange>& files,
                               std::map<std::string, std::string> base, std::map<std::string, std::string> head) {
  return dep::collect_files(files, [&](bool at_base, const std::string& path) {
    auto& side = at_base ? base : head;
    auto it = side.find(path);
    return it == side.end() ? std::nullopt : std::optional<std::string>(it->second);
  });
}

TEST(DependencyFacts, AddedRemovedChangedInTheirOrders) {
  using vintrel_test::change;
  const auto facts =
      collect({change("web/package.json", Change::Modified)},
              {{"web/package.json", R"({"dependencies":{"axios":"^1.0","left":"1","Zod":"3","same":"1"}})"}},
              {{"web/package.json",
                R"({"dependencies":{"Zod":"4","axios":"^1.0.0","same":"1","react":"18","Beta":"1","Zed":"1"}})"}});
  std::vector<std::string> seen;
  for (const auto& f : facts) seen.push_back(f.subject);
  // Added and removed keys in byte order (upper case first), changed ones in locale order.
  EXPECT_EQ(seen, (std::vector<std::string>{"Beta", "Zed", "react", "left", "axios", "Zod"}));
  ASSERT_EQ(facts.size(), 6u);
  EXPECT_EQ(facts[3].change, Change::Removed);
  EXPECT_EQ(facts[3].severity_hint, model::SeverityHint::Dangerous);
  EXPECT_EQ(facts[3].after, Value(nullptr));
  EXPECT_EQ(facts[3].before, Value("1"));
  EXPECT_EQ(facts[4].change, Change::Modified);
  EXPECT_EQ(facts[4].before, Value("^1.0"));
  EXPECT_EQ(facts[4].after, Value("^1.0.0"));
  EXPECT_EQ(facts[4].severity_hint, model::SeverityHint::Info);
  EXPECT_EQ(facts[0].before, Value(nullptr));
  EXPECT_EQ(facts[0].severity_hint, model::SeverityHint::Info);
  EXPECT_EQ(vintrel_core::json::to_compact(*facts[0].data),
            R"({"manifest":"web/package.json","section":"dependencies","ecosystem":"npm"})");
  EXPECT_EQ(facts[0].tool, "vintrel/dependency@" VINTREL_VERSION_TEXT);
  EXPECT_EQ(facts[0].source.path, "web/package.json");
}

TEST(DependencyFacts, UnreadLocksParseFailuresRenamesAndDeletions) {
  using vintrel_test::change;
  auto facts = collect({change("web/yarn.lock", Change::Modified)}, {}, {});
  ASSERT_EQ(facts.size(), 1u);
  EXPECT_EQ(facts[0].kind, model::FactKind::Unavailable);
  EXPECT_EQ(facts[0].subject, "dependency");
  EXPECT_EQ(facts[0].source.path, "web/yarn.lock");
  EXPECT_EQ((*facts[0].data)["reason"], "package-level diff of yarn.lock not implemented in v0 (web/yarn.lock)");

  facts = collect({change("package.json", Change::Modified)}, {{"package.json", "{}"}}, {{"package.json", ""}});
  ASSERT_EQ(facts.size(), 1u);
  EXPECT_EQ((*facts[0].data)["reason"], "cannot parse package.json on head");
  facts = collect({change("package.json", Change::Modified)}, {{"package.json", "{"}}, {{"package.json", "{"}});
  EXPECT_EQ((*facts[0].data)["reason"], "cannot parse package.json on base");

  // A renamed composer.json is read at its old path on base.
  facts = collect({change("b/composer.json", Change::Moved, "a/composer.json")},
                  {{"a/composer.json", R"({"require":{"php":"8.1"}})"}},
                  {{"b/composer.json", R"({"require":{"php":"8.2"}})"}});
  ASSERT_EQ(facts.size(), 1u);
  EXPECT_EQ(facts[0].change, Change::Modified);
  EXPECT_EQ((*facts[0].data)["manifest"], "b/composer.json");
  EXPECT_EQ((*facts[0].data)["ecosystem"], "php");

  // A deleted go.mod removes every requirement; an empty one at head too.
  const std::string go_mod = code_fixture("go/go.mod");
  for (auto status : {Change::Removed, Change::Modified}) {
    facts = collect({change("go.mod", status)}, {{"go.mod", go_mod}}, {{"go.mod", ""}});
    ASSERT_EQ(facts.size(), 4u);
    for (const auto& f : facts) {
      EXPECT_EQ(f.change, Change::Removed);
      EXPECT_EQ((*f.data)["section"], "require");
      EXPECT_EQ((*f.data)["ecosystem"], "go");
    }
  }
}

TEST(DependencyFacts, LockSummariesCountAndCapTheirLists) {
  using vintrel_test::change;
  std::string base = R"({"packages":{)";
  std::string head = R"({"packages":{)";
  for (int i = 0; i < 150; ++i)
    head += (i ? "," : "") + std::string("\"node_modules/n") + std::to_string(i) + "\":{\"version\":\"1\"}";
  for (int i = 0; i < 60; ++i)
    base += (i ? "," : "") + std::string("\"node_modules/o") + std::to_string(i) + "\":{\"version\":\"1\"}";
  base += "}}";
  head += "}}";
  auto facts = collect({change("package-lock.json", Change::Modified)}, {{"package-lock.json", base}},
                       {{"package-lock.json", head}});
  ASSERT_EQ(facts.size(), 1u);
  const Value& d = *facts[0].data;
  EXPECT_EQ(d["added"], 150);
  EXPECT_EQ(d["removed"], 60);
  EXPECT_EQ(d["addedPackages"].size(), 150u);
  EXPECT_EQ(d["truncated"], true);
  EXPECT_FALSE(d.contains("ecosystem"));
  EXPECT_EQ(facts[0].subject, "package-lock.json");
  EXPECT_FALSE(facts[0].before.has_value());

  std::string big = R"({"packages":{)";
  for (int i = 0; i < 250; ++i)
    big += (i ? "," : "") + std::string("\"node_modules/p") + std::to_string(1000 + i) + "\":{}";
  big += "}}";
  facts = collect({change("npm-shrinkwrap.json", Change::Added)}, {}, {{"npm-shrinkwrap.json", big}});
  ASSERT_EQ(facts.size(), 1u);
  EXPECT_EQ((*facts[0].data)["added"], 250);
  ASSERT_EQ((*facts[0].data)["addedPackages"].size(), 200u);
  EXPECT_EQ((*facts[0].data)["addedPackages"][199], "p1199");

  facts = collect({change("composer.lock", Change::Added)}, {}, {{"composer.lock", R"({"packages":[]})"}});
  ASSERT_EQ(facts.size(), 1u);
  EXPECT_EQ(vintrel_core::json::to_compact(*facts[0].data),
            R"({"lockfile":true,"added":0,"removed":0,"changed":0,"addedPackages":[],)"
            R"("removedPackages":[],"changedPackages":[],"truncated":false,"ecosystem":"php"})");
  EXPECT_EQ(facts[0].change, Change::Added);
}

// A package of a lockfile that is also nested, at another version, under a package that needs
// that one: a change to its top-level copy is told, and copies that move with the same versions
// are no change.
TEST(DependencyFacts, LockPackagesWithNestedCopies) {
  using vintrel_test::change;
  const std::string base = R"({"packages":{"":{},"node_modules/core":{"version":"6.1.0"},)"
                           R"("node_modules/karma":{"version":"5.2.0"},)"
                           R"("node_modules/karma/node_modules/core":{"version":"4.6.1"}}})";
  const std::string bumped = R"({"packages":{"":{},"node_modules/core":{"version":"6.3.0"},)"
                             R"("node_modules/karma":{"version":"5.2.0"},)"
                             R"("node_modules/karma/node_modules/core":{"version":"4.6.1"}}})";
  const std::string moved = R"({"packages":{"":{},"node_modules/core":{"version":"4.6.1"},)"
                            R"("node_modules/karma":{"version":"5.2.0"},"node_modules/lint":{"version":"1.0.0"},)"
                            R"("node_modules/lint/node_modules/core":{"version":"6.1.0"}}})";
  auto facts = collect({change("web/package-lock.json", Change::Modified)}, {{"web/package-lock.json", base}},
                       {{"web/package-lock.json", bumped}});
  ASSERT_EQ(facts.size(), 1u);
  EXPECT_EQ((*facts[0].data)["changed"], 1) << "the top-level copy's change was hidden by the nested copy";
  EXPECT_EQ((*facts[0].data)["changedPackages"],
            Value::array({Value{{"name", "core"}, {"from", "4.6.1, 6.1.0"}, {"to", "4.6.1, 6.3.0"}}}));
  facts = collect({change("web/package-lock.json", Change::Modified)}, {{"web/package-lock.json", base}},
                  {{"web/package-lock.json", moved}});
  ASSERT_EQ(facts.size(), 1u);
  EXPECT_EQ((*facts[0].data)["changed"], 0) << vintrel_core::json::to_compact(*facts[0].data);
  EXPECT_EQ((*facts[0].data)["addedPackages"], Value::array({"lint"}));
}

// The collector on a repository whose manifests are genuine files.
// Poetry reads the dev-dependencies table of its versions before groups and the tables of groups
// whose names hold a "-", as Poetry's own pyproject.toml writes them: a dependency moved from the
// first to the group "dev" is the same dependency, one of "github-actions" changes as any other,
// and so does one whose name, holding a ".", is quoted.
TEST(DependencyCollector, PoetryDevDependenciesAndGroupsOfAnyName) {
  vintrel_test::TempRepo repo;
  repo.write("pyproject.toml",
             "[tool.poetry]\nname = \"poetry\"\n\n[tool.poetry.dependencies]\npython = \"^3.9\"\n\n"
             "[tool.poetry.dev-dependencies]\npytest = \"^7.1\"\npre-commit = \">=2.10\"\n\n"
             "[tool.poetry.group.github-actions.dependencies]\npytest-github-actions-annotate-failures = \"^0.1.7\"\n"
             "\"backports.cached-property\" = { version = \"^1.0.2\", python = \"<3.8\" }\n");
  const std::string base = repo.commit("base");
  repo.write("pyproject.toml",
             "[tool.poetry]\nname = \"poetry\"\n\n[tool.poetry.dependencies]\npython = \"^3.9\"\n\n"
             "[tool.poetry.group.dev.dependencies]\npytest = \"^7.1\"\n\n"
             "[tool.poetry.group.github-actions.dependencies]\npytest-github-actions-annotate-failures = \"^0.2.0\"\n");
  const std::string head = repo.commit("groups");
  const auto ctx = vintrel_test::range_context(repo.root(), base, head);
  const auto got = vintrel_test::collect_range(*ctx, "dependency");
  std::vector<std::string> seen;
  for (const auto& f : got.facts)
    seen.push_back(f.subject + " " +
                   (f.change == Change::Removed ? "removed"
                    : f.change == Change::Added ? "added"
                                                : "modified") +
                   " " + vintrel_core::json::to_compact(f.before.value_or(nullptr)) + " " +
                   vintrel_core::json::to_compact(f.after.value_or(nullptr)));
  EXPECT_EQ(seen, (std::vector<std::string>{
                      R"(backports.cached-property removed "{version = \"^1.0.2\", python = \"<3.8\"}" null)",
                      R"(pre-commit removed "\">=2.10\"" null)",
                      R"(pytest-github-actions-annotate-failures modified "\"^0.1.7\"" "\"^0.2.0\"")",
                  }))
      << "Poetry's dev-dependencies and the tables of its groups are its dependencies";
}

TEST(DependencyCollector, GenuineManifestsThroughGit) {
  vintrel_test::TempRepo repo;
  repo.write("web/package.json", code_fixture("npm-lock/base/package.json"));
  repo.write("web/package-lock.json", code_fixture("npm-lock/base/package-lock.json"));
  repo.write("cli/go.mod", code_fixture("go/go.mod"));
  repo.write("tools/pyproject.toml", code_fixture("python/pyproject.toml"));
  repo.write("dotnet/Minimal.csproj", code_fixture("csproj/Minimal.csproj"));
  repo.write("web/yarn.lock", "# yarn lockfile v1\n");
  const std::string base = repo.commit("base");
  repo.write("web/package.json", code_fixture("npm-lock/head/package.json"));
  repo.write("web/package-lock.json", code_fixture("npm-lock/head/package-lock.json"));
  std::string go_mod = code_fixture("go/go.mod");
  go_mod.replace(go_mod.find("v1.0.5"), 6, "v1.0.6");
  repo.write("cli/go.mod", go_mod);
  std::string csproj = code_fixture("csproj/Minimal.csproj");
  csproj.replace(csproj.rfind("</Project>"), 10,
                 "  <ItemGroup>\n    <PackageReference Include=\"NUnit\" Version=\"3.13.3\" />\n"
                 "  </ItemGroup>\n</Project>");
  repo.write("dotnet/Minimal.csproj", csproj);
  repo.write("web/yarn.lock", "# yarn lockfile v1\n\n");
  const std::string head = repo.commit("head");

  const auto ctx = vintrel_test::range_context(repo.root(), base, head);
  const auto got = vintrel_test::collect_range(*ctx, "dependency");
  std::vector<std::string> seen;
  for (const auto& f : got.facts)
    seen.push_back(f.source.path + " " + f.subject + " " +
                   (!f.change                      ? "-"
                    : *f.change == Change::Added   ? "added"
                    : *f.change == Change::Removed ? "removed"
                                                   : "modified"));
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "cli/go.mod github.com/spf13/pflag modified",
                      "dotnet/Minimal.csproj NUnit added",
                      "web/package-lock.json web/package-lock.json modified",
                      "web/package.json zod-i18n-map added",
                      "web/package.json zod modified",
                      "web/yarn.lock dependency -",
                  }));
  const Value& lock = *got.facts[2].data;
  EXPECT_EQ(lock["added"], 2);
  EXPECT_EQ(lock["changed"], 1);
  EXPECT_EQ(lock["changedPackages"][0], (Value{{"name", "zod"}, {"from", "3.23.8"}, {"to", "3.24.1"}}));
}

}  // namespace
