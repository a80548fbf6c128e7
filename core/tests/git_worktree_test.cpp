// Hardened git runs on worktrees: status lines, restoring tracked files, removing untracked
// ones, and what of the repository's or the environment's say they ignore.
#include "core/git/worktree.hpp"

#include "core/git.hpp"
#include "core/git/detail.hpp"

#include <gtest/gtest.h>

#include "core/tests/support/env_var.hpp"
#include "core/tests/support/temp_repo.hpp"

namespace vintrel_core::git {
namespace {

namespace fs = std::filesystem;
using vintrel_test::EnvVar;
using vintrel_test::read_file;
using vintrel_test::TempDir;
using vintrel_test::TempRepo;

// A safety setting of every git command holds for the hardened runner too.
TEST(HardenedPrefix, HoldsEverySettingOfEveryGitCommand) {
  const auto& hardened = hardened_prefix();
  const auto& common = detail::common_prefix();
  ASSERT_FALSE(common.empty());
  for (std::size_t i = 0; i + 1 < common.size(); i += 2) {
    ASSERT_EQ(common[i], "-c");
    bool found = false;
    for (std::size_t j = 0; j + 1 < hardened.size(); ++j)
      found = found || (hardened[j] == "-c" && hardened[j + 1] == common[i + 1]);
    EXPECT_TRUE(found) << common[i + 1] << " is set on every git command but not on the hardened one";
  }
}

TEST(WorktreeStatus, LinesRestoreAndClean) {
  TempRepo repo;
  repo.write("a.txt", "one\n");
  repo.write(".gitignore", "build/\n");
  repo.commit("first");
  auto clean = worktree_status(repo.root());
  ASSERT_TRUE(clean) << clean.error().text();
  EXPECT_TRUE(clean->empty());

  repo.write("a.txt", "changed\n");
  repo.write("new/x.txt", "x");
  repo.write("new/y.txt", "y");
  repo.write("build/out", "kept");
  repo.git({"add", "a.txt"});
  auto dirty = worktree_status(repo.root());
  ASSERT_TRUE(dirty);
  EXPECT_EQ(*dirty, (std::vector<std::string>{"M  a.txt", "?? new/"}));

  ASSERT_TRUE(worktree_restore(repo.root()));
  ASSERT_TRUE(worktree_clean(repo.root()));
  EXPECT_EQ(read_file(repo.root() / "a.txt"), "one\n");
  EXPECT_FALSE(fs::exists(repo.root() / "new"));
  EXPECT_EQ(read_file(repo.root() / "build/out"), "kept");
  EXPECT_TRUE(worktree_status(repo.root())->empty());
}

TEST(WorktreeStatus, FailureIsGitsText) {
  TempDir plain;
  auto r = worktree_status(plain.path());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text().rfind("git status: ", 0), 0u) << r.error().text();
  auto c = worktree_restore(plain.path());
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().text().rfind("git restore: ", 0), 0u) << c.error().text();
}

TEST(WorktreeStatus, IgnoresTheRepositorysProgramsAndTheEnvironment) {
  TempRepo repo;
  repo.write("a.txt", "one\n");
  repo.commit("first");
  TempDir side;
  const fs::path marker = side / "ran";
  const fs::path hook = side.script("monitor.sh", "touch '" + marker.string() + "'");
  repo.git({"config", "core.fsmonitor", hook.string()});
  fs::create_directories(side / "hooks");
  side.script("hooks/post-checkout", "touch '" + marker.string() + "'");
  repo.git({"config", "core.hooksPath", (side / "hooks").string()});
  // Plain git would start the monitor program.
  repo.git({"status", "--porcelain"});
  ASSERT_TRUE(fs::exists(marker));
  fs::remove(marker);

  // Inherited GIT_* variables would point git at another repository.
  TempRepo other;
  other.write("b.txt", "b\n");
  other.commit("other");
  EnvVar dir("GIT_DIR", (other.root() / ".git").c_str());
  EnvVar tree("GIT_WORK_TREE", other.root().c_str());
  repo.write("a.txt", "two\n");
  auto status = worktree_status(repo.root());
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_EQ(*status, (std::vector<std::string>{" M a.txt"}));
  ASSERT_TRUE(worktree_restore(repo.root()));
  ASSERT_TRUE(worktree_clean(repo.root()));
  EXPECT_EQ(read_file(repo.root() / "a.txt"), "one\n");
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_TRUE(fs::exists(other.root() / "b.txt"));
}

// Making and removing a worktree of the reviewed revision runs nothing the repository names:
// no hook of its hooks folder, no filter driver its attributes select; the files are checked
// out with their committed bytes.
TEST(WorktreeAdd, RunsNoHookNorFilterOfTheRepository) {
  TempRepo repo;
  TempDir side;
  const fs::path marker = side / "ran";
  repo.write(".gitattributes", "*.txt filter=evil\n*.dat filter=proc\n");
  repo.write("a.txt", "committed\n");
  repo.write("b.dat", "data\n");
  repo.commit("first");
  fs::create_directories(side / "hooks");
  for (const char* hook : {"post-checkout", "reference-transaction", "post-index-change"})
    side.script(std::string("hooks/") + hook, "echo " + std::string(hook) + " >> '" + marker.string() + "'");
  repo.git({"config", "core.hooksPath", (side / "hooks").string()});
  const fs::path smudge = side.script("smudge.sh", "echo smudge >> '" + marker.string() + "'; cat");
  repo.git({"config", "filter.evil.smudge", smudge.string()});
  fs::remove(marker);
  // Plain git would run them.
  {
    TempDir plain;
    repo.git({"worktree", "add", "--detach", "-q", (plain / "t").string(), "HEAD"});
    ASSERT_TRUE(fs::exists(marker)) << "the fixture's hooks and filters do not run";
    repo.git({"worktree", "remove", "--force", (plain / "t").string()});
    fs::remove(marker);
  }
  // A long-running filter too (one that does not speak the protocol: plain git would start it).
  const fs::path process = side.script("process.sh", "echo process >> '" + marker.string() + "'; exit 1");
  repo.git({"config", "filter.proc.process", process.string()});

  TempDir made;
  const fs::path tree = made / "tree";
  const Git git(repo.root());
  auto added = git.worktree_add(tree, repo.head());
  ASSERT_TRUE(added) << added.error().text();
  EXPECT_EQ(read_file(tree / "a.txt"), "committed\n");
  EXPECT_EQ(read_file(tree / "b.dat"), "data\n");
  ASSERT_TRUE(git.worktree_remove(tree));
  EXPECT_FALSE(fs::exists(tree));
  EXPECT_FALSE(fs::exists(marker)) << read_file(marker);
}

}  // namespace
}  // namespace vintrel_core::git
