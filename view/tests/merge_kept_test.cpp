// What vintrel computed survives the agent's sections: an annotation that fails the view's rules
// is taken back with a "rejected" step, a downgraded claim keeps its content, a refused domain
// answer leaves the computed domain, and references follow ids renumbered in other sections.
#include <gtest/gtest.h>

#include <string>

#include "core/tests/support/json_values.hpp"
#include "core/tests/support/temp_repo.hpp"
#include "view/assemble.hpp"
#include "view/merge/merge.hpp"
#include "view/repair.hpp"
#include "view/tests/merge_support.hpp"

namespace {

using vintrel_core::json::Value;
using vintrel_test::parse_json;
using vintrel_test::read_file;
using vintrel_view::assemble::MergeContext;
using vintrel_view::merge::MergeAction;
using vintrel_view::merge::MergeStep;

using vintrel_view_test::describe;
using vintrel_view_test::full_view;

// Finds the first Rejected step whose from is exactly this pointer into the agent's section. The
// result points into steps, so the vector must outlive it; null means no such step.
const MergeStep* rejected_from(const std::vector<MergeStep>& steps, const std::string& from) {
  for (const auto& s : steps)
    if (s.action == MergeAction::Rejected && s.from == from) return &s;
  return nullptr;
}

// item and rejected are pointers into two different documents: item into the computed view,
// rejected into the section as the agent sent it. Their indexes agree in these cases because each
// annotated item comes first in both.
struct FailingAnnotation {
  const char* what;
  const char* section;
  std::string value;
  const char* item;      // pointer of the computed item in the view
  const char* rejected;  // the agent's field taken back
  const char* rule;      // the rule its step names
};

// Each case breaks one rule with one field, so a single refused field accounts for the outcome.
// The why and label texts are sized to be too long for their fields, which is reported as SCHEMA,
// while the unknown id breaks R96.
std::vector<FailingAnnotation> failing_annotations() {
  const std::string long_why(227, 'w');
  const std::string long_label(300, 'l');
  return {
      {"blind spot relates an unknown id", "blindSpots", R"([{"kind":"mutation","relates":["b-gone"]}])",
       "/blindSpots/0", "/blindSpots/0/relates", "R96"},
      {"file why too long", "files", R"([{"path":"src/auth/session.ts","why":")" + long_why + R"("}])", "/files/0",
       "/files/0/why", "SCHEMA"},
      {"door label too long", "doors", R"([{"id":"in-api","label":")" + long_label + R"("}])", "/doors/0",
       "/doors/0/label", "SCHEMA"},
      {"entity diff item verdict outside the vocabulary", "entityDiffs",
       R"([{"id":"ed-data-schema","groups":[{"id":"g1","items":[{"name":"id","verdict":"ok"}]}]}])", "/entityDiffs/0",
       "/entityDiffs/0/groups/0/items/0/verdict", "SCHEMA"},
  };
}

TEST(MergeKeepsComputed, FailingAnnotationIsTakenBackAndTheItemStaysWhole) {
  Value base = full_view();
  // The fixture's first entity diff has faults of its own; this one is sound.
  base["entityDiffs"][0]["groups"] =
      parse_json(R"([{"id":"g1","label":"table accounts","kind":"table","change":"modified",
      "role":"model","items":[{"name":"id","before":"int","after":"int","change":"unchanged"}]}])");
  base["entityDiffs"][0]["links"] = Value::array();
  static const vintrel_view::merge::AssemblyServices services;
  for (const auto& c : failing_annotations()) {
    SCOPED_TRACE(c.what);
    const std::vector<vintrel_view::assemble::Section> secs{{c.section, parse_json(c.value)}};
    // Copied from the base before merging, because the checks below compare the whole item and not
    // just the refused field. Anything the annotation changed on the side, such as the item's
    // provenance, must be undone too.
    const Value before = base.at(Value::json_pointer(c.item));

    // The merge alone: the item is vintrel's again, and one step says which field was refused.
    auto [doc, steps] = vintrel_view::merge::merge_with(base, secs, MergeContext{});
    EXPECT_EQ(doc.at(Value::json_pointer(c.item)), before) << describe(steps);
    const MergeStep* r = rejected_from(steps, c.rejected);
    ASSERT_NE(r, nullptr) << "no rejected step from " << c.rejected << "\n" << describe(steps);
    EXPECT_EQ(r->section, c.section);
    EXPECT_NE(r->detail.find(c.rule), std::string::npos) << r->detail;

    // The whole assembly: repair replaces nothing at or under the item.
    auto a = vintrel_view::assemble::assemble_with(base, secs, MergeContext{}, false, services);
    EXPECT_EQ(a.outcome.view.at(Value::json_pointer(c.item)), before);
    for (const auto& rep : a.outcome.report["replaced"]) {
      const std::string path = rep["path"].get<std::string>();
      // rfind with position 0 is a prefix test: it returns 0 when path starts with the item's
      // pointer. For /files/0 that catches both a replacement of the item itself and one of
      // /files/0/why.
      EXPECT_NE(path.rfind(c.item, 0), 0u) << "repair replaced " << path << ": " << rep["reason"];
    }
  }
}

