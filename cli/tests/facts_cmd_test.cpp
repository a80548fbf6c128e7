// `vintrel facts` run as a user runs it, on repositories made by the test.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <map>
#include <sstream>

#include "cli/tests/change.hpp"
#include "core/json.hpp"
#include "core/naming.hpp"
#include "core/tests/support/env_var.hpp"
#include "core/tests/support/json_values.hpp"
#include "core/tests/support/temp_repo.hpp"
#include "core/version.hpp"

namespace {

namespace fs = std::filesystem;
using vintrel_cli::testing::Change;
using vintrel_cli::testing::run_limited;
using vintrel_cli::testing::run_vintrel;
using vintrel_core::json::Value;

using vintrel_test::parse_json;
using vintrel_test::read_file;

// A repository with main and a feature branch that edits one file and adds another.
struct Fixture : Change {
  explicit Fixture(const std::string& head_config = "") {
    repo.write("README.md", "hello\n");
    repo.write("src/app.ts", "export const a = 1;\n");
    commit_base();
    repo.write("src/app.ts", "export const a = 2;\nexport const b = 3;\n");
    repo.write("docs/notes.md", "notes\n");
    if (!head_config.empty()) repo.write(".review/config.yml", head_config);
    commit_head();
  }
};

TEST(FactsCommand, TextSummaryFactsFileAndEvents) {
  Fixture fx;
  const auto r = fx.run({"facts"}, {"--only", "metric,visual", "--only", "test-result"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const fs::path facts = fx.run_dir() / "facts.json";
  EXPECT_EQ(r.out, "3 facts for " + fx.base.substr(0, 8) + ".." + fx.head.substr(0, 8) + " -> " + facts.string() +
                       "\n"
                       "  unavailable: 3\n"
                       "  not-applicable test-result: not detected: tests.junit is not configured in "
                       ".review/config.yml\n"
                       "  not-applicable visual: not detected: no visual provider (format visual-manifest) "
                       "in .review/config.yml or an active profile\n"
                       "  not-applicable metric: not detected: no metric provider (format vintrel-metrics) "
                       "in .review/config.yml or an active profile\n");

  // facts.json: two-space indentation and a final newline, the run record, numbered facts.
  const std::string text = read_file(facts);
  const Value doc = parse_json(text);
  EXPECT_EQ(text, vintrel_core::json::to_pretty(doc) + "\n");
  EXPECT_EQ(doc["run"]["base"], fx.base);
  EXPECT_EQ(doc["run"]["head"], fx.head);
  EXPECT_TRUE(doc["run"]["pr"].is_null());
  EXPECT_EQ(doc["run"]["vintrelVersion"], VINTREL_VERSION_TEXT);
  ASSERT_EQ(doc["facts"].size(), 3u);
  EXPECT_EQ(doc["facts"][0]["id"], "F-unavailable-1");
  EXPECT_EQ(doc["facts"][2]["id"], "F-unavailable-3");
  EXPECT_EQ(doc["facts"][1]["tool"], "vintrel/visual");

  // events.jsonl: from "facts.start" to "facts.done", each collector started and done between.
  std::vector<Value> events;
  std::istringstream lines(read_file(fx.run_dir() / "events.jsonl"));
  for (std::string line; std::getline(lines, line);) events.push_back(parse_json(line));
  ASSERT_EQ(events.size(), 8u);
  EXPECT_EQ(events.front()["kind"], "facts.start");
  EXPECT_EQ(events.front()["base"], fx.base);
  EXPECT_EQ(events.back()["kind"], "facts.done");
  EXPECT_EQ(vintrel_core::json::to_compact(events.back()["counts"]), R"({"unavailable":3})");
  EXPECT_EQ(events.back()["facts"], 3);
  int done = 0;
  for (const auto& e : events) {
    if (e["kind"] == "collector.done") {
      ++done;
      EXPECT_EQ(e["status"], "not-detected");
      EXPECT_TRUE(e["durationMs"].is_number_unsigned());
    }
  }
  EXPECT_EQ(done, 3);
}

// Runs VINTREL_BINARY with `args` (output to the null device) in a process of its own that takes
// as its children the processes orphaned below it; the number of processes that outlived the
// command, or -1 when the command did not exit with 0.
int processes_left_by(const std::vector<std::string>& args) {
  std::vector<char*> argv{const_cast<char*>(VINTREL_BINARY)};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t checker = ::fork();
  if (checker < 0) return -2;
  if (checker == 0) {
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) ::_exit(100);
    const pid_t child = ::fork();
    if (child < 0) ::_exit(101);
    if (child == 0) {
      const int null = ::open("/dev/null", O_RDWR);
      if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0) ::_exit(102);
      ::execv(argv[0], argv.data());
      ::_exit(103);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) ::_exit(99);
    ::alarm(20);
    int left = 0;
    while (::waitpid(-1, &status, 0) > 0) ++left;
    ::_exit(left);
  }
  int status = 0;
  if (::waitpid(checker, &status, 0) != checker || !WIFEXITED(status)) return -3;
  return WEXITSTATUS(status) == 99 ? -1 : WEXITSTATUS(status);
}

// The command waits for every process it starts (git's among them) and starts none that outlives
// it, however it takes the range and whatever it collects.
TEST(FactsCommand, NoProcessOutlivesTheCommand) {
  Fixture fx;
  struct Case {
    const char* what;
    std::vector<std::string> extra;
  };
  const std::vector<Case> cases = {
      {"refs, every collector", {"--base", "main", "--head", "feature"}},
      {"commit ids", {"--base", fx.base, "--head", fx.head}},
      {"refs, one collector, JSON", {"--base", "main", "--head", "feature", "--only", "diff-composition", "--json"}},
      {"sequential", {"--base", "main", "--head", "feature", "--sequential"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"facts", "--repo", fx.repo.root().string(), "--run-dir", fx.run_dir().string()};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(processes_left_by(args), 0) << c.what << ": -1 means the command failed; more than 0 is the "
                                          << "number of processes it left running or unreaped at its end";
  }
}

// Commits given by their ids start the run's git work before the range is settled, and so does
// a base named as head's parent: when the base is not the merge-base, the facts are still those
// of the merge-base..head range.
TEST(FactsCommand, CommitIdsGiveTheFactsOfTheirNames) {
  Fixture fx;
  fx.repo.git({"checkout", "-q", "main"});
  fx.repo.write("README.md", "hello again\n");
  const std::string moved = fx.repo.commit("main moves on");
  // Run from a folder below the top, where git would list and diff relative to it if asked.
  fx.repo.git({"config", "diff.relative", "true"});
  const auto facts_of = [&](const std::string& base, const std::string& head, const std::string& run) {
    const auto r = run_vintrel({"facts", "--repo", (fx.repo.root() / "src").string(), "--base", base, "--head", head,
                                "--run-dir", (fx.data.path() / run).string()});
    EXPECT_EQ(r.status, 0) << r.err;
    Value doc = parse_json(read_file(fx.data.path() / run / "facts.json"));
    doc["run"].erase("createdAt");
    return doc;
  };
  for (const auto& [base, name] : {std::pair{moved, std::string("main")}, {fx.base, fx.base.substr(0, 10)}}) {
    const Value by_ids = facts_of(base, fx.head, "ids");
    const Value by_names = facts_of(name, "feature", "names");
    EXPECT_EQ(by_ids, by_names) << name;
    EXPECT_EQ(by_ids["run"]["base"], fx.base);
    const std::string listed = vintrel_core::json::to_compact(by_ids["facts"]);
    EXPECT_EQ(listed.find("README.md"), std::string::npos);
    EXPECT_NE(listed.find("docs/notes.md"), std::string::npos);
  }
  // A base named as head's parent: the git work starts before git has told the merge-base.
  std::string parent = fx.repo.git({"rev-parse", "feature~1"});
  parent.erase(parent.find_last_not_of('\n') + 1);
  const Value parent_by_ids = facts_of(parent, fx.head, "parent-ids");
  EXPECT_EQ(facts_of("feature~1", "feature", "parent-names"), parent_by_ids);
  EXPECT_EQ(parent_by_ids["run"]["base"], parent);
}

TEST(FactsCommand, JsonDocumentAndEveryCollector) {
  Fixture fx;
  for (const char* order : {"parallel", "sequential"}) {
    std::vector<std::string> args = {"facts", "--repo",    fx.repo.root().string(), "--base",
                                     "main",  "--run-dir", fx.run_dir().string(),   "--json",
                                     "--pr",  "#511"};
    if (std::string(order) == "sequential") args.push_back("--sequential");
    const auto r = run_vintrel(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const Value doc = parse_json(r.out);
    EXPECT_EQ(r.out, vintrel_core::json::to_pretty(doc) + "\n");
    std::vector<std::string> keys;
    for (const auto& [k, v] : doc.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"run", "factsPath", "counts", "unavailable", "testsRed", "collectors"}));
    EXPECT_EQ(doc["run"]["pr"], 511);
    EXPECT_EQ(doc["factsPath"], (fx.run_dir() / "facts.json").string());
    EXPECT_EQ(doc["testsRed"], false);
    ASSERT_EQ(doc["collectors"].size(), 19u) << order;
    EXPECT_EQ(doc["collectors"][0]["name"], "diff-composition");
    EXPECT_EQ(doc["collectors"][18]["name"], "route");
    for (const auto& c : doc["collectors"]) {
      std::vector<std::string> ck;
      for (const auto& [k, v] : c.items()) ck.push_back(k);
      EXPECT_EQ(ck, (std::vector<std::string>{"name", "status", "facts", "reasons"}));
    }
    // Every collector that could not run, or does not apply here, left exactly one unavailable
    // fact; diff-composition, move, zone, dependency, test-change and marker ran.
    ASSERT_EQ(doc["unavailable"].size(), 13u);
    const auto& first = doc["unavailable"][0];
    EXPECT_EQ(vintrel_core::json::to_compact(first),
              R"({"id":"F-unavailable-1","collector":"spec-trace","kind":"spec-trace",)"
              R"("reason":"not detected: spec.paths and spec.criterionPattern are not configured in )"
              R"(.review/config.yml",)"
              R"("status":"not-applicable"})");
  }
}

