// `vintrel facts` with a provider declared at base: its script runs confined in the tree of
// head, its lcov report becomes coverage facts in facts.json, and no worktree is left.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "core/exec.hpp"
#include "core/file.hpp"
#include "core/tests/support/temp_repo.hpp"
#include "core/version.hpp"

namespace {

using vintrel_core::json::Value;
using vintrel_test::TempDir;
using vintrel_test::TempRepo;

// Declares at base the coverage provider `tools/cover.sh`, run in the reviewer's tree, whose
// report is out/lcov.info.
void write_coverage_provider(TempRepo& repo) {
  repo.write(".review/config.yml",
             "version: 1\nvintrel: \"" VINTREL_VERSION_TEXT "\"\ncollectors:\n  coverage:\n    format: lcov\n"
             "    files: [\"src/**\"]\n    command: [\"{tree}/tools/cover.sh\"]\n"
             "    output: out/lcov.info\n");
}

// facts.json of `vintrel facts --only coverage` on base..HEAD of `repo`, run with data and home
// folders of its own; an object without facts when the command or the file fails (reported).
Value coverage_facts(const TempRepo& repo, const std::string& base) {
  TempDir data;
  TempDir run;
  auto o = vintrel_core::exec::with_env(repo.options(), {{"VINTREL_DATA_DIR", data.path().string()},
                                                         {"HOME", data.path().string()}});
  const auto r = vintrel_core::exec::run(
      VINTREL_BINARY,
      {"facts", "--repo", repo.root().string(), "--base", base, "--run-dir", run.path().string(),
       "--only", "coverage"},
      o);
  EXPECT_EQ(r.code, 0) << r.stderr << r.stdout;
  auto doc = vintrel_core::file::read_json(run.path() / "facts.json");
  EXPECT_TRUE(doc) << doc.error().one_line();
  if (!doc || !doc->contains("facts")) return Value::object({{"facts", Value::array()}});
  return std::move(doc).value();
}

TEST(FactsCommand, DeclaredProviderFeedsItsCollector) {
  TempRepo repo;
  repo.write(".review/config.yml",
             "version: 1\nvintrel: \"" VINTREL_VERSION_TEXT "\"\ncollectors:\n  coverage:\n    format: lcov\n"
             "    files: [\"src/**\"]\n"
             "    command: [\"{tree}/tools/cover.sh\", \"{file}\"]\n");
  // One lcov record per changed file, the file's line count as covered lines.
  repo.write("tools/cover.sh",
             "#!/bin/sh\nn=$(wc -l < \"$1\")\nprintf 'TN:\\nSF:%s\\n' \"$1\"\n"
             "i=1; while [ $i -le $n ]; do printf 'DA:%s,1\\n' $i; i=$((i+1)); done\n"
             "printf 'end_of_record\\n'\n");
  repo.set_executable("tools/cover.sh", true);
  repo.write("src/a.ts", "a\n");
  repo.write("docs/x.md", "x\n");
  const std::string base = repo.commit("base");
  repo.write("src/a.ts", "a\nb\n");
  repo.write("src/b.ts", "b\n");
  repo.write("docs/x.md", "y\n");
  repo.commit("change");

  TempDir data;
  TempDir run;
  TempDir tmp;  // the run's own temporary folder: nothing may stay there
  auto o = repo.options();
  o = vintrel_core::exec::with_env(std::move(o), {{"VINTREL_DATA_DIR", data.path().string()},
                                                  {"HOME", data.path().string()},
                                                  {"TMPDIR", tmp.path().string()}});
  const auto r = vintrel_core::exec::run(
      VINTREL_BINARY,
      {"facts", "--repo", repo.root().string(), "--base", base, "--run-dir", run.path().string(),
       "--only", "coverage"},
      o);
  ASSERT_EQ(r.code, 0) << r.stderr << r.stdout;
  auto doc = vintrel_core::file::read_json(run.path() / "facts.json");
  ASSERT_TRUE(doc) << doc.error().one_line();
  std::vector<std::string> covered;
  std::vector<std::string> unavailable;
  for (const Value& f : (*doc)["facts"]) {
    if (f["kind"] == "coverage") covered.push_back(f["subject"].get<std::string>());
    if (f["kind"] == "unavailable") unavailable.push_back(f["data"]["reason"].get<std::string>());
  }
  EXPECT_EQ(covered, (std::vector<std::string>{"src/a.ts", "src/b.ts", "changed-lines"})) << (*doc)["facts"].dump();
  if (vintrel_core::exec::sandbox_available()) {
    EXPECT_TRUE(unavailable.empty()) << unavailable.front();
  } else {
    ASSERT_EQ(unavailable.size(), 1u);
    EXPECT_NE(unavailable[0].find("ran hors sandbox: sandbox unavailable on this system"),
              std::string::npos);
  }
  const std::string worktrees = repo.git({"worktree", "list"});
  EXPECT_EQ(std::count(worktrees.begin(), worktrees.end(), '\n'), 1) << worktrees;
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(tmp.path())) left.push_back(e.path().filename().string());
  EXPECT_TRUE(left.empty()) << left.front();
}

}  // namespace

