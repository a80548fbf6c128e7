// The .NET project-graph script of the dotnet pack, run with node on a small tree.
#include <gtest/gtest.h>

#include "core/exec.hpp"
#include "core/json.hpp"
#include "core/resources.hpp"
#include "core/tests/support/temp_repo.hpp"

namespace {

// Builds a small tree of projects in a temporary folder, copies the script into it, runs it with
// node and compares the whole output with one exact line of JSON. Files that must leave no trace
// in that line stand next to the two projects that must appear.
TEST(CsprojGraph, EdgesToRealProjectPathsAndUnresolvedProperties) {
  vintrel_test::TempDir tree{"vintrel-csproj-"};
  vintrel_core::exec::ExecOptions o;
  o.cwd = tree.path();
  if (vintrel_core::exec::spawn_wait("node", {"--version"}, o).code != 0) GTEST_SKIP() << "node is not installed";
  const auto script = vintrel_core::resources::find("profiles/dotnet/csproj-graph.mjs");
  ASSERT_TRUE(script);
  vintrel_test::write_file(tree / "script/csproj-graph.mjs", *script);
  // Gives a single edge, spelled as on disk: lib.csproj becomes Lib/Lib.csproj. The reference
  // inside the XML comment and the one back to App.csproj itself must vanish, and the one with
  // $(SharedDir) goes to the unresolved list.
  vintrel_test::write_file(tree / "src/App/App.csproj",
                           "<Project><ItemGroup>\n"
                           "  <ProjectReference Include=\"..\\..\\Lib\\lib.csproj\" />\n"
                           "  <!-- <ProjectReference Include=\"..\\Gone\\Gone.csproj\" /> -->\n"
                           "  <projectreference include='$(SharedDir)\\X.csproj; ..\\App\\App.csproj' />\n"
                           "</ItemGroup></Project>\n");
  vintrel_test::write_file(tree / "Lib/Lib.csproj", "<Project/>\n");
  vintrel_test::write_file(
      tree / "Directory.Build.props",
      "<Project><ItemGroup><ProjectReference Include=\"Lib/Lib.csproj\"/></ItemGroup></Project>\n");
  // A project under bin must not become a node.
  vintrel_test::write_file(tree / "src/App/bin/Old.csproj", "<Project/>\n");
  // The root is passed as src/.., yet the ids must come out relative to the tree.
  const auto r = vintrel_core::exec::spawn_wait(
      "node", {(tree / "script/csproj-graph.mjs").string(), (tree / "src/..").string()}, o);
  ASSERT_EQ(r.code, 0) << r.stderr;
  EXPECT_EQ(r.stdout, R"({"nodes":[{"id":"Lib/Lib.csproj","path":"Lib"},{"id":"src/App/App.csproj","path":"src/App"}],)"
                      R"("edges":[{"from":"src/App/App.csproj","to":"Lib/Lib.csproj"}],)"
                      R"("unresolved":[{"from":"src/App/App.csproj","reference":"$(SharedDir)\\X.csproj"}]})"
                      "\n");
}

}  // namespace
