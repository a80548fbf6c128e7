/*
 * Brings an organised discovery back in line with the view it describes and lists what was
 * changed. The chapters are moved out of the document into a map, repaired step by step, then
 * completed from a freshly computed discovery that serves as the source for missing steps. One
 * StepIds object goes through all these stages, so an id handed out early is known to the later
 * ones. Matrices are deduplicated after the last step is added, and progress is checked against
 * the rebuilt chapters at the very end.
 */
#include "view/discovery/validate.hpp"

#include <algorithm>
#include <map>

#include "core/text.hpp"
#include "view/discovery/build.hpp"

namespace vintrel_view::discovery::validate {

namespace {

namespace text = vintrel_core::text;
using dm::ChapterId;

bool about_one_item(dm::StepKind k) {
  return k == dm::StepKind::Note || k == dm::StepKind::Change || k == dm::StepKind::Behavior;
}

// A group step that refers to the item does not count: a blocking item needs a note, change or
// case step that lists it.
bool lists(const dm::DiscoveryStep& s, const index::BlockingItem& item) {
  if (!about_one_item(s.kind)) return false;
  const auto& ids = item.kind == index::BlockingItem::Kind::Note ? s.refs.notes : s.refs.behaviors;
  return std::find(ids.begin(), ids.end(), item.id) != ids.end();
}

// The result points into `d` and is null when the chapter is absent, so `d` must stay unchanged
// while it is in use.
const dm::DiscoveryChapter* chapter_in(const dm::Discovery& d, ChapterId id) {
  for (const auto& c : d.chapters)
    if (c.id == id) return &c;
  return nullptr;
}

// Keeps each id of `ids` that names a step and was not kept before; the number removed.
std::size_t tidy(std::vector<std::string>& ids, const std::unordered_set<std::string>& steps) {
  std::vector<std::string> kept;
  std::unordered_set<std::string> seen;
  for (auto& id : ids)
    if (steps.count(id) && seen.insert(id).second) kept.push_back(std::move(id));
  // Moved-from strings still count in ids.size(), so the difference is the number removed, unknown
  // and repeated ids together.
  const std::size_t removed = ids.size() - kept.size();
  ids = std::move(kept);
  return removed;
}

}  // namespace

// The first step to ask for an id keeps it, so the order of calls decides which one is renamed.
// The warning is filed under the old id and names the new one.
dm::DiscoveryStep give_unique_id(dm::DiscoveryStep step, StepIds& given, std::vector<Warning>& w) {
  std::string id = given.give(step.id);
  if (id != step.id) {
    Warning::make(w, step.id, "the id is used twice: this one became " + id);
    step.id = std::move(id);
  }
  return step;
}

namespace {

using Chapters = std::map<ChapterId, dm::DiscoveryChapter>;

// The chapters of `d` by id: a later chapter of the same id joins the first; the project chapter
// goes without a tour or when the reviewer knows the project.
Chapters chapters_by_id(dm::Discovery& d, std::vector<Warning>& w) {
  // The map is ordered by ChapterId, so the final document lists its chapters in the order of that
  // enum, whatever order they arrived in.
  Chapters chapters;
  for (auto& c : d.chapters) {
    auto it = chapters.find(c.id);
    if (it == chapters.end()) {
      chapters.emplace(c.id, std::move(c));
      continue;
    }
    w.push_back(
        Warning{"chapter " + std::string(chapter_name(c.id)) + " appears twice: its steps were joined", std::nullopt});
    // Only the steps move over; the title of the repeated chapter is discarded.
    for (auto& s : c.steps) it->second.steps.push_back(std::move(s));
  }
  if ((!d.tour || d.options.knows_project) && chapters.count(ChapterId::Project)) {
    chapters.erase(ChapterId::Project);
    w.push_back(Warning{"the project chapter needs a tour and a reviewer who does not know the project: it was dropped",
                        std::nullopt});
  }
  return chapters;
}

// Each chapter's title given or cut, its steps repaired (those beyond repair dropped) and given
// unique ids.
void repair_chapters(Chapters& chapters, const ViewIndex& ix, const vintrel_core::json::Value* view_value,
                     StepIds& given, std::vector<Warning>& w) {
  for (auto& [id, c] : chapters) {
    const std::string name(chapter_name(id));
    if (text::trim(c.title).empty()) {
      c.title = std::string(default_title(id));
      w.push_back(Warning{"chapter " + name + " has no title: « " + c.title + " » was put", std::nullopt});
    }
    if (text::char_count(c.title) > 120) {
      w.push_back(Warning{"the title of chapter " + name + " is longer than 120 characters: it was cut", std::nullopt});
      c.title = cut(c.title, 120);
    }
    std::vector<dm::DiscoveryStep> kept;
    // The repair runs first because it may replace an invalid id, and uniqueness has to be settled
    // on the final one.
    for (auto& s : c.steps)
      if (auto r = repair_step(std::move(s), id, ix, view_value, w))
        kept.push_back(give_unique_id(std::move(*r), given, w));
    c.steps = std::move(kept);
  }
}

// The computed steps of the context and wrap-up chapters that are missing, put back at their
// computed place.
void put_back_computed_steps(Chapters& chapters, const dm::Discovery& computed, StepIds& given,
                             std::vector<Warning>& w) {
  // Only these two chapters are completed in full. In the reading chapter just the steps for
  // blocking items come back, so other steps left out of it stay out.
  for (ChapterId id : {ChapterId::Context, ChapterId::Wrapup}) {
    const auto* source = chapter_in(computed, id);
    if (!source) continue;
    auto it = chapters.find(id);
    if (it == chapters.end())
      it = chapters.emplace(id, dm::DiscoveryChapter{id, std::string(default_title(id)), {}}).first;
    auto& steps = it->second.steps;
    for (std::size_t i = 0; i < source->steps.size(); ++i) {
      const auto& step = source->steps[i];
      // Steps are matched by id within the same chapter, whatever else was edited in them.
      if (std::any_of(steps.begin(), steps.end(), [&](const dm::DiscoveryStep& s) { return s.id == step.id; }))
        continue;
      Warning::make(w, step.id, "missing: the computed step was put back");
      auto copy = give_unique_id(step, given, w);
      // Inserting in ascending order restores the computed sequence: with A, B, C computed and
      // only C present, A goes to 0 and B to 1, giving A, B, C. The min keeps the position inside
      // a chapter shorter than the computed index, where the step is appended.
      steps.insert(steps.begin() + static_cast<std::ptrdiff_t>(std::min(i, steps.size())), std::move(copy));
    }
  }
}

// A blocking item of the view that no reading step lists: the computed step that lists it, put
// back at the head of the reading chapter.
void put_back_blocking_steps(Chapters& chapters, const dm::Discovery& computed,
                             const vintrel_view::model::ViewDocument& view, StepIds& given, std::vector<Warning>& w) {
  const auto* computed_reading = chapter_in(computed, ChapterId::Reading);
  std::vector<dm::DiscoveryStep> put_back;
  for (const auto& item : index::blocking_items(view)) {
    // Steps already waiting to be put back are checked too, so one computed step that lists two
    // blocking items is added once.
    bool covered = std::any_of(put_back.begin(), put_back.end(), [&](const auto& s) { return lists(s, item); });
    if (auto it = chapters.find(ChapterId::Reading); it != chapters.end())
      covered = covered || std::any_of(it->second.steps.begin(), it->second.steps.end(),
                                       [&](const auto& s) { return lists(s, item); });
    if (covered || !computed_reading) continue;
    for (const auto& s : computed_reading->steps)
      if (lists(s, item)) {
        Warning::make(w, s.id, item.text() + " is blocking and had no step: the computed step was put back");
        put_back.push_back(give_unique_id(s, given, w));
        // The first computed step that lists the item is enough.
        break;
      }
  }
  if (put_back.empty()) return;
  auto it = chapters.find(ChapterId::Reading);
  if (it == chapters.end())
    it = chapters.emplace(ChapterId::Reading, dm::DiscoveryChapter{ChapterId::Reading, "La lecture", {}}).first;
  auto& steps = it->second.steps;
  // The steps are gathered first and inserted as one block, which keeps the order of the blocking
  // items; inserting each at the head in turn would reverse it.
  steps.insert(steps.begin(), std::make_move_iterator(put_back.begin()), std::make_move_iterator(put_back.end()));
}

// The matrices of the reading chapter's matrix steps that a note, change or case step already
// shows are dropped; a matrix step left without one goes.
void drop_matrices_shown(Chapters& chapters, std::vector<Warning>& w) {
  // This has to follow put_back_blocking_steps, because a step put back there may show matrices of
  // its own.
  auto it = chapters.find(ChapterId::Reading);
  if (it == chapters.end()) return;
  auto& steps = it->second.steps;
  std::unordered_set<std::string> shown;
  for (const auto& s : steps)
    if (about_one_item(s.kind)) shown.insert(s.refs.matrices.begin(), s.refs.matrices.end());
  std::vector<dm::DiscoveryStep> kept;
  for (auto& s : steps) {
    if (s.kind != dm::StepKind::Matrix) {
      kept.push_back(std::move(s));
      continue;
    }
    // With nothing to filter, or nothing shown elsewhere, the list is left as it is.
    if (!s.refs.matrices.empty() && !shown.empty()) {
      std::vector<std::string> own;
      for (auto& m : s.refs.matrices) {
        if (shown.count(m)) {
          Warning::make(w, s.id, "matrix " + m + " is already shown by a note, change or case step: reference dropped");
          continue;
        }
        own.push_back(std::move(m));
      }
      s.refs.matrices = std::move(own);
    }
    // This also catches matrix steps that already had no matrix on arrival.
    if (s.refs.matrices.empty()) {
      Warning::make(w, s.id, "a matrix step without a matrix of its own: it was dropped");
      continue;
    }
    kept.push_back(std::move(s));
  }
  steps = std::move(kept);
}

// The progress of `d` keeps only the steps it still holds, each listed once.
void tidy_progress(dm::Discovery& d, std::vector<Warning>& w) {
  // Ids are collected from the final chapters, so a step that was dropped, or whose id was changed
  // during the repair, counts as gone here.
  std::unordered_set<std::string> ids;
  for (const auto& c : d.chapters)
    for (const auto& s : c.steps) ids.insert(s.id);
  auto& progress = d.progress;
  if (progress.current && !ids.count(*progress.current)) {
    w.push_back(Warning{"progress: the current step " + *progress.current + " no longer exists", std::nullopt});
    progress.current.reset();
  }
  const std::pair<std::vector<std::string>*, std::string_view> lists_of[] = {
      {&progress.seen, "seen"}, {&progress.read, "read"}, {&progress.added, "added"}};
  for (const auto& [list, label] : lists_of)
    if (const std::size_t n = tidy(*list, ids))
      w.push_back(Warning{
          "progress: " + std::to_string(n) + " " + std::string(label) + " step(s) no longer exist or were listed twice",
          std::nullopt});
}

}  // namespace

Validated validate(dm::Discovery d, const vintrel_view::model::ViewDocument& view) {
  const ViewIndex ix(view);
  std::vector<Warning> w;
  std::optional<vintrel_core::json::Value> view_value;
  // The view is serialized only if some step has blocks, since only the block repair reads that
  // value; otherwise a null pointer is passed on.
  const bool any_blocks = std::any_of(d.chapters.begin(), d.chapters.end(), [](const dm::DiscoveryChapter& c) {
    return std::any_of(c.steps.begin(), c.steps.end(), [](const dm::DiscoveryStep& s) { return !s.blocks.empty(); });
  });
  if (any_blocks) view_value = view.serialize();

  // This moves the chapters out of `d`, so d.chapters must not be read again until it is refilled
  // below. The options and the creation date stay in place for the computed build.
  Chapters chapters = chapters_by_id(d, w);
  StepIds given;
  repair_chapters(chapters, ix, view_value ? &*view_value : nullptr, given, w);
  const dm::Discovery computed = build::build(view, d.options, nullptr, d.created_at);
  put_back_computed_steps(chapters, computed, given, w);
  put_back_blocking_steps(chapters, computed, view, given, w);
  drop_matrices_shown(chapters, w);

  d.chapters.clear();
  // Empty chapters are left out only now, after the missing steps have had their chance to fill
  // them.
  for (auto& [id, c] : chapters)
    if (!c.steps.empty()) d.chapters.push_back(std::move(c));
  // This needs the refilled d.chapters: run before that, it would find no step and clear the
  // reviewer's progress.
  tidy_progress(d, w);
  return Validated{std::move(d), std::move(w)};
}

}  // namespace vintrel_view::discovery::validate
