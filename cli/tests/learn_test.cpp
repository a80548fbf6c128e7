/*
 * Checks how recorded review decisions become candidates for rule cards, and how a candidate
 * becomes a draft card. The helpers write run folders holding run.json, view.json and
 * decisions.jsonl. Tests pass such a folder to sibling_runs, its result to candidates, and a
 * candidate to draft_text or write_draft; others call run_evidence, groups and the text helpers
 * directly. Nothing is mocked: the code under test reads real files in temporary folders, so a run
 * must be written before the call that is to see it.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "cli/learn/candidates.hpp"
#include "cli/learn/draft.hpp"
#include "cli/learn/evidence.hpp"
#include "core/digest.hpp"
#include "core/json.hpp"
#include "core/naming.hpp"
#include "core/tests/support/json_values.hpp"
#include "core/tests/support/temp_repo.hpp"

namespace {

namespace fs = std::filesystem;
namespace learn = vintrel_cli::learn;
namespace json = vintrel_core::json;
using vintrel_test::parse_json;
using vintrel_test::read_file;
using vintrel_test::TempDir;
using vintrel_test::write_file;

// An app data folder with the runs of one repository.
struct Runs {
  TempDir app{"vintrel-learn-"};
  TempDir repo{"vintrel-learn-repo-"};
  // Kept raw in run.json but sanitized in the folder name. Runs made from one instance share this
  // key and so sit under one parent, which is what makes them siblings.
  std::string key = "git@example.com:team/app.git";

  // Writes one run at runs/<sanitized key>/<range>/<head> and returns that folder. The header is
  // taken by value, and its repoKey, repo and head are overwritten, so a caller can add keys such
  // as change or worktrees but cannot change those three. Each decision becomes a line of its own,
  // in the order given; an empty list gives an empty decisions.jsonl.
  fs::path run(const std::string& range, const std::string& head, const json::Value& view,
               const std::vector<std::string>& decisions, json::Value header = json::Value::object()) {
    const fs::path dir = app / ("runs/" + vintrel_core::naming::sanitize(key) + "/" + range + "/" + head);
    header["repoKey"] = key;
    header["repo"] = repo.path().string();
    header["head"] = head;
    write_file(dir / "run.json", json::to_compact(header));
    write_file(dir / "view.json", json::to_compact(view));
    std::string lines;
    for (const auto& d : decisions) lines += d + "\n";
    write_file(dir / "decisions.jsonl", lines);
    return dir;
  }
};

json::Value view_with(const std::string& head, const json::Value& notes,
                      const json::Value& files = json::Value::array()) {
  return json::Value{{"run", {{"head", head}}}, {"notes", notes}, {"files", files}};
}

// Builds a note of the view. An end_line of 0, an empty source and an empty severity leave their
// keys out altogether, so the tests can exercise absent fields and not merely empty ones.
json::Value note(const std::string& id, const std::string& claim, const std::string& path, int line, int end_line = 0,
                 const std::string& source = "", const std::string& severity = "") {
  json::Value n = {{"id", id}, {"kind", "risk"}, {"claim", claim}};
  json::Value at = {{"path", path}, {"line", line}};
  if (end_line) at["endLine"] = end_line;
  n["at"] = at;
  if (!source.empty()) n["source"] = source;
  if (!severity.empty()) n["severity"] = severity;
  return n;
}

// Builds one line of decisions.jsonl by pasting strings together. Nothing is escaped, so the
// arguments must already be valid inside JSON strings, and extra must begin with its own comma, as
// in ,"reason":"false", because it lands just before the closing brace.
std::string decision(const std::string& finding, const std::string& kind, const std::string& head,
                     const std::string& at = "2026-01-01T00:00:00.000Z", const std::string& extra = "") {
  return R"({"at":")" + at + R"(","head":")" + head + R"(","pr":null,"finding":")" + finding + R"(","decision":")" +
         kind + "\"" + extra + "}";
}

TEST(Learn, RuleDecisionBecomesADraftCard) {
  Runs runs;
  const json::Value files = parse_json(R"([{"path": "src/api/user.rs", "hunks": [{"lines": [
      {"o": 9, "n": 10, "code": "let q = format!(\"SELECT {}\", id);"},
      {"n": 11, "code": "db.run(q);"}, {"n": 12, "code": "later"}]}]}])");
  const auto dir = runs.run("range-1111111..2222222", "2222222",
                            view_with("2222222",
                                      json::Value::array({note("R-3", "Requête SQL construite par concaténation",
                                                               "src/api/user.rs", 10, 11, "securite", "high")}),
                                      files),
                            {decision("R-3", "rule", "2222222", "2026-01-01T00:00:00.000Z",
                                      R"(,"note":"  Toujours   des requêtes paramétrées ")")},
                            json::Value{{"change", {{"label", "!12"}}}});
  const auto siblings = learn::sibling_runs(dir);
  ASSERT_EQ(siblings, std::vector<fs::path>{dir});
  const auto found = learn::candidates(siblings);
  ASSERT_EQ(found.size(), 1u);
  const auto& c = found[0];
  // The id is derived from what was decided, not from a counter: the first 8 hex digits of the
  // SHA-256 of head/range|finding. Head comes before range here, the reverse of the folder order.
  EXPECT_EQ(c.id, "C-" + vintrel_core::digest::sha256_hex("2222222/range-1111111..2222222|R-3").substr(0, 8));
  EXPECT_EQ(c.rule_id, "LRN-01");
  // The note typed with the decision wins over the claim of the finding, with its ends trimmed and
  // inner runs of spaces reduced to one.
  EXPECT_EQ(c.statement, "Toujours des requêtes paramétrées");
  EXPECT_EQ(c.severity, "high");
  EXPECT_EQ(c.paths, std::vector<std::string>{"src/api/**/*.rs"});
  EXPECT_EQ(c.lang, "rs");
  EXPECT_EQ(c.runs, 1u);
  ASSERT_EQ(c.evidence.size(), 1u);
  EXPECT_EQ(c.evidence[0].code, (std::vector<std::string>{"let q = format!(\"SELECT {}\", id);", "db.run(q);"}));
  // The label comes from change.label in run.json; a run without it is labelled by its range
  // folder, as OnlyTheCurrentDecisionCounts shows.
  EXPECT_EQ(c.evidence[0].label, "!12");

  const auto written = learn::write_draft(dir, c);
  ASSERT_TRUE(written) << written.error().text();
  EXPECT_EQ(written.value().path, (dir / "learn/LRN-01.md").string());
  const std::string text = read_file(dir / "learn/LRN-01.md");
  EXPECT_EQ(text, written.value().text);
  const std::string front =
      "---\nid: LRN-01\nkind: semantic\nseverity: high\npaths: [\"src/api/**/*.rs\"]\ncheck:\n  type: semantic\n"
      "  angle: rules\n---\n<!-- Brouillon vintrel (" +
      c.id + ") : à relire, puis à ajouter dans .review/rules/LRN-01.md par une MR. -->\n\n";
  // Only the beginning is compared, so this pins the front matter and the draft notice exactly,
  // while the sections after it are searched for piece by piece.
  EXPECT_EQ(text.substr(0, front.size()), front);
  EXPECT_NE(text.find("## Rule\nProposée depuis 1 décision « En faire une règle » :\n\n"
                      "- !12 · R-3 · `src/api/user.rs:10` — Requête SQL construite par concaténation "
                      "(motif : Toujours des requêtes paramétrées)\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("## OK\n```rs\n// TODO : la version correcte, écrite par vous\n```\n"), std::string::npos)
      << text;
  EXPECT_NE(
      text.find(
          "## KO\nTiré de !12 · src/api/user.rs:10.\n\n```rs\nlet q = format!(\"SELECT {}\", id);\ndb.run(q);\n```\n"),
      std::string::npos)
      << text;

  // A card of that id in the repository pushes the candidate to the next one.
  write_file(runs.repo / ".review/rules/LRN-01.md", "");
  // Neither LRN-2.md nor lrn-02.md takes the id LRN-02: the digits must be padded and the case
  // must match. Only LRN-01.md counts, so the next free id is 02.
  write_file(runs.repo / ".review/rules/LRN-2.md", "");
  write_file(runs.repo / ".review/rules/lrn-02.md", "");
  EXPECT_EQ(learn::candidates(siblings).at(0).rule_id, "LRN-02");
}

TEST(Learn, DropsInTwoRunsMakeARejectedCandidate) {
  Runs runs;
  const auto n1 = note("R-1", "Le cache Redis n'est pas invalidé après écriture", "src/cache.ts", 3);
  const auto n2 = note("R-5", "cache Redis jamais invalidé", "src/cache.ts", 8);
  const auto a = runs.run("range-aaa..bbb", "bbb", view_with("bbb", json::Value::array({n1})),
                          {decision("R-1", "drop", "bbb", "2026-01-02T00:00:00.000Z", R"(,"reason":"false")")});
  // A rule decision makes a candidate from a single run, but a drop has to recur in a second run
  // before it does.
  const auto one = learn::candidates(learn::sibling_runs(a));
  EXPECT_TRUE(one.empty()) << "a single run is not a convention";
  // R-9 has no note in this view, hence no claim to compare. It neither joins the group nor forms
  // another, which is why the draft still speaks of 2 decisions.
  const auto b = runs.run("range-bbb..ccc", "ccc", view_with("ccc", json::Value::array({n2})),
                          {decision("R-5", "drop", "ccc", "2026-01-03T00:00:00.000Z", R"(,"reason":"meant")"),
                           decision("R-9", "drop", "ccc", "2026-01-01T00:00:00.000Z", R"(,"reason":"off")")});
  const auto siblings = learn::sibling_runs(b);
  EXPECT_EQ(siblings, (std::vector<fs::path>{a, b}));
  const auto found = learn::candidates(siblings);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].kind, learn::CandidateKind::Rejected);
  EXPECT_EQ(found[0].runs, 2u);
  // The two claims differ in wording; the statement is the one from the earlier run. Neither note
  // has a severity or a source, so the severity falls back to medium and no related rule is set.
  EXPECT_EQ(found[0].statement, "Le cache Redis n'est pas invalidé après écriture");
  EXPECT_EQ(found[0].severity, "medium");
  EXPECT_FALSE(found[0].related_rule);
  const std::string text = learn::draft_text(found[0]);
  EXPECT_NE(text.find("Remarque écartée dans 2 reviews : Le cache Redis"), std::string::npos);
  EXPECT_NE(text.find("\nÉcartée 2 décisions :\n"), std::string::npos);
  EXPECT_EQ(text.find("La remarque vient de la fiche"), std::string::npos);
  EXPECT_NE(text.find("## KO\n```ts\n// TODO : le code que la règle refuse, s’il en existe\n```\n"), std::string::npos)
      << text;
}

