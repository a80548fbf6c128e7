// The scenario tool on fixture repositories: choosing the command, running it on both sides,
// restoring the worktrees, recording the execution.
#include "agent/mcp/store/scenario.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <optional>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "agent/mcp/store/run_store.hpp"
#include "agent/mcp/serve.hpp"
#include "agent/runview.hpp"
#include "core/git/worktree.hpp"
#include "core/file.hpp"
#include "core/run.hpp"
#include "core/text.hpp"
#include "core/tests/support/env_var.hpp"
#include "core/tests/support/json_values.hpp"
#include "core/tests/support/temp_repo.hpp"

namespace vintrel_agent::mcp::store {
namespace {

namespace fs = std::filesystem;
using vintrel_test::parse_json;
using vintrel_test::read_file;
using vintrel_test::TempDir;
using vintrel_test::TempRepo;
using vintrel_test::write_file;

const std::string kMark = "\n\xE2\x80\xA6 [truncated, ";

// A repository whose base (main, the repository's own folder) declares `config` and holds
// a.txt "base"; the head worktree (branch change) holds a.txt "head".
struct Fixture {
  TempRepo repo;
  TempDir extra{"vintrel-scenario-"};
  fs::path head = extra / "head";
  fs::path run = extra / "run";
  RunStore store;

  explicit Fixture(const std::string& config) {
    repo.write(".review/config.yml", config);
    repo.write("a.txt", "base\n");
    repo.write(".gitignore", "ignored/\n");
    repo.commit("base");
    repo.git({"checkout", "-q", "-b", "change"});
    repo.write("a.txt", "head\n");
    repo.commit("head");
    repo.git({"checkout", "-q", "main"});
    repo.git({"worktree", "add", "-q", head.string(), "change"});
    fs::create_directories(run);
    // The reviewer's leave to run declared scenarios unconfined, as the tests below do.
    write_file(run / "settings.json", R"({"allowUnconfinedScenarios":true})");
    store.run_dir = run;
    store.base = repo.root();
    store.head = head;
  }

  Value record(const std::string& id) const { return parse_json(read_file(run / "executions" / (id + ".json"))); }
};

ScenarioArgs by_id(std::string id) {
  ScenarioArgs a;
  a.id = std::move(id);
  return a;
}
ScenarioArgs adhoc(std::vector<std::string> argv) {
  ScenarioArgs a;
  a.argv = std::move(argv);
  return a;
}

// Runs `sh -c script` as a declared scenario, unconfined, so that its mechanics show wherever
// the tests run.
std::string unconfined(const std::string& id, const std::string& script) {
  std::string quoted = "'";
  for (char c : script) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  quoted += "'";
  return "  - id: " + id + "\n    sandbox: false\n    run: [sh, -c, " + quoted + "]\n";
}

TEST(ScenarioChoice, RefusalsOfTheCall) {
  Fixture f(
      "scenarios:\n  - id: unit\n    run: npm test\n  - id: e2e\n    run: [npx, e2e]\n"
      "  - id: blank\n    run: '   '\n  - id: far\n    cwd: ../other\n    run: ls\n");
  struct Case {
    ScenarioArgs args;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {ScenarioArgs{}, "give a scenario id (or an argv when ad-hoc commands are allowed)"},
      {adhoc({"npm", "test"}),
       "ad-hoc commands are not allowed for this run: use a scenario id declared in "
       ".review/config.yml, or write the claim with prov.k ai"},
      {by_id("nope"), "unknown scenario `nope`; declared: unit, e2e, blank, far"},
      {by_id("Unit"), "unknown scenario `Unit`; declared: unit, e2e, blank, far"},
      {by_id("blank"), "empty command"},
      {by_id("far"), "`../other`: `..` is not allowed"},
  };
  for (const auto& c : cases) {
    auto r = f.store.scenario(c.args);
    ASSERT_FALSE(r) << c.refusal;
    EXPECT_EQ(r.error(), c.refusal);
  }
  ScenarioArgs blank_argv = adhoc({"  ", "x"});
  f.store.allow_adhoc = true;
  auto r = f.store.scenario(blank_argv);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "empty command");
  // Refused before any id was reserved.
  EXPECT_FALSE(fs::exists(f.run / "executions"));
}

TEST(ScenarioChoice, LabelsTimeoutsAndPermission) {
  Fixture f(
      "scenarios:\n  - id: unit\n    run: npm  run   test\n    timeoutSec: 3600\n"
      "  - id: named\n    label: Unit tests\n    run: [a]\n    timeout: 0\n  - id: unit\n    run: other\n");
  RunSettings settings;
  settings.scenario_timeout_sec = 30;

  ScenarioArgs both = by_id("unit");
  both.argv = std::vector<std::string>{"ignored"};
  auto p = choose_scenario(f.store, both, settings);
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->label, "scenario unit");
  EXPECT_EQ(p->argv, (std::vector<std::string>{"npm", "run", "test"}));
  EXPECT_EQ(p->scenario, "unit");
  EXPECT_EQ(p->timeout_sec, 3600u);  // the declared time limit wins over the setting

