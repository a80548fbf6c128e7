/*
 * Checks how a module graph is gathered for two revisions: which roots and folders are scanned,
 * which paths the base run is focused on, and how collect() joins both sides into facts. The
 * collection tests share a fixture with a real git repository of two commits, a shell script
 * standing in for the tool, and a counter of worktrees made. The script appends its folder and
 * arguments to a log that runs() reads back, so a test can check how the tool was called as well
 * as what came out. Readers that keep the tool's raw text as the graph make a fact's subject show
 * what either side received.
 */
#include "facts/collectors/module_graph.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "core/platform.hpp"
#include "core/tests/support/json_values.hpp"
#include "core/tests/support/temp_repo.hpp"
#include "facts/tests/support/file_change.hpp"

namespace {

namespace mg = vintrel_facts::collectors::module_graph;
namespace model = vintrel_core::model;
namespace fs = std::filesystem;
using model::Change;
using model::FactDraft;
using vintrel_core::json::Value;
using vintrel_facts::changes::FileChange;
using vintrel_test::change;
using vintrel_test::TempDir;
using vintrel_test::TempRepo;
using vintrel_test::write_file;

// The fact must carry data with a text under "reason"; it is dereferenced here without a check, so
// tests assert the number of facts first.
std::string reason(const FactDraft& f) { return (*f.data)["reason"].get<std::string>(); }

TEST(ModuleGraphRoots, KeepTheRootsThatHoldAPackageOrTsconfigFile) {
  TempDir dir;
  // Neither folder exists yet, so both names drop out.
  EXPECT_TRUE(mg::candidate_roots(dir.path(), {"web", "api"}).empty());
  write_file(dir.path() / "web" / "package.json", "{}");
  write_file(dir.path() / "api" / "tsconfig.json", "{}");
  write_file(dir.path() / "docs" / "README.md", "{}");
  // The answer keeps the order of the request, web before api, gives the repeated web once, and
  // drops docs because a README is neither of the two files.
  EXPECT_EQ(mg::candidate_roots(dir.path(), {"web", "docs", "api", "web"}), (std::vector<std::string>{"web", "api"}));
  write_file(dir.path() / "package.json", "{}");
  // The top folder is written as an empty text and comes first, although the caller did not ask
  // for it.
  EXPECT_EQ(mg::candidate_roots(dir.path(), {"api"}), (std::vector<std::string>{"", "api"}));
  // Roots outside the working tree are not looked at.
  TempDir outside;
  // This folder would qualify by its content. What rules it out is where it lies, whether it is
  // named by its absolute path or reached through a link inside the tree.
  write_file(outside.path() / "package.json", "{}");
  fs::create_symlink(outside.path(), dir.path() / "link");
  EXPECT_EQ(mg::candidate_roots(dir.path(), {outside.path().string(), "link", "../x"}), std::vector<std::string>{""});
}

TEST(ModuleGraphFolders, SourceFolderOfEachRootWhenItHasOne) {
  TempDir dir;
  fs::create_directories(dir.path() / "web" / "src");
  fs::create_directories(dir.path() / "api");
  EXPECT_EQ(mg::scan_folders(dir.path(), {}, Value::object()), std::vector<std::string>{"."});
  // web has a src folder and is narrowed to it, while api has none and is scanned whole.
  EXPECT_EQ(mg::scan_folders(dir.path(), {"", "web", "api"}, Value::object()),
            (std::vector<std::string>{".", "web/src", "api"}));
  // The same top folder that gave "." above gives "src" as soon as that folder exists.
  fs::create_directories(dir.path() / "src");
  EXPECT_EQ(mg::scan_folders(dir.path(), {""}, Value::object()), std::vector<std::string>{"src"});
}

TEST(ModuleGraphFolders, PathsOptionIsFilteredToFoldersInsideTheTree) {
  TempDir dir;
  TempDir outside;
  fs::create_directories(dir.path() / "-odd");
  fs::create_directories(dir.path() / "lib");
  fs::create_symlink(outside.path(), dir.path() / "escape");
  // Two of the seven entries survive. The order of the result shows that "lib/../lib" is dropped
  // and not tidied up: had it been accepted as lib, lib would stand before "./-odd". The "./"
  // keeps a folder that begins with a dash from being read as an option on the tool's command
  // line.
  const Value options =
      vintrel_test::parse_json(R"({"paths": ["/abs", "lib/../lib", "missing", "-odd", 7, "escape", "lib"]})");
  EXPECT_EQ(mg::scan_folders(dir.path(), {}, options), (std::vector<std::string>{"./-odd", "lib"}));
  // A text in place of a list is ignored; an empty list leaves nothing to scan.
  EXPECT_EQ(mg::scan_folders(dir.path(), {}, vintrel_test::parse_json(R"({"paths": "lib"})")),
            std::vector<std::string>{"."});
  EXPECT_TRUE(mg::scan_folders(dir.path(), {}, vintrel_test::parse_json(R"({"paths": []})")).empty());
}

TEST(ModuleGraphFocus, BaseLooksAtPreviousPathsAndRemovedModules) {
  const std::vector<FileChange> changes = {
      change("src/new.ts", Change::Added), change("src/b.ts", Change::Moved, "src/a.ts"),
      change("src/gone.ts", Change::Removed), change("src/c.ts", Change::Modified)};
  // Traced through: b.ts is looked up under its old name a.ts, c.ts stays, new.ts did not exist at
  // base and goes, and user.ts, which the change does not touch, stays. gone.ts is not in the
  // scope given, but is added at the end because base still has it.
  EXPECT_EQ(mg::focus_list({"src/b.ts", "src/c.ts", "src/new.ts", "src/user.ts"}, changes),
            (std::vector<std::string>{"src/a.ts", "src/c.ts", "src/user.ts", "src/gone.ts"}));
  EXPECT_TRUE(mg::focus_list({"src/new.ts"}, {changes[0]}).empty());
}

TEST(ModuleGraphFocus, ExpressionMatchesWholeEscapedPaths) {
  // The group around the alternatives matters: without it "^" would bind to the first path alone
  // and "$" to the last, and parts of other paths would match.
  EXPECT_EQ(mg::focus_expression({"src/a(1).ts", "lib/x+y$.js"}), R"(^(?:src/a\(1\)\.ts|lib/x\+y\$\.js)$)");
}

// A stand-in for dependency-cruiser: records its folder and arguments, prints `out`.
fs::path fake_cruiser(const TempDir& dir, const std::string& out, int code = 0) {
  const std::string log = (dir.path() / "runs.log").string();
  // RUN opens a record, then come the folder and the arguments, one to a line. The log is appended
  // to, so runs add up over several collect() calls in one test. Both the output and the log's
  // path stand in single quotes in the script and must not contain one.
  return dir.script("depcruise", "{ echo RUN; pwd; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } >> '" + log +
                                     "'\n" + "printf '%s' '" + out + "'\n" + "echo 'cannot cruise' >&2\n" + "exit " +
                                     std::to_string(code));
}

// Gives one list per run, with the folder first and the arguments after it. If the tool did not
// run there is no log, the stream fails to open and the result is empty, which is how tests prove
// that nothing was launched. An argument that is exactly RUN would be taken for a new record.
std::vector<std::vector<std::string>> runs(const TempDir& dir) {
  std::vector<std::vector<std::string>> out;
  std::ifstream in(dir.path() / "runs.log");
  for (std::string l; std::getline(in, l);) {
    if (l == "RUN") out.emplace_back();
    else out.back().push_back(l);
  }
  return out;
}

// Readers whose graphs are the tool's output text and whose facts describe what they got.
mg::GraphReaders text_readers(std::vector<std::string> scope) {
  mg::GraphReaders r;
  r.parse = [](const std::string& out) -> vintrel_core::error::ReasonResult<mg::Graph> {
    // A text returned here is the failure's reason, a Graph is success; output starting with "bad"
    // lets a test choose the failing path.
    if (out.starts_with("bad")) return std::string("not a cruise result");
    return mg::Graph{out};
  };
  r.scope = [scope](const mg::Graph&, const std::vector<FileChange>&) { return scope; };
  r.empty = [] { return mg::Graph{std::string("<empty>")}; };
  r.facts = [](const mg::GraphInput& in) {
    FactDraft f;
    f.kind = model::FactKind::ModuleGraph;
    // Packs what the reader was given into one line, for example "HEAD / <empty> / no note / 2":
    // head's graph, base's graph or "none", the note, and the number of head files.
    f.subject = std::any_cast<std::string>(in.head.value) + " / " +
                (in.base ? std::any_cast<std::string>(in.base->value) : "none") + " / " + in.note.value_or("no note") +
                " / " + std::to_string(in.head_files->size());
    f.tool = in.tool;
    return std::vector<FactDraft>{f};
  };
  return r;
}

// Between the two commits src/a.ts is modified, src/gone.ts removed and src/new.ts added, and the
// working tree stays at head. Tests adjust the prepared inputs before they call collect().
class ModuleGraphCollect : public ::testing::Test {
 protected:
  void SetUp() override {
    repo.write("package.json", "{}");
    repo.write("src/a.ts", "export const a = 1;\n");
    repo.write("src/gone.ts", "export const g = 1;\n");
    base = repo.commit("base");
    repo.write("src/a.ts", "export const a = 2;\n");
    repo.remove("src/gone.ts");
    repo.write("src/new.ts", "export const n = 1;\n");
    head = repo.commit("head");
    in.root = repo.root();
    in.base = base;
    in.head = head;
    in.head_checked_out = true;
    in.tools.search_path = "";
    // The stand-in tool runs confined and logs its runs beside itself.
    in.tools.writable = {tools.path()};
    // This fixed list, not the real tree, gives the 2 at the end of the expected subjects; head's
    // commit holds src/new.ts as well.
    in.head_files = [] { return std::vector<std::string>{"package.json", "src/a.ts"}; };
  }

