// The answer check against a real run: inline references, code-bearing and values blocks
// completed from the committed code, and the sources resolved to typed sources.
#include <gtest/gtest.h>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "agent/mcp/store/sources.hpp"
#include "agent/tests/review_run.hpp"
#include "core/tests/support/json_values.hpp"
#include "view/answer/check.hpp"

namespace vintrel_agent::mcp::store {
namespace {

using vintrel_core::json::to_compact;
using vintrel_test::parse_json;
using vintrel_test::write_file;
namespace ans = vintrel_view::answer;

// A run with a view of the real diff, a remark R-1, an open question Q-1, an execution X-1,
// a fact F-cov-1 and a discovery step s-1.
class AnswerCheck : public ::testing::Test {
 protected:
  // The files written here supply the ids that the tests cite. Ids such as R-9, X-7 or Q-5 are
  // absent on purpose, so a reference to them must be reported.
  void SetUp() override {
    run.write_skeleton();
    s = run.store();
    auto put = s->put_section(
        {"notes",
         parse_json(
             R"([{"id":"R-1","claim":"a.txt compte en chiffres.","severity":"low","status":"proposed","prov":{"k":"ai"},"at":{"path":"a.txt","line":2}}])")});
    // A fatal failure here keeps the test body from running, since the expectations about R-1 need
    // the notes section. The message takes the listed errors when put holds a value and the plain
    // error otherwise.
    ASSERT_TRUE(put && put.value().accepted) << (put ? to_compact(Value(put.value().errors)) : put.error());
    write_file(run.run() / "threads.jsonl",
               R"({"type":"question","id":"Q-1","at":"2026-01-01T00:00:00.000Z","text":"Pourquoi ?"})"
               "\n");
    // The id X-1 stands in the file name; the JSON itself does not carry it.
    write_file(run.run() / "executions" / "X-1.json", R"({"head":{"exitCode":0}})");
    write_file(run.run() / "facts.json", R"({"facts":[{"id":"F-cov-1","kind":"coverage"}]})");
    write_file(run.run() / "discovery.json", R"({"steps":[{"id":"s-1"}]})");
  }

  // Blocks are taken by reference because check_sources completes them in place: tests read
  // snapshots and changed provenances from the same vector afterwards.
  SourceCheck check(const std::string& lead, std::vector<ans::AnswerBlock>& blocks,
                    const std::vector<std::string>& sources = {}, const std::string& question = "Q-1") {
    auto r = check_sources(*s, question, lead, blocks, sources);
    // This is EXPECT and not ASSERT because ASSERT cannot be used in a function that returns a
    // value. After a failure the caller gets an empty SourceCheck, but the test is already marked
    // as failed.
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? r.value() : SourceCheck{};
  }
  static std::vector<ans::AnswerBlock> blocks_of(const std::string& json) {
    auto parsed = ans::parse_blocks(parse_json(json).get<std::vector<Value>>());
    // Parsing must raise no diagnostics, so that whatever a test sees later comes from the source
    // check and not from a badly shaped block.
    EXPECT_TRUE(parsed.diagnostics.empty());
    return parsed.blocks;
  }
  // Joins the path and the message with one space, as in "/lead `R-9` is not a note of this
  // review". The rule and the hint are left out, so tests that care about them read the raw
  // entries.
  static std::vector<std::string> messages(const std::vector<Value>& errors) {
    std::vector<std::string> out;
    for (const auto& e : errors) out.push_back(e["path"].get<std::string>() + " " + e["message"].get<std::string>());
    return out;
  }

