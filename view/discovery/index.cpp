/*
 * Indexes one view by id and path, picks out its blocking items and gives steps their common form.
 * The maps and sets of the index hold keys and pointers that lead into the view, so the view must
 * stay in place and unchanged while they are used. `new_step` cleans and clips what it is given;
 * the caller then fills the refs, and adds pointers and prompts through `short_list`, which
 * refuses a fourth. Making ids unique is a separate task, left to `StepIds`.
 */
#include "view/discovery/index.hpp"

#include <algorithm>

#include "core/text.hpp"
#include "core/classify.hpp"

namespace vintrel_view::discovery {

namespace text = vintrel_core::text;

namespace index {

// A list missing from the view leaves its map or set empty, so a lookup there finds nothing and
// needs no special case.
ViewIndex::ViewIndex(const vm::ViewDocument& view) : view_(&view) {
  if (view.notes)
    for (const auto& n : *view.notes) notes_[n.id] = &n;
  if (view.changes)
    for (const auto& c : *view.changes) changes_[c.id] = &c;
  if (view.behaviors)
    for (const auto& b : *view.behaviors) behaviors_[b.id] = &b;
  if (view.matrices)
    for (const auto& m : *view.matrices) matrices_[m.id] = &m;
  for (const auto& f : view.files) files_[f.path] = &f;
  if (view.criteria)
    for (const auto& c : *view.criteria) criteria_.insert(c.id);
  if (view.doors)
    for (const auto& d : *view.doors) doors_.insert(d.id);
  if (view.evidence)
    for (const auto& e : *view.evidence) evidence_.insert(e.id);
  if (view.blind_spots)
    for (const auto& b : *view.blind_spots) blind_spots_.insert(b.kind);
}

bool ViewIndex::knows(Known list, std::string_view id) const {
  switch (list) {
    case Known::Notes: return notes_.count(id) != 0;
    case Known::Changes: return changes_.count(id) != 0;
    case Known::Behaviors: return behaviors_.count(id) != 0;
    case Known::Criteria: return criteria_.count(id) != 0;
    case Known::Doors: return doors_.count(id) != 0;
    case Known::Evidence: return evidence_.count(id) != 0;
    case Known::BlindSpots: return blind_spots_.count(id) != 0;
    case Known::Matrices: return matrices_.count(id) != 0;
  }
  // Each enumerator returns above; this answers for a value outside the enum.
  return false;
}

// `former` only views the old path owned by the file's record. A path that the view does not hold
// is still classified, from the path alone.
std::string_view ViewIndex::category(std::string_view path) const {
  std::optional<std::string_view> former;
  if (const auto* f = file(path); f && f->old_path) former = *f->old_path;
  return vintrel_core::classify::to_string(
      vintrel_core::classify::Classifier::builtin().category_of_change(path, former, false));
}

std::string BlockingItem::text() const { return (kind == Kind::Note ? "note " : "behavior ") + id; }

bool is_risky(vm::Verdict v) {
  return v == vm::Verdict::Contrary || v == vm::Verdict::Breaks || v == vm::Verdict::Risk;
}

std::vector<BlockingItem> blocking_items(const vm::ViewDocument& view) {
  std::vector<BlockingItem> out;
  if (view.notes)
    for (const auto& n : *view.notes)
      if (n.severity == vm::NoteSeverity::High && n.status != vm::NoteStatus::Rejected)
        out.push_back({BlockingItem::Kind::Note, n.id});
  if (view.behaviors)
    for (const auto& b : *view.behaviors)
      if (is_risky(b.verdict)) out.push_back({BlockingItem::Kind::Behavior, b.id});
  return out;
}

}  // namespace index

// Counts decoded characters, not bytes: `src/été.c` becomes `src/-t-.c`, each two-byte letter
// giving one dash. The result is plain ASCII, so it can be cut at any byte, as `StepIds::give`
// does.
std::string step_id(std::string_view s) {
  std::string out;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < s.size() && chars < 160; ++chars) {
    const auto d = text::decode_at(s, i);
    const char32_t c = d.cp;
    // An invalid sequence becomes a dash too. What passes is ASCII, so the cast to `char` loses
    // nothing.
    const bool keep = d.valid && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                  c == '.' || c == '_' || c == '/' || c == '-');
    out += keep ? static_cast<char>(c) : '-';
    i += d.len;
  }
  return out;
}