  p = choose_scenario(f.store, by_id("named"), settings);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->label, "Unit tests");
  EXPECT_EQ(p->timeout_sec, 0u);
  ScenarioArgs labelled = by_id("named");
  labelled.label = "at 30 min";
  EXPECT_EQ(choose_scenario(f.store, labelled, settings)->label, "at 30 min");

  // Ad hoc: allowed by the settings file or by the server's flag.
  settings.allow_adhoc_scenarios = true;
  p = choose_scenario(f.store, adhoc({"npm", "test"}), settings);
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->label, "command npm test");
  EXPECT_FALSE(p->scenario);
  EXPECT_EQ(p->timeout_sec, 30u);
  settings = RunSettings{};
  EXPECT_FALSE(choose_scenario(f.store, adhoc({"ls"}), settings));
  f.store.allow_adhoc = true;
  p = choose_scenario(f.store, adhoc({"ls"}), settings);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->timeout_sec, 120u);
}

TEST(ScenarioChoice, DeclaredScenariosComeFromTheBaseCommit) {
  Fixture f("scenarios:\n  - id: unit\n    run: ['true']\n");
  // The base worktree's file is read as it stands, not as committed.
  f.repo.write(".review/config.yml", "scenarios:\n  - id: edited\n    run: ['true']\n");
  auto p = choose_scenario(f.store, by_id("unit"), RunSettings{});
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error(), "unknown scenario `unit`; declared: edited");
  EXPECT_TRUE(choose_scenario(f.store, by_id("edited"), RunSettings{}));

  // `--config` names a folder whose file is read as it is.
  TempDir config;
  write_file(config / ".review/config.yaml", "scenarios:\n  - name: other\n    command: ls -l\n");
  f.store.config = config.path();
  p = choose_scenario(f.store, by_id("other"), RunSettings{});
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->argv, (std::vector<std::string>{"ls", "-l"}));

  write_file(config / ".review/config.yml", "");
  p = choose_scenario(f.store, by_id("other"), RunSettings{});
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error(), "unknown scenario `other`: the project declares no scenarios in " +
                           (config / ".review/config.yml").string());

  write_file(config / ".review/config.yml", "scenarios:\n  - id: x\n");
  p = choose_scenario(f.store, by_id("x"), RunSettings{});
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error(), (config / ".review/config.yml").string() + ": missing field `run`");

  // A base worktree without a configuration declares nothing.
  f.store.config.reset();
  TempDir plain;
  f.store.base = plain.path();
  EXPECT_FALSE(choose_scenario(f.store, by_id("unit"), RunSettings{}));
}

TEST(ScenarioChoice, TheBaseWorktreesFileIsReadEvenUncommitted) {
  Fixture f("scenarios:\n  - id: unit\n    run: ['true']\n");
  f.repo.git({"rm", "-q", ".review/config.yml"});
  f.repo.commit("no configuration");
  auto p = choose_scenario(f.store, by_id("unit"), RunSettings{});
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error(), "unknown scenario `unit`: the project declares no scenarios in .review/config.yml");
  f.repo.write(".review/config.yml", "scenarios:\n  - id: unit\n    run: ['true']\n");
  p = choose_scenario(f.store, by_id("unit"), RunSettings{});
  ASSERT_TRUE(p) << "the working-tree file was not read: " << p.error();
}

