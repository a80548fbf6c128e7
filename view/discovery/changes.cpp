// The steps of changes no note took, of cases no earlier step showed, and of matrices no note,
// change or case step refers to.
#include <algorithm>

#include "core/text.hpp"
#include "view/discovery/steps.hpp"
#include "view/discovery/wording.hpp"

namespace vintrel_view::discovery::build {

namespace {

namespace text = vintrel_core::text;
using vm::Verdict;

// `asked` changes the sentence only for Intended and Contrary. The switch has no default, so a
// compiler can point out a verdict added later without a sentence.
std::string_view change_text(Verdict v, bool asked) {
  switch (v) {
    case Verdict::Intended:
      return asked ? "Demandé par la spec, et fait comme prévu." : "Pas demandé par la spec, mais voulu.";
    case Verdict::Contrary:
      return asked ? "Demandé par la spec, mais la MR ne fait pas ce qu'elle dit."
                   : "La MR va contre ce que la spec attend.";
    case Verdict::Breaks: return "Non demandé : casse un comportement qui marchait avant la MR.";
    case Verdict::Extra: return "Non demandé : la MR ajoute ce comportement en plus.";
    case Verdict::Latent: return "Un effet qui ne se voit pas encore, mais qui peut se déclencher.";
    case Verdict::Risk: return "Un changement à risque, à regarder de près.";
    case Verdict::Same: return "Rien ne change pour l'utilisateur.";
    case Verdict::Unknown: return "vintrel n'a pas pu dire si c'est voulu : à juger sur le code.";
  }
  return "";
}

std::string_view case_text(Verdict v) {
  switch (v) {
    case Verdict::Intended: return "Le cas tel que la spec le demande.";
    case Verdict::Contrary:
    case Verdict::Breaks:
    case Verdict::Risk: return "Un cas où la MR change ce que le code fait.";
    case Verdict::Extra: return "Un cas que la MR ajoute sans qu'on le lui demande.";
    case Verdict::Latent: return "Un cas qui ne se déclenche pas encore, mais pourrait.";
    default: return "vintrel n'a pas pu dire si ce cas est voulu.";
  }
}

// The title of a change: its first sentence, or the whole without trailing full stops.
std::string change_title(std::string_view t) {
  // The stop must be followed by a space, so "Passe en v1.2 partout" is not cut at the dot.
  // "Ajoute un cache. Il expire." gives "Ajoute un cache".
  if (const std::size_t stop = t.find(". "); stop != std::string_view::npos) return std::string(t.substr(0, stop));
  while (!t.empty() && t.back() == '.') t.remove_suffix(1);
  return std::string(t);
}

}  // namespace

dm::DiscoveryStep change_step(const ViewIndex& ix, const vm::MrChange& change) {
  const std::string_view trimmed = text::trim(change.text);
  const std::string title = change_title(trimmed);
  auto s = new_step("change-" + change.id, dm::StepKind::Change, title, change_text(change.verdict, change.asked));
  // The extra 1 allows for a single final full stop. "Fait X." is 7 bytes against a title of 6, so
  // no text is added, as it would only repeat the title; "Fait X. Puis Y." is 15 bytes and is kept
  // as text.
  if (trimmed.size() > title.size() + 1) s.text = text::clip(trimmed, 1200);

  // Ids the index does not know are dropped here, so the references, files and pointers below rest
  // only on cases that exist in the view.
  std::vector<const vm::Behavior*> cases;
  if (change.behaviors)
    for (const auto& id : *change.behaviors)
      if (const auto* b = ix.behavior(id)) cases.push_back(b);
  s.refs.changes.push_back(change.id);
  for (const auto* b : cases) s.refs.behaviors.push_back(b->id);
  s.refs.criteria = related_criteria(ix, std::nullopt, {&change}, cases);
  // The change's own location goes in before those of its cases, which puts it at the head of the
  // list given to `first_six`. Locations that `file_ref_at` cannot resolve are skipped.
  std::vector<dm::FileRef> refs;
  if (change.at)
    if (auto r = file_ref_at(ix, *change.at)) refs.push_back(std::move(*r));
  for (const auto* b : cases)
    if (b->at)
      for (const auto& l : *b->at)
        if (auto r = file_ref_at(ix, l)) refs.push_back(std::move(*r));
  s.refs.files = first_six(std::move(refs));
  // Reads the behavior references, so it must come after they are filled. In the same way, the
  // minutes and the focus below need `s.refs.files` to be set.
  s.refs.matrices = matrices_about(ix, s.refs.behaviors);

  // Walks the view's criteria rather than the step's references, so the pointers follow the view's
  // order.
  if (ix.view().criteria)
    for (const auto& c : *ix.view().criteria)
      if (std::find(s.refs.criteria.begin(), s.refs.criteria.end(), c.id) != s.refs.criteria.end())
        short_list(s.pointers, c.label + " : " + std::string(status_word(c.status)));
  for (const auto* b : cases)
    if (index::is_risky(b->verdict)) short_list(s.pointers, "Cas : " + b->input.label);

  if (change.at)
    short_list(s.prompts, "Pourquoi la MR change-t-elle `" + std::string(file_name(change.at->path)) + "` ?");
  short_list(s.prompts, "Qui est touché par ce changement ?");
  s.minutes = minutes_of(lines_of(ix, s.refs), 30, 2);
  s.focus = focus_with_behavior(ix, s.refs.files);
  return s;
}

dm::DiscoveryStep case_step(const ViewIndex& ix, const vm::Behavior& b) {
  // The case's own reason comes first; the general sentence for its verdict is used only when
  // there is none.
  auto s = new_step("behavior-" + b.id, dm::StepKind::Behavior, b.input.label,
                    b.why ? std::string_view(*b.why) : case_text(b.verdict));
  if (b.explain) s.text = trimmed_clip(*b.explain, 1200);
  s.refs.behaviors.push_back(b.id);
  s.refs.criteria = related_criteria(ix, std::nullopt, {}, {&b});
  // A door the index does not know is left out, so the step does not refer to something absent
  // from the view.
  if (b.input.door && ix.knows(index::Known::Doors, *b.input.door)) s.refs.doors.push_back(*b.input.door);
  std::vector<dm::FileRef> refs;
  if (b.at)
    for (const auto& l : *b.at)
      if (auto r = file_ref_at(ix, l)) refs.push_back(std::move(*r));
  s.refs.files = first_six(std::move(refs));
  s.refs.matrices = matrices_about(ix, {b.id});

  // An unset `absent` counts as present, so the output is shown; only an explicit true gives the
  // "did not exist" wording. The line for the state after the MR works the same way.
  short_list(s.pointers, b.base.absent.value_or(false) ? std::string("Avant la MR : n'existait pas")
                                                       : "Avant la MR : " + b.base.out);
  short_list(s.pointers, b.head.absent.value_or(false) ? std::string("Après la MR : n'existe plus")
                                                       : "Après la MR : " + b.head.out);
  if (b.expected) short_list(s.pointers, "Attendu : " + b.expected->out);
  short_list(s.prompts, "Quel code produit « " + trimmed_clip(b.head.out, 80) + " » après la MR ?");
  short_list(s.prompts, "Quel test couvre ce cas ?");
  s.minutes = minutes_of(lines_of(ix, s.refs), 30, 2);
  s.focus = focus_with_behavior(ix, s.refs.files);
  return s;
}

Draft matrix_step(const ViewIndex& ix, const vm::Matrix& m) {
  std::vector<const vm::Cell*> cells;
  for (const auto& c : m.cells) {
    // Cells outside the grid are skipped. This is what makes the unchecked `m.rows[c->r]` and
    // `m.cols[c->c]` below valid: with 3 rows, a cell at row 3 is dropped.
    if (c.r >= m.rows.size() || c.c >= m.cols.size()) continue;
    // A verdict, when given, decides alone, even if both texts are equal; without one, the cell
    // has moved when its texts differ.
    const bool moved = c.verdict ? *c.verdict != Verdict::Same : c.base != c.head;
    if (moved) cells.push_back(&c);
  }
  const std::string grid = m.row_label && m.col_label ? *m.row_label + " × " + *m.col_label : "la grille";
  // Counts the positions of the grid, not the cells listed: 3 rows by 4 columns give 12 even if
  // only 5 cells are described. The cast keeps the product in 64 bits.
  const std::uint64_t area = static_cast<std::uint64_t>(m.rows.size()) * m.cols.size();
  auto s = new_step("matrix-" + m.id, dm::StepKind::Matrix, m.title,
                    counted(cells.size(), "case change", "cases changent") + " sur " + std::to_string(area) + " : " +
                        grid + ", avant puis après la MR.");
  s.refs.matrices.push_back(m.id);
  std::vector<dm::FileRef> refs;
  // Goes through `m.cells`, not the filtered `cells`, so the location of a cell that did not
  // change is referenced too.
  for (const auto& c : m.cells)
    if (c.at)
      if (auto r = file_ref_at(ix, *c.at)) refs.push_back(std::move(*r));
  s.refs.files = first_six(std::move(refs));
  // Puts risky cells first and keeps the given order otherwise: A, B (risky), C, D (risky) become
  // B, D, A, C. It must run before the pointers and the prompt, which take `cells` from the front.
  std::stable_sort(cells.begin(), cells.end(), [](const vm::Cell* a, const vm::Cell* b) {
    const bool ra = a->verdict && index::is_risky(*a->verdict);
    const bool rb = b->verdict && index::is_risky(*b->verdict);
    return ra && !rb;
  });
  for (const auto* c : cells)
    short_list(s.pointers, m.rows[c->r] + " × " + m.cols[c->c] + " : " + c->base + " → " + c->head,
               c->at ? pointer_at_of(ix, *c->at) : std::nullopt);
  // `cells[0]` exists only if something moved; after the sort it is a risky cell whenever there is
  // one.
  if (!cells.empty())
    short_list(s.prompts, "Quel code décide de « " + trimmed_clip(m.rows[cells[0]->r], 60) + " × " +
                              trimmed_clip(m.cols[cells[0]->c], 60) + " » après la MR ?");
  // The time grows with the number of changed cells, where the change and case steps go by lines
  // of code.
  s.minutes = minutes_of(cells.size(), 6, 1);
  s.focus = focus_with_behavior(ix, s.refs.files);
  return Draft{std::move(s), Rank::Matrix};
}

}  // namespace vintrel_view::discovery::build