TEST(Learn, OnlyTheCurrentDecisionCounts) {
  Runs runs;
  const auto notes = json::Value::array({note("R-1", "a b c", "a.ts", 1), note("R-2", "d e f", "b.ts", 1)});
  // R-1 is dropped and then reopened, so it leaves no evidence. R-2 is taken and then made a rule,
  // so only the rule remains. R-3 matches no note but is still kept, without a path.
  const auto dir = runs.run(
      "range-x..y", "y", view_with("y", notes),
      {decision("R-1", "drop", "y", "t1", R"(,"reason":"false")"), decision("R-1", "reopen", "y", "t2"),
       decision("R-2", "take", "y", "t3"), decision("R-2", "rule", "y", "t4"), decision("R-3", "reject", "y", "t5")});
  const auto evidence = learn::run_evidence(dir);
  ASSERT_EQ(evidence.size(), 2u);
  EXPECT_EQ(evidence[0].finding, "R-2");
  EXPECT_EQ(evidence[0].decision, "rule");
  EXPECT_EQ(evidence[1].decision, "reject");
  EXPECT_FALSE(evidence[1].reason);
  EXPECT_FALSE(evidence[1].path);
  // Fields with no value are left out of the JSON rather than written as null; side is written as
  // head even though no note gave a place.
  EXPECT_EQ(json::to_compact(learn::evidence_json(evidence[1])),
            R"({"runDir":")" + dir.string() +
                R"(","label":"range-x..y","head":"y","finding":"R-3","decision":"reject","at":"t5","side":"head"})");
}

