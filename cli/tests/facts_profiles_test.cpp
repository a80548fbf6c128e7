// `vintrel facts` on repositories of several stacks: the profiles of the run and the classes of
// the changed files, judged from the base side.
#include <gtest/gtest.h>

#include <map>

#include "cli/tests/change.hpp"
#include "core/json.hpp"
#include "core/tests/support/env_var.hpp"
#include "core/tests/support/json_values.hpp"
#include "core/tests/support/temp_repo.hpp"
#include "core/version.hpp"

namespace {

namespace fs = std::filesystem;
using vintrel_cli::testing::Change;
using vintrel_cli::testing::run_vintrel;
using vintrel_core::json::Value;
using Files = std::map<std::string, std::string>;
using Classes = std::map<std::string, std::string>;

// A repository whose main holds `base` and whose feature branch writes `change` over it.
struct Stack : Change {
  // `change` is laid over the base files and can add or overwrite them but not delete them: a base
  // file it does not name is still there at head.
  Stack(const Files& base, const Files& change) {
    for (const auto& [path, text] : base) repo.write(path, text);
    commit_base();
    for (const auto& [path, text] : change) repo.write(path, text);
    commit_head();
  }

  // The JSON summary of `facts` over main..feature, and the classes of facts.json.
  std::pair<Value, Classes> facts(const std::string& only = "diff-composition") {
    // The run folder is the same for each call, so a second call on one Stack would write into the
    // folder of the first.
    const fs::path run = data.path() / "run";
    const auto r = run_vintrel({"facts", "--json", "--repo", repo.root().string(), "--base", "main", "--run-dir",
                                run.string(), "--only", only});
    // A fatal ASSERT cannot be used here, because gtest allows it only in functions that return
    // void. After a failed run the code goes on to read facts.json.
    EXPECT_EQ(r.status, 0) << r.err;
    Classes classes;
    const Value doc = vintrel_test::parse_json(vintrel_test::read_file(run / "facts.json"));
    // Only diff-composition facts carry a class, so a run limited to another collector returns an
    // empty map.
    for (const auto& f : doc["facts"])
      if (f["kind"] == "diff-composition") classes[f["subject"].get<std::string>()] = f["data"]["category"];
    return {vintrel_test::parse_json(r.out), classes};
  }
};

std::vector<std::string> profiles_of(const Value& summary) {
  std::vector<std::string> out;
  // A summary without profiles gives an empty list, which differs from every list expected here
  // and so shows up as a failed comparison.
  if (summary["run"].contains("profiles"))
    for (const auto& p : summary["run"]["profiles"]) out.push_back(p);
  return out;
}

TEST(FactsProfiles, StacksPrintTheirProfilesAndClassifiedChanges) {
  struct Case {
    const char* stack;
    Files base;
    Files change;
    std::vector<std::string> profiles;
    Classes classes;
  };
  // In the monorepo the same file name is judged by its root: api_pb2_grpc.py is generated under
  // services/api, where the python profile applies, but plain code under apps/web. pyproject.toml
  // and setup.cfg in one folder still give a single python profile.
  const std::vector<Case> cases = {
      {"node-ts",
       {{"package.json", "{}\n"}, {"tsconfig.json", "{}\n"}, {"src/index.ts", "export {}\n"}},
       {{"src/index.ts", "export const a = 1;\n"},
        {"src/index.test.ts", "test\n"},
        {"package-lock.json", "{}\n"},
        {"README.md", "x\n"}},
       {"node-ts"},
       {{"src/index.ts", "code"},
        {"src/index.test.ts", "tests"},
        {"package-lock.json", "lockfile"},
        {"README.md", "docs"}}},
      {"python",
       {{"pyproject.toml", "[project]\n"}, {"src/app/__init__.py", "\n"}},
       {{"src/app/api_pb2_grpc.py", "x\n"},
        {"tests/test_app.py", "x\n"},
        {"poetry.lock", "x\n"},
        {"src/app/core.py", "x\n"}},
       {"python"},
       {{"src/app/api_pb2_grpc.py", "generated"},
        {"tests/test_app.py", "tests"},
        {"poetry.lock", "lockfile"},
        {"src/app/core.py", "code"}}},
      {"go",
       {{"go.mod", "module x\n"}, {"main.go", "package main\n"}},
       {{"go.sum", "x\n"}, {"pkg/a_test.go", "x\n"}, {"api/a.pb.go", "x\n"}, {"main.go", "package main\n\n"}},
       {"go"},
       {{"go.sum", "lockfile"}, {"pkg/a_test.go", "tests"}, {"api/a.pb.go", "generated"}, {"main.go", "code"}}},
      {".NET solution",
       {{"Shop.sln", "\n"}, {"src/Shop/Shop.csproj", "<Project/>\n"}},
       {{"tests/Shop.Tests/CartTests.cs", "x\n"},
        {"src/Shop/Form.Designer.cs", "x\n"},
        {"src/Shop/packages.lock.json", "{}\n"},
        {"src/Shop/Cart.cs", "x\n"}},
       {"dotnet"},
       {{"tests/Shop.Tests/CartTests.cs", "tests"},
        {"src/Shop/Form.Designer.cs", "generated"},
        {"src/Shop/packages.lock.json", "lockfile"},
        {"src/Shop/Cart.cs", "code"}}},
      {"terraform",
       {{"main.tf", "x\n"}},
       {{"tests/vpc.tftest.hcl", "x\n"}, {".terraform.lock.hcl", "x\n"}, {"vpc.tf", "x\n"}},
       {"terraform"},
       {{"tests/vpc.tftest.hcl", "tests"}, {".terraform.lock.hcl", "lockfile"}, {"vpc.tf", "code"}}},
      {"monorepo with two roots",
       {{"apps/web/package.json", "{}\n"},
        {"apps/web/tsconfig.json", "{}\n"},
        {"services/api/pyproject.toml", "[project]\n"},
        {"services/api/setup.cfg", "\n"},
        {"apps/web/src/a.ts", "x\n"}},
       {{"apps/web/src/a.spec.ts", "x\n"},
        {"services/api/tests/helpers.py", "x\n"},
        {"services/api/uv.lock", "x\n"},
        {"services/api/rpc/api_pb2_grpc.py", "x\n"},
        {"apps/web/api_pb2_grpc.py", "x\n"}},
       {"node-ts@apps/web", "python@services/api"},
       {{"apps/web/src/a.spec.ts", "tests"},
        {"services/api/tests/helpers.py", "tests"},
        {"services/api/uv.lock", "lockfile"},
        {"services/api/rpc/api_pb2_grpc.py", "generated"},
        {"apps/web/api_pb2_grpc.py", "code"}}},
  };
  // Each case gets its own repository. The whole map is compared, so a changed file that is
  // missing, or one reported beyond those listed, fails as well.
  for (const auto& c : cases) {
    Stack s(c.base, c.change);
    const auto [summary, classes] = s.facts();
    EXPECT_EQ(profiles_of(summary), c.profiles) << c.stack;
    EXPECT_EQ(classes, c.classes) << c.stack;
  }
}

// The base side judges: a configuration or a stack that the change brings in at head relaxes
// nothing of its own review.
TEST(FactsProfiles, HeadCannotRelaxItsOwnClassification) {
  // Head drops the dotnet profile, declares globs that would make src/Cart.cs docs or generated,
  // and adds a go.mod that could bring in the go profile.
  Stack s({{".review/config.yml", "version: 1\nvintrel: " VINTREL_VERSION_TEXT "\nprofiles: [dotnet]\n"},
           {"src/Cart.cs", "x\n"}},
          {{".review/config.yml",
            "version: 1\nvintrel: " VINTREL_VERSION_TEXT "\nclassify:\n  docs: ['**']\n  generated: ['src/**']\n"},
           {"src/Cart.cs", "y\n"},
           {"src/obj/x.cs", "x\n"},
           {"go.mod", "module x\n"}});
  const auto [summary, classes] = s.facts();
  EXPECT_EQ(profiles_of(summary), std::vector<std::string>{"dotnet"});
  // `at` throws when the file has no fact, so a missing classification fails the test instead of
  // reading as an empty class.
  EXPECT_EQ(classes.at("src/Cart.cs"), "code");
  EXPECT_EQ(classes.at("src/obj/x.cs"), "generated");  // the dotnet profile of base
  // Head's '**' docs glob matches this file too, yet it stays config.
  EXPECT_EQ(classes.at(".review/config.yml"), "config");
}

// A change that drops the reports its base declares does not make its test results vanish.
TEST(FactsProfiles, HeadCannotUndeclareItsTestReports) {
  Stack s(
      {{".review/config.yml", "version: 1\nvintrel: " VINTREL_VERSION_TEXT "\ntests:\n  junit: ['reports/*.xml']\n"},
       {"src/a.c", "x\n"}},
      {{".review/config.yml", "version: 1\nvintrel: " VINTREL_VERSION_TEXT "\n"}, {"src/a.c", "y\n"}});
  const auto [summary, classes] = s.facts("test-result");
  // Fatal, because the next line reads the first entry.
  ASSERT_EQ(summary["collectors"].size(), 1u);
  // No report is written to the repository, so the test asks for no particular status, only that
  // the collector does not act as if no reports had been declared.
  EXPECT_NE(summary["collectors"][0]["status"], "not-detected") << summary["collectors"][0];
}

// Without a configuration at base the built-in profiles detected in the files of base judge.
TEST(FactsProfiles, DetectionReadsTheFilesOfBase) {
  // package.json with tsconfig.json is enough for node-ts in the table above, but here both arrive
  // only at head. Base holds main.tf alone as a sign of a stack.
  Stack s({{"README.md", "x\n"}, {"main.tf", "x\n"}},
          {{"package.json", "{}\n"}, {"tsconfig.json", "{}\n"}, {"src/a.ts", "x\n"}, {"tests/vpc.tftest.hcl", "x\n"}});
  const auto [summary, classes] = s.facts();
  EXPECT_EQ(profiles_of(summary), std::vector<std::string>{"terraform"});
  // The test file itself is new at head; its class still comes from the terraform profile found at
  // base.
  EXPECT_EQ(classes.at("tests/vpc.tftest.hcl"), "tests");
}

}  // namespace
