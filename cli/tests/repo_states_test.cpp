// `vintrel facts` then `vintrel view skeleton` on repositories in the less common states git
// allows, each compared with what `git diff --name-status` and `--numstat` say of the same range.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cli/tests/change.hpp"
#include "core/json.hpp"
#include "core/tests/support/env_var.hpp"
#include "core/tests/support/json_values.hpp"
#include "core/tests/support/temp_repo.hpp"

namespace {

namespace fs = std::filesystem;
using vintrel_cli::testing::Change;
using vintrel_cli::testing::run_vintrel;
using vintrel_core::json::Value;
using vintrel_test::parse_json;
using vintrel_test::read_file;

// What git says of one changed file: its status letter and whether its counts are "-".
struct GitFile {
  // Zero until the name-status pass fills it in. The numstat pass sets the other field.
  char letter = 0;
  bool binary = false;
};

// `git diff --name-status` and `--numstat` of base..head, renames found however many files move.
std::map<std::string, GitFile> git_says(vintrel_test::TempRepo& repo, const std::string& base,
                                        const std::string& head) {
  // Keyed by the path at head, or by the old path for a removed file. A rename therefore has one
  // entry, under its new name.
  std::map<std::string, GitFile> out;
  // Cuts at NUL and keeps empty tokens, which the numstat pass needs to recognise a rename. The
  // NUL that ends the output adds no empty token: after it `at` equals the size and the loop
  // stops.
  const auto split = [](const std::string& s) {
    std::vector<std::string> t;
    std::size_t at = 0;
    while (at < s.size()) {
      const auto z = s.find('\0', at);
      t.push_back(s.substr(at, z - at));
      at = z == std::string::npos ? s.size() : z + 1;
    }
    return t;
  };
  // -z keeps odd names unquoted, and -l0 lifts the rename limit. Both calls take the same rename
  // options so that they pair the same files.
  const auto names = split(repo.git({"diff", "--name-status", "-z", "-M50%", "-l0", base, head}));
  // An ordinary entry is two tokens, "M", "a.txt". A rename or copy is three, "R100", "old",
  // "new", so the path is at i + 2 and the step is 3. The letter is the first character because a
  // score may follow it.
  for (std::size_t i = 0; i + 1 < names.size();) {
    const char letter = names[i][0];
    const bool two = letter == 'R' || letter == 'C';
    out[names[i + (two ? 2 : 1)]].letter = letter;
    i += two ? 3 : 2;
  }
  const auto counts = split(repo.git({"diff", "--numstat", "-z", "-M50%", "-l0", base, head}));
  for (std::size_t i = 0; i < counts.size();) {
    const std::string& tok = counts[i];
    // The second tab ends the counts: in "1\t2\ta.txt" it is at index 3 and the path starts at 4.
    // Later tabs belong to the file's name.
    const auto tab = tok.find('\t', tok.find('\t') + 1);
    std::string path = tok.substr(tab + 1);
    std::size_t step = 1;
    // With -z a rename leaves the path empty after the counts and gives the old and new names as
    // the next two tokens: "0\t0\t", "old", "new".
    if (path.empty() && i + 2 < counts.size()) {
      path = counts[i + 2];
      step = 3;
    }
    // Binary files have "-" for both counts; rfind with position 0 tests for that prefix. The
    // count() check keeps operator[] from adding an entry that has no status letter.
    if (out.count(path)) out[path].binary = tok.rfind("-\t-\t", 0) == 0;
    i += step;
  }
  return out;
}

std::string skeleton_word(char letter) {
  switch (letter) {
    case 'A': return "added";
    case 'D': return "removed";
    case 'R': return "renamed";
    // Takes M, and also T, the change of type git reports when a file becomes a link.
    default: return "modified";
  }
}

// The two documents differ in their word for a rename alone; the other letters share one.
std::string facts_word(char letter) { return letter == 'R' ? "moved" : skeleton_word(letter); }

// What one case's two runs left behind, handed to its `also` check. Both runs write to the same
// run_dir.
struct Outcome {
  vintrel_cli::testing::RunResult facts, skeleton;
  fs::path run_dir;
};

// One repository state. `base` goes to --base as it stands and also selects how the expected range
// is worked out: a branch name, or 40 hex digits for the empty tree. An empty `also` is skipped.
struct Case {
  const char* name;
  // Makes the base commit then the head commit (HEAD); may set the environment of the runs.
  std::function<void(vintrel_test::TempRepo&, vintrel_test::TempDir& side,
                     std::vector<std::unique_ptr<vintrel_test::EnvVar>>&)>
      make;
  std::string base = "main";
  // What else the case checks, once facts and skeleton have run.
  std::function<void(vintrel_test::TempRepo&, const Outcome&, const Value& facts, const Value& skeleton)> also = {};
};

// A base commit on main, then head on a branch of its own.
void base_then_head(vintrel_test::TempRepo& repo, const std::function<void()>& base,
                    const std::function<void()>& head) {
  // main stays at the base commit while head goes on the new branch, so the merge base of main and
  // HEAD is exactly what base() wrote.
  base();
  repo.commit("base");
  repo.git({"checkout", "-q", "-b", "change"});
  head();
  repo.commit("head");
}

// Callers test for null before they read the fact, since a missing one is a failure to report and
// not a crash.
const Value* diff_composition(const Value& facts, const std::string& path) {
  return vintrel_cli::testing::fact_of(facts["facts"], "diff-composition", path);
}

TEST(RepositoryStates, FactsAndSkeletonSeeTheChangeAsGitDoes) {
  const std::vector<Case> cases = {
      {"a file that becomes a link",
       [](auto& repo, auto&, auto&) {
         base_then_head(
             repo,
             [&] {
               repo.write("doc.txt", "hello\n");
               repo.write("target.txt", "x\n");
             },
             [&] {
               // The file has to go first: create_symlink fails on a path that exists.
               repo.remove("doc.txt");
               fs::create_symlink("target.txt", repo.root() / "doc.txt");
             });
       },
       "main",
       [](auto&, const Outcome&, const Value& facts, const Value&) {
         const Value* f = diff_composition(facts, "doc.txt");
         ASSERT_NE(f, nullptr);
         EXPECT_EQ((*f)["data"]["oldMode"], "100644") << "the change of type is the diff's mode line";
         EXPECT_EQ((*f)["data"]["newMode"], "120000");
       }},
      {"a binary renamed unchanged",
       [](auto& repo, auto&, auto&) {
         // The length is given because the literal would otherwise end at its first NUL, leaving
         // "a", which is text. The NUL bytes are what make git take the file for binary.
         base_then_head(
             repo, [&] { repo.write("bin.dat", std::string("a\0b\0c", 5)); },
             [&] {
               repo.git({"mv", "bin.dat", "moved.dat"});
             });
       }},
      {"a file made executable",
       [](auto& repo, auto&, auto&) {
         // The content stays the same, so the mode is the sole sign of the change.
         base_then_head(
             repo, [&] { repo.write("run.sh", "echo hi\n"); }, [&] { repo.set_executable("run.sh", true); });
       },
       "main",
       [](auto&, const Outcome&, const Value& facts, const Value&) {
         const Value* f = diff_composition(facts, "run.sh");
         ASSERT_NE(f, nullptr);
         EXPECT_EQ((*f)["data"]["oldMode"], "100644") << vintrel_core::json::to_compact(*f);
         EXPECT_EQ((*f)["data"]["newMode"], "100755");
       }},
      {
          "GIT_DIR and its kin naming another repository",
          [](auto& repo, auto& side, auto& env) {
            // Both commits are made before the variables are set below, so these git calls still
            // work on this repository.
            base_then_head(
                repo, [&] { repo.write("a.txt", "one\n"); }, [&] { repo.write("a.txt", "two\n"); });
            // Another repository, whose change would be read were the variables obeyed.
            vintrel_test::TempRepo other;
            other.write("b.txt", "b\n");
            other.commit("other");
            // The other repository has the same branch names, main and change. Were the variables
            // obeyed, the range would resolve without an error and list c.txt in place of a.txt.
            other.git({"checkout", "-q", "-b", "change"});
            other.write("c.txt", "c\n");
            other.commit("other head");
            // Moved into `side`, which outlives this function, while `other` ends with it.
            fs::rename(other.root() / ".git", side / "other.git");
            for (const auto& [name, value] :
                 std::vector<std::pair<const char*, fs::path>>{{"GIT_DIR", side / "other.git"},
                                                               {"GIT_WORK_TREE", side.path()},
                                                               {"GIT_INDEX_FILE", side / "other.git" / "index"},
                                                               {"GIT_OBJECT_DIRECTORY", side / "other.git" / "objects"},
                                                               {"GIT_COMMON_DIR", side / "other.git"}})
              env.push_back(std::make_unique<vintrel_test::EnvVar>(name, value.c_str()));
          },
      },
      {"a sha256 repository from the empty tree",
       [](auto& repo, auto&, auto&) {
         // The object format is fixed when a repository is made, so the first .git is replaced.
         // The author's name and email went with it and are set again.
         repo.remove(".git");
         repo.git({"init", "-q", "-b", "main", "--object-format=sha256"});
         repo.git({"config", "user.name", "Test Author"});
         repo.git({"config", "user.email", "author@example.com"});
         repo.write("a.txt", "one\n");
         repo.write("src/b.ts", "export const b = 1;\n");
         repo.commit("first");
       },
       "4b825dc642cb6eb9a060e54bf8d69288fbee4904"},
      {"a branch and a tag of one name",
       [](auto& repo, auto&, auto&) {
         repo.write("a.txt", "one\n");
         repo.commit("first");
         // The tag stays on the first commit and the branch v1 is put on the second. From the
         // branch the range holds b.txt alone; from the tag it would hold a.txt as well, so the
         // file list shows which one was taken.
         repo.git({"tag", "v1"});
         repo.write("a.txt", "two\n");
         repo.commit("second");
         repo.git({"branch", "v1"});
         repo.git({"checkout", "-q", "-b", "change"});
         repo.write("b.txt", "b\n");
         repo.commit("head");
       },
       "v1",
       [](auto&, const Outcome& run, const Value&, const Value&) {
         EXPECT_NE(run.facts.err.find("v1 is both the branch refs/heads/v1"), std::string::npos) << run.facts.err;
         EXPECT_NE(run.facts.err.find("the branch refs/heads/v1 was taken"), std::string::npos) << run.facts.err;
       }},
  };
  // Each case gets its own repository and folders. Facts run before the skeleton, which is given
  // the same run folder, and both are then compared with git's answer.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vintrel_test::TempRepo repo;
    vintrel_test::TempDir data{"vintrel-data-"};
    vintrel_test::TempDir side{"vintrel-side-"};
    vintrel_test::EnvVar data_dir{"VINTREL_DATA_DIR", data.path().c_str()};
    // Declared outside `make` so that the variables a case sets are still in force during both
    // runs.
    std::vector<std::unique_ptr<vintrel_test::EnvVar>> env;
    c.make(repo, side, env);
    // git of the test itself reads the repository it is told, whatever the runs are given.
    const auto expected = [&] {
      std::vector<std::unique_ptr<vintrel_test::EnvVar>> cleared;
      // These guards belong to the lambda alone: git must read the test's repository here, while
      // the runs below have to face the case's variables.
      for (const char* n : {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_OBJECT_DIRECTORY", "GIT_COMMON_DIR"})
        cleared.push_back(std::make_unique<vintrel_test::EnvVar>(n, nullptr));
      // Hashing /dev/null as a tree gives the empty tree's id in the repository's own format,
      // which under sha256 is not the 40 digits passed as --base. For a branch, refs/heads/ is
      // spelled out so that a tag of the same name cannot be picked.
      const std::string mb =
          c.base.size() == 40 && c.base.find_first_not_of("0123456789abcdef") == std::string::npos
              ? vintrel_test::TempRepo::trimmed(repo.git({"hash-object", "-t", "tree", "/dev/null"}))
              : vintrel_test::TempRepo::trimmed(repo.git({"merge-base", "refs/heads/" + c.base, "HEAD"}));
      return git_says(repo, mb, "HEAD");
    }();
    // Without this, a case that changed nothing would pass by comparing two empty lists.
    ASSERT_FALSE(expected.empty());
    Outcome run;
    run.run_dir = data.path() / "run";
    run.facts =
        run_vintrel({"facts", "--repo", repo.root().string(), "--base", c.base, "--run-dir", run.run_dir.string()});
    EXPECT_EQ(run.facts.status, 0) << run.facts.err;
    // Goes on to the next case, since the files read below may not exist after a failed run.
    if (run.facts.status != 0) continue;
    run.skeleton = run_vintrel(
        {"view", "skeleton", "--repo", repo.root().string(), "--base", c.base, "--run-dir", run.run_dir.string()});
    EXPECT_EQ(run.skeleton.status, 0) << run.skeleton.err << run.skeleton.out;
    if (run.skeleton.status != 0) continue;
    const Value facts = parse_json(read_file(run.run_dir / "facts.json"));
    const Value skeleton = parse_json(read_file(run.run_dir / "skeleton.json"));

    std::map<std::string, std::string> listed;
    for (const auto& f : skeleton["files"]) {
      const std::string path = f["path"].get<std::string>();
      // emplace does not overwrite, so a path listed twice is reported here; plain assignment
      // would hide it.
      EXPECT_TRUE(listed.emplace(path, f["status"].get<std::string>()).second) << path << " is listed twice";
    }
    std::map<std::string, std::string> told;
    for (const auto& [path, g] : expected) told[path] = skeleton_word(g.letter);
    // Comparing whole maps catches a missing file, an extra one and a wrong status alike.
    EXPECT_EQ(listed, told) << "the skeleton's files are not git's";
    // Goes from git's files to the facts: each of them needs its fact, but a fact for some further
    // path would not be noticed here.
    for (const auto& [path, g] : expected) {
      const Value* f = diff_composition(facts, path);
      EXPECT_NE(f, nullptr) << path << " has no diff-composition fact";
      if (!f) continue;
      EXPECT_EQ((*f)["change"], facts_word(g.letter)) << path;
      EXPECT_EQ((*f)["data"]["binary"], g.binary) << path << ": git's counts are " << (g.binary ? "-" : "numbers");
    }
    if (c.also) c.also(repo, run, facts, skeleton);
  }
}

// A bare repository, or a run folder of another range: refused, with what is wrong named.
TEST(RepositoryStates, RefusesWhatCannotBeReviewed) {
  // Three commits give two ranges that end at the same head, HEAD~2..HEAD and HEAD~1..HEAD, for
  // the mixed run folder below.
  Change fx;
  fx.repo.write("a.txt", "one\n");
  fx.repo.commit("first");
  fx.repo.write("package-lock.json", "{}\n");
  fx.repo.commit("second");
  fx.repo.write("a.txt", "two\n");
  fx.repo.commit("third");

  const fs::path bare = fx.data.path() / "bare.git";
  fx.repo.git({"clone", "-q", "--bare", fx.repo.root().string(), bare.string()});
  // HEAD~1 exists in the clone too, so what is refused is the missing working tree and not the
  // ref.
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"facts", "--repo", bare.string(), "--base", "HEAD~1"},
        std::vector<std::string>{"view", "skeleton", "--repo", bare.string(), "--base", "HEAD~1", "--run-dir",
                                 (fx.data.path() / "bare-run").string()}}) {
    const auto r = run_vintrel(words);
    EXPECT_NE(r.status, 0) << words[0];
    EXPECT_NE(r.err.find("bare repository: vintrel needs a working tree"), std::string::npos) << r.err;
  }

  // A run folder that cannot be made is named.
  vintrel_test::write_file(fx.data.path() / "a-file", "x");
  // A regular file stands where a parent folder is needed, so creation fails whatever the user's
  // permissions.
  const fs::path under_file = fx.data.path() / "a-file" / "run";
  const auto no_folder =
      run_vintrel({"facts", "--repo", fx.repo.root().string(), "--base", "HEAD~1", "--run-dir", under_file.string()});
  EXPECT_EQ(no_folder.status, 2);
  EXPECT_NE(no_folder.err.find("cannot create the run folder " + under_file.string()), std::string::npos)
      << no_folder.err;

  const fs::path run = fx.run_dir();
  // Fills the folder with the facts of the longer range. It has to succeed, or the next command
  // would fail for another reason than the mix.
  ASSERT_EQ(
      run_vintrel({"facts", "--repo", fx.repo.root().string(), "--base", "HEAD~2", "--run-dir", run.string()}).status,
      0);
  const auto mixed = run_vintrel(
      {"view", "skeleton", "--repo", fx.repo.root().string(), "--base", "HEAD~1", "--run-dir", run.string()});
  EXPECT_EQ(mixed.status, 1);
  // The message shortens commit ids to 12 digits.
  const std::string two = vintrel_test::TempRepo::trimmed(fx.repo.git({"rev-parse", "HEAD~2"})).substr(0, 12);
  const std::string one = vintrel_test::TempRepo::trimmed(fx.repo.git({"rev-parse", "HEAD~1"})).substr(0, 12);
  EXPECT_NE(mixed.err.find("holds the facts of " + two + ".."), std::string::npos) << mixed.err;
  EXPECT_NE(mixed.err.find("not of HEAD~1..HEAD (" + one + ".."), std::string::npos) << mixed.err;
  // The refusal must come before anything is written.
  EXPECT_FALSE(fs::exists(run / "skeleton.json")) << "a skeleton of mixed ranges was written";
}

