// The step of one review note: its title or claim, its impact as the reason to look, the places
// that cause it, its cases and criteria, and the reader's questions.
#include <algorithm>

#include "core/text.hpp"
#include "view/discovery/steps.hpp"
#include "view/discovery/wording.hpp"

namespace vintrel_view::discovery::build {

namespace text = vintrel_core::text;

// Gathers the ids first, the note's own and then those of each change, and resolves them
// afterwards, so a behavior named both by the note and by a change is looked up once. An id the
// index can't resolve is dropped, which keeps null pointers out of the result.
std::vector<const vm::Behavior*> related_behaviors(const ViewIndex& ix, const vm::Note& note,
                                                   const std::vector<const vm::MrChange*>& changes) {
  std::vector<std::string> ids;
  if (note.behaviors)
    for (const auto& b : *note.behaviors) push_distinct(ids, b);
  for (const auto* c : changes)
    if (c->behaviors)
      for (const auto& b : *c->behaviors) push_distinct(ids, b);
  std::vector<const vm::Behavior*> out;
  for (const auto& id : ids)
    if (const auto* b = ix.behavior(id)) out.push_back(b);
  return out;
}

// Offers ids in a fixed order: `first`, then the criteria of the changes, then the expected
// criterion of each case. An id the index doesn't know as a criterion is left out, wherever it
// came from.
std::vector<std::string> related_criteria(const ViewIndex& ix, const std::optional<std::string>& first,
                                          const std::vector<const vm::MrChange*>& changes,
                                          const std::vector<const vm::Behavior*>& cases) {
  std::vector<std::string> out;
  auto offer = [&](const std::string& id) {
    if (ix.knows(index::Known::Criteria, id)) push_distinct(out, id);
  };
  if (first) offer(*first);
  for (const auto* c : changes)
    if (c->criteria)
      for (const auto& id : *c->criteria) offer(id);
  for (const auto* b : cases)
    if (b->expected) offer(b->expected->criterion);
  return out;
}

// A note without a kind has no focus, and neither does a kind not listed here: a new NoteKind
// falls into `default` until it gets its own case.
std::optional<dm::Focus> focus_of_note_kind(const std::optional<vm::NoteKind>& kind) {
  if (!kind) return std::nullopt;
  switch (*kind) {
    case vm::NoteKind::Spec:
    case vm::NoteKind::Regression:
    case vm::NoteKind::Ux:
    case vm::NoteKind::Scope: return dm::Focus::Behavior;
    case vm::NoteKind::Security: return dm::Focus::Security;
    case vm::NoteKind::Data: return dm::Focus::Data;
    case vm::NoteKind::Contract: return dm::Focus::Api;
    case vm::NoteKind::Test: return dm::Focus::Tests;
    case vm::NoteKind::Perf: return dm::Focus::Performance;
    default: return std::nullopt;
  }
}

// Ids of the matrices with at least one cell about one of `cases`, in the view's order.
std::vector<std::string> matrices_about(const ViewIndex& ix, const std::vector<std::string>& cases) {
  std::vector<std::string> out;
  if (!ix.view().matrices) return out;
  for (const auto& m : *ix.view().matrices)
    for (const auto& cell : m.cells)
      if (cell.behavior && std::find(cases.begin(), cases.end(), *cell.behavior) != cases.end()) {
        out.push_back(m.id);
        // One matching cell is enough; going on would list the same matrix again for its next
        // match.
        break;
      }
  return out;
}

std::vector<dm::FileRef> first_six(std::vector<dm::FileRef> refs) {
  // Merging comes before the cut, so the limit of six counts merged references and not repeated
  // mentions of one place.
  auto merged = merge_file_refs(refs);
  if (merged.size() > 6) merged.resize(6);
  return merged;
}

// Counts only the files kept in `refs`, so what first_six cut away adds nothing to the reading
// time.
std::uint64_t lines_of(const ViewIndex& ix, const dm::StepRefs& refs) {
  std::uint64_t n = 0;
  for (const auto& f : refs.files) n += changed_lines(ix, f);
  return n;
}

dm::DiscoveryStep note_step(const ViewIndex& ix, const vm::Note& note, const std::vector<const vm::MrChange*>& changes,
                            const std::vector<const vm::Behavior*>& cases) {
  const std::string claim(text::trim(note.claim));
  // A title made only of white space counts as no title, and the claim then takes its place.
  const bool titled = note.title && !text::trim(*note.title).empty();
  std::string title, why;
  std::optional<std::string> body;
  if (titled) {
    title = std::string(text::trim(*note.title));
    why = note.impact ? *note.impact : claim;
    body = text::clip(claim, 1200);
  } else {
    title = claim;
    // The claim is already the title here, so a missing impact falls back to a fixed sentence and
    // not to the claim as in the titled case.
    why = note.impact ? *note.impact : "Une remarque de la review, avec le code qui la cause.";
    // The body repeats the claim only when it is too long for a title: at 120 characters there is
    // no body, at 121 there is one.
    if (text::char_count(claim) > 120) body = text::clip(claim, 1200);
  }
  auto s = new_step("note-" + note.id, dm::StepKind::Note, title, why);
  s.text = std::move(body);

  s.refs.notes.push_back(note.id);
  for (const auto* c : changes) s.refs.changes.push_back(c->id);
  for (const auto* b : cases) s.refs.behaviors.push_back(b->id);
  std::optional<std::string> figure_criterion;
  // A figure can hold other kinds of value; get_if gives null for those, and no figure criterion
  // is offered.
  if (note.figure)
    if (const auto* values = std::get_if<vm::FigureValues>(&note.figure->value)) figure_criterion = values->criterion;
  s.refs.criteria = related_criteria(ix, figure_criterion, changes, cases);

  std::vector<dm::FileRef> refs;
  // A location for which file_ref_at gives no reference is skipped. The offers run from the note's
  // own place to its other places, then the changes, then the cases.
  auto offer = [&](const vm::Loc& loc) {
    if (auto r = file_ref_at(ix, loc)) refs.push_back(std::move(*r));
  };
  if (note.at) offer(*note.at);
  if (note.also_at)
    for (const auto& l : *note.also_at) offer(l);
  for (const auto* c : changes)
    if (c->at) offer(*c->at);
  for (const auto* b : cases)
    if (b->at)
      for (const auto& l : *b->at) offer(l);
  s.refs.files = first_six(std::move(refs));
  // Reads the behaviors just stored in the step, so they must be filled in before this call.
  s.refs.matrices = matrices_about(ix, s.refs.behaviors);

  if (note.question) short_list(s.pointers, "À décider : " + *note.question);
  if (note.proof) short_list(s.pointers, "Preuve : " + *note.proof);
  if (note.also_at && !note.also_at->empty()) {
    std::optional<dm::PointerAt> at;
    // Stops at the first place that resolves. The text still counts them all: with three places of
    // which only the second and third resolve, it says 3 and points to the second. If none
    // resolves, the pointer has no place.
    for (const auto& l : *note.also_at)
      if ((at = pointer_at_of(ix, l))) break;
    short_list(s.pointers, "Aussi à " + counted(note.also_at->size(), "autre endroit", "autres endroits"),
               std::move(at));
  }

  if (note.at)
    short_list(s.prompts, "Qui appelle le code de `" + std::string(file_name(note.at->path)) + "` touché ici ?");
  short_list(s.prompts, "Un test couvre-t-il ce cas ?");

  // Needs the final file list, so it stays after first_six.
  s.minutes = minutes_of(lines_of(ix, s.refs), 30, 2);

  // The same focus can be pushed more than once: a Spec note with cases adds Behavior twice before
  // its files add theirs. sort_focus therefore runs last, on the whole list.
  if (auto f = focus_of_note_kind(note.kind)) s.focus.push_back(*f);
  if (!cases.empty()) s.focus.push_back(dm::Focus::Behavior);
  for (const auto& r : s.refs.files)
    for (auto f : focus_of_path(ix, r.path)) s.focus.push_back(f);
  sort_focus(s.focus);
  return s;
}

}  // namespace vintrel_view::discovery::build
