// `vintrel rules verify` and `vintrel rules draft` run as a user runs them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cli/tests/run_binary.hpp"
#include "core/tests/support/env_var.hpp"
#include "core/tests/support/json_values.hpp"
#include "core/tests/support/temp_repo.hpp"

namespace {

namespace fs = std::filesystem;
using vintrel_cli::testing::run_vintrel;
using vintrel_test::parse_json;
using vintrel_test::read_file;
using vintrel_test::TempRepo;

// Built from the source tree's path given at compile time, so it doesn't depend on the folder the
// tests are started from. The file may be absent, and the one test that uses it checks that first.
const fs::path kAstGrep = fs::path(VINTREL_SOURCE_DIR) / "tools/rules/node_modules/.bin/ast-grep";

const std::string kCard =
    "---\nid: AB-01\nkind: deterministic\nseverity: high\npaths: [\"src/**\"]\n"
    "source: {path: docs/rules.md, quote: never call eval, line: 2}\ncheck: {type: ast-grep, rule: no-eval.yml}\n---\n"
    "Never call eval.\n\n## Never\nCall eval.\n\n## OK\n```ts\nconst x = JSON.parse(s);\n```\n\n"
    "## KO\n```ts\neval(s);\n```\n";

// Having no card is a success, not a failure: the status is 0 in both forms, and --baseline still
// writes its file.
TEST(RulesVerify, NoCard) {
  TempRepo repo;
  repo.write("README.md", "x\n");
  repo.commit("init");
  const auto text = run_vintrel({"rules", "verify"}, repo.root().string());
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out, "no rule card found\n");
  // Written after the commit, and it disables AB-07, which has no card. The run below must still
  // report a valid, empty result.
  repo.write(".review/config.yml", "version: 1\nvintrel: x\ndisabledRules: [AB-07]\n");
  const auto json = run_vintrel({"rules", "verify", "--json", "--baseline"}, repo.root().string());
  EXPECT_EQ(json.status, 0) << json.err;
  const auto doc = parse_json(json.out);
  EXPECT_EQ(doc["valid"], true);
  EXPECT_TRUE(doc["cards"].empty());
  EXPECT_EQ(doc["baselineEntries"], 0);
  // Compared byte for byte, so the layout is pinned too: two-space indentation, an empty array on
  // one line and a final newline.
  EXPECT_EQ(read_file(repo.root() / ".review/baseline.json"), "{\n  \"version\": 1,\n  \"entries\": []\n}\n");
}

// Both globs have an unclosed bracket. The one run must name both keys, so a check that stopped at
// the first bad glob would fail here. The status is 2, where a card that fails its verification
// gives 1.
TEST(RulesVerify, ConfigurationWithBadGlobsFails) {
  TempRepo repo;
  repo.write(".review/config.yml",
             "version: 1\nvintrel: x\ncollectors:\n  zone: {files: ['z[']}\n  route: {files: ['r[']}\n");
  repo.commit("init");
  const auto r = run_vintrel({"rules", "verify"}, repo.root().string());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  // rfind with position 0 can only match at the start, so this is a test of the prefix.
  EXPECT_EQ(r.err.rfind("vintrel rules verify: ", 0), 0u) << r.err;
  const auto route = r.err.find("collectors.route.files");
  const auto zone = r.err.find("collectors.zone.files");
  ASSERT_NE(route, std::string::npos) << r.err;
  ASSERT_NE(zone, std::string::npos) << r.err;
  // The configuration declares zone before route, yet the message must name route first: the order
  // of the report is not that of the file.
  EXPECT_LT(route, zone);
}

// A path that leads to no card ends with status 2, like a bad configuration, rather than being
// counted as a failed card.
TEST(RulesVerify, MissingCardPath) {
  TempRepo repo;
  repo.write("a", "x\n");
  repo.commit("init");
  const auto r = run_vintrel({"rules", "verify", "nope/AB-01.md"}, repo.root().string());
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("no card at nope/AB-01.md"), std::string::npos) << r.err;
}