// Without --base, a head that names no commit yet is told with why, as it is with --base: a
// repository without a commit and a branch made with checkout --orphan said "unknown git ref:
// HEAD" alone, the first command of a new repository among them.
TEST(RepositoryStates, AHeadWithoutACommitIsToldWithWhyWithoutABase) {
  vintrel_test::TempRepo empty;
  vintrel_test::TempRepo orphan;
  orphan.write("a.txt", "one\n");
  orphan.commit("first");
  // HEAD now names a branch without a commit although the repository has one, which calls for a
  // different explanation than the empty repository.
  orphan.git({"checkout", "-q", "--orphan", "fresh"});
  // Holds the repository by reference; both are declared above and outlive the loop.
  struct Case {
    const vintrel_test::TempRepo& repo;
    std::vector<std::string> args;
    std::string err;
  };
  const std::string none =
      "vintrel facts: unknown git ref: HEAD: the repository has no commit yet: commit the "
      "change first (git commit)\n";
  const std::string fresh =
      "vintrel facts: unknown git ref: HEAD: HEAD names the branch fresh, which has no commit "
      "yet: commit the change on it first\n";
  for (const auto& c : std::vector<Case>{{empty, {"facts"}, none},
                                         {empty, {"facts", "--base", "main"}, none},
                                         {orphan, {"facts"}, fresh},
                                         {orphan, {"facts", "--base", "main"}, fresh}}) {
    // No --repo here: the second argument is the folder the command runs in.
    const auto r = run_vintrel(c.args, c.repo.root().string());
    // The argument count, 1 or 3, tells in a failure whether --base was given.
    EXPECT_EQ(r.status, 2) << c.args.size();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err) << c.args.size();
  }
}