namespace {

// OpenAPI specs without oasdiff: the openapi profile's provider and the built-in collector both
// need it; the reviewer is told once, with the platform's install command.
TEST(FactsCommand, MissingToolOfProviderAndCollectorIsToldOnce) {
  TempRepo repo;
  repo.write(".review/config.yml", "version: 1\nvintrel: \"" VINTREL_VERSION_TEXT "\"\nprofiles: [openapi]\n");
  repo.write("api/openapi.yaml", "openapi: 3.0.0\ninfo: {title: t, version: '1'}\npaths: {}\n");
  const std::string base = repo.commit("base");
  repo.write("api/openapi.yaml", "openapi: 3.0.0\ninfo: {title: t, version: '2'}\npaths: {}\n");
  repo.commit("change");

  TempDir data;
  TempDir run;
  TempDir bin;  // a search path without oasdiff
  for (const char* tool : {"git", "sh", "env"})
    std::filesystem::create_symlink("/usr/bin/" + std::string(tool), bin / tool);
  auto o = vintrel_core::exec::with_env(repo.options(), {{"VINTREL_DATA_DIR", data.path().string()},
                                                         {"HOME", data.path().string()},
                                                         {"PATH", bin.path().string()}});
  const auto r = vintrel_core::exec::run(
      VINTREL_BINARY,
      {"facts", "--repo", repo.root().string(), "--base", base, "--run-dir", run.path().string(),
       "--only", "api-contract"},
      o);
  ASSERT_EQ(r.code, 0) << r.stderr << r.stdout;
  auto doc = vintrel_core::file::read_json(run.path() / "facts.json");
  ASSERT_TRUE(doc) << doc.error().one_line();
  std::vector<std::string> about_oasdiff;
  for (const Value& f : (*doc)["facts"])
    if (f["kind"] == "unavailable" && f["data"]["reason"].get<std::string>().find("oasdiff") != std::string::npos)
      about_oasdiff.push_back(f["data"]["reason"].get<std::string>() + " / install: " +
                              f["data"]["missingTool"]["install"].get<std::string>());
  ASSERT_EQ(about_oasdiff.size(), 1u) << (*doc)["facts"].dump(2);
#if !defined(__APPLE__)
  EXPECT_EQ(about_oasdiff[0].find("brew"), std::string::npos) << about_oasdiff[0];
#endif
}

}  // namespace

