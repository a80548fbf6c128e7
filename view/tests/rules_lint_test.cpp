// Note figures, brief risks and the readability and choice lint.
#include "view/tests/rules_cases.hpp"

namespace vintrel_view::testing {
namespace {

// Hands small hand-written views to run_cases, each with a case name, a list of rule ids and the
// findings expected from those rules. The list matters because a view can break other rules too: a
// high note without a title gets R150 in one case, while a case that names only R145 does not
// expect it. Expected findings spell out rule, severity letter, path and message, so a change of
// wording in a rule shows up here.
TEST(RulesLint, FiguresAndRisks) {
  // The number 3 and the string "3" differ, so note 0 gets no R142, but note 1 does. A criterion
  // of null counts as given and is refused, while a missing one is not. The group "x" is passed
  // over yet keeps its index, so the bad path after it is at groups/2. b-1 exists as a behavior,
  // but a risk must name a note.
  run_cases({
      {"values figures",
       "R142 R143",
       R"({"criteria":[{"id":"c-1"}],"notes":[{"figure":{"kind":"values","before":3,"after":"3","criterion":"c-1"}},
          {"figure":{"kind":"values","before":"3","after":"3","criterion":null}},{"figure":{"kind":"values","before":"3"}}]})",
       {"R142 W /notes/1/figure before and after are the same value",
        "R143 W /notes/1/figure/criterion null is not a criteria id"}},
      {"files figures",
       "R144",
       R"({"files":[{"path":"a"}],"notes":[{"figure":{"kind":"files","groups":[{"paths":["a","b"]},"x",{"paths":[1]}]}}]})",
       {"R144 W /notes/0/figure/groups/0/paths/1 path b not in files[]",
        "R144 W /notes/0/figure/groups/2/paths/0 path 1 not in files[]"}},
      {"brief risks",
       "R141",
       R"({"notes":[{"id":"R-1"}],"behaviors":[{"id":"b-1"}],"brief":{"risks":["R-1","b-1"]}})",
       {"R141 W /brief/risks/1 \"b-1\" is not a notes id (ignored)"}},
  });
}

// Rejected notes and notes whose source is check are exempt twice: from the title, question and
// impact rules, and from the list of high notes the brief leaves out.
TEST(RulesLint, Notes) {
  // R159 names the first match in the note's own order: b-3 is intended, b-2 is contrary and is
  // named, b-1 is not mentioned. The array [1] does not match an equal array id. Titles are
  // measured in characters, not bytes: 71 letters é take 142 bytes in UTF-8 and are reported as
  // 71. Breaking one limit is enough, as 11 words in 53 characters show.
  run_cases({
      {"medium and high notes need title, question and impact",
       "R150 R153 R158 R145",
       R"({"notes":[{"id":"R-1","severity":"high"},{"id":"R-2","severity":"medium","title":"t","question":"q","impact":"i"},
          {"id":"R-3","severity":"high","status":"rejected"},{"id":"R-4","severity":"high","source":"check"},{"id":"R-5","severity":"high"}],
          "brief":{"risks":["R-5"]}})",
       {"R150 W /notes/0 high note without title", "R153 W /notes/0 high note without question",
        "R158 W /notes/0 high note without impact", "R150 W /notes/4 high note without title",
        "R153 W /notes/4 high note without question", "R158 W /notes/4 high note without impact",
        "R145 W /brief/risks high notes left out: R-1"}},
      {"no risks at all lists every high note",
       "R145",
       R"({"notes":[{"id":"R-1","severity":"high"},{"severity":"high"}],"brief":{}})",
       {"R145 W /brief/risks high notes left out: R-1, undefined"}},
      {"low notes about breaking cases",
       "R159",
       R"({"behaviors":[{"id":"b-1","verdict":"breaks"},{"id":"b-2","verdict":"contrary"},{"id":"b-3","verdict":"intended"}],
          "notes":[{"severity":"low","behaviors":["b-3","b-2","b-1"]},{"severity":"low","status":"rejected","behaviors":["b-1"]}]})",
       {"R159 W /notes/0 low note about b-2, contrary or breaks"}},
      {"behavior ids compare strictly",
       "R159",
       R"({"behaviors":[{"id":"5","verdict":"breaks"},{"id":5.0,"verdict":"contrary"},{"id":[1],"verdict":"breaks"}],
          "notes":[{"severity":"low","behaviors":[[1],5]},{"severity":"low","behaviors":["6"]}]})",
       {"R159 W /notes/0 low note about 5, contrary or breaks"}},
      {"lengths",
       "R151 R152",
       R"({"notes":[{"title":"un deux trois quatre cinq six sept huit neuf dix onze","proof":"Un deux trois quatre cinq. Six sept huit neuf dix.",
          "claim":"Un: deux; trois."},{"title":"ééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééé"}]})",
       {"R151 W /notes/0/title title of 11 words, 53 characters (at most 10 and 70)",
        "R152 W /notes/0/proof 2 sentence(s), the longest of 5 words (at most 1 and 15)",
        "R151 W /notes/1/title title of 1 words, 71 characters (at most 10 and 70)"}},
      {"marks, identifiers, ids and likelihoods",
       "R155 R156 R157 R177",
       R"({"notes":[{"claim":"Le **flag** casse `**ici**`.","title":"isValid renvoie faux","impact":"Voir R-12 et le cas peu probable."},
          {"claim":"Node.js seulement","proof":"Peu probable si le cache est froid."}]})",
       {"R155 W /notes/0/claim Markdown marks in plain text",
        "R156 W /notes/0/title code identifier isValid outside backticks",
        "R157 W /notes/0/impact id R-12 written in the text",
        "R177 W /notes/0/impact « peu probable » without its condition"}},
  });
}

