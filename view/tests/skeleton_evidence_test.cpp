// Evidence drawn from tests, coverage, mutation, rule violations, markers and parity, with the
// notes that markers and parity raise.
#include <gtest/gtest.h>

#include "view/skeleton/evidence.hpp"
#include "view/tests/skeleton_support.hpp"

namespace sk = vintrel_view::skeleton;
using namespace sk::testing;
using vintrel_test::keys_of;

namespace {

// Looks an entry up by its id and hands back a copy. An id that is not there, or a document with
// no "evidence" key, gives a null value, which is how the tests below check with is_null() that no
// entry was made.
sk::Value evidence(const sk::Value& doc, std::string_view id) {
  for (const auto& e : doc.value("evidence", sk::Value::array()))
    if (e["id"] == id) return e;
  return nullptr;
}

// Keeps the items in document order, so the comparisons below pin the order as well as the
// wording. An entry without an "items" key gives an empty vector.
std::vector<std::string> item_texts(const sk::Value& ev) {
  std::vector<std::string> out;
  for (const auto& i : ev.value("items", sk::Value::array())) out.push_back(i["text"]);
  return out;
}

// Runs one head report at a time through the builder and pins the counts, the status and the
// French summary derived from sparse data.
TEST(SkeletonEvidence, TestResults) {
  struct Case {
    const char* data;
    const char* status;
    const char* summary;
  };
  // With "passed" absent, the ok count is the total less the failed and skipped: 10 - 1 - 2 = 7.
  // The second case would give 3 - 2 - 2 = -1 and is held at 0. A stale report turns a pass into a
  // warning. Three failures beside a needed service, with no "notRun", are put down to the
  // service, so they warn instead of failing. A "notRun" written as 1.0 is not counted, which
  // leaves 2 ok of 2.
  const Case cases[] = {
      {R"({"total":10,"failed":1,"skipped":2})", "fail", "7 ok, 1 en échec, 2 ignorés sur 10"},
      {R"({"total":3,"failed":2,"skipped":2})", "fail", "0 ok, 2 en échec, 2 ignorés sur 3"},
      {R"({"total":4,"passed":4,"stale":true})", "warn", "4 ok, 0 en échec, 0 ignorés sur 4 · rapport périmé"},
      {R"({"total":5,"passed":3,"notRun":2,"needsService":"postgres"})", "warn",
       "3 ok, 0 en échec, 2 non lancés ici, 0 ignorés sur 5"},
      {R"({"total":5,"failed":3,"needsService":"redis"})", "warn",
       "non lancé ici : demande redis · 2 ok, 3 en échec, 0 ignorés sur 5"},
      {R"({"total":2,"notRun":1.0})", "pass", "2 ok, 0 en échec, 0 ignorés sur 2"},
      {R"({})", "pass", "0 ok, 0 en échec, 0 ignorés sur 0"},
  };
  for (const auto& c : cases) {
    // The case's data is spliced in as raw JSON, and the document gets an empty diff and a single
    // fact, so the entry's id is ev-tests-1 in every case.
    const auto doc =
        skeleton_of("", std::string(R"([{"id":"F-t","kind":"test-result","subject":"unit","data":)") + c.data + "}]");
    const auto ev = evidence(doc, "ev-tests-1");
    EXPECT_EQ(ev["status"], c.status) << c.data;
    EXPECT_EQ(ev["summary"], c.summary) << c.data;
  }
}

// Builds nearly the same fact twice, once with its execution recorded and once without, because
// the provenance depends on that record and not on the fact alone.
TEST(SkeletonEvidence, TestResultEntry) {
  // X-1 is named by the fact but not recorded in this document, so the provenance checked further
  // down stays a calculation resting on F-t.
  const auto doc = skeleton_of("", R"([
    {"id":"F-b","kind":"test-result","subject":"base","data":{"side":"base","total":1}},
    {"id":"F-t","kind":"test-result","subject":"e2e","tool":"junit","data":{"type":"web-e2e","total":3,"failed":1,
      "notRun":2,"needsService":"postgres","durationMs":1234,"execution":"X-1",
      "failures":[{"id":"login","message":"boom"},{"id":"logout"},"odd"]}}])");
  // The base report takes no number; the recorded execution proves the entry.
  Fixture f(
      "",
      R"([{"id":"F-t","kind":"test-result","subject":"e2e","tool":"junit","data":{"execution":"X-1","durationMs":50}}])");
  // The execution has to be in the inputs before build() runs, since the provenance is settled
  // there.
  f.in.executions.push_back(parse_json(R"({"id":"X-1"})"));
  const auto with_exec = f.build();
  // With X-1 recorded, "ref" names the execution and the fact that reported it moves to "refs".
  EXPECT_EQ(compact(evidence(with_exec, "ev-tests-1")["prov"]),
            R"({"k":"exec","by":"junit","ref":"X-1","refs":["F-t"]})");
  // 50 ms is 0.05 s, shown with one decimal as 0.1 s. The 1234 ms of the other document give 1.2 s
  // the same way.
  EXPECT_EQ(evidence(with_exec, "ev-tests-1")["duration"], "0.1 s");