TEST(RulesVerify, AstGrepCardWithBaseline) {
  if (!fs::exists(kAstGrep)) GTEST_SKIP() << "ast-grep is not installed in tools/rules (scripts/setup installs it)";
  // Set before the first run, since the command runs as a child process and is told of the tool
  // through the environment.
  vintrel_test::EnvVar tool("VINTREL_TOOL_AST_GREP", kAstGrep.c_str());
  TempRepo repo;
  repo.write(".review/rules/AB-01.md", kCard);
  repo.write(".review/rules/no-eval.yml", "id: no-eval\nlanguage: TypeScript\nrule:\n  pattern: eval($X)\n");
  // Has an id and nothing else, so it is the card that fails. It accounts for the "1 fail" in the
  // summary and for the exit status 1.
  repo.write(".review/rules/AB-02.md", "---\nid: AB-02\n---\n");
  repo.write("docs/rules.md", "# Rules\nWe never call eval.\n");
  repo.write("src/a.ts", "eval(a);\neval(b);\n");
  repo.commit("init");
  const auto r = run_vintrel({"rules", "verify", "--baseline"}, repo.root().string());
  EXPECT_EQ(r.status, 1) << r.err;
  // The printed path is expected with its links resolved. Without canonical the comparison would
  // fail wherever the temporary folder is reached through a symbolic link.
  const std::string path = (fs::canonical(repo.root()) / ".review/baseline.json").string();
  const std::string head = "2 card(s): 1 pass, 1 fail; baseline 2 entr(ies) -> " + path +
                           "\n"
                           "  ok   AB-01 (OK pass, KO pass), 2 existing violation(s)\n"
                           "  FAIL AB-02\n";
  // Only the beginning is compared: what is printed after the FAIL line of AB-02 is left open.
  EXPECT_EQ(r.out.substr(0, head.size()), head) << r.out;
  const auto doc = parse_json(read_file(path));
  ASSERT_EQ(doc["entries"].size(), 2u);
  EXPECT_EQ(doc["entries"][0]["line"], 1);
  EXPECT_EQ(doc["entries"][1]["text"], "eval(b)");

  // One card named on the command line.
  const auto one = run_vintrel({"rules", "verify", "--json", ".review/rules/AB-01.md"}, repo.root().string());
  // AB-02 is still in the folder but is not named, so its failure no longer counts and the status
  // drops from 1 to 0.
  EXPECT_EQ(one.status, 0) << one.err;
  const auto json = parse_json(one.out);
  EXPECT_EQ(json["valid"], true);
  ASSERT_EQ(json["cards"].size(), 1u);
  // The first run has already written both matches to the baseline, and they are still counted
  // here: a recorded violation is not left out of the total.
  EXPECT_EQ(json["cards"][0]["violations"], 2);
  // The literal needs its J delimiter: the text contains eval(a) followed by a quote, and that
  // pair of characters would end a plain raw string.
  EXPECT_EQ(json["cards"][0]["sample"][0], parse_json(R"J({"path": "src/a.ts", "line": 1, "text": "eval(a)"})J"));
  EXPECT_FALSE(json.contains("baselinePath"));
}

}  // namespace

namespace {

// The folder exists but is empty. The refusal must come before anything is written, hence the
// check that no learn folder appeared.
TEST(RulesDraft, RunFolderWithoutRunJson) {
  vintrel_test::TempDir dir;
  const auto r = run_vintrel({"rules", "draft", "--run-dir", dir.path().string()});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("vintrel rules draft: no run in " + dir.path().string() + " (run.json is missing)"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(dir / "learn"));
}

// The view of the run at head "abc" with one remark, R-1, that the reviewer would make a rule.
void one_rule_decision(const fs::path& run) {
  // The decision below refers to this remark by its id, R-1, and both files carry the head "abc"
  // of run.json. These values have to change together. The path conf/app.yml is also what the
  // candidate's globs are later derived from.
  vintrel_test::write_file(run / "view.json", R"({"run": {"head": "abc"}, "notes": [
    {"id": "R-1", "kind": "risk", "claim": "Secret en clair dans la configuration", "at": {"path": "conf/app.yml", "line": 2}}]})");
  vintrel_test::write_file(
      run / "decisions.jsonl",
      R"({"at":"2026-01-01T00:00:00.000Z","head":"abc","pr":null,"finding":"R-1","decision":"rule"})"
      "\n");
}