  // Members are destroyed in reverse order, so the fixture lets go of s before run is torn down.
  // Keep run declared first.
  testing::ReviewRun run;
  std::shared_ptr<RunStore> s;
};

using L = std::vector<std::string>;

TEST_F(AnswerCheck, InlineReferencesPointAtTheRun) {
  struct Case {
    std::string lead;
    L errors;
  };
  // Two facts explain the line cases: a.txt has 4 lines on head and 3 on base, and a reference
  // without a side means head. So "a.txt:2-4" passes, "a.txt:2-9" fails, and "1-4@base" fails
  // where "1-3@base" passes. The R-9 case cites the same unknown id twice and expects two entries,
  // so errors are not merged by id.
  const Case cases[] = {
      {"Voir R-1, X-1, Q-1 et F-cov-1.", {}},
      {"Voir R-9.", {"/lead `R-9` is not a note of this review"}},
      {"R-9 puis R-9.", {"/lead `R-9` is not a note of this review", "/lead `R-9` is not a note of this review"}},
      {"Voir X-7.", {"/lead `X-7` is not an execution of this run"}},
      {"Voir Q-5.", {"/lead `Q-5` is not a thread of this run"}},
      {"La couverture F-zzz baisse.", {}},  // an unknown fact in prose is plain text
      {"Voir [[beh:b-1|le login]].", {"/lead `b-1` is not a behavior of this review"}},
      {"Voir [[crit:C-1|le critère]].", {"/lead `C-1` is not a criterion of this review"}},
      {"Voir [[node:g/n|le nœud]].", {"/lead `g/n` is not a graph node (graphId/nodeId) of this review"}},
      {"Voir [[dstep:s-1|l'étape]].", {}},
      {"Voir [[dstep:s-9|l'étape]].", {"/lead `s-9` is not a discovery step of this review"}},
      {"Voir [[rnote:R-1|la remarque]].", {}},
      {"Voir [[file:a.txt|a.txt]].", {}},
      {"Voir [[file:src/app.ts|app]].", {"/lead `src/app.ts` is not a file of the MR"}},
      {"Voir a.txt:2-4.", {}},
      {"Voir a.txt:2-9.", {"/lead `a.txt:2-9`: a.txt has 4 lines on head"}},
      {"Voir a.txt:3-2.", {"/lead `a.txt:3-2`: lines are numbered from 1 and from <= to"}},
      {"Voir src/app.ts:1.", {"/lead `src/app.ts` is not a file of the MR"}},
      {"Voir [[line:b.txt:1@base|avant]].", {"/lead `b.txt` does not exist on this side"}},
      {"Voir [[line:a.txt:1-3@base|avant]].", {}},
      {"Voir [[line:a.txt:1-4@base|avant]].", {"/lead `a.txt:1-4@base`: a.txt has 3 lines on base"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lead);
    // With no blocks and no sources, an error can come from the lead alone, which is why each
    // expected path is "/lead".
    std::vector<ans::AnswerBlock> none;
    EXPECT_EQ(messages(check(c.lead, none).errors), c.errors);
  }
  // In a reference field an unknown fact id is a reference; a removed file's hint names head.
  auto refs = blocks_of(
      R"([{"kind":"refs","items":[{"ref":"F-zzz"}]},{"kind":"text","text":"Voir [[line:b.txt:1@base|x]]."}])");
  // The lead is empty here, so the paths start at "/blocks" and carry the block's index; a refs
  // block adds the index of the item and the field.
  const auto r = check("", refs);
  EXPECT_EQ(messages(r.errors), (L{"/blocks/0/items/0/ref `F-zzz` is not a fact of this run",
                                   "/blocks/1/text `b.txt` does not exist on this side"}));
  // Errors follow the order of the blocks: entry 0 is the unknown fact and entry 1 the missing
  // line. Using at() makes a missing entry throw instead of reading past the end.
  EXPECT_EQ(r.errors.at(1)["hint"], "the file has no such lines on base; add @base for the code before the MR");
  EXPECT_EQ(r.errors.at(0)["rule"], "R162");
}

TEST_F(AnswerCheck, CodeBlocksCarryTheCommittedLines) {
  // The head worktree holds other words than its commit: the snapshot is the committed code.
  write_file(run.head() / "a.txt", "forged\nforged\nforged\nforged\n");
  // Neither path is spelled as the file is: one has a leading "./" and the other is in upper case.
  // Both must come back as "a.txt", so the check rewrites the path in the block as well as filling
  // its snapshot.
  auto blocks = blocks_of(R"([{"kind":"code","path":"./a.txt","from":2,"to":3},
                              {"kind":"code","path":"A.TXT","side":"base","from":1,"to":1}])");
  const auto r = check("", blocks);
  EXPECT_TRUE(r.errors.empty()) << to_compact(Value(r.errors));
  const auto& code = std::get<ans::AnswerBlockCode>(blocks[0].value);
  EXPECT_EQ(code.path, "a.txt");
  // Both levels are optional and are dereferenced on the next line, so this must stop the test
  // when either is missing.
  ASSERT_TRUE(code.snapshot && code.snapshot->lines);
  // Each snapshot line pairs its number in the file with its text. The range 2-3 is inclusive and
  // gives two entries numbered 2 and 3, not 1 and 2.
  EXPECT_EQ(*code.snapshot->lines, (std::vector<ans::AnswerSnapLine>{{2, "2"}, {3, "three"}}));
  const auto& base = std::get<ans::AnswerBlockCode>(blocks[1].value);
  EXPECT_EQ(base.path, "a.txt");
  EXPECT_EQ(*base.snapshot->lines, (std::vector<ans::AnswerSnapLine>{{1, "one"}}));
}

TEST_F(AnswerCheck, BlockChecksRefuseWhatTheRunDoesNotHold) {
  struct Case {
    std::string block;
    L errors;
  };
  // The error path names the field at fault. With 4 lines on head, 3-9 starts inside the file, so
  // "to" is blamed; 6-9 starts past the end, so "from" is blamed and the equally large "to" adds
  // no second entry. Code blocks name the side in their path errors, while diff blocks do not.
  // Refusals are decided one block at a time, so the index is 0 in each case.
  const Case cases[] = {
      {R"({"kind":"code","path":"a.txt","from":3,"to":9})", {"/blocks/0/to a.txt has 4 lines on head; to is 9"}},
      {R"({"kind":"code","path":"a.txt","from":6,"to":9})", {"/blocks/0/from a.txt has 4 lines on head; from is 6"}},
      {R"({"kind":"code","path":"b.txt","side":"base","from":1,"to":1})",
       {"/blocks/0/path `b.txt` does not exist on this side (side base)"}},
      {R"({"kind":"code","path":".ssh/id_rsa","from":1,"to":1})",
       {"/blocks/0/path `.ssh/id_rsa` looks like a secret (keys, credentials, .env): refused (side head)"}},
      {R"({"kind":"code","path":"src/../../etc/passwd","from":1,"to":1})",
       {"/blocks/0/path `src/../../etc/passwd`: `..` is not allowed (side head)"}},
      {R"({"kind":"diff","path":"src/app.ts","from":1,"to":1})",
       {"/blocks/0/path `src/app.ts` is not changed by the MR"}},
      {R"({"kind":"diff","path":".ssh/id_rsa","from":1,"to":1})",
       {"/blocks/0/path `.ssh/id_rsa` looks like a secret (keys, credentials, .env): refused"}},
      {R"({"kind":"diff","path":"a.txt","from":10,"to":12})",
       {"/blocks/0/to no hunk covers lines 10-12; the hunks of this file cover 1-4"}},
      {R"({"kind":"values","after":{"label":"3"},"expected":{"label":"2","criterion":"C-9"}})",
       {"/blocks/0/expected/criterion `C-9` is not a criterion of this review"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.block);
    auto blocks = blocks_of("[" + c.block + "]");
    const auto r = check("", blocks);
    EXPECT_EQ(messages(r.errors), c.errors);
    // Either rule is accepted for any case here; the exact messages above are what tell the cases
    // apart.
    for (const auto& e : r.errors) EXPECT_TRUE(e["rule"] == "R161" || e["rule"] == "R162") << to_compact(e);
  }
}

TEST_F(AnswerCheck, DiffBlocksShowTheRowsAroundTheRange) {
  auto blocks = blocks_of(R"([{"kind":"diff","path":"a.txt","from":2,"to":2}])");
  const auto r = check("", blocks);
  ASSERT_TRUE(r.errors.empty()) << to_compact(Value(r.errors));
  const auto& d = std::get<ans::AnswerBlockDiff>(blocks[0].value);
  ASSERT_TRUE(d.snapshot && d.snapshot->rows);
  // The removed line right before the first line of the range comes first.
  std::vector<std::string> rows;
  // A row's sign and text are glued together, so one comparison covers the kind, the content and
  // the order of the rows.
  for (const auto& row : *d.snapshot->rows) rows.push_back(row.t + row.code);
  EXPECT_EQ(rows, (L{"-two", "+2"}));
}

// Three provenances claim an execution: one cites none, one cites an unknown id, and one cites X-1
// from the set-up. The first two give warnings and not errors, so an answer is not refused for
// them.
TEST_F(AnswerCheck, UnprovenExecutionsAreShownAsCalc) {
  auto blocks = blocks_of(R"([{"kind":"values","after":{"label":"3"},"prov":{"k":"exec"}},
                              {"kind":"values","after":{"label":"3"},"prov":{"k":"exec","ref":"X-9"}},
                              {"kind":"values","after":{"label":"3"},"prov":{"k":"exec","ref":"X-1"}}])");
  const auto r = check("", blocks);
  EXPECT_TRUE(r.errors.empty());
  EXPECT_EQ(messages(r.warnings), (L{"/blocks/0/prov an `exec` provenance cites no execution: shown as `calc`",
                                     "/blocks/1/prov `X-9` is not an execution of this run: shown as `calc`"}));
  // The downgrade is written into the block itself. The ref must be cleared along with the kind,
  // or block 1 would go on citing X-9, which does not exist.
  for (int i : {0, 1}) {
    const auto& v = std::get<ans::AnswerBlockValues>(blocks[i].value);
    EXPECT_EQ(v.prov->k, ans::AnswerProvKind::Calc);
    EXPECT_FALSE(v.prov->ref);
  }
  // The proven block keeps its reference; an empty ref would fail this comparison.
  EXPECT_EQ(std::get<ans::AnswerBlockValues>(blocks[2].value).prov->ref, "X-1");
}

// Seventeen sources go in: the first nine resolve and the other eight are refused. One bad source
// does not stop the rest from being resolved.
TEST_F(AnswerCheck, SourcesResolveToTypedSources) {
  std::vector<ans::AnswerBlock> none;
  const auto r = check("", none,
                       {"F-cov-1", "R-1", "X-1", "Q-1", " a.txt:2 ", "a.txt:2-3", "a.txt:2-2", "src/app.ts", "a.txt",
                        "a.txt:0", "R-1x", "nowhere.txt", "/etc/passwd:1", ".ssh/id_rsa:1", "F-no", "X-8", "Q-8"});
  EXPECT_EQ(
      to_compact(Value(r.sources)),
      R"([{"fact":"F-cov-1"},{"finding":"R-1"},{"execution":"X-1"},{"finding":"Q-1"},{"path":"a.txt","line":2},)"
      R"({"path":"a.txt","line":2,"endLine":3},{"path":"a.txt","line":2},{"path":"src/app.ts"},{"path":"a.txt"}])");
  // The index in each path is the position in the list that was passed in, so the first refusal is
  // number 9 and not 0. "R-1x" must not be read as R-1 with something after it.
  EXPECT_EQ(messages(r.errors),
            (L{"/sources/9 `a.txt:0`: a.txt has 4 lines on head", "/sources/10 `R-1x` resolves to nothing",
               "/sources/11 `nowhere.txt` resolves to nothing",
               "/sources/12 `/etc/passwd`: give a path relative to the repository root",
               "/sources/13 `.ssh/id_rsa` looks like a secret (keys, credentials, .env): refused",
               "/sources/14 `F-no` is not a fact of this run", "/sources/15 `X-8` is not an execution of this run",
               "/sources/16 `Q-8` is not a thread of this run"}));
  for (const auto& e : r.errors) EXPECT_EQ(e["rule"], "R163");
}

TEST_F(AnswerCheck, AnUnreadableViewFailsTheCheck) {
  // The set-up wrote a skeleton and a notes section. Both are removed before the broken view.json
  // is written, so the view cannot be built from them.
  std::filesystem::remove(run.run() / "skeleton.json");
  std::filesystem::remove_all(run.run() / "sections");
  write_file(run.run() / "view.json", "{not json");
  std::vector<ans::AnswerBlock> none;
  // Calls check_sources directly, because the check() helper expects success. R-9 is cited in both
  // the lead and the sources, yet the whole call must fail instead of listing it as unknown.
  auto r = check_sources(*s, "Q-1", "Voir R-9.", none, {"R-9"});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("view.json"), std::string::npos) << r.error();
}

// The limit applies to the text that is kept: 2000 characters come back unchanged, while 2500 are
// cut to 2000 and the ellipsis is added on top, which makes 2001.
TEST(ClipCode, KeepsTwoThousandCharacters) {
  EXPECT_EQ(clip_code(std::string(2000, 'x')), std::string(2000, 'x'));
  EXPECT_EQ(clip_code(std::string(2500, 'x')), std::string(2000, 'x') + "…");
}

}  // namespace
}  // namespace vintrel_agent::mcp::store