TEST(Learn, GroupingByWordsAndCardIds) {
  auto ev = [](std::string claim, std::string at, std::optional<std::string> source = {}) {
    learn::Evidence e;
    e.run_dir = "/r";
    e.finding = "R-" + at;
    e.at = at;
    e.claim = std::move(claim);
    e.source = std::move(source);
    return e;
  };
  EXPECT_EQ(learn::word_set("Le cache Redis n'est pas invalidé après écriture"),
            (std::set<std::string>{"cache", "redis", "invalidé", "après", "écriture"}));
  // Shared words over all distinct words: cache, redis and invalidé are common to sets of 5 and 4
  // words, so 3 / (5 + 4 - 3) = 0.5. The drop test above relies on this being enough to group the
  // same two claims.
  EXPECT_DOUBLE_EQ(learn::similarity(learn::word_set("Le cache Redis n'est pas invalidé après écriture"),
                                     learn::word_set("cache Redis jamais invalidé")),
                   0.5);
  // Two empty sets would divide zero by zero; the result is defined as 0, so claims without words
  // do not resemble each other.
  EXPECT_EQ(learn::similarity({}, {}), 0.0);

  // A card id named in the claim decides first: 1 and 3 share alpha but cite different cards, so
  // they stay apart, and 2 does not join the alpha beta gamma claims. Items 5 and 6 have different
  // sources and meet only through 4, which has none.
  const auto g = learn::groups({ev("voir SEC-01 alpha", "1"), ev("SEC-01 beta gamma", "2"), ev("SEC-02 alpha", "3"),
                                ev("alpha beta gamma", "4"), ev("alpha beta gamma delta", "5", "x"),
                                ev("alpha beta gamma", "6", "y")});
  ASSERT_EQ(g.size(), 3u);
  EXPECT_EQ(g[0].size(), 2u);  // the two SEC-01 claims
  EXPECT_EQ(g[1].size(), 1u);  // SEC-02
  EXPECT_EQ(g[2].size(), 3u);  // linked through the claim without a source
}

