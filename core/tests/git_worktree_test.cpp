// Hardened git runs on worktrees: status lines, restoring tracked files, removing untracked
// ones, and what of the repository's or the environment's say they ignore.
#include "core/git/worktree.hpp"

#include "core/git.hpp"
#include "core/git/consumer.hpp"
#include "core/git/detail.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <sstream>

#include "core/tests/support/env_var.hpp"
#include "core/tests/support/temp_repo.hpp"

namespace vintrel_core::git {
namespace {

namespace fs = std::filesystem;
using vintrel_test::EnvVar;
using vintrel_test::read_file;
using vintrel_test::TempDir;
using vintrel_test::TempRepo;

// Every runner of git (the front end, the hardened runner of worktrees, the consumer search) runs
// each of its git commands with every common setting and environment pair: a git run that
// lacks one is found by a `git` on the search path that notes what each run was given.
TEST(GitRunners, EveryRunHoldsEveryCommonSettingAndVariable) {
  TempRepo repo;
  repo.write("a.txt", "one\n");
  const std::string base = repo.commit("first");
  repo.write("a.txt", "two\n");
  const std::string head = repo.commit("second");
  TempDir side;
  std::string real;
  for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"})
    if (::access((std::string(dir) + "/git").c_str(), X_OK) == 0 && real.empty()) real = std::string(dir) + "/git";
  ASSERT_FALSE(real.empty());
  const fs::path log = side / "runs.log";
  std::string noted = "printf '%s' \"$*\" >> '" + log.string() + "'\n";
  for (const auto& [name, value] : detail::common_env())
    noted += "printf ' |" + name + "=%s' \"${" + name + "-unset}\" >> '" + log.string() + "'\n";
  side.script("bin/git", noted + "echo >> '" + log.string() + "'\nexec '" + real + "' \"$@\"");
  const char* path = std::getenv("PATH");
  EnvVar searched("PATH", ((side / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")).c_str());

  struct Runner {
    const char* name;
    std::function<void()> run;
  };
  const Git git(repo.root());
  const std::vector<Runner> runners = {
      {"the front end",
       [&] {
         EXPECT_TRUE(git.run({"status", "--porcelain"}));
       }},
      {"the front end's diff",
       [&] {
         EXPECT_TRUE(git.diff(GitRange{base, head, base}, 3));
       }},
      {"the front end's object reader", [&] { EXPECT_TRUE(git.with_object_reader().resolve("HEAD")); }},
      {"the hardened runner", [&] { EXPECT_TRUE(worktree_status(repo.root())); }},
      {"the hardened worktree",
       [&] {
         TempDir made;
         EXPECT_TRUE(git.worktree_add(made / "tree", base, Git::Lacking::Refused));
         EXPECT_TRUE(git.worktree_remove(made / "tree"));
       }},
      {"the consumer search", [&] { EXPECT_TRUE(run_consumer_git({"status"}, repo.root(), 30).success()); }},
      {"the consumer search's bounded run",
       [&] { EXPECT_EQ(bounded_git({"status"}, repo.root()).status, std::optional<std::int32_t>(0)); }},
  };
  for (const auto& runner : runners) {
    SCOPED_TRACE(runner.name);
    fs::remove(log);
    runner.run();
    const auto runs = vintrel_test::read_file(log);
    std::istringstream lines(runs);
    std::size_t count = 0;
    for (std::string line; std::getline(lines, line);) {
      ++count;
      const std::string args = line.substr(0, line.find(" |"));
      const auto& prefix = detail::common_prefix();
      for (std::size_t i = 0; i < prefix.size(); ++i) {
        const std::string word = prefix[i] == "-c" ? "-c " + prefix[++i] : prefix[i];
        EXPECT_NE((" " + args + " ").find(" " + word + " "), std::string::npos)
            << "git " << args << "\nlacks " << word << ", set on every git run";
      }
      for (const auto& [name, value] : detail::common_env())
        EXPECT_NE(line.find(" |" + name + "=" + value), std::string::npos)
            << "git " << args << "\nruns without " << name << "=" << value << ": " << line;
    }
    EXPECT_GT(count, 0u) << "no git run was seen";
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
  EXPECT_EQ(r.error().text().rfind("git status exited with 128: fatal: not a git repository", 0), 0u)
      << r.error().text();
  auto c = worktree_restore(plain.path());
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().text().rfind("git restore exited with 128: fatal: not a git repository", 0), 0u)
      << c.error().text();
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
  auto added = git.worktree_add(tree, repo.head(), Git::Lacking::Refused);
  ASSERT_TRUE(added) << added.error().text();
  EXPECT_EQ(read_file(tree / "a.txt"), "committed\n");
  EXPECT_EQ(read_file(tree / "b.dat"), "data\n");
  ASSERT_TRUE(git.worktree_remove(tree));
  EXPECT_FALSE(fs::exists(tree));
  EXPECT_FALSE(fs::exists(marker)) << read_file(marker);
}

// A revision whose file the repository lacks (a copy made without it): the worktree refuses it
// before any checkout, or leaves that file out and checks out the others, clean; a tree it lacks
// leaves no checkout to make. Nothing stays registered after a refusal.
TEST(WorktreeAdd, FilesTheRepositoryLacksAreKnownBeforeTheCheckout) {
  TempRepo repo;
  repo.write("a.txt", "kept\n");
  repo.write("pictures/big.bin", std::string("\0large and absent", 17));
  const std::string head = repo.commit("first");
  const std::string id = TempRepo::trimmed(repo.git({"rev-parse", "HEAD:pictures/big.bin"}));
  fs::remove(repo.root() / ".git/objects" / id.substr(0, 2) / id.substr(2));
  const Git git(repo.root());
  TempDir made;

  auto refused = git.worktree_add(made / "refused", head, Git::Lacking::Refused);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "git worktree: the repository lacks 1 file of " + head +
                                        " (pictures/big.bin), which a checkout of it needs");
  EXPECT_FALSE(fs::exists(made / "refused"));

  auto left = git.worktree_add(made / "left", head, Git::Lacking::LeftOut);
  ASSERT_TRUE(left) << left.error().text();
  EXPECT_EQ(*left, std::vector<std::string>{"pictures/big.bin"});
  EXPECT_EQ(read_file(made / "left" / "a.txt"), "kept\n");
  EXPECT_FALSE(fs::exists(made / "left" / "pictures/big.bin"));
  auto status = worktree_status(made / "left");
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_TRUE(status->empty()) << status->front();
  ASSERT_TRUE(git.worktree_remove(made / "left"));

  // A tree the repository lacks: no checkout can be made of the revision.
  const std::string tree = TempRepo::trimmed(repo.git({"rev-parse", "HEAD:pictures"}));
  fs::remove(repo.root() / ".git/objects" / tree.substr(0, 2) / tree.substr(2));
  auto no_tree = git.worktree_add(made / "no-tree", head, Git::Lacking::LeftOut);
  ASSERT_FALSE(no_tree);
  EXPECT_NE(no_tree.error().text().find(tree), std::string::npos) << no_tree.error().text();
  EXPECT_EQ(repo.git({"worktree", "list", "--porcelain"}).find("worktree ", 1), std::string::npos)
      << repo.git({"worktree", "list"});
}

}  // namespace
}  // namespace vintrel_core::git