  const auto ev = evidence(doc, "ev-tests-1");
  // The order of the keys is pinned too: a field written earlier or later fails here even when its
  // value is right.
  EXPECT_EQ(keys_of(ev), (std::vector<std::string>{"id", "kind", "title", "tool", "status", "summary", "prov",
                                                   "duration", "items"}));
  EXPECT_EQ(ev["kind"], "e2e");
  EXPECT_EQ(ev["title"], "Tests de bout en bout");
  EXPECT_EQ(ev["duration"], "1.2 s");
  EXPECT_EQ(compact(ev["prov"]), R"({"k":"calc","by":"junit","ref":"F-t"})");
  // The tests not run come first as one item naming the service, then one item for each failure. A
  // failure without a message keeps its colon, and one that is a bare string instead of an object
  // is listed under the placeholder name "test".
  EXPECT_EQ(item_texts(ev), (std::vector<std::string>{
                                "2 tests non lancés ici : ils demandent postgres, qui ne répond pas sur ce poste. "
                                "Leurs résultats sont dans la CI.",
                                "login : boom", "logout :", "test :"}));
  // Letter case counts: "web-e2e" above gives the kind e2e, while "E2E" falls back to unit-tests.
  EXPECT_TRUE(evidence(skeleton_of("", R"([{"id":"F","kind":"test-result","data":{"type":"E2E"}}])"),
                       "ev-tests-1")["kind"] == "unit-tests");
}

// Covers how a test change is worded when its fact says little: several of these facts have no
// "change" field and must be read from their data alone.
TEST(SkeletonEvidence, TestChanges) {
  const auto doc = skeleton_of(added_file_diff("t.test.ts", {"a", "b"}), R"([
    {"id":"F-1","kind":"test-change","subject":"a","change":"added","source":{"path":"t.test.ts","line":2}},
    {"id":"F-2","kind":"test-change","subject":"b","change":"removed"},
    {"id":"F-3","kind":"test-change","subject":"c","data":{"renamed":true,"renamedFrom":"old c","assertionsRemoved":2}},
    {"id":"F-4","kind":"test-change","subject":"d","data":{"assertionsRemoved":1,"file":"t.test.ts"},"source":{"line":9}},
    {"id":"F-5","kind":"test-change","subject":"e","data":{"stateAfter":"todo"}},
    {"id":"F-6","kind":"test-change","subject":"f","data":{"renamed":true}},
    {"id":"F-7","kind":"test-change","subject":"g"}])");
  const auto ev = evidence(doc, "ev-test-changes");
  // The wording follows the strongest thing the fact tells. F-3 is both renamed and short of two
  // assertions, so the rename leads and the loss is appended. F-4 has just the loss, which becomes
  // the whole text. F-6 does not give its old name, shown as "?", and F-7 tells nothing, so it
  // reads as modified.
  EXPECT_EQ(item_texts(ev), (std::vector<std::string>{"Test ajouté : a", "Test supprimé : b",
                                                      "Test renommé : old c → c, 2 assertion(s) en moins",
                                                      "1 assertion(s) en moins : d", "Test désactivé (todo) : e",
                                                      "Test renommé : ? → f", "Test modifié : g"}));
  // The categories overlap and need not add up to the total. F-3 counts as renamed and as having
  // fewer assertions, while F-7 counts in none, so the sum comes to 7 here by coincidence.
  EXPECT_EQ(ev["summary"],
            "7 touché(s) : 1 ajouté(s), 1 supprimé(s), 2 renommé(s), 1 désactivé(s), 2 avec moins d'assertions");
  EXPECT_EQ(ev["status"], "warn");
  EXPECT_EQ(compact(ev["items"][0]["at"]), R"({"path":"t.test.ts","line":2})");
  EXPECT_FALSE(ev["items"][3].contains("at"));
  // Seven facts leave six in "refs", and the single fact below leaves an empty list: one fact
  // stands apart from the list.
  EXPECT_EQ(ev["prov"]["refs"].size(), 6u);

  const auto only_added =
      evidence(skeleton_of("", R"([{"id":"F-1","kind":"test-change","change":"added"}])"), "ev-test-changes");
  // The counts of renamed and disabled tests are left out of the summary when they are zero, while
  // added, removed and fewer assertions are written even at zero.
  EXPECT_EQ(only_added["summary"], "1 touché(s) : 1 ajouté(s), 0 supprimé(s), 0 avec moins d'assertions");
  EXPECT_EQ(only_added["status"], "info");
  EXPECT_EQ(compact(only_added["prov"]["refs"]), "[]");
}