  void use_cruiser(const std::string& out, int code = 0) {
    // Until a test calls this the variable is unset and the tool counts as not installed. A
    // further call in the same test gives the script new output or a new exit code.
    in.tools.vars["VINTREL_TOOL_DEPENDENCY_CRUISER"] = fake_cruiser(tools, out, code).string();
  }

  // A worktree maker that makes real worktrees and counts its calls.
  mg::WorktreeMaker worktrees() {
    return
        [this](const std::string& rev, const std::string& prefix) -> vintrel_core::error::ReasonResult<mg::Worktree> {
          ++made;
          EXPECT_EQ(rev, base);
          EXPECT_EQ(prefix, "vintrel-base-");
          auto folder = std::make_shared<TempDir>(prefix);
          const fs::path wt = folder->path() / "tree";
          repo.git({"worktree", "add", "--detach", "--quiet", wt.string(), rev});
          vintrel_core::git::Git git(repo.root());
          // The deleter first has git drop the worktree, while its files are still there. It also
          // holds the shared temporary folder, which therefore lives until the deleter itself is
          // destroyed.
          return mg::Worktree(new fs::path(wt), [folder, git](const fs::path* p) {
            (void)git.worktree_remove(*p);
            delete p;
          });
        };
  }

  TempRepo repo;
  TempDir tools{"vintrel-tools-"};
  std::string base, head;
  mg::Inputs in;
  // Stays 0 when collect() settles the base side without checking base out.
  int made = 0;
};

TEST_F(ModuleGraphCollect, WorkingTreeNotAtHeadIsTheOnlyFact) {
  in.head_checked_out = false;
  use_cruiser("{}");
  const auto facts = mg::collect(in, text_readers({}), worktrees());
  ASSERT_EQ(facts.size(), 1u);
  EXPECT_EQ(facts[0].kind, model::FactKind::Unavailable);
  EXPECT_EQ(facts[0].subject, "module-graph");
  EXPECT_EQ(facts[0].source.path, ".");
  EXPECT_EQ(reason(facts[0]), "working tree is not checked out at head (dependency-cruiser reads the working tree)");
  // The tool was available, so the empty log shows that the checkout is tested before anything is
  // launched.
  EXPECT_TRUE(runs(tools).empty());
}

TEST_F(ModuleGraphCollect, MissingToolAndMissingReaders) {
  auto facts = mg::collect(in, text_readers({}), worktrees());
  ASSERT_EQ(facts.size(), 1u);
  EXPECT_EQ(reason(facts[0]), "depcruise not installed (npx fallback disabled)");
  ASSERT_TRUE((*facts[0].data).contains("missingTool"));

  // With the default readers, output that is no report is said so.
  use_cruiser("{}");
  facts = mg::collect(in, mg::default_readers(), worktrees());
  ASSERT_EQ(facts.size(), 1u);
  EXPECT_EQ(reason(facts[0]), "not a dependency-cruiser report: no modules array");
  // The first collect() found no tool, and the second stopped after its head run failed to parse.
  EXPECT_EQ(runs(tools).size(), 1u);
}

// Worktrees of base live in their own temporary folder, which goes with them on every path.
TEST_F(ModuleGraphCollect, BaseWorktreesAreRemovedWithTheirFolder) {
  const vintrel_core::git::Git git(repo.root());
  const auto make = mg::base_worktrees(git);
  // Declared outside the block so that the path can still be tested after the handle, and with it
  // the worktree, is gone.
  fs::path tree;
  {
    auto wt = make(base, "vintrel-base-");
    ASSERT_TRUE(wt) << wt.error();
    tree = **wt;
    EXPECT_TRUE(fs::exists(tree / "package.json"));
    EXPECT_FALSE(fs::exists(tree / "src/new.ts"));
    EXPECT_TRUE(tree.parent_path().filename().string().starts_with("vintrel-base-"));
  }
  EXPECT_FALSE(fs::exists(tree.parent_path()));
  EXPECT_EQ(repo.git({"worktree", "list", "--porcelain"}).find(tree.string()), std::string::npos);

  // The process id keeps folders of another test process running at the same time from being
  // mistaken for leftovers of this one.
  const std::string prefix = "vintrel-probe-" + std::to_string(::getpid()) + "-";
  auto bad = make("no-such-revision", prefix);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("no-such-revision"), std::string::npos) << bad.error();
  for (const auto& e : fs::directory_iterator(vintrel_core::platform::temp_dir()))
    EXPECT_FALSE(e.path().filename().string().starts_with(prefix)) << e.path();
}

