// `vintrel view build`, `view file-diff` and `contract` run as a user runs them.
#include <gtest/gtest.h>

#include "agent/contract.hpp"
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
using vintrel_test::write_file;

struct Fixture : Change {
  Fixture() {
    repo.write("src/pay.py", "def pay(card):\n    return True\n");
    repo.write(".env", "TOKEN=old\n");
    commit_base();
    repo.write("src/pay.py", "def pay(card):\n    if card.expired:\n        return False\n    return True\n");
    repo.write(".env", "TOKEN=new-secret\n");
    commit_head("Refuse expired cards");
  }
};

TEST(ViewBuild, EmptyRunFolderAsksForTheReview) {
  vintrel_test::TempDir run;
  for (bool json : {false, true}) {
    std::vector<std::string> args = {"view", "build", "--run-dir", run.path().string()};
    if (json) args.push_back("--json");
    const auto r = run_vintrel(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, run.path().string() + ": no skeleton.json (nor view.json): run the review first\n");
  }
  EXPECT_FALSE(fs::exists(run / "view.log.jsonl"));
  EXPECT_FALSE(fs::exists(run / "view.lock")) << "a run without skeleton nor view gets no file";
}

// A file of the run broken by hand is named with where its text breaks, and nothing is written
// over the view.
TEST(ViewBuild, ARunFileBrokenByHandIsNamedWhereItBreaks) {
  struct Case {
    const char* file;
    const char* text;
    const char* told;
  };
  for (const Case& c : std::vector<Case>{
           {"sections/notes.json",
            "[{\"id\": \"R-1\",\n  \"claim\": ", "EOF while parsing an object at line 2 column 11"},
           {"skeleton.json", "{\"format\": \"vintrel-view/1\" \"run\": {}}", "expected `,` or `}` at line 1 column 29"},
       }) {
    Fixture fx;
    ASSERT_EQ(fx.run({"view", "skeleton"}).status, 0) << c.file;
    const std::string view = read_file(fx.run_dir() / "view.json");
    write_file(fx.run_dir() / c.file, c.text);
    const auto r = run_vintrel({"view", "build", "--run-dir", fx.run_dir().string()});
    EXPECT_EQ(r.status, 1) << c.file;
    EXPECT_NE(r.err.find((fx.run_dir() / c.file).string() + ": invalid JSON: " + c.told), std::string::npos)
        << c.file << ": " << r.err;
    EXPECT_EQ(read_file(fx.run_dir() / "view.json"), view) << c.file;
    EXPECT_EQ(read_file(fx.run_dir() / c.file), c.text) << c.file;
  }
}