namespace vintrel_agent::mcp::store {
namespace {

// A view written by hand, with the hunks a diff block is checked against.
Value hunk(std::uint64_t first, std::uint64_t last, const char* t = "+") {
  // Both bounds are included, so hunk(1, 250) makes 250 lines.
  Value lines = Value::array();
  for (std::uint64_t n = first; n <= last; ++n) {
    Value l{{"t", t}, {"code", "line " + std::to_string(n)}};
    // Removed lines store their number under "o" and others under "n", so hunk(1, 3, "-") has no
    // "n" at all. Wrapping t in a string compares the text; comparing two char pointers would
    // compare addresses.
    l[std::string(t) == "-" ? "o" : "n"] = n;
    lines.push_back(std::move(l));
  }
  return Value{{"header", "@@"}, {"lines", std::move(lines)}};
}

TEST(AnswerCheckDiff, RowLimitsAndRangesOfTheViewsHunks) {
  vintrel_test::TempDir dir;
  Value view = Value::object();
  view["files"] = Value::array(
      {Value{{"path", "big.txt"}, {"status", "added"}, {"hunks", Value::array({hunk(1, 250)})}},
       Value{{"path", "gone.txt"}, {"status", "removed"}, {"hunks", Value::array({hunk(1, 3, "-")})}},
       Value{{"path", "two.txt"}, {"status", "modified"}, {"hunks", Value::array({hunk(10, 20), hunk(40, 52)})}},
       Value{{"path", "out.txt"}, {"status", "outside"}}});
  write_file(dir.path() / "view.json", to_compact(view));
  // The test creates neither the base nor the head folder: the rows expected below come from the
  // hunks in view.json.
  RunStore s(dir.path(), dir.path() / "base", dir.path() / "head");
  struct Case {
    std::string path;
    int from, to;
    std::string error;  // empty: accepted
    // The default lets refused cases leave the count out, since it is read for accepted ones
    // alone.
    std::size_t rows = 0;
  };
  // The limit of 200 rows is inclusive, so 1-200 passes and 1-201 is refused. For two.txt, 25-30
  // falls in the gap between the hunks and matches nothing, while 18-41 spans the gap and collects
  // 18, 19, 20, 40 and 41, hence 5 rows. A range therefore need not be covered in full, but it
  // must touch some hunk.
  const Case cases[] = {
      {"big.txt", 1, 200, "", 200},
      {"big.txt", 1, 201, "/blocks/0/to lines 1-201 come with 201 diff rows, the limit is 200"},
      {"gone.txt", 1, 1, "/blocks/0/to no hunk covers lines 1-1; this file has no hunk with lines after the MR"},
      {"two.txt", 25, 30, "/blocks/0/to no hunk covers lines 25-30; the hunks of this file cover 10-20, 40-52"},
      {"two.txt", 18, 41, "", 5},
      {"out.txt", 1, 1, "/blocks/0/path `out.txt` is not changed by the MR"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + ":" + std::to_string(c.from));
    auto parsed = ans::parse_blocks({Value{{"kind", "diff"}, {"path", c.path}, {"from", c.from}, {"to", c.to}}});
    ASSERT_TRUE(parsed.diagnostics.empty());
    auto r = check_sources(s, "", "", parsed.blocks, {});
    ASSERT_TRUE(r) << r.error();
    std::vector<std::string> got;
    for (const auto& e : r.value().errors)
      got.push_back(e["path"].get<std::string>() + " " + e["message"].get<std::string>());
    if (c.error.empty()) {
      // The front element is read only when the expectation fails, and then the list is not empty.
      EXPECT_TRUE(got.empty()) << got.front();
      const auto& d = std::get<ans::AnswerBlockDiff>(parsed.blocks[0].value);
      ASSERT_TRUE(d.snapshot && d.snapshot->rows);
      EXPECT_EQ(d.snapshot->rows->size(), c.rows);
    } else {
      EXPECT_EQ(got, std::vector<std::string>{c.error});
      // A refused block must stay without a snapshot, so that no partial rows are left in it.
      EXPECT_FALSE(std::get<ans::AnswerBlockDiff>(parsed.blocks[0].value).snapshot);
    }
  }
}

}  // namespace
}  // namespace vintrel_agent::mcp::store

namespace vintrel_agent::mcp::store {
namespace {

// A plain TEST, so the fixture's set-up does not run: no skeleton and no notes are written by this
// test. That is why R-1, which is valid in the tests above, is unknown here.
TEST(AnswerCheckWithoutView, FilesComeFromTheDiffOfTheWorktrees) {
  testing::ReviewRun run;
  auto s = run.store();
  std::vector<ans::AnswerBlock> none;
  // Of the four references in the lead, the two to a.txt hold and the other two are reported in
  // the order of the text. The source b.txt resolves on its own.
  auto r = check_sources(*s, "Q-1", "Voir [[file:a.txt|a]], [[file:src/app.ts|app]], R-1 et a.txt:2.", none, {"b.txt"});
  ASSERT_TRUE(r) << r.error();
  std::vector<std::string> got;
  for (const auto& e : r.value().errors) got.push_back(e["message"].get<std::string>());
  EXPECT_EQ(got,
            (std::vector<std::string>{"`src/app.ts` is not a file of the MR", "`R-1` is not a note of this review"}));
  EXPECT_EQ(to_compact(Value(r.value().sources)), R"([{"path":"b.txt"}])");
}

}  // namespace
}  // namespace vintrel_agent::mcp::store
