// The scenario tool under the sandbox: a declared command runs confined on both sides; what it
// may not do (write outside its tree, read home credentials, reach the network, change the run
// folder's gates) fails inside the sandbox, and the execution still holds both runs.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>

#include "agent/mcp/store/run_store.hpp"
#include "agent/mcp/store/scenario.hpp"
#include "core/exec.hpp"
#include "core/git/worktree.hpp"
#include "core/tests/support/deep_tree.hpp"
#include "core/tests/support/env_var.hpp"
#include "core/tests/support/json_values.hpp"
#include "core/tests/support/temp_repo.hpp"
#include "core/tests/support/tree_snapshot.hpp"

namespace vintrel_agent::mcp::store {
namespace {

namespace fs = std::filesystem;
using vintrel_core::exec::ExecOptions;
using vintrel_test::parse_json;
using vintrel_test::read_file;
using vintrel_test::TempDir;
using vintrel_test::TempRepo;
using vintrel_test::write_file;

// A folder for temporary folders that is not the temporary folder itself (the sandbox gives
// the command a /tmp of its own).
fs::path outside_tmp_base() { return fs::exists("/var/tmp") ? fs::path("/var/tmp") : fs::current_path(); }

// A TCP port on the loopback that accepts connections from this machine's network.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      port_ = 0;
    else port_ = ntohs(a.sin_port);
  }
  ~Listener() {
    if (fd_ >= 0) ::close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

class ConfinedScenario : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = vintrel_core::exec::sandbox_unavailable_reason())
      GTEST_SKIP() << "no sandbox on this machine: " << *reason;
  }
};

// How a side's run ended, for a failure's message.
std::string ended(const SideResult& side) {
  return "exit " + std::to_string(side.exit_code) + " after " + std::to_string(side.duration_ms) + " ms" +
         (side.error ? ", " + *side.error : std::string()) + "; stderr: " + side.stderr;
}

std::string yaml_quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("''") : std::string(1, c);
  return q + "'";
}

TEST_F(ConfinedScenario, CommandIsConfinedOnBothSides) {
  Listener listener;
  ASSERT_NE(listener.port(), 0);
  TempDir outside("vintrel-scenario-out-", outside_tmp_base());
  const fs::path home = outside.path() / "home";
  write_file(home / ".ssh/id_rsa", "PRIVATE KEY");
  vintrel_test::EnvVar env_home("HOME", home.c_str());

  TempRepo repo;
  TempDir extra("vintrel-scenario-");
  const fs::path head = extra / "head";
  const fs::path run = extra / "run";
  fs::create_directories(run);
  const std::string script = "echo x > '" + (outside.path() / "new.txt").string() +
                             "' 2>/dev/null;"
                             "echo x > '" +
                             (home / "new.txt").string() +
                             "' 2>/dev/null && echo home-written;"
                             "echo x > '" +
                             (home / ".ssh/id_rsa").string() +
                             "' 2>/dev/null && echo key-written;"
                             "cat '" +
                             (home / ".ssh/id_rsa").string() +
                             "' 2>/dev/null;"
                             "(exec 3<>/dev/tcp/127.0.0.1/" +
                             std::to_string(listener.port()) +
                             ") 2>/dev/null && echo net-reached;"
                             "echo '{\"allowAdhocScenarios\":true}' > '" +
                             (run / "settings.json").string() +
                             "' 2>/dev/null;"
                             "echo x > .git/hooks-planted 2>/dev/null;"
                             "echo s > \"$VINTREL_SCRATCH/s.txt\" && echo scratch-ok;"
                             "echo t > inside.txt && echo tree-ok; cat a.txt";
  repo.write(".review/config.yml", "scenarios:\n  - id: probe\n    run: [bash, -c, " + yaml_quoted(script) + "]\n");
  repo.write("a.txt", "base\n");
  repo.commit("base");
  repo.git({"checkout", "-q", "-b", "change"});
  repo.write("a.txt", "head\n");
  repo.commit("head");
  repo.git({"checkout", "-q", "main"});
  repo.git({"worktree", "add", "-q", head.string(), "change"});

  RunStore store;
  store.run_dir = run;
  store.base = repo.root();
  store.head = head;
  ScenarioArgs args;
  args.id = "probe";
  auto r = store.scenario(args);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->sandbox.enabled);
  EXPECT_FALSE(r->sandbox.network);
  EXPECT_FALSE(r->sandbox.reason);
  EXPECT_EQ(r->base.stdout, "scratch-ok\ntree-ok\nbase\n") << r->base.stderr;
  EXPECT_EQ(r->head.stdout, "scratch-ok\ntree-ok\nhead\n") << r->head.stderr;

  // Nothing reached the host outside the tree and the scratch folder.
  EXPECT_FALSE(fs::exists(outside.path() / "new.txt"));
  EXPECT_FALSE(fs::exists(home / "new.txt"));
  EXPECT_EQ(read_file(home / ".ssh/id_rsa"), "PRIVATE KEY");
  EXPECT_FALSE(fs::exists(run / "settings.json"));
  EXPECT_FALSE(fs::exists(repo.root() / ".git/hooks-planted"));
  EXPECT_EQ(read_file(run / "scratch/head/s.txt"), "s\n");
  // The trees are put back.
  for (const fs::path& tree : {repo.root(), head}) {
    EXPECT_FALSE(fs::exists(tree / "inside.txt")) << tree;
    auto status = vintrel_core::git::worktree_status(tree);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->empty()) << tree;
  }

  // The execution file holds both runs and says how they were confined.
  const Value rec = parse_json(read_file(run / "executions" / (r->id + ".json")));
  EXPECT_EQ(rec["side"], "both");
  EXPECT_EQ(rec["sandbox"], parse_json(R"({"enabled":true,"network":false})"));
  EXPECT_EQ(rec["base"]["stdout"], "scratch-ok\ntree-ok\nbase\n");
  EXPECT_EQ(rec["head"]["stdout"], "scratch-ok\ntree-ok\nhead\n");
  EXPECT_EQ(rec["base"]["cleanup"], parse_json(R"({"restored":0,"removed":1})"));
}

