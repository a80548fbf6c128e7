// Hardened git runs on worktrees: status lines, restoring tracked files, removing untracked
// ones, and what of the repository's or the environment's say they ignore.
#include "core/git/worktree.hpp"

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

// Two records of one tree name what changed between them, by how, whatever the tree held
// already (a file changed before the first record, an ignored folder, a file the second undid).
TEST(TreeRecords, NameWhatChangedBetweenThem) {
  TempRepo repo;
  repo.write(".gitignore", "build/\n");
  repo.write("clean.txt", "one\n");
  repo.write("dirty.txt", "one\n");
  repo.write("undone.txt", "one\n");
  repo.write("gone.txt", "one\n");
  repo.commit("first");
  repo.write("dirty.txt", "changed before\n");
  repo.write("undone.txt", "changed before\n");
  repo.write("build/keep.o", "kept\n");
  repo.write("build/sub/edit.o", "old\n");
  repo.write("build/drop.o", "old\n");
  repo.write("mine.txt", "untracked\n");
  auto before = record_tree(repo.root());
  ASSERT_TRUE(before) << before.error().text();
  EXPECT_TRUE(before->ignored) << "the tree's ignored files were not recorded";

  repo.write("clean.txt", "changed in the run\n");
  repo.write("dirty.txt", "changed again, longer\n");
  repo.write("undone.txt", "one\n");
  fs::remove(repo.root() / "gone.txt");
  repo.write("build/sub/edit.o", "new, longer\n");
  fs::remove(repo.root() / "build/drop.o");
  repo.write("build/made.o", "x\n");
  repo.write("fresh/a.txt", "x\n");
  auto after = record_tree(repo.root(), &*before);
  ASSERT_TRUE(after) << after.error().text();
  const TreeChanges c = tree_changes(*before, *after);
  EXPECT_EQ(c.added, (std::vector<std::string>{"build/made.o", "fresh/a.txt"}));
  EXPECT_EQ(c.modified, (std::vector<std::string>{"build/sub/edit.o", "clean.txt", "dirty.txt", "undone.txt"}));
  EXPECT_EQ(c.removed, (std::vector<std::string>{"build/drop.o", "gone.txt"}));
  EXPECT_EQ(describe(c),
            "added: build/made.o, fresh/a.txt; modified: build/sub/edit.o, clean.txt, dirty.txt, undone.txt; "
            "removed: build/drop.o, gone.txt");

  auto again = record_tree(repo.root(), &*after);
  ASSERT_TRUE(again);
  EXPECT_TRUE(tree_changes(*after, *again).empty()) << describe(tree_changes(*after, *again));
}

// Without ignored entries at the start, none are looked for later: new ignored files cost nothing.
TEST(TreeRecords, IgnoredFilesAreRecordedOnlyWhenThereAreSome) {
  TempRepo repo;
  repo.write(".gitignore", "build/\n");
  repo.write("a.txt", "one\n");
  repo.commit("first");
  auto before = record_tree(repo.root());
  ASSERT_TRUE(before) << before.error().text();
  EXPECT_FALSE(before->ignored);
  repo.write("build/out.o", "x\n");
  repo.write("b.txt", "x\n");
  auto after = record_tree(repo.root(), &*before);
  ASSERT_TRUE(after);
  EXPECT_EQ(describe(tree_changes(*before, *after)), "added: b.txt");
}

}  // namespace
}  // namespace vintrel_core::git
