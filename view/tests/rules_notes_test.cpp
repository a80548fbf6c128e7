// Rules on notes, blind spots, threads and their sources, doors, boxes, views and domains.
#include "view/tests/rules_cases.hpp"

namespace vintrel_view::testing {
namespace {

// Checks how references between members of a view resolve and which odd values count as present,
// by giving run_cases small views with the rule ids of interest and the findings expected. Many
// inputs have a wrong type on purpose, to pin down what the rules do with null, numbers, bare
// strings and empty values. A missing id or status is printed as undefined, and an item that is
// passed over still takes up its index in the paths.
TEST(RulesNotes, NotesAndBlindSpots) {
  // The number 7 does not match the id "7". An empty string is no rejectionReason but an empty
  // array is one, and blocking 0 is false while "yes" is true. The k must be exactly ai, so "AI"
  // gets no R131. R-1 exists, but as a note, which a blind spot may not relate to.
  run_cases({
      {"notes",
       "R95 R130 R131",
       R"({"behaviors":[{"id":"7"}],"notes":[{"behaviors":[7],"status":"rejected","rejectionReason":""},{"status":"rejected","rejectionReason":[]},
          {"rejectionReason":"because"},{"blocking":0,"prov":{"k":"ai"}},{"blocking":"yes","prov":{"k":"ai"}},{"blocking":true,"prov":{"k":"AI"}}]})",
       {"R95 E /notes/0/behaviors/0 7 is not a behaviors id", "R130 E /notes/0 rejected without rejectionReason",
        "R130 W /notes/2 rejectionReason on a undefined note",
        "R131 E /notes/4 blocking note with prov.k ai (an ai claim never blocks on its own)"}},
      {"annotations without proofs",
       "R139",
       R"({"annotations":["text",{"proofs":[]},{"proofs":[{}]},{}]})",
       {"R139 W /annotations/0 annotation without proofs", "R139 W /annotations/1 annotation without proofs",
        "R139 W /annotations/3 annotation without proofs"}},
      {"blind spots",
       "R96 R140",
       R"({"files":[{"path":"a"}],"notes":[{"id":"R-1"}],"metrics":[{"id":"m"}],"blindSpots":[{"relates":["R-1","m"],"paths":["a","b"]}]})",
       {"R96 E /blindSpots/0/relates/0 R-1 is not a criterion, behavior, evidence or metric id",
        "R140 W /blindSpots/0/paths/1 path b not in files[]"}},
  });
}

// An empty string is no answer and needs no sources, while an empty object is an answer and does.
// A thread without an id gets no R133.
TEST(RulesNotes, Threads) {
  run_cases({
      {"answers and ids",
       "R132 R133",
       R"({"threads":[{"id":"Q-07","answer":""},{"id":"q-1","answer":{},"sources":[]},{"id":"Q-"},{"id":12},{"answer":"x","sources":["a"]}]})",
       {"R132 E /threads/1 answer without sources", "R133 W /threads/1/id q-1 is not of the form Q-<n>",
        "R133 W /threads/2/id Q- is not of the form Q-<n>", "R133 W /threads/3/id 12 is not of the form Q-<n>"}},
      {"sources",
       "R97 R98",
       R"({"files":[{"path":"src/a.ts"}],"notes":[{"id":"R-3"}],"threads":[{"sources":["src/a.ts:12","src/b.ts:3","src/a.ts:0",
          {"path":"src/a.ts"},"F-diff-3",42,{},"R-3",{"fact":"","rule":"R12"},{"path":"src/b.ts","line":4},{"path":"x y","line":1}]}]})",
       {"R97 W /threads/0/sources/1 path src/b.ts not in files[]",
        "R98 W /threads/0/sources/3 free-text source \"src/a.ts\" (not an id nor path:line)",
        "R98 W /threads/0/sources/5 free-text source 42 (not an id nor path:line)",
        "R98 W /threads/0/sources/6 free-text source {} (not an id nor path:line)",
        "R98 W /threads/0/sources/8 free-text source \"R12\" (not an id nor path:line)",
        "R97 W /threads/0/sources/9 path src/b.ts not in files[]",
        "R98 W /threads/0/sources/10 free-text source \"x y:1\" (not an id nor path:line)"}},
  });
}