// Each test-change fact reads as its case says, whatever severity the fact gives: a test renamed
// or modified without an assertion on either side is "low", a key no collector writes changes
// nothing. A test added without assertion or disabled adds no check and is "high". A removed test
// points at its base line on its own file, so that three namesakes in three files differ.
TEST(SkeletonEvidence, TestChangeItemsAsTheirCasesSay) {
  const std::string diff = modified_file_diff("hcl/codec_test.go", 2, 0) +
                           modified_file_diff("ini/codec_test.go", 2, 0) +
                           modified_file_diff("new/codec_test.go", 1, 1);
  // new/codec_test.go shows base lines 1-2 and head lines 1-2; it was old/codec_test.go on base.
  std::string renamed = diff;
  // Rewrites the third file's header into a rename. The searched text must match what
  // modified_file_diff writes, character for character: if it is not found, replace() throws
  // std::out_of_range and the test stops here. The length is taken from the same literal, so both
  // copies have to change together.
  renamed.replace(renamed.find("diff --git a/new/codec_test.go b/new/codec_test.go\nindex 1111111..2222222 100644\n"
                               "--- a/new/codec_test.go"),
                  std::string("diff --git a/new/codec_test.go b/new/codec_test.go\nindex 1111111..2222222 100644\n"
                              "--- a/new/codec_test.go")
                      .size(),
                  "diff --git a/old/codec_test.go b/new/codec_test.go\nsimilarity index 60%\nrename from "
                  "old/codec_test.go\nrename to new/codec_test.go\nindex 1111111..2222222 100644\n--- "
                  "a/old/codec_test.go");
  // The severity hints disagree with the expected severities on purpose: F-1 hints "info" and
  // stays info, F-4 hints "dangerous" and must come out low, and F-7 hints the same and must come
  // out high.
  const auto doc = skeleton_of(renamed, R"([
    {"id":"F-1","kind":"test-change","subject":"a1","change":"added","severityHint":"info"},
    {"id":"F-2","kind":"test-change","subject":"a2","change":"added","severityHint":"dangerous","data":{"withoutAssertion":true}},
    {"id":"F-3","kind":"test-change","subject":"a3","change":"added","severityHint":"dangerous","data":{"stateAfter":"todo"}},
    {"id":"F-4","kind":"test-change","subject":"r1","change":"moved","severityHint":"dangerous",
     "data":{"renamed":true,"renamedFrom":"r0","assertionsRemoved":0,"withoutAssertion":true}},
    {"id":"F-5","kind":"test-change","subject":"m1","change":"modified","severityHint":"dangerous",
     "data":{"withoutAssertion":true,"bodyChanged":true}},
    {"id":"F-6","kind":"test-change","subject":"m2","change":"modified","data":{"assertionsWeakened":1}},
    {"id":"F-7","kind":"test-change","subject":"hcl/codec_test.go::TestCodec_Decode","change":"removed",
     "severityHint":"dangerous","data":{"name":"TestCodec_Decode","file":"hcl/codec_test.go","baseLine":2},
     "source":{"path":"hcl/codec_test.go"}},
    {"id":"F-8","kind":"test-change","subject":"ini/codec_test.go::TestCodec_Decode","change":"removed",
     "severityHint":"dangerous","data":{"name":"TestCodec_Decode","file":"ini/codec_test.go","baseLine":3},
     "source":{"path":"ini/codec_test.go"}},
    {"id":"F-9","kind":"test-change","subject":"old/codec_test.go::TestCodec_Decode","change":"removed",
     "severityHint":"dangerous","data":{"name":"TestCodec_Decode","file":"old/codec_test.go","baseLine":2},
     "source":{"path":"old/codec_test.go"}},
    {"id":"F-10","kind":"test-change","subject":"hcl/codec_test.go::Gone","change":"removed",
     "data":{"name":"Gone","file":"hcl/codec_test.go","baseLine":40},"source":{"path":"hcl/codec_test.go"}}])");
  const auto ev = evidence(doc, "ev-test-changes");
  // Severity, text and place are joined into one string for each item, so that a failure prints
  // the whole item and a missing place shows as a missing suffix.
  std::vector<std::string> got;
  for (const auto& i : ev.value("items", sk::Value::array()))
    got.push_back(i["severity"].get<std::string>() + " " + i["text"].get<std::string>() +
                  (i.contains("at") ? " @ " + compact(i["at"]) : ""));
  EXPECT_EQ(got, (std::vector<std::string>{
                     "info Test ajouté : a1",
                     "high Test ajouté sans assertion : a2",
                     "high Test ajouté désactivé (todo) : a3",
                     "low Test renommé : r0 → r1",
                     "low Test modifié : m1",
                     "low Test modifié : m2",
                     R"(high Test supprimé : TestCodec_Decode @ {"path":"hcl/codec_test.go","line":2,"side":"base"})",
                     R"(high Test supprimé : TestCodec_Decode @ {"path":"ini/codec_test.go","line":3,"side":"base"})",
                     R"(high Test supprimé : TestCodec_Decode @ {"path":"new/codec_test.go","line":2,"side":"base"})",
                     "high Test supprimé : Gone",
                 }));
  // a3 counts as added and as disabled, and the two modified tests count in no category: 3 + 4 + 1
  // + 2 modified make the 10. "assertionsWeakened" on F-6 does not feed the last count, which
  // stays at 0.
  EXPECT_EQ(ev["summary"],
            "10 touché(s) : 3 ajouté(s), 4 supprimé(s), 1 renommé(s), 1 désactivé(s), 0 avec moins d'assertions");
  // The change of the removed tests points at the first of them, where it stood.
  ASSERT_FALSE(doc["changes"].empty());
  // Four removed tests and one disabled make five. Three are named, so the remainder reads 2.
  EXPECT_EQ(doc["changes"][0]["text"],
            "Supprime 4 tests, désactive 1 test : TestCodec_Decode, TestCodec_Decode, TestCodec_Decode et 2 autre(s)");
  EXPECT_EQ(compact(doc["changes"][0]["at"]), R"({"path":"hcl/codec_test.go","line":2,"side":"base"})");
  EXPECT_TRUE(reads_back(doc));

  // A test whose first line is not shown is placed on a shown line of its own, none past its end.
  const std::string far =
      "diff --git a/x_test.go b/x_test.go\nindex 1111111..2222222 100644\n--- a/x_test.go\n+++ "
      "b/x_test.go\n@@ -10,2 +10,2 @@\n ctx\n-old\n+new\n";
  const auto placed = evidence(skeleton_of(far, R"([
    {"id":"F-1","kind":"test-change","subject":"x_test.go::TestA","change":"modified","data":{"name":"TestA"},
     "source":{"path":"x_test.go","line":5,"endLine":12}},
    {"id":"F-2","kind":"test-change","subject":"x_test.go::TestB","change":"modified","data":{"name":"TestB"},
     "source":{"path":"x_test.go","line":2,"endLine":8}}])"),
                               "ev-test-changes");
  EXPECT_EQ(compact(placed["items"][0]["at"]), R"({"path":"x_test.go","line":10})");
  EXPECT_FALSE(placed["items"][1].contains("at"));

  // Only tests added, one of them without assertion: a warning.
  const auto added = evidence(skeleton_of("", R"([{"id":"F-1","kind":"test-change","change":"added"},
    {"id":"F-2","kind":"test-change","change":"added","data":{"withoutAssertion":true}}])"),
                              "ev-test-changes");
  EXPECT_EQ(added["status"], "warn");
}