TEST(ViewBuild, SkeletonThenBuildWithAgentSectionsAfterFacts) {
  Fixture fx;
  const auto facts = fx.run({"facts"});
  ASSERT_EQ(facts.status, 0) << facts.err;
  const auto sk = fx.run({"view", "skeleton"});
  ASSERT_EQ(sk.status, 0) << sk.err << sk.out;

  // The agent's sections and the reviewer's thread, written as the review server and the app write them.
  write_file(fx.run_dir() / "sections/title.json", "\"Cartes expirées refusées\"");
  write_file(fx.run_dir() / "sections/notes.json",
             R"([{"id":"R-1","severity":"low","claim":"Le refus n'est pas testé.","status":"proposed","blocking":true,
                  "prov":{"k":"exec","by":"agent"}}])");
  write_file(fx.run_dir() / "sections/metrics.json", "[]");
  write_file(
      fx.run_dir() / "threads.jsonl",
      R"({"type":"question","id":"Q-1","at":"2026-01-02T03:04:05Z","text":"Et les cartes sans date ?","context":{"path":"src/pay.py","line":2}})"
      "\n");
  const auto r = run_vintrel({"view", "build", "--run-dir", fx.run_dir().string()});
  const std::string view_path = (fx.run_dir() / "view.json").string();
  // The exec note without an execution is downgraded by the merge: a step, not an item of
  // `downgraded`, which the count is the length of.
  EXPECT_EQ(r.out, view_path + ": 4 merge step(s), 0 error(s), 0 warning(s), 0 replaced, 0 downgraded\n") << r.err;
  EXPECT_EQ(r.status, 0);
  const Value view = parse_json(read_file(fx.run_dir() / "view.json"));
  EXPECT_EQ(view["title"], "Cartes expirées refusées");
  EXPECT_EQ(view["notes"][0]["blocking"], false);
  EXPECT_EQ(view["notes"][0]["prov"]["k"], "ai");
  EXPECT_EQ(view["threads"][0]["at"], parse_json(R"({"path":"src/pay.py","line":2})"));

  const auto j = run_vintrel({"view", "build", "--run-dir", fx.run_dir().string(), "--json"});
  EXPECT_EQ(j.status, 0);
  const Value report = parse_json(j.out);
  std::vector<std::string> keys;
  for (auto it = report.begin(); it != report.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"view", "renderable", "diagnostics", "replaced", "downgraded", "merge"}));
  EXPECT_EQ(report["view"], view_path);
  EXPECT_EQ(report["downgraded"].size(), 0u) << "the text's count is not the length of `downgraded`";
  EXPECT_EQ(report["merge"]["steps"].size(), 4u);
  ASSERT_EQ(report["merge"]["steps"].size(), 4u);
  EXPECT_EQ(report["merge"]["steps"][3],
            parse_json(R"({"section":"metrics","action":"rejected","path":"","from":"/metrics",
                                                       "detail":"metrics is computed by vintrel; agents cannot write it"})"));

  // Three builds (skeleton's, then two), three log lines.
  std::ifstream log(fx.run_dir() / "view.log.jsonl");
  int lines = 0;
  for (std::string line; std::getline(log, line);) ++lines;
  EXPECT_EQ(lines, 3);

  // One file of the view with its whole diff, as the view's file entry.
  const auto fd = run_vintrel(
      {"view", "file-diff", "--run-dir", fx.run_dir().string(), "--repo", fx.repo.root().string(), "src/pay.py"});
  ASSERT_EQ(fd.status, 0) << fd.err;
  ASSERT_EQ(fd.out.back(), '\n');
  const Value file = parse_json(fd.out);
  EXPECT_EQ(file["path"], "src/pay.py");
  EXPECT_FALSE(file["hunks"].empty());

  const auto missing = run_vintrel(
      {"view", "file-diff", "--run-dir", fx.run_dir().string(), "--repo", fx.repo.root().string(), "nope.py"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("nope.py is not a file of this view"), std::string::npos) << missing.err;

  // A secret-looking file of the change is never read, and its content never shows.
  const auto secret =
      run_vintrel({"view", "file-diff", "--run-dir", fx.run_dir().string(), "--repo", fx.repo.root().string(), ".env"});
  EXPECT_EQ(secret.status, 1);
  EXPECT_EQ(secret.out, "");
  EXPECT_EQ(secret.err.find("new-secret"), std::string::npos);
  EXPECT_NE(secret.err.find(".env: this path is not read from the repository"), std::string::npos) << secret.err;
}

