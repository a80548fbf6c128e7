// The skeleton document as a whole: the empty input, the reading of facts.json, the key order,
// executions, notes numbering and stability from run to run.
#include <gtest/gtest.h>

#include <thread>

#include "view/skeleton/inputs.hpp"
#include "view/tests/skeleton_support.hpp"

namespace sk = vintrel_view::skeleton;
using namespace sk::testing;
using vintrel_test::keys_of;

namespace {

const char* const kEmptyDocument =
    R"({"format":"vintrel-view/1","run":{"repo":"dépôt","base":"","head":""},"title":"MR",)"
    R"("brief":{"text":"0 fichier touché par la MR, +0 −0 lignes. Le résumé de l'intention sera )"
    R"(rédigé par l'agent de review.","prov":{"k":"calc","by":"git diff"}},"criteria":[],"files":[],)"
    R"("domains":{"architecture":{"status":"unavailable","reason":"Faits non calculés pour ce run."},)"
    R"("data":{"status":"unavailable","reason":"Faits non calculés pour ce run."}},)"
    R"("views":[{"id":"apercu","slot":"overview","blocks":[{"kind":"blind-spots","why":"Ce que )"
    R"(vintrel n'a pas pu établir pour cette MR."}]}],)"
    R"("blindSpots":[{"kind":"facts","status":"unavailable","reason":"Les faits déterministes )"
    R"((tests, couverture, contrats) n'ont pas été calculés pour ce run."},{"kind":"agent",)"
    R"("status":"pending","reason":"Aucun agent de review n'a encore rendu son analyse de cette MR."}]})";

TEST(SkeletonBuild, EmptyInputGivesTheBareDocument) {
  const sk::SkeletonInput in;
  const auto doc = sk::build(in);
  EXPECT_EQ(compact(doc), kEmptyDocument);
  EXPECT_TRUE(reads_back(doc));
}

TEST(SkeletonBuild, FactsRootForms) {
  const std::string facts = R"([{"id":"F-diff-composition-1","kind":"diff-composition","subject":"a.ts",
    "data":{"category":"code"},"tool":"vintrel/diff"}])";
  const auto bare = skeleton_of("", facts);
  const auto wrapped = skeleton_of("", R"({"facts":)" + facts + "}");
  EXPECT_EQ(compact(bare), compact(wrapped));
  EXPECT_EQ(bare["brief"]["prov"]["ref"], "F-diff-composition-1");
  // An object without a facts array has no facts, but a facts value was given: no facts blind spot.
  const auto none = skeleton_of("", R"({"run":{}})");
  EXPECT_EQ(
      compact(none["blindSpots"]),
      R"([{"kind":"agent","status":"pending","reason":"Aucun agent de review n'a encore rendu son analyse de cette MR."}])");
  EXPECT_EQ(none["domains"]["architecture"]["reason"], "Aucun graphe de modules n'a été calculé pour ce dépôt.");
  EXPECT_EQ(none["domains"]["data"]["reason"], "Faits non calculés pour ce run.");
}

TEST(SkeletonBuild, FactReading) {
  const auto facts = parse_json(R"([
    {"id":"F-1","kind":"data-schema","subject":"db","data":{"use":true}},
    {"id":"F-2","kind":"data-schema","subject":"db2","data":{"use":"true"},"before":null,"source":{"path":"x","line":-1}},
    {"id":7,"kind":"marker","subject":"m"},
    {"kind":"marker","id":"F-3"},
    "junk",
    {"id":"F-4","kind":"zone"}
  ])");
  const auto read = sk::read_facts(&facts);
  ASSERT_EQ(read.size(), 4u);
  EXPECT_EQ(read[0].kind, "data-use");
  EXPECT_EQ(read[1].kind, "data-schema");
  EXPECT_EQ(read[1].before, nullptr);
  EXPECT_EQ(read[1].path, "x");
  EXPECT_FALSE(read[1].line.has_value());
  EXPECT_EQ(read[2].tool, "vintrel");
  EXPECT_EQ(read[2].subject, "");
  EXPECT_EQ(vintrel_view::fact_ids(facts), (std::unordered_set<std::string>{"F-1", "F-2", "F-3", "F-4"}));
  sk::KindIndex index(read);
  EXPECT_EQ(index.of("data-use").size(), 1u);
  EXPECT_EQ(index.of("data-schema").size(), 1u);
  EXPECT_TRUE(index.of("coverage").empty());
}

