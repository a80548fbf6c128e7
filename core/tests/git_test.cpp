#include "core/git.hpp"
#include "core/git/detail.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <fstream>
#include <sstream>
#include <thread>
#include <tuple>

#include "core/platform.hpp"
#include "core/text.hpp"
#include "core/tests/support/env_var.hpp"
#include "core/tests/support/git_call_log.hpp"
#include "core/tests/support/process.hpp"
#include "core/tests/support/temp_repo.hpp"

using namespace vintrel_core::git;
using vintrel_core::error::Error;
using vintrel_test::EnvVar;
using vintrel_test::GitCallLog;
using vintrel_test::TempDir;
using vintrel_test::TempRepo;
namespace platform = vintrel_core::platform;
namespace text = vintrel_core::text;
namespace fs = std::filesystem;

namespace {

// Sets the modification time of `rel` an hour back: a file rewritten with its own bytes is then
// one the index no longer vouches for (the time it keeps is another), and not one written within
// the second the index was (which the check reads itself, asking git nothing).
void put_back_an_hour(TempRepo& repo, const std::string& rel) {
  fs::last_write_time(repo.root() / rel, fs::file_time_type::clock::now() - std::chrono::hours(1));
}

// "f3" and the like (appending keeps g++ 12 from a false string-overflow warning).
std::string numbered(std::string prefix, int i) {
  prefix += std::to_string(i);
  return prefix;
}

// Number of administrative worktree folders of a repository (git drops the parent when empty).
std::size_t admin_folders(const fs::path& repo) {
  std::error_code ec;
  std::size_t n = 0;
  for (fs::directory_iterator it(repo / ".git" / "worktrees", ec), end; !ec && it != end; it.increment(ec)) ++n;
  return n;
}

// A repository with a base commit on main and a feature branch one commit ahead, while main
// moved on after the fork.
struct Forked {
  TempRepo repo;
  std::string fork, feature, main_tip;
  Forked() {
    repo.write("a.txt", "one\n");
    fork = repo.commit("base");
    repo.git({"checkout", "-q", "-b", "feature"});
    repo.write("a.txt", "one\ntwo\n");
    feature = repo.commit("feature work");
    repo.git({"checkout", "-q", "main"});
    repo.write("b.txt", "main moved\n");
    main_tip = repo.commit("main moves on");
    repo.git({"checkout", "-q", "feature"});
  }
};

}  // namespace

TEST(Git, EmptyTreeIsAnsweredWithoutGit) {
  GitCallLog log;
  const Git git(fs::path("/nonexistent/vintrel/repo"));
  const std::string empty(empty_tree);
  auto r = git.resolve(empty);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, empty);
  EXPECT_EQ(git.file_at(empty, "a.txt"), std::nullopt);
  auto files = git.files_at(empty, {"a.txt", "b/c.txt"});
  ASSERT_TRUE(files.ok());
  EXPECT_EQ(*files, (std::vector<FileText>{{"a.txt", std::nullopt}, {"b/c.txt", std::nullopt}}));
  auto none = git.files_at("HEAD", {});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  auto ls = git.ls_files(empty);
  ASSERT_TRUE(ls.ok());
  EXPECT_TRUE(ls->empty());
  EXPECT_TRUE(log.calls().empty());
}

// The listing comes piece by piece as git prints it: the pieces joined are git's listing, names
// cut by the end of a pipe read among them; a revision git does not know fails as git ls-tree.
TEST(Git, ListingInPiecesIsGitsListing) {
  TempRepo repo;
  std::vector<std::string> expected;
  for (int i = 0; i < 3000; ++i) {
    std::string name = "folder-" + std::to_string(i % 40) + "/file with a long name " + std::to_string(i) + ".txt";
    if (i % 500 == 0) name += "\xFF";
    repo.write(name, "x\n");
    expected.push_back(name);
  }
  repo.commit("many");
  const std::string text = repo.git({"ls-tree", "-r", "--name-only", "-z", "HEAD"});
  expected.clear();
  for (std::size_t at = 0; at < text.size();) {
    const auto z = text.find('\0', at);
    expected.push_back(text.substr(at, z - at));
    at = z + 1;
  }
  ASSERT_EQ(expected.size(), 3000u);
  const Git git(repo.root());
  std::vector<std::string> joined;
  std::size_t pieces = 0;
  auto streamed = git.ls_files("HEAD", [&](std::vector<std::string>& names) {
    ++pieces;
    EXPECT_FALSE(names.empty());
    joined.insert(joined.end(), names.begin(), names.end());
  });
  ASSERT_TRUE(streamed.ok()) << streamed.error().text();
  EXPECT_EQ(joined, expected);
  EXPECT_GT(pieces, 1u);
  auto whole = git.ls_files("HEAD");
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(*whole, expected);

  auto bad = git.ls_files("no-such-revision");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind(), Error::Kind::Tool);
  EXPECT_EQ(bad.error().text().rfind("git ls-tree exited with 128: fatal: ", 0), 0u) << bad.error().text();
}

TEST(Git, RunReportsTheSubcommand) {
  TempRepo repo;
  repo.write("f", "x\n");
  repo.commit("one");
  const Git git(repo.root());
  auto out = git.run({"rev-parse", "--abbrev-ref", "HEAD"});
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out, "main\n");

  auto bad = git.run({"rev-parse", "--verify", "nosuch"});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind(), Error::Kind::Tool);
  EXPECT_EQ(bad.error().text().rfind("git rev-parse exited with 128: fatal: ", 0), 0u) << bad.error().text();

  const Git missing(repo.root() / "no-such-folder");
  auto start = missing.run({"status"});
  ASSERT_FALSE(start.ok());
  EXPECT_EQ(start.error().text().rfind("git status: cannot start git: ", 0), 0u) << start.error().text();
  auto empty = missing.run({});
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().text().rfind("git : cannot start git", 0), 0u) << empty.error().text();
}

TEST(Git, EveryCallCarriesTheEnvironmentAndPrefix) {
  TempRepo repo;
  repo.write("f", "x\n");
  repo.commit("one");
  const Git git(repo.root());
  auto env = git.run({"config", "--get", "core.quotePath"});
  ASSERT_TRUE(env.ok());
  EXPECT_EQ(*env, "false\n");
  // The environment as git's own children see it.
  auto shown = git.run({"-c", "alias.env=!env", "env"});
  ASSERT_TRUE(shown.ok());
  const std::string lines = "\n" + *shown;
  EXPECT_NE(lines.find("\nGIT_TERMINAL_PROMPT=0\n"), std::string::npos);
  EXPECT_NE(lines.find("\nLC_ALL=C\n"), std::string::npos);
  EXPECT_NE(lines.find("\nGIT_OPTIONAL_LOCKS=0\n"), std::string::npos);
  auto monitor = git.run({"config", "--get", "core.fsmonitor"});
  ASSERT_TRUE(monitor.ok());
  EXPECT_EQ(*monitor, "false\n");
}

// The caller's variables that change what git prints (the context count of a patch, which
// takes precedence over -U; how the paths given match) never reach git.
TEST(Git, TheCallersVariablesDoNotShapeWhatGitPrints) {
  TempRepo repo;
  std::string lines;
  for (int i = 1; i <= 20; ++i) lines += "line " + std::to_string(i) + "\n";
  repo.write("a.txt", lines);
  repo.write("A.txt", "upper\n");
  repo.write("d/b.txt", "b\n");
  const auto base = repo.commit("one");
  repo.write("a.txt", lines.replace(lines.find("line 10\n"), 8, "line ten\n"));
  const auto head = repo.commit("two");
  const Git git(repo.root());
  struct Case {
    const char* name;
    const char* value;
    std::vector<std::string> args;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"GIT_DIFF_OPTS", "--unified=9", {"diff", "-U1", base, head, "--", "a.txt"}, "@@ -9,3 +9,3 @@"},
      {"GIT_ICASE_PATHSPECS", "1", {"ls-files", "--", "a.txt"}, "a.txt\n"},
      {"GIT_GLOB_PATHSPECS", "1", {"ls-files", "--", "*.txt"}, "A.txt\na.txt\nd/b.txt\n"},
      {"GIT_NOGLOB_PATHSPECS", "1", {"ls-files", "--", "*.txt"}, "A.txt\na.txt\nd/b.txt\n"},
      {"GIT_LITERAL_PATHSPECS", "1", {"ls-files", "--", "*.txt"}, "A.txt\na.txt\nd/b.txt\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EnvVar set(c.name, c.value);
    auto out = git.run(c.args);
    ASSERT_TRUE(out.ok()) << out.error().text();
    if (c.expected.rfind("@@", 0) == 0) {
      EXPECT_NE(out->find("\n" + c.expected + " "), std::string::npos) << *out;
    } else {
      EXPECT_EQ(*out, c.expected);
    }
  }
}

TEST(Git, Resolve) {
  Forked f;
  const Git git(f.repo.root());
  struct Case {
    std::string ref;
    std::optional<std::string> id;
  };
  const Case cases[] = {
      {"HEAD", f.feature},      {"main", f.main_tip},    {"feature~1", f.fork}, {f.fork.substr(0, 12), f.fork},
      {"nosuch", std::nullopt}, {"--all", std::nullopt}, {"-h", std::nullopt},  {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ref);
    auto r = git.resolve(c.ref);
    if (c.id) {
      ASSERT_TRUE(r.ok()) << r.error().text();
      EXPECT_EQ(*r, *c.id);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().kind(), Error::Kind::Usage);
      EXPECT_EQ(r.error().text(), "unknown git ref: " + c.ref);
    }
  }
  // A tree is no commit.
  auto tree = git.resolve("HEAD^{tree}");
  EXPECT_FALSE(tree.ok());
}

// git that dies reading a commit (a corrupt object here; a pack it cannot map under a limit on its
// memory, as a large repository's is under ulimit -v) tells nothing of whether the name is one:
// its own failure is the cause, not "unknown git ref", which sent the reviewer after a name
// that was right.
TEST(Git, ACommitGitCannotReadIsNoUnknownRef) {
  Forked f;
  const fs::path object = f.repo.root() / ".git" / "objects" / f.fork.substr(0, 2) / f.fork.substr(2);
  ASSERT_TRUE(fs::exists(object));
  fs::permissions(object, fs::perms::owner_write, fs::perm_options::add);
  { std::ofstream(object, std::ios::binary | std::ios::trunc) << "no zlib stream"; }
  const Git git(f.repo.root());
  const auto resolved = git.resolve(f.fork);
  const auto range = git.range(f.fork, "HEAD", Git::BaseNamed::ByUser);
  for (const Error* e : {resolved.ok() ? nullptr : &resolved.error(), range.ok() ? nullptr : &range.error()}) {
    ASSERT_NE(e, nullptr) << "a commit git cannot read was resolved";
    EXPECT_EQ(e->kind(), Error::Kind::Tool) << e->text();
    EXPECT_NE(e->text().find("is corrupt"), std::string::npos)
        << "git's own failure was told as a name that names no commit: " << e->text();
  }
  // A name git reads to its end and that names no commit is still unknown.
  auto none = git.resolve("nosuch");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().text(), "unknown git ref: nosuch");
}

TEST(Git, RangeUsesTheMergeBase) {
  Forked f;
  const Git git(f.repo.root());
  auto r = git.range("main", "HEAD", Git::BaseNamed::ByUser);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(*r, (GitRange{f.fork, f.feature, "main"}));

  auto from_empty = git.range(std::string(empty_tree), "feature", Git::BaseNamed::ByUser);
  ASSERT_TRUE(from_empty.ok());
  EXPECT_EQ(*from_empty, (GitRange{std::string(empty_tree), f.feature, std::string(empty_tree)}));

  auto bad_head = git.range("main", "nosuch", Git::BaseNamed::ByUser);
  ASSERT_FALSE(bad_head.ok());
  EXPECT_EQ(bad_head.error().text(), "unknown git ref: nosuch");
  auto bad_base = git.range("nosuch", "HEAD", Git::BaseNamed::ByUser);
  ASSERT_FALSE(bad_base.ok());
  EXPECT_EQ(bad_base.error().text(), "unknown git ref: nosuch");
}

TEST(Git, RangeBetweenUnrelatedHistoriesFails) {
  Forked f;
  f.repo.git({"checkout", "-q", "--orphan", "other"});
  f.repo.git({"rm", "-q", "-rf", "."});
  f.repo.write("o.txt", "orphan\n");
  f.repo.commit("unrelated");
  const Git git(f.repo.root());
  auto r = git.range("main", "other", Git::BaseNamed::ByUser);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), Error::Kind::Usage);
  EXPECT_EQ(r.error().text(), "no merge-base between main and other");
  EXPECT_EQ(git.merge_base("main", "other"), std::nullopt);
  EXPECT_EQ(git.merge_base("main", "feature"), f.fork);
}

