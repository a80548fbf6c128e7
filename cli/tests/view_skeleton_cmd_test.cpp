// `vintrel view skeleton` run as a user runs it, on repositories made by the test.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "cli/tests/change.hpp"
#include "core/json.hpp"
#include "core/tests/support/env_var.hpp"
#include "core/tests/support/git_call_log.hpp"
#include "core/tests/support/json_values.hpp"
#include "core/tests/support/temp_repo.hpp"

namespace {

namespace fs = std::filesystem;
using vintrel_cli::testing::Change;
using vintrel_cli::testing::run_vintrel;
using vintrel_core::json::Value;
using vintrel_test::parse_json;
using vintrel_test::read_file;
using vintrel_test::write_file;

// main, then a feature branch that renames a file, adds a binary, edits a file with a marker.
struct Fixture : Change {
  Fixture() {
    repo.write("src/old_name.ts", "export const a = 1;\nexport const b = 2;\nexport const c = 3;\n");
    repo.write("src/app.ts", "one\ntwo\n");
    commit_base("feature/abc-7-login");
    repo.git({"mv", "src/old_name.ts", "src/new_name.ts"});
    repo.write("assets/logo.png", std::string("\x89PNG\r\n\x1a\n\0\0\0", 11));
    repo.write("src/app.ts", "one\n// TODO ABC-7 handle errors\ntwo\n");
    commit_head("ABC-7 login");
  }

  vintrel_cli::testing::RunResult skeleton() const { return run({"view", "skeleton"}); }
};

TEST(ViewSkeletonCommand, WithoutFactsWritesTheSkeletonThenBuildsTheView) {
  Fixture fx;
  const auto r = fx.skeleton();
  ASSERT_EQ(r.status, 0) << r.err;
  const fs::path target = fx.run_dir() / "skeleton.json";
  const fs::path view = fx.run_dir() / "view.json";
  EXPECT_EQ(r.out, target.string() + ": 3 file(s)\n" + view.string() +
                       ": 0 merge step(s), 0 error(s), 0 warning(s), 0 replaced, 0 downgraded\n");
  const std::string text = read_file(target);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find('\n'), text.size() - 1);  // compact: one line
  const Value doc = parse_json(text);
  EXPECT_EQ(doc["run"]["repo"], fx.repo.root().filename().string());
  EXPECT_EQ(doc["title"], "main..HEAD · ABC-7 login");
  EXPECT_EQ(doc["brief"]["text"],
            "3 fichiers touchés par la MR, +1 −0 lignes. Le résumé de l'intention sera rédigé par l'agent de review.");
  ASSERT_EQ(doc["files"].size(), 3u);
  EXPECT_EQ(vintrel_core::json::to_compact(doc["files"][0]),
            R"({"path":"assets/logo.png","status":"added","hunks":[]})");
  EXPECT_EQ(doc["files"][2]["status"], "renamed");
  EXPECT_EQ(doc["files"][2]["oldPath"], "src/old_name.ts");
  EXPECT_EQ(doc["blindSpots"][0]["kind"], "facts");
  // Nothing was merged: the view is the skeleton, and the build left its log line.
  EXPECT_EQ(read_file(view), text);
  EXPECT_NE(read_file(fx.run_dir() / "view.log.jsonl").find("\"cause\":\"vintrel view build\""), std::string::npos);

  // A second run gives the same bytes.
  ASSERT_EQ(fx.skeleton().status, 0);
  EXPECT_EQ(read_file(target), text);
}