TEST_F(ModuleGraphCollect, EmptyPathsOptionLeavesNoFolder) {
  use_cruiser("{}");
  // An empty list is not replaced by the default folders; collect() reports it in place of a
  // graph.
  in.options = vintrel_test::parse_json(R"({"paths": []})");
  const auto facts = mg::collect(in, text_readers({}), worktrees());
  ASSERT_EQ(facts.size(), 1u);
  EXPECT_EQ(reason(facts[0]), "no folder to scan inside the repository");
}

TEST_F(ModuleGraphCollect, HeadRunFailureOrUnreadableOutput) {
  use_cruiser("", 2);
  auto facts = mg::collect(in, text_readers({}), worktrees());
  ASSERT_EQ(facts.size(), 1u);
  // With a failing exit code, the reason is made from the code and what the tool wrote to its
  // error stream.
  EXPECT_EQ(reason(facts[0]), "dependency-cruiser exited with 2: cannot cruise");

  use_cruiser("bad output");
  facts = mg::collect(in, text_readers({}), worktrees());
  ASSERT_EQ(facts.size(), 1u);
  EXPECT_EQ(reason(facts[0]), "not a cruise result");

  // Nothing printed and a clean exit: the complaint is the reason, not an empty excerpt.
  use_cruiser("", 0);
  facts = mg::collect(in, text_readers({}), worktrees());
  ASSERT_EQ(facts.size(), 1u);
  EXPECT_EQ(reason(facts[0]), "dependency-cruiser did not print JSON: dependency-cruiser exited with 0: cannot cruise");
}