TEST(Learn, LanguagesAndFences) {
  EXPECT_EQ(learn::lang_of("src/a.TS"), "ts");
  EXPECT_EQ(learn::lang_of("infra/main.tf"), "hcl");
  EXPECT_EQ(learn::lang_of("Makefile"), "text");
  EXPECT_EQ(learn::lang_of(".bashrc"), "text");
  EXPECT_EQ(learn::lang_of("a.yml"), "yaml");
  // The fence is one backtick longer than the longest run inside, and at least three: a run of 3
  // gives 4, a run of 6 gives 7. A shorter fence would be closed by the code itself.
  EXPECT_EQ(learn::fenced("ts", {"a ``` b"}), "````ts\na ``` b\n````\n");
  EXPECT_EQ(learn::fenced("md", {"``````"}), "```````md\n``````\n```````\n");
  EXPECT_EQ(learn::fenced("py", {"x"}), "```py\nx\n```\n");
}

// The run folder named with a final "/" (as a shell completes it) or "/." is the same run: its
// siblings are found all the same, named as the layout lists them.
TEST(Learn, SiblingRunsHoweverTheRunFolderIsSpelt) {
  Runs runs;
  const auto a = runs.run("range-aaa..bbb", "bbb", view_with("bbb", json::Value::array()), {});
  const auto b = runs.run("range-bbb..ccc", "ccc", view_with("ccc", json::Value::array()), {});
  for (const std::string& spelt : {b.string(), b.string() + "/", b.string() + "//", b.string() + "/.",
                                   b.string() + "/./", (b / "../ccc").string()})
    EXPECT_EQ(learn::sibling_runs(spelt), (std::vector<fs::path>{a, b}))
        << "the runs beside " << spelt << " were not found: a convention across reviews goes unseen";
}