TEST(Git, BranchRefTriesOriginFirst) {
  TempRepo repo;
  repo.write("f", "1\n");
  const std::string c1 = repo.commit("one");
  repo.write("f", "2\n");
  const std::string c2 = repo.commit("two");
  repo.write("f", "3\n");
  const std::string c3 = repo.commit("three");
  repo.git({"checkout", "-q", "-b", "work"});
  repo.git({"branch", "-q", "-D", "main"});
  repo.git({"remote", "add", "upstream", "https://example.invalid/up.git"});
  repo.git({"remote", "add", "origin", "https://example.invalid/origin.git"});
  repo.git({"remote", "add", "aaa", "https://example.invalid/aaa.git"});
  const Git git(repo.root());
  ASSERT_EQ(git.remotes(), (std::vector<std::string>{"aaa", "origin", "upstream"}));

  EXPECT_EQ(git.branch_ref("main"), std::nullopt);
  repo.git({"tag", "main", c1});
  EXPECT_EQ(git.branch_ref("main"), "main");
  repo.git({"update-ref", "refs/remotes/upstream/main", c2});
  EXPECT_EQ(git.branch_ref("main"), "refs/remotes/upstream/main");
  repo.git({"update-ref", "refs/remotes/aaa/main", c2});
  EXPECT_EQ(git.branch_ref("main"), "refs/remotes/aaa/main");
  repo.git({"update-ref", "refs/remotes/origin/main", c3});
  EXPECT_EQ(git.branch_ref("main"), "refs/remotes/origin/main");
  repo.git({"branch", "-q", "main", c1});
  EXPECT_EQ(git.branch_ref("main"), "refs/heads/main");

  // The range takes the branch, not the tag of the same name, without the list of remotes.
  repo.git({"branch", "-q", "-f", "main", c2});
  for (const Git& g : {git, git.with_object_reader()}) {
    GitCallLog log;
    auto r = g.range("main", "work", Git::BaseNamed::ByUser);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->base, c2);
    EXPECT_EQ(r->base_ref, "main");
    EXPECT_EQ(log.holding(" remote"), 0u);
  }
  // Without the local branch, the remotes are listed once, and origin's is the base.
  repo.git({"branch", "-q", "-D", "main"});
  for (const Git& g : {git, git.with_object_reader()}) {
    GitCallLog log;
    auto r = g.range("main", "work", Git::BaseNamed::ByUser);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->base, c3);
    EXPECT_EQ(log.holding(" remote"), 1u);
  }
}

// A name that is a branch and a tag of other commits is told, each ref peeled to its commit: the
// same with the batch process, which answers it without another git run.
TEST(Git, ABranchAndATagOfOneNameAreToldWhenTheirCommitsDiffer) {
  TempRepo repo;
  repo.write("f", "1\n");
  const std::string c1 = repo.commit("one");
  repo.write("f", "2\n");
  const std::string c2 = repo.commit("two");
  repo.git({"branch", "both", c2});
  repo.git({"tag", "-a", "-m", "t", "both", c1});
  repo.git({"branch", "same", c2});
  repo.git({"tag", "-a", "-m", "t", "inner", c2});
  repo.git({"tag", "-a", "-m", "t", "same", "inner"});  // a tag of a tag of the branch's commit
  repo.git({"branch", "light", c1});
  repo.git({"tag", "light", c1});
  repo.git({"branch", "alone", c1});
  const Git git(repo.root());
  const Git reading = git.with_object_reader();
  ASSERT_TRUE(reading.resolve("HEAD").ok());
  const std::string told = "both is both the branch refs/heads/both (" + c2.substr(0, 12) +
                           ") and the tag refs/tags/both (" + c1.substr(0, 12) + "); ";
  struct Case {
    std::string name;
    bool as_base;
    std::optional<std::string> warning;
  };
  for (const auto& c : std::vector<Case>{{"both", true, told + "the branch refs/heads/both was taken"},
                                         {"both", false, told + "the tag refs/tags/both was taken"},
                                         {"same", true, std::nullopt},
                                         {"light", true, std::nullopt},
                                         {"alone", true, std::nullopt},
                                         {"inner", true, std::nullopt},
                                         {"both~0", true, std::nullopt},
                                         {c2, true, std::nullopt},
                                         {"-both", true, std::nullopt}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(git.ambiguity(c.name, c.as_base), c.warning);
    GitCallLog log;
    EXPECT_EQ(reading.ambiguity(c.name, c.as_base), c.warning);
    EXPECT_EQ(log.calls(), std::vector<std::string>{});
  }
  // Several names asked at once are told in their order, each as it is alone.
  const std::vector<std::pair<std::string, bool>> names = {
      {"both", true}, {"alone", true}, {c2, false}, {"same", false}, {"both", false}};
  const std::vector<std::optional<std::string>> warnings = {told + "the branch refs/heads/both was taken", std::nullopt,
                                                            std::nullopt, std::nullopt,
                                                            told + "the tag refs/tags/both was taken"};
  EXPECT_EQ(git.ambiguities(names), warnings) << "without the batch process";
  GitCallLog log;
  EXPECT_EQ(reading.ambiguities(names), warnings) << "asked of the batch process";
  EXPECT_EQ(log.calls(), std::vector<std::string>{});
}

// A revision expression that resolves here is taken as written: HEAD~1 is the local parent even
// where origin/HEAD~1 resolves too (a feature branch ahead of its remote).
TEST(Git, RevisionExpressionsResolveLocallyBeforeRemotes) {
  TempRepo repo;
  repo.write("f", "1\n");
  const std::string c1 = repo.commit("one");
  repo.write("f", "2\n");
  const std::string c2 = repo.commit("two");
  repo.git({"remote", "add", "origin", "https://example.invalid/origin.git"});
  repo.git({"update-ref", "refs/remotes/origin/main", c2});
  repo.git({"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/main"});
  repo.git({"checkout", "-q", "-b", "feature"});
  repo.write("f", "3\n");
  const std::string c3 = repo.commit("three");
  const Git git(repo.root());
  struct Case {
    const char* base;
    std::string ref;
    std::string merge_base;
  };
  const Case cases[] = {
      {"HEAD~1", "HEAD~1", c2},
      {"HEAD^", "HEAD^", c2},
      {"HEAD", "HEAD", c3},
      {"main~1", "main~1", c1},
      {"feature@{0}", "feature@{0}", c3},
      {"main", "refs/heads/main", c2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    EXPECT_EQ(git.branch_ref(c.base), c.ref);
    for (const Git& g : {git, git.with_object_reader()}) {
      auto r = g.range(c.base, "HEAD", Git::BaseNamed::ByUser);
      ASSERT_TRUE(r.ok()) << r.error().text();
      EXPECT_EQ(r->base, c.merge_base);
      EXPECT_EQ(r->base_ref, c.base);
    }
  }
  // Without a local branch, an expression on a remote branch still finds it there.
  repo.git({"branch", "-q", "-D", "main"});
  EXPECT_EQ(git.branch_ref("main~1"), "refs/remotes/origin/main~1");
  EXPECT_EQ(git.branch_ref("main"), "refs/remotes/origin/main");

  for (const char* e : {"HEAD", "@", "ORIG_HEAD", "HEAD~1", "main^2", "a..b", "main@{1}", "v1:src", "x y", "a*"})
    EXPECT_TRUE(is_revision_expression(e)) << e;
  for (const char* b : {"main", "feature/x", "user@feature", "release-1.0", "HEADS", "_HEAD"})
    EXPECT_FALSE(is_revision_expression(b)) << b;
}

// One git run tells the top folder, the merge-base and whether a remote branch could be meant:
// the range it settles is the one `range` finds alone, run for run, with no other git run when
// no ref could be such a branch.
TEST(Git, RangeHintsSettleTheRangeOfTwoIds) {
  Forked f;
  f.repo.write("sub/x.txt", "x\n");
  const std::string later = f.repo.commit("later feature work");
  const Git git(f.repo.root() / "sub");
  const Git reading = git.with_object_reader();
  struct Case {
    std::string name, base, head;
    bool remote_branch;
  };
  f.repo.git({"tag", "-a", "-m", "a tag", "v1", f.fork});
  const std::string tag = TempRepo::trimmed(f.repo.git({"rev-parse", "v1"}));
  ASSERT_NE(tag, f.fork);
  const std::vector<Case> cases = {
      {"base an ancestor of head", f.fork, later, false},
      {"base beside head", f.main_tip, later, false},
      {"the same commit", later, later, false},
      {"a tag of a commit", tag, later, false},
      {"abbreviated ids", f.fork.substr(0, 10), later.substr(0, 7), false},
      {"a full and an abbreviated id", f.main_tip, later.substr(0, 12), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto hints = reading.range_hints(c.base, c.head);
    ASSERT_TRUE(hints.top.ok());
    EXPECT_TRUE(same_path(*hints.top, f.repo.root()));
    EXPECT_TRUE(hints.answered);
    EXPECT_EQ(hints.merge_base, git.merge_base(c.base, c.head));
    EXPECT_EQ(hints.remote_branch_possible, c.remote_branch);
    GitCallLog log;
    const auto with = git.range(c.base, c.head, hints, Git::BaseNamed::ByUser);
    ASSERT_TRUE(with.ok()) << with.error().text();
    EXPECT_EQ(log.calls(), std::vector<std::string>{});  // the one run told it all
    EXPECT_EQ(*with, *git.range(c.base, c.head, Git::BaseNamed::ByUser));
  }

  // A branch of a remote named like the base id is what the base means, as without hints.
  f.repo.git({"remote", "add", "origin", "https://example.invalid/origin.git"});
  f.repo.git({"update-ref", "refs/remotes/origin/" + f.main_tip, f.fork});
  const auto hints = reading.range_hints(f.main_tip, later);
  EXPECT_TRUE(hints.remote_branch_possible);
  const auto with = reading.range(f.main_tip, later, hints, Git::BaseNamed::ByUser);
  ASSERT_TRUE(with.ok()) << with.error().text();
  EXPECT_EQ(with->base, f.fork);
  EXPECT_EQ(*with, *git.range(f.main_tip, later, Git::BaseNamed::ByUser));
  // A ref that ends in "<id>/HEAD" may be met on the way to a branch too: the range is asked again.
  f.repo.git({"update-ref", "-d", "refs/remotes/origin/" + f.main_tip});
  f.repo.git({"update-ref", "refs/tags/deep/" + f.main_tip + "/HEAD", f.fork});
  const auto deep = reading.range_hints(f.main_tip, later);
  EXPECT_TRUE(deep.remote_branch_possible);
  EXPECT_EQ(*reading.range(f.main_tip, later, deep, Git::BaseNamed::ByUser),
            *git.range(f.main_tip, later, Git::BaseNamed::ByUser));
  f.repo.git({"update-ref", "-d", "refs/tags/deep/" + f.main_tip + "/HEAD"});
  // An abbreviated id that a local branch bears is that branch, as any base name is.
  const std::string short_tip = f.main_tip.substr(0, 10);
  f.repo.git({"branch", short_tip, f.fork});
  const auto branch = reading.range_hints(short_tip, later.substr(0, 10));
  EXPECT_TRUE(branch.answered);
  EXPECT_TRUE(branch.remote_branch_possible);
  const auto on_branch = git.range(short_tip, later.substr(0, 10), branch, Git::BaseNamed::ByUser);
  ASSERT_TRUE(on_branch.ok()) << on_branch.error().text();
  EXPECT_EQ(on_branch->base, f.fork);
  EXPECT_EQ(on_branch->head, later);
  EXPECT_EQ(*on_branch, *reading.range(short_tip, later, Git::BaseNamed::ByUser));
  f.repo.git({"branch", "-q", "-D", short_tip});

  // Names that are not full ids: the top folder, and their merge-base as git reads them, which
  // settles the range without another git run only where git reads the base as the range does
  // (a tag of the name is what git reads first, the branch what the range takes).
  f.repo.git({"tag", "-a", "-m", "t", "feature2", f.main_tip});
  f.repo.git({"branch", "feature2", later});
  struct Named {
    std::string base, head;
    bool merge_base_told;
    std::size_t merge_base_runs;
  };
  for (const auto& c : std::vector<Named>{{"main", "HEAD", true, 0},
                                          {"main~0", "feature", true, 0},
                                          {"feature2", "main", true, 1},
                                          {"nosuch", "HEAD", false, 0},
                                          {"-main", "HEAD", false, 0},
                                          {"main..feature", "HEAD", false, 0}}) {
    SCOPED_TRACE(c.base + " " + c.head);
    const auto named = reading.range_hints(c.base, c.head);
    EXPECT_FALSE(named.answered);
    ASSERT_TRUE(named.top.ok());
    EXPECT_TRUE(same_path(*named.top, f.repo.root()));
    EXPECT_EQ(named.merge_base.has_value(), c.merge_base_told);
    if (c.merge_base_told) {
      EXPECT_EQ(named.merge_base, git.merge_base(c.base, c.head));
    }
    std::optional<vintrel_core::error::ErrorResult<GitRange>> with;
    {
      GitCallLog log;
      with.emplace(reading.range(c.base, c.head, named, Git::BaseNamed::ByUser));
      if (c.merge_base_told) {
        EXPECT_EQ(log.holding("merge-base"), c.merge_base_runs);
      }
    }
    const auto without = git.range(c.base, c.head, Git::BaseNamed::ByUser);
    ASSERT_EQ(with->ok(), without.ok());
    if (without.ok()) {
      EXPECT_EQ(with->value(), *without);
    }
  }

  // Of a name that no ref of a remote bears, the same run tells that no remote's branch can be
  // meant: the remotes are not listed. One that a remote's branch bears is looked for there.
  f.repo.git({"update-ref", "refs/remotes/origin/side", f.fork});
  struct Remoted {
    std::string base;
    bool possible;
  };
  const auto listings = [](const GitCallLog& log) {
    const auto all = log.calls();
    return std::count_if(all.begin(), all.end(), [](const std::string& c) { return c.ends_with(" remote"); });
  };
  for (const auto& c : std::vector<Remoted>{{f.main_tip.substr(0, 10), false},
                                            {"origin/side", false},
                                            {"main", false},
                                            {"side", true},
                                            {"main~0", true}}) {
    SCOPED_TRACE(c.base);
    const auto named = reading.range_hints(c.base, later);
    EXPECT_EQ(named.remote_branch_possible, c.possible);
    std::optional<vintrel_core::error::ErrorResult<GitRange>> with;
    {
      GitCallLog log;
      with.emplace(reading.range(c.base, later, named, Git::BaseNamed::ByUser));
      if (!c.possible) {
        EXPECT_EQ(listings(log), 0) << "the remotes were listed though no remote's branch bears the name";
      }
    }
    const auto without = git.range(c.base, later, Git::BaseNamed::ByUser);
    ASSERT_TRUE(without.ok()) << without.error().text();
    ASSERT_TRUE(with->ok()) << with->error().text();
    EXPECT_EQ(with->value(), *without);
  }
  EXPECT_EQ(reading.range("side", later, Git::BaseNamed::ByUser)->base,
            *git.merge_base("refs/remotes/origin/side", later));

  TempDir outside("vintrel-not-a-repo-");
  const auto none = Git(outside.path()).range_hints(f.fork, later);
  EXPECT_FALSE(none.top.ok());
  EXPECT_FALSE(none.answered);
}

// Without a base, the run that finds the top folder also tells the branch origin's HEAD points
// to, as `default_branch` reads it; a missing, dangling or plain origin HEAD is left to it.
TEST(Git, RangeHintsWithoutABaseTellOriginsDefaultBranch) {
  TempRepo repo;
  repo.write("f", "1\n");
  const std::string c1 = repo.commit("one");
  repo.git({"update-ref", "refs/remotes/origin/trunk", c1});
  const Git git(repo.root());
  struct Case {
    std::string what;
    std::vector<std::string> make;  // how origin's HEAD is made, or removed
    std::optional<std::string> told;
  };
  for (const auto& c : std::vector<Case>{
           {"a symbolic ref to a branch",
            {"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/trunk"},
            "trunk"},
           {"a dangling one", {"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/gone"}, std::nullopt},
           {"a plain ref", {"update-ref", "--no-deref", "refs/remotes/origin/HEAD", c1}, std::nullopt},
           {"none", {"update-ref", "--no-deref", "-d", "refs/remotes/origin/HEAD"}, std::nullopt}}) {
    SCOPED_TRACE(c.what);
    repo.git(c.make);
    std::optional<Git::RangeHints> hints;
    {
      GitCallLog log;
      hints.emplace(git.range_hints("", "HEAD"));
      EXPECT_EQ(log.calls().size(), 1u);
    }
    ASSERT_TRUE(hints->top.ok());
    EXPECT_TRUE(same_path(*hints->top, repo.root()));
    EXPECT_FALSE(hints->answered);
    EXPECT_EQ(hints->origin_head, c.told);
    if (c.told) {
      EXPECT_EQ(git.default_branch(), c.told);
    }
  }
  EXPECT_EQ(git.range_hints("main", "HEAD").origin_head, std::nullopt);
}

TEST(Git, DefaultBranch) {
  TempRepo repo;
  repo.write("f", "1\n");
  const std::string c1 = repo.commit("one");
  const Git git(repo.root());
  EXPECT_EQ(git.default_branch(), "main");

  repo.git({"branch", "-q", "-m", "main", "master"});
  EXPECT_EQ(git.default_branch(), "master");
  repo.git({"branch", "-q", "-m", "master", "develop"});
  EXPECT_EQ(git.default_branch(), "develop");
  repo.git({"branch", "-q", "-m", "develop", "topic"});
  EXPECT_EQ(git.default_branch(), std::nullopt);

  repo.git({"update-ref", "refs/remotes/origin/trunk", c1});
  repo.git({"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/trunk"});
  EXPECT_EQ(git.default_branch(), "trunk");
}

TEST(Git, RemotesAndUrls) {
  TempRepo repo;
  const Git git(repo.root());
  EXPECT_TRUE(git.remotes().empty());
  repo.git({"remote", "add", "origin", "https://example.invalid/o.git"});
  repo.git({"remote", "add", "fork", "git@example.invalid:me/o.git"});
  auto names = git.remotes();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"fork", "origin"}));
  EXPECT_EQ(git.remote_url("origin"), "https://example.invalid/o.git");
  EXPECT_EQ(git.remote_url("fork"), "git@example.invalid:me/o.git");
  EXPECT_EQ(git.remote_url("nosuch"), std::nullopt);
  EXPECT_EQ(git.remote_url("--push"), std::nullopt);
  const Git missing(repo.root() / "gone");
  EXPECT_TRUE(missing.remotes().empty());
}