TEST_F(ModuleGraphCollect, OnlyAddedModulesInScopeNeedNoBaseWorktree) {
  use_cruiser("HEAD");
  const std::vector<FileChange> changes = {change("src/new.ts", Change::Added)};
  in.changes = changes;
  // The scope holds just an added module, so the focus list for base comes out empty. The base
  // graph is then taken from the reader's empty() and no worktree is made.
  const auto facts = mg::collect(in, text_readers({"src/new.ts"}), worktrees());
  ASSERT_EQ(facts.size(), 1u);
  EXPECT_EQ(facts[0].subject, "HEAD / <empty> / no note / 2");
  EXPECT_EQ(facts[0].tool, "dependency-cruiser@18.9.0");
  EXPECT_EQ(made, 0);
  const auto r = runs(tools);
  ASSERT_EQ(r.size(), 1u);
  // Head is scanned without "--focus". The expected folder is made canonical because the temporary
  // path may itself lead through a link.
  EXPECT_EQ(r[0], (std::vector<std::string>{fs::canonical(repo.root()).string(), "src", "--no-config", "--exclude",
                                            "node_modules", "-T", "json"}));
}

TEST_F(ModuleGraphCollect, BaseRunIsFocusedOnTheScopeInAWorktreeOfBase) {
  use_cruiser("GRAPH");
  in.changes = {change("src/a.ts", Change::Modified), change("src/gone.ts", Change::Removed),
                change("src/new.ts", Change::Added)};
  const auto facts = mg::collect(in, text_readers({"src/a.ts", "src/new.ts"}), worktrees());
  ASSERT_EQ(facts.size(), 1u);
  EXPECT_EQ(facts[0].subject, "GRAPH / GRAPH / no note / 2");
  EXPECT_EQ(made, 1);
  const auto r = runs(tools);
  ASSERT_EQ(r.size(), 2u);
  const fs::path tree = r[1][0];
  EXPECT_EQ(tree.filename(), "tree");
  // Of the scope, new.ts falls away as added, and the removed gone.ts joins a.ts, so the
  // expression names those two.
  EXPECT_EQ(std::vector<std::string>(r[1].begin() + 1, r[1].end()),
            (std::vector<std::string>{"src", "--no-config", "--exclude", "node_modules", "--focus",
                                      R"(^(?:src/a\.ts|src/gone\.ts)$)", "-T", "json"}));
  // The worktree must not outlive collect().
  EXPECT_FALSE(fs::exists(tree));
}

