// `vintrel facts` and `vintrel view skeleton` on the repositories, settings and states where git
// is read differently from its plain form: settings that name programs, a git folder outside
// its tree, the repository's own attributes, a partial clone that cannot fetch, clones and
// rebases that cannot give a range. Each run reads the commits as git does with no settings,
// runs no program of the user's and, when git refuses, says git's cause and advice that fits.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/tests/change.hpp"
#include "core/json.hpp"
#include "core/tests/support/env_var.hpp"
#include "core/tests/support/json_values.hpp"
#include "core/tests/support/temp_repo.hpp"
#include "core/version.hpp"
#include "facts/tests/support/analysis_tools.hpp"

namespace {

namespace fs = std::filesystem;
using vintrel_cli::testing::fact_of;
using vintrel_cli::testing::run_vintrel;
using vintrel_cli::testing::RunResult;
using vintrel_core::json::Value;
using vintrel_test::EnvVar;
using vintrel_test::parse_json;
using vintrel_test::read_file;
using vintrel_test::TempDir;
using vintrel_test::TempRepo;

// One case: the repository and environment it makes, the words of its run (`--repo` and the
// folder it runs in are the case's), and what must hold of the run.
struct Place {
  TempRepo repo;
  TempDir side{"vintrel-side-"};
  TempDir data{"vintrel-data-"};
  // Held for the life of the Place, so the settings last through the check as well, which may run
  // the command again.
  std::vector<std::unique_ptr<EnvVar>> env;
  fs::path repo_arg;  // what `--repo` names; the repository's folder unless the case says
  fs::path cwd;       // where the command runs; this process's folder unless the case says
  std::string base = "main";
  std::vector<std::string> more;  // words after the common ones

  // Kept under data, outside the repository, so that what a run writes is not a file of the tree
  // it reads. A skeleton asked with this folder shares it with the facts.
  fs::path run_dir() const { return data / "run"; }
  void set(const char* name, const std::string& value) { env.push_back(std::make_unique<EnvVar>(name, value.c_str())); }
  // Builds the words from the fields as they stand at the call, so a check can call it a second
  // time for the same range and run folder. The words of `more` come last.
  RunResult facts() const {
    std::vector<std::string> words = {"facts", "--repo",    repo_arg.string(), "--base",
                                      base,    "--run-dir", run_dir().string()};
    words.insert(words.end(), more.begin(), more.end());
    return run_vintrel(words, cwd.string());
  }
  Value facts_json() const { return parse_json(read_file(run_dir() / "facts.json")); }
};

// `make` prepares the Place before the command runs; `check` gets the same Place with the result,
// so it can read the files left in the run folder.
struct Case {
  const char* name;
  std::function<void(Place&)> make;
  std::function<void(Place&, const RunResult&)> check;
};

// Each case gets a Place of its own, so no repository or run folder passes from one to the next. A
// failed ASSERT in `make` or `check` leaves only that function: the run still follows a failed
// `make`, and the later cases still run.
void run_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Place p;
    // The defaults are set before `make`, which may then name another folder in `repo_arg`.
    p.repo_arg = p.repo.root();
    p.env.push_back(std::make_unique<EnvVar>("VINTREL_DATA_DIR", p.data.path().c_str()));
    c.make(p);
    c.check(p, p.facts());
  }
}

// A module graph of two files on main, `b.js` edited on the branch change.
void two_modules(TempRepo& repo, const std::string& also = "") {
  repo.write("package.json", "{\"name\": \"m\"}\n");
  repo.write("src/a.js", "import { b } from './b.js';\nexport const a = b;\n");
  repo.write("src/b.js", "export const b = 1;\n");
  // Committed with base, so the attributes already apply when the base commit is checked out.
  if (!also.empty()) repo.write(".gitattributes", also);
  repo.commit("base");
  // main stays at the base commit, which is what the default `--base main` then names.
  repo.git({"checkout", "-q", "-b", "change"});
  repo.write("src/b.js", "export const b = 2;\n");
  repo.commit("head");
}

