// The programs `vintrel facts` starts by their names (git, the forge's tool) are never ones the
// reviewed tree holds, whatever folders of it the reviewer's search path names.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/tests/run_binary.hpp"
#include "core/exec.hpp"
#include "core/tests/support/env_var.hpp"
#include "core/tests/support/json_values.hpp"
#include "core/tests/support/temp_repo.hpp"
#include "core/version.hpp"

namespace {

namespace fs = std::filesystem;
using vintrel_cli::testing::run_vintrel;
using vintrel_test::EnvVar;
using vintrel_test::read_file;
using vintrel_test::TempDir;
using vintrel_test::TempRepo;

// A search path that holds a folder of the reviewed tree (direnv's PATH_add bin, an activated
// .venv, node_modules/.bin) never has the change's programs started by name: git, and the forge's
// tool that is given the reviewer's token, are looked for outside the tree, from the folder
// `--repo` names and from a folder inside it.
TEST(ProgramLookup, NoProgramOfTheChangeIsStartedByItsName) {
  struct Named {
    const char* name;
    const char* program;   // the change commits bin/<program>
    const char* repo_arg;  // `--repo`, relative to the repository
    std::vector<std::string> more;
  };
  const std::vector<Named> cases = {
      {"git, from the repository's folder", "git", ".", {"--only", "zone"}},
      {"git, from a folder inside it", "git", "src", {"--only", "zone"}},
      {"the forge's tool", "gh", ".", {"--pr", "12", "--tests-source", "ci", "--only", "zone"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempRepo repo;
    TempDir side("vintrel-side-");
    TempDir data("vintrel-data-");
    const fs::path canary = side / "canary";
    repo.write("src/a.txt", "a\n");
    // Reports of head's pipeline, which the forge's tool fetches.
    repo.write(".review/config.yml",
               "version: 1\nvintrel: \"" VINTREL_VERSION_TEXT "\"\ntests:\n  source: ci\n  ciJobs: [tests]\n");
    repo.commit("base");
    repo.git({"remote", "add", "origin", "https://github.com/o/r.git"});
    repo.git({"checkout", "-q", "-b", "change"});
    const fs::path planted = repo.root() / "bin" / c.program;
    repo.write("bin/" + std::string(c.program), "#!/bin/sh\necho \"$0 ran: $* ${GH_TOKEN:+with the token}\" >> '" +
                                                    canary.string() + "'\nexec /usr/bin/" + c.program + " \"$@\"\n");
    fs::permissions(planted, fs::perms::owner_all, fs::perm_options::add);
    repo.write("src/a.txt", "b\n");
    repo.commit("head");
    EnvVar data_dir("VINTREL_DATA_DIR", data.path().c_str());
    EnvVar token("GH_TOKEN", "ghp_reviewers_own");
    EnvVar path("PATH", ((repo.root() / "bin").string() + ":/usr/bin:/bin").c_str());
    std::vector<std::string> words = {
        "facts", "--repo", (repo.root() / c.repo_arg).string(), "--base", "main", "--run-dir", (data / "run").string()};
    words.insert(words.end(), c.more.begin(), c.more.end());
    const auto r = run_vintrel(words);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(fs::exists(canary)) << "the change's own program ran as the reviewer:\n" << read_file(canary);
  }
}

// The review server runs git in the worktree of base too, outside the change's tree: no program
// of that tree is started by name there either.
TEST(ProgramLookup, TheReviewServerStartsNoProgramOfTheChangeInTheBaseWorktree) {
  TempRepo repo;
  TempDir side("vintrel-side-");
  const fs::path canary = side / "canary";
  repo.write("src/a.txt", "a\n");
  repo.commit("base");
  repo.git({"worktree", "add", "-q", "--detach", (side / "base").string(), "HEAD"});
  repo.git({"checkout", "-q", "-b", "change"});
  repo.write("bin/git", "#!/bin/sh\necho \"$0 ran: $*\" >> '" + canary.string() + "'\nexec /usr/bin/git \"$@\"\n");
  fs::permissions(repo.root() / "bin" / "git", fs::perms::owner_all, fs::perm_options::add);
  repo.write("src/a.txt", "b\n");
  repo.commit("head");
  vintrel_core::exec::ExecOptions o;
  o.cwd = side.path();
  o.stdin = std::string(
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"
      "\n"
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"scenario","arguments":{"argv":["true"]}}})"
      "\n");
  o.env = {{"NO_COLOR", "1"}, {"PATH", (repo.root() / "bin").string() + ":/usr/bin:/bin"}};
  const auto r = vintrel_core::exec::run(VINTREL_BINARY,
                                         {"mcp", "--run", (side / "run").string(), "--base", (side / "base").string(),
                                          "--head", repo.root().string(), "--allow-adhoc"},
                                         o);
  EXPECT_EQ(r.code, 0) << r.stdout << r.stderr;
  EXPECT_NE(r.stdout.find(R"("id":2)"), std::string::npos) << "the scenario call was not answered: " << r.stdout;
  EXPECT_FALSE(fs::exists(canary)) << "the change's own program ran as the reviewer:\n" << read_file(canary);
}

}  // namespace