TEST_F(ModuleGraphCollect, BaseSideProblemsBecomeTheNote) {
  use_cruiser("GRAPH");
  in.changes = {change("src/gone.ts", Change::Removed)};
  const mg::WorktreeMaker failing = [](const std::string&,
                                       const std::string&) -> vintrel_core::error::ReasonResult<mg::Worktree> {
    // The reason has two lines, and the note expected below keeps the first. Head's graph is still
    // delivered, with "none" for base.
    return std::string("fatal: invalid reference\nmore detail");
  };
  auto facts = mg::collect(in, text_readers({}), failing);
  ASSERT_EQ(facts.size(), 1u);
  EXPECT_EQ(facts[0].subject, "GRAPH / none / cannot create a worktree of base: fatal: invalid reference / 2");

  // Folders that base lacks are not scanned there; with none left the base graph is empty.
  in.options = vintrel_test::parse_json(R"({"paths": ["src"]})");
  repo.write("lib/x.ts", "");
  // Moves the sources under lib in the working tree without a commit, so the head run finds lib
  // while a worktree of base has no such folder.
  fs::rename(repo.root() / "src", repo.root() / "lib" / "src");
  in.options = vintrel_test::parse_json(R"({"paths": ["lib"]})");
  facts = mg::collect(in, text_readers({}), worktrees());
  ASSERT_EQ(facts.size(), 1u);
  EXPECT_EQ(facts[0].subject, "GRAPH / <empty> / no note / 2");
  EXPECT_EQ(runs(tools).size(), 2u);  // one head run each time, no base run
}

}  // namespace
