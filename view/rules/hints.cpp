// The fix hint of every referential rule: one English sentence telling the agent what to change.
#include <array>
#include <utility>

#include "view/rules/hints.hpp"

namespace vintrel_view::rules {

namespace {

// Shared by R10, R13, R26, R56, R60, R65, R72, R90, R92 and R95, which all point at a behavior. An
// edit here changes the advice of all of them, so a rule that needs more precise wording should
// get its own text in its row.
constexpr const char* kBehaviorId = "Use the id of a behavior declared in behaviors[].";
// Serves R12 and R23. R143 also concerns a criterion id but has its own sentence, because it names
// the figure field that holds the reference.
constexpr const char* kCriterionId = "Use the id of a criterion declared in criteria[].";
// Serves R20, R50, R61, R82, R100, R102 and R112. The wording names the collection and not the
// place of the reference, which is what lets one text fit an axis, a trace step or a graph node;
// the finding's own path tells where the reference is.
constexpr const char* kSubjectId = "Use the id of a subject declared in subjects[].";
// Serves R25, R91 and R93. In the evidence and annotation checks these rules run only when a
// screen key is present, so the advice is about a wrong id and not about a missing one.
constexpr const char* kScreenId = "Use the id of a screen declared in screens[].";

using Row = std::pair<std::string_view, const char*>;

// The array size is deduced from the rows, which is why each is spelled as a Row: a new rule needs
// one more row and no count to update. The numeric order is for readers, as the lookup does not
// use it, but a code must appear once because the first match wins. Long texts are adjacent
// literals joined as they stand, so a piece must keep the space at its end. Some texts repeat
// limits that the lint passes as numbers (10 words and 70 characters for a title, 4 sentences and
// 90 words for the brief): change both together.
constexpr std::array kHints = {
    Row{"R01", "Give every item of a collection its own id (and every file its own path)."},
    Row{"R02", "Ids share one namespace across collections: rename one of the two items and update its references."},
    Row{"R10", kBehaviorId},
    Row{"R11", "The spec file of a criterion must be listed in files[] (status outside if the MR does not touch it)."},
    Row{"R12", kCriterionId},
    Row{"R13", kBehaviorId},
    Row{"R14", "A changed subject's path should be one of files[]."},
    Row{"R20", kSubjectId},
    Row{"R21", "input.door must name a door with side in."},
    Row{"R22", "to and effects[].to must name a door with side out."},
    Row{"R23", kCriterionId},
    Row{"R24", "Add the behavior to its criterion's behaviors list."},
    Row{"R25", kScreenId},
    Row{"R26", kBehaviorId},
    Row{"R27", "Break the loop: inside goes from a higher-level behavior to the lower-level ones only."},
    Row{"R28", "With doors, give each behavior an input.door, or list it in exactly one other behavior's inside."},
    Row{"R29", "Declare at least one door with side in, or drop doors."},
    Row{"R30", "Use a path listed in files[], or ask for the file to be added with status outside."},
    Row{"R31", "An added file has no lines before the MR: drop side base or point to another file."},
    Row{"R32", "endLine is the last line of the range: make it >= line."},
    Row{"R33",
        "Point to a line shown in the file's hunks, or a range with at least one line shown (n for head, o for side "
        "base)."},
    Row{"R34", "Context lines carry o and n, removed lines o only, added lines n only; cov only on added lines."},
    Row{"R35", "Give the file its hunks, or mark it generated."},
    Row{"R40",
        "Cite an execution (X-n), note (R-n), evidence or metric id of this document, or a facts.json fact (F-...). "
        "Use refs for several proofs, never a range."},
    Row{"R41", "A claim cannot be its own proof: cite another object."},
    Row{"R42", "Add a prov { k, by } to the claim."},
    Row{"R43",
        "An exec claim must cite the execution vintrel recorded (X-n) in ref or refs; otherwise write k calc or ai."},
    Row{"R50", kSubjectId},
    Row{"R51", "max must be greater than min."},
    Row{"R52", "An ordinal axis has min 0 and max equal to the number of steps."},
    Row{"R53", "Each band needs from < to, inside [min, max]."},
    Row{"R54", "Make each row of bands contiguous from min to max."},
    Row{"R55", "Place boundaries and samples inside [min, max]."},
    Row{"R56", kBehaviorId},
    Row{"R60", kBehaviorId},
    Row{"R61", kSubjectId},
    Row{"R65", kBehaviorId},
    Row{"R66", "Keep sketch elements inside the sketch size."},
    Row{"R67", "Keep regions inside the sketch size."},
    Row{"R70", "r and c index rows and cols (0-based)."},
    Row{"R71", "At most one cell per (r, c)."},
    Row{"R72", kBehaviorId},
    Row{"R80", "Give every node of a graph its own id."},
    Row{"R81", "Use a layer listed in the graph's layers."},
    Row{"R82", kSubjectId},
    Row{"R83", "Edges join node ids of the same graph."},
    Row{"R85", "Give every group of an entityDiff its own id."},
    Row{"R86", "An added item has before null; a removed item has after null."},
    Row{"R87",
        "from and to name a group id of this entityDiff (with diff: of that data entityDiff, e.g. ed-data-schema) and, "
        "with item, the exact name of one of its items. Drop the link otherwise."},
    Row{"R90", kBehaviorId},
    Row{"R91", kScreenId},
    Row{"R92", kBehaviorId},
    Row{"R93", kScreenId},
    Row{"R94", "A proof ref cites an execution, note, evidence or metric id, or an F- fact."},
    Row{"R95", kBehaviorId},
    Row{"R96", "relates lists criterion, behavior, evidence or metric ids."},
    Row{"R97", "Cite a path listed in files[]."},
    Row{"R98", "Cite a document id, an F- fact or path:line; free text is shown as is."},
    Row{"R100", kSubjectId},
    Row{"R101", "Remove the unused door or point a behavior to it."},
    Row{"R102", kSubjectId},
    Row{"R103", "A subject belongs to at most one box."},
    Row{"R105", "Give the output an exit door (to) or an effect with to."},
    Row{"R106", "Write effects as { to, text } so they can be drawn on the doors map."},
    Row{"R107", "Give expected a to door."},
    Row{"R108", "Boxes are only drawn on the doors map: add doors or drop boxes."},
    Row{"R110",
        "ref must name an object of the block's kind (axis: axes, trace: traces, graph: graphs, entity-diff: "
        "entityDiffs, matrix: matrices, screens: screens, evidence: evidence)."},
    Row{"R111", "items must name objects of the block's kind (behaviors, changes, criteria, notes or metrics ids)."},
    Row{"R112", kSubjectId},
    Row{"R113", "The subjects filter should match at least one behavior's subject."},
    Row{"R114", "At most one view per fixed slot and two extra views: merge the blocks into one view."},
    Row{"R115", "Add a why: one sentence saying why this block matters for this MR."},
    Row{"R116", "Fixed tabs keep their names: drop title."},
    Row{"R117", "Drop the parameter: this block kind does not use it."},
    Row{"R118", "Select with items or with subjects, not both."},
    Row{"R120",
        "A changed domain needs something to draw (for data: put_section entityDiffs with items of domain data first), "
        "or a status other than changed."},
    Row{"R121", "Data entityDiffs that describe models exist: set domains.data.status to changed."},
    Row{"R130", "Give rejectionReason to a rejected note, and only to it."},
    Row{"R131",
        "An ai claim never blocks: set blocking false. Only vintrel's own checks (rule cards, facts) write blocking "
        "notes."},
    Row{"R132", "An answer cites its sources."},
    Row{"R133", "Thread ids are Q- followed by digits."},
    Row{"R134", "Say where the criterion is written: source (file, mr-description or ticket), origin, or both."},
    Row{"R135", "Set input.door and input.vary together."},
    Row{"R136", "A side that does not exist has no exit door: drop to."},
    Row{"R137", "Give each step side { in?, out? } or null, never null on both sides, never {}."},
    Row{"R138", "Give each screen side exactly one of image, sketch, absent: true; never absent on both sides."},
    Row{"R139", "Back the annotation with at least one proof."},
    Row{"R140", "A blind spot's paths are paths listed in files[]."},
    Row{"R141", "brief.risks lists ids of notes of this view (R-n); write the notes first, or drop the id."},
    Row{"R142", "A values figure shows a change: give the value before and after the MR, or drop the figure."},
    Row{"R143", "figure.criterion is the id of a criterion of criteria[]."},
    Row{"R144", "A files figure lists paths of files[]."},
    Row{"R145", "brief.risks lists every high note not rejected, gravest first; lower the note if it can wait."},
    Row{"R150", "Give the note a title: the problem in at most 10 words, as a reviewer would say it aloud."},
    Row{"R151",
        "Shorter: a note title has at most 10 words (70 characters), the brief summary one line of at most 16 words."},
    Row{"R152",
        "Shorter: claim at most 2 sentences, impact and proof 1, question 2, annotation text and explain 2; no "
        "sentence over 25 words (proof 15). Move values to a figure, places to alsoAt."},
    Row{"R153", "Ask the reviewer a question (« À décider »): one question, ideally a choice between named options."},
    Row{"R154", "Give the brief a one-line summary, and keep its text to at most 4 sentences and 90 words."},
    Row{"R155", "Plain text only: no **, __, #, list dashes or [text](link); vintrel does the formatting."},
    Row{"R156",
        "Put code identifiers and file names in backticks, copied from the file of at or alsoAt (vintrel checks them); "
        "if it is in another file, add that file to alsoAt."},
    Row{"R157",
        "Do not write note or execution ids in the text: link them with behaviors, prov.refs or brief.risks. Never "
        "name a part of the spec by its number (« section 7 »): say what it asks (« le code d'erreur CONFLICT que la "
        "spec prévoit »)."},
    Row{"R158",
        "Say who or what it hurts in impact, one sentence; a note that hurts nobody is low, or not worth a note."},
    Row{"R159",
        "A case that goes contrary to the spec or breaks is at least medium; if it can wait, correct its verdict."},
    Row{"R177", "Say the condition instead of the likelihood: « seulement si … »."},
};

}  // namespace

// The view returned points into a string literal, which lives as long as the program, so a caller
// may keep it without copying. The rule argument is only read during the call and may be a
// temporary. The function keeps no state.
std::optional<std::string_view> hint_for(std::string_view rule) {
  // A plain scan over a table of constant size. Whole codes are compared, so R15 does not match
  // R150, and a lower-case r90 matches nothing. The view is built from a const char*, so its
  // length is counted up to the terminating zero.
  for (const auto& [code, hint] : kHints)
    if (code == rule) return std::string_view(hint);
  // A code without a row gives no value rather than an empty text, so a caller can tell the two
  // apart and must test the result before using it. An empty code ends here too, since no row has
  // one. A rule reported elsewhere but left out of the table would simply have no hint, with no
  // error to show it.
  return std::nullopt;
}

}  // namespace vintrel_view::rules