// Of a range of two ids, full or abbreviated, one git run finds the top folder and settles the
// range: beside it, one run gives the subject of head and the diff, whatever else the run reads
// (no batch process resolves the names).
TEST(ViewSkeletonCommand, ARangeOfTwoIdsIsSettledByOneGitRun) {
  struct Case {
    const char* name;
    std::size_t base_length, head_length;
  };
  for (const Case& c :
       {Case{"full ids", 40, 40}, Case{"abbreviated ids", 10, 7}, Case{"a full and a short id", 40, 12}}) {
    SCOPED_TRACE(c.name);
    Fixture fx;
    fx.base_ref = fx.base.substr(0, c.base_length);
    vintrel_test::GitCallLog log;
    const auto r = fx.run({"view", "skeleton"}, {"--head", fx.head.substr(0, c.head_length)});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string told;
    for (const auto& call : log.calls()) told += call + "\n";
    EXPECT_EQ(log.calls().size(), 2u) << told;
    EXPECT_EQ(log.holding("rev-parse"), 1u) << told;
    EXPECT_EQ(log.holding(" diff-tree --stdin "), 1u) << told;
    const Value doc = parse_json(read_file(fx.run_dir() / "skeleton.json"));
    EXPECT_EQ(doc["run"]["base"], fx.base);
    EXPECT_EQ(doc["run"]["head"], fx.head);
    EXPECT_EQ(doc["title"], fx.base_ref + ".." + fx.head.substr(0, c.head_length) + " · ABC-7 login");
  }
}