// `--run-dir .` inside the run folder, or the run folder named from its range folder, is the
// run of its repository: the remark set aside in both reviews is a candidate.
TEST(RulesDraft, TheRunFolderNamedFromWithinFindsItsSiblings) {
  vintrel_test::TempDir app;
  // The layout is runs/app/range/head, so a run's siblings are found two levels above its own
  // folder.
  const fs::path repo = app / "runs/app";
  // Writes one run in which R-1 was dropped, and returns its folder. The claim is the same text in
  // both runs; only the head and the time differ.
  auto run = [&](const std::string& range, const std::string& head, const std::string& at) {
    const fs::path dir = repo / range / head;
    vintrel_test::write_file(dir / "run.json", R"({"repoKey": "app", "head": ")" + head + "\"}");
    vintrel_test::write_file(dir / "view.json",
                             R"({"run": {"head": ")" + head +
                                 R"("}, "notes": [)"
                                 R"({"id": "R-1", "kind": "risk", "claim": "Le cache Redis n'est pas invalidé"}]})");
    vintrel_test::write_file(dir / "decisions.jsonl",
                             R"({"at":")" + at + R"(","head":")" + head +
                                 R"(","pr":null,"finding":"R-1","decision":"drop","reason":"false"})"
                                 "\n");
    return dir;
  };
  run("range-a..b", "b", "2026-01-01T00:00:00.000Z");
  const fs::path second = run("range-b..c", "c", "2026-01-02T00:00:00.000Z");
  // Four spellings of the same folder. Neither "." nor "c" contains the two parent levels in its
  // text, so taking the parent of the argument as typed would never reach the other range. The
  // last two also cover a name relative to the range folder and a trailing slash on an absolute
  // path.
  for (const auto& [dir, cwd] : std::vector<std::pair<std::string, fs::path>>{
           {".", second}, {"./", second}, {"c", second.parent_path()}, {second.string() + "/", app.path()}}) {
    const auto r = run_vintrel({"rules", "draft", "--run-dir", dir, "--json"}, cwd.string());
    ASSERT_EQ(r.status, 0) << dir << ": " << r.err;
    const auto doc = parse_json(r.out);
    EXPECT_EQ(doc["runs"], 2) << "--run-dir " << dir << " from " << cwd << " saw its run alone";
    ASSERT_EQ(doc["candidates"].size(), 1u) << r.out;
    EXPECT_EQ(doc["candidates"][0]["kind"], "rejected");
    // Removes the draft just written, so that the next spelling starts from the same state and
    // can't meet the output of the one before.
    fs::remove_all(second / "learn");
  }
}

// A remark on a line of a large file that the view's diff does not show is cited from the head
// worktree a piece at a time, never read whole: the draft quotes the line within an address space
// of 200 MiB, and a file whose bytes stop being UTF-8 far below the line still quotes nothing.
TEST(RulesDraft, ALineOfALargeFileIsCitedWithinAModestAddressSpace) {
#if defined(VINTREL_SANITIZED)
  // Skips the whole test: address space that is merely reserved counts towards the limit as well.
  GTEST_SKIP() << "the sanitizers' shadow memory does not fit a limit on the address space";
#endif
  vintrel_test::TempDir run;
  vintrel_test::TempDir worktree;
  vintrel_test::write_file(run / "run.json",
                           R"({"head": "abc", "worktrees": {"head": ")" + worktree.path().string() + "\"}}");
  vintrel_test::write_file(run / "view.json", R"({"run": {"head": "abc"}, "notes": [
    {"id": "R-1", "kind": "risk", "claim": "Valeur en dur", "at": {"path": "big.txt", "line": 2}}]})");
  vintrel_test::write_file(
      run / "decisions.jsonl",
      R"({"at":"2026-01-01T00:00:00.000Z","head":"abc","pr":null,"finding":"R-1","decision":"rule"})"
      "\n");
  const fs::path big = worktree / "big.txt";
  vintrel_test::write_file(big, "first\nsecond line\nthird\n");
  // 256 << 20 is 268435456 bytes, while the limit of the runs below is 200 << 20, or 209715200.
  // The file can't fit in memory whole, so reading it all would fail. NUL is valid UTF-8, so the
  // file is still well formed at this point.
  fs::resize_file(big, std::uintmax_t(256) << 20);  // the rest: NUL bytes, a file with holes
  const std::vector<std::string> draft = {"rules", "draft", "--run-dir", run.path().string()};
  const auto cited = vintrel_cli::testing::run_limited(200u << 20, draft);
  ASSERT_EQ(cited.status, 0) << "the file of 256 MiB was read whole: " << cited.err;
  EXPECT_NE(read_file(run / "learn/LRN-01.md").find("```text\nsecond line\n```"), std::string::npos)
      << read_file(run / "learn/LRN-01.md");

  // Adds one byte that can't occur in UTF-8, at offset 268435456, far after the quoted line. The
  // stream is a temporary, so it is flushed and closed at the end of this statement, before the
  // command reads the file.
  std::ofstream(big, std::ios::binary | std::ios::app) << '\xff';
  // The first draft holds the quote. Left in place, it could make the last check fail whatever the
  // second run did.
  fs::remove_all(run / "learn");
  const auto refused = vintrel_cli::testing::run_limited(200u << 20, draft);
  // Refusing the quote is not an error: the draft is still written, without the line.
  ASSERT_EQ(refused.status, 0) << refused.err;
  EXPECT_EQ(read_file(run / "learn/LRN-01.md").find("second line"), std::string::npos)
      << "a file that is not UTF-8 was quoted";
}