TEST(FactsCommand, DefaultRunFolderAndBaseBranchAtHead) {
  Fixture fx("version: 1\nvintrel: \"" VINTREL_VERSION_TEXT "\"\nbaseBranch: develop\n");
  fx.repo.git({"branch", "develop", "main"});
  const auto key = vintrel_core::naming::repo_key(fx.repo.root());

  auto r = run_vintrel({"facts", "--repo", fx.repo.root().string(), "--base", "main", "--only", "zone"});
  ASSERT_EQ(r.status, 0) << r.err;
  const fs::path with_base = fx.data.path() / "runs" / key / "range-main..HEAD" / fx.head;
  EXPECT_NE(r.out.find(" -> " + (with_base / "facts.json").string() + "\n"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::exists(with_base / "facts.json"));
  EXPECT_TRUE(fs::is_directory(with_base / "sections"));

  // Without --base, the base is the baseBranch that the configuration at head names.
  r = run_vintrel({"facts", "--only", "zone", "--json"}, fx.repo.root().string());
  ASSERT_EQ(r.status, 0) << r.err;
  const fs::path via_config = fx.data.path() / "runs" / key / "range-develop..HEAD" / fx.head;
  EXPECT_EQ(parse_json(r.out)["factsPath"], (via_config / "facts.json").string());
  EXPECT_EQ(parse_json(r.out)["run"]["base"], fx.base);
}

TEST(FactsCommand, ConfigurationThatDoesNotLoadIsNeverTakenSilently) {
  const std::string unclosed = "version: 1\nvintrel: x\nbaseBranch: 'main\ncollectors:\n  zone:\n    enabled: false\n";
  const std::string why = ": invalid YAML: unclosed quoted scalar at line 3 column 13\n";
  // At head, a broken configuration names no base branch: the default branch is the base.
  Fixture fx(unclosed);
  auto r = run_vintrel({"facts", "--only", "zone", "--json"}, fx.repo.root().string());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(parse_json(r.out)["run"]["base"], fx.base);
  EXPECT_EQ(r.err, "vintrel facts: warning: the configuration at head is not used: .review/config.yml@" +
                       fx.head.substr(0, 12) + why);

  // At base, the configuration and the zones judge nothing, and the run says so.
  fx.repo.git({"checkout", "-q", "main"});
  fx.repo.write(".review/config.yml", unclosed);
  fx.repo.write(".review/zones.yml", "version: 1\nzones:\n  - zone: red\n    paths: ['db/**']\n    reason: \"data\n");
  const std::string base = fx.repo.commit("broken configuration");
  r = run_vintrel({"facts", "--repo", fx.repo.root().string(), "--base", base, "--head", base, "--run-dir",
                   fx.run_dir().string(), "--only", "zone"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string at = base.substr(0, 12);
  // The range of one commit is empty, which the run says first.
  EXPECT_EQ(r.err, "vintrel facts: warning: the range " + base + ".." + base + " is empty: " + base +
                       " has no commit that " + base +
                       " lacks\n"
                       "vintrel facts: warning: the configuration at base is not used: .review/config.yml@" +
                       at + why + "vintrel facts: warning: the zones at base are not used: .review/zones.yml@" + at +
                       ": invalid YAML: unclosed quoted scalar at line 5 column 13\n"
                       "vintrel facts: warning: the configuration at head is not used: .review/config.yml@" +
                       at + why);
}

TEST(FactsCommand, OutputToAFullDeviceIsAFailure) {
  Fixture fx;
  const std::string lost = "cannot write to standard output: No space left on device\n";
  const std::vector<std::pair<std::vector<std::string>, std::pair<int, std::string>>> cases = {
      {{"--version"}, {1, "Error: " + lost}},
      {{}, {1, "Error: " + lost}},
      {{"--help"}, {1, "Error: " + lost}},
      {{"facts", "--help"}, {1, "Error: " + lost}},
      {{"facts", "--repo", fx.repo.root().string(), "--base", "main", "--run-dir", fx.run_dir().string(), "--only",
        "zone", "--json"},
       {2, "vintrel facts: " + lost}},
      {{"facts", "--repo", fx.repo.root().string(), "--base", "main", "--run-dir", fx.run_dir().string(), "--only",
        "zone"},
       {2, "vintrel facts: " + lost}},
  };
  for (const auto& [args, want] : cases) {
    std::vector<std::string> words = {"-c", "exec \"$0\" \"$@\" > /dev/full", VINTREL_BINARY};
    words.insert(words.end(), args.begin(), args.end());
    vintrel_core::exec::ExecOptions o;
    o.cwd = fx.repo.root();
    const auto ran = vintrel_core::exec::spawn_wait("/bin/sh", words, o);
    EXPECT_EQ(ran.code, want.first) << words.back();
    EXPECT_EQ(ran.stderr, want.second) << words.back();
  }
}

// A standard descriptor the command was started without stays closed for what it prints or
// reads: the first file or socket the command opened took its number (the keeper's socket, the
// list of what the run holds), the printout went there and the run ended 0 as if it had been
// read, and a review server started without its input read the keeper's socket for ever.
TEST(FactsCommand, AClosedStandardDescriptorTakesNothing) {
  Fixture fx;
  vintrel_test::TempDir runs;
  const std::string lost = "cannot write to standard output: Bad file descriptor\n";
  const std::vector<std::string> facts = {"facts", "--repo",    fx.repo.root().string(), "--base",
                                          "main",  "--run-dir", fx.run_dir().string(),   "--only",
                                          "zone"};
  struct Case {
    std::string redirect;
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  std::vector<std::string> facts_json = facts;
  facts_json.emplace_back("--json");
  const std::string root = fx.repo.root().string();
  const std::vector<Case> cases = {
      {">&-", {"--version"}, 1, "Error: " + lost},
      {">&-", {"contract"}, 1, "Error: " + lost},
      {"<&- >&-", {"contract", "--schema"}, 1, "Error: " + lost},
      {">&-", facts, 2, "vintrel facts: " + lost},
      {"<&- >&-", facts_json, 2, "vintrel facts: " + lost},
      {"<&-",
       {"mcp", "--run", (runs / "mcp").string(), "--base", root, "--head", root},
       1,
       "Error: connection closed: initialize request\n"},
  };
  for (const auto& c : cases) {
    // The review server's log goes to a file of its own: standard error holds the failure alone.
    std::vector<std::string> words = {"-c", "VINTREL_LOG=/dev/null exec \"$0\" \"$@\" " + c.redirect, VINTREL_BINARY};
    words.insert(words.end(), c.args.begin(), c.args.end());
    vintrel_core::exec::ExecOptions o;
    o.cwd = fx.repo.root();
    o.timeout = std::chrono::minutes(2);  // a bound on a hang, never reached by a sound run
    const auto ran = vintrel_core::exec::spawn_wait("/bin/sh", words, o);
    EXPECT_EQ(ran.code, c.status) << c.redirect << " " << c.args[0]
                                  << ": the printout went somewhere, or the input was read from elsewhere";
    EXPECT_EQ(ran.stderr, c.err) << c.redirect << " " << c.args[0];
  }
  // The run's own files are whole.
  EXPECT_TRUE(parse_json(read_file(fx.run_dir() / "facts.json")).is_object());
}

TEST(FactsCommand, UsageAndGitFailuresEndWithStatusTwo) {
  Fixture fx;
  fx.repo.git({"checkout", "-q", "--orphan", "lonely"});
  fx.repo.commit("unrelated");
  fx.repo.git({"checkout", "-q", "feature"});
  vintrel_test::TempDir outside;
  const std::string repo = fx.repo.root().string();
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"--only", "Zone,foo", "--only", "zone,Zone"}, "unknown collector(s): Zone, foo, Zone"},
      {{"--only", "parity,foo"}, "unknown collector(s): foo"},
      {{"--pr", ""}, "--pr must be a number (511, !511 or #511), got "},
      {{"--pr", "!"}, "--pr must be a number (511, !511 or #511), got !"},
      {{"--pr", "+"}, "--pr must be a number (511, !511 or #511), got +"},
      {{"--pr=-5"}, "--pr must be a number (511, !511 or #511), got -5"},
      {{"--pr", "511a"}, "--pr must be a number (511, !511 or #511), got 511a"},
      {{"--pr", "18446744073709551616"}, "--pr must be a number (511, !511 or #511), got 18446744073709551616"},
      {{"--pr", "5 1"}, "--pr must be a number (511, !511 or #511), got 5 1"},
      {{"--base", "no-such-ref"}, "unknown git ref: no-such-ref"},
      {{"--head", "no-such-head"}, "unknown git ref: no-such-head"},
      {{"--base", "lonely"}, "no merge-base between lonely and HEAD"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"facts", "--repo", repo, "--run-dir", fx.run_dir().string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = run_vintrel(args);
    EXPECT_EQ(r.status, 2) << c.err;
    EXPECT_EQ(r.out, "") << c.err;
    EXPECT_EQ(r.err, "vintrel facts: " + c.err + "\n");
  }
  // Nothing was collected, so nothing was written.
  EXPECT_FALSE(fs::exists(fx.run_dir()));

  auto r = run_vintrel({"facts", "--repo", outside.path().string()});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "vintrel facts: not a git repository: " + outside.path().string() + "\n");
  r = run_vintrel({"facts"}, outside.path().string());
  EXPECT_EQ(r.err, "vintrel facts: not a git repository: .\n");
}

TEST(FactsCommand, PullRequestNumbersThatRead) {
  Fixture fx;
  const std::vector<std::pair<std::string, std::uint64_t>> cases = {{"511", 511},
                                                                    {"!511", 511},
                                                                    {"#511", 511},
                                                                    {"!#511", 511},
                                                                    {"!!511", 511},
                                                                    {"+7", 7},
                                                                    {"18446744073709551615", 18446744073709551615ull}};
  for (const auto& [text, number] : cases) {
    const auto r = fx.run({"facts"}, {"--only", "zone", "--json", "--pr", text});
    ASSERT_EQ(r.status, 0) << text << r.err;
    EXPECT_EQ(parse_json(r.out)["run"]["pr"], number) << text;
  }
}

// A repository of real code: this project's own sources and build files, committed by the test
// (a clone of the project may be shallow), then a change that edits, adds, renames and removes.
TEST(FactsCommand, RunsOnARepositoryOfThisProjectsSources) {
  vintrel_test::TempRepo repo;
  const fs::path source = VINTREL_SOURCE_DIR;
  std::vector<std::string> files;
  for (const char* dir : {"core", "facts", "cli", "schemas"}) {
    for (const auto& e : fs::directory_iterator(source / dir)) {
      if (e.is_regular_file()) files.push_back(fs::relative(e.path(), source).generic_string());
    }
  }
  files.push_back("CMakeLists.txt");
  ASSERT_GT(files.size(), 50u);
  for (const auto& f : files) repo.write(f, read_file(source / f));
  repo.commit("sources");
  repo.write("core/git.cpp", read_file(source / "core/git.cpp") + "// FIXME one more line\n");
  repo.write("core/notes.md", "notes\n");
  repo.remove("core/diff.hpp");
  repo.write("core/diff_model.hpp", read_file(source / "core/diff.hpp"));
  repo.remove("CMakeLists.txt");
  repo.commit("change");

  vintrel_test::TempDir run;
  auto r = run_vintrel(
      {"facts", "--repo", repo.root().string(), "--base", "HEAD", "--run-dir", run.path().string(), "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(parse_json(r.out)["collectors"].size(), 19u);
  EXPECT_TRUE(fs::exists(run.path() / "facts.json"));

  r = run_vintrel({"facts", "--repo", repo.root().string(), "--base", "HEAD~1", "--run-dir", run.path().string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(" facts for "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" -> " + (run.path() / "facts.json").string() + "\n  "), std::string::npos) << r.out;
  const Value facts = parse_json(read_file(run.path() / "facts.json"))["facts"];
  std::map<std::string, std::string> changes;
  bool fixme = false;
  for (const auto& f : facts) {
    if (f["kind"] == "diff-composition") changes[f["subject"]] = f["change"];
    if (f["kind"] == "marker" && f["subject"] == "FIXME") fixme = f["source"]["path"] == "core/git.cpp";
  }
  EXPECT_EQ(changes, (std::map<std::string, std::string>{{"CMakeLists.txt", "removed"},
                                                         {"core/diff_model.hpp", "moved"},
                                                         {"core/git.cpp", "modified"},
                                                         {"core/notes.md", "added"}}));
  EXPECT_TRUE(fixme);
}

// The facts of `run` with their run record's time set aside.
Value facts_without_time(const fs::path& run) {
  Value doc = parse_json(read_file(run / "facts.json"));
  doc["run"].erase("createdAt");
  return doc;
}

// The repository's own settings that change how git prints a diff, or that would have it run a
// program chosen by the change, leave the facts as they are, and the program never runs.
TEST(FactsCommand, RepositorySettingsLeaveTheFactsAsTheyAre) {
  Change fx;
  fx.repo.write("b/deep.ts", "export const a = 1;\n");
  fx.repo.write("web/app.js", "let a = 1;\n");
  fx.repo.write("old.ts", "one\ntwo\nthree\nfour\nfive\nsix\n");
  fx.repo.commit("base");
  fx.repo.write(".gitattributes", "*.js diff=pretty\n");
  fx.repo.write("b/deep.ts", "export const a = 1;\n// FIXME deep\n");
  fx.repo.write("web/app.js", "let a = 1;\n// FIXME web\n");
  fx.repo.remove("old.ts");
  fx.repo.write("new.ts", "one\ntwo\nthree\nfour\nfive\nsix\nseven\n");
  fx.repo.commit("head");
  const auto facts = [&](const std::string& name) {
    const fs::path run = fx.data.path() / name;
    const auto r =
        run_vintrel({"facts", "--repo", fx.repo.root().string(), "--base", "HEAD~1", "--run-dir", run.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    return facts_without_time(run);
  };
  const Value plain = facts("plain");
  vintrel_test::TempDir marks;
  const auto pretty =
      marks.script("pretty", "touch '" + (marks.path() / "ran").string() + "'\nprintf 'x\\ny\\nFIXME\\n'");
  for (const std::vector<std::string>& setting : {std::vector<std::string>{"diff.noprefix", "true"},
                                                  {"diff.mnemonicPrefix", "true"},
                                                  {"color.diff", "always"},
                                                  {"diff.renames", "false"},
                                                  {"diff.pretty.textconv", pretty.string()},
                                                  {"diff.default.binary", "true"}}) {
    fx.repo.git({"config", setting[0], setting[1]});
  }
  EXPECT_EQ(facts("configured"), plain);
  EXPECT_FALSE(fs::exists(marks.path() / "ran"));

  std::vector<std::string> markers;
  for (const auto& f : plain["facts"]) {
    if (f["kind"] == "marker")
      markers.push_back(f["source"]["path"].get<std::string>() + ":" + std::to_string(f["source"]["line"].get<int>()));
    if (f["kind"] == "diff-composition" && f["subject"] == "b/deep.ts") {
      EXPECT_EQ(f["data"]["firstLine"], 2);
      EXPECT_EQ(f["data"]["lastLine"], 2);
    }
  }
  EXPECT_EQ(markers, (std::vector<std::string>{"b/deep.ts:2", "web/app.js:2"}));
}

// A repository whose folder name is not UTF-8 is reviewed like any other; files whose names are
// not UTF-8 and would read alike stay two facts, and their contents are read by their own names
// (source files: markers are looked for in code, not in documents).
TEST(FactsCommand, NamesThatAreNotUtf8) {
  vintrel_test::TempRepo origin;
  origin.write("a.txt", "a\n");
  origin.commit("base");
  origin.write("x\xFF.c", "FIXME one\n");
  origin.write("x\xFE.c", "1\n2\n3\n");
  origin.commit("head");
  vintrel_test::TempDir place;
  const fs::path folder = place.path() / "repo\xFF";
  origin.git({"clone", "-q", origin.root().string(), folder.string()});
  vintrel_test::TempDir data{"vintrel-data-"};
  vintrel_test::EnvVar data_dir{"VINTREL_DATA_DIR", data.path().c_str()};
  const auto r = run_vintrel(
      {"facts", "--repo", folder.string(), "--base", "HEAD~1", "--run-dir", (data.path() / "run").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const Value doc = parse_json(read_file(data.path() / "run" / "facts.json"));
  const std::string rc = "\xEF\xBF\xBD";
  std::map<std::string, int> added;
  std::vector<std::string> markers;
  for (const auto& f : doc["facts"]) {
    if (f["kind"] == "diff-composition") added[f["subject"]] = f["data"]["added"].get<int>();
    if (f["kind"] == "marker") markers.push_back(f["source"]["path"]);
  }
  EXPECT_EQ(added, (std::map<std::string, int>{{"x" + rc + "fe.c", 3}, {"x" + rc + "ff.c", 1}}));
  EXPECT_EQ(markers, std::vector<std::string>{"x" + rc + "ff.c"});
}

// A feature branch one commit ahead of the remote it was cloned from: --base HEAD~1 is the
// local parent, not origin's HEAD~1, so the change holds the one commit and nothing of main.
TEST(FactsCommand, BaseExpressionOnABranchAheadOfItsRemoteIsTheLocalParent) {
  vintrel_test::TempRepo origin;
  origin.write("README.md", "hello\n");
  origin.commit("first");
  origin.write("main.txt", "on main\n");
  const std::string parent = origin.commit("second");
  vintrel_test::TempDir place;
  const fs::path folder = place.path() / "clone";
  origin.git({"clone", "-q", origin.root().string(), folder.string()});
  origin.git({"-C", folder.string(), "checkout", "-q", "-b", "feature"});
  vintrel_test::write_file(folder / "feature.txt", "new\n");
  origin.git({"-C", folder.string(), "add", "-A"});
  origin.git(
      {"-C", folder.string(), "-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "-q", "-m", "feature"});
  vintrel_test::TempDir data{"vintrel-data-"};
  vintrel_test::EnvVar data_dir{"VINTREL_DATA_DIR", data.path().c_str()};
  const auto r = run_vintrel({"facts", "--repo", folder.string(), "--base", "HEAD~1", "--only", "diff-composition",
                              "--run-dir", (data.path() / "run").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const Value doc = parse_json(read_file(data.path() / "run" / "facts.json"));
  EXPECT_EQ(doc["run"]["base"], parent);
  std::vector<std::string> changed;
  for (const auto& f : doc["facts"])
    if (f["kind"] == "diff-composition") changed.push_back(f["subject"]);
  EXPECT_EQ(changed, std::vector<std::string>{"feature.txt"});
}

TEST(FactsCommand, WithoutBaseBranchOrDefaultBranchTheBaseIsMain) {
  Change fx;
  fx.repo.write("a.txt", "a\n");
  fx.repo.commit("a");
  fx.repo.git({"branch", "-m", "trunk"});
  // No remote, no main, master or develop, no configuration: the base is "main", unknown here.
  auto r = run_vintrel({"facts", "--repo", fx.repo.root().string(), "--only", "zone"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "vintrel facts: unknown git ref: main\n");
  fx.repo.git({"branch", "main"});
  r = run_vintrel({"facts", "--repo", fx.repo.root().string(), "--only", "zone", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(parse_json(r.out)["factsPath"].get<std::string>().find("/range-main..HEAD/"), std::string::npos);
}

}  // namespace

namespace {

// A run on a range without commits says so, and names the remedy when the base was guessed.
TEST(FactsCommand, EmptyRangeIsSaidOnStandardError) {
  Fixture fx;
  struct Case {
    const char* name;
    const char* checkout;
    std::vector<std::string> base;
    std::string err;
  };
  const Case cases[] = {
      {"default branch itself",
       "main",
       {},
       "vintrel facts: warning: the range main..HEAD is empty: HEAD has no commit that main lacks; name the base "
       "with --base\n"},
      {"base given, head behind it",
       "main",
       {"--base", "feature"},
       "vintrel facts: warning: the range feature..HEAD is empty: HEAD has no commit that feature lacks\n"},
      {"a change", "feature", {"--base", "main"}, ""},
      {"a change, base guessed", "feature", {}, ""},
  };
  for (const auto& c : cases) {
    fx.repo.git({"checkout", "-q", c.checkout});
    std::vector<std::string> args{"facts",  "--repo", fx.repo.root().string(), "--run-dir", fx.run_dir().string(),
                                  "--only", "zone"};
    args.insert(args.end(), c.base.begin(), c.base.end());
    const auto r = run_vintrel(args);
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_EQ(r.err, c.err) << c.name;
  }
}

}  // namespace

// At a terminal, `facts` names the run folder and the command that reads it next on standard
// error, both as a shell reads them back: a folder with a space in its name, pasted, works.
TEST(FactsCommand, AtATerminalTheRunFolderAndTheNextCommandAreQuotedForTheShell) {
  Change c;
  c.write({{"a.txt", "a\n"}});
  c.commit_base();
  c.write({{"a.txt", "b\n"}});
  c.commit_head();
  const fs::path run = c.data / "Application Support" / "run 1";
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const std::string repo = c.repo.root().string(), dir = run.string();
    ::execl(VINTREL_BINARY, VINTREL_BINARY, "facts", "--repo", repo.c_str(), "--base", "main", "--run-dir", dir.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::string seen;
  char buf[4096];
  for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;) seen.append(buf, static_cast<std::size_t>(n));
  ::close(master);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
  const std::string quoted = "'" + run.string() + "'";
  EXPECT_NE(seen.find("vintrel facts: run folder " + quoted + "\r\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("--run-dir " + quoted + "\r\n"), std::string::npos) << seen;
}
namespace {

// A head whose tree names "..", ".git" or ".GIT" (made with git mktree; git itself never checks
// such a tree out): `vintrel facts` writes nothing outside the folders it made, and each path is
// named in an unavailable reason, in facts.json and in what it prints.
TEST(FactsCommand, PathsOfTheChangeThatAreNotPlainNamesWriteNothing) {
  Change fx;
  fx.write({{".review/config.yml", "version: 1\nvintrel: " VINTREL_VERSION_TEXT "\n"},
            {".review/rules/rule.yml", "rules: []\n"},
            {".review/rules/NE-01.md",
             "---\nid: NE-01\nkind: deterministic\npaths: ['**']\ncheck: {type: ast-grep, rule: rule.yml}\n---\n"
             "## Never\n## OK\n```js\nok()\n```\n## KO\n```js\neval(x)\n```\n"},
            {"src/a.js", "ok();\n"}});
  fx.commit_base();
  // The head's files are written to a fresh folder of the temporary folder: ".." is beside it.
  const std::string canary = "vintrel-canary-" + std::to_string(::getpid()) + ".js";
  const fs::path outside = fs::temp_directory_path() / canary;
  const std::vector<std::string> hostile = {"../" + canary, ".git/hooks/post-checkout", ".GIT/config"};
  std::map<std::string, std::string> files = {{"src/a.js", "eval(x);\n"}};
  for (const auto& h : hostile) files[h] = "echo owned > /dev/null\n";
  fx.head = fx.repo.commit_tree("head", files);
  const auto r = fx.run({"facts"}, {"--only", "rule-violation"});
  const bool escaped = fs::exists(fs::symlink_status(outside));
  fs::remove(outside);
  EXPECT_FALSE(escaped) << "a file of the change was written at " << outside;
  ASSERT_EQ(r.status, 0) << r.err;
  for (const auto& h : hostile) {
    const std::string why = "refused the path \"" + h + "\": ";
    EXPECT_NE(r.out.find(why), std::string::npos) << h << "\n" << r.out;
    bool named = false;
    for (const auto& f : vintrel_cli::testing::facts_in(fx.run_dir()))
      if (f["kind"] == "unavailable" && f["source"]["path"] == h &&
          f["data"]["reason"].get<std::string>().rfind(why, 0) == 0)
        named = true;
    EXPECT_TRUE(named) << h;
  }
}

// A run folder that cannot take facts.json (a file size limit stands for a full disk here)
// is named with the file: the system's refusal says which file it refused.
TEST(FactsCommand, AFileTheSystemCannotWriteIsNamed) {
  Change c;
  c.write({{"a.txt", "a\n"}});
  c.commit_base();
  c.write({{"a.txt", "b\n"}, {"b.txt", "c\n"}});
  c.commit_head();
  const fs::path run = c.run_dir();
  int err[2];
  ASSERT_EQ(::pipe(err), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(err[1], 2);
    ::close(err[0]);
    ::signal(SIGXFSZ, SIG_IGN);
    const struct rlimit small { 3000, 3000 };
    ::setrlimit(RLIMIT_FSIZE, &small);
    const std::string repo = c.repo.root().string(), dir = run.string();
    ::execl(VINTREL_BINARY, VINTREL_BINARY, "facts", "--repo", repo.c_str(), "--base", "main", "--run-dir", dir.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(err[1]);
  std::string said;
  char buf[4096];
  for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<std::size_t>(n));
  ::close(err[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << said;
  EXPECT_EQ(WEXITSTATUS(status), 2) << said;
  EXPECT_NE(said.find("cannot write the run folder " + run.string() + ": facts.json: File too large"),
            std::string::npos)
      << said;
  EXPECT_FALSE(fs::exists(run / "facts.json")) << "a cut facts.json was left";
}

// Memory the system refuses ends `facts` as its other failures end it, with its line and status
// 2, never an abort; and a modest limit on the address space fails no small change: its threads'
// heaps and stacks reserve what the limit leaves room for. The limits: just above what the
// command needs to start (every run is refused memory), and 200 MiB.
TEST(FactsCommand, MemoryRefusedIsAFailureAndAModestLimitFailsNoSmallChange) {
#if defined(VINTREL_SANITIZED)
  GTEST_SKIP() << "the sanitizers' shadow memory does not fit a limit on the address space";
#endif
  Change c;
  c.write({{"a.txt", "a\n"}, {"src/x.ts", "export const x = 1;\n"}});
  c.commit_base();
  c.write({{"a.txt", "a\nb\n"}, {"src/y.ts", "export const y = 2;\n"}, {"docs/z.md", "# z\n"}});
  c.commit_head();
  // The least address space the command starts in, found by steps of 2 MiB from its file's size.
  const std::uint64_t step = 2u << 20;
  std::uint64_t starts = fs::file_size(VINTREL_BINARY);
  const std::uint64_t most = starts + (256u << 20);
  while (starts < most && run_limited(starts, {"--version"}).status != 0) starts += step;
  ASSERT_LT(starts, most) << "the command does not start under any limit tried";
  const std::string run = c.run_dir().string(), repo = c.repo.root().string();
  const std::vector<std::string> facts = {"facts", "--repo", repo, "--base", "main", "--run-dir", run};
  const std::uint64_t tight = starts + 4 * step;
  const std::string refused =
      "vintrel facts: out of memory: the system refused more (its address space is limited to " +
      std::to_string(tight / 1024) + " KiB: ulimit -v)\n";
  for (int i = 0; i < 3; ++i) {
    fs::remove_all(run);
    const auto r = run_limited(tight, facts);
    EXPECT_EQ(r.status, 2) << tight << " bytes: " << r.err;
    EXPECT_EQ(r.err, refused) << tight << " bytes";
    EXPECT_FALSE(fs::exists(c.run_dir() / "facts.json"));
    fs::remove_all(run);
    const auto modest = run_limited(200u << 20, facts);
    EXPECT_EQ(modest.status, 0) << "200 MiB: " << modest.err;
    EXPECT_TRUE(fs::exists(c.run_dir() / "facts.json")) << "200 MiB: " << modest.err;
  }
}

// A genuine report of the real tool, from the tests' fixtures.
std::string report_fixture(const std::string& name) {
  return read_file(fs::path(VINTREL_SOURCE_DIR) / "facts/tests/fixtures/reports" / name);
}

// The facts of `kinds` in the run folder `run`, as they are written.
std::vector<std::string> facts_of(const fs::path& run, const std::vector<std::string>& kinds) {
  std::vector<std::string> out;
  for (const auto& f : vintrel_cli::testing::facts_in(run))
    if (std::find(kinds.begin(), kinds.end(), f["kind"].get<std::string>()) != kinds.end())
      out.push_back(vintrel_core::json::to_compact(f));
  return out;
}

// Memory refused while a manifest is read says nothing of the manifest: a lockfile of 100,000
// packages whose change bumps one version, under address spaces from too small for it to room
// enough, either fails the run with its line and status 2 or gives the facts the run without a
// limit gives, never "cannot parse package-lock.json" (the JSON reader took the refusal for a
// bad text, and the change was said to break its lockfile).
TEST(FactsCommand, MemoryRefusedWhileAManifestIsReadIsNoUnparseableManifest) {
#if defined(VINTREL_SANITIZED)
  GTEST_SKIP() << "the sanitizers' shadow memory does not fit a limit on the address space";
#endif
  const auto lockfile = [](const std::string& first_version) {
    std::string t =
        "{\n  \"name\": \"app\",\n  \"version\": \"1.0.0\",\n  \"lockfileVersion\": 3,\n"
        "  \"requires\": true,\n  \"packages\": {\n    \"\": {\"name\": \"app\", \"version\": \"1.0.0\"}";
    const std::string integrity = "sha512-" + std::string(86, 'A') + "==";
    for (int i = 0; i < 100000; ++i) {
      const std::string name = "p" + std::to_string(i);
      const std::string version = i == 0 ? first_version : "1.0.0";
      t += ",\n    \"node_modules/" + name + "\": {\n      \"version\": \"" + version +
           "\",\n      \"resolved\": \"https://registry.npmjs.org/" + name + "/-/" + name + "-" + version +
           ".tgz\",\n      \"integrity\": \"" + integrity + "\"\n    }";
    }
    return t + "\n  }\n}\n";
  };
  Change c;
  c.write({{"package-lock.json", lockfile("1.0.0")}});
  c.commit_base();
  c.write({{"package-lock.json", lockfile("1.0.1")}});
  c.commit_head();
  const std::string repo = c.repo.root().string();
  const auto facts = [&](const fs::path& run) {
    return std::vector<std::string>{"facts",     "--repo",     repo,     "--base",    "main",
                                    "--run-dir", run.string(), "--only", "dependency"};
  };
  const fs::path free_run = c.run_dir("free");
  const auto free = run_vintrel(facts(free_run));
  ASSERT_EQ(free.status, 0) << free.err;
  const auto want = facts_of(free_run, {"dependency", "unavailable"});
  ASSERT_TRUE(want.size() == 1 && want[0].find("\"changed\":1,") != std::string::npos)
      << "the one version bumped: " << ::testing::PrintToString(want);
  for (const std::uint64_t mib : {160u, 200u, 240u, 280u}) {
    SCOPED_TRACE(std::to_string(mib) + " MiB");
    const fs::path run = c.run_dir("limited");
    fs::remove_all(run);
    const auto r = run_limited(mib << 20, facts(run));
    if (r.status == 0) {
      EXPECT_EQ(facts_of(run, {"dependency", "unavailable"}), want) << "memory refused taken for a bad lockfile";
    } else {
      EXPECT_EQ(r.status, 2) << r.err;
      EXPECT_EQ(r.err.rfind("vintrel facts: ", 0), 0u) << r.err;
      EXPECT_FALSE(fs::exists(run / "facts.json")) << r.err;
    }
  }
}

// A report of a whole project within the caps is read in the room of a few pieces of it, never
// held whole: an LCOV tracefile of about 170 MB, a Cobertura report and a SARIF log of about 90, genuine
// reports of the real tools with the records of a thousand other files added, are each read
// under an address space of 200 MiB, and give the facts the genuine report alone gives.
TEST(FactsCommand, ALargeReportIsReadWithinAModestAddressSpace) {
#if defined(VINTREL_SANITIZED)
  GTEST_SKIP() << "the sanitizers' shadow memory does not fit a limit on the address space";
#endif
  Change c;
  c.write({{".review/config.yml", "version: 1\nvintrel: \"" VINTREL_VERSION_TEXT
                                  "\"\nsarif: ['reports/*.sarif']\ntests:\n  coverage: ['coverage/lcov.info', "
                                  "'coverage/cobertura.xml']\n"},
           {".gitignore", "coverage/\nreports/\n"},
           {"README.md", "r\n"}});
  c.commit_base();
  std::string calc, shapes;
  for (int i = 1; i <= 16; ++i) calc += "int calc_" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
  for (int i = 1; i <= 13; ++i) shapes += "int shape_" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
  c.write({{"src/calc.c", calc}, {"shapes.cpp", shapes}, {"a.js", "var unused = 1;\nvar b = 2;\nif (b == x) {}\n"}});
  c.commit_head();
  const std::string lcov = report_fixture("lcov-calc.info");
  const std::string cobertura = report_fixture("gcovr-cobertura.xml");
  std::string sarif = report_fixture("eslint.sarif");
  for (std::size_t at; (at = sarif.find("file:///tmp/i30-fx/eslint/a.js")) != std::string::npos;)
    sarif.replace(at, 30, "a.js");
  const std::map<std::string, const std::string*> genuine = {
      {"coverage/lcov.info", &lcov}, {"coverage/cobertura.xml", &cobertura}, {"reports/eslint.sarif", &sarif}};
  const auto write_genuine = [&] {
    for (const auto& [path, text] : genuine) c.repo.write(path, *text);
  };
  write_genuine();
  const fs::path small_run = c.run_dir("small");
  const auto small = c.run({"facts"}, {}, small_run);
  ASSERT_EQ(small.status, 0) << small.err;
  const std::vector<std::string> kinds = {"coverage", "rule-violation"};
  const auto want = facts_of(small_run, kinds);
  ASSERT_EQ(want.size(), 6u) << "the coverage of the two files and their sum, three rule violations on added lines\n"
                             << ::testing::PrintToString(want);

  // Each report with the records of a thousand other files added to the genuine one.
  std::string lines;
  for (int l = 1; l <= 16000; ++l) lines += "DA:" + std::to_string(l) + "," + std::to_string(l % 3) + "\n";
  std::string class_lines;
  for (int l = 1; l <= 2000; ++l)
    class_lines +=
        "<line number=\"" + std::to_string(l) + "\" hits=\"" + std::to_string(l % 3) + "\" branch=\"false\"/>";
  const auto grown = [&](const std::string& path) {
    std::string out;
    if (path == "coverage/lcov.info") {
      out = lcov;
      for (int k = 0; k < 1000; ++k)
        out += "TN:\nSF:/tmp/reports-fx/cov/other/f" + std::to_string(k) + ".c\n" + lines + "end_of_record\n";
    } else if (path == "coverage/cobertura.xml") {
      std::string more;
      for (int k = 0; k < 1000; ++k)
        more += "<class name=\"f" + std::to_string(k) + "_cpp\" filename=\"other/f" + std::to_string(k) +
                ".cpp\" line-rate=\"0.5\" branch-rate=\"0.0\" complexity=\"0.0\"><methods/><lines>" + class_lines +
                "</lines></class>";
      out = cobertura;
      out.insert(out.find("</classes>"), more);
    } else {
      std::string more;
      for (int k = 0; k < 400000; ++k)
        more +=
            "{\"level\":\"warning\",\"message\":{\"text\":\"Expected '===' and instead saw '=='.\"},"
            "\"locations\":[{\"physicalLocation\":{\"artifactLocation\":{\"uri\":\"other/f" +
            std::to_string(k % 1000) + ".js\",\"index\":0},\"region\":{\"startLine\":" + std::to_string(k + 1) +
            ",\"startColumn\":7}}}],\"ruleId\":\"eqeqeq\",\"ruleIndex\":1},";
      out = sarif;
      const auto at = out.find("\"results\": [") + 12;
      out.insert(at, more);
    }
    return out;
  };
  for (const auto& [path, text] : genuine) {
    SCOPED_TRACE(path);
    write_genuine();
    {
      const std::string big = grown(path);
      ASSERT_GT(big.size(), 80u << 20);
      c.repo.write(path, big);
    }
    const fs::path run = c.run_dir("big");
    fs::remove_all(run);
    const auto r = run_limited(
        200u << 20, {"facts", "--repo", c.repo.root().string(), "--base", "main", "--run-dir", run.string()});
    EXPECT_EQ(r.status, 0) << "200 MiB: " << r.err;
    if (r.status == 0) {
      EXPECT_EQ(facts_of(run, kinds), want);
    }
  }
}

// Text of the change reaches the terminal shown, never obeyed: a tracked file whose name holds
// a terminal's title and colour commands, and a key of the head's configuration that holds one,
// are printed with their control characters made visible; facts.json keeps the names as they are.
TEST(FactsCommand, TheTerminalIsShownTheChangesTextNeverCommanded) {
  Change fx;
  fx.write({{".review/config.yml", "version: 1\nvintrel: " VINTREL_VERSION_TEXT "\nsarif: ['reports/*.sarif']\n"},
            {"README.md", "r\n"}});
  fx.commit_base();
  const std::string attack =
      "\x1b]0;owned\x07\x1b[31m\xc2\x9b"
      "2K";
  const std::string name = "reports/" + attack + ".sarif";
  fx.write({{name, "{}\n"},
            {".review/config.yml", "version: 1\nvintrel: " VINTREL_VERSION_TEXT "\nsarif: ['reports/*.sarif']\n\"" +
                                       std::string("\\e[2Kfake") + "\": 1\n"}});
  fx.commit_head();
  const auto r = fx.run({"facts"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const auto* stream : {&r.out, &r.err}) {
    for (const char c : {'\x1b', '\x07'})
      EXPECT_EQ(stream->find(c), std::string::npos) << "a raw control character reached the terminal:\n" << *stream;
    EXPECT_EQ(stream->find("\xc2\x9b"), std::string::npos) << *stream;
  }
  EXPECT_NE(r.out.find("ignored reports/\\x1b]0;owned\\x07\\x1b[31m\\u009b2K.sarif"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("\\x1b[2Kfake"), std::string::npos) << r.err;
  bool kept = false;
  for (const auto& f : vintrel_cli::testing::facts_in(fx.run_dir()))
    if (f["source"]["path"] == name) kept = true;
  EXPECT_TRUE(kept) << "facts.json keeps the name as it is";
  // The JSON summary keeps its own escapes.
  const auto json = fx.run({"facts"}, {"--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_NE(json.out.find("\\u001b]0;owned\\u0007"), std::string::npos) << json.out;
}

}  // namespace

namespace {

// A run folder another user could have made first, or leads elsewhere, is refused before
// anything is written: a link at its name or at a member folder, a folder others may write in.
TEST(FactsCommand, ARunFolderThatIsNotTheReviewersOwnIsRefused) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& run, const fs::path& elsewhere)> make;
    std::string why;  // the refusal's end, after the folder refused
  };
  const std::vector<Case> cases = {
      {"a link at its name",
       [](const fs::path& run, const fs::path& elsewhere) { fs::create_directory_symlink(elsewhere, run); },
       " is a symbolic link, not followed"},
      {"a link at executions",
       [](const fs::path& run, const fs::path& elsewhere) {
         fs::create_directories(run);
         fs::create_directory_symlink(elsewhere, run / "executions");
       },
       "/executions is a symbolic link, not followed"},
      {"open to others",
       [](const fs::path& run, const fs::path&) {
         fs::create_directories(run);
         fs::permissions(run, fs::perms(0777));
       },
       " is writable by its group or by others"},
  };
  Fixture fx;
  for (const auto& c : cases) {
    vintrel_test::TempDir dir;
    const fs::path run = fs::canonical(dir.path()) / "run";
    const fs::path elsewhere = fs::canonical(dir.path()) / "elsewhere";
    fs::create_directories(elsewhere);
    c.make(run, elsewhere);
    const auto r = fx.run({"facts"}, {}, run);
    EXPECT_EQ(r.status, 2) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_NE(r.err.find("run folder " + run.string() + " refused: " + run.string() + c.why), std::string::npos)
        << c.name << ": " << r.err;
    EXPECT_TRUE(fs::is_empty(elsewhere)) << c.name;
    EXPECT_FALSE(fs::exists(fs::symlink_status(run / "facts.json"))) << c.name;
  }
}

}  // namespace