// A list of test changes longer than its 30 items keeps the ones that weaken the tests: 40 tests
// added, then one added disabled, one removed and one with fewer assertions show those three
// beside 27 of the added ones, in the facts' order, and the summary still counts every fact.
TEST(SkeletonEvidence, TestChangesPastTheCapKeepTheWeakenedTests) {
  // Each added test is written with a trailing comma, which is valid JSON only because F-41 always
  // follows the loop.
  std::string facts = "[";
  for (int i = 1; i <= 40; ++i)
    facts += R"({"id":"F-)" + std::to_string(i) + R"(","kind":"test-change","subject":"t)" + std::to_string(i) +
             R"(","change":"added"},)";
  facts += R"({"id":"F-41","kind":"test-change","subject":"off","change":"added","data":{"stateAfter":"skip"}},
    {"id":"F-42","kind":"test-change","subject":"gone","change":"removed"},
    {"id":"F-43","kind":"test-change","subject":"weak","change":"modified","data":{"assertionsRemoved":2}}])";
  // The three facts that matter come last on purpose: simply cutting the list at 30 would show t1
  // to t30 and lose them all.
  const auto ev = evidence(skeleton_of("", facts), "ev-test-changes");
  std::vector<std::string> want;
  // 30 places less the 3 weakened tests leave 27 for the added ones. The order is still that of
  // the facts, so the weakened tests come at the end and are not moved to the front.
  for (int i = 1; i <= 27; ++i) want.push_back("Test ajouté : t" + std::to_string(i));
  for (const char* weakened :
       {"Test ajouté désactivé (skip) : off", "Test supprimé : gone", "2 assertion(s) en moins : weak"})
    want.push_back(weakened);
  EXPECT_EQ(item_texts(ev), want) << "a test the change weakens left out for tests it merely adds";
  // The count is 41 added, not 40, because the test added disabled is counted as added as well as
  // disabled.
  EXPECT_EQ(ev["summary"], "43 touché(s) : 41 ajouté(s), 1 supprimé(s), 1 désactivé(s), 1 avec moins d'assertions");
  EXPECT_EQ(ev["status"], "warn");
}

// Two kinds of coverage fact are mixed here: those on the subject "changed-lines" give the
// figures, and those on a file give the items.
TEST(SkeletonEvidence, Coverage) {
  const auto doc = skeleton_of(modified_file_diff("a.ts", 0, 2), R"([
    {"id":"F-c","kind":"coverage","subject":"changed-lines","tool":"lcov","data":{"percent":62.4,"coveredChanged":31,"coverableChanged":50}},
    {"id":"F-c2","kind":"coverage","subject":"changed-lines","data":{"percent":99}},
    {"id":"F-a","kind":"coverage","subject":"a.ts","data":{"inReport":true,"uncoveredLines":[2,3]},"source":{"line":2}},
    {"id":"F-b","kind":"coverage","subject":"b.ts","data":{"inReport":true,"uncoveredLines":[]}},
    {"id":"F-x","kind":"coverage","subject":"x.ts","data":{"inReport":false,"uncoveredLines":[1]}}])");
  // Of the two facts on the changed lines, the first one decides. Taking F-c2 would show 99 % and
  // a pass.
  const auto ev = evidence(doc, "ev-coverage");
  EXPECT_EQ(ev["summary"], "62 % des lignes modifiées couvertes (31/50)");
  EXPECT_EQ(ev["status"], "warn");
  EXPECT_EQ(compact(ev["prov"]), R"({"k":"calc","by":"lcov","ref":"F-c"})");
  // b.ts is in the report with nothing uncovered and gives no item. For x.ts, being absent from
  // the reports outweighs the uncovered line it lists.
  EXPECT_EQ(item_texts(ev), (std::vector<std::string>{"a.ts : 2 ligne(s) modifiée(s) non couverte(s)",
                                                      "x.ts absent des rapports de couverture"}));
  EXPECT_EQ(compact(ev["items"][0]["at"]), R"({"path":"a.ts","line":2})");
  struct Case {
    const char* data;
    const char* status;
    const char* summary;
  };
  // The threshold of 80 is compared before rounding, so 79.6 is printed as 80 % and still warns.
  // Missing line counts are written as 0/0. Without a percentage there is nothing to judge, and
  // the status is info.
  for (const Case& c :
       {Case{R"({"percent":80})", "pass", "80 % des lignes modifiées couvertes (0/0)"},
        Case{R"({"percent":79.6})", "warn", "80 % des lignes modifiées couvertes (0/0)"},
        Case{R"({"coverableChanged":3})", "info", "Aucune ligne modifiée couvrable dans les rapports"}}) {
    const auto e =
        evidence(skeleton_of("", std::string(R"([{"id":"F","kind":"coverage","subject":"changed-lines","data":)") +
                                     c.data + "}]"),
                 "ev-coverage");
    EXPECT_EQ(e["status"], c.status) << c.data;
    EXPECT_EQ(e["summary"], c.summary) << c.data;
  }
  // A fact on a file does not make an entry by itself: without a "changed-lines" fact the lookup
  // gives null.
  EXPECT_TRUE(evidence(skeleton_of("", R"([{"id":"F","kind":"coverage","subject":"a.ts","data":{"inReport":false}}])"),
                       "ev-coverage")
                  .is_null());
}