TEST(ScenarioRun, BothSidesRecordedAsOneExecution) {
  Fixture f("scenarios:\n" + unconfined("show", "cat a.txt; echo \"$VINTREL_SIDE\" >&2"));
  auto r = f.store.scenario(by_id("show"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->id, "X-1");
  EXPECT_EQ(r->label, "scenario show");
  EXPECT_EQ(r->base.exit_code, 0);
  EXPECT_EQ(r->base.stdout, "base\n");
  EXPECT_EQ(r->base.stderr, "base\n");
  EXPECT_EQ(r->head.stdout, "head\n");
  EXPECT_EQ(r->head.stderr, "head\n");
  EXPECT_FALSE(r->same);
  EXPECT_FALSE(r->sandbox.enabled);
  EXPECT_EQ(r->record, (f.run / "executions/X-1.json").string());
  ASSERT_TRUE(r->base.cleanup);
  EXPECT_EQ(vintrel_core::json::to_compact(records::write(*r->base.cleanup)), R"({"restored":0,"removed":0})");

  const Value rec = f.record("X-1");
  EXPECT_EQ(vintrel_test::keys_of(rec), (std::vector<std::string>{"id", "label", "scenario", "argv", "command", "cwd",
                                                                  "side", "sandbox", "startedAt", "base", "head"}));
  EXPECT_EQ(rec["scenario"], "show");
  EXPECT_EQ(rec["side"], "both");
  EXPECT_TRUE(rec["cwd"].is_null());
  EXPECT_EQ(rec["command"], "sh -c 'cat a.txt; echo \"$VINTREL_SIDE\" >&2'");
  EXPECT_EQ(rec["base"]["stdout"], "base\n");
  EXPECT_EQ(rec["head"]["stdout"], "head\n");
  EXPECT_EQ(rec["sandbox"]["reason"], "sandbox: false is declared for this scenario in .review/config.yml");
  EXPECT_EQ(read_file(f.run / "executions/X-1.json").back(), '\n');

  // The event of the run.
  const std::string events = read_file(f.run / "events.jsonl");
  Value ev = parse_json(events.substr(0, events.find('\n')));
  EXPECT_EQ(ev["kind"], "scenario");
  EXPECT_EQ(vintrel_test::keys_of(ev), (std::vector<std::string>{"ts", "kind", "id", "n", "label", "scenario",
                                                                 "baseExit", "headExit", "sandboxed"}));
  ev.erase("ts");
  EXPECT_EQ(
      vintrel_core::json::to_compact(ev),
      R"({"kind":"scenario","id":"X-1","n":1,"label":"scenario show","scenario":"show","baseExit":0,"headExit":0,"sandboxed":false})");

  // The view's readers see it, with both sides.
  const auto views = runview::executions(f.run);
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(views[0]["side"], "both");

  // A second run takes the next number; the scratch folders exist.
  auto again = f.store.scenario(by_id("show"));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id, "X-2");
  EXPECT_TRUE(fs::is_directory(f.run / "scratch/base/tmp"));
  EXPECT_TRUE(fs::is_directory(f.run / "scratch/head/tmp"));
}

// A side that failed for its environment (its program or its interpreter not found, or not
// runnable) is told as such, and never given as a difference between base and head.
TEST(ScenarioRun, ASideThatFailedForItsEnvironmentIsNoDifference) {
  struct Case {
    const char* name;
    const char* script;
    const char* stuck;  // nothing when the run is a plain answer
  } cases[] = {
      {"the interpreter missing on the head side", "[ \"$VINTREL_SIDE\" = head ] && exit 127; echo ran",
       "head (exit 127)"},
      {"the program not runnable on both sides", "exit 126", "base (exit 126) and head (exit 126)"},
      {"a plain failure of the change", "[ \"$VINTREL_SIDE\" = head ] && exit 1; echo ran", nullptr},
  };
  for (const auto& c : cases) {
    Fixture f("scenarios:\n" + unconfined("env", c.script));
    auto r = f.store.scenario(by_id("env"));
    if (!c.stuck) {
      ASSERT_TRUE(r) << c.name << ": " << r.error();
      EXPECT_FALSE(r->same) << c.name;
      continue;
    }
    ASSERT_FALSE(r) << c.name << ": answered as a run, same " << r->same;
    EXPECT_EQ(r.error(), std::string("X-1 is recorded, but its ") + c.stuck +
                             " side failed for its environment: the program or its interpreter was not found there "
                             "or cannot be run; it shows no difference between base and head: do not cite it, make "
                             "the program reachable on the search path and run the scenario again")
        << c.name;
    EXPECT_TRUE(fs::exists(f.run / "executions" / "X-1.json")) << c.name;
  }
}