TEST(Git, CommitTimeAndSubject) {
  TempRepo repo;
  repo.write("f", "1\n");
  const long long when = repo.next_time();
  repo.commit("  Subject with spaces  \n\nbody line");
  const Git git(repo.root());
  auto t = git.commit_time("HEAD");
  ASSERT_TRUE(t.ok()) << t.error().text();
  EXPECT_EQ(*t, when);
  auto s = git.commit_subject("HEAD");
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(*s, "Subject with spaces");

  auto unknown = git.commit_time("nosuch");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().kind(), Error::Kind::Tool);
  EXPECT_EQ(unknown.error().text().rfind("git log exited with 128", 0), 0u);
  auto empty = git.commit_time("HEAD..HEAD");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().text(), "no commit time for HEAD..HEAD");
  EXPECT_FALSE(git.commit_subject("nosuch").ok());
}

// One run gives head's subject as the log gives it, and the files as the diff reads them: of a
// change, of no change, of a commit with no message or one written in another encoding, from a
// base head does not descend from. A base that is the empty tree is left to the two runs.
TEST(Git, TheSubjectAndTheDiffOfOneRunAreThoseReadApart) {
  TempRepo repo;
  repo.write("a.txt", "one\ntwo\n");
  repo.write("old.txt", "moved text\nline\nline\n");
  const std::string base = repo.commit("base");
  repo.write("a.txt", "one\n2\n");
  repo.remove("old.txt");
  repo.write("dir/new.txt", "moved text\nline\nline\n");
  repo.write("data.bin", std::string("\0\1", 2));
  const std::string changed = repo.commit("  change: rename and edit  \n\nbody");
  repo.git({"commit", "-q", "--allow-empty", "--allow-empty-message", "-m", ""});
  const std::string silent = TempRepo::trimmed(repo.git({"rev-parse", "HEAD"}));
  repo.git({"-c", "i18n.commitEncoding=ISO-8859-1", "commit", "-q", "--allow-empty", "-m", "caf\xE9"});
  const std::string latin = TempRepo::trimmed(repo.git({"rev-parse", "HEAD"}));
  repo.git({"checkout", "-q", "-b", "side", base});
  repo.write("side.txt", "side\n");
  const std::string side = repo.commit("side");
  const Git git(repo.root());

  struct Case {
    std::string what, base, head, subject;
  };
  for (const auto& c : std::vector<Case>{{"a change", base, changed, "change: rename and edit"},
                                         {"no change", changed, changed, "change: rename and edit"},
                                         {"no message", base, silent, ""},
                                         {"another encoding", changed, latin, "caf\xC3\xA9"},
                                         {"a base apart", latin, side, "side"}}) {
    SCOPED_TRACE(c.what);
    const GitRange range{c.base, c.head, c.base};
    ASSERT_TRUE(Git::subject_with_diff(range));
    const auto both = git.subject_and_diff(git.start_subject_and_diff(range, 3));
    ASSERT_TRUE(both.ok()) << both.error().text();
    EXPECT_EQ(both->subject, c.subject);
    EXPECT_EQ(both->subject, git.commit_subject(c.head).value());
    const auto files = git.diff(range, 3);
    ASSERT_TRUE(files.ok());
    EXPECT_EQ(both->files, *files);
  }
  EXPECT_EQ(git.diff(GitRange{base, changed, base}, 3)->size(), 3u);
  const std::string empty_tree = TempRepo::trimmed(repo.git({"hash-object", "-t", "tree", "/dev/null"}));
  EXPECT_FALSE(Git::subject_with_diff(GitRange{empty_tree, changed, empty_tree}));
  EXPECT_FALSE(Git::subject_with_diff(GitRange{"main", changed, "main"}));
  const auto refused = git.subject_and_diff(git.start_subject_and_diff(GitRange{empty_tree, changed, empty_tree}, 3));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), Error::Kind::Tool);
}

TEST(Git, RevisionsThatLookLikeOptionsStayRevisions) {
  TempRepo repo;
  repo.write("f", "1\n");
  repo.commit("one");
  const Git git(repo.root());
  const fs::path out = repo.root() / "written-by-git";
  const std::string opt = "--output=" + out.string();
  EXPECT_FALSE(git.commit_time(opt).ok());
  EXPECT_FALSE(git.commit_subject(opt).ok());
  EXPECT_FALSE(git.resolve(opt).ok());
  EXPECT_EQ(git.merge_base(opt, "HEAD"), std::nullopt);
  EXPECT_FALSE(git.diff(GitRange{opt, "HEAD", opt}, 3).ok());
  EXPECT_FALSE(git.diff_paths(GitRange{"HEAD", opt, "HEAD"}, 3, {"f"}).ok());
  EXPECT_EQ(git.file_at(opt, "f"), std::nullopt);
  EXPECT_FALSE(git.ls_files(opt).ok());
  EXPECT_FALSE(fs::exists(out));

  // A NUL would cut the argument short: "HEAD\0junk" is no name for HEAD.
  const std::string nul("HEAD\0junk", 9);
  auto r = git.resolve(nul);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "unknown git ref: " + nul);
  EXPECT_EQ(git.file_at(nul, "f"), std::nullopt);
  EXPECT_FALSE(git.commit_time(nul).ok());
  auto raw = git.run({"rev-parse", nul});
  ASSERT_FALSE(raw.ok());
  EXPECT_EQ(raw.error().text(), "git rev-parse: an argument holds a NUL byte");
}

TEST(Git, FileAt) {
  TempRepo repo;
  repo.write("dir/a.txt", "alpha\n");
  repo.write("bad.bin", std::string("ok\xFF\xFEz", 5));
  const std::string c1 = repo.commit("one");
  repo.write("dir/a.txt", "beta\n");
  repo.commit("two");
  const Git git(repo.root());
  EXPECT_EQ(git.file_at("HEAD", "dir/a.txt"), "beta\n");
  EXPECT_EQ(git.file_at(c1, "dir/a.txt"), "alpha\n");
  EXPECT_EQ(git.file_at("HEAD", "bad.bin"), "ok\xEF\xBF\xBD\xEF\xBF\xBDz");
  EXPECT_EQ(git.file_at("HEAD", "missing.txt"), std::nullopt);
  EXPECT_EQ(git.file_at("HEAD", "dir"), std::nullopt);
  EXPECT_EQ(git.file_at("nosuch", "dir/a.txt"), std::nullopt);
}

// A symbolic link reads as the file it names inside the tree, as a working tree shows it; a link
// that leaves the tree, names no file or loops reads as nothing.
TEST(Git, FilesAtFollowingLinksReadsWhatTheLinkNames) {
  TempRepo repo;
  repo.write("src/a.ts", "export const a = 1;\n");
  repo.write("one-line.txt", "../outside");
  repo.write("caf\xe9.ts", "export const b = 2;\n");  // a name outside UTF-8
  repo.commit("base");
  struct Link {
    const char* path;
    const char* target;
  };
  for (const Link& l : std::initializer_list<Link>{{"alias.ts", "src/a.ts"},
                                                   {"src/same.ts", "./a.ts"},
                                                   {"deep/up.ts", "../src/a.ts"},
                                                   {"chain.ts", "alias.ts"},
                                                   {"out.ts", "../outside.ts"},
                                                   {"abs.ts", "/etc/hostname"},
                                                   {"dir.ts", "src"},
                                                   {"dangling.ts", "src/none.ts"},
                                                   {"loop1", "loop2"},
                                                   {"loop2", "loop1"},
                                                   {"to-odd.ts", "caf\xe9.ts"},
                                                   {"odd\xff.ts", "src/a.ts"}}) {
    std::filesystem::create_directories((repo.root() / l.path).parent_path());
    std::filesystem::create_symlink(l.target, repo.root() / l.path);
  }
  const std::string head = repo.commit("links");
  const Git git(repo.root());
  struct Case {
    const char* path;
    std::optional<std::string> text;
  } cases[] = {
      {"alias.ts", "export const a = 1;\n"},
      {"src/same.ts", "export const a = 1;\n"},
      {"deep/up.ts", "export const a = 1;\n"},
      {"chain.ts", "export const a = 1;\n"},
      {"out.ts", std::nullopt},
      {"abs.ts", std::nullopt},
      {"dir.ts", std::nullopt},
      {"dangling.ts", std::nullopt},
      {"loop1", std::nullopt},
      {"src/a.ts", "export const a = 1;\n"},
      {"one-line.txt", "../outside"},  // a file whose text looks like a target is no link
      {"to-odd.ts", "export const b = 2;\n"},
      {"odd\xff.ts", "export const a = 1;\n"},
  };
  std::vector<std::string> paths;
  for (const auto& c : cases) paths.push_back(c.path);
  auto r = vintrel_core::git::files_at_following_links(git, head, paths);
  ASSERT_TRUE(r.ok()) << r.error().text();
  ASSERT_EQ(r.value().size(), paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(r.value()[i].first, paths[i]);
    EXPECT_EQ(r.value()[i].second, cases[i].text) << paths[i];
  }
  // The plain reading gives the link's own text: the target's name.
  EXPECT_EQ(git.files_at(head, {"alias.ts"}).value()[0].second, "src/a.ts");
}