TEST(SkeletonEvidence, Mutation) {
  // Twenty survivors, m0 to m19, are repeated in three facts. That makes 60, well past the 30
  // items an entry may hold.
  std::string survivors;
  for (int i = 0; i < 20; ++i)
    survivors += std::string(i ? "," : "") + R"({"file":"a.ts","line":2,"mutator":"m)" + std::to_string(i) + "\"}";
  const auto doc = skeleton_of(modified_file_diff("a.ts", 0, 1), R"([
    {"id":"F-1","kind":"mutation","tool":"stryker","data":{"survivors":[)" +
                                                                     survivors + R"(]}},
    {"id":"F-2","kind":"mutation","data":{"summary":true,"changedLinesScore":"x","score":71.2,"survivors":[)" +
                                                                     survivors + R"(]}},
    {"id":"F-3","kind":"mutation","data":{"survivors":[)" + survivors +
                                                                     R"(]}}])");
  const auto ev = evidence(doc, "ev-mutation");
  // "changedLinesScore" is a string here and cannot be used, so the report's own score of 71.2
  // takes its place and is rounded to 71.
  EXPECT_EQ(ev["summary"], "Score de mutation 71 %");
  EXPECT_EQ(ev["status"], "warn");
  // The provenance names the fact marked as the summary, even though another mutation fact comes
  // before it.
  EXPECT_EQ(ev["prov"]["ref"], "F-2");
  ASSERT_EQ(ev["items"].size(), 30u);
  // Index 20 starts over at m0: the lists are joined in the order of the facts, and survivors that
  // read exactly alike are not merged.
  EXPECT_EQ(ev["items"][20]["text"], "Mutant survivant : m0");
  EXPECT_EQ(compact(ev["items"][0]["at"]), R"({"path":"a.ts","line":2})");
  // A survivor without a mutator is named by its replacement, and one that is a bare string by the
  // word "mutant". Neither stops the entry from being built.
  const auto odd = evidence(skeleton_of("", R"([{"id":"F","kind":"mutation","data":{"score":100,
     "survivors":["bare",{"path":"p.ts","replacement":"r"}]}}])"),
                            "ev-mutation");
  EXPECT_EQ(item_texts(odd), (std::vector<std::string>{"Mutant survivant : mutant", "Mutant survivant : r"}));
  const auto clean = evidence(skeleton_of("", R"([{"id":"F","kind":"mutation","data":{"score":100}}])"), "ev-mutation");
  EXPECT_EQ(clean["status"], "pass");
  // Without survivors the "items" key is left out altogether, not written as an empty list.
  EXPECT_FALSE(clean.contains("items"));
  // Mutants of which none has a result (all pending) judge nothing: no pass.
  const auto pending = evidence(skeleton_of("", R"([{"id":"F","kind":"mutation","data":{"total":8,"killed":0,
     "timeout":0,"survived":0,"noCoverage":0,"score":null,"summary":true,"changedLinesScore":null}}])"),
                                "ev-mutation");
  EXPECT_EQ(pending["status"], "warn");
  EXPECT_EQ(pending["summary"], "Aucun mutant évalué : 8 mutant(s) sans résultat");
  // No mutant placed on the changed lines: the whole report's score is no pass of the change.
  const auto elsewhere = evidence(skeleton_of("", R"([{"id":"F","kind":"mutation","data":{"total":8,"killed":7,
     "timeout":0,"survived":1,"noCoverage":0,"score":87.5,"summary":true,"changedLinesScore":null,"changedLinesMutants":0}}])"),
                                  "ev-mutation");
  // What sets this case apart is "changedLinesMutants" at 0. The score of 87.5 (7 killed of 8) is
  // still quoted, rounded to 88, but it is named as the report's.
  EXPECT_EQ(elsewhere["status"], "info");
  EXPECT_EQ(elsewhere["summary"], "Aucun mutant sur les lignes modifiées (score du rapport : 88 %)");
}