// The disabled states, which the changes and the evidence of test changes both go by: a test
// already disabled so on base was not disabled by the change.
TEST(SkeletonBuild, DisabledTestStates) {
  const auto facts = parse_json(R"([
    {"id":"F-1","kind":"test-change","data":{"stateAfter":"skipped"}},
    {"id":"F-2","kind":"test-change","data":{"stateAfter":"skip"}},
    {"id":"F-3","kind":"test-change","data":{"stateAfter":"only"}},
    {"id":"F-4","kind":"test-change","data":{"stateAfter":"todo"}},
    {"id":"F-5","kind":"test-change","data":{"stateAfter":"xfail"}},
    {"id":"F-6","kind":"test-change","data":{"stateAfter":"active"}},
    {"id":"F-7","kind":"test-change","data":{"stateAfter":"Skip"}},
    {"id":"F-8","kind":"test-change","data":{"stateAfter":true}},
    {"id":"F-9","kind":"test-change","data":{"stateBefore":"skip"}},
    {"id":"F-10","kind":"test-change","data":{"stateBefore":"skip","stateAfter":"skip"}},
    {"id":"F-11","kind":"test-change","data":{"stateBefore":"todo","stateAfter":"skip"}}
  ])");
  const auto read = sk::read_facts(&facts);
  const std::vector<std::optional<std::string_view>> want = {"skipped",    "skip",       "only",       "todo",
                                                             "xfail",      std::nullopt, std::nullopt, std::nullopt,
                                                             std::nullopt, std::nullopt, "skip"};
  ASSERT_EQ(read.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(sk::disabled_state(read[i]), want[i]) << read[i].id;
}

TEST(SkeletonBuild, TopLevelKeyOrderWithEverySection) {
  // Enough facts and files to fill every list the skeleton writes.
  const std::string diff = added_file_diff("src/app.ts", {"a", "TODO ABC-1 finish", "c"});
  const std::string facts = facts_doc(R"([
    {"id":"F-m-1","kind":"marker","subject":"TODO","data":{"marker":"TODO","text":"TODO ABC-1 finish","file":"src/app.ts","line":2},"tool":"vintrel/markers"},
    {"id":"F-met-1","kind":"metric","subject":"bundle","data":{"name":"bundle","head":12},"tool":"size"},
    {"id":"F-dep-1","kind":"dependency","subject":"left-pad","change":"added","after":"1.0.0","data":{"manifest":"package.json"}},
    {"id":"F-mg-1","kind":"module-graph","subject":"src/app.ts","change":"added"},
    {"id":"F-v-1","kind":"visual","subject":"home","change":"added","data":{"head":"shots/home.png"}},
    {"id":"F-api-1","kind":"api-contract","subject":"GET /x","source":{"path":"src/app.ts","line":1}}
  ])");
  Fixture f(diff, facts);
  f.in.subject = "ABC-1 work";
  f.in.executions.push_back(parse_json(R"({"id":"X-1","label":"tests","command":"npm test","side":"head"})"));
  const auto doc = f.build();
  EXPECT_EQ(keys_of(doc), (std::vector<std::string>{
                              "format",      "run",     "title",    "brief",      "criteria", "files",      "domains",
                              "views",       "changes", "subjects", "doors",      "boxes",    "evidence",   "metrics",
                              "entityDiffs", "graphs",  "notes",    "blindSpots", "screens",  "executions", "nature"}));
  EXPECT_EQ(compact(doc["executions"]), R"([{"id":"X-1","label":"tests","command":"npm test","side":"head"}])");
  EXPECT_EQ(
      compact(doc["views"][0]["blocks"][1]),
      R"({"kind":"screens","title":"Écrans avant et après la MR","why":"Captures faites pendant la review d'abord ; les images jointes à la description de la MR, secondaires, viennent en dernier."})");
  EXPECT_EQ(compact(doc["nature"]), R"({"tags":["api","dépendances","front"]})");
  EXPECT_TRUE(reads_back(doc));
}

TEST(SkeletonBuild, NotesAreNumberedInOrderAcrossSteps) {
  const std::string facts = facts_doc(R"([
    {"id":"F-m-1","kind":"marker","subject":"FIXME","severityHint":"breaking","data":{"text":"x"}},
    {"id":"F-m-2","kind":"marker","subject":"FIXME","severityHint":"breaking","data":{"text":"y"}},
    {"id":"F-p-1","kind":"parity","subject":"locales","data":{"keys":3,"newlyMissing":1,"files":[{"path":"fr.json","missingCount":1,"missing":["a"],"newlyMissing":["a"]}]}},
    {"id":"F-z-1","kind":"zone","subject":".review/config.yml","data":{"harnessChange":true}}
  ])");
  const auto doc = skeleton_of("", facts);
  std::vector<std::string> ids, titles;
  for (const auto& n : doc["notes"]) {
    ids.push_back(n["id"]);
    titles.push_back(n["title"]);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"R-1", "R-2", "R-3", "R-4"}));
  EXPECT_EQ(titles,
            (std::vector<std::string>{"Marqueur bloquant laissé dans la MR", "Marqueur bloquant laissé dans la MR",
                                      "Clés de traduction manquantes", "Configuration de review modifiée"}));
  EXPECT_TRUE(reads_back(doc));
}