TEST(Git, FilesAtReadsOneBatchInRequestOrder) {
  TempRepo sub;
  sub.write("s.txt", "sub\n");
  sub.commit("sub");

  TempRepo repo;
  const std::string big(3 * 1024 * 1024 + 17, 'x');
  repo.write("first.txt", "first\n");
  repo.write("third.txt", "third\n");
  repo.write("dir/inner.txt", "inner\n");
  repo.write("new\nline.txt", "newline name\n");
  repo.write("new", "shorter sibling\n");
  repo.write("cr\r", "with carriage return\n");
  repo.write("cr", "without carriage return\n");
  repo.write("-n", "dash\n");
  repo.write("sp ace blob 5", "spaces\n");
  repo.write("caf\xC3\xA9.txt", "accent\n");
  repo.write("empty", "");
  repo.write("nul.bin", std::string("a\0b\nc", 5));
  repo.write("bad.bin", "\xC3(\n");
  repo.write("big.txt", big);
  repo.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", sub.root().string(), "mod"});
  const std::string head = repo.commit("files");
  const Git git(repo.root());

  const std::vector<std::string> paths = {
      "first.txt", "missing.txt", "third.txt", "dir",     "dir/inner.txt",        "new\nline.txt",
      "new",       "cr\r",        "cr",        "-n",      "sp ace blob 5",        "caf\xC3\xA9.txt",
      "empty",     "mod",         "nul.bin",   "bad.bin", std::string("x\0y", 3), "big.txt",
      "first.txt"};
  GitCallLog log;
  auto r = git.files_at(head, paths);
  ASSERT_TRUE(r.ok()) << r.error().text();
  const std::vector<std::optional<std::string>> want = {"first\n",
                                                        std::nullopt,
                                                        "third\n",
                                                        std::nullopt,
                                                        "inner\n",
                                                        "newline name\n",
                                                        "shorter sibling\n",
                                                        "with carriage return\n",
                                                        "without carriage return\n",
                                                        "dash\n",
                                                        "spaces\n",
                                                        "accent\n",
                                                        "",
                                                        std::nullopt,
                                                        std::string("a\0b\nc", 5),
                                                        "\xEF\xBF\xBD(\n",
                                                        std::nullopt,
                                                        big,
                                                        "first\n"};
  ASSERT_EQ(r->size(), paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    EXPECT_EQ((*r)[i].first, paths[i]);
    EXPECT_EQ((*r)[i].second, want[i]);
  }
  const auto calls = log.calls();
  ASSERT_EQ(calls.size(), 1u);
  std::string prefix;
  for (const auto& word : detail::common_prefix()) prefix += word + " ";
  EXPECT_EQ(calls[0].rfind(prefix + "cat-file --batch", 0), 0u) << calls[0];

  // The same by a branch name; an unknown revision leaves every path without text.
  auto by_name = git.files_at("main", {"third.txt"});
  ASSERT_TRUE(by_name.ok());
  EXPECT_EQ((*by_name)[0].second, "third\n");
  auto unknown = git.files_at("nosuch", {"first.txt", "third.txt"});
  ASSERT_TRUE(unknown.ok());
  EXPECT_EQ(*unknown, (std::vector<FileText>{{"first.txt", std::nullopt}, {"third.txt", std::nullopt}}));
}

// Several revisions read in one batch give what reading each one alone gives, with the batch
// process of the front end or without one; the empty tree and a name with a NUL read nothing.
TEST(Git, FilesAtEachGivesWhatEachRevisionGivesAlone) {
  TempRepo repo;
  repo.write("a.txt", "one\n");
  repo.write("dir/b.txt", "b\n");
  const std::string first = repo.commit("first");
  repo.write("a.txt", "two\n");
  repo.write("c.txt", "c\n");
  const std::string second = repo.commit("second");
  const std::vector<std::string> paths = {"a.txt", "c.txt", "dir/b.txt", "dir", "missing", "a.txt"};
  const std::vector<Git::RevisionPaths> asks = {{first, paths},
                                                {second, paths},
                                                {std::string(empty_tree), paths},
                                                {second, {}},
                                                {first + std::string("\0x", 2), {"a.txt"}},
                                                {second, {"c.txt"}}};
  for (const Git& git : {Git(repo.root()), Git(repo.root()).with_object_reader()}) {
    auto each = git.files_at_each(asks);
    ASSERT_TRUE(each.ok()) << each.error().text();
    ASSERT_EQ(each->size(), asks.size());
    for (std::size_t i = 0; i < asks.size(); ++i) {
      auto alone = git.files_at(asks[i].revision, asks[i].paths);
      ASSERT_TRUE(alone.ok()) << alone.error().text();
      EXPECT_EQ((*each)[i], *alone) << i;
    }
    EXPECT_EQ((*each)[0][0].second, "one\n");
    EXPECT_EQ((*each)[1][0].second, "two\n");
    EXPECT_EQ((*each)[0][1].second, std::nullopt);
    EXPECT_EQ((*each)[5][0].second, "c\n");
  }
}

TEST(Git, FilesAtFailsWhenTheBatchCannotRun) {
  const Git git(fs::path("/nonexistent/vintrel/repo"));
  auto r = git.files_at("HEAD", {"a"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), Error::Kind::Tool);
  EXPECT_EQ(r.error().text().rfind("git cat-file --batch failed: cannot start git: ", 0), 0u) << r.error().text();

  TempDir plain;  // not a repository: git exits with an error
  const Git outside(plain.path());
  auto o = outside.files_at("HEAD", {"a"});
  ASSERT_FALSE(o.ok());
  EXPECT_EQ(o.error().text().rfind("git cat-file --batch failed: fatal: not a git repository", 0), 0u)
      << o.error().text();
}

TEST(Git, LsFiles) {
  TempRepo repo;
  repo.write("b.txt", "b\n");
  repo.write("A.txt", "a\n");
  repo.write("dir/new\nline", "n\n");
  repo.write("dir/caf\xC3\xA9", "c\n");
  const std::string head = repo.commit("files");
  const Git git(repo.root());
  auto r = git.ls_files(head);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(*r, (std::vector<std::string>{"A.txt", "b.txt", "dir/caf\xC3\xA9", "dir/new\nline"}));
  auto bad = git.ls_files("nosuch");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text().rfind("git ls-tree exited with 128", 0), 0u) << bad.error().text();
}

// The paths only one of two trees holds are those their listings give apart, in git's order,
// whatever the two trees hold: files that come and go before, between and after the others, a
// file that becomes a folder and a folder a file, a link, a submodule, names with a line end or
// outside UTF-8, a commit that shares no file, the empty tree; and git's failure otherwise. With
// the batch process the trees are read there, and git runs no comparison of its own.
TEST(Git, PathsApartAreThoseOfTheTwoListings) {
  TempRepo repo;
  repo.write("a-b", "1\n");
  repo.write("a.txt", "2\n");
  repo.write("a/x", "3\n");
  repo.write("b/c/d.txt", "4\n");
  repo.write("dir/new\nline", "5\n");
  repo.write("link", "a file first\n");
  const std::string first = repo.commit("first");
  repo.write("0first.txt", "0\n");
  repo.remove("a");
  repo.write("a", "a folder no more\n");
  repo.remove("b/c/d.txt");
  repo.write("b/c/d.txt/inner", "a file no more\n");
  repo.write("\xff\xfeodd", "6\n");
  repo.remove("link");
  fs::create_symlink("a.txt", repo.root() / "link");
  repo.write("a.txt", "2, edited\n");
  repo.write("~last", "7\n");
  repo.git({"add", "-A"});
  repo.git({"update-index", "--add", "--cacheinfo", "160000," + first + ",sub"});
  repo.git({"commit", "-q", "-m", "second"});
  const std::string second = repo.head();
  repo.git({"checkout", "-q", "--orphan", "apart"});
  repo.git({"rm", "-q", "-r", "--cached", "."});
  repo.write("only/here.txt", "8\n");
  repo.git({"add", "only/here.txt"});
  repo.git({"commit", "-q", "-m", "apart"});
  const std::string apart = repo.head();
  const Git plain(repo.root());
  const auto listed = [&](const std::string& rev) {
    auto out = plain.ls_files(rev);
    EXPECT_TRUE(out.ok()) << rev;
    return out.ok() ? std::move(out).value() : std::vector<std::string>{};
  };
  const auto only = [](const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::vector<std::string> out;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
    return out;
  };
  const std::string empty(empty_tree);
  const std::string first_tree = repo.trimmed(repo.git({"rev-parse", first + "^{tree}"}));
  for (const bool batch : {false, true}) {
    SCOPED_TRACE(batch ? "through the batch process" : "git alone");
    const GitCallLog log;
    const Git git = batch ? plain.with_object_reader() : plain;
    for (const auto& [from, to] :
         {std::pair{first, second}, std::pair{second, first}, std::pair{second, apart}, std::pair{empty, second},
          std::pair{second, empty}, std::pair{first_tree, second}, std::pair{second, second}}) {
      const auto apart_paths = git.paths_apart(from, to);
      ASSERT_TRUE(apart_paths.ok()) << from << ".." << to << ": " << apart_paths.error().text();
      const auto a = listed(from), b = listed(to);
      EXPECT_EQ(apart_paths.value().only_from, only(a, b)) << from << ".." << to;
      EXPECT_EQ(apart_paths.value().only_to, only(b, a)) << from << ".." << to;
    }
    EXPECT_EQ(log.holding("diff-tree"), batch ? 0u : 7u) << "git compared the trees itself";
    const auto bad = git.paths_apart(first, "nosuch");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().text().rfind("git diff-tree exited with 128", 0), 0u) << bad.error().text();
    git.end_reader();
  }
}

// A tree whose entries are not in git's order (written as is, which git itself never does) is
// compared by its entries all the same: with the tree of the same entries in order none is apart,
// and one it lacks is apart.
TEST(Git, PathsApartOfATreeOutOfOrderAreThoseOfItsEntries) {
  TempRepo repo;
  repo.write("a", "1\n");
  repo.write("b", "2\n");
  repo.write("c/x", "3\n");
  const std::string commit = repo.commit("files");
  const auto id_of = [&](const std::string& rev) { return TempRepo::trimmed(repo.git({"rev-parse", rev})); };
  const auto bytes = [](const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
      out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
  };
  const std::string a = bytes(id_of(commit + ":a")), b = bytes(id_of(commit + ":b")), c = bytes(id_of(commit + ":c"));
  const auto tree = [&](const std::string& body) {
    return TempRepo::trimmed(repo.git({"hash-object", "-t", "tree", "--literally", "-w", "--stdin"}, body));
  };
  using namespace std::string_literals;
  const std::string out_of_order = tree("40000 c\0"s + c + "100644 b\0"s + b + "100644 a\0"s + a);
  const std::string lacking_a = tree("100644 b\0"s + b + "40000 c\0"s + c);
  const std::string in_order = id_of(commit + "^{tree}");
  const Git git = Git(repo.root()).with_object_reader();
  for (const auto& [from, to, only_from, only_to] :
       {std::tuple{out_of_order, in_order, std::vector<std::string>{}, std::vector<std::string>{}},
        std::tuple{in_order, out_of_order, std::vector<std::string>{}, std::vector<std::string>{}},
        std::tuple{out_of_order, lacking_a, std::vector<std::string>{"a"}, std::vector<std::string>{}},
        std::tuple{lacking_a, out_of_order, std::vector<std::string>{}, std::vector<std::string>{"a"}}}) {
    const auto apart = git.paths_apart(from, to);
    ASSERT_TRUE(apart.ok()) << apart.error().text();
    EXPECT_EQ(apart.value().only_from, only_from) << from << ".." << to;
    EXPECT_EQ(apart.value().only_to, only_to) << from << ".." << to;
  }
  git.end_reader();
}

TEST(Git, DiffSortsByPathBytesAndDiffPathsKeepsGitsOrder) {
  TempRepo repo;
  for (const char* p : {"a.txt", "B.txt", "ab", "a", "*.txt", "z/y.txt"}) repo.write(p, "1\n");
  const std::string c1 = repo.commit("one");
  for (const char* p : {"a.txt", "B.txt", "ab", "a", "*.txt", "z/y.txt"}) repo.write(p, "2\n");
  const std::string c2 = repo.commit("two");
  const Git git(repo.root());
  const GitRange range{c1, c2, c1};

  auto all = git.diff(range, 3);
  ASSERT_TRUE(all.ok()) << all.error().text();
  std::vector<std::string> order;
  for (const auto& f : *all) order.push_back(f.path);
  EXPECT_EQ(order, (std::vector<std::string>{"*.txt", "B.txt", "a", "a.txt", "ab", "z/y.txt"}));

  // Paths are taken literally: "*.txt" names one file, not a pattern.
  auto some = git.diff_paths(range, 0, {"z/y.txt", "*.txt", "a"});
  ASSERT_TRUE(some.ok()) << some.error().text();
  order.clear();
  for (const auto& f : *some) order.push_back(f.path);
  EXPECT_EQ(order, (std::vector<std::string>{"*.txt", "a", "z/y.txt"}));
  ASSERT_EQ(some->size(), 3u);
  EXPECT_EQ((*some)[0].hunks[0].header, "@@ -1 +1 @@");

  auto bad = git.diff(GitRange{"nosuch", c2, "nosuch"}, 3);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text().rfind("git diff exited with 128", 0), 0u) << bad.error().text();
  auto bad_paths = git.diff_paths(GitRange{"nosuch", c2, "nosuch"}, 3, {"a"});
  ASSERT_FALSE(bad_paths.ok());
  EXPECT_EQ(bad_paths.error().text().rfind("git diff exited with 128", 0), 0u) << bad_paths.error().text();
}