TEST(ScenarioRun, EnvironmentIsScrubbedAndScratchPrepared) {
  vintrel_test::EnvVar secret("VINTREL_TEST_SECRET", "leaked");
  Fixture f("scenarios:\n" +
            unconfined("env", "echo \"[$VINTREL_TEST_SECRET] $CI $TMPDIR $VINTREL_SCRATCH $npm_config_cache\""));
  auto r = f.store.scenario(by_id("env"));
  ASSERT_TRUE(r) << r.error();
  const std::string scratch = (f.run / "scratch/head").string();
  EXPECT_EQ(r->head.stdout, "[] 1 " + scratch + "/tmp " + scratch + " " + scratch + "/cache/npm\n");
}

TEST(ScenarioRun, WorktreesPutBackOnlyWhenClean) {
  Fixture f("scenarios:\n" + unconfined("mess", "echo x >> a.txt; mkdir -p new ignored; touch new/1 new/2 ignored/k"));
  // The head tree is left dirty by the reviewer: it is not touched.
  write_file(f.head / "a.txt", "reviewer edit\n");
  auto r = f.store.scenario(by_id("mess"));
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(r->base.cleanup && r->head.cleanup);
  EXPECT_EQ(r->base.cleanup->restored, 1u);
  EXPECT_EQ(r->base.cleanup->removed, 1u);
  EXPECT_FALSE(r->base.cleanup->skipped);
  EXPECT_FALSE(r->base.cleanup->error);
  EXPECT_EQ(read_file(f.repo.root() / "a.txt"), "base\n");
  EXPECT_FALSE(fs::exists(f.repo.root() / "new"));
  EXPECT_TRUE(fs::exists(f.repo.root() / "ignored/k"));  // ignored files stay
  auto status = vintrel_core::git::worktree_status(f.repo.root());
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->empty());

  EXPECT_TRUE(r->head.cleanup->skipped);
  EXPECT_EQ(r->head.cleanup->restored, 0u);
  EXPECT_EQ(read_file(f.head / "a.txt"), "reviewer edit\nx\n");
  EXPECT_TRUE(fs::exists(f.head / "new/1"));
}

// Two servers on one run (two agents) run their unconfined scenarios in the same trees: a side
// runs only once the other server's run of that side has put its tree back. The first run waits
// (a bounded while) for the second to start on its side; the second must not see its files.
TEST(ScenarioRun, TwoServersRunASideInTheSameTreeOneAfterTheOther) {
  const std::string first =
      "touch \"$VINTREL_RUN_DIR/../first-$VINTREL_SIDE\"; echo mine > first.txt; i=0; "
      "while [ ! -e \"$VINTREL_RUN_DIR/../second-$VINTREL_SIDE\" ] && [ $i -lt 40 ]; do sleep 0.05; i=$((i+1)); done";
  Fixture f("scenarios:\n" + unconfined("first", first) +
            unconfined("second", "touch \"$VINTREL_RUN_DIR/../second-$VINTREL_SIDE\"; ls"));
  RunStore other;
  other.run_dir = f.run;
  other.base = f.store.base;
  other.head = f.store.head;
  std::optional<Outcome<ScenarioResult>> one;
  std::thread t([&] { one.emplace(f.store.scenario(by_id("first"))); });
  for (int i = 0; i < 6000 && !fs::exists(f.extra / "first-base"); ++i) ::usleep(10000);
  EXPECT_TRUE(fs::exists(f.extra / "first-base")) << "the first server's run never started";
  auto two = other.scenario(by_id("second"));
  t.join();
  ASSERT_TRUE(one && *one) << (one ? one->error() : "the first run gave nothing");
  ASSERT_TRUE(two) << two.error();
  for (const auto* side : {&two->base, &two->head})
    EXPECT_EQ(side->stdout.find("first.txt"), std::string::npos)
        << "the second server's run saw what the first one's was writing in the same tree:\n"
        << side->stdout;
  for (const auto* side : {&(*one)->base, &(*one)->head}) {
    ASSERT_TRUE(side->cleanup);
    EXPECT_EQ(side->cleanup->removed, 1u) << "the first run's tree was not put back as it left it";
    EXPECT_FALSE(side->cleanup->error) << *side->cleanup->error;
  }
  for (const auto& tree : {f.repo.root(), f.head}) {
    auto status = vintrel_core::git::worktree_status(tree);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->empty()) << tree;
  }
}