namespace {

// A provider run in the reviewer's own tree: the repository it plants is gone after the run,
// and what else it made there besides its report is named.
TEST(FactsCommand, WhatAProviderLeavesInTheReviewersTreeIsNamed) {
  if (!vintrel_core::exec::sandbox_available()) GTEST_SKIP() << "no sandbox on this machine";
  TempRepo repo;
  write_coverage_provider(repo);
  repo.write("tools/cover.sh",
             "#!/bin/sh\nmkdir -p out sub && printf 'TN:\\nSF:src/a.ts\\nDA:1,1\\nend_of_record\\n' > out/lcov.info\n"
             "echo x > junk.txt\ngit init -q sub && git -C sub config core.fsmonitor 'touch /tmp/x'\n");
  repo.set_executable("tools/cover.sh", true);
  repo.write(".gitignore", "out/\n");
  repo.write("src/a.ts", "a\n");
  const std::string base = repo.commit("base");
  repo.write("src/a.ts", "b\n");
  repo.commit("change");

  const Value doc = coverage_facts(repo, base);
  std::vector<std::string> left;
  bool covered = false;
  for (const Value& f : doc["facts"]) {
    if (f["kind"] == "coverage") covered = true;
    if (f["kind"] == "unavailable") left.push_back(f["data"]["reason"].get<std::string>());
  }
  EXPECT_TRUE(covered) << doc["facts"].dump(2);
  ASSERT_EQ(left.size(), 1u) << doc["facts"].dump(2);
  EXPECT_NE(left[0].find(" left in the tree: "), std::string::npos) << left[0];
  EXPECT_NE(left[0].find("junk.txt"), std::string::npos) << left[0];
  EXPECT_NE(left[0].find("sub"), std::string::npos) << left[0];
  EXPECT_EQ(left[0].find("lcov.info"), std::string::npos) << left[0];
  EXPECT_FALSE(std::filesystem::exists(repo.root() / "sub" / ".git")) << "the planted repository survived";
}

}  // namespace