// Only computed true exempts an unused door, not the string "true". A door is used when an effect
// object names it in to: d is, but the bare string "e" does not count.
TEST(RulesDoors, DoorsAndBoxes) {
  // The box remembered for a subject is the last one that listed it, not the first. For s-1 it
  // goes from A to B, then to the third box, which has no id, so the repeat inside that box says
  // undefined.
  run_cases({
      {"door use",
       "R100 R101",
       R"({"doors":[{"id":"a","subject":null},{"id":"b","computed":true},{"id":"c","computed":"true"},{"id":"d"},{"id":"e"},"x"],
          "behaviors":[{"expected":{"effects":[{"to":"d"}]},"base":{"effects":["e"]}}]})",
       {"R100 E /doors/0/subject null is not a subjects id", "R101 W /doors/0 door a used by no behavior",
        "R101 W /doors/2 door c used by no behavior", "R101 W /doors/4 door e used by no behavior",
        "R101 W /doors/5 door undefined used by no behavior"}},
      {"boxes",
       "R102 R103",
       R"({"subjects":[{"id":"s-1"}],"boxes":[{"id":"A","subjects":["s-1"]},{"id":"B","subjects":["s-1","s-9"]},{"subjects":["s-1","s-1"]}]})",
       {"R103 E /boxes/1/subjects/0 subject s-1 already in box A",
        "R102 E /boxes/1/subjects/1 \"s-9\" is not a subjects id",
        "R103 E /boxes/2/subjects/0 subject s-1 already in box B",
        "R103 E /boxes/2/subjects/1 subject s-1 already in box undefined"}},
  });
}

// A repeated slot is reported once: the third checks view and the fourth extra view add no
// finding. A title of null still counts as a title.
TEST(RulesDoors, Views) {
  // Empty items still count as a selection, so block 3 breaks R118. Its subject 3 matches neither
  // a subject id nor the behavior's subject "3", so R112 and R113 both fire. For kind notes the
  // subjects are called ignored, yet their ids are still checked.
  run_cases({
      {"slots",
       "R114 R116",
       R"({"views":[{"slot":"checks"},{"slot":"checks","title":null},{"slot":"checks"},{"slot":"extra","title":"a"},{"slot":"extra"},
          {"slot":"extra"},{"slot":"extra"},{"slot":"overview","title":null}]})",
       {"R114 E /views/1 second view for fixed slot checks",
        "R116 W /views/1/title title on fixed slot checks is ignored", "R114 E /views/5 more than two extra views",
        "R116 W /views/7/title title on fixed slot overview is ignored"}},
      {"blocks",
       "R110 R111 R112 R113 R115 R117 R118",
       R"({"subjects":[{"id":"s-1"}],"notes":[{"id":"R-1"}],"behaviors":[{"subject":"3"}],"views":[{"blocks":[
          {"kind":"graph","ref":null,"why":"w"},{"kind":"brief","ref":"x","why":"w"},
          {"kind":"notes","subjects":["s-1","s-9"],"items":["R-1","R-2"],"why":"w"},
          {"kind":"behaviors","items":[],"subjects":[3],"layout":"cases"},"bad"]},{"blocks":[]}]})",
       {"R110 E /views/0/blocks/0/ref null is not a graphs id (kind graph)",
        "R117 W /views/0/blocks/1/ref ref is ignored for kind brief",
        "R117 W /views/0/blocks/2/subjects subjects is ignored for kind notes",
        "R118 E /views/0/blocks/2 items and subjects together (pick one selection)",
        "R111 E /views/0/blocks/2/items/1 \"R-2\" is not a notes id (kind notes)",
        "R112 E /views/0/blocks/2/subjects/1 \"s-9\" is not a subjects id",
        "R113 W /views/0/blocks/2 subjects filter selects no behavior",
        "R115 W /views/0/blocks/3 block behaviors without why",
        "R118 E /views/0/blocks/3 items and subjects together (pick one selection)",
        "R112 E /views/0/blocks/3/subjects/0 3 is not a subjects id",
        "R113 W /views/0/blocks/3 subjects filter selects no behavior",
        "R115 W /views/0/blocks/4 block undefined without why"}},
  });
}

// A data entry does not justify a changed architecture, while an entry that is not an object
// counts as non-data and does.
TEST(RulesDoors, Domains) {
  // Data groups with role usage alone do not contradict an unchanged data domain, but a group
  // without a role does. A domain without a status gets no finding here.
  run_cases({
      {"changed with nothing to draw",
       "R120 R121",
       R"({"domains":{"architecture":{"status":"changed"},"data":{"status":"changed"}}})",
       {"R120 E /domains/architecture changed but no graph nor non-data entityDiff",
        "R120 E /domains/data changed but no entityDiff of domain data"}},
      {"data models without the changed status",
       "R120 R121",
       R"({"entityDiffs":[{"domain":"data","groups":[{"id":"g"}]}],"domains":{"architecture":{"status":"changed"},"data":{"status":"unchanged"}}})",
       {"R120 E /domains/architecture changed but no graph nor non-data entityDiff",
        "R121 W /domains/data unchanged but has data entityDiffs"}},
      {"usage groups only",
       "R121",
       R"({"entityDiffs":[{"domain":"data","groups":[{"role":"usage"}]},"x"],"domains":{"architecture":{"status":"changed"},"data":{"status":"unchanged"}}})",
       {}},
      {"a non-data entry counts for architecture",
       "R120",
       R"({"entityDiffs":["x"],"domains":{"architecture":{"status":"changed"},"data":{}}})",
       {}},
  });
}

}  // namespace
}  // namespace vintrel_view::testing