// The module-graph fact of src/b.js, which must keep its base side, with the worktree of base
// gone once the run ended.
void keeps_the_base_side(Place& p, const RunResult& r) {
  ASSERT_EQ(r.status, 0) << r.err;
  // Copied out of the parsed document, which is a temporary gone at the end of this statement,
  // while `graph` is still used below.
  const Value facts = p.facts_json()["facts"];
  const Value* graph = fact_of(facts, "module-graph", "src/b.js");
  ASSERT_NE(graph, nullptr) << facts.dump();
  EXPECT_FALSE((*graph)["data"].contains("baseUnavailable")) << (*graph)["data"].dump();
  const std::string listed = p.repo.git({"worktree", "list", "--porcelain"});
  // The listing opens with the main worktree's own "worktree " at position 0. Searching from 1
  // skips it, so a hit is a second worktree.
  EXPECT_EQ(listed.find("worktree ", 1), std::string::npos) << "a worktree of the run is left: " << listed;
}

// The module-graph collector's base worktree is made with the pinned environment of every git
// run and runs no program of any configuration; the base side is kept whatever the repository
// lacks that the graph does not read.
TEST(GitRoad, TheBaseWorktreeRunsNoProgramOfTheSettingsAndKeepsTheBaseSide) {
  VINTREL_NEED_TOOL(depcruise, "depcruise");
  // Names the tool to the command by its path and limits the run to the one collector under test.
  // It assigns `more`, so a case that wants further words must add them afterwards.
  const auto with_tool = [&](Place& p) {
    p.set("VINTREL_TOOL_DEPENDENCY_CRUISER", depcruise.string());
    p.more = {"--only", "module-graph"};
  };
  run_cases({
      {"a filter driver of the home's settings, GIT_CONFIG_GLOBAL naming none",
       [&](Place& p) {
         with_tool(p);
         // The attribute only names the driver "mk"; the commands behind it come from the home's
         // settings written below. The commits are made before those settings exist, so the setup
         // itself cannot set off the filter and leave the canary file.
         two_modules(p.repo, "*.js filter=mk\n");
         const fs::path canary = p.side / "ran";
         // Records its arguments in the canary file, then passes its input through unchanged, so a
         // single start of the filter is visible afterwards even if the checkout succeeds.
         const fs::path mk = p.side.script("mk.sh", "echo \"$*\" >> '" + canary.string() + "'\ncat");
         // The driver is given in each form git can call: clean on the way in, smudge on the way
         // out, and the long-running process. With `required`, git treats a failing filter as an
         // error instead of keeping the unfiltered content.
         vintrel_test::write_file(p.side / "home/.gitconfig",
                                  "[filter \"mk\"]\n\tclean = " + mk.string() + " clean\n\tsmudge = " + mk.string() +
                                      " smudge\n\tprocess = " + mk.string() + " process\n\trequired = true\n");
         p.set("HOME", (p.side / "home").string());
         // For git this variable takes the place of the home's file, so here the user has turned
         // that file off. A run that merely dropped the variable would make git read the home's
         // file again, and with it the filter.
         p.set("GIT_CONFIG_GLOBAL", "/dev/null");
       },
       [&](Place& p, const RunResult& r) {
         keeps_the_base_side(p, r);
         EXPECT_FALSE(fs::exists(p.side / "ran"))
             << "the filter of the home's settings ran: " << read_file(p.side / "ran");
       }},
      {"a module kept as a link, the home's settings checking links out as files",
       [&](Place& p) {
         with_tool(p);
         // The link is made before two_modules commits, so it belongs to base. Its folder must
         // exist first, as create_symlink makes no parents, and its target is relative to src.
         fs::create_directories(p.repo.root() / "src");
         fs::create_symlink("a.js", p.repo.root() / "src/link.js");
         two_modules(p.repo);
         // With this setting git writes a link as a small plain file holding the target's name,
         // here the text "a.js", which is no longer a way to the module.
         vintrel_test::write_file(p.side / "home/.gitconfig", "[core]\n\tsymlinks = false\n");
         p.set("HOME", (p.side / "home").string());
       },
       [&](Place& p, const RunResult& r) {
         keeps_the_base_side(p, r);
         const Value facts = p.facts_json()["facts"];
         EXPECT_EQ(fact_of(facts, "module-graph", "src/link.js"), nullptr)
             << "the link of base was checked out as a file holding its target's name, and read as a module of "
                "its own: "
             << facts.dump();
         // b.js is imported by a.js, and the link leads to that same source, so both paths are
         // expected among the dependents.
         EXPECT_EQ(fact_of(facts, "module-graph", "src/b.js")->at("data")["dependents"],
                   (Value{"src/a.js", "src/link.js"}));
       }},
      {"a blob of base the repository lacks (a copy made without its largest files)",
       [&](Place& p) {
         with_tool(p);
         // The length is given because the bytes hold NULs, at which a plain C string would end: 8
         // bytes of signature, 2 NULs and 9 letters make 19.
         p.repo.write("docs/picture.png", std::string("\x89PNG\r\n\x1a\n\0\0only here", 19));
         two_modules(p.repo);
         const std::string id = TempRepo::trimmed(p.repo.git({"rev-parse", "HEAD:docs/picture.png"}));
         // A loose object lies in a folder named by the first two digits of its id, in a file
         // named by the rest. Removing that file takes the blob out of the repository while the
         // commits and trees still name it.
         fs::remove(p.repo.root() / ".git/objects" / id.substr(0, 2) / id.substr(2));
         // Proves the setup: `cat-file -e` fails for an object that is not there, and the helper
         // throws when git fails. Had the blob been stored elsewhere too, the case would test
         // nothing.
         ASSERT_THROW(p.repo.git({"cat-file", "-e", id}), std::runtime_error);
       },
       keeps_the_base_side},
      {"a module of base the repository lacks",
       [&](Place& p) {
         with_tool(p);
         two_modules(p.repo);
         // Unlike the picture, a.js is a source the graph reads, so this missing blob does cost
         // the base side.
         const std::string id = TempRepo::trimmed(p.repo.git({"rev-parse", "main:src/a.js"}));
         fs::remove(p.repo.root() / ".git/objects" / id.substr(0, 2) / id.substr(2));
       },
       [&](Place& p, const RunResult& r) {
         ASSERT_EQ(r.status, 0) << r.err;
         const Value facts = p.facts_json()["facts"];
         const Value* graph = fact_of(facts, "module-graph", "src/b.js");
         ASSERT_NE(graph, nullptr) << facts.dump();
         // The run still ends with 0 and the fact is still written; only its base side is replaced
         // by a reason, which counts the missing files and names one of them.
         EXPECT_EQ((*graph)["data"]["baseUnavailable"],
                   "cannot create a worktree of base: the repository lacks 1 file of base, src/a.js among them, "
                   "which the graph may read");
       }},
  });
}