// Several reports (a project of several packages, each with its report): each sums up its own
// mutants, and the entry speaks of the mutants of them all, not of the first report's.
TEST(SkeletonEvidence, MutationOfSeveralReportsSpeaksOfEveryReport) {
  // Writes the fact that sums up one report. Both counts and changed are fragments of JSON
  // members, spliced in without outer braces or commas.
  const auto summary = [](const char* id, const char* counts, const char* changed) {
    return std::string(R"({"id":")") + id + R"(","kind":"mutation","tool":"stryker","data":{)" + counts +
           R"(,"summary":true,)" + changed + "}}";
  };
  // Writes the fact of one file, with its survivors and without the "summary" mark, so that it
  // cannot be taken for a report's total.
  const auto file = [](const char* id, const char* path, const char* counts, const char* survivors) {
    return std::string(R"({"id":")") + id + R"(","kind":"mutation","subject":")" + path +
           R"(","tool":"stryker","data":{)" + counts + R"(,"onChangedLines":true,"survivors":[)" + survivors + "]}}";
  };
  // One mutant killed of one, a score of 100; the next string has one killed of three, a score of
  // 33.3. The unequal sizes let the cases tell pooled mutants from averaged scores.
  const std::string killed = R"("total":1,"killed":1,"timeout":0,"survived":0,"noCoverage":0,"score":100)";
  const std::string lost = R"("total":3,"killed":1,"timeout":0,"survived":2,"noCoverage":0,"score":33.3)";
  const std::string y = R"({"file":"b.ts","line":2,"mutator":"Y"},{"file":"b.ts","line":3,"mutator":"Z"})";
  // The text in what is printed when a check fails, since the facts themselves are too long to
  // recognise a case by.
  struct Case {
    const char* what;
    std::string facts;
    std::string summary;
    std::string status;
    std::string prov;  // the first report's summing fact
  };
  // The scores are worked out from pooled mutants. In the second case 1 + 1 killed of 1 + 3 gives
  // 50 %, where the average of 100 and 33.3 would give 67 %. The third case pools the whole
  // reports in the same way. In the first, the report with nothing on the changed lines adds
  // nothing, which leaves 1 of 3, or 33 %.
  const Case cases[] = {
      {"the first report has no mutant on the changed lines, the second three",
       "[" + summary("F-1", killed.c_str(), R"("changedLinesScore":null,"changedLinesMutants":0)") + "," +
           file("F-2", "b.ts", lost.c_str(), y.c_str()) + "," +
           summary("F-3", lost.c_str(), R"("changedLinesScore":33.3,"changedLinesMutants":3)") + "]",
       "Score de mutation 33 %", "warn", "F-1"},
      {"each report has mutants on the changed lines",
       "[" + file("F-1", "a.ts", killed.c_str(), "") + "," +
           summary("F-2", killed.c_str(), R"("changedLinesScore":100,"changedLinesMutants":1)") + "," +
           file("F-3", "b.ts", lost.c_str(), y.c_str()) + "," +
           summary("F-4", lost.c_str(), R"("changedLinesScore":33.3,"changedLinesMutants":3)") + "]",
       "Score de mutation 50 %", "warn", "F-2"},
      {"no report has a mutant on the changed lines",
       "[" + summary("F-1", killed.c_str(), R"("changedLinesScore":null,"changedLinesMutants":0)") + "," +
           summary("F-2", lost.c_str(), R"("changedLinesScore":null,"changedLinesMutants":0)") + "]",
       "Aucun mutant sur les lignes modifiées (score du rapport : 50 %)", "info", "F-1"},
  };
  for (const Case& c : cases) {
    const auto ev = evidence(skeleton_of(modified_file_diff("b.ts", 0, 2), c.facts), "ev-mutation");
    EXPECT_EQ(ev["summary"], c.summary) << c.what << ": the entry took the first report's figures for the run's";
    EXPECT_EQ(ev["status"], c.status) << c.what;
    EXPECT_EQ(ev["prov"]["ref"], c.prov) << c.what;
  }
}

// A survivor as the mutation reader writes it: placed at its file and line, its replacement named.
TEST(SkeletonEvidence, MutationSurvivorsNameTheirReplacement) {
  const auto doc = skeleton_of(modified_file_diff("src/a.ts", 0, 1), R"([
    {"id":"F-1","kind":"mutation","subject":"src/a.ts","tool":"stryker","data":{"survivors":[
      {"file":"src/a.ts","line":2,"endLine":2,"mutator":"EqualityOperator","replacement":"a !== b","status":"Survived"},
      {"file":"src/a.ts","line":2,"endLine":2,"mutator":"BooleanLiteral","replacement":null,"status":"NoCoverage"}]}}])");
  const auto ev = evidence(doc, "ev-mutation");
  // A null replacement drops the arrow with it. The mutant marked NoCoverage is listed among the
  // survivors in the same words as the others.
  EXPECT_EQ(item_texts(ev), (std::vector<std::string>{"Mutant survivant : EqualityOperator → a !== b",
                                                      "Mutant survivant : BooleanLiteral"}));
  EXPECT_EQ(compact(ev["items"][0]["at"]), R"({"path":"src/a.ts","line":2})");
}

TEST(SkeletonEvidence, SeverityWords) {
  // The words match whatever their letter case, as "ERROR" and "Warning" show. Mind the two
  // meanings of info: the word "info" gives low, while the severity info is the fallback for an
  // unknown word such as "fatal" or for no word at all.
  const std::pair<std::optional<std::string_view>, std::string_view> cases[] = {
      {"ERROR", "high"}, {"breaking", "high"}, {"Warning", "medium"}, {"dangerous", "medium"},
      {"info", "low"},   {"minor", "low"},     {"fatal", "info"},     {std::nullopt, "info"}};
  for (const auto& [word, sev] : cases) EXPECT_EQ(sk::severity_of(word), sev) << word.value_or("none");
}