// Writing a verdict into a node turns the provenance of its graph to ai. When the verdict is then
// refused, that side effect must go as well, so the first half compares the whole graph with the
// base, and the second half shows that an accepted verdict keeps the downgrade.
TEST(MergeKeepsComputed, ClaimDowngradedForAFieldTakenBackGetsItsProvenanceBack) {
  const Value base = full_view();
  auto [doc, steps] = vintrel_view::merge::merge_with(
      base, {{"graphs", parse_json(R"([{"id":"g-modules","nodes":[{"id":"aws","verdict":"ok"}]}])")}}, MergeContext{});
  EXPECT_EQ(doc["graphs"][0], base["graphs"][0]) << describe(steps);
  // The pointer counts in the agent's section, where aws is node 0. In the view the same node is
  // at index 1, as the check on the accepted verdict shows, because nodes are matched by id and
  // not by position.
  EXPECT_NE(rejected_from(steps, "/graphs/0/nodes/0/verdict"), nullptr) << describe(steps);
  // A field that passes still downgrades the graph, as written by an agent.
  auto [kept, ksteps] = vintrel_view::merge::merge_with(
      base, {{"graphs", parse_json(R"([{"id":"g-modules","nodes":[{"id":"aws","verdict":"risk"}]}])")}},
      MergeContext{});
  EXPECT_EQ(kept["graphs"][0]["nodes"][1]["verdict"], "risk") << describe(ksteps);
  EXPECT_EQ(kept["graphs"][0]["prov"]["k"], "ai") << describe(ksteps);
}

// The counterpart of the failing cases: a valid why is written into the computed file, and the
// merge logs no Rejected step at all.
TEST(MergeKeepsComputed, AnnotationThatPassesIsKept) {
  const Value base = full_view();
  auto [doc, steps] = vintrel_view::merge::merge_with(
      base, {{"files", parse_json(R"([{"path":"src/auth/session.ts","why":"the session rules change"}])")}},
      MergeContext{});
  EXPECT_EQ(doc["files"][0]["why"], "the session rules change") << describe(steps);
  for (const auto& s : steps) EXPECT_NE(s.action, MergeAction::Rejected) << describe(steps);
}

// An exec claim whose ref X-9 resolves to nothing loses its standing but not its words. The note
// becomes an ai claim, records that it came from exec, and drops the ref, since a dangling one
// would make repair replace the whole note.
TEST(MergeKeepsComputed, DowngradedExecClaimKeepsItsContent) {
  const Value base = full_view();
  const Value note =
      parse_json(R"({"id":"R-40","severity":"low","title":"Expiry boundary","claim":"Tokens expire a minute early.",
      "status":"proposed","prov":{"k":"exec","by":"agent","ref":"X-9"}})");
  static const vintrel_view::merge::AssemblyServices services;
  Value notes = Value::array();
  notes.push_back(note);
  auto a = vintrel_view::assemble::assemble_with(base, {{"notes", notes}}, MergeContext{}, false, services);
  const Value& out = a.outcome.view["notes"];
  // The note is looked up by title because the merge may renumber ids. kept points into
  // a.outcome.view, so it stays valid as long as a does and the view is not changed.
  const Value* kept = nullptr;
  for (const auto& n : out)
    if (n.value("title", "") == "Expiry boundary") kept = &n;
  ASSERT_NE(kept, nullptr) << "the downgraded note was replaced: " << out.dump() << "\n" << describe(a.steps);
  EXPECT_EQ((*kept)["claim"], "Tokens expire a minute early.");
  EXPECT_EQ((*kept)["prov"]["k"], "ai");
  EXPECT_EQ((*kept)["prov"]["downgraded"]["from"], "exec");
  EXPECT_FALSE((*kept)["prov"].contains("ref")) << "X-9 resolves to nothing and would fail the view";
  bool said = false;
  // The refusal must name the id it removed: the detail has to begin with "X-9 ", space included,
  // so a longer id such as X-90 would not pass.
  for (const auto& s : a.steps) said = said || (s.action == MergeAction::Rejected && s.detail.rfind("X-9 ", 0) == 0);
  EXPECT_TRUE(said) << describe(a.steps);
}

// A calc claim may rest on a metric of the view and not only on facts: m-bundle resolves although
// the MergeContext here is empty. The provenance stays calc and no Downgraded step is logged.
TEST(MergeKeepsComputed, CalcClaimMayCiteAMetric) {
  const Value base = full_view();
  auto [doc, steps] = vintrel_view::merge::merge_with(
      base,
      {{"notes",
        parse_json(R"([{"id":"R-41","severity":"low","title":"Bundle","claim":"The bundle grows.","status":"proposed",
                                 "prov":{"k":"calc","by":"agent","ref":"m-bundle"}}])")}},
      MergeContext{});
  // Agent notes go after the computed ones, so the note just merged is the last.
  const Value& n = doc["notes"].back();
  EXPECT_EQ(n["prov"]["k"], "calc") << describe(steps);
  for (const auto& s : steps) EXPECT_NE(s.action, MergeAction::Downgraded) << describe(steps);
}