// With prov.k calc the brief's marks and ids go unreported, and so does the high note missing from
// its risks. A change with computed false is still linted.
TEST(RulesLint, BriefAndOthers) {
  // Five sentences break the limit of 4 even though 5 words are far below 90. The last case needs
  // the json delimiter on its raw string: its text has a closing parenthesis right before a quote,
  // which would end a plain raw literal early.
  run_cases({
      {"brief",
       "R151 R154 R155 R157",
       R"({"brief":{"text":"Un. Deux. Trois. Quatre. Cinq.","summary":"**Gras** voir section 7","first":[{"label":"- liste"},"x"],"prov":{"k":"ai"}}})",
       {"R154 W /brief/text 5 sentences, 5 words (at most 4 and 90)",
        "R155 W /brief/summary Markdown marks in plain text", "R157 W /brief/summary id section 7 written in the text",
        "R155 W /brief/first/0/label Markdown marks in plain text"}},
      {"a computed brief is not linted",
       "R145 R151 R154 R155 R157",
       R"({"notes":[{"id":"R-1","severity":"high","title":"t","question":"q","impact":"i"}],"brief":{"text":"**x** R-1","prov":{"k":"calc"}}})",
       {}},
      {"annotations, behaviors and changes",
       "R152 R155",
       R"({"annotations":[{"title":"## titre","text":"Un. Deux. Trois."}],"behaviors":[{"why":"voir [doc](lien) ici","explain":"a. b. c."}],
          "changes":[{"text":"x __y__"}]})",
       {"R155 W /annotations/0/title Markdown marks in plain text",
        "R152 W /annotations/0/text 3 sentence(s), the longest of 1 words (at most 2 and 25)",
        "R155 W /behaviors/0/why Markdown marks in plain text",
        "R152 W /behaviors/0/explain 3 sentence(s), the longest of 1 words (at most 2 and 25)",
        "R155 W /changes/0/text Markdown marks in plain text"}},
      {"a computed change names what the diff holds, dunder names included",
       "R155",
       R"json({"changes":[{"id":"ch-1","text":"Modifie __version__ (+1 −1)","computed":true,"prov":{"k":"calc","by":"git diff"}},
          {"id":"ch-2","text":"Modifie __init__ (+1 −1)","computed":false}]})json",
       {"R155 W /changes/1/text Markdown marks in plain text"}},
  });
}

}  // namespace
}  // namespace vintrel_view::testing