// Asked three times for `a`, it answers `a`, `a-2`, `a-3`. Had `a-2` been given as an id of its
// own before, the second answer would be `a-3`, because each candidate is tried against all the
// ids given.
std::string StepIds::give(const std::string& id) {
  if (given_.insert(id).second) return id;
  // The numbers up to the one reached are taken, and stay so: the search goes on from there.
  auto& n = reached_.try_emplace(id, 1).first->second;
  // `n` is a reference into `reached_`, so the search moves the stored number along. It starts at
  // 1 and is raised before use, hence a first suffix of 2.
  for (++n;; ++n) {
    const std::string suffix = "-" + std::to_string(n);
    // The longer the suffix, the shorter the part kept: 158 characters before `-2`, 157 before
    // `-10`.
    const std::size_t room = 160 - suffix.size();
    std::string candidate = id.substr(0, std::min(id.size(), room)) + suffix;
    if (given_.insert(candidate).second) return candidate;
  }
}

vm::Prov builder_prov() {
  vm::Prov p;
  p.k = vm::ProvKind::Calc;
  p.by = "vintrel";
  return p;
}

std::string trimmed_clip(std::string_view s, std::size_t max) { return text::clip(text::trim(s), max); }

// The id is cleaned but not made unique. Minutes and effort are starting values that a caller may
// replace, as `group_steps` does with the minutes.
dm::DiscoveryStep new_step(std::string_view id, dm::StepKind kind, std::string_view title, std::string_view why) {
  dm::DiscoveryStep s;
  s.id = step_id(id);
  s.chapter = dm::chapter_of(kind);
  s.kind = kind;
  s.title = trimmed_clip(title, 120);
  s.why = trimmed_clip(why, 300);
  s.minutes = 1;
  s.effort = dm::Effort::Survol;
  s.prov = builder_prov();
  return s;
}

void short_list(std::vector<std::string>& list, std::string_view candidate) {
  if (list.size() >= 3) return;
  std::string t = trimmed_clip(candidate, 200);
  if (!t.empty()) list.push_back(std::move(t));
}

void short_list(std::vector<dm::Pointer>& list, std::string_view candidate, std::optional<dm::PointerAt> at) {
  if (list.size() >= 3) return;
  std::string t = trimmed_clip(candidate, 200);
  // A blank text is dropped together with its place and uses up none of the three positions.
  if (!t.empty()) list.push_back(dm::Pointer{std::move(t), std::move(at)});
}

std::vector<dm::FileRef> merge_file_refs(const std::vector<dm::FileRef>& refs) {
  std::vector<dm::FileRef> out;
  for (const auto& r : refs) {
    auto kept = std::find_if(out.begin(), out.end(), [&](const dm::FileRef& k) { return k.path == r.path; });
    if (kept == out.end()) {
      out.push_back(r);
      continue;
    }
    // A missing hunk list on either side wins over a precise one. Hunks 1 and 2 merged with 2 and
    // 5 give 1, 2 and 5; merged with a reference that has no list, they give no list.
    if (!kept->hunks || !r.hunks) {
      kept->hunks.reset();
    } else {
      for (auto h : *r.hunks)
        if (std::find(kept->hunks->begin(), kept->hunks->end(), h) == kept->hunks->end()) kept->hunks->push_back(h);
    }
    // Line, end and side are taken together from one reference, so a range never mixes two of
    // them. A line already kept is not widened.
    if (!kept->line) {
      kept->line = r.line;
      kept->end_line = r.end_line;
      kept->side = r.side;
    }
  }
  return out;
}

void sort_focus(std::vector<dm::Focus>& focus) {
  // `unique` drops only neighbours that are equal, so the sort has to come first.
  std::stable_sort(focus.begin(), focus.end());
  focus.erase(std::unique(focus.begin(), focus.end()), focus.end());
}

}  // namespace vintrel_view::discovery
