// `vintrel facts` on a temporary repository: the judging configuration and zones at base reach
// the collectors, and facts.json holds their facts.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/exec.hpp"
#include "core/file.hpp"
#include "core/tests/support/temp_repo.hpp"
#include "core/version.hpp"

namespace {

using vintrel_core::json::Value;
using vintrel_test::TempDir;
using vintrel_test::TempRepo;

TEST(FactsCommand, ReportsMovesZonesAndMarkersOfARange) {
  TempRepo repo;
  repo.write(".review/config.yml", "version: 1\nvintrel: " VINTREL_VERSION_TEXT
                                   "\nmarkers:\n"
                                   "  - pattern: 'HACK'\n    label: hack\n    severity: info\n");
  repo.write(".review/zones.yml",
             "version: 1\nzones:\n  - zone: red\n    paths: ['billing/**']\n"
             "    reason: money moves here\n");
  repo.write("lib/charge.ts", "export function charge() {\n  return 1;\n}\n");
  const std::string base = repo.commit("base");
  repo.remove("lib/charge.ts");
  repo.write("billing/charge.ts", "export function charge() {\n  return 1;\n}\n");
  repo.write("src/new.ts", "// HACK around the cache\nconsole.log('x');\n");
  repo.commit("move charge into billing, add a hack");

  TempDir data;
  TempDir run;
  auto o = repo.options();
  o = vintrel_core::exec::with_env(std::move(o),
                                   {{"VINTREL_DATA_DIR", data.path().string()}, {"HOME", data.path().string()}});
  // Runs without --json: the checks read the file that the program leaves in the run folder.
  const auto r = vintrel_core::exec::run(VINTREL_BINARY,
                                         {"facts", "--repo", repo.root().string(), "--base", base, "--run-dir",
                                          run.path().string(), "--only", "diff-composition,move,zone,marker"},
                                         o);
  ASSERT_EQ(r.code, 0) << r.stderr << r.stdout;
  auto doc = vintrel_core::file::read_json(run.path() / "facts.json");
  ASSERT_TRUE(doc) << doc.error().one_line();

  std::vector<std::string> seen;
  for (const Value& f : (*doc)["facts"]) {
    const std::string kind = f["kind"].get<std::string>();
    if (kind == "move") {
      EXPECT_EQ(f["id"], "F-move-1");
      EXPECT_EQ(f["before"], "lib/charge.ts");
      EXPECT_EQ(f["after"], "billing/charge.ts");
    }
    if (kind == "zone" && f["subject"] == "billing/charge.ts") {
      EXPECT_EQ(f["data"]["zone"], "red");
      EXPECT_EQ(f["data"]["reason"], "money moves here");
      // Position in the list of zones.yml counted from 0; that list has a single entry.
      EXPECT_EQ(f["data"]["entry"], 0);
      EXPECT_EQ(f["severityHint"], "dangerous");
    }
    if (kind == "marker") seen.push_back(f["subject"].get<std::string>());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"hack", "console.log"}));
}

}  // namespace