TEST(RulesDraft, CandidatesAreWrittenAndPrinted) {
  vintrel_test::TempDir run;
  vintrel_test::write_file(run / "run.json", R"({"head": "abc"})");
  // The folder holds run.json alone, with neither a view nor decisions. That counts as one run
  // without candidates and ends with status 0.
  const auto none = run_vintrel({"rules", "draft", "--run-dir", run.path().string()});
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.out,
            "no rule candidate in 1 run(s): mark a note « En faire une règle », or set one aside in two reviews\n");

  one_rule_decision(run.path());
  const auto unknown = run_vintrel({"rules", "draft", "--run-dir", run.path().string(), "--candidate", "LRN-09"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_NE(unknown.err.find("no rule candidate LRN-09"), std::string::npos) << unknown.err;
  // LRN-01 is a real candidate at this point, but the unknown id stops the command before it
  // writes any draft.
  EXPECT_FALSE(fs::exists(run / "learn"));

  const auto text = run_vintrel({"rules", "draft", "--run-dir", run.path().string(), "--candidate", "LRN-01"});
  EXPECT_EQ(text.status, 0) << text.err;
  const std::string draft = (run / "learn/LRN-01.md").string();
  // 36 is the length of the expected text: 33 characters for the sentence, the newline and two
  // spaces. What stands between this and the part checked next is not compared.
  EXPECT_EQ(text.out.substr(0, 36), "1 rule candidate(s) from 1 run(s)\n  ");
  EXPECT_NE(text.out.find(" rule     1 decision(s), 1 run(s): Secret en clair dans la configuration\n       draft: " +
                          draft + "\nReview a draft, then add it to .review/rules/ through a merge request.\n"),
            std::string::npos)
      << text.out;

  const auto json = run_vintrel({"rules", "draft", "--run-dir", run.path().string(), "--json"});
  EXPECT_EQ(json.status, 0) << json.err;
  const auto doc = parse_json(json.out);
  EXPECT_EQ(doc["runs"], 1);
  ASSERT_EQ(doc["candidates"].size(), 1u);
  EXPECT_EQ(doc["candidates"][0]["draft"], draft);
  EXPECT_EQ(doc["candidates"][0]["paths"], parse_json(R"(["conf/**/*.yml"])"));

  // The draft reads as a sound card: `rules verify` judges it a semantic card, skipped.
  TempRepo repo;
  repo.write("a", "x\n");
  repo.commit("init");
  // The repository has no card of its own. The draft is named by its full path and lies outside
  // the repository, and the skipped card leaves the status at 0.
  const auto verified = run_vintrel({"rules", "verify", "--json", draft}, repo.root().string());
  EXPECT_EQ(verified.status, 0) << verified.err;
  // The copy is needed: the parsed document is a temporary that is gone after this statement, so a
  // reference into it could dangle.
  const auto report = parse_json(verified.out)["cards"][0];
  EXPECT_EQ(report["status"], "skipped");
  EXPECT_TRUE(report["errors"].empty()) << report.dump();
}

// A draft is completed where it is: a second run never replaces what the reviewer wrote in it,
// and says so; a draft left as vintrel wrote it is written again as before.
TEST(RulesDraft, ADraftTheReviewerCompletedIsKept) {
  vintrel_test::TempDir run;
  vintrel_test::write_file(run / "run.json", R"({"head": "abc"})");
  one_rule_decision(run.path());
  const fs::path draft = run / "learn/LRN-01.md";
  ASSERT_EQ(run_vintrel({"rules", "draft", "--run-dir", run.path().string()}).status, 0);
  const std::string fresh = vintrel_test::read_file(draft);
  const auto again = run_vintrel({"rules", "draft", "--run-dir", run.path().string()});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out.find("kept"), std::string::npos) << again.out;
  // The second run must give the same bytes, so nothing that varies from run to run can go into a
  // draft without breaking this.
  EXPECT_EQ(vintrel_test::read_file(draft), fresh);

  // Only adds to the end, so everything vintrel wrote is still there. Any difference from the
  // generated text is enough for the draft to be kept.
  const std::string completed = fresh + "\nNe jamais écrire un secret dans conf/ : passer par le coffre.\n";
  vintrel_test::write_file(draft, completed);
  const auto text = run_vintrel({"rules", "draft", "--run-dir", run.path().string()});
  // Keeping the reviewer's text is a normal result with status 0, told in the output rather than
  // as a failure.
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("       draft: " + draft.string() +
                          " (kept as it was: it holds another text; move it away to have this draft written)\n"),
            std::string::npos)
      << text.out;
  const auto json = run_vintrel({"rules", "draft", "--run-dir", run.path().string(), "--json"});
  EXPECT_EQ(json.status, 0) << json.err;
  const auto doc = parse_json(json.out);
  EXPECT_EQ(doc["candidates"][0]["draft"], draft.string());
  EXPECT_EQ(doc["candidates"][0]["kept"], true);
  EXPECT_EQ(vintrel_test::read_file(draft), completed) << "the reviewer's draft was replaced";
}