TEST(SkeletonEvidence, RuleViolations) {
  // The facts hold values of the wrong type. F-1 has a number as its severity, so its "level" is
  // read instead, and its "blocking" is the string "true", which does not count as blocking.
  std::string facts = R"([{"id":"F-base","kind":"rule-violation","data":{"side":"base","rule":"r0"}},
    {"id":"F-1","kind":"rule-violation","subject":"no-console","tool":"eslint","data":{"severity":7,"level":"note","blocking":"true"},"source":{"path":"a.ts","line":2}},
    {"id":"F-2","kind":"rule-violation","data":{"rule":"r2","message":"bad","blocking":true,"execution":"X-9"}},
    {"id":"F-3","kind":"rule-violation","data":{"rule":"r3","execution":"X-2","severity":"ERROR"}}])";
  Fixture f(modified_file_diff("a.ts", 0, 1), facts);
  // Only X-2 is recorded, the execution that the last fact names. F-2 comes earlier and names X-9,
  // so the entry must not skip ahead to the one that would resolve.
  f.in.executions.push_back(parse_json(R"({"id":"X-2"})"));
  const auto ev = evidence(f.build(), "ev-lint");
  // Three and not four, because the violation on the base side was there before the change. The
  // blocking one is F-2, whose flag is a real boolean.
  EXPECT_EQ(ev["summary"], "3 violation(s) sur les lignes modifiées, 1 bloquante(s)");
  EXPECT_EQ(ev["status"], "fail");
  // The rule's name comes from the subject for F-1 and from the data for the other two. A missing
  // message leaves the colon in place.
  EXPECT_EQ(item_texts(ev), (std::vector<std::string>{"no-console :", "r2 : bad", "r3 :"}));
  EXPECT_EQ(ev["items"][0]["severity"], "low");
  EXPECT_EQ(ev["items"][2]["severity"], "high");
  EXPECT_EQ(compact(ev["items"][0]["at"]), R"({"path":"a.ts","line":2})");
  // The first fact naming an execution decides; X-9 is not recorded: that fact's own prov.
  EXPECT_EQ(compact(ev["prov"]), R"({"k":"calc","by":"vintrel","ref":"F-2"})");
  // When all the violations are on the base side, no entry is made, instead of one that counts
  // zero.
  EXPECT_TRUE(
      evidence(skeleton_of("", R"([{"id":"F","kind":"rule-violation","data":{"side":"base"}}])"), "ev-lint").is_null());
}

TEST(SkeletonEvidence, MarkersAndTheirNotes) {
  const std::string diff = added_file_diff("src/a.ts", {"x", "y", "z"});
  const std::string facts = R"([
    {"id":"F-1","kind":"marker","subject":"TODO","tool":"vintrel/markers","data":{"text":"TODO ABC-42 finish","file":"src/a.ts","line":2}},
    {"id":"F-2","kind":"marker","subject":"FIXME","severityHint":"breaking","data":{"marker":"FIXME","text":"FIXME ABC-42 now","file":"src/a.ts","line":3}},
    {"id":"F-3","kind":"marker","subject":"HACK","data":{"text":"hack abc-42"},"source":{"path":"lib/b.ts","line":1}},
    {"id":"F-4","kind":"marker","subject":"XXX"}])";
  // The branch is set on the fixture before the build because the ticket key is read from it:
  // "abc-42" in lower case becomes ABC-42 in the notes.
  Fixture f(diff, facts);
  f.in.branch = "feature/abc-42-login";
  const auto doc = f.build();
  const auto ev = evidence(doc, "ev-markers");
  // The files are counted once each: src/a.ts twice and lib/b.ts once make 2. The marker XXX has
  // no file and adds to the first count alone.
  EXPECT_EQ(ev["summary"], "4 marqueur(s) sur les lignes ajoutées, dans 2 fichier(s)");
  EXPECT_EQ(ev["status"], "fail");
  EXPECT_EQ(item_texts(ev), (std::vector<std::string>{"TODO : TODO ABC-42 finish", "FIXME : FIXME ABC-42 now",
                                                      "HACK : hack abc-42", "XXX :"}));
  EXPECT_EQ(ev["items"][1]["severity"], "high");
  // Four markers raise two notes. F-2 is blocking and also names the ticket but gets a single
  // note, the blocking one. The lower-case "abc-42" in F-3's text raises none, nor does F-4, which
  // has no text.
  ASSERT_EQ(doc["notes"].size(), 2u);
  EXPECT_EQ(
      compact(doc["notes"][0]),
      R"({"id":"R-1","source":"check","severity":"high","status":"verified","blocking":true,"title":"Marqueur bloquant laissé dans la MR","claim":"Marqueur bloquant « FIXME » laissé par la MR : FIXME ABC-42 now","prov":{"k":"calc","by":"vintrel","ref":"F-2"},"at":{"path":"src/a.ts","line":3},"key":"K-d92e2290931f"})");
  // The blocking note takes R-1 although its fact comes second, so this one, from the first fact,
  // is R-2. The whole text is compared, key included: a change in the wording or in the order of
  // the fields shows up here.
  EXPECT_EQ(
      compact(doc["notes"][1]),
      R"({"id":"R-2","source":"check","severity":"medium","status":"verified","title":"Travail du ticket laissé en suspens","claim":"Travail laissé en suspens dans le ticket même de la MR (ABC-42) : TODO ABC-42 finish","question":"Ce point de ABC-42 doit-il être réglé avant de merger ?","prov":{"k":"calc","by":"vintrel/markers","ref":"F-1"},"at":{"path":"src/a.ts","line":2},"key":"K-a84f596172e9"})");
  EXPECT_TRUE(reads_back(doc));
}

