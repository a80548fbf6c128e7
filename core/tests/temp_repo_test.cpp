// The test repositories are the tests' own, whatever repository the caller's environment names.
#include "core/tests/support/temp_repo.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/exec.hpp"

namespace {

using vintrel_test::read_file;
using vintrel_test::TempRepo;

// What a test program does with a repository of its own: made, configured, committed to.
TEST(TestRepositories, AreMadeInAFolderOfTheirOwn) {
  TempRepo repo;
  repo.write("a.txt", "a\n");
  repo.commit("first");
  EXPECT_EQ(repo.git({"rev-list", "--count", "HEAD"}), "1\n");
}

// The suite run from a git hook or `git rebase --exec` (GIT_DIR, GIT_WORK_TREE and the
// configuration git passes on are set to the caller's): the test program's repositories were the
// caller's, whose configuration took the tests' identity and, run from a worktree, core.bare.
TEST(TestRepositories, ARunFromAGitHookLeavesTheCallersRepositoryAlone) {
  TempRepo caller;
  caller.write("a.txt", "a\n");
  caller.commit("the caller's");
  caller.git({"config", "user.name", "The Caller"});
  const auto config = caller.root() / ".git" / "config";
  const std::string before = read_file(config);
  auto o = vintrel_core::exec::with_env(caller.options(), {{"GIT_DIR", (caller.root() / ".git").string()},
                                                           {"GIT_WORK_TREE", caller.root().string()},
                                                           {"GIT_CONFIG_PARAMETERS", "'core.editor'='true'"}});
  const auto r = vintrel_core::exec::spawn_wait("/proc/self/exe",
                                                {"--gtest_filter=TestRepositories.AreMadeInAFolderOfTheirOwn"}, o);
  ASSERT_FALSE(r.error) << *r.error;
  EXPECT_EQ(r.code, 0) << std::string(r.stdout.begin(), r.stdout.end());
  EXPECT_EQ(read_file(config), before) << "the test program wrote into the caller's repository";
  EXPECT_EQ(caller.git({"log", "--format=%s"}), "the caller's\n") << "the test program committed to the caller's";
}

}  // namespace