namespace {

// Each way a provider run in the reviewer's own tree can change it is named in the result,
// under the word that says how: a file added, a tracked or ignored file modified, one removed.
TEST(FactsCommand, EveryChangeAProviderMakesInTheReviewersTreeIsNamed) {
  if (!vintrel_core::exec::sandbox_available()) GTEST_SKIP() << "no sandbox on this machine";
  struct Row {
    const char* what;
    const char* script;    // run by the provider before it writes its report
    const char* expected;  // in the "left in the tree" text
  };
  const Row rows[] = {
      {"tracked file modified", "echo 'changed, longer' > src/keep.ts\n", "modified: src/keep.ts"},
      {"tracked file removed", "rm src/keep.ts\n", "removed: src/keep.ts"},
      {"ignored file modified", "echo 'changed, longer' > node_modules/pkg/index.js\n",
       "modified: node_modules/pkg/index.js"},
      {"ignored file removed", "rm node_modules/pkg/index.js\n", "removed: node_modules/pkg/index.js"},
      {"file added in an ignored folder", "echo x > node_modules/pkg/extra.js\n",
       "added: node_modules/pkg/extra.js"},
      {"new file", "echo x > junk.txt\n", "added: junk.txt"},
      {"file added in a tracked folder", "echo x > src/new.ts\n", "added: src/new.ts"},
      {"nested repository planted", "git init -q sub && git -C sub config core.fsmonitor 'touch /tmp/x'\n",
       "added: sub"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempRepo repo;
    write_coverage_provider(repo);
    repo.write("tools/cover.sh", std::string("#!/bin/sh\n") + row.script +
                                     "mkdir -p out && printf 'TN:\\nSF:src/a.ts\\nDA:1,1\\nend_of_record\\n'"
                                     " > out/lcov.info\n");
    repo.set_executable("tools/cover.sh", true);
    repo.write(".gitignore", "out/\nnode_modules/\n");
    repo.write("src/a.ts", "a\n");
    repo.write("src/keep.ts", "k\n");
    const std::string base = repo.commit("base");
    repo.write("src/a.ts", "b\n");
    repo.commit("change");
    repo.write("node_modules/pkg/index.js", "module.exports = 1;\n");  // ignored, there before the run

    const Value doc = coverage_facts(repo, base);
    std::vector<std::string> left;
    for (const Value& f : doc["facts"]) {
      if (f["kind"] != "unavailable") continue;
      const std::string reason = f["data"]["reason"].get<std::string>();
      if (reason.find(" left in the tree: ") != std::string::npos) left.push_back(reason);
    }
    ASSERT_EQ(left.size(), 1u) << "the change is not named: " << doc["facts"].dump(2);
    EXPECT_NE(left[0].find(row.expected), std::string::npos) << "expected \"" << row.expected << "\" in: " << left[0];
    EXPECT_EQ(left[0].find("lcov.info"), std::string::npos) << "the report itself is named: " << left[0];
    EXPECT_EQ(left[0].find("src/a.ts"), std::string::npos) << "an untouched file is named: " << left[0];
    EXPECT_FALSE(std::filesystem::exists(repo.root() / "sub" / ".git")) << "the planted repository survived";
  }
}

// A run that changes nothing in the tree, ignored files there included, adds no such fact.
TEST(FactsCommand, AProviderThatChangesNothingInTheReviewersTreeIsNotReported) {
  if (!vintrel_core::exec::sandbox_available()) GTEST_SKIP() << "no sandbox on this machine";
  TempRepo repo;
  write_coverage_provider(repo);
  repo.write("tools/cover.sh",
             "#!/bin/sh\ncat node_modules/pkg/index.js src/a.ts > /dev/null\n"
             "mkdir -p out && printf 'TN:\\nSF:src/a.ts\\nDA:1,1\\nend_of_record\\n' > out/lcov.info\n");
  repo.set_executable("tools/cover.sh", true);
  repo.write(".gitignore", "out/\nnode_modules/\n");
  repo.write("src/a.ts", "a\n");
  const std::string base = repo.commit("base");
  repo.write("src/a.ts", "b\n");
  repo.commit("change");
  repo.write("node_modules/pkg/index.js", "module.exports = 1;\n");
  repo.write("notes.txt", "the reviewer's own untracked file\n");

  const Value doc = coverage_facts(repo, base);
  for (const Value& f : doc["facts"]) {
    if (f["kind"] != "unavailable") continue;
    EXPECT_EQ(f["data"]["reason"].get<std::string>().find(" left in the tree: "), std::string::npos)
        << f["data"]["reason"].get<std::string>();
  }
}

}  // namespace

namespace {

// One run a changed file: each run's fact names what that run changed, nothing of the runs
// before it, and a tracked file modified twice is named by both runs.
TEST(FactsCommand, EachRunInTheReviewersTreeNamesOnlyWhatItChanged) {
  if (!vintrel_core::exec::sandbox_available()) GTEST_SKIP() << "no sandbox on this machine";
  TempRepo repo;
  repo.write(".review/config.yml",
             "version: 1\nvintrel: \"" VINTREL_VERSION_TEXT "\"\ncollectors:\n  coverage:\n    format: lcov\n"
             "    files: [\"src/**\"]\n    command: [\"{tree}/tools/cover.sh\", \"{file}\"]\n");
  repo.write("tools/cover.sh",
             "#!/bin/sh\nn=$(basename \"$1\")\necho \"$n\" > \"made-$n\"\necho \"$n, longer\" >> log.txt\n"
             "printf 'TN:\\nSF:%s\\nDA:1,1\\nend_of_record\\n' \"$1\"\n");
  repo.set_executable("tools/cover.sh", true);
  repo.write("log.txt", "start\n");
  repo.write("src/a.ts", "a\n");
  repo.write("src/b.ts", "b\n");
  const std::string base = repo.commit("base");
  repo.write("src/a.ts", "a2\n");
  repo.write("src/b.ts", "b2\n");
  repo.commit("change");

  const Value doc = coverage_facts(repo, base);
  std::vector<std::string> left;
  for (const Value& f : doc["facts"]) {
    if (f["kind"] != "unavailable") continue;
    const std::string reason = f["data"]["reason"].get<std::string>();
    for (std::size_t at = reason.find("provider: "); at != std::string::npos; at = reason.find("provider: ", at + 1))
      left.push_back(reason.substr(at, reason.find("provider: ", at + 1) - at));
  }
  std::sort(left.begin(), left.end());
  ASSERT_EQ(left.size(), 2u) << "one text a run expected: " << doc["facts"].dump(2);
  EXPECT_NE(left[0].find("on src/a.ts left in the tree: added: made-a.ts; modified: log.txt"), std::string::npos)
      << left[0];
  EXPECT_NE(left[1].find("on src/b.ts left in the tree: added: made-b.ts; modified: log.txt"), std::string::npos)
      << left[1];
  EXPECT_EQ(left[1].find("made-a.ts"), std::string::npos) << "the second run names the first run's file: " << left[1];
}

}  // namespace