// A server that starts puts back the tree a killed server's scenario left noted, but not one whose
// side another server on the run runs now: the note it finds may be the one that run has just let
// go, and what the tree holds the writes of its next run.
TEST(ScenarioRun, AServerStartingPutsBackOnlyTheSidesNoRunHolds) {
  struct Case {
    const char* what;
    bool held;
    bool kept;
  };
  for (const Case c : {Case{"no run holds the side", false, false}, Case{"another server runs the side", true, true}}) {
    SCOPED_TRACE(c.what);
    Fixture f("scenarios:\n" + unconfined("x", "true"));
    write_file(f.repo.root() / "made.txt", "written in place\n");
    Value note = Value::object();
    note["tree"] = f.repo.root().string();
    note["head"] = std::string(vintrel_core::text::trim(f.repo.git({"rev-parse", "HEAD"})));
    write_file(f.run / "scratch" / "base.restore", vintrel_core::json::to_compact(note));
    std::optional<vintrel_core::file::LockFile> running;
    if (c.held) {
      auto taken = vintrel_core::file::LockFile::take(f.run / "scratch" / "base.lock");
      ASSERT_TRUE(taken) << taken.error().text;
      running.emplace(std::move(taken).value());
    }
    restore_interrupted_trees(f.run);
    EXPECT_EQ(fs::exists(f.repo.root() / "made.txt"), c.kept)
        << (c.kept ? "the tree a running server's scenario writes in was cleaned under it"
                   : "the tree a killed server's scenario wrote in was not put back");
  }
}