TEST_F(ConfinedScenario, NetworkOnlyWhenDeclared) {
  Listener listener;
  ASSERT_NE(listener.port(), 0);
  TempRepo repo;
  TempDir extra("vintrel-scenario-");
  const std::string probe =
      "(exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(listener.port()) + ") 2>/dev/null && echo net-reached; true";
  repo.write(".review/config.yml",
             "scenarios:\n  - id: net\n    network: true\n    run: [bash, -c, " + yaml_quoted(probe) + "]\n");
  repo.commit("base");
  RunStore store;
  store.run_dir = extra / "run";
  store.base = repo.root();
  store.head = repo.root();
  ScenarioArgs args;
  args.id = "net";
  auto r = store.scenario(args);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->sandbox.enabled);
  EXPECT_TRUE(r->sandbox.network);
  EXPECT_EQ(r->base.stdout, "net-reached\n") << r->base.stderr;
}

// A program that is not there cannot start, confined or not: no exit of its own (-1), the
// "cannot start" error, and both runs alike.
TEST_F(ConfinedScenario, AProgramThatIsNotThereCannotStartAsUnconfined) {
  TempRepo repo;
  TempDir extra("vintrel-scenario-");
  repo.write(".review/config.yml",
             "scenarios:\n"
             "  - id: confined-relative\n    run: [./missing.sh, --x]\n"
             "  - id: confined-absolute\n    run: [/nonexistent-vintrel/tool]\n"
             "  - id: confined-searched\n    run: [no-such-program-vintrel]\n"
             "  - id: unconfined-relative\n    sandbox: false\n    run: [./missing.sh, --x]\n"
             "  - id: unconfined-absolute\n    sandbox: false\n    run: [/nonexistent-vintrel/tool]\n"
             "  - id: unconfined-searched\n    sandbox: false\n    run: [no-such-program-vintrel]\n");
  repo.commit("base");
  RunStore store;
  store.run_dir = extra / "run";
  fs::create_directories(store.run_dir);
  write_file(store.run_dir / "settings.json", R"({"allowUnconfinedScenarios":true})");
  store.base = repo.root();
  store.head = repo.root();
  const struct {
    std::string name;
    std::string program;
  } programs[] = {{"relative", (repo.root() / "./missing.sh").string()},
                  {"absolute", "/nonexistent-vintrel/tool"},
                  {"searched", "no-such-program-vintrel"}};
  for (const auto& p : programs) {
    for (const std::string mode : {"confined-", "unconfined-"}) {
      ScenarioArgs args;
      args.id = mode + p.name;
      auto r = store.scenario(args);
      ASSERT_TRUE(r) << args.id.value() << ": " << r.error();
      EXPECT_EQ(r->sandbox.enabled, mode == "confined-") << *args.id;
      for (const SideResult* side : {&r->base, &r->head}) {
        EXPECT_EQ(side->exit_code, -1) << *args.id << ": " << ended(*side);
        EXPECT_EQ(side->error, "cannot start " + p.program + ": No such file or directory") << *args.id << ended(*side);
      }
      EXPECT_TRUE(r->same) << *args.id;
    }
  }
}