TEST(Git, DiffSpellsNamesThatAreNotUtf8ApartAndAsTheFactsDo) {
  TempRepo repo;
  // Two names that a lossy decoding would both turn into "x\uFFFD.txt", a moved one, and one
  // that git quotes (a tab) besides holding an invalid byte.
  repo.write("x\xFF.txt", "1\n");
  repo.write("x\xFE.txt", "1\n");
  repo.write("old\xE9.txt", "moved\nkept\nlines\n");
  repo.write("t\tab\xFF", "1\n");
  const std::string c1 = repo.commit("one");
  repo.write("x\xFF.txt", "2 \xFF\n");
  repo.write("x\xFE.txt", "2\n");
  repo.write("t\tab\xFF", "2\n");
  repo.git({"mv", "old\xE9.txt", "new\xE9.txt"});
  const std::string c2 = repo.commit("two");
  const Git git(repo.root());
  const GitRange range{c1, c2, c1};
  const std::string fffd = "\xEF\xBF\xBD";
  struct Want {
    std::string path;
    std::optional<std::string> old_path;
  };
  const std::vector<Want> want{{"new" + fffd + "e9.txt", "old" + fffd + "e9.txt"},
                               {"t\tab" + fffd + "ff", std::nullopt},
                               {"x" + fffd + "fe.txt", std::nullopt},
                               {"x" + fffd + "ff.txt", std::nullopt}};
  auto all = git.diff(range, 3);
  ASSERT_TRUE(all.ok()) << all.error().text();
  ASSERT_EQ(all->size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ((*all)[i].path, want[i].path) << "file " << i;
    EXPECT_EQ((*all)[i].path, text::name_text(text::name_bytes(want[i].path))) << "file " << i;
    EXPECT_EQ((*all)[i].old_path, want[i].old_path) << "file " << i;
  }
  // The line text is UTF-8, its invalid byte replaced.
  const auto& ff = (*all)[3];
  ASSERT_EQ(ff.hunks.size(), 1u);
  EXPECT_EQ(ff.hunks[0].lines.at(1).code, "2 " + fffd);

  // The names git knows give the same spelling back.
  auto some = git.diff_paths(range, 0, {"x\xFF.txt", "t\tab\xFF"});
  ASSERT_TRUE(some.ok()) << some.error().text();
  ASSERT_EQ(some->size(), 2u);
  EXPECT_EQ((*some)[0].path, want[1].path);
  EXPECT_EQ((*some)[1].path, want[3].path);
}

TEST(Git, DiffIgnoresTheUsersDiffSettings) {
  TempRepo repo;
  repo.write("a/x.txt", "1\n");
  repo.write("gaps.txt", "one\n\ntwo\nthree\n");
  const std::string c1 = repo.commit("one");
  repo.write("a/x.txt", "2\n");
  repo.write("gaps.txt", "one\n\ntwo\nTHREE\n");
  const std::string c2 = repo.commit("two");
  repo.git({"config", "diff.noprefix", "true"});
  repo.git({"config", "diff.mnemonicPrefix", "true"});
  repo.git({"config", "color.ui", "always"});
  // Would print an empty context line as an empty line, which reads as no line at all.
  repo.git({"config", "diff.suppressBlankEmpty", "true"});
  const Git git(repo.root());
  for (const auto& r :
       {git.diff(GitRange{c1, c2, c1}, 3), git.diff_paths(GitRange{c1, c2, c1}, 3, {"a/x.txt", "gaps.txt"})}) {
    ASSERT_TRUE(r.ok()) << r.error().text();
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ((*r)[0].path, "a/x.txt");
    EXPECT_EQ((*r)[0].old_path, std::nullopt);
    EXPECT_EQ((*r)[0].added, 1u);
    const auto& gaps = (*r)[1];
    EXPECT_EQ(gaps.removed_lines(), (std::vector<std::uint32_t>{4}));
    EXPECT_EQ(gaps.added_lines(), (std::vector<std::uint32_t>{4}));
    ASSERT_EQ(gaps.hunks.at(0).lines.size(), 5u);
    EXPECT_EQ(gaps.hunks[0].lines[1].code, "");
    EXPECT_EQ(gaps.hunks[0].lines[1].o, 2u);
  }
}

// The driver git takes for a file no attribute names ("default") is the user's to configure: it
// could make every file binary, or head the hunks by a pattern of the user's. The diff reads the
// files by their bytes and heads the hunks as git does by itself, whatever it says.
TEST(Git, DiffIgnoresTheUsersDefaultDriver) {
  TempRepo repo;
  std::string py = "# a comment line\ndef first():\n";
  for (int i = 0; i < 12; ++i) py += "    v" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  repo.write("m.py", py);
  repo.write("data.bin", std::string("a\0b\n", 4));
  const std::string c1 = repo.commit("one");
  repo.write("m.py", py.replace(py.find("v10 = 10"), 8, "v10 = 99"));
  repo.write("data.bin", std::string("a\0c\n", 4));
  const std::string c2 = repo.commit("two");
  const Git git(repo.root());
  const GitRange range{c1, c2, c1};
  const auto read = [&] {
    auto r = git.diff(range, 3);
    EXPECT_TRUE(r.ok()) << r.error().text();
    return r.ok() ? std::move(r).value() : std::vector<vintrel_core::diff::FileDiff>{};
  };
  const auto plain = read();
  ASSERT_EQ(plain.size(), 2u);
  ASSERT_TRUE(plain[0].binary);
  ASSERT_FALSE(plain[1].binary);
  ASSERT_EQ(plain[1].hunks.size(), 1u);
  ASSERT_TRUE(plain[1].hunks[0].header.ends_with(" @@ def first():")) << plain[1].hunks[0].header;
  for (const std::vector<std::string>& setting : {std::vector<std::string>{"diff.default.binary", "true"},
                                                  {"diff.default.binary", "false"},
                                                  {"diff.default.xfuncname", "^NOPE"},
                                                  {"diff.default.funcname", "^[a-z]"}}) {
    repo.git({"config", setting[0], setting[1]});
    const auto configured = read();
    ASSERT_EQ(configured.size(), 2u) << setting[0];
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(configured[i].binary, plain[i].binary) << setting[0] << "=" << setting[1] << ": " << plain[i].path;
      ASSERT_EQ(configured[i].hunks.size(), plain[i].hunks.size()) << setting[0] << "=" << setting[1];
      for (std::size_t h = 0; h < plain[i].hunks.size(); ++h)
        EXPECT_EQ(configured[i].hunks[h].header, plain[i].hunks[h].header) << setting[0] << "=" << setting[1];
    }
    repo.git({"config", "--unset", setting[0]});
  }
}

TEST(Git, DiffShowsTheCommittedBytesNotAConvertedText) {
  TempRepo repo;
  repo.write("f.txt", "one\nc\n");
  const std::string c1 = repo.commit("one");
  repo.write("f.txt", "one\nC\n");
  const std::string c2 = repo.commit("two");
  // A conversion the user set up, chosen for every file by an attributes file of the tree: it
  // would show other text than the files hold, here none of the change at all.
  TempDir tools("vintrel-textconv-");
  const fs::path upper = tools.script("upper", "tr a-z A-Z < \"$1\"");
  repo.git({"config", "diff.upper.textconv", upper.string()});
  repo.write(".gitattributes", "* diff=upper\n");
  const Git git(repo.root());
  for (const auto& r : {git.diff(GitRange{c1, c2, c1}, 3), git.diff_paths(GitRange{c1, c2, c1}, 3, {"f.txt"})}) {
    ASSERT_TRUE(r.ok()) << r.error().text();
    ASSERT_EQ(r->size(), 1u);
    ASSERT_EQ((*r)[0].hunks.size(), 1u);
    EXPECT_EQ((*r)[0].hunks[0].lines.at(1).code, "c");
    EXPECT_EQ((*r)[0].hunks[0].lines.at(2).code, "C");
  }
}

TEST(Git, IsWorktreeAt) {
  TempRepo repo;
  repo.write("f", "1\n");
  const std::string c1 = repo.commit("one");
  repo.write("f", "2\n");
  repo.write("HEAD", "a file named like the ref\n");
  const std::string c2 = repo.commit("two");
  repo.write("f", "3\n");
  repo.commit("three");
  repo.git({"checkout", "-q", "--detach", c2});
  const Git git(repo.root());
  EXPECT_TRUE(git.is_worktree_at(c2));
  EXPECT_FALSE(git.is_worktree_at(c1));
  EXPECT_FALSE(git.is_worktree_at(c2.substr(0, 10)));
  repo.write("untracked.txt", "u\n");
  EXPECT_TRUE(git.is_worktree_at(c2));
  repo.write("f", "dirty\n");
  EXPECT_FALSE(git.is_worktree_at(c2));
  EXPECT_FALSE(Git(repo.root() / "gone").is_worktree_at(c2));
  repo.git({"checkout", "-q", "--", "f"});
  ASSERT_TRUE(git.is_worktree_at(c2));
  // A tracked file gone from the tree is a change however the others stand: git is not asked
  // to compare contents (the index is read where a batch process answers). One rewritten with
  // the same bytes is not: git compares them.
  const Git read = git.with_object_reader();
  const auto diffs_asked = [](const GitCallLog& log) {
    std::size_t n = 0;
    for (const auto& call : log.calls()) n += call.find("diff --quiet") != std::string::npos;
    return n;
  };
  {
    const GitCallLog log;
    fs::remove(repo.root() / "HEAD");
    EXPECT_FALSE(read.is_worktree_at(c2)) << "a deleted file is a change";
    EXPECT_EQ(diffs_asked(log), 0u);
  }
  repo.git({"checkout", "-q", "--", "HEAD"});
  {
    const GitCallLog log;
    repo.write("f", "2\n");
    put_back_an_hour(repo, "f");
    EXPECT_TRUE(read.is_worktree_at(c2)) << "the same bytes are no change";
    EXPECT_EQ(diffs_asked(log), 1u);
  }
}

TEST(Git, CommonDirAndWorktreeRemove) {
  TempRepo repo;
  repo.write("f", "1\n");
  const std::string c1 = repo.commit("one");
  TempDir place;
  const Git git(repo.root());

  const fs::path wt = place.path() / "wt";
  repo.git({"worktree", "add", "-q", "--detach", wt.string(), c1});
  const auto common = Git(wt).common_dir();
  ASSERT_TRUE(common);
  EXPECT_TRUE(same_path(*common, repo.root() / ".git"));
  const auto main_common = git.common_dir();
  ASSERT_TRUE(main_common);
  EXPECT_TRUE(same_path(*main_common, repo.root() / ".git"));
  EXPECT_EQ(Git(place.path() / "none").common_dir(), std::nullopt);

  // A normal removal, given the path with a doubled and a trailing slash.
  auto r = git.worktree_remove(fs::path(place.path().string() + "//wt/"));
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_FALSE(fs::exists(wt));
  EXPECT_EQ(admin_folders(repo.root()), 0u);

  // A worktree whose folder is already gone: its administrative folder still goes.
  const fs::path gone = place.path() / "gone";
  repo.git({"worktree", "add", "-q", "--detach", gone.string(), c1});
  fs::remove_all(gone);
  ASSERT_EQ(admin_folders(repo.root()), 1u);
  ASSERT_TRUE(git.worktree_remove(gone).ok());
  EXPECT_EQ(admin_folders(repo.root()), 0u);

  // A folder git does not know is deleted all the same; a dirty worktree is forced away.
  const fs::path stray = place.path() / "stray";
  fs::create_directories(stray / "deep");
  std::ofstream(stray / "deep" / "x") << "x";
  ASSERT_TRUE(git.worktree_remove(stray).ok());
  EXPECT_FALSE(fs::exists(stray));
  const fs::path dirty = place.path() / "dirty";
  repo.git({"worktree", "add", "-q", "--detach", dirty.string(), c1});
  std::ofstream(dirty / "f") << "changed";
  ASSERT_TRUE(git.worktree_remove(dirty).ok());
  EXPECT_FALSE(fs::exists(dirty));
  EXPECT_EQ(admin_folders(repo.root()), 0u);

  // What reviewed code made in a worktree: a tree deeper than any path can name, and a link to
  // a folder outside whose files must stay.
  const fs::path shaped = place.path() / "shaped";
  repo.git({"worktree", "add", "-q", "--detach", shaped.string(), c1});
  const fs::path outside = place.path() / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "keep") << "keep";
  fs::create_directory_symlink(outside, shaped / "link");
  int fd = ::open(shaped.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int level = 0; level < 3000; ++level) {
    ASSERT_EQ(::mkdirat(fd, "d", 0755), 0) << "level " << level;
    const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  ::close(fd);
  // As on a machine with the usual descriptor limit, which a removal holding a folder open per
  // level runs out of.
  struct rlimit was {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &was), 0);
  struct rlimit low = was;
  low.rlim_cur = std::min<rlim_t>(was.rlim_cur, 1024);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  auto shaped_gone = git.worktree_remove(shaped);
  ::setrlimit(RLIMIT_NOFILE, &was);
  ASSERT_TRUE(shaped_gone.ok()) << shaped_gone.error().text();
  EXPECT_FALSE(fs::exists(fs::symlink_status(shaped)));
  EXPECT_EQ(vintrel_test::read_file(outside / "keep"), "keep") << "the removal followed the link out of the worktree";

  // A folder reached through a symbolic link is found as the same worktree.
  const fs::path real = place.path() / "real";
  repo.git({"worktree", "add", "-q", "--detach", real.string(), c1});
  const fs::path link = place.path() / "link";
  fs::create_directory_symlink(real, link);
  ASSERT_TRUE(git.worktree_remove(real).ok());
  EXPECT_EQ(admin_folders(repo.root()), 0u);
}

TEST(Git, SamePath) {
  TempDir dir;
  fs::create_directories(dir.path() / "real" / "sub");
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");
  const std::string d = dir.path().string();
  struct Case {
    std::string a, b;
    bool same;
  };
  const Case cases[] = {
      {"/x/y", "/x/y", true},
      {"/x//y/", "/x/y", true},
      {"/x/./y", "/x/y", true},
      {"x/y", "/x/y", false},
      {"/x/y", "/x/z", false},
      {d + "/link/sub", d + "/real/sub", true},
      {d + "/link/sub/", d + "/real//sub", true},
      {d + "/link/none", d + "/real/none", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " vs " + c.b);
    EXPECT_EQ(same_path(c.a, c.b), c.same);
  }
}