TEST(ScenarioRun, CwdLeavingTheTreeDoesNotRun) {
  TempDir elsewhere;
  Fixture f("scenarios:\n  - id: sub\n    cwd: sub\n    sandbox: false\n    run: [pwd]\n");
  fs::create_directories(f.repo.root() / "sub");
  fs::create_symlink(elsewhere.path(), f.head / "sub");
  auto r = f.store.scenario(by_id("sub"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->base.exit_code, 0);
  EXPECT_EQ(r->base.stdout, fs::canonical(f.repo.root() / "sub").string() + "\n");
  EXPECT_EQ(r->head.exit_code, -1);
  EXPECT_EQ(r->head.error, "cwd `sub` resolves outside the worktree: not run");
  EXPECT_EQ(r->head.duration_ms, 0u);
  // Still recorded, and the link the run did not make is removed as an untracked entry.
  EXPECT_EQ(f.record(r->id)["cwd"], "sub");
  ASSERT_TRUE(r->head.cleanup);
  EXPECT_TRUE(r->head.cleanup->skipped);  // the link made the tree dirty before the run
}

// A `cwd` is judged on the name it stands for, its links followed inside the worktree only: a
// way out gives one answer whether the host folder it names exists or not, so the tool tells
// nothing of the host.
TEST(ScenarioRun, CwdOutOfTheTreeGetsOneAnswerWhetherItsTargetExistsOrNot) {
  TempDir elsewhere;
  fs::create_directories(elsewhere / "there");
  const std::string fffd = "\xEF\xBF\xBD";
  const std::string outside = " resolves outside the worktree: not run";
  enum class Then { Runs, SideError, Refused };
  struct Case {
    std::string cwd;
    Then then;
    std::string text;  // the folder it runs in (Runs), the side's error or the call's refusal
  };
  const std::vector<Case> cases = {
      {"out", Then::SideError, "cwd `out`" + outside},
      {"out/there", Then::SideError, "cwd `out/there`" + outside},
      {"out/missing", Then::SideError, "cwd `out/missing`" + outside},
      {"gone", Then::SideError, "cwd `gone`" + outside},
      {"up/tmp", Then::SideError, "cwd `up/tmp`" + outside},
      {"up/no-such-folder-anywhere", Then::SideError, "cwd `up/no-such-folder-anywhere`" + outside},
      {"sub/parent/up/no-such-folder-anywhere", Then::SideError,
       "cwd `sub/parent/up/no-such-folder-anywhere`" + outside},
      {"sub/parent/up/tmp", Then::SideError, "cwd `sub/parent/up/tmp`" + outside},
      {"..", Then::Refused, "`..`: `..` is not allowed"},
      {"sub/../..", Then::Refused, "`sub/../..`: `..` is not allowed"},
      {"/tmp", Then::Refused, "`/tmp`: give a path relative to the repository root"},
      // ".." and "/" spelt as escaped bytes are ".." and "/".
      {fffd + "2e" + fffd + "2e", Then::Refused, "`" + fffd + "2e" + fffd + "2e`: `..` is not allowed"},
      {"sub/" + fffd + "2e" + fffd + "2e/" + fffd + "2e" + fffd + "2e/no-such-folder-anywhere", Then::Refused,
       "`sub/" + fffd + "2e" + fffd + "2e/" + fffd + "2e" + fffd + "2e/no-such-folder-anywhere`: `..` is not allowed"},
      {fffd + "2ftmp", Then::Refused, "`" + fffd + "2ftmp`: give a path relative to the repository root"},
      // Links that stay inside lead to the folder they name.
      {"alias", Then::Runs, "sub"},
      {"sub/parent/sub", Then::Runs, "sub"},
      {"s" + fffd + "75b", Then::Runs, "sub"},
  };
  for (const auto& c : cases) {
    Fixture f("scenarios:\n  - id: here\n    cwd: '" + c.cwd + "'\n    sandbox: false\n    run: [pwd]\n");
    for (const fs::path& tree : {f.repo.root(), f.head}) {
      fs::create_directories(tree / "sub");
      fs::create_symlink(elsewhere.path(), tree / "out");
      fs::create_symlink("/no-such-folder-anywhere", tree / "gone");
      fs::create_symlink("../../../../../../../../../../../../../../../..", tree / "up");
      fs::create_symlink("..", tree / "sub/parent");
      fs::create_symlink("sub", tree / "alias");
    }
    auto r = f.store.scenario(by_id("here"));
    if (c.then == Then::Refused) {
      ASSERT_FALSE(r) << c.cwd;
      EXPECT_EQ(r.error(), c.text) << c.cwd;
      continue;
    }
    ASSERT_TRUE(r) << c.cwd << ": " << r.error();
    for (const auto& [side, tree] : {std::pair{&r->base, f.repo.root()}, std::pair{&r->head, f.head}}) {
      if (c.then == Then::Runs) {
        EXPECT_EQ(side->exit_code, 0) << c.cwd << ": " << side->error.value_or("");
        EXPECT_EQ(side->stdout, fs::canonical(tree / c.text).string() + "\n") << c.cwd;
      } else {
        EXPECT_EQ(side->exit_code, -1) << c.cwd;
        EXPECT_EQ(side->error.value_or(""), c.text) << c.cwd;
        EXPECT_EQ(side->duration_ms, 0u) << c.cwd;
      }
    }
  }
}

TEST(ScenarioRun, LongOutputsCutForRecordAndAnswer) {
  Fixture f("scenarios:\n" + unconfined("big",
                                        "head -c 50000 /dev/zero | tr '\\0' a; if [ \"$VINTREL_SIDE\" = head ]; "
                                        "then printf b; fi; head -c 20000 /dev/zero | tr '\\0' e >&2"));
  auto r = f.store.scenario(by_id("big"));
  ASSERT_TRUE(r) << r.error();
  // The answer's mark gives the whole output's length.
  EXPECT_EQ(r->base.stdout, std::string(8000, 'a') + kMark + "50000 bytes total]");
  EXPECT_EQ(r->head.stdout, std::string(8000, 'a') + kMark + "50001 bytes total]");
  EXPECT_EQ(r->base.stderr, std::string(8000, 'e') + kMark + "20000 bytes total]");
  EXPECT_TRUE(r->base.truncated);
  // The outputs differ past every cut: not the same.
  EXPECT_FALSE(r->same);

  const Value rec = f.record(r->id);
  EXPECT_EQ(rec["base"]["stdout"], std::string(20000, 'a') + kMark + "50000 bytes total]");
  EXPECT_EQ(rec["base"]["stderr"], std::string(20000, 'e'));  // exactly 20,000: kept whole
  EXPECT_EQ(rec["base"]["truncated"], true);
  EXPECT_EQ(read_file(f.run / "executions" / (r->id + ".base.stdout.log")), std::string(50000, 'a'));
  EXPECT_EQ(read_file(f.run / "executions" / (r->id + ".head.stdout.log")), std::string(50000, 'a') + "b");
  EXPECT_FALSE(fs::exists(f.run / "executions" / (r->id + ".base.stderr.log")));
}

TEST(ScenarioRun, SameComparesExitAndBothStreams) {
  Fixture f("scenarios:\n" + unconfined("same", "echo out") +
            unconfined("err", "echo out; [ \"$VINTREL_SIDE\" = head ] && echo x >&2; true") +
            "  - id: missing\n    sandbox: false\n    run: [./no-such-program]\n");
  EXPECT_TRUE(f.store.scenario(by_id("same"))->same);
  EXPECT_FALSE(f.store.scenario(by_id("err"))->same);
  auto missing = f.store.scenario(by_id("missing"));
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_EQ(missing->base.exit_code, -1);
  EXPECT_TRUE(missing->base.error);
  EXPECT_TRUE(missing->same);  // both fail to start in the same way
}

TEST(ScenarioRun, IdsSkipReservationsThatAreNotExecutions) {
  Fixture f("scenarios:\n" + unconfined("ok", "true"));
  const fs::path ex = f.run / "executions";
  fs::create_directories(ex);
  for (const char* id : {"X-1", "X-2", "X-7"})
    write_file(ex / (std::string(id) + ".json"), R"({"id":")" + std::string(id) + R"(","base":{}})");
  auto r = f.store.scenario(by_id("ok"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, "X-8");
  // A call that failed after reserving X-9 leaves it empty: the next run skips it, and no
  // reader takes it for an execution.
  write_file(ex / "X-9.json", "");
  r = f.store.scenario(by_id("ok"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, "X-10");
  std::vector<std::string> in_view;
  for (const auto& v : runview::executions(f.run)) in_view.push_back(v["id"].get<std::string>());
  EXPECT_EQ(in_view, (std::vector<std::string>{"X-1", "X-2", "X-7", "X-8", "X-10"}));
}

// A server killed during a scenario (an MCP client that gives up kills it) leaves an empty
// reservation: the next server marks it interrupted, while a run that goes on keeps its own, and
// no reader takes either for an execution.
TEST(ScenarioRun, AReservationLeftByAKilledServerIsMarkedInterrupted) {
  Fixture f("scenarios:\n" + unconfined("ok", "true"));
  const vintrel_core::run::RunPaths paths(f.run);
  // A process holding its claim, as a running scenario does, then killed.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto held = paths.hold_execution();
    const char c = held ? 'y' : 'n';
    if (::write(ready[1], &c, 1) != 1) ::_exit(2);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(c, 'y');
  ASSERT_TRUE(fs::exists(f.run / "executions/X-1.json"));
  auto marked = paths.mark_interrupted();
  ASSERT_TRUE(marked);
  EXPECT_TRUE(marked->empty()) << "a live claim's run goes on";
  EXPECT_EQ(fs::file_size(f.run / "executions/X-1.json"), 0u);
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);

  // The next server, started on the run folder, marks it (its input ends at once).
  int input[2];
  ASSERT_EQ(::pipe(input), 0);
  ::close(input[1]);
  TempDir out;
  const int out_fd = ::open((out / "answers").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(out_fd, 0);
  vintrel_agent::mcp::Channel channel;
  channel.in_fd = input[0];
  channel.out_fd = out_fd;
  (void)vintrel_agent::mcp::serve_stdio(f.run, f.repo.root(), f.head, std::nullopt, false, channel);
  ::close(input[0]);
  ::close(out_fd);
  EXPECT_EQ(f.record("X-1"),
            parse_json(R"({"id":"X-1","interrupted":true,)"
                       R"("error":"interrupted: the server ended before the execution was recorded"})"));

  // A record is never touched; no reader lists the interrupted one; ids go on after it.
  auto r = f.store.scenario(by_id("ok"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->id, "X-2");
  marked = paths.mark_interrupted();
  ASSERT_TRUE(marked);
  EXPECT_TRUE(marked->empty());
  std::vector<std::string> in_view;
  for (const auto& v : runview::executions(f.run)) in_view.push_back(v["id"].get<std::string>());
  EXPECT_EQ(in_view, std::vector<std::string>{"X-2"});
  EXPECT_EQ(f.store.recorded_executions().executions, (std::set<std::string>{"X-2"}));
}

TEST(ScenarioRun, TimeLimitClampedAndSideKilled) {
  Fixture f("scenarios:\n  - id: slow\n    sandbox: false\n    timeoutSec: 0\n    run: [sleep, '30']\n");
  const auto start = std::chrono::steady_clock::now();
  auto r = f.store.scenario(by_id("slow"));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r) << r.error();
  // 0 s runs as 1 s on each side.
  EXPECT_LT(took, std::chrono::seconds(20));
  for (const SideResult* side : {&r->base, &r->head}) {
    EXPECT_EQ(side->exit_code, -1);
    ASSERT_TRUE(side->error);
    EXPECT_NE(side->error->find("timed out"), std::string::npos) << *side->error;
    EXPECT_GE(side->duration_ms, 900u);
  }
}

TEST(ScenarioChoice, UnconfinedOnlyWithTheReviewersLeave) {
  Fixture f("scenarios:\n" + unconfined("open", "echo ran > \"$VINTREL_SCRATCH/ran\""));
  fs::remove(f.run / "settings.json");
  auto r = f.store.scenario(by_id("open"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "scenario `open` would run unconfined, with the network (sandbox: false is declared for this scenario in "
            ".review/config.yml); the reviewer has not allowed unconfined scenarios for this run "
            "(allowUnconfinedScenarios: true in its settings.json): write the claim with prov.k ai");
  EXPECT_FALSE(fs::exists(f.run / "executions"));
  EXPECT_FALSE(fs::exists(f.run / "scratch" / "base" / "ran"));
  write_file(f.run / "settings.json", R"({"allowUnconfinedScenarios":true})");
  EXPECT_TRUE(f.store.scenario(by_id("open")));
}

TEST(ScenarioRun, AdHocAllowedByTheRunSettings) {
  Fixture f("scenarios: []\n");
  write_file(f.run / "settings.json", R"({"allowAdhocScenarios":true,"scenarioTimeoutSec":null})");
  auto r = f.store.scenario(adhoc({"sh", "-c", "printf %s \"$VINTREL_SIDE\""}));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->label, "command sh -c printf %s \"$VINTREL_SIDE\"");
  EXPECT_EQ(r->base.stdout, "base");
  EXPECT_EQ(r->head.stdout, "head");
  const Value rec = f.record(r->id);
  EXPECT_TRUE(rec["scenario"].is_null());
  EXPECT_EQ(rec["argv"], parse_json(R"(["sh","-c","printf %s \"$VINTREL_SIDE\""])"));
  // An invalid settings file forbids it again.
  write_file(f.run / "settings.json", R"({"allowAdhocScenarios":true,"scenarioTimeoutSec":-5})");
  EXPECT_FALSE(f.store.scenario(adhoc({"true"})));
}

}  // namespace
}  // namespace vintrel_agent::mcp::store
