// The scenario's frame: the project, context and wrap-up chapters, and the assembly of the
// document (empty chapters removed, identifiers made unique, digest, progress, organiser).
#include "view/discovery/build.hpp"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <system_error>
#include <unordered_set>

#include "core/glob.hpp"
#include "core/parallel.hpp"
#include "core/text.hpp"
#include "view/discovery/digest.hpp"
#include "view/discovery/wording.hpp"

namespace vintrel_view::discovery::build {

namespace {

using dm::StepKind;

// The first `max` of `items`, joined by ", ".
std::string joined(const std::vector<std::string>& items, std::size_t max = SIZE_MAX) {
  // `first` requires a count no larger than the span, hence the clamp: with a `max` of 4, six
  // items give the first four and two items give both.
  return vintrel_core::text::join(std::span(items).first(std::min(max, items.size())), ", ");
}

// The nodes of the flow that match a changed file (its path or its former path).
std::vector<const dm::TourNode*> touched_nodes(const dm::ProjectTour& tour, const std::vector<vm::File>& files) {
  // The pointers lead into `tour.flow.nodes`, so they hold only while `tour` lives and its node
  // list is unchanged. They come out in flow order.
  std::vector<const dm::TourNode*> out;
  for (const auto& node : tour.flow.nodes) {
    // Patterns that `glob_error` rejects are left out one by one, so a bad pattern does not cost
    // the node its good ones. A node left with none is skipped.
    std::vector<std::string> usable;
    for (const auto& p : node.paths)
      if (!vintrel_core::glob::glob_error(p)) usable.push_back(p);
    if (usable.empty()) continue;
    const auto m = vintrel_core::glob::Matcher::lenient(usable);
    for (const auto& f : files) {
      if (f.status == vm::FileStatus::Outside) continue;
      if (m.matches(f.path) || (f.old_path && m.matches(*f.old_path))) {
        out.push_back(&node);
        // One matching file is enough; going on would list the same node once per matching file.
        break;
      }
    }
  }
  return out;
}

// Returns the same four steps in the same order for any view: the request, the changes, the plan
// and the recap. Missing criteria or changes alter only wording, references and pointers, so this
// chapter is never empty.
std::vector<dm::DiscoveryStep> context_steps(const vm::ViewDocument& view) {
  // Empty lists take the place of absent ones, so the loops below need no presence check. They are
  // static because `criteria` and `changes` are references that may bind to them.
  static const std::vector<vm::Criterion> no_criteria;
  static const std::vector<vm::MrChange> no_changes;
  const auto& criteria = view.criteria ? *view.criteria : no_criteria;
  const auto& changes = view.changes ? *view.changes : no_changes;
  const vm::Brief& brief = view.brief;
  std::vector<dm::DiscoveryStep> out;

  // What is asked.
  const std::size_t n = criteria.size();
  std::size_t met = 0;
  for (const auto& c : criteria)
    if (c.status == vm::CriterionStatus::Met) ++met;
  // `met` never exceeds `n`, so the unsigned subtraction cannot wrap: 5 criteria with 3 met leave
  // 2 to look at. With no criterion at all, the sentence sends the reader to the description
  // instead.
  std::string why = n == 0 ? "Aucun critère écrit : la demande se lit dans la description de la MR."
                           : counted(n, "critère", "critères") + " : " + counted(met, "rempli", "remplis") + ", " +
                                 std::to_string(n - met) + " à regarder.";
  auto asked = new_step("context-asked", StepKind::ContextAsked, "Ce qui est demandé", why);
  if (brief.author_says) asked.text = trimmed_clip(*brief.author_says, 1200);
  // The references take in all the criteria, while the pointers below name only those not met,
  // with their status.
  for (const auto& c : criteria) asked.refs.criteria.push_back(c.id);
  for (const auto& c : criteria)
    if (c.status != vm::CriterionStatus::Met)
      short_list(asked.pointers, c.label + " : " + std::string(status_word(c.status)));
  short_list(asked.prompts, "Quel critère est le plus risqué ?");
  asked.minutes = 2;
  out.push_back(std::move(asked));

  // What the merge request does.
  std::size_t unasked = 0;
  for (const auto& c : changes)
    if (!c.asked) ++unasked;
  // The brief's own summary wins; the counts serve only when it is absent, for example 4 changes
  // of which 1 was not asked for.
  why = brief.summary ? *brief.summary
                      : counted(changes.size(), "changement", "changements") + ", dont " +
                            counted(unasked, "non demandé", "non demandés") + ".";
  auto does = new_step("context-changes", StepKind::ContextChanges, "Ce que fait la MR", why);
  does.text = trimmed_clip(brief.text, 1200);
  if (brief.risks)
    for (const auto& r : *brief.risks) {
      // Stays null when no note bears the risk's id; such a risk is left out, as is one whose note
      // was rejected. The scan does not stop at a match, so if two notes shared an id the last one
      // would decide.
      const vm::Note* note = nullptr;
      if (view.notes)
        for (const auto& nt : *view.notes)
          if (nt.id == r) note = &nt;
      if (note && note->status != vm::NoteStatus::Rejected) does.refs.notes.push_back(r);
    }
  for (const auto& c : changes) does.refs.changes.push_back(c.id);
  for (const auto& c : changes)
    if (!c.asked) short_list(does.pointers, "Non demandé : " + c.text);
  short_list(does.prompts, "Lequel de ces changements est le plus risqué ?");
  does.minutes = 2;
  out.push_back(std::move(does));

  out.push_back(new_step("context-plan", StepKind::ContextPlan, "Le plan de lecture",
                         "Les étapes à venir, dans l'ordre, avec le temps estimé : les points "
                         "bloquants d'abord."));

  // Carries the change and criterion references of the first two steps again, but no notes,
  // pointers or prompts. Without a summary, its introduction is a shorter clip (300) of the text
  // that is clipped at 1200 below.
  auto recap = new_step("context-recap", StepKind::ContextRecap, "Rappel : la demande et la MR",
                        brief.summary ? *brief.summary : trimmed_clip(brief.text, 300));
  recap.text = trimmed_clip(brief.text, 1200);
  for (const auto& c : changes) recap.refs.changes.push_back(c.id);
  for (const auto& c : criteria) recap.refs.criteria.push_back(c.id);
  out.push_back(std::move(recap));
  return out;
}

dm::DiscoveryStep wrapup_step(const vm::ViewDocument& view) {
  auto s = new_step("wrapup", StepKind::Wrapup, "Le bilan",
                    "Ce qui a été lu, vos commentaires et vos questions, et ce qui reste à décider.");
  // Only notes that carry a question and were not rejected are brought back here; other notes do
  // not appear in this step.
  if (view.notes)
    for (const auto& n : *view.notes)
      if (n.question && n.status != vm::NoteStatus::Rejected) s.refs.notes.push_back(n.id);
  s.minutes = 2;
  return s;
}

}  // namespace

// The summary and "where" steps are always made, the modules and glossary steps only when the tour
// has entries for them. A tour with neither gives two steps.
std::vector<dm::DiscoveryStep> project_steps(const dm::ProjectTour& tour, const std::vector<vm::File>& files) {
  std::vector<dm::DiscoveryStep> out;
  auto summary = new_step("project-summary", StepKind::ProjectSummary, "Le projet en une phrase", tour.summary);
  if (!tour.audience.empty()) short_list(summary.pointers, "Pour : " + joined(tour.audience));
  short_list(summary.prompts, "Comment une requête traverse-t-elle le projet ?");
  summary.minutes = 2;
  out.push_back(std::move(summary));

  if (!tour.modules.empty()) {
    std::vector<std::string> labels;
    for (const auto& m : tour.modules) labels.push_back(m.label);
    // The count covers all the modules but the list stops at four labels: seven modules are
    // announced as seven, with the first four named.
    auto modules = new_step("project-modules", StepKind::ProjectModules, "Les grandes briques",
                            counted(labels.size(), "brique", "briques") + " : " + joined(labels, 4) + ".");
    if (!tour.stack.empty()) short_list(modules.pointers, "Stack : " + joined(tour.stack));
    out.push_back(std::move(modules));
  }
  if (!tour.glossary.empty())
    out.push_back(new_step("project-glossary", StepKind::ProjectGlossary, "Les mots du projet",
                           counted(tour.glossary.size(), "mot", "mots") + " que la MR emploie."));

  const auto touched = touched_nodes(tour, files);
  std::string why = "La MR ne touche aucune des briques de la carte.";
  if (!touched.empty()) {
    std::vector<std::string> labels;
    for (const auto* node : touched) {
      // The label shown is that of the first node in the flow with this id, so nodes sharing an id
      // are named alike. The search always succeeds, since `node` is itself in that list.
      const dm::TourNode* first = node;
      for (const auto& other : tour.flow.nodes)
        if (other.id == node->id) {
          first = &other;
          break;
        }
      labels.push_back(first->label);
    }
    why = "La MR touche " + counted(touched.size(), "brique", "briques") + " : " + joined(labels) + ".";
  }
  out.push_back(new_step("project-where", StepKind::ProjectWhere, "Où se trouve la MR", why));
  return out;
}

dm::Discovery build(const vm::ViewDocument& view, const dm::DiscoveryOptions& options, const dm::ProjectTour* tour,
                    const std::string& now) {
  // The view's digest (the whole view written out) is worked out beside the steps: both only
  // read the view.
  std::string digest;
  // Written by the thread and read only after the join, like `digest`.
  std::exception_ptr digest_failed;  // what working it out threw, thrown here after the join
  // Joins on every way out, including an exception thrown while the steps are built. It is
  // declared after `digest` and `digest_failed`, so it is destroyed before them and the thread
  // never writes to a dead variable. The `joinable` test leaves alone a thread already joined
  // below.
  struct Beside {
    std::optional<vintrel_core::parallel::Thread> thread;
    ~Beside() {
      if (thread && thread->joinable()) thread->join();
    }
  } beside;
  try {
    beside.thread.emplace([&digest, &digest_failed, &view] {
      try {
        digest = view_digest(view);
      } catch (...) {
        digest_failed = std::current_exception();
      }
    });
  } catch (const std::system_error&) {
    // When the thread cannot be started, the digest is worked out here before going on;
    // `beside.thread` is then empty and the later join is skipped.
    digest = view_digest(view);
  }
  const ViewIndex ix(view);
  dm::Discovery d;
  // Guards both uses of `*tour` below: a null tour, or a reader who knows the project, gives no
  // project chapter and no tour reference.
  const bool with_project = tour && !options.knows_project;
  if (with_project) d.chapters.push_back({dm::ChapterId::Project, "Le projet", project_steps(*tour, view.files)});
  d.chapters.push_back({dm::ChapterId::Context, "Le contexte", context_steps(view)});
  d.chapters.push_back({dm::ChapterId::Reading, "La lecture", reading_steps(ix)});
  d.chapters.push_back({dm::ChapterId::Wrapup, "Le bilan", {wrapup_step(view)}});
  // Only the reading chapter can be empty here, as the other builders always return at least one
  // step.
  std::erase_if(d.chapters, [](const dm::DiscoveryChapter& c) { return c.steps.empty(); });

  // One `StepIds` serves all the chapters, so an id is checked against those of the whole document
  // and not just of its own chapter. Any code that refers to steps by id must run after this loop.
  StepIds given;
  for (auto& c : d.chapters)
    for (auto& s : c.steps) s.id = given.give(s.id);

  d.created_at = now;
  d.options = options;
  // The join must come before `digest_failed` and `digest` are read; reading them earlier would
  // race with the thread.
  if (beside.thread) beside.thread->join();
  if (digest_failed) std::rethrow_exception(digest_failed);
  d.view_digest = std::move(digest);
  if (with_project) d.tour = dm::TourRef{tour->repo, tour->commit, tour->created_at};
  d.progress = dm::DiscoveryProgress::make(now);
  d.organiser = builder_prov();
  return d;
}

}  // namespace vintrel_view::discovery::build