// Sections that fail the view's rules where they touch vintrel's items, a reviewer's questions
// about a whole file and about a line the diff does not show, a renumbered proof, an unproven
// exec claim and a refused domain answer: the build succeeds and every computed item is there.
TEST(ViewBuild, KeepsEveryComputedItemWhateverTheSections) {
  Fixture fx;
  const auto facts = fx.run({"facts"});
  ASSERT_EQ(facts.status, 0) << facts.err;
  const auto sk = fx.run({"view", "skeleton"});
  ASSERT_EQ(sk.status, 0) << sk.err << sk.out;
  const Value skeleton = parse_json(read_file(fx.run_dir() / "skeleton.json"));
  ASSERT_TRUE(skeleton.contains("blindSpots") && !skeleton["blindSpots"].empty())
      << "the fixture computes no blind spot";
  const std::string kind = skeleton["blindSpots"][0]["kind"].get<std::string>();

  // 1. A why too long for the file entry, and a blind spot related to nothing of the view.
  write_file(fx.run_dir() / "sections/files.json",
             R"([{"path":"src/pay.py","why":")" + std::string(227, 'w') + R"("}])");
  write_file(fx.run_dir() / "sections/blindSpots.json", R"([{"kind":")" + kind + R"(","relates":["b-gone"]}])");
  // 2. The reviewer asks about the whole file, and about a line the hunks do not show.
  write_file(
      fx.run_dir() / "threads.jsonl",
      R"({"type":"question","id":"Q-1","text":"Et ce fichier ?","context":{"path":"src/pay.py"}})"
      "\n"
      R"({"type":"answer","question":"Q-1","status":"answered","text":"Il refuse.","sources":[{"path":"src/pay.py","line":2}]})"
      "\n"
      R"({"type":"question","id":"Q-2","text":"Et la ligne 90 ?","context":{"path":"src/pay.py","line":90}})"
      "\n");
  // 3. The agent's evidence takes the id of vintrel's computed change, and its note cites it.
  ASSERT_TRUE(skeleton.contains("changes") && !skeleton["changes"].empty() && skeleton["changes"][0]["id"].is_string());
  const std::string taken = skeleton["changes"][0]["id"].get<std::string>();
  write_file(fx.run_dir() / "sections/evidence.json",
             R"([{"id":")" + taken +
                 R"(","kind":"review","title":"Lu","status":"pass","items":[],"prov":{"k":"ai","by":"agent"}}])");
  // 4. A metric of the run (as a coverage report gives one) that a calc claim cites.
  Value with_metric = skeleton;
  with_metric["metrics"] =
      parse_json(R"([{"id":"m-size","name":"Taille","base":1,"head":2,"prov":{"k":"calc","by":"size"}}])");
  write_file(fx.run_dir() / "skeleton.json", vintrel_core::json::to_pretty(with_metric));
  // 6. An exec claim citing an execution that was never recorded.
  write_file(
      fx.run_dir() / "sections/notes.json",
      R"([{"id":"R-1","severity":"low","claim":"Relu.","status":"proposed","prov":{"k":"ai","by":"agent","ref":")" +
          taken +
          R"("}},)"
          R"({"id":"R-2","severity":"low","claim":"Taille en hausse.","status":"proposed","prov":{"k":"calc","by":"agent","ref":"m-size"}},)"
          R"({"id":"R-3","severity":"low","claim":"Le refus est testé.","status":"proposed","prov":{"k":"exec","by":"agent","ref":"X-9"}}])");
  // 5. A data answer without status.
  write_file(fx.run_dir() / "sections/domains.json", R"({"data":{"reason":"rien"}})");

  const auto r = run_vintrel({"view", "build", "--run-dir", fx.run_dir().string(), "--json"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const Value report = parse_json(r.out);
  const Value view = parse_json(read_file(fx.run_dir() / "view.json"));

  // Every computed item of the skeleton is in the view as vintrel made it.
  for (auto it = with_metric.begin(); it != with_metric.end(); ++it) {
    if (!it->is_array() || it.key() == "notes") continue;
    for (const auto& item : *it) {
      bool found = false;
      for (const auto& v : view.value(it.key(), Value::array())) found = found || v == item;
      EXPECT_TRUE(found) << it.key() << " lost " << item.dump().substr(0, 300)
                         << "\nreplaced: " << report["replaced"].dump();
    }
  }
  EXPECT_EQ(view["domains"], skeleton["domains"]);
  // The reviewer's two threads, whole.
  ASSERT_EQ(view["threads"].size(), 2u) << view["threads"].dump();
  EXPECT_EQ(view["threads"][0]["answer"], "Il refuse.");
  EXPECT_EQ(view["threads"][1]["question"], "Et la ligne 90 ?");
  // The notes keep their content: the proof follows the renumbered evidence, the metric proves
  // the calc claim, the exec claim is ai.
  ASSERT_GE(view["notes"].size(), 3u) << view["notes"].dump();
  const std::size_t n = view["notes"].size();
  const Value& relu = view["notes"][n - 3];
  const Value& size = view["notes"][n - 2];
  const Value& exec = view["notes"][n - 1];
  EXPECT_EQ(relu["claim"], "Relu.") << relu.dump();
  EXPECT_EQ(relu["prov"]["ref"], taken + "-2") << relu.dump();
  EXPECT_EQ(size["claim"], "Taille en hausse.") << size.dump();
  EXPECT_EQ(size["prov"]["k"], "calc") << size.dump();
  EXPECT_EQ(exec["claim"], "Le refus est testé.") << exec.dump();
  EXPECT_EQ(exec["prov"]["k"], "ai");
  EXPECT_EQ(exec["prov"]["downgraded"]["from"], "exec");
  // Each refusal is a step of the merge.
  std::vector<std::string> rejected;
  for (const auto& st : report["merge"]["steps"])
    if (st["action"] == "rejected") rejected.push_back(st.value("from", st["path"].get<std::string>()));
  for (const char* from : {"/files/0/why", "/blindSpots/0/relates", "/domains/data"})
    EXPECT_NE(std::find(rejected.begin(), rejected.end(), from), rejected.end())
        << from << " in " << report["merge"]["steps"].dump();
}

TEST(ViewBuild, FileDiffErrorsOfTheView) {
  vintrel_test::TempDir run;
  write_file(
      run / "skeleton.json",
      R"({"format":"vintrel-view/1","run":{"head":"abc"},"files":[{"path":"a","status":"modified"},{"path":"o","status":"outside","x":1}]})");
  const auto outside = run_vintrel({"view", "file-diff", "--run-dir", run.path().string(), "o"});
  EXPECT_EQ(outside.status, 0);
  EXPECT_EQ(outside.out, "{\"path\":\"o\",\"status\":\"outside\",\"x\":1}\n");
  const auto base = run_vintrel({"view", "file-diff", "--run-dir", run.path().string(), "a"});
  EXPECT_EQ(base.status, 1);
  EXPECT_NE(base.err.find("the view names no base commit"), std::string::npos) << base.err;
}

TEST(Contract, PrintsGuidePageAndSchemas) {
  const auto guide = run_vintrel({"contract"});
  EXPECT_EQ(guide.status, 0);
  EXPECT_EQ(guide.out, std::string(vintrel_agent::contract::view_format_guide()));

  const auto schema = run_vintrel({"contract", "--schema"});
  EXPECT_EQ(schema.status, 0);
  EXPECT_EQ(schema.out.rfind("{\n  \"$schema\"", 0), 0u);

  const auto page = run_vintrel({"contract", "--section", "behaviors"});
  EXPECT_EQ(page.status, 0);
  EXPECT_EQ(page.out.rfind("# `behaviors` (written by agents)\n\n", 0), 0u);
  EXPECT_NE(page.out.find("\n\nRules:\n- Never publish anything"), std::string::npos);
  const std::string tail =
      "- In that text never write \"tête\", \"harnais\" or \"base\" in the git sense: say \"avant la MR\" "
      "and \"après la MR\".\n\nSchema: vintrel contract --section behaviors --schema\n";
  EXPECT_EQ(page.out.substr(page.out.size() - tail.size()), tail);
  size_t rules = 0;
  for (size_t p = page.out.find("\n- "); p != std::string::npos; p = page.out.find("\n- ", p + 1)) ++rules;
  EXPECT_GE(rules, 10u);

  const auto run_page = run_vintrel({"contract", "--section", "run"});
  EXPECT_EQ(run_page.out.rfind("# `run` (computed by vintrel)\n\n", 0), 0u);

  const auto section = run_vintrel({"contract", "--section", "title", "--schema"});
  EXPECT_EQ(parse_json(section.out)["title"], "vintrel-view/1 section `title`");

  for (std::vector<std::string> args : {std::vector<std::string>{"contract", "--section", "Extra", "--schema"},
                                        std::vector<std::string>{"contract", "--section", "Extra"}}) {
    const auto bad = run_vintrel(args);
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(
        bad.err,
        "Error: unknown section `Extra`; sections: $schema, format, run, title, nature, brief, criteria, changes, "
        "subjects, files, evidence, executions, behaviors, axes, traces, screens, graphs, entityDiffs, matrices, "
        "metrics, blindSpots, views, annotations, notes, threads, domains, doors, boxes\n");
  }
}

}  // namespace