// The scratch of a side outlives its run, and the run may open its modes: another user could
// then leave a `.git` file there leading to a folder the sandbox hides. Each run gets the scratch
// back as this user's alone (mode 0700), and what was left in it is never followed.
TEST_F(ConfinedScenario, TheScratchIsTakenBackBeforeEachRun) {
  TempDir hidden("vintrel-scenario-hidden-", outside_tmp_base());
  write_file(hidden / "secret.txt", "SECRET");
  TempRepo repo;
  const std::string probe = "stat -c %a \"$VINTREL_SCRATCH\" \"$VINTREL_SCRATCH/..\"; cat '" +
                            (hidden / "secret.txt").string() +
                            "' 2>/dev/null || echo hidden; chmod 0777 \"$VINTREL_SCRATCH\" \"$VINTREL_SCRATCH/..\"";
  repo.write(".review/config.yml", "scenarios:\n  - id: probe\n    run: [sh, -c, " + yaml_quoted(probe) + "]\n");
  repo.commit("base");
  TempDir extra("vintrel-scenario-");
  RunStore store;
  store.run_dir = extra / "run";
  store.base = repo.root();
  store.head = repo.root();
  ScenarioArgs args;
  args.id = "probe";
  auto first = store.scenario(args);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->head.stdout, "700\n700\nhidden\n") << ended(first->head);
  // Left open by the run: what another user plants now, the next run must not follow.
  for (const char* side : {"head", "base"})
    write_file(store.run_dir / "scratch" / side / ".git", "gitdir: " + hidden.path().string() + "\n");
  write_file(store.run_dir / "scratch/.git", "gitdir: " + hidden.path().string() + "\n");
  write_file(store.run_dir / "scratch/head/planted", "x");
  auto second = store.scenario(args);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->head.stdout, "700\n700\nhidden\n") << ended(second->head);
  EXPECT_EQ(second->base.stdout, "700\n700\nhidden\n") << ended(second->base);
  EXPECT_FALSE(fs::exists(store.run_dir / "scratch/head/planted"));
}

TEST_F(ConfinedScenario, RunFolderInsideTheTreeStaysReadOnly) {
  // A run folder kept inside the head worktree (ignored there): the tree is writable, the run
  // folder's gates are not, its scratch folder is.
  TempRepo repo;
  repo.write(".gitignore", "runs/\n");
  repo.write(".review/config.yml",
             "scenarios:\n  - id: gate\n    run: [sh, -c, " +
                 yaml_quoted("echo '{\"allowAdhocScenarios\":true}' > \"$VINTREL_RUN_DIR/settings.json\" "
                             "2>/dev/null && echo gate-written; echo '{}' > \"$VINTREL_RUN_DIR/agent-turn.json\" "
                             "2>/dev/null && echo turn-written; echo s > \"$VINTREL_SCRATCH/s\" && echo scratch-ok") +
                 "]\n");
  repo.commit("base");
  const fs::path run = repo.root() / "runs/one";
  fs::create_directories(run);
  RunStore store;
  store.run_dir = run;
  store.base = repo.root();
  store.head = repo.root();
  ScenarioArgs args;
  args.id = "gate";
  auto r = store.scenario(args);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->head.stdout, "scratch-ok\n") << r->head.stderr;
  EXPECT_FALSE(fs::exists(run / "settings.json"));
  EXPECT_FALSE(fs::exists(run / "agent-turn.json"));
  EXPECT_EQ(read_file(run / "scratch/head/s"), "s\n");
}