// Of a range of two names, the run that finds the top folder tells their merge-base; the names
// are resolved by one batch process, and one run gives the subject and the diff.
TEST(ViewSkeletonCommand, ARangeOfTwoNamesIsSettledByTwoGitRuns) {
  Fixture fx;
  vintrel_test::GitCallLog log;
  const auto r = fx.run({"view", "skeleton"}, {"--head", "HEAD"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string told;
  for (const auto& c : log.calls()) told += c + "\n";
  EXPECT_EQ(log.calls().size(), 3u) << told;
  EXPECT_EQ(log.holding("rev-parse"), 1u) << told;
  EXPECT_EQ(log.holding(" cat-file --batch-command"), 1u) << told;
  EXPECT_EQ(log.holding(" diff-tree --stdin "), 1u) << told;
  EXPECT_EQ(parse_json(read_file(fx.run_dir() / "skeleton.json"))["run"]["base"], fx.base);
}

// A base id that head does not descend from: the diff started as if it were the merge-base is
// ended, and the files are those from the merge-base to head, as the subject is head's.
TEST(ViewSkeletonCommand, ABaseIdHeadDoesNotDescendFromGivesWayToTheMergeBase) {
  Change c;
  c.write({{"shared.txt", "one\n"}});
  c.commit_base();
  c.write({{"feature.txt", "two\n"}});
  c.commit_head("the feature");
  c.repo.git({"checkout", "-q", "main"});
  c.repo.write("main_only.txt", "three\n");
  c.base_ref = c.repo.commit("main moves on");
  c.repo.git({"checkout", "-q", "feature"});
  const auto r = c.run({"view", "skeleton"}, {"--head", c.head});
  ASSERT_EQ(r.status, 0) << r.err;
  const Value doc = parse_json(read_file(c.run_dir() / "skeleton.json"));
  EXPECT_EQ(doc["run"]["base"], c.base);
  ASSERT_EQ(doc["files"].size(), 1u) << doc["files"];
  EXPECT_EQ(doc["files"][0]["path"], "feature.txt");
  EXPECT_NE(doc["title"].get<std::string>().find("the feature"), std::string::npos) << doc["title"];
}

// A file renamed with half of it rewritten is a move for the facts (their rename threshold is
// lower than the view's diff's): the brief's totals are the facts' own, not the removal and the
// addition that the view's diff shows.
TEST(ViewSkeletonCommand, TheBriefsTotalsAreTheFacts) {
  Change c;
  std::string before;
  for (int i = 0; i < 10; ++i) before += "line " + std::to_string(i) + " of the file\n";
  c.write({{"src/old.txt", before}});
  c.commit_base();
  std::string after;
  for (int i = 0; i < 10; ++i) after += (i < 6 ? "rewritten " : "line ") + std::to_string(i) + " of the file\n";
  c.repo.git({"rm", "-q", "src/old.txt"});
  c.write({{"src/new.txt", after}});
  c.commit_head();
  const auto facts = c.run({"facts"});
  ASSERT_EQ(facts.status, 0) << facts.err;
  std::uint64_t added = 0, deleted = 0;
  const Value facts_doc = parse_json(read_file(c.run_dir() / "facts.json"));
  for (const auto& f : facts_doc["facts"])
    if (f["kind"] == "diff-composition") {
      added += f["data"].value("added", std::uint64_t{0});
      deleted += f["data"].value("deleted", std::uint64_t{0});
    }
  ASSERT_EQ(added, 6u) << "the facts take the file for a move with six lines rewritten";
  const auto r = c.run({"view", "skeleton"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Value doc = parse_json(read_file(c.run_dir() / "skeleton.json"));
  const std::string brief = doc["brief"]["text"].get<std::string>();
  EXPECT_NE(brief.find("+" + std::to_string(added) + " \u2212" + std::to_string(deleted) + " lignes"),
            std::string::npos)
      << brief;
}

TEST(ViewSkeletonCommand, AfterFactsReadsTheRunFacts) {
  Fixture fx;
  const auto facts = fx.run({"facts"});
  ASSERT_EQ(facts.status, 0) << facts.err;
  const auto r = fx.skeleton();
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string text = read_file(fx.run_dir() / "skeleton.json");
  const Value doc = parse_json(text);
  const Value facts_doc = parse_json(read_file(fx.run_dir() / "facts.json"));
  // Every fact the skeleton cites is a fact of the run.
  std::set<std::string> ids;
  for (const auto& f : facts_doc["facts"]) ids.insert(f["id"].get<std::string>());
  std::function<void(const Value&)> walk = [&](const Value& v) {
    if (v.is_object()) {
      for (const auto& [k, x] : v.items()) {
        if ((k == "ref") && x.is_string()) {
          EXPECT_TRUE(ids.count(x.get<std::string>())) << x;
        }
        walk(x);
      }
    } else if (v.is_array()) {
      for (const auto& x : v) walk(x);
    }
  };
  walk(doc);
  for (const auto& b : doc["blindSpots"]) EXPECT_NE(b["kind"], "facts");
  // The collectors' English reasons come out in French.
  bool junit = false;
  for (const auto& b : doc["blindSpots"])
    if (b["kind"] == "test-result") {
      junit = true;
      EXPECT_EQ(b["reason"],
                "Pas de rapport JUnit configuré : les résultats de tests ne sont pas calculés. Détail : " +
                    b["reason"].get<std::string>().substr(b["reason"].get<std::string>().find("not detected")));
    }
  EXPECT_TRUE(junit) << text;
  EXPECT_EQ(doc["blindSpots"].back()["kind"], "agent");
  EXPECT_EQ(doc["brief"]["prov"]["ref"], "F-diff-composition-1");
  ASSERT_EQ(fx.skeleton().status, 0);
  EXPECT_EQ(read_file(fx.run_dir() / "skeleton.json"), text);
}

// The skeleton command hands the document it wrote and the facts it read to the view's
// assembly: the view, and the findings it reports, are those that `view build` makes from the
// run folder's files, whatever the folder holds besides.
TEST(ViewSkeletonCommand, TheViewIsTheOneTheRunFilesBuild) {
  struct Case {
    const char* name;
    std::function<void(const Fixture&)> prepare;
  };
  const std::vector<Case> cases = {
      {"no facts", [](const Fixture&) {}},
      {"the run's facts", [](const Fixture& fx) { ASSERT_EQ(fx.run({"facts"}).status, 0); }},
      {"a fact without a kind",
       [](const Fixture& fx) {
         write_file(fx.run_dir() / "facts.json",
                    R"({"facts":[{"id":"F-1","subject":"src/app.ts"},{"id":"F-2","kind":"marker","subject":"TODO"}]})");
       }},
      {"a section pointing at a file outside the change",
       [](const Fixture& fx) {
         write_file(
             fx.run_dir() / "sections" / "notes.json",
             R"([{"id":"R-1","severity":"low","status":"proposed","claim":"Voir.","at":{"path":"nope.txt","line":99},"prov":{"k":"ai","by":"x"}}])");
       }},
      {"a recorded execution, which the view's assembly gathers again",
       [](const Fixture& fx) {
         write_file(fx.run_dir() / "executions" / "X-1.json",
                    R"({"id":"X-1","label":"Tests","command":"npm test","side":"head",)"
                    R"("head":{"exitCode":0,"stdout":"ok","durationMs":7}})");
       }},
      {"an execution as the scenario tool records it (its scenario, argv, cwd, sandbox, start, each side's stderr "
       "and cleanup)",
       [](const Fixture& fx) {
         write_file(fx.run_dir() / "executions" / "X-1.json",
                    R"({"id":"X-1","label":"scenario hello","scenario":"hello","argv":["echo","hello"],)"
                    R"("command":"echo hello","cwd":null,"side":"both","sandbox":{"enabled":true,"network":false},)"
                    R"("startedAt":"2026-12-31T00:16:34.587Z",)"
                    R"("base":{"exitCode":0,"stdout":"hello\n","stderr":"","durationMs":38,)"
                    R"("cleanup":{"restored":0,"removed":0}},)"
                    R"("head":{"exitCode":0,"stdout":"hello\n","stderr":"","durationMs":28,)"
                    R"("cleanup":{"restored":0,"removed":0}}})");
       }},
      {"an agent that has finished",
       [](const Fixture& fx) { write_file(fx.run_dir() / "agent.json", R"({"status":"done"})"); }},
      {"a question thread",
       [](const Fixture& fx) {
         write_file(fx.run_dir() / "threads.jsonl",
                    R"({"type":"question","id":"Q-1","text":"Pourquoi ?","context":{"path":"src/app.ts","line":1}})"
                    "\n");
       }},
  };
  for (const auto& c : cases) {
    Fixture fx;
    c.prepare(fx);
    const auto made = fx.skeleton();
    ASSERT_NE(made.out.find('\n'), std::string::npos) << c.name << ": " << made.err;
    const std::string view = read_file(fx.run_dir() / "view.json");
    const std::string line = made.out.substr(made.out.find('\n') + 1);
    const auto again = run_vintrel({"view", "build", "--run-dir", fx.run_dir().string()});
    EXPECT_EQ(again.out, line) << c.name << ": the findings differ from those of the run files";
    EXPECT_EQ(again.status, made.status) << c.name;
    EXPECT_EQ(read_file(fx.run_dir() / "view.json"), view) << c.name << ": the view differs from the run files'";
  }
}

TEST(ViewSkeletonCommand, WrittenSkeletonsValidate) {
  Fixture fx;
  ASSERT_EQ(fx.run({"facts"}).status, 0);
  ASSERT_EQ(fx.skeleton().status, 0);
  const auto r = run_vintrel({"view", "validate", (fx.run_dir() / "skeleton.json").string(), "--facts",
                              (fx.run_dir() / "facts.json").string()});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(": 0 error(s), "), std::string::npos) << r.out;
}

TEST(ViewSkeletonCommand, ARecordWithoutARunIsLeftOutAsTheViewLeavesItOut) {
  Fixture fx;
  // A recorded execution on the head side without its head run shows nothing of a run.
  write_file(fx.run_dir() / "executions" / "X-1.json",
             R"({"id":"X-1","label":"unit tests","command":"npm test","side":"head"})");
  const auto r = fx.skeleton();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const Value doc = parse_json(read_file(fx.run_dir() / "skeleton.json"));
  EXPECT_FALSE(doc.contains("executions")) << doc.dump();
}

TEST(ViewSkeletonCommand, BadFactsFileFailsAndWritesNothing) {
  for (const char* bad : {"{not json", R"({"facts":[{"id":"F-1","kind":"metric","data":{"head":1e400}}]})"}) {
    Fixture fx;
    write_file(fx.run_dir() / "facts.json", bad);
    const auto r = fx.skeleton();
    EXPECT_EQ(r.status, 1) << bad;
    EXPECT_NE(r.err.find((fx.run_dir() / "facts.json").string() + " is not JSON"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(fx.run_dir() / "skeleton.json")) << bad;
  }
}

// A view.json with no skeleton.json is what the run's view is rebuilt from: the words written in
// it (here a title and a remark of the agent's) are never replaced by a new skeleton.
TEST(ViewSkeletonCommand, AViewStandingWithoutASkeletonIsNeverReplaced) {
  Fixture fx;
  ASSERT_EQ(fx.skeleton().status, 0);
  Value view = parse_json(read_file(fx.run_dir() / "view.json"));
  view["title"] = "Le titre de la relectrice";
  view["notes"] = parse_json(R"([{"id":"R-1","claim":"La connexion perd l'erreur.","severity":"low",)"
                             R"("status":"proposed","prov":{"k":"ai"},"at":{"path":"src/app.ts","line":2}}])");
  const std::string written = vintrel_core::json::to_compact(view) + "\n";
  write_file(fx.run_dir() / "view.json", written);
  fs::remove(fx.run_dir() / "skeleton.json");
  const auto before = fs::last_write_time(fx.run_dir() / "view.json");

  const auto r = fx.skeleton();
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: " + (fx.run_dir() / "view.json").string() +
                       " has no skeleton.json beside it: the view is rebuilt from it, and a new skeleton would "
                       "replace what it holds; move view.json out of the run folder to start the view again from a "
                       "skeleton\n");
  EXPECT_EQ(read_file(fx.run_dir() / "view.json"), written) << "the view was replaced";
  EXPECT_EQ(fs::last_write_time(fx.run_dir() / "view.json"), before);
  EXPECT_FALSE(fs::exists(fx.run_dir() / "skeleton.json"));

  // Once the reviewer moved it away, the skeleton is built again.
  fs::rename(fx.run_dir() / "view.json", fx.run_dir().parent_path() / "view.kept.json");
  EXPECT_EQ(fx.skeleton().status, 0);
  EXPECT_TRUE(fs::exists(fx.run_dir() / "skeleton.json"));
}

TEST(ViewSkeletonCommand, AFailingDiffIsToldBeforeABadFactsFile) {
  // The facts are read before git's diff, whose failure still comes first.
  Fixture fx;
  const std::string id = fx.repo.git({"rev-parse", "HEAD:src/app.ts"});
  const std::string blob(id.substr(0, id.find_last_not_of("\n") + 1));
  fs::remove(fx.repo.root() / ".git" / "objects" / blob.substr(0, 2) / blob.substr(2));
  write_file(fx.run_dir() / "facts.json", "{not json");
  const auto r = fx.skeleton();
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("git diff-tree exited with 128"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("is not JSON"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(fx.run_dir() / "skeleton.json"));
}

TEST(ViewSkeletonCommand, UnknownBaseFails) {
  Fixture fx;
  const auto r = run_vintrel(
      {"view", "skeleton", "--repo", fx.repo.root().string(), "--base", "nope", "--run-dir", fx.run_dir().string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("unknown git ref: nope"), std::string::npos) << r.err;
}

TEST(ViewSkeletonCommand, OutsideARepositoryFailsThroughTheEntryPoint) {
  vintrel_test::TempDir plain("vintrel-plain-");
  const auto r = run_vintrel(
      {"view", "skeleton", "--repo", plain.path().string(), "--base", "B", "--run-dir", (plain / "run").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: not a git repository: " + plain.path().string() + "\n");
  EXPECT_FALSE(fs::exists(plain / "run"));
}

TEST(ViewSkeletonCommand, CapturesResolvingOutsideTheRunFolderAreRefused) {
  Fixture fx;
  vintrel_test::TempDir outside("vintrel-outside-");
  write_file(outside / "secret.png", "x");
  fs::create_directories(fx.run_dir() / "shots");
  write_file(fx.run_dir() / "shots/home.png", "png");
  fs::create_symlink(outside.path(), fx.run_dir() / "escape");
  write_file(fx.run_dir() / "facts.json", R"({"run":{},"facts":[
    {"id":"F-v1","kind":"visual","subject":"home","change":"added","data":{"head":"shots/home.png"}},
    {"id":"F-v2","kind":"visual","subject":"leak","data":{"base":"escape/secret.png","head":"shots/home.png"}}]})");
  ASSERT_EQ(fx.skeleton().status, 0);
  const Value doc = parse_json(read_file(fx.run_dir() / "skeleton.json"));
  ASSERT_EQ(doc["screens"].size(), 1u);
  EXPECT_EQ(doc["screens"][0]["head"]["image"], "shots/home.png");
  EXPECT_EQ(doc["blindSpots"][0]["kind"], "visual");
}

TEST(ViewSkeletonCommand, OnlyCapturesThatAreFilesOfTheRunFolderAreShown) {
  struct Case {
    const char* what;
    const char* head;
    bool shown;
  } cases[] = {
      {"a capture of the run folder", "shots/home.png", true},
      {"a URL", "https://evil/x.png", false},
      {"a file that does not exist", "shots/missing.png", false},
      {"a folder", "shots", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture fx;
    fs::create_directories(fx.run_dir() / "shots");
    write_file(fx.run_dir() / "shots/home.png", "png");
    write_file(fx.run_dir() / "facts.json", std::string(R"({"run":{},"facts":[
      {"id":"F-v1","kind":"visual","subject":"home","change":"added","data":{"head":")") +
                                                c.head + R"("}}]})");
    ASSERT_EQ(fx.skeleton().status, 0);
    const Value doc = parse_json(read_file(fx.run_dir() / "skeleton.json"));
    const bool shown = doc.contains("screens") && doc["screens"].size() == 1;
    EXPECT_EQ(shown, c.shown) << doc.value("screens", Value()).dump();
    if (shown) {
      EXPECT_EQ(doc["screens"][0]["head"]["image"], c.head);
    } else {
      bool spot = false;
      for (const auto& b : doc.value("blindSpots", Value::array())) spot = spot || b.value("kind", "") == "visual";
      EXPECT_TRUE(spot) << "no visual blind spot for " << c.head << ": " << doc.value("blindSpots", Value()).dump();
    }
  }
}

// A run folder the system refuses is the user's input: the error names it and the operation, and
// is no internal error.
TEST(ViewSkeletonCommand, ARunFolderTheSystemRefusesIsNamed) {
  Fixture fx;
  const fs::path long_dir = fx.data / std::string(300, 'a') / std::string(4000, 'b');
  const fs::path file_dir = fx.data / "file" / "run";
  write_file(fx.data / "file", "not a folder");
  const struct {
    fs::path run;
    std::string why;
  } table[] = {
      {long_dir, "File name too long"},
      {file_dir, "Not a directory"},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.why);
    const auto r = fx.run({"view", "skeleton"}, {}, row.run);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.err.find("internal error"), std::string::npos) << r.err.substr(0, 300);
    EXPECT_EQ(r.err, "Error: cannot create " + row.run.string() + "\n\nCaused by:\n    " + row.why + "\n")
        << r.err.substr(0, 300);
  }
}

// A change does not take its code out of the reviewer's sight by moving it: a file moved and
// edited under a generated folder, a lockfile's name or a protected zone keeps the category of its
// former path in the facts (diff-composition, move), and the skeleton made with those facts, or
// without them, neither folds it nor leaves it out of the code it lists. A generated file moved
// among generated files, a lockfile that becomes code and a file added under dist/ keep their
// path's category.
TEST(ViewSkeletonCommand, AMoveDoesNotTakeCodeOutOfSight) {
  Change fx;
  fx.repo.write(".review/zones.yml",
                "version: 1\nzones:\n  - zone: protected\n    paths: [\"keys/**\"]\n    reason: keys\n");
  // Bodies long enough for git to see each edited move as one.
  const auto body = [](const std::string& name) {
    std::string t;
    for (int i = 0; i < 12; ++i) t += "export const " + name + std::to_string(i) + " = " + std::to_string(i) + ";\n";
    return t;
  };
  const struct Case {
    const char* from;  // nullptr: a file the change adds
    const char* to;
    const char* category;
  } cases[] = {{"src/pay/charge.ts", "dist/charge.ts", "code"},
               {"src/util.test.ts", "gen/util.test.ts", "tests"},
               {"docs/guide.md", "dist/guide.md", "docs"},
               {"src/pins.ts", "web/yarn.lock", "code"},
               {"src/sign.ts", "keys/sign.ts", "code"},
               {"dist/app.js", "dist/v2/app.js", "generated"},
               {"yarn.lock", "src/lock.ts", "code"},
               {nullptr, "dist/new.ts", "generated"}};
  int n = 0;
  for (const auto& c : cases)
    if (c.from) fx.repo.write(c.from, body("v" + std::to_string(n++)));
  fx.commit_base();
  n = 0;
  for (const auto& c : cases) {
    std::string moved = body("v" + std::to_string(n++));
    if (c.from) fx.repo.remove(c.from);
    fx.repo.write(c.to, moved + "export const added = 2;\n");
  }
  fx.commit_head();
  // The skeleton without facts first: it classifies the files itself.
  ASSERT_EQ(fx.run({"view", "skeleton"}, {}, fx.run_dir("bare")).status, 0);
  const auto facts = fx.run({"facts", "--only", "diff-composition,move"});
  ASSERT_EQ(facts.status, 0) << facts.err;
  const Value all = vintrel_cli::testing::facts_in(fx.run_dir());
  const auto made = fx.run({"view", "skeleton"});
  ASSERT_EQ(made.status, 0) << made.err;
  for (const fs::path& run : {fx.run_dir("bare"), fx.run_dir()}) {
    const Value doc = parse_json(read_file(run / "skeleton.json"));
    const std::string changes = doc["changes"].dump();
    for (const auto& c : cases) {
      SCOPED_TRACE(run.filename().string() + ": " + c.to);
      const std::string category = c.category;
      const bool folded = category == "generated" || category == "lockfile" || category == "off-scope";
      if (run == fx.run_dir()) {
        const auto* composition = vintrel_cli::testing::fact_of(all, "diff-composition", c.to);
        ASSERT_NE(composition, nullptr);
        EXPECT_EQ((*composition)["data"].value("category", std::string()), category)
            << "classified by its new path alone: " << composition->dump();
        const auto* move = vintrel_cli::testing::fact_of(all, "move", c.to);
        if (c.from) {
          ASSERT_NE(move, nullptr) << "not seen as a move: " << all.dump();
          EXPECT_EQ((*move)["data"].value("category", std::string()), category) << move->dump();
        }
      }
      const Value* entry = nullptr;
      for (const auto& f : doc["files"])
        if (f.value("path", std::string()) == c.to) entry = &f;
      ASSERT_NE(entry, nullptr);
      EXPECT_EQ(entry->value("generated", false), folded)
          << "the Code tab folds what the reviewer must read: " << entry->dump();
      if (category == "code") {
        const std::string name = fs::path(c.to).stem().string();
        EXPECT_NE(changes.find(name), std::string::npos) << "left out of the changed code: " << changes;
      }
    }
  }
}

// A move the facts find below the view's own rename threshold is shown as the facts paired it,
// even where git's search among the moved files alone pairs them otherwise: two like old texts
// (b/A, b/B) with other removed files listed before them, each new file (c/C at 44%, c/D at 34%)
// taken from the other old text when git weighs only these four files.
TEST(ViewSkeletonCommand, AMoveIsShownAsTheFactsPairedIt) {
  Change fx;
  const auto lines = [](const std::string& tag, int shared, int own) {
    std::string t;
    for (int i = 1; i <= shared; ++i) t += "shared line number " + std::to_string(i) + " of the migration body\n";
    for (int i = 1; i <= own; ++i) t += tag + " " + std::to_string(i) + "\n";
    return t;
  };
  fx.repo.write("b/A", lines("", 20, 0));
  fx.repo.write("b/B", lines("", 20, 0));
  const struct Other {
    const char* path;
    int shared;
  } others[] = {{"a/o1", 3}, {"a/o2", 1}, {"a/o3", 4}, {"a/o4", 4}};
  for (const auto& o : others)
    fx.repo.write(o.path, lines(std::string(o.path) + " unrelated text", o.shared, 20 - o.shared));
  fx.commit_base();
  for (const char* gone : {"b/A", "b/B", "a/o1", "a/o2", "a/o3", "a/o4"}) fx.repo.remove(gone);
  fx.repo.write("c/C", lines("C new", 9, 11));
  fx.repo.write("c/D", lines("D new", 7, 13));
  fx.commit_head();
  const auto facts = fx.run({"facts", "--only", "diff-composition,move"});
  ASSERT_EQ(facts.status, 0) << facts.err;
  const auto made = fx.run({"view", "skeleton"});
  ASSERT_EQ(made.status, 0) << made.err;
  const Value all = vintrel_cli::testing::facts_in(fx.run_dir());
  const Value doc = parse_json(read_file(fx.run_dir() / "skeleton.json"));
  for (const char* to : {"c/C", "c/D"}) {
    SCOPED_TRACE(to);
    const auto* composition = vintrel_cli::testing::fact_of(all, "diff-composition", to);
    ASSERT_NE(composition, nullptr) << all.dump();
    ASSERT_EQ(composition->value("change", std::string()), "moved") << composition->dump();
    const Value* entry = nullptr;
    for (const auto& f : doc["files"])
      if (f.value("path", std::string()) == to) entry = &f;
    ASSERT_NE(entry, nullptr) << doc["files"].dump();
    EXPECT_EQ(entry->value("status", std::string()), "renamed")
        << "the facts' move shown as a removal and an addition: " << entry->dump();
    EXPECT_EQ(entry->value("oldPath", std::string()), (*composition)["before"].get<std::string>())
        << "shown moved from another file than the facts say";
    int added = 0;
    int removed = 0;
    for (const auto& h : entry->value("hunks", Value::array()))
      for (const auto& l : h["lines"]) {
        added += l["t"] == "+";
        removed += l["t"] == "-";
      }
    EXPECT_EQ(added, (*composition)["data"]["added"].get<int>()) << entry->dump();
    EXPECT_EQ(removed, (*composition)["data"]["deleted"].get<int>()) << entry->dump();
  }
  for (const auto& f : doc["files"])
    for (const char* from : {"b/A", "b/B"})
      EXPECT_NE(f.value("path", std::string()), from) << "an old text the facts call moved shown removed";
}

}  // namespace

namespace {

// What the validator says of a fresh skeleton of `range` (base, head) of `repo`, and whether the
// computed reading path of its view checks clean; nothing when the range is not in the history.
struct Fresh {
  std::string name;
  std::string validated;
  int discovery_status = 0;
  std::string discovery_out;
};

std::optional<Fresh> fresh(const fs::path& repo, const std::string& base, const std::string& head,
                           const fs::path& run) {
  const auto made = run_vintrel(
      {"view", "skeleton", "--repo", repo.string(), "--base", base, "--head", head, "--run-dir", run.string()});
  if (made.status == 2) return std::nullopt;  // a range deeper than this clone's history
  Fresh f;
  f.name = base + ".." + head;
  f.validated = run_vintrel({"view", "validate", (run / "skeleton.json").string()}).out;
  const auto path =
      run_vintrel({"discovery", "build", "--view", (run / "view.json").string(), "--now", "2026-01-01T00:00:00Z"});
  write_file(run / "discovery.json", path.out);
  const auto checked =
      run_vintrel({"discovery", "validate", "--view", (run / "view.json").string(), (run / "discovery.json").string()});
  f.discovery_status = checked.status;
  f.discovery_out = checked.out;
  return f;
}

}  // namespace

// Nothing vintrel computes is flagged by the rules meant for agents' texts: fresh skeletons of
// real ranges (this repository's own history, and a release that bumps a Python `__version__`)
// validate without a warning, and their computed reading paths check clean.
TEST(ViewSkeletonCommand, FreshSkeletonsOfRealRangesRaiseNoWarning) {
  vintrel_test::TempDir runs{"vintrel-fresh-"};
  std::vector<Fresh> seen;
  const fs::path self(VINTREL_SOURCE_DIR);
  for (const auto& [base, head] : std::vector<std::pair<std::string, std::string>>{
           {"HEAD~1", "HEAD"}, {"HEAD~12", "HEAD~4"}, {"HEAD~60", "HEAD~40"}})
    if (auto f = fresh(self, base, head, runs / ("self-" + std::to_string(seen.size())))) seen.push_back(*f);
  Change release;
  release.write({{"pkg/__version__.py", "__version__ = \"0.28.0\"\n"},
                 {"pkg/__init__.py", "from .__version__ import __version__\n"}});
  release.commit_base();
  release.write({{"pkg/__version__.py", "__version__ = \"0.28.1\"\n"}});
  release.commit_head("Version 0.28.1");
  auto bump = fresh(release.repo.root(), "main", "HEAD", runs / "release");
  ASSERT_TRUE(bump);
  seen.push_back(*bump);
  for (const auto& f : seen) {
    EXPECT_NE(f.validated.find(": 0 error(s), 0 warning(s)"), std::string::npos) << f.name << ":\n" << f.validated;
    EXPECT_EQ(f.discovery_status, 0) << f.name << ":\n" << f.discovery_out;
  }
}