TEST(SkeletonEvidence, TicketKeyOfANoteIsTheFirstSeenInTheSubject) {
  // Several keys in one marker: the one the subject names first wins, every run.
  for (int run = 0; run < 5; ++run) {
    // The marker lists ZZ-9 first and AA-1 sorts first, so an answer taken from the marker's order
    // or from a sorted set would differ from the expected MM-5.
    Fixture f("", R"([{"id":"F-1","kind":"marker","subject":"TODO","data":{"text":"see ZZ-9, AA-1 and MM-5"}}])");
    f.in.subject = "MM-5 then AA-1 and ZZ-9";
    EXPECT_EQ(f.build()["notes"][0]["question"], "Ce point de MM-5 doit-il être réglé avant de merger ?");
  }
  Fixture g("", R"([{"id":"F-1","kind":"marker","subject":"TODO","data":{"text":"see ZZ-9, AA-1 and MM-5"}}])");
  g.in.subject = "fix";
  // The subject "fix" names no ticket, so the branch supplies the keys, written in upper case and
  // taken in the order they stand.
  g.in.branch = "zz-9/aa-1";
  EXPECT_EQ(g.build()["notes"][0]["question"], "Ce point de ZZ-9 doit-il être réglé avant de merger ?");
}

// Pins three separate limits with 35 blocking markers: 30 notes, 30 items and 20 refs. The summary
// is not cut and still says 35.
TEST(SkeletonEvidence, ManyMarkers) {
  std::string facts = "[";
  // The comma goes before each fact but the first, so the array closes cleanly after the loop.
  for (int i = 0; i < 35; ++i)
    facts += std::string(i ? "," : "") + R"({"id":"F-)" + std::to_string(i) +
             R"(","kind":"marker","subject":"FIXME","severityHint":"breaking"})";
  facts += "]";
  const auto doc = skeleton_of("", facts);
  EXPECT_EQ(doc["notes"].size(), 30u);
  const auto ev = evidence(doc, "ev-markers");
  EXPECT_EQ(ev["items"].size(), 30u);
  EXPECT_EQ(ev["prov"]["refs"].size(), 20u);
  EXPECT_EQ(ev["summary"], "35 marqueur(s) sur les lignes ajoutées, dans 0 fichier(s)");
}

// The facts range from full parity to names missing before the change and newly missing ones,
// ending with a fact that lacks paths and names.
TEST(SkeletonEvidence, Parity) {
  const auto doc = skeleton_of("", R"([
    {"id":"F-p1","kind":"parity","subject":"locales","data":{"keys":120,"files":[{"path":"en.json"},{"path":"fr.json"},{"path":"de.json"}]}},
    {"id":"F-p2","kind":"parity","subject":"Color","data":{"extract":"enum-members","keys":5,"files":[{"path":"a.ts"},{"path":"b.py","missingCount":2,"missing":["RED","BLUE"]}]}},
    {"id":"F-p3","kind":"parity","subject":"Color","data":{"extract":"enum-members","keys":5,"newlyMissing":2,"files":[{"path":"a.ts"},{"path":"b.py","missingCount":2,"missing":["RED","BLUE"],"newlyMissing":["RED"]}]}},
    {"id":"F-p4","kind":"parity","subject":"i18n","data":{"files":[{"missingCount":12,"missing":["a","b","c","d","e","f","g","h","i","j","k","l"]},{"path":"x.json","missingCount":3}]}}])");
  const auto p1 = evidence(doc, "ev-parity-1");
  EXPECT_EQ(p1["summary"], "locales : 120 clés dans 3 fichiers de langue, aucun manque");
  EXPECT_EQ(p1["status"], "pass");
  EXPECT_FALSE(p1.contains("items"));
  const auto p2 = evidence(doc, "ev-parity-2");
  // Extracting enum members changes the kind to contract and the wording to members and plain
  // files, where p1 speaks of keys and language files.
  EXPECT_EQ(p2["kind"], "contract");
  EXPECT_EQ(p2["summary"], "Color : 5 membres dans 2 fichiers, 1 fichier avec des manques déjà présents avant la MR");
  EXPECT_EQ(p2["status"], "warn");
  // A file with nothing missing, such as a.ts, gives no item. Both missing names fit, so the list
  // has no ellipsis.
  EXPECT_EQ(compact(p2["items"]), R"x([{"text":"b.py : 2 manquant(s) (RED, BLUE)","severity":"low"}])x");
  const auto p3 = evidence(doc, "ev-parity-3");
  // The same gap as in p2, with "newlyMissing" set: what the change itself leaves out fails the
  // entry and raises the item from low to medium.
  EXPECT_EQ(p3["status"], "fail");
  EXPECT_EQ(p3["items"][0]["severity"], "medium");
  const auto p4 = evidence(doc, "ev-parity-4");
  EXPECT_EQ(p4["summary"],
            "i18n : 0 clé dans 2 fichiers de langue, 2 fichiers avec des manques déjà présents avant la MR");
  // At most eight names are listed, and the ellipsis tells that the count is higher: 12 against a
  // to h. With a count of 3 and no names at all, only the separator and the ellipsis remain. A
  // file without a path is shown as "?".
  EXPECT_EQ(item_texts(p4), (std::vector<std::string>{"? : 12 manquant(s) (a, b, c, d, e, f, g, h, …)",
                                                      "x.json : 3 manquant(s) (, …)"}));
  // Gaps that were already there raise no note: p2 and p4 stay silent, and the single note comes
  // from p3.
  ASSERT_EQ(doc["notes"].size(), 1u);
  EXPECT_EQ(doc["notes"][0]["title"], "Membres sans équivalent dans un langage");
  // The number in the claim is the fact's own "newlyMissing" of 2. The file's list, which names
  // RED alone, is not counted for it.
  EXPECT_EQ(doc["notes"][0]["claim"], "La MR laisse 2 membres sans équivalent dans Color : b.py");
}

}  // namespace