TEST(MergeKeepsComputed, DomainAnswersTheViewWouldRefuseLeaveTheComputedDomain) {
  Value base = full_view();
  // With no entity diffs left, an answer of "changed" has nothing in the view to back it. That is
  // what makes the third case fail, while the first two fail on the status itself.
  base["entityDiffs"] = Value::array();  // no data entity diff at all
  struct Case {
    const char* what;
    const char* answer;
  } cases[] = {
      {"no status", R"({"data":{"reason":"nothing stored"}})"},
      {"status outside the vocabulary", R"({"data":{"status":"maybe","reason":"unsure"}})"},
      {"changed without data entity diffs", R"({"data":{"status":"changed","reason":"a table"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto [doc, steps] = vintrel_view::merge::merge_with(base, {{"domains", parse_json(c.answer)}}, MergeContext{});
    // Compares all domains, so a refused answer for data may not disturb the others either.
    EXPECT_EQ(doc["domains"], base["domains"]) << describe(steps);
    const MergeStep* r = rejected_from(steps, "/domains/data");
    ASSERT_NE(r, nullptr) << describe(steps);
    EXPECT_NE(r->detail.find("the computed domain stays"), std::string::npos) << r->detail;
  }
  // A sound answer is still taken.
  auto [doc, steps] = vintrel_view::merge::merge_with(
      base, {{"domains", parse_json(R"({"data":{"status":"unchanged","reason":"no store"}})")}}, MergeContext{});
  EXPECT_EQ(doc["domains"]["data"]["status"], "unchanged") << describe(steps);
}

// The agent's evidence reuses ev-unit, which the computed evidence holds, so it becomes ev-unit-2.
// The note and the blind spot sent along with it meant the agent's item, so their references must
// change too; left alone, they would silently point at the computed evidence.
TEST(MergeKeepsComputed, ReferencesFollowIdsRenumberedInOtherSections) {
  const Value base = full_view();  // holds the computed evidence ev-unit
  auto [doc, steps] = vintrel_view::merge::merge_with(
      base,
      {{"evidence", parse_json(R"([{"id":"ev-unit","kind":"review","title":"Read the tests","status":"pass","items":[],
                                    "prov":{"k":"ai","by":"agent"}}])")},
       {"notes", parse_json(R"([{"id":"R-42","severity":"low","title":"Tests","claim":"Read.","status":"proposed",
                                 "prov":{"k":"ai","by":"agent","ref":"ev-unit"}}])")},
       {"blindSpots", parse_json(R"([{"kind":"mutation","relates":["ev-unit"]}])")}},
      MergeContext{});
  const Value& n = doc["notes"].back();
  EXPECT_EQ(n["prov"]["ref"], "ev-unit-2") << describe(steps);
  EXPECT_EQ(doc["blindSpots"][0]["relates"], parse_json(R"(["ev-unit-2"])")) << describe(steps);
  bool rewritten = false;
  for (const auto& s : steps)
    rewritten = rewritten || (s.action == MergeAction::RefRewritten && s.detail == "ev-unit -> ev-unit-2");
  EXPECT_TRUE(rewritten) << describe(steps);
}

TEST(MergeKeepsComputed, RemapDetailSaysWhyTheIdChanged) {
  const Value base = full_view();
  // 70 characters, over the limit of 60 that the message states.
  const std::string long_id(70, 'a');
  struct Case {
    std::string id;
    std::string why;
  } cases[] = {
      {long_id, " is longer than 60 characters)"},
      {"X-7", " has a prefix vintrel reserves for its own ids)"},
      {"b-age-30", " was already taken)"},
  };
  for (const auto& c : cases) {
    // The id is pasted into JSON text without escaping, so ids added to the table must not hold
    // quotes or backslashes.
    auto [doc, steps] = vintrel_view::merge::merge_with(
        base, {{"axes", parse_json(R"([{"id":")" + c.id + R"(","label":"t"}])")}}, MergeContext{});
    // Stops the test before steps[0] is read from an empty vector. The remap is expected as the
    // very first step, ahead of anything logged for the axis itself.
    ASSERT_FALSE(steps.empty()) << c.id;
    ASSERT_EQ(steps[0].action, MergeAction::Remapped) << describe(steps);
    // Only the end of the detail is compared, which leaves the new id chosen by the merge out of
    // the check.
    EXPECT_TRUE(steps[0].detail.ends_with(c.why)) << steps[0].detail;
  }
}

}  // namespace