namespace {

// The commands that write in a run folder they are given judge it the reviewer's own first: one
// at a link is refused, naming it, and nothing is written where the link leads.
TEST(RunFolderCommands, ARunFolderAtALinkIsRefusedByEveryCommandThatWritesThere) {
  Change fx;
  fx.write({{"a.txt", "a\n"}});
  fx.commit_base();
  fx.write({{"a.txt", "b\n"}});
  fx.commit_head();
  vintrel_test::TempDir dir;
  const fs::path elsewhere = dir / "elsewhere";
  const fs::path run = dir / "run";
  fs::create_directories(elsewhere);
  write_file(elsewhere / "run.json", "{}\n");
  fs::create_directory_symlink(elsewhere, run);
  const std::vector<std::vector<std::string>> commands = {
      {"view", "skeleton", "--repo", fx.repo.root().string(), "--base", "main", "--run-dir", run.string()},
      {"view", "build", "--run-dir", run.string()},
      {"rules", "draft", "--run-dir", run.string()},
  };
  for (const auto& words : commands) {
    const auto r = run_vintrel(words);
    EXPECT_NE(r.status, 0) << words[1] << ": " << r.out;
    EXPECT_NE(
        r.err.find("run folder " + run.string() + " refused: " + run.string() + " is a symbolic link, not followed"),
        std::string::npos)
        << words[1] << ": " << r.err;
    EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()), 1) << words[1];
  }
}

}  // namespace