TEST(SkeletonBuild, SameInputSameBytes) {
  std::string diff;
  for (int i = 0; i < 20; ++i) diff += modified_file_diff("src/m" + std::to_string(i) + "/f.ts", 1, 2);
  std::string facts = "[";
  for (int i = 0; i < 20; ++i) {
    if (i) facts += ",";
    facts += R"({"id":"F-mg-)" + std::to_string(i) + R"(","kind":"module-graph","subject":"src/m)" + std::to_string(i) +
             R"(","data":{"edges":[{"from":"src/m)" + std::to_string(i) + R"(","to":"src/m0"}]}})";
    facts += R"(,{"id":"F-mk-)" + std::to_string(i) +
             R"(","kind":"marker","subject":"TODO","data":{"text":"TODO AB-1 CD-2 EF-3"}})";
  }
  facts += "]";
  Fixture a(diff, facts), b(diff, facts);
  a.in.subject = b.in.subject = "EF-3 CD-2 AB-1";
  EXPECT_EQ(compact(a.build()), compact(b.build()));
}

TEST(SkeletonBuild, ConcurrentBuildsAgree) {
  // Patterns and classification tables are set up on first use; builds on several threads at
  // once must not race on them.
  const std::string diff = added_file_diff("src/a.test.ts", {"TODO AB-1 x"}) + modified_file_diff("docs/x.md", 1, 1);
  const std::string facts =
      R"([{"id":"F-u","kind":"unavailable","subject":"coverage","data":{"reason":"no coverage report matches x"}},
    {"id":"F-m","kind":"marker","subject":"TODO","data":{"text":"TODO AB-1 x","file":"src/a.test.ts","line":1}}])";
  std::vector<std::string> out(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < out.size(); ++i)
    threads.emplace_back([&, i] {
      Fixture f(diff, facts);
      f.in.subject = "AB-1";
      out[i] = compact(f.build());
    });
  for (auto& t : threads) t.join();
  for (const auto& o : out) EXPECT_EQ(o, out[0]);
  EXPECT_NE(out[0].find("Aucun rapport de couverture trouvé"), std::string::npos);
}

TEST(SkeletonBuild, ClipHelpers) {
  EXPECT_EQ(sk::clip("  abc  ", 3), "abc");
  EXPECT_EQ(sk::clip("abcdef", 4), "abc…");
  EXPECT_EQ(sk::clip("  ", 4), "");
  EXPECT_EQ(sk::clip_first(" ", "second", 10), "second");
  EXPECT_EQ(sk::clip_first("first", "second", 3), "fi…");
  EXPECT_EQ(sk::next_note_id(parse_json("[1,2,3]")), "R-4");
  EXPECT_EQ(sk::next_note_id(parse_json("[]")), "R-1");
}

TEST(SkeletonBuild, ChangedLocOnlyOnShownHeadLines) {
  sk::DiffIndex idx;
  idx.status["a.ts"] = "modified";
  idx.head_lines["a.ts"] = {3, 4};
  idx.status["gone.ts"] = "removed";
  idx.head_lines["gone.ts"] = {3};
  EXPECT_EQ(compact(*sk::changed_loc(idx, "a.ts", 3)), R"({"path":"a.ts","line":3})");
  EXPECT_FALSE(sk::changed_loc(idx, "a.ts", 5));
  EXPECT_FALSE(sk::changed_loc(idx, "a.ts", 0));
  EXPECT_FALSE(sk::changed_loc(idx, "a.ts", std::nullopt));
  EXPECT_FALSE(sk::changed_loc(idx, std::nullopt, 3));
  EXPECT_FALSE(sk::changed_loc(idx, "gone.ts", 3));
  EXPECT_FALSE(sk::changed_loc(idx, "other.ts", 3));
}

// A set of line numbers holds each line once, whatever order the lines come in, and answers
// for the lines it holds only.
TEST(SkeletonBuild, LineSetsHoldEachLineOnce) {
  struct Case {
    const char* what;
    std::vector<std::uint32_t> inserted;
    std::vector<std::uint32_t> held;
  } cases[] = {
      {"none", {}, {}},
      {"in order", {1, 2, 5}, {1, 2, 5}},
      {"repeated", {3, 3, 3, 7, 7}, {3, 7}},
      {"out of order", {9, 2, 5, 1, 9, 0}, {0, 1, 2, 5, 9}},
      {"the largest numbers", {4294967295u, 0, 4294967294u}, {0, 4294967294u, 4294967295u}},
  };
  for (const auto& c : cases) {
    sk::LineSet set;
    for (std::uint32_t l : c.inserted) set.insert(l);
    EXPECT_EQ(std::vector<std::uint32_t>(set.begin(), set.end()), c.held) << c.what;
    EXPECT_EQ(set.size(), c.held.size()) << c.what;
    EXPECT_EQ(set.empty(), c.held.empty()) << c.what;
    for (std::uint32_t l : c.held) EXPECT_EQ(set.count(l), 1u) << c.what << ": line " << l;
    for (std::uint32_t l : {6u, 8u, 100u}) EXPECT_EQ(set.count(l), 0u) << c.what << ": line " << l << " not inserted";
  }
  const sk::LineSet listed = {5, 1, 5};
  EXPECT_EQ(std::vector<std::uint32_t>(listed.begin(), listed.end()), (std::vector<std::uint32_t>{1, 5}));
}

}  // namespace