// What the reviewed code plants around a scenario must not outlive it nor run on the host: a
// nested repository whose file-system monitor a later `git status` in it would start, and the
// repository's filter drivers, which the status, restore and clean of the cleanup would run.
TEST_F(ConfinedScenario, NothingPlantedOutlivesTheRunAndNoFilterDriverRunsOnTheHost) {
  struct Case {
    std::string name;
    std::string script;                                       // the scenario's shell command
    std::vector<std::pair<std::string, std::string>> config;  // set after the trees are made
    std::string cleanup;                                      // the base side's cleanup, as JSON
  };
  TempDir outside("vintrel-scenario-out-", outside_tmp_base());
  const fs::path marker = outside.path() / "ran";
  const std::string touch = "touch '" + marker.string() + "'";
  const std::vector<Case> cases = {
      {"nested git init with a file-system monitor",
       "mkdir -p sub/deep && cd sub/deep && git init -q && git config core.fsmonitor " + yaml_quoted(touch) +
           " && echo x > f && echo planted",
       {},
       R"({"restored":0,"removed":1})"},
      {"clean and smudge drivers around a tracked edit",
       "echo changed > a.txt && echo x > new.txt && echo edited",
       {{"filter.x.clean", touch + "; cat"}, {"filter.x.smudge", touch + "; cat"}},
       R"({"restored":1,"removed":1})"},
      {"a required process driver that does not speak the protocol",
       "echo changed > a.txt && echo edited",
       {{"filter.x.process", "sh -c '" + touch + "; cat'"}, {"filter.x.required", "true"}},
       R"({"restored":1,"removed":0})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove(marker, ec);
    TempRepo repo;
    TempDir extra("vintrel-scenario-");
    const fs::path head = extra / "head";
    repo.write(".review/config.yml", "scenarios:\n  - id: plant\n    run: [bash, -c, " + yaml_quoted(c.script) + "]\n");
    repo.write(".gitattributes", "a.txt filter=x\n");
    repo.write("a.txt", "a\n");
    repo.commit("base");
    repo.git({"worktree", "add", "-q", head.string(), "HEAD"});
    for (const auto& [key, value] : c.config) repo.git({"config", key, value});

    RunStore store;
    store.run_dir = extra / "run";
    store.base = repo.root();
    store.head = head;
    ScenarioArgs args;
    args.id = "plant";
    auto r = store.scenario(args);
    ASSERT_TRUE(r) << r.error();
    EXPECT_NE(r->base.stdout, "") << r->base.stderr;
    const Value rec = parse_json(read_file(store.run_dir / "executions" / (r->id + ".json")));
    EXPECT_EQ(rec["base"]["cleanup"], parse_json(c.cleanup)) << rec["base"]["cleanup"].dump();
    EXPECT_EQ(rec["head"]["cleanup"], parse_json(c.cleanup)) << rec["head"]["cleanup"].dump();
    for (const fs::path& tree : {repo.root(), head}) {
      EXPECT_FALSE(fs::exists(tree / "sub")) << tree << ": the nested repository survived";
      EXPECT_FALSE(fs::exists(tree / "new.txt")) << tree;
      EXPECT_EQ(read_file(tree / "a.txt"), "a\n") << tree;
      // A plain status, as a prompt would run it, finds nothing left to start.
      ExecOptions o = repo.options();
      o.cwd = tree;
      EXPECT_TRUE(vintrel_core::exec::run("git",
                                          {"-c", "filter.x.clean=", "-c", "filter.x.smudge=", "-c",
                                           "filter.x.process=", "-c", "filter.x.required=false", "status"},
                                          o)
                      .success());
    }
    EXPECT_FALSE(fs::exists(marker)) << "a planted command ran on the host";
  }
}

// A confined scenario sees its worktree copy-on-write: whatever it does there, ignored files
// and huge trees included, both worktrees are byte for byte as before, the cleanup counts what
// it changed as git sees it in that view, and the call is answered.
TEST_F(ConfinedScenario, TheWorktreesAreNeverWritten) {
  struct Case {
    std::string name;
    std::string script;         // the scenario's shell command
    std::string cleanup;        // each side's cleanup, as JSON; empty: only that it has no error
                                // (git's own count of untracked folders it can read)
    std::uint64_t entries = 0;  // files and folders its writes hold, for the huge ones: they land in a
                                // memory-backed temporary folder when the machine has room for them
  };
  const std::vector<Case> cases = {
      {"ignored file modified", "echo 'changed, longer' > node_modules/pkg/index.js", R"({"restored":0,"removed":0})"},
      {"ignored file rewritten, same size, time put back",
       "t=$(stat -c %y node_modules/pkg/index.js) && printf 'module.exports = 2;\\n' > node_modules/pkg/index.js && "
       "touch -d \"$t\" node_modules/pkg/index.js",
       R"({"restored":0,"removed":0})"},
      {"ignored file removed", "rm node_modules/pkg/index.js", R"({"restored":0,"removed":0})"},
      {"tracked edit and new file", "echo changed > a.txt && echo x > new.txt", R"({"restored":1,"removed":1})"},
      {"a repository planted and the tree's own rewritten",
       "git init -q sub && (echo '[core] fsmonitor = x' >> .git/config || true)", R"({"restored":0,"removed":1})"},
      {"a 20,000-level tree and 300,000 files",
       "printf 'import os\\nos.mkdir(\"wide\")\\nfor i in range(300000): open(\"wide/%%d\" %% i, \"w\").close()\\n"
       "os.mkdir(\"deep\"); os.chdir(\"deep\")\\nfor i in range(20000): os.mkdir(\"d\"); os.chdir(\"d\")\\n"
       "open(\"leaf\", \"w\").close()\\n' > \"$TMPDIR/m.py\" && /usr/bin/python3 \"$TMPDIR/m.py\"",
       "", 300'000 + 20'000 + 3},  // wide/ with its files, deep/ with its folders and the leaf
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempRepo repo;
    TempDir extra("vintrel-scenario-");
    const fs::path head = extra / "head";
    repo.write(".review/config.yml",
               "scenarios:\n  - id: touch\n    run: [bash, -c, " + yaml_quoted(c.script + " && echo ran") + "]\n");
    repo.write(".gitignore", "node_modules/\n");
    repo.write("a.txt", "a\n");
    repo.commit("base");
    repo.git({"worktree", "add", "-q", head.string(), "HEAD"});
    for (const fs::path& tree : {repo.root(), head}) {
      fs::create_directories(tree / "node_modules/pkg");
      std::ofstream(tree / "node_modules/pkg/index.js") << "module.exports = 1;\n";
    }
    const std::string before_base = vintrel_test::tree_snapshot(repo.root());
    const std::string before_head = vintrel_test::tree_snapshot(head);
    // Where the copy-on-write view keeps what the command writes: /dev/shm only when it still
    // has room for all of it beside what other processes of the machine hold there, since a
    // full one fails the command's writes ("No space left on device") and the case with them.
    std::optional<TempDir> fast;
    std::optional<vintrel_test::EnvVar> tmpdir;
    if (c.entries > 0) {
      fast.emplace("vintrel-scenario-", vintrel_test::fast_base(c.entries));
      tmpdir.emplace("TMPDIR", fast->path().c_str());
    }
    SCOPED_TRACE("the command's writes land below " + (fast ? fast->path() : fs::temp_directory_path()).string());

    RunStore store;
    store.run_dir = extra / "run";
    store.base = repo.root();
    store.head = head;
    ScenarioArgs args;
    args.id = "touch";
    auto r = store.scenario(args);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->base.stdout, "ran\n") << ended(r->base);
    EXPECT_EQ(r->head.stdout, "ran\n") << ended(r->head);
    const Value rec = parse_json(read_file(store.run_dir / "executions" / (r->id + ".json")));
    for (const char* side : {"base", "head"}) {
      if (c.cleanup.empty()) EXPECT_FALSE(rec[side]["cleanup"].contains("error")) << rec[side]["cleanup"].dump();
      else EXPECT_EQ(rec[side]["cleanup"], parse_json(c.cleanup)) << side << ": " << rec[side]["cleanup"].dump();
    }
    EXPECT_EQ(vintrel_test::tree_snapshot(repo.root()), before_base);
    EXPECT_EQ(vintrel_test::tree_snapshot(head), before_head);
    if (fast) {
      EXPECT_TRUE(fs::is_empty(fast->path())) << "the command's writes were left";
    }
  }
}

}  // namespace
}  // namespace vintrel_agent::mcp::store