TEST(GitRoad, LayoutsAttributesAndGitsOwnCauses) {
  // The files of a change of C and Python sources.
  const auto sources = [](TempRepo& repo) {
    // The counts checked below come from these contents. m1.c goes from a, b to a, c, d, x: 3
    // lines added, 1 deleted. m2.c goes from four lines to one new line: 1 added, 4 deleted.
    repo.write("src/m1.c", "int a;\nint b;\n");
    repo.write("src/m2.c", "int c;\nint d;\nint e;\nint f;\n");
    // The comment stands above the function so that the two rules for hunk headers differ: git's
    // own finds "def first():", the user's "^#.*$" finds the comment. Twelve body lines keep both
    // out of the hunk's context.
    std::string py = "# a comment line\ndef first():\n";
    for (int i = 0; i < 12; ++i) py += "    v" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    repo.write("src/m.py", py);
    repo.commit("base");
    repo.git({"checkout", "-q", "-b", "change"});
    repo.write("src/m1.c", "int a;\nint c;\nint d;\nint x;\n");
    repo.write("src/m2.c", "int g;\n");
    // The 8 characters of "v10 = 10" are replaced in place, which makes a single one-line edit far
    // below the function's first line.
    repo.write("src/m.py", py.replace(py.find("v10 = 10"), 8, "v10 = 99"));
    repo.commit("head");
  };
  // A clone without blobs of the change's sources, the case's repository, main and change
  // branches of its own.
  const auto partial_clone = [&](Place& p) {
    sources(p.repo);
    // The source must allow filters, or it ignores the one asked for and sends the blobs as well.
    p.repo.git({"config", "uploadpack.allowFilter", "true"});
    const fs::path clone = p.side / "clone";
    p.repo.git({"clone", "-q", "--filter=blob:none", "--no-checkout", "--branch", "change",
                "file://" + p.repo.root().string(), clone.string()});
    // The clone makes a local branch for change only, so main is created here for `--base main` to
    // resolve.
    p.repo.git({"-C", clone.string(), "branch", "-q", "main", "origin/main"});
    p.repo_arg = clone;
  };
  // A clone of the feature branch, of depth 1 (`branches`: "--single-branch" or
  // "--no-single-branch"), of an origin of two branches, main and feature, each with commits of
  // its own: the case's repository.
  const auto shallow_clone = [](const std::string& branches) {
    // `branches` is captured by value, because the returned function runs after this call and its
    // argument are gone.
    return [branches](Place& p) {
      TempRepo& repo = p.repo;
      repo.write("a.txt", "one\n");
      repo.commit("one");
      repo.write("a.txt", "two\n");
      repo.commit("two");
      // feature leaves main after "two", and main then gains "three", so the full history has a
      // merge-base that neither tip is.
      repo.git({"checkout", "-q", "-b", "feature"});
      repo.write("b.txt", "feature\n");
      repo.commit("feature");
      repo.git({"checkout", "-q", "main"});
      repo.write("a.txt", "three\n");
      repo.commit("three");
      const fs::path clone = p.side / "clone";
      // At depth 1 each fetched tip comes without its parents, so "two" is absent from the clone.
      // With --no-single-branch both tips are there but share no commit; with --single-branch main
      // is not there at all.
      repo.git({"clone", "-q", "--depth", "1", branches, "--branch", "feature", "file://" + repo.root().string(),
                clone.string()});
      p.repo_arg = clone;
    };
  };
  // Makes the check for a run that must fail with status 2: each text of `said` must be in the
  // error output and none of `unsaid`. The second list keeps out advice that does not fit the
  // cause.
  const auto refused = [](const std::vector<std::string>& said, const std::vector<std::string>& unsaid) {
    return [said, unsaid](Place&, const RunResult& r) {
      EXPECT_EQ(r.status, 2) << r.err;
      for (const auto& s : said) EXPECT_NE(r.err.find(s), std::string::npos) << "lacks \"" << s << "\": " << r.err;
      for (const auto& s : unsaid) EXPECT_EQ(r.err.find(s), std::string::npos) << "says \"" << s << "\": " << r.err;
    };
  };
  run_cases({
      {"a git folder outside its tree, named by core.worktree",
       [&](Place& p) {
         sources(p.repo);
         const fs::path folder = p.side / "repo.git";
         fs::rename(p.repo.root() / ".git", folder);
         // The tree no longer holds a .git, so the moved folder is named outright. core.worktree
         // then leads from that folder back to the tree.
         p.repo.git({"--git-dir=" + folder.string(), "config", "core.worktree", p.repo.root().string()});
         p.repo_arg = folder;
       },
       [&](Place& p, const RunResult& r) {
         ASSERT_EQ(r.status, 0) << r.err;
         const Value facts = p.facts_json()["facts"];
         for (const char* path : {"src/m1.c", "src/m2.c", "src/m.py"})
           EXPECT_NE(fact_of(facts, "diff-composition", path), nullptr) << path;
         // The skeleton asked from inside the git folder reads the same range.
         const auto skeleton = run_vintrel({"view", "skeleton", "--base", "main", "--run-dir", p.run_dir().string()},
                                           (p.side / "repo.git").string());
         ASSERT_EQ(skeleton.status, 0) << skeleton.err;
         EXPECT_EQ(parse_json(read_file(p.run_dir() / "skeleton.json"))["files"].size(), 3u);
       }},
      {"GIT_DIR and GIT_WORK_TREE naming a repository, the folder given none",
       [&](Place& p) {
         sources(p.repo);
         // `--repo` names a folder that is no repository while the environment names a real one,
         // so a run that followed the variables would succeed.
         p.repo_arg = p.side.path();
         p.set("GIT_DIR", (p.repo.root() / ".git").string());
         p.set("GIT_WORK_TREE", p.repo.root().string());
       },
       [&](Place& p, const RunResult& r) {
         EXPECT_EQ(r.status, 2);
         EXPECT_EQ(r.err, "vintrel facts: not a git repository: " + p.side.path().string() +
                              " (GIT_DIR and GIT_WORK_TREE of the environment are not followed: name the repository "
                              "with --repo)\n");
       }},
      {"the repository's own attributes: -diff, and a diff driver with the user's function names",
       [&](Place& p) {
         sources(p.repo);
         // This attributes file belongs to the repository alone and is in no commit. Under -diff,
         // git's plain diff only says that the files differ, which would lose the line counts.
         vintrel_test::write_file(p.repo.root() / ".git/info/attributes", "*.c -diff\n*.py diff=python\n");
         vintrel_test::write_file(p.side / "home/.gitconfig", "[diff \"python\"]\n\txfuncname = \"^#.*$\"\n");
         p.set("HOME", (p.side / "home").string());
         p.set("GIT_CONFIG_GLOBAL", (p.side / "home/.gitconfig").string());
       },
       [&](Place& p, const RunResult& r) {
         ASSERT_EQ(r.status, 0) << r.err;
         const Value facts = p.facts_json()["facts"];
         for (const auto& [path, added, removed] :
              std::vector<std::tuple<const char*, int, int>>{{"src/m1.c", 3, 1}, {"src/m2.c", 1, 4}}) {
           const Value* f = fact_of(facts, "diff-composition", path);
           ASSERT_NE(f, nullptr) << path;
           EXPECT_EQ((*f)["data"]["binary"], false) << path << " is binary by its bytes only";
           EXPECT_EQ((*f)["data"]["added"], added) << path;
           EXPECT_EQ((*f)["data"]["deleted"], removed) << path;
         }
         const auto skeleton = run_vintrel(
             {"view", "skeleton", "--repo", p.repo_arg.string(), "--base", "main", "--run-dir", p.run_dir().string()});
         ASSERT_EQ(skeleton.status, 0) << skeleton.err;
         const auto doc = parse_json(read_file(p.run_dir() / "skeleton.json"));
         for (const auto& f : doc["files"])
           if (f["path"] == "src/m.py") {
             ASSERT_EQ(f["hunks"].size(), 1u);
             const std::string header = f["hunks"][0]["header"].get<std::string>();
             EXPECT_TRUE(header.ends_with(" @@ def first():")) << header << " is not git's own hunk header";
           }
       }},
      {"a partial clone with attributes of its own, its source there",
       [&](Place& p) {
         partial_clone(p);
         vintrel_test::write_file(p.repo_arg / ".git/info/attributes", "*.c -diff\n");
       },
       [&](Place& p, const RunResult& r) {
         ASSERT_EQ(r.status, 0) << r.err;
         const Value facts = p.facts_json()["facts"];
         const Value* f = fact_of(facts, "diff-composition", "src/m1.c");
         ASSERT_NE(f, nullptr) << facts.dump();
         EXPECT_EQ((*f)["data"]["binary"], false) << "the blobs the diff fetched are read by their bytes";
         EXPECT_EQ((*f)["data"]["added"], 3);
       }},
      {"a partial clone whose source is there: what git fetches from it is told", partial_clone,
       [&](Place& p, const RunResult& r) {
         // How many packs the fetches made depends on which reader asked first.
         constexpr std::string_view kTold =
             "warning: git fetched objects this partial clone lacked from its promisor remote (";
         ASSERT_EQ(r.status, 0) << r.err;
         EXPECT_NE(r.err.find("vintrel facts: " + std::string(kTold)), std::string::npos)
             << "the blobs of base were fetched without a word: " << r.err;
         // The count needs the contents of both sides, so it also shows that the fetched blobs
         // were really read.
         EXPECT_EQ(fact_of(p.facts_json()["facts"], "diff-composition", "src/m1.c")->at("data")["added"], 3);
         // Once fetched, they are there: nothing more is fetched, nothing told.
         const auto again = p.facts();
         ASSERT_EQ(again.status, 0) << again.err;
         EXPECT_EQ(again.err.find("fetched"), std::string::npos) << again.err;
         // The skeleton of a clone of its own tells it too.
         const fs::path other = p.side / "other";
         // The first clone now holds the blobs, so the skeleton needs a fresh one to have
         // something to fetch. This clone has no local main, hence the base origin/main, and it
         // gets a run folder apart from the first one's.
         p.repo.git({"clone", "-q", "--filter=blob:none", "--no-checkout", "--branch", "change",
                     "file://" + p.repo.root().string(), other.string()});
         const auto skeleton = run_vintrel({"view", "skeleton", "--repo", other.string(), "--base", "origin/main",
                                            "--run-dir", (p.data / "other-run").string()},
                                           p.cwd.string());
         ASSERT_EQ(skeleton.status, 0) << skeleton.err;
         EXPECT_NE(skeleton.err.find("vintrel view skeleton: " + std::string(kTold)), std::string::npos)
             << "the skeleton fetched without a word: " << skeleton.err;
       }},
      {"a partial clone read with lazy fetching turned off",
       [&](Place& p) {
         partial_clone(p);
         // The source is still in place here, so the setting alone is the cause. The text refused
         // below is the one the next case expects, which keeps the two causes apart.
         p.set("GIT_NO_LAZY_FETCH", "1");
       },
       refused({"is missing from this partial clone and GIT_NO_LAZY_FETCH keeps git from fetching it from its "
                "promisor remote: fatal: could not fetch "},
               {"could not give it"})},
      {"a partial clone whose source has moved",
       [&](Place& p) {
         partial_clone(p);
         // The filter left out blobs only, so the clone still has its commits and trees and can
         // work out the range. What fails is the fetch of a blob from an address where no
         // repository is left.
         fs::rename(p.repo.root() / ".git", p.side / "moved.git");
       },
       refused({"is missing from this partial clone and its promisor remote could not give it: fatal: could not "
                "fetch ",
                "does not appear to be a git repository"},
               {})},
      {"a git whose object reader cannot answer (killed at once)",
       [&](Place& p) {
         sources(p.repo);
         p.repo.git({"checkout", "-q", "main"});
         p.repo.write(".review/config.yml", "version: 1\nvintrel: \"" VINTREL_VERSION_TEXT "\"\n");
         p.repo.commit("configuration");
         p.repo.git({"checkout", "-q", "change"});
         // The merge makes the tip of main the merge-base, so base and head both hold the
         // configuration file. --no-edit keeps git from opening an editor for the message.
         p.repo.git({"merge", "-q", "--no-edit", "main"});
         std::string real;
         // The first folder that has a git wins. The wrapper calls it by its full path; a bare
         // "git" would find the wrapper itself again through PATH.
         for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"})
           if (real.empty() && fs::exists(std::string(dir) + "/git")) real = std::string(dir) + "/git";
         // A call with the word cat-file among its arguments kills its own process before git
         // starts, so the reader ends without an answer. Other commands go to the real git
         // unchanged, and the run gets as far as reading the configuration.
         p.side.script("bin/git",
                       "for a in \"$@\"; do [ \"$a\" = cat-file ] && kill -9 $$; done\nexec '" + real + "' \"$@\"");
         const char* path = std::getenv("PATH");
         // The wrapper's folder goes first so that it is found before the real git, and the rest
         // of PATH stays for the other programs. This is done last, after the setup's own git
         // commands.
         p.set("PATH", (p.side / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"));
       },
       refused({"cannot read .review/config.yml@", "git cat-file --batch failed"}, {"is not used"})},
      {"a --depth 1 clone with --base main", shallow_clone("--no-single-branch"),
       refused({"no merge-base between main and HEAD: the repository is a shallow clone, its history cut short: "
                "fetch more of it (git fetch --deepen=100, or git fetch --unshallow)\n"},
               {"--base"})},
      {"a single-branch shallow clone that never fetched main", shallow_clone("--single-branch"),
       refused({"unknown git ref: main: there is no main in this clone: fetch it if origin has it (git fetch origin "
                "main)\n"},
               {"shallow", "--base"})},
      {"a rebase stopped on a conflict, with --base main",
       [&](Place& p) {
         p.repo.write("a.txt", "one\n");
         p.repo.commit("one");
         p.repo.git({"checkout", "-q", "-b", "side"});
         p.repo.write("a.txt", "side\n");
         p.repo.commit("side");
         p.repo.git({"checkout", "-q", "main"});
         p.repo.write("a.txt", "main\n");
         p.repo.commit("main");
         p.repo.git({"checkout", "-q", "side"});
         // Both branches changed the only line of a.txt, so applying side onto main conflicts. git
         // then exits with a failure, which the helper throws, and the repository is left in the
         // middle of the rebase.
         EXPECT_THROW(p.repo.git({"rebase", "-q", "main"}), std::runtime_error);
       },
       [&](Place&, const RunResult& r) {
         // The rebase stopped with HEAD at the tip of main, before side's commit was applied, so
         // the range from main is empty. That is a valid range and no refusal: the run ends with 0
         // and explains the state in its error output.
         EXPECT_EQ(r.status, 0) << r.err;
         EXPECT_NE(r.err.find("a rebase is in progress, HEAD at the commit it stopped on: finish it (git rebase "
                              "--continue, or git rebase --abort)\n"),
                   std::string::npos)
             << r.err;
         // The run was already given a base, so advice to pass one would not help.
         EXPECT_EQ(r.err.find("--base"), std::string::npos) << r.err;
       }},
  });
}

}  // namespace