// Two runs of one repository in the app's layout. The reviewer asked for a rule in the first
// run and drafted it; later a remark set aside in both runs, earlier than that rule, becomes a
// candidate too and sorts first. Each candidate keeps its own draft file: the drafted rule keeps
// its id and its file, the new candidate gets the next free id and its own draft written.
TEST(RulesDraft, ANewCandidateNeverLandsOnTheDraftOfAnother) {
  vintrel_test::TempDir app;
  const std::string key = "local-app-0123456789ab";
  // Both runs get the same two remarks, so which of them becomes a candidate depends on the
  // decisions passed in alone.
  const auto run = [&](const std::string& head, const std::string& decisions) {
    const fs::path dir = app / ("runs/" + key + "/range-a.." + head + "/" + head);
    vintrel_test::write_file(dir / "run.json", R"({"repoKey": ")" + key + R"(", "head": ")" + head + R"("})");
    vintrel_test::write_file(dir / "view.json", R"({"run": {"head": ")" + head + R"("}, "notes": [
      {"id": "R-1", "kind": "risk", "claim": "Le cache Redis n'est pas invalidé après écriture", "at": {"path": "src/cache.ts", "line": 3}},
      {"id": "R-2", "kind": "risk", "claim": "Secret en clair dans la configuration", "at": {"path": "conf/app.yml", "line": 2}}]})");
    vintrel_test::write_file(dir / "decisions.jsonl", decisions);
    return dir;
  };
  // Builds one line of decisions.jsonl. `rest` is pasted in as raw JSON members after a comma, so
  // it must hold at least one member and bring its own quotes.
  const auto line = [](const std::string& at, const std::string& head, const std::string& finding,
                       const std::string& rest) {
    return R"({"at":")" + at + R"(","head":")" + head + R"(","pr":null,"finding":")" + finding + "\"," + rest + "}\n";
  };
  // R-1 is dropped at second 1 and R-2 is made a rule at second 2. A single drop is not enough for
  // a candidate, so only R-2 is drafted for now.
  const fs::path first =
      run("b1", line("2026-01-01T00:00:01.000Z", "b1", "R-1", R"("decision":"drop","reason":"false")") +
                    line("2026-01-01T00:00:02.000Z", "b1", "R-2", R"("decision":"rule")"));
  const auto once = run_vintrel({"rules", "draft", "--run-dir", first.string(), "--json"});
  ASSERT_EQ(once.status, 0) << once.err;
  const auto drafted = parse_json(once.out)["candidates"];
  ASSERT_EQ(drafted.size(), 1u) << once.out;
  ASSERT_EQ(drafted[0]["ruleId"], "LRN-01");
  // `id` identifies the candidate from run to run, while `ruleId` names its card and draft file.
  // Both are remembered to show that the pair stays together when the list changes.
  const std::string rule_candidate = drafted[0]["id"].get<std::string>();
  const std::string rule_draft = read_file(first / "learn/LRN-01.md");

  // The second drop of R-1 has another reason, "meant" instead of "false", and still counts with
  // the first. It comes at second 3, after the rule, but the candidate is placed by its first
  // decision at second 1.
  run("b2", line("2026-01-01T00:00:03.000Z", "b2", "R-1", R"("decision":"drop","reason":"meant")"));
  const auto twice = run_vintrel({"rules", "draft", "--run-dir", first.string(), "--json"});
  ASSERT_EQ(twice.status, 0) << twice.err;
  const auto doc = parse_json(twice.out);
  ASSERT_EQ(doc["runs"], 2);
  ASSERT_EQ(doc["candidates"].size(), 2u) << twice.out;
  // Position 0 is now the new candidate. Numbering by position would give it LRN-01, the file that
  // already holds the draft of R-2.
  const auto& rejected = doc["candidates"][0];
  const auto& rule = doc["candidates"][1];
  EXPECT_EQ(rejected["kind"], "rejected");
  EXPECT_EQ(rule["id"], rule_candidate);
  EXPECT_EQ(rule["ruleId"], "LRN-01") << "the drafted candidate lost its id to the new one";
  // The field is absent, not false, when a draft was written or came out the same.
  EXPECT_FALSE(rule.contains("kept")) << twice.out;
  EXPECT_EQ(rejected["ruleId"], "LRN-02");
  EXPECT_FALSE(rejected.contains("kept")) << "the new candidate's draft was not written: " << twice.out;
  EXPECT_EQ(read_file(first / "learn/LRN-01.md"), rule_draft);
  const std::string fresh = read_file(first / "learn/LRN-02.md");
  // The draft carries its candidate's id in parentheses. Without such a mark in the file, as in
  // the last part of this test, the candidate is not matched to it again.
  EXPECT_NE(fresh.find("(" + rejected["id"].get<std::string>() + ")"), std::string::npos) << fresh;
  EXPECT_NE(fresh.find("Remarque écartée dans 2 reviews"), std::string::npos) << fresh;
  EXPECT_FALSE(fs::exists(first / "learn/LRN-03.md")) << "the drafted candidate was written a second time";

  // A draft the reviewer completed and stripped of vintrel's comment still holds its id.
  fs::remove(first / "learn/LRN-02.md");
  // This text no longer names a candidate, so neither candidate can claim the file, yet the name
  // LRN-01 remains taken. LRN-02 has just been deleted and is free again.
  vintrel_test::write_file(first / "learn/LRN-01.md", "---\nid: LRN-01\n---\nLeur propre fiche.\n");
  const auto third = run_vintrel({"rules", "draft", "--run-dir", first.string(), "--json"});
  ASSERT_EQ(third.status, 0) << third.err;
  const auto ids = parse_json(third.out)["candidates"];
  ASSERT_EQ(ids.size(), 2u);
  // The numbers are given out in list order: the rejected remark takes the free LRN-02, then the
  // rule, whose own draft can't be recognised any more, takes LRN-03.
  EXPECT_EQ(ids[0]["ruleId"], "LRN-02");
  EXPECT_EQ(ids[1]["ruleId"], "LRN-03");
  EXPECT_EQ(read_file(first / "learn/LRN-01.md"), "---\nid: LRN-01\n---\nLeur propre fiche.\n");
}

}  // namespace