TEST(Git, DiffFromTheEmptyTreeAddsEveryFile) {
  TempRepo repo;
  repo.write("b.txt", "b\n");
  repo.write("a/x.txt", "x\ny\n");
  const std::string head = repo.commit("first");
  const Git git(repo.root());
  auto range = git.range(std::string(empty_tree), "HEAD", Git::BaseNamed::ByUser);
  ASSERT_TRUE(range.ok());
  auto files = git.diff(*range, 3);
  ASSERT_TRUE(files.ok()) << files.error().text();
  ASSERT_EQ(files->size(), 2u);
  EXPECT_EQ((*files)[0].path, "a/x.txt");
  EXPECT_EQ((*files)[0].status, vintrel_core::diff::DiffStatus::Added);
  EXPECT_EQ((*files)[0].added_lines(), (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ((*files)[1].path, "b.txt");
  auto one = git.diff_paths(*range, 3, {"b.txt"});
  ASSERT_TRUE(one.ok());
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].path, "b.txt");
}

TEST(Git, FilesAtBeyondTheCaptureLimitReadsOnWithoutPartialFiles) {
  TempRepo repo;
  std::vector<std::string> paths;
  std::vector<std::optional<std::string>> want;
  for (int i = 0; i < 12; ++i) {
    const std::string p = numbered("f", i) + (i % 3 == 0 ? "\nodd" : "");
    const std::string text = std::string(20 + 7 * i, static_cast<char>('a' + i)) + "\n";
    repo.write(p, text);
    paths.push_back(p);
    want.push_back(text);
    if (i == 4) {
      paths.push_back("missing\nname");
      want.push_back(std::nullopt);
    }
    if (i == 7) {
      repo.write("huge", std::string(500, 'h'));
      paths.push_back("huge");
      want.push_back(std::nullopt);  // larger than the limit on its own
    }
  }
  const std::string head = repo.commit("files");
  const Git git(repo.root());
  // The largest ordinary answer (header, text, newline) takes 148 bytes.
  for (const std::uint64_t cap : {150u, 200u, 333u, 100000u}) {
    SCOPED_TRACE(cap);
    auto r = vintrel_core::git::detail::files_at(git, head, paths, cap);
    ASSERT_TRUE(r.ok()) << r.error().text();
    ASSERT_EQ(r->size(), paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
      EXPECT_EQ((*r)[i].first, paths[i]);
      if (paths[i] == "huge" && cap >= 100000u) {
        EXPECT_EQ((*r)[i].second, std::string(500, 'h'));
      } else {
        EXPECT_EQ((*r)[i].second, want[i]) << paths[i];
      }
    }
  }
}