TEST(Learn, SiblingRunsOutsideTheLayout) {
  TempDir dir;
  // These folders do not sit under runs/<sanitized key>/, so the run has no siblings to look for
  // and the answer is the run alone, whether run.json names a repository or not.
  write_file(dir / "a/b/run.json", R"({"repoKey": "other"})");
  EXPECT_EQ(learn::sibling_runs(dir / "a/b"), std::vector<fs::path>{dir / "a/b"});
  write_file(dir / "x/y/run.json", R"({"head": "h"})");
  EXPECT_EQ(learn::sibling_runs(dir / "x/y"), std::vector<fs::path>{dir / "x/y"});
}

}  // namespace

namespace {

TEST(Learn, CitedLinesFromTheHeadWorktreeStayInside) {
  Runs runs;
  TempDir worktree;
  TempDir outside;
  write_file(worktree / "src/a.py", "l1\r\nl2\nl3\nl4\n");
  write_file(outside / "secret.py", "token = 1\n");
  std::filesystem::create_symlink(outside / "secret.py", worktree / "src/link.py");
  const auto notes = json::Value::array({note("R-1", "one", "src/a.py", 1, 40), note("R-2", "two", "src/link.py", 1),
                                         note("R-3", "three", "src/a.py", 3, 1)});
  const auto dir = runs.run("range-a..b", "b", view_with("b", notes),
                            {decision("R-1", "rule", "b"), decision("R-2", "rule", "b"), decision("R-3", "rule", "b")},
                            json::Value{{"worktrees", {{"head", worktree.path().string()}}}});
  const auto evidence = learn::run_evidence(dir);
  ASSERT_EQ(evidence.size(), 3u);
  EXPECT_EQ(evidence[0].code, (std::vector<std::string>{"l1", "l2", "l3", "l4"}));
  EXPECT_TRUE(evidence[1].code.empty()) << "a link out of the worktree is not read";
  EXPECT_EQ(evidence[2].code, std::vector<std::string>{"l3"});
}

// The lines cited from the head worktree are read whatever falls at the edge of a piece read: a
// character split there, a last line without its line feed; a byte outside UTF-8 anywhere in
// the file, even one the cited lines end before, cites nothing.
TEST(Learn, CitedLinesReadAPieceAtATime) {
  // With 65535 letters in front, the two bytes of é lie at offsets 65535 and 65536, one on each
  // side of the 64 KiB boundary.
  const std::string run_of_a(65535, 'a');
  struct Case {
    std::string text;
    int line, end_line;
    std::vector<std::string> code;
  };
  const std::vector<Case> cases = {
      {run_of_a + "\u00e9\nX\r\nY\n", 1, 3, {run_of_a + "\u00e9", "X", "Y"}},
      {run_of_a + "\u00e9\nX\n", 2, 0, {"X"}},
      {"l1\nl2", 2, 5, {"l2"}},
      {"l1\nl2\n", 3, 0, {}},
      {"l1\n" + run_of_a + "\xc3", 1, 0, {}},
      {"l1\n\xff", 1, 0, {}},
      {run_of_a + "\xc3\xa9\xa9\nX\n", 2, 0, {}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Folders are made afresh for each case, so no file or decision of an earlier one can be read
    // by the next.
    Runs runs;
    TempDir worktree;
    write_file(worktree / "f.txt", cases[i].text);
    const auto dir =
        runs.run("range-a..b", "b",
                 view_with("b", json::Value::array({note("R-1", "c", "f.txt", cases[i].line, cases[i].end_line)})),
                 {decision("R-1", "rule", "b")}, json::Value{{"worktrees", {{"head", worktree.path().string()}}}});
    const auto evidence = learn::run_evidence(dir);
    ASSERT_EQ(evidence.size(), 1u);
    EXPECT_EQ(evidence[0].code, cases[i].code) << "case " << i;
  }
}

}  // namespace
