// The reading chapter: notes sorted by severity with the changes that share their cases, the
// group of minor notes, the change, case and matrix steps, the file groups, then the effort and
// blocking mark of every candidate and the stable order by (effort, rank).
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "view/discovery/steps.hpp"
#include "view/discovery/wording.hpp"

namespace vintrel_view::discovery::build {

namespace {

// In this file these three kinds are the only steps that can be marked blocking, and the only ones
// whose matrices keep a matrix from getting a step of its own.
bool about_one_item(dm::StepKind k) {
  return k == dm::StepKind::Note || k == dm::StepKind::Change || k == dm::StepKind::Behavior;
}

// Folds two or more Low notes into one step. It also adds their cases to the caller's `shown` set,
// so it must run before reading_steps walks the view's cases, or those cases would get a second
// step.
dm::DiscoveryStep minor_group(const ViewIndex& ix, const std::vector<const vm::Note*>& minors,
                              std::unordered_set<std::string>& shown) {
  auto s =
      new_step("notes-group-low", dm::StepKind::NotesGroup, "Petites remarques (" + std::to_string(minors.size()) + ")",
               "Rien de bloquant : des points mineurs, à parcourir d'un coup.");
  std::vector<dm::FileRef> refs;
  for (const auto* n : minors) {
    s.refs.notes.push_back(n->id);
    if (n->behaviors)
      for (const auto& b : *n->behaviors) {
        // The id counts as shown even if the view has no record of it; only ids that resolve
        // become references.
        shown.insert(b);
        if (ix.behavior(b)) push_distinct(s.refs.behaviors, b);
      }
    if (n->at)
      if (auto r = file_ref_at(ix, *n->at)) refs.push_back(std::move(*r));
  }
  s.refs.files = first_six(std::move(refs));
  for (const auto* n : minors)
    short_list(s.pointers, n->title ? *n->title : n->claim, n->at ? pointer_at_of(ix, *n->at) : std::nullopt);
  short_list(s.prompts, "Laquelle de ces remarques mérite un commentaire ?");
  s.minutes = minutes_of(minors.size(), 2, 1);
  for (const auto* n : minors)
    if (auto f = focus_of_note_kind(n->kind)) s.focus.push_back(*f);
  // The focus comes from the files kept by first_six, so a file cut from the list adds no tag.
  for (const auto& r : s.refs.files)
    for (auto f : focus_of_path(ix, r.path)) s.focus.push_back(f);
  sort_focus(s.focus);
  return s;
}

// The numeric value of the enumerator is the sort key, so the declaration order of NoteSeverity
// decides which notes are read first.
int severity_order(vm::NoteSeverity s) { return static_cast<int>(s); }

}  // namespace

// Returns the lowest effort offered by the items that resolve in the view; unknown ids offer
// nothing. With no offer at all the result is empty: reading_steps then falls back to Exhaustif,
// while repair_step leaves the effort as it was.
std::optional<dm::Effort> effort_of(const ViewIndex& ix, const dm::StepRefs& refs) {
  std::optional<dm::Effort> best;
  auto offer = [&](dm::Effort e) {
    if (!best || e < *best) best = e;
  };
  for (const auto& id : refs.notes)
    if (const auto* n = ix.note(id))
      offer(n->severity == vm::NoteSeverity::High     ? dm::Effort::Survol
            : n->severity == vm::NoteSeverity::Medium ? dm::Effort::Essentiel
                                                      : dm::Effort::Approfondi);
  for (const auto& id : refs.behaviors)
    if (const auto* b = ix.behavior(id)) {
      if (index::is_risky(b->verdict)) offer(dm::Effort::Survol);
      else if (b->verdict == vm::Verdict::Intended || b->verdict == vm::Verdict::Same) offer(dm::Effort::Exhaustif);
      else offer(dm::Effort::Approfondi);
    }
  for (const auto& id : refs.changes)
    if (ix.change(id)) offer(dm::Effort::Essentiel);
  // Files, matrices, evidence and blind spots count only when no note, case or change resolved.
  // For example, a step about a Same case that also refers to an ordinary source file stays
  // Exhaustif, because the file's Approfondi is never offered.
  if (best) return best;
  for (const auto& f : refs.files)
    if (const auto* file = ix.file(f.path)) {
      const GroupKind k = file_kind(ix, *file);
      offer(k == GroupKind::Deps || k == GroupKind::Other ? dm::Effort::Exhaustif : dm::Effort::Approfondi);
    }
  for (const auto& id : refs.matrices)
    if (ix.matrix(id)) offer(dm::Effort::Approfondi);
  for (const auto& id : refs.evidence)
    if (ix.knows(index::Known::Evidence, id)) offer(dm::Effort::Exhaustif);
  for (const auto& k : refs.blind_spots)
    if (ix.knows(index::Known::BlindSpots, k)) offer(dm::Effort::Exhaustif);
  return best;
}

// A High note stops blocking once it is rejected, while a risky case blocks whatever the notes say
// about it. effort_of does not look at the note status, so the two can differ on a rejected note.
bool is_blocking(const ViewIndex& ix, const dm::StepRefs& refs) {
  for (const auto& id : refs.notes)
    if (const auto* n = ix.note(id))
      if (n->severity == vm::NoteSeverity::High && n->status != vm::NoteStatus::Rejected) return true;
  for (const auto& id : refs.behaviors)
    if (const auto* b = ix.behavior(id))
      if (index::is_risky(b->verdict)) return true;
  return false;
}

// The passes run in a fixed order because each one reads what the earlier ones recorded: `covered`
// keeps attached changes from getting their own step, `shown` does the same for cases, and
// `referenced` for matrices. Effort and rank are set last, once the references of every draft are
// final.
std::vector<dm::DiscoveryStep> reading_steps(const ViewIndex& ix) {
  const vm::ViewDocument& view = ix.view();
  std::vector<const vm::Note*> sorted;
  if (view.notes)
    for (const auto& n : *view.notes)
      if (n.status != vm::NoteStatus::Rejected) sorted.push_back(&n);
  // The stable sort keeps the view's order among notes of equal severity, which also settles which
  // of them takes a shared change.
  std::stable_sort(sorted.begin(), sorted.end(), [](const vm::Note* a, const vm::Note* b) {
    return severity_order(a->severity) < severity_order(b->severity);
  });

  // Each change that shares a case with a note goes with the first such note.
  std::unordered_map<std::string, std::vector<const vm::MrChange*>> attached;
  std::unordered_set<std::string> covered;
  if (view.changes)
    for (const auto& c : *view.changes) {
      // A change without cases cannot share one with a note, so it stays uncovered and gets its
      // own step below.
      if (!c.behaviors || c.behaviors->empty()) continue;
      bool done = false;
      for (const auto* n : sorted) {
        if (!n->behaviors) continue;
        for (const auto& nb : *n->behaviors) {
          if (std::find(c.behaviors->begin(), c.behaviors->end(), nb) != c.behaviors->end()) {
            attached[n->id].push_back(&c);
            covered.insert(c.id);
            done = true;
            break;
          }
        }
        // The inner break only leaves the cases of one note; this one leaves the notes, so a
        // change is attached once and to a single note.
        if (done) break;
      }
    }

  std::vector<Draft> drafts;
  std::unordered_set<std::string> shown;
  std::vector<const vm::Note*> minors;
  static const std::vector<const vm::MrChange*> none;
  auto add_note = [&](const vm::Note& n, const std::vector<const vm::MrChange*>& changes, Rank rank) {
    const auto cases = related_behaviors(ix, n, changes);
    for (const auto* b : cases) shown.insert(b->id);
    drafts.push_back(Draft{note_step(ix, n, changes, cases), rank});
  };
  for (const auto* n : sorted) {
    auto it = attached.find(n->id);
    // Both arms are lvalues of the same vector type, so the reference binds to the stored list or
    // to `none` without a copy.
    const auto& changes = it == attached.end() ? none : it->second;
    const auto cases = related_behaviors(ix, *n, changes);
    const bool risky =
        std::any_of(cases.begin(), cases.end(), [](const vm::Behavior* b) { return index::is_risky(b->verdict); });
    // A Low note leaves the group when it has a change or a risky case. Inside the group a risky
    // case could not set the blocking mark, since a NotesGroup step is not about one item.
    if (n->severity != vm::NoteSeverity::Low || !changes.empty() || risky)
      add_note(*n, changes, n->severity == vm::NoteSeverity::Medium ? Rank::MediumNote : Rank::OtherNote);
    else minors.push_back(n);
  }
  // A single minor note gets an ordinary note step; the group starts at two.
  if (minors.size() == 1) add_note(*minors[0], none, Rank::OtherNote);
  else if (minors.size() > 1) drafts.push_back(Draft{minor_group(ix, minors, shown), Rank::OtherNote});

  if (view.changes)
    for (const auto& c : *view.changes) {
      if (covered.count(c.id)) continue;
      if (c.behaviors)
        for (const auto& b : *c.behaviors) shown.insert(b);
      drafts.push_back(Draft{change_step(ix, c), Rank::Change});
    }
  if (view.behaviors)
    for (const auto& b : *view.behaviors) {
      // A case with the verdict Same gets no step of its own, even when nothing else shows it.
      if (shown.count(b.id) || b.verdict == vm::Verdict::Same) continue;
      drafts.push_back(Draft{case_step(ix, b), Rank::Case});
    }
  if (view.matrices) {
    std::unordered_set<std::string> referenced;
    // Only drafts about one item count here, so this scan has to follow the note, change and case
    // drafts.
    for (const auto& d : drafts)
      if (about_one_item(d.step.kind))
        for (const auto& m : d.step.refs.matrices) referenced.insert(m);
    for (const auto& m : *view.matrices)
      if (!referenced.count(m.id)) drafts.push_back(matrix_step(ix, m));
  }
  for (auto& d : group_steps(ix)) drafts.push_back(std::move(d));

  for (auto& d : drafts) {
    d.step.effort = effort_of(ix, d.step.refs).value_or(dm::Effort::Exhaustif);
    // Any mark left by the step builders is cleared first, so the mark depends on is_blocking
    // alone.
    d.step.blocking.reset();
    if (about_one_item(d.step.kind) && is_blocking(ix, d.step.refs)) {
      d.step.blocking = true;
      d.rank = Rank::Blocking;
    }
  }
  // Effort comes first and rank only breaks ties, so a Blocking step moves ahead only of steps
  // with the same effort. Drafts equal in both keep the order in which they were added, which for
  // notes is by severity.
  std::stable_sort(drafts.begin(), drafts.end(), [](const Draft& a, const Draft& b) {
    if (a.step.effort != b.step.effort) return a.step.effort < b.step.effort;
    return a.rank < b.rank;
  });
  std::vector<dm::DiscoveryStep> out;
  out.reserve(drafts.size());
  for (auto& d : drafts) out.push_back(std::move(d.step));
  return out;
}

}  // namespace vintrel_view::discovery::build