TEST(Git, SharedBetweenThreads) {
  TempRepo repo;
  for (int i = 0; i < 20; ++i) repo.write(numbered("f", i), std::to_string(i) + "\n");
  const std::string c1 = repo.commit("one");
  for (int i = 0; i < 20; i += 2) repo.write(numbered("f", i), "changed\n");
  const std::string c2 = repo.commit("two");
  const Git git(repo.root());
  std::vector<std::string> paths;
  for (int i = 0; i < 20; ++i) paths.push_back(numbered("f", i));
  std::vector<int> good(6, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < 5; ++k) {
        auto d = git.diff(GitRange{c1, c2, c1}, 3);
        auto f = git.files_at(t % 2 ? c1 : c2, paths);
        if (d.ok() && d->size() == 10 && f.ok() && (*f)[1].second == "1\n" &&
            (*f)[0].second == (t % 2 ? "0\n" : "changed\n"))
          ++good[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(good, std::vector<int>(6, 5));
}

// With an object reader, every object question of a run goes to one batch process and gets the
// answer it gets without one.
TEST(Git, ObjectReaderAnswersEveryObjectQuestionInOneProcess) {
  Forked f;
  f.repo.write("dir/odd\nname.txt", "odd\n");
  f.repo.write("bad.bin", std::string("ok\xFF\xFEz", 5));
  const std::string head = f.repo.commit("more");
  const Git plain(f.repo.root());
  const std::vector<std::string> refs = {"HEAD", "main", "feature~1", "-n", "nosuch", head};
  std::vector<vintrel_core::error::ErrorResult<std::string>> wanted;
  for (const auto& ref : refs) wanted.push_back(plain.resolve(ref));
  const std::vector<std::string> paths = {"dir/odd\nname.txt", "missing", "a.txt", "dir"};
  const auto plain_files = plain.files_at(head, paths);
  ASSERT_TRUE(plain_files.ok());

  GitCallLog log;
  const Git git = plain.with_object_reader();
  const Git copy = git.with_object_reader();  // the same process
  for (std::size_t i = 0; i < refs.size(); ++i) {
    const std::string& ref = refs[i];
    SCOPED_TRACE(ref);
    const auto& want = wanted[i];
    const auto got = copy.resolve(ref);
    ASSERT_EQ(got.ok(), want.ok());
    if (want.ok()) {
      EXPECT_EQ(*got, *want);
    } else {
      EXPECT_EQ(got.error().text(), "unknown git ref: " + ref);
    }
  }
  EXPECT_EQ(git.file_at("HEAD", "a.txt"), "one\ntwo\n");
  EXPECT_EQ(git.file_at("HEAD", "bad.bin"), "ok\xEF\xBF\xBD\xEF\xBF\xBDz");
  EXPECT_EQ(git.file_at("HEAD", "dir"), std::nullopt);
  EXPECT_EQ(git.file_at("nosuch", "a.txt"), std::nullopt);
  auto files = git.files_at(head, paths);
  ASSERT_TRUE(files.ok()) << files.error().text();
  EXPECT_EQ(*files, *plain_files);
  EXPECT_EQ((*files)[0].second, "odd\n");
  std::size_t batches = 0;
  for (const auto& c : log.calls()) {
    EXPECT_EQ(c.find("rev-parse"), std::string::npos) << c;
    if (c.find("cat-file") != std::string::npos) ++batches;
  }
  EXPECT_EQ(batches, 1u);

  // A reader started in a folder below the top, then moved there, answers alike; paths that git
  // would read from the folder it runs in are asked at the top.
  f.repo.write("dir/inner.txt", "inner\n");
  const std::string later = f.repo.commit("inner");
  const Git moved = Git(f.repo.root() / "dir").with_object_reader().in_folder(f.repo.root());
  EXPECT_EQ(moved.folder(), f.repo.root());
  EXPECT_EQ(moved.file_at(later, "dir/inner.txt"), "inner\n");
  EXPECT_EQ(moved.file_at(later, "./dir/inner.txt"), "inner\n");
  EXPECT_EQ(moved.files_at(later, {"./a.txt"})->at(0).second, "one\ntwo\n");
  EXPECT_EQ(moved.resolve("HEAD").value_or(""), later);

  // A reader that cannot start leaves each question to git on its own.
  const Git elsewhere = Git(f.repo.root() / "no-such-folder").with_object_reader();
  EXPECT_FALSE(elsewhere.resolve("HEAD").ok());
  EXPECT_FALSE(elsewhere.files_at("HEAD", {"a.txt"}).ok());
}

// The questions of many threads at once get each their own answers, whole: the short ones reach
// git while those before them are answered, and one too long for the pipe to take at once waits
// for its turn. Some answers are longer than one read of the output.
TEST(Git, ObjectReaderAnswersEachThreadItsOwnQuestions) {
  TempRepo repo;
  std::vector<std::string> texts, ids;
  for (int i = 0; i < 12; ++i) {
    texts.push_back(i % 4 == 0 ? std::string(150000 + i, static_cast<char>('a' + i))
                               : "text " + std::to_string(i) + "\n");
    repo.write(numbered("f", i), texts.back());
  }
  repo.commit("texts");
  for (int i = 0; i < 12; ++i)
    ids.emplace_back(vintrel_core::text::trim(repo.git({"rev-parse", "HEAD:" + numbered("f", i)})));
  using vintrel_core::git::detail::ObjectReader;
  ObjectReader reader(repo.root(), 1 << 20, ObjectReader::Filters::NotListed);
  std::vector<std::string> many;  // about 130 KB of commands
  for (int n = 0; n < 3000; ++n) many.push_back(ids[n % ids.size()]);
  constexpr int kThreads = 8;
  std::vector<std::string> wrong(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < 25 && wrong[t].empty(); ++k) {
        const int i = (t * 7 + k) % 12, j = (i + 1) % 12;
        const std::string at = "thread " + std::to_string(t) + ", question " + std::to_string(k) + ": ";
        if (t % 4 == 0 && k % 5 == 4) {
          auto a = reader.ask("info", many);
          if (!a.ok()) {
            wrong[t] = at + a.error().text();
            continue;
          }
          for (std::size_t n = 0; n < many.size() && wrong[t].empty(); ++n)
            if (!(*a)[n].found || (*a)[n].id != many[n] || (*a)[n].type != "blob")
              wrong[t] = at + "the info of name " + std::to_string(n) + " is " + (*a)[n].id;
          continue;
        }
        const std::string missing = "nosuch-" + std::to_string(t);
        auto a = reader.ask("contents", {ids[i], missing, ids[j]});
        if (!a.ok()) {
          wrong[t] = at + a.error().text();
        } else if (a->size() != 3 || (*a)[0].body != texts[i] || (*a)[1].found || (*a)[2].body != texts[j]) {
          wrong[t] =
              at + "the contents of " + numbered("f", i) + ", " + missing + ", " + numbered("f", j) + " are not theirs";
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, std::vector<std::string>(kThreads));
  reader.end();
  EXPECT_FALSE(reader.ask("info", {ids[0]}).ok()) << "an ended reader answers no more";
}

// A closed batch process answers nothing more: its front end and the copies sharing it ask git
// one question at a time, with the same answers.
TEST(Git, AClosedReaderLeavesTheQuestionsToGit) {
  TempRepo repo;
  repo.write("a.txt", "one\n");
  const std::string head = repo.commit("head");
  const Git reading = Git(repo.root()).with_object_reader();
  const Git copy = reading.in_folder(repo.root());
  ASSERT_EQ(reading.resolve("HEAD").value_or(""), head);
  reading.close_reader();
  reading.close_reader();  // twice is once
  for (const Git& g : {reading, copy}) {
    EXPECT_EQ(g.resolve("HEAD").value_or(""), head);
    EXPECT_EQ(g.file_at(head, "a.txt"), std::optional<std::string>("one\n"));
    auto texts = g.files_at(head, {"a.txt", "none.txt"});
    ASSERT_TRUE(texts.ok());
    EXPECT_EQ(texts.value()[0].second, std::optional<std::string>("one\n"));
    EXPECT_EQ(texts.value()[1].second, std::nullopt);
  }
  Git(repo.root()).close_reader();  // a front end without a batch process
}

TEST(Git, BlobsByTheirIds) {
  TempRepo repo;
  repo.write("edit.txt", "two\n");
  repo.write("new/name.txt", "a\nb\nc\n");
  repo.write("odd\xFF.txt", "odd\n");
  const std::string head = repo.commit("head");
  const Git git(repo.root());
  std::vector<std::string> ids;
  for (const std::string p : {"edit.txt", "new/name.txt", "odd\xFF.txt"})
    ids.push_back(TempRepo::trimmed(repo.git({"rev-parse", head + ":" + p})));
  ids.push_back("0000000000000000000000000000000000000001");
  ids.push_back(head);  // a commit, not a blob
  for (const Git& g : {git, git.with_object_reader()}) {
    auto texts = g.blobs(ids);
    ASSERT_TRUE(texts.ok()) << texts.error().text();
    EXPECT_EQ(*texts,
              (std::vector<std::optional<std::string>>{"two\n", "a\nb\nc\n", "odd\n", std::nullopt, std::nullopt}));
  }
}

// A blob read as text that looks binary (a NUL among its first 8,000 bytes, git's own test) is
// skipped as it comes: it has no bytes, is marked binary, and is never held whole.
TEST(Git, TextBlobsSkipBinariesAsTheyCome) {
  TempRepo repo;
  std::string late(20000, 'a');
  late[9000] = '\0';  // past the bytes git looks at: text
  repo.write("plain.txt", "plain\n");
  repo.write("late.txt", late);
  repo.write("small.bin", std::string("\0bin", 4));
  {
    std::string big(64u << 20, 'x');
    big[100] = '\0';
    repo.write("big.bin", big);
  }
  const std::string head = repo.commit("head");
  std::vector<std::string> ids;
  for (const std::string p : {"plain.txt", "late.txt", "small.bin", "big.bin"})
    ids.push_back(TempRepo::trimmed(repo.git({"rev-parse", head + ":" + p})));
  ids.push_back(head);  // a commit, not a blob
  const Git git(repo.root());
  for (const Git& g : {git, git.with_object_reader()}) {
    auto read = g.text_blobs(ids);
    ASSERT_TRUE(read.ok()) << read.error().text();
    const auto& b = read.value();
    ASSERT_EQ(b.size(), 5u);
    EXPECT_EQ(b[0].bytes, std::optional<std::string>("plain\n"));
    EXPECT_EQ(b[1].bytes, std::optional<std::string>(late));
    for (std::size_t i : {0u, 1u, 4u}) EXPECT_FALSE(b[i].binary) << ids[i];
    for (std::size_t i : {2u, 3u}) {
      EXPECT_TRUE(b[i].binary) << ids[i];
      EXPECT_FALSE(b[i].bytes) << ids[i] << ": a binary blob was handed on";
    }
    EXPECT_FALSE(b[4].bytes);
    // Asked for blobs of at most 10,000 bytes, git is not asked for the larger ones' bytes.
    auto small = g.text_blobs(ids, 10000);
    ASSERT_TRUE(small.ok()) << small.error().text();
    EXPECT_EQ(small.value()[0].bytes, std::optional<std::string>("plain\n"));
    EXPECT_TRUE(small.value()[2].binary);
    for (std::size_t i : {1u, 3u}) {
      EXPECT_TRUE(small.value()[i].unread) << ids[i];
      EXPECT_FALSE(small.value()[i].bytes) << ids[i];
    }
    for (std::size_t i : {0u, 2u, 4u}) EXPECT_FALSE(small.value()[i].unread) << ids[i];
  }
  // In a process of its own, whose peak memory nothing else moves: reading the 64 MiB binary as
  // text raises it by far less than the blob.
  const auto peak_kib = [] {
    const std::string status = vintrel_test::read_proc_file("/proc/self/status");
    const auto at = status.find("VmHWM:");
    return at == std::string::npos ? -1L : std::strtol(status.c_str() + at + 6, nullptr, 10);
  };
  const pid_t pid = ::fork();
  if (pid == 0) {
    const long before = peak_kib();
    auto read = Git(repo.root()).text_blobs({ids[3]});
    const long after = peak_kib();
    ::_exit(before < 0 || !read.ok() || !read.value()[0].binary ? 2 : after - before < 16 * 1024 ? 0 : 1);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << (WEXITSTATUS(status) == 1 ? "the binary blob was held while it was read"
                                                                 : "the binary blob was not read as binary");
}

// The diff as it comes, in the pinned form: raw records, then the patch.
TEST(Git, DiffStreamHandsOnGitsOutput) {
  TempRepo repo;
  std::string body;
  for (int i = 0; i < 2000; ++i) body += numbered("line ", i) + "\n";
  repo.write("big.txt", body);
  const std::string base = repo.commit("base");
  repo.write("big.txt", body + "end\n");
  repo.write("new.txt", "new\n");
  const std::string head = repo.commit("head");
  repo.git({"config", "diff.noprefix", "true"});
  repo.git({"config", "color.diff", "always"});
  const Git git(repo.root());
  std::string out;
  auto r = git.diff_stream(base, head, 50, 0, DiffOutput::Raw | DiffOutput::Patch, [&](std::string_view piece) {
    out.append(piece);
    return true;
  });
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(out.rfind(":100644 100644 ", 0), 0u);
  EXPECT_NE(out.find(std::string(" M\0big.txt\0", 11)), std::string::npos);
  EXPECT_NE(out.find("\ndiff --git a/new.txt b/new.txt\n"), std::string::npos);
  EXPECT_NE(out.find("\n@@ -2000,0 +2001 @@"), std::string::npos);
  EXPECT_NE(out.find("\n+end\n"), std::string::npos);
  EXPECT_EQ(out.find("\x1b["), std::string::npos);

  std::string names;
  ASSERT_TRUE(git.diff_stream(base, head, 50, 0, DiffOutput::NameStatus,
                              [&](std::string_view p) {
                                names.append(p);
                                return true;
                              })
                  .ok());
  EXPECT_EQ(names, std::string("M\0big.txt\0A\0new.txt\0", 20));

  // A sink that has enough ends git early, without failure.
  std::size_t pieces = 0;
  EXPECT_TRUE(git.diff_stream(base, head, 50, 100000, DiffOutput::Patch,
                              [&](std::string_view) {
                                ++pieces;
                                return false;
                              })
                  .ok());
  EXPECT_EQ(pieces, 1u);

  auto bad = git.diff_stream("nosuch", head, 50, 0, DiffOutput::Raw, [](std::string_view) { return true; });
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text().rfind("git diff exited with 128", 0), 0u) << bad.error().text();
}

namespace {

// The processes this one has started that have not been reaped, as the system lists them, and
// whether one of them waits at a full pipe.
using vintrel_test::new_child;
using vintrel_test::own_child_pids;
using vintrel_test::own_children;
using vintrel_test::until_waiting_at_full_pipe;

}  // namespace

// A run started ahead gives, when read later, what the same run read at once gives, also once
// git has filled the pipe meanwhile; dropped unread, it leaves no process behind; one git fails
// fails when read.
TEST(Git, StartedDiffReadLaterIsTheDiff) {
  TempRepo repo;
  std::string body;
  // More than the room of the pipe a child writes to (1 MiB), so that git waits at it.
  for (int i = 0; i < 200000; ++i) body += numbered("line ", i) + "\n";
  repo.write("big.txt", body);
  const std::string base = repo.commit("base");
  repo.write("big.txt", numbered("first ", 0) + "\n" + body.substr(body.find('\n') + 1) + "end\n");
  repo.write("new.txt", body);
  const std::string head = repo.commit("head");
  const Git git(repo.root());
  const auto collect = [](std::string& out) {
    return [&out](std::string_view piece) {
      out.append(piece);
      return true;
    };
  };
  std::string at_once;
  ASSERT_TRUE(git.diff_stream(base, head, 50, 3, DiffOutput::Raw | DiffOutput::Patch, collect(at_once)).ok());
  ASSERT_GT(at_once.size(), std::size_t{2} << 20) << "the output must outgrow the pipe's room";

  const auto children = own_child_pids();
  const std::size_t before = children.size();
  auto started = git.start_diff(base, head, 50, 3, DiffOutput::Raw | DiffOutput::Patch);
  const auto git_run = new_child(children);
  ASSERT_TRUE(git_run) << "the diff is started ahead, in a process of its own";
  ASSERT_TRUE(until_waiting_at_full_pipe(*git_run))
      << "git ended before its output was read: it never waited at a full pipe";
  std::string later;
  ASSERT_TRUE(git.read_diff(std::move(started), collect(later)).ok());
  EXPECT_EQ(later, at_once);
  EXPECT_EQ(own_children(), before) << "the run read to its end is reaped";

  {
    auto dropped = git.start_diff(base, head, 50, 0, DiffOutput::Raw | DiffOutput::Patch);
    EXPECT_EQ(own_children(), before + 1);
  }
  EXPECT_EQ(own_children(), before) << "a run dropped unread is ended and reaped";

  std::string none;
  auto bad = git.read_diff(git.start_diff("nosuch", head, 50, 0, DiffOutput::Raw), collect(none));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text().rfind("git diff exited with 128", 0), 0u) << bad.error().text();
}

// The files of a range whose diff was started ahead are, read later, the files `diff` reads at
// once, in the same order and kept by the same caps, also once git has filled the pipe
// meanwhile; a run ended unread leaves no process behind; a range git refuses fails as `diff`
// fails.
TEST(Git, StartedFilesDiffReadLaterIsTheDiff) {
  TempRepo repo;
  std::string body;
  // More than the room of the pipe a child writes to (1 MiB), so that git waits at it.
  for (int i = 0; i < 200000; ++i) body += numbered("line ", i) + "\n";
  repo.write("z/big.txt", body);
  repo.write("a/moved.txt", "one\ntwo\nthree\n");
  const std::string base = repo.commit("base");
  repo.write("z/big.txt", numbered("first ", 0) + "\n" + body.substr(body.find('\n') + 1) + "end\n");
  repo.write("new.txt", body);
  repo.git({"rm", "-q", "a/moved.txt"});
  repo.write("b/moved.txt", "one\ntwo\nthree\n");
  const std::string head = repo.commit("head");
  const Git git(repo.root());
  const GitRange range{base, head, base};
  vintrel_core::diff::LineCaps caps;
  caps.lines = 100;
  const auto at_once = git.diff(range, 3, caps);
  ASSERT_TRUE(at_once.ok()) << at_once.error().text();
  ASSERT_EQ(at_once->size(), 3u);

  const auto children = own_child_pids();
  const std::size_t before = children.size();
  auto started = git.start_diff(range, 3);
  const auto git_run = new_child(children);
  ASSERT_TRUE(git_run) << "the diff is started ahead, in a process of its own";
  ASSERT_TRUE(until_waiting_at_full_pipe(*git_run))
      << "git ended before its output was read: it never waited at a full pipe";
  const auto later = git.diff(std::move(started), caps);
  ASSERT_TRUE(later.ok()) << later.error().text();
  EXPECT_EQ(*later, *at_once);
  EXPECT_EQ(own_children(), before) << "the run read to its end is reaped";

  {
    auto ended = git.start_diff(range, 3);
    EXPECT_EQ(own_children(), before + 1);
    ended.kill();
  }
  EXPECT_EQ(own_children(), before) << "a run ended unread is reaped";

  const GitRange unknown{"nosuch", head, "nosuch"};
  const auto bad = git.diff(git.start_diff(unknown, 3));
  const auto bad_at_once = git.diff(unknown, 3);
  ASSERT_FALSE(bad.ok());
  ASSERT_FALSE(bad_at_once.ok());
  EXPECT_EQ(bad.error().text(), bad_at_once.error().text());
}

// The top folder as git names it, byte for byte, even when its name is not UTF-8.
TEST(Git, ToplevelKeepsTheFolderBytes) {
  TempDir dir;
  const fs::path top = dir.path() / "repo\xFF name ";
  fs::create_directories(top / "sub");
  TempRepo repo;
  repo.git({"init", "-q", top.string()});
  auto r = Git(top / "sub").toplevel();
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->string(), platform::real_path_or_same(top).string());
  EXPECT_FALSE(Git(dir.path()).toplevel().ok());
}

// A change whose .gitmodules would have git run a program, or reject the file, reads as any
// other: the gitlink is shown as the commit it names.
TEST(Git, DiffReadsNoSubmoduleSettingsOfTheChange) {
  TempRepo repo;
  repo.write("a.txt", "a\n");
  const std::string base = repo.commit("base");
  TempDir marks;
  repo.write(".gitmodules", "[submodule \"evil\"]\n\tpath = evil\n\turl = ./x\n\tupdate = !touch " +
                                (marks.path() / "ran").string() + "\n");
  repo.git({"add", ".gitmodules"});
  repo.git({"update-index", "--add", "--cacheinfo", "160000," + base + ",evil"});
  repo.git({"commit", "-q", "-m", "head"});
  const std::string head = repo.head();
  const Git git(repo.root());
  auto files = git.diff(GitRange{base, head, base}, 3);
  ASSERT_TRUE(files.ok()) << files.error().text();
  ASSERT_EQ(files->size(), 2u);
  EXPECT_EQ((*files)[1].path, "evil");
  EXPECT_EQ((*files)[1].hunks.at(0).lines.at(0).code, "Subproject commit " + base);
  std::string raw;
  ASSERT_TRUE(git.diff_stream(base, head, 50, 0, DiffOutput::Raw,
                              [&](std::string_view p) {
                                raw.append(p);
                                return true;
                              })
                  .ok());
  EXPECT_NE(raw.find(std::string("A\0evil\0", 7)), std::string::npos);
  EXPECT_TRUE(git.is_worktree_at(head));
  EXPECT_FALSE(fs::exists(marks.path() / "ran"));
}

// The working-tree check compares without running what the repository names: no clean filter
// (even one the configuration requires), no file-system monitor.
TEST(Git, WorktreeCheckRunsNoRepositoryProgram) {
  TempRepo repo;
  repo.write(".gitattributes", "* filter=evil\n");
  repo.write("f.txt", "one\n");
  const std::string head = repo.commit("files");
  TempDir marks;
  const fs::path clean = marks.script("clean", "touch '" + (marks.path() / "cleaned").string() + "'\ncat");
  const fs::path monitor = marks.script("monitor", "touch '" + (marks.path() / "monitored").string() + "'");
  repo.git({"config", "filter.evil.clean", clean.string()});
  repo.git({"config", "filter.evil.process", clean.string()});
  repo.git({"config", "filter.evil.required", "true"});
  repo.git({"config", "core.fsmonitor", monitor.string()});
  // Rewritten with the same bytes: the index no longer vouches for the files, git must look.
  repo.write("f.txt", "one\n");
  repo.write(".gitattributes", "* filter=evil\n");
  put_back_an_hour(repo, "f.txt");
  put_back_an_hour(repo, ".gitattributes");
  const Git git(repo.root());
  EXPECT_TRUE(git.is_worktree_at(head));
  EXPECT_TRUE(git.with_object_reader().is_worktree_at(head));
  repo.write("f.txt", "two\n");
  EXPECT_FALSE(git.is_worktree_at(head));
  EXPECT_FALSE(fs::exists(marks.path() / "cleaned"));
  EXPECT_FALSE(fs::exists(marks.path() / "monitored"));

  // A driver whose name cannot be turned off on the command line: the answer stays no.
  repo.write("f.txt", "one\n");
  repo.git({"config", "filter.a=b.clean", clean.string()});
  EXPECT_FALSE(git.is_worktree_at(head));
  EXPECT_FALSE(fs::exists(marks.path() / "cleaned"));
}

namespace {

// What the front end reads of a change, whole: the listing and patch the facts read, the files
// the review shows, the subject of head and the range of a branch.
std::string read_of_change(const Git& git, const std::string& base, const std::string& head) {
  std::string out;
  const auto streamed = git.diff_stream(base, head, 50, kCountedContext, DiffOutput::Raw | DiffOutput::Patch,
                                        [&](std::string_view piece) {
                                          out.append(piece);
                                          return true;
                                        });
  out += streamed.ok() ? "" : "[diff_stream: " + streamed.error().text() + "]";
  const auto counts = git.unchanged_content_counts(base, head, {"old.bin", "moved.bin"});
  out += "\n[numstat]\n" + (counts.ok() ? *counts : counts.error().text());
  const auto files = git.diff(GitRange{base, head, base}, 3);
  out += "\n[files]\n";
  if (!files.ok()) out += files.error().text();
  for (const auto& f : files.ok() ? *files : std::vector<vintrel_core::diff::FileDiff>{}) {
    out += f.path + " binary=" + std::to_string(f.binary) + " +" + std::to_string(f.added) + " -" +
           std::to_string(f.removed) + "\n";
    for (const auto& h : f.hunks) {
      out += h.header + "\n";
      for (const auto& l : h.lines) out += std::string(1, l.t) + l.code + "\n";
    }
  }
  const auto subject = git.commit_subject(head);
  out += "[subject] " + (subject.ok() ? *subject : subject.error().text()) + "\n";
  // The subject and the files read in one run are those read apart.
  const auto both = git.subject_and_diff(git.start_subject_and_diff(GitRange{base, head, base}, 3));
  out += "[one run] ";
  if (!both.ok()) out += both.error().text();
  else if (!files.ok() || both->files != *files) out += "other files";
  else if (!subject.ok() || both->subject != *subject) out += "another subject: " + both->subject;
  else out += "the same";
  out += "\n";
  const auto range = git.range("main", "HEAD", Git::BaseNamed::ByUser);
  out += "[range] " + (range.ok() ? range->base + ".." + range->head : range.error().text()) + "\n";
  return out;
}

}  // namespace

// The same commits read the same whatever the user's settings, the machine's or the repository's
// attributes files and the replacements of its objects say: each row sets one, as a user does
// (a global configuration found through HOME, an attributes file, a graft, a replace ref), and
// the front end reads the change byte for byte as without it.
TEST(Git, NoUserSettingChangesWhatIsRead) {
  TempRepo repo;
  repo.write("code.c", "{\n  a\n}\n\n{\n  b\n}\n");
  repo.write("mixed.txt", "b\nd\na\na\ne\na\nc\n");
  repo.write("far.txt", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n13\n14\n");
  repo.write("big.txt", std::string(3000, 'x') + "\n");
  repo.write("data.bin", std::string("\0\1\2", 3) + "payload\n");
  repo.write("label.c", "int run(void)\n{\ndone:\n  return 0;\n  x;\n  y;\n  z;\n}\n");
  repo.write("old.bin", std::string("\0\7", 2) + "moved whole\n");
  const std::string base = repo.commit("base");
  repo.git({"checkout", "-q", "-b", "topic"});
  repo.write("code.c", "{\n  a\n}\n\n{\n  c\n}\n\n{\n  b\n}\n");
  repo.write("mixed.txt", "a\ne\nb\na\na\nd\nd\na\nb\n");
  repo.write("far.txt", "1\nTWO\n3\n4\n5\n6\n7\n8\n9\n10\nELEVEN\n12\n13\n14\n");
  repo.write("big.txt", std::string(3000, 'y') + "\n");
  repo.write("data.bin", std::string("\0\1\3", 3) + "payload\n");
  repo.write("label.c", "int run(void)\n{\ndone:\n  return 0;\n  x;\n  y;\n  Z;\n}\n");
  repo.write("added.bin", std::string("\0\5", 2) + "payload\n");
  repo.remove("old.bin");
  repo.write("moved.bin", std::string("\0\7", 2) + "moved whole\n");
  const std::string plain_head = repo.commit("caf\xC3\xA9 topic");
  // The same commit signed: a check of its signature would print what the signing program says.
  std::string signed_text = repo.git({"cat-file", "commit", plain_head});
  const auto committer_end = signed_text.find('\n', signed_text.find("\ncommitter ") + 1);
  signed_text.insert(committer_end + 1,
                     "gpgsig -----BEGIN PGP SIGNATURE-----\n \n AAAA\n -----END PGP SIGNATURE-----\n");
  const std::string head = TempRepo::trimmed(repo.git({"hash-object", "-t", "commit", "-w", "--stdin"}, signed_text));
  repo.git({"reset", "-q", "--hard", head});
  // Another commit to replace head with, and a root to graft it on.
  repo.write("mixed.txt", "other\n");
  const std::string other = repo.commit("other");
  repo.git({"reset", "-q", "--hard", head});

  TempDir home("vintrel-home-");
  const fs::path gpg = home.script("gpg", "echo 'gpg: Signature made by nobody' >&2\nexit 1");
  EnvVar home_var("HOME", home.path().c_str());
  EnvVar xdg("XDG_CONFIG_HOME", nullptr);
  EnvVar global("GIT_CONFIG_GLOBAL", nullptr);
  EnvVar no_system("GIT_CONFIG_NOSYSTEM", "1");
  const Git git(repo.root());
  const std::string plain = read_of_change(git, base, head);
  ASSERT_NE(plain.find("[subject] caf\xC3\xA9 topic\n"), std::string::npos) << plain;
  ASSERT_NE(plain.find("[one run] the same\n"), std::string::npos) << plain;
  ASSERT_NE(plain.find("data.bin binary=1"), std::string::npos) << plain;
  ASSERT_NE(plain.find("big.txt binary=0"), std::string::npos) << plain;
  ASSERT_NE(plain.find(std::string("[numstat]\n-\t-\t\0old.bin\0moved.bin\0", 33)), std::string::npos) << plain;

  struct Row {
    std::string what;
    std::string config;                                      // the user's global configuration
    std::vector<std::pair<std::string, std::string>> files;  // files written, repository-relative
    std::vector<std::vector<std::string>> git;               // git commands run in the repository
  };
  const std::vector<Row> rows = {
      {"the histogram algorithm", "[diff]\n\talgorithm = histogram\n", {}, {}},
      {"the patience algorithm", "[diff]\n\talgorithm = patience\n", {}, {}},
      {"no indent heuristic", "[diff]\n\tindentHeuristic = false\n", {}, {}},
      {"an inter-hunk context", "[diff]\n\tinterHunkContext = 5\n", {}, {}},
      {"a small big-file threshold", "[core]\n\tbigFileThreshold = 1k\n", {}, {}},
      {"an order file",
       "[diff]\n\torderFile = " + (home.path() / "order").string() + "\n",
       {{"@order", "m*\nf*\n"}},
       {}},
      {"no prefixes", "[diff]\n\tnoprefix = true\n", {}, {}},
      {"mnemonic prefixes", "[diff]\n\tmnemonicPrefix = true\n", {}, {}},
      {"a relative diff", "[diff]\n\trelative = true\n", {}, {}},
      {"copies looked for", "[diff]\n\trenames = copies\n", {}, {}},
      {"a wider context", "[diff]\n\tcontext = 9\n", {}, {}},
      {"colours always", "[color]\n\tui = always\n\tdiff = always\n", {}, {}},
      {"a log format", "[format]\n\tpretty = fuller\n[log]\n\tdecorate = full\n", {}, {}},
      {"signatures shown", "[log]\n\tshowSignature = true\n[gpg]\n\tprogram = " + gpg.string() + "\n", {}, {}},
      {"another output encoding", "[i18n]\n\tlogOutputEncoding = ISO-8859-1\n", {}, {}},
      {"the user's attributes file",
       "[core]\n\tattributesFile = " + (home.path() / "attrs").string() + "\n",
       {{"@attrs", "*.c -diff\ndata.bin diff\n"}},
       {}},
      {"the user's default attributes file", "", {{"@.config/git/attributes", "*.c -diff\n"}}, {}},
      {"the tree's attributes", "", {{".gitattributes", "*.c -diff\ndata.bin diff\n*.txt diff=cpp\n"}}, {}},
      {"a driver's hunk headers", "", {{".gitattributes", "label.c diff=cpp\n"}}, {}},
      {"a graft", "", {{".git/info/grafts", head + "\n"}}, {}},
      {"a replaced commit", "", {}, {{"replace", head, other}}},
      {"a replaced blob",
       "",
       {},
       {{"replace", TempRepo::trimmed(repo.git({"rev-parse", head + ":far.txt"})),
         TempRepo::trimmed(repo.git({"rev-parse", head + ":mixed.txt"}))}}},
      // The setting wins over the variable that turns replace refs off.
      {"a replaced commit, replace refs asked for",
       "[core]\n\tuseReplaceRefs = true\n",
       {},
       {{"replace", head, other}}},
      {"a replaced blob, replace refs asked for",
       "[core]\n\tuseReplaceRefs = true\n",
       {},
       {{"replace", TempRepo::trimmed(repo.git({"rev-parse", head + ":far.txt"})),
         TempRepo::trimmed(repo.git({"rev-parse", head + ":mixed.txt"}))}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    std::ofstream(home.path() / ".gitconfig", std::ios::trunc) << row.config;
    for (const auto& [rel, text] : row.files) {
      if (rel.front() == '@') {
        fs::create_directories((home.path() / rel.substr(1)).parent_path());
        std::ofstream(home.path() / rel.substr(1), std::ios::trunc) << text;
      } else {
        repo.write(rel, text);
      }
    }
    for (const auto& args : row.git) repo.git(args);
    EXPECT_EQ(read_of_change(git, base, head), plain);
    for (const auto& [rel, text] : row.files) {
      if (rel.front() == '@') fs::remove(home.path() / rel.substr(1));
      else repo.remove(rel);
    }
    for (const auto& args : row.git)
      if (args[0] == "replace") repo.git({"replace", "-d", args[1]});
  }
}

// A git that cannot start (no descriptor left, no program) answers nothing of the repository:
// the range, its names, its merge-base and its state are git's failure, never a ref that does
// not exist or a repository without a commit.
TEST(Git, AGitThatCannotStartIsNeverReadAsAnAnswer) {
  TempRepo repo;
  repo.write("a.txt", "one\n");
  repo.commit("one");
  repo.git({"checkout", "-q", "-b", "change"});
  repo.write("a.txt", "two\n");
  repo.commit("two");
  const Git git(repo.root());
  EnvVar no_git("PATH", "/nonexistent");
  const Git reading = git.with_object_reader();
  for (const auto* g : {&git, &reading}) {
    SCOPED_TRACE(g == &git ? "one git run a question" : "with an object reader");
    for (const auto named : {Git::BaseNamed::ByUser, Git::BaseNamed::Chosen}) {
      const auto r = g->range("main", "HEAD", named);
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().kind(), Error::Kind::Tool) << r.error().text();
      EXPECT_NE(r.error().text().find("cannot start git"), std::string::npos) << r.error().text();
    }
    const auto head = g->resolve("HEAD");
    ASSERT_FALSE(head.ok());
    EXPECT_EQ(head.error().kind(), Error::Kind::Tool) << head.error().text();
    EXPECT_FALSE(g->range_advice(Git::BaseNamed::Chosen).has_value()) << *g->range_advice(Git::BaseNamed::Chosen);
  }
}

// A repository that cannot give the range asked for says what state it is in and the command
// that helps: a shallow clone (a parent or a merge-base beyond its history), no commit yet, a
// rebase stopped on a conflict.
TEST(Git, ARangeThatCannotBeReadSaysWhyAndWhatHelps) {
  TempRepo origin;
  origin.write("a.txt", "one\n");
  origin.commit("one");
  origin.git({"checkout", "-q", "-b", "side"});
  origin.write("side.txt", "side\n");
  origin.commit("side");
  origin.git({"checkout", "-q", "main"});
  origin.write("a.txt", "two\n");
  origin.commit("two");
  TempDir place;
  const fs::path shallow = place.path() / "shallow";
  origin.git(
      {"clone", "-q", "--depth", "1", "--no-single-branch", "file://" + origin.root().string(), shallow.string()});
  const fs::path empty = place.path() / "empty";
  origin.git({"init", "-q", "-b", "main", empty.string()});
  // A rebase of side onto main that stops on a conflict of a.txt.
  TempRepo rebasing;
  rebasing.write("a.txt", "one\n");
  rebasing.commit("one");
  rebasing.git({"checkout", "-q", "-b", "side"});
  rebasing.write("a.txt", "side\n");
  rebasing.commit("side");
  rebasing.git({"checkout", "-q", "main"});
  rebasing.write("a.txt", "main\n");
  rebasing.commit("main");
  rebasing.git({"checkout", "-q", "side"});
  EXPECT_THROW(rebasing.git({"rebase", "-q", "main"}), std::runtime_error);

  struct Case {
    fs::path folder;
    std::string base, head, said;
  };
  const std::string deepen =
      ": the repository is a shallow clone, its history cut short: fetch more of it (git fetch --deepen=100, or git "
      "fetch --unshallow), or name the base with --base";
  for (const auto& c : std::vector<Case>{
           {shallow, "HEAD~1", "HEAD", "unknown git ref: HEAD~1" + deepen},
           {shallow, "origin/side", "HEAD", "no merge-base between origin/side and HEAD" + deepen},
           {empty, "main", "HEAD",
            "unknown git ref: HEAD: the repository has no commit yet: commit the change first "
            "(git commit)"},
           {rebasing.root(), "side~5", "HEAD",
            "unknown git ref: side~5: a rebase is in progress, HEAD at the commit it stopped on: finish it (git rebase "
            "--continue, or git rebase --abort), or name the base with --base"},
       }) {
    SCOPED_TRACE(c.folder.filename().string() + " " + c.base + ".." + c.head);
    const auto r = Git(c.folder).range(c.base, c.head, Git::BaseNamed::Chosen);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), c.said);
  }
  EXPECT_TRUE(Git(rebasing.root()).rebase_advice(Git::BaseNamed::Chosen).has_value());
  EXPECT_FALSE(Git(origin.root()).range_advice(Git::BaseNamed::Chosen).has_value());
  EXPECT_TRUE(Git(origin.root()).range("side", "main", Git::BaseNamed::Chosen).ok());
}