// Files moved and edited past git's default rename limit read as moves, as git finds them with
// the limit raised.
TEST(RepositoryStates, ManyFilesMovedAndEditedAreRenames) {
  Change fx;
  constexpr int kFiles = 1001;  // git's default limit looks among 1000
  // Twelve shared lines keep each pair far above the 50% similarity a rename needs: file 0 has 177
  // bytes before the move and gains 7.
  std::string body;
  for (int l = 0; l < 12; ++l) body += "shared line " + std::to_string(l) + "\n";
  for (int i = 0; i < kFiles; ++i)
    fx.repo.write("old/f" + std::to_string(i) + ".txt", "file " + std::to_string(i) + "\n" + body);
  fx.repo.commit("base");
  // The added line matters: files moved unchanged are paired by their identical content, without
  // the search that the limit applies to. The new base names, g for f, keep them from being paired
  // by name.
  for (int i = 0; i < kFiles; ++i) {
    fx.repo.remove("old/f" + std::to_string(i) + ".txt");
    fx.repo.write("new/g" + std::to_string(i) + ".txt", "file " + std::to_string(i) + "\n" + body + "edited\n");
  }
  fx.repo.commit("head");
  const fs::path run = fx.run_dir();
  const auto facts =
      run_vintrel({"facts", "--repo", fx.repo.root().string(), "--base", "HEAD~1", "--run-dir", run.string()});
  ASSERT_EQ(facts.status, 0) << facts.err;
  const auto sk = run_vintrel(
      {"view", "skeleton", "--repo", fx.repo.root().string(), "--base", "HEAD~1", "--run-dir", run.string()});
  ASSERT_EQ(sk.status, 0) << sk.err;
  std::size_t moved = 0, renamed = 0;
  const Value facts_doc = parse_json(read_file(run / "facts.json"));
  const Value skeleton = parse_json(read_file(run / "skeleton.json"));
  // Narrowed to one kind, so that a moved file counts once even if facts of other kinds speak of
  // it.
  for (const auto& f : facts_doc["facts"])
    if (f["kind"] == "diff-composition" && f["change"] == "moved") ++moved;
  for (const auto& f : skeleton["files"])
    if (f["status"] == "renamed") ++renamed;
  // The files resemble one another closely, so the counts are checked and not which old file was
  // paired with which new one.
  EXPECT_EQ(moved, static_cast<std::size_t>(kFiles)) << "facts read moves as removals and additions";
  EXPECT_EQ(renamed, static_cast<std::size_t>(kFiles)) << "the skeleton reads moves as removals and additions";
}

}  // namespace
