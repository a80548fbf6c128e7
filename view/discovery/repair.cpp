// The repair of one step of an organised scenario: identifier, chapter, title, lengths, blocks,
// pointers, prompts, minutes, focus, references to the view, and the effort, matrices and
// blocking mark the items it shows call for.
#include <algorithm>

#include "core/text.hpp"
#include "view/answer/check.hpp"
#include "view/answer/resolve.hpp"
#include "view/discovery/build.hpp"
#include "view/discovery/validate.hpp"
#include "view/discovery/wording.hpp"

namespace vintrel_view::discovery::validate {

namespace {

namespace text = vintrel_core::text;
using index::Known;

bool empty_text(const std::string& s) { return text::trim(s).empty(); }

// The ranges are spelled out for ASCII, so an accented letter fails whatever the locale. Since
// accepted characters take one byte each, the byte count in size() is also the character count for
// any id that passes.
bool valid_id(const std::string& id) {
  if (id.empty() || id.size() > 160) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '/' || c == '-';
  });
}

bool about_one_item(dm::StepKind k) {
  return k == dm::StepKind::Note || k == dm::StepKind::Change || k == dm::StepKind::Behavior;
}

// Cuts `field` to `max` characters, with the warning naming `word`.
void limit(std::string& field, std::size_t max, std::string_view word, const std::string& id, std::vector<Warning>& w) {
  // Text of exactly `max` characters passes unchanged, surrounding blanks included; only text that
  // is too long also gets trimmed, by cut().
  if (text::char_count(field) <= max) return;
  Warning::make(w, id,
                "the " + std::string(word) + " is longer than " + std::to_string(max) + " characters: it was cut");
  field = cut(field, max);
}

// The block position a diagnostic path names ("/blocks/{n}…"), if any.
std::optional<std::size_t> block_position(std::string_view path) {
  constexpr std::string_view kPrefix = "/blocks/";
  if (!path.starts_with(kPrefix)) return std::nullopt;
  std::string_view seg = path.substr(kPrefix.size());
  // When no slash follows, find returns npos and substr keeps the rest, so "/blocks/3" and
  // "/blocks/3/rows/0" both give 3.
  seg = seg.substr(0, seg.find('/'));
  if (!seg.empty() && seg.front() == '+') seg.remove_prefix(1);
  // Eighteen digits stay below 10^18, which fits a 64-bit size_t, so the loop below cannot
  // overflow there.
  if (seg.empty() || seg.size() > 18) return std::nullopt;
  std::size_t n = 0;
  for (char c : seg) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  return n;
}

// Removes the blocks that break a rule and keeps the others in order. The positions in the
// diagnostics refer to the list as it stands when checked, so nothing may be added or removed
// between the checks and the final filtering.
void repair_blocks(dm::DiscoveryStep& s, const vintrel_core::json::Value* view, std::vector<Warning>& w) {
  if (s.blocks.empty()) return;
  if (!about_one_item(s.kind)) {
    Warning::make(w, s.id, "only a step about one note, change or case carries blocks: they were dropped");
    s.blocks.clear();
    return;
  }
  const std::size_t before = s.blocks.size();
  // Decide callouts go before the checks run, so the positions reported later already refer to the
  // shortened list.
  std::erase_if(s.blocks, [](const answer::AnswerBlock& b) {
    const auto* c = b.get<answer::AnswerBlockCallout>();
    return c && c->tone == answer::AnswerCalloutTone::Decide;
  });
  if (s.blocks.size() != before)
    Warning::make(w, s.id,
                  "a callout of tone decide asks the reader to decide; a path step never does: it was dropped");
  for (auto& b : s.blocks) b.normalize();
  std::vector<diagnostics::Diagnostic> ds;
  // Of the block checks only errors lead to a drop, whereas every diagnostic from resolve does.
  for (auto& d : answer::check::check_blocks(s.blocks))
    if (d.severity == diagnostics::Severity::Error) ds.push_back(std::move(d));
  // An empty value takes the place of a null view. validate passes null only when no step has
  // blocks, and in that case this function has already returned.
  static const vintrel_core::json::Value no_view;
  for (auto& d : answer::resolve::resolve(s.blocks, view ? *view : no_view)) ds.push_back(std::move(d));
  // Blocks are marked first and filtered afterwards, so positions stay valid and several
  // diagnostics about the same block do no harm.
  std::vector<char> marked(s.blocks.size(), 0);
  for (const auto& d : ds) {
    const auto pos = block_position(d.path);
    const std::string hint = d.hint ? " (" + *d.hint + ")" : std::string();
    // A diagnostic without a block position marks nothing; trailing blocks are removed by the cut
    // to 8 further down.
    Warning::make(w, s.id, d.rule + " at " + d.path + ": " + d.message + hint,
                  pos ? "the block was dropped" : "the last ones were dropped");
    if (pos && *pos < marked.size()) marked[*pos] = 1;
  }
  std::vector<answer::AnswerBlock> kept;
  for (std::size_t i = 0; i < s.blocks.size(); ++i)
    if (!marked[i]) kept.push_back(std::move(s.blocks[i]));
  // The limit applies after the marked blocks are gone, so they do not use up places: ten blocks
  // with three marked leave seven, and none is cut.
  if (kept.size() > 8) kept.resize(8);
  s.blocks = std::move(kept);
}

// Repairs the place in stages: the path, then the line, then the end line. A bad path or line
// removes the whole place, a bad end line only itself, and the pointer's text is kept in each
// case.
void repair_pointer(dm::Pointer& p, const ViewIndex& ix, const std::string& id, std::vector<Warning>& w) {
  limit(p.text, 200, "pointers", id, w);
  if (!p.at) return;
  // `at` refers to the value inside p.at, so each p.at.reset() below is followed at once by a
  // return.
  dm::PointerAt& at = *p.at;
  if (!ix.file(at.path)) {
    const vintrel_view::model::File* found = nullptr;
    std::size_t count = 0;
    if (!at.path.empty())
      for (const auto& f : ix.view().files)
        if (f.path.size() > at.path.size() && f.path.ends_with("/" + at.path)) {
          found = &f;
          ++count;
        }
    // The short path is replaced only when exactly one file ends with it; with two or more
    // candidates the choice would be arbitrary, so the place is dropped as if there were none.
    if (count == 1) {
      Warning::make(w, id, "pointer: " + at.path + " is not a file of the view: " + found->path + " was meant");
      at.path = found->path;
    } else {
      Warning::make(w, id, "pointer: " + at.path + " is not a file of the view: its place was dropped");
      p.at.reset();
      return;
    }
  }
  if (!at.line && at.end_line) {
    Warning::make(w, id, "pointer: " + at.path + ": endLine without a line, dropped");
    at.end_line.reset();
  }
  // A pointer to a file without a line is complete as it is.
  if (!at.line) return;
  const std::uint32_t line = *at.line;
  if (!shows_line(ix, at.path, line, at.side)) {
    const bool base = at.side == vintrel_view::model::Side::Base;
    Warning::make(w, id,
                  "pointer: " + at.path + ":" + std::to_string(line) + " is not a line the view shows (" +
                      (base ? "before the MR" : "after the MR") + "): its place was dropped");
    p.at.reset();
    return;
  }
  if (at.end_line && (*at.end_line < line || !shows_line(ix, at.path, *at.end_line, at.side))) {
    Warning::make(w, id,
                  "pointer: " + at.path + ": endLine " + std::to_string(*at.end_line) + " is not a line after " +
                      std::to_string(line) + " the view shows, dropped");
    at.end_line.reset();
  }
}

// Reduces the references to those the view knows. repair_step judges emptiness, effort and
// blocking from the result, so this has to run before its reading-chapter rules.
void repair_refs(dm::StepRefs& refs, const ViewIndex& ix, const std::string& id, std::vector<Warning>& w) {
  struct List {
    std::vector<std::string>* ids;
    Known known;
    std::string_view word;
  };
  const List lists[] = {{&refs.notes, Known::Notes, "note"},
                        {&refs.changes, Known::Changes, "change"},
                        {&refs.behaviors, Known::Behaviors, "behavior"},
                        {&refs.criteria, Known::Criteria, "criterion"},
                        {&refs.doors, Known::Doors, "door"},
                        {&refs.evidence, Known::Evidence, "evidence"},
                        {&refs.blind_spots, Known::BlindSpots, "blind spot"},
                        {&refs.matrices, Known::Matrices, "matrix"}};
  for (const auto& l : lists) {
    std::vector<std::string> kept;
    for (auto& x : *l.ids) {
      if (!ix.knows(l.known, x)) {
        Warning::make(w, id, "unknown " + std::string(l.word) + " " + x + ": reference dropped");
        continue;
      }
      // Repeats are dropped without a warning, unlike unknown ids, and the first occurrence keeps
      // its place. The move comes after the search because the comparison still needs the text.
      if (std::find(kept.begin(), kept.end(), x) == kept.end()) kept.push_back(std::move(x));
    }
    *l.ids = std::move(kept);
  }
  std::vector<dm::FileRef> files;
  for (auto& r : refs.files) {
    const auto* file = ix.file(r.path);
    if (!file) {
      Warning::make(w, id, r.path + " is not a file of the view: reference dropped");
      continue;
    }
    if (r.hunks) {
      // A file without hunks gives n = 0, so every index of the reference is out of range and the
      // reference goes. Indexes start at 0: with three hunks, 2 stays and 3 is dropped.
      const std::size_t n = file->hunks ? file->hunks->size() : 0;
      const std::size_t before = r.hunks->size();
      std::erase_if(*r.hunks, [&](std::uint32_t h) { return h >= n; });
      if (r.hunks->size() != before)
        Warning::make(w, id, r.path + " has " + std::to_string(n) + " hunks: indexes out of range dropped");
      // An empty list means nothing is left to show, whereas a reference with no list at all never
      // enters this branch and stays.
      if (r.hunks->empty()) {
        Warning::make(w, id, "no hunk of " + r.path + " left to show: reference dropped");
        continue;
      }
    }
    if (r.line && *r.line == 0) {
      Warning::make(w, id, r.path + ": lines start at 1, line dropped");
      r.line.reset();
    }
    if (r.end_line && (!r.line || *r.line > *r.end_line)) {
      Warning::make(w, id, r.path + ": endLine without a line before it, dropped");
      r.end_line.reset();
    }
    files.push_back(std::move(r));
  }
  refs.files = merge_file_refs(files);
}

}  // namespace

// Trimming comes first, so leading blanks do not use up the allowed length.
std::string cut(const std::string& s, std::size_t max) { return text::clip(text::trim(s), max); }

// Returns the repaired step, or nothing when it has a blank id, a kind foreign to the chapter, a
// blank title, or, in the reading chapter, no reference left. The id is settled first because the
// later warnings are filed under it. Uniqueness is not checked here; validate settles it on the
// returned step.
std::optional<dm::DiscoveryStep> repair_step(dm::DiscoveryStep s, dm::ChapterId chapter, const ViewIndex& ix,
                                             const vintrel_core::json::Value* view, std::vector<Warning>& w) {
  const std::string kind = kind_name(s.kind);
  // With no id to file it under, this warning stands alone and names the kind instead.
  if (empty_text(s.id)) {
    w.push_back(Warning{"a " + kind + " step has no id: it was dropped", std::nullopt});
    return std::nullopt;
  }
  if (!valid_id(s.id)) {
    const std::string fresh = step_id(text::trim(s.id));
    // The warning is filed under the new id, the one the step carries from now on.
    Warning::make(w, fresh,
                  "an id holds only letters, digits, '.', '_', '/' and '-', at most 160 characters: " + cut(s.id, 40) +
                      " became " + fresh);
    s.id = fresh;
  }
  const std::string chapter_text(chapter_name(chapter));
  // The kind decides where a step belongs, so a mismatch drops it. A chapter field that merely
  // disagrees with the chapter holding the step is corrected below.
  if (dm::chapter_of(s.kind) != chapter) {
    Warning::make(w, s.id, "a " + kind + " step does not belong in chapter " + chapter_text + ": it was dropped");
    return std::nullopt;
  }
  if (s.chapter != chapter) {
    Warning::make(w, s.id, "chapter set to " + chapter_text + ", the chapter it is in");
    s.chapter = chapter;
  }
  if (empty_text(s.title)) {
    Warning::make(w, s.id, "the title is empty: the step was dropped");
    return std::nullopt;
  }
  limit(s.title, 120, "title", s.id, w);
  limit(s.why, 300, "why", s.id, w);
  if (s.text) limit(*s.text, 1200, "text", s.id, w);
  if (s.brief) limit(*s.brief, 700, "brief", s.id, w);
  repair_blocks(s, view, w);
  // An empty reason is reported but does not drop the step, unlike an empty title.
  if (empty_text(s.why)) Warning::make(w, s.id, "why is empty: say in one line why the reader looks at this");
  // The list is shortened before the pointers are repaired, so the extra ones raise no warnings. A
  // pointer that later loses its place still counts as one of the three.
  if (s.pointers.size() > 3) {
    Warning::make(w, s.id, std::to_string(s.pointers.size()) + " pointers: only the first 3 were kept");
    s.pointers.resize(3);
  }
  for (auto& p : s.pointers) repair_pointer(p, ix, s.id, w);
  if (s.prompts.size() > 3) {
    Warning::make(w, s.id, std::to_string(s.prompts.size()) + " prompts: only the first 3 were kept");
    s.prompts.resize(3);
  }
  for (auto& p : s.prompts) limit(p, 200, "prompts", s.id, w);
  if (s.minutes == 0 || s.minutes > 60) {
    s.minutes = s.minutes == 0 ? 1 : 60;
    Warning::make(w, s.id, "minutes must be between 1 and 60: set to " + std::to_string(s.minutes));
  }
  sort_focus(s.focus);
  repair_refs(s.refs, ix, s.id, w);

  if (chapter == dm::ChapterId::Reading) {
    // References were already filtered, so a step whose only reference was an unknown note is
    // empty by now and goes.
    if (s.refs.empty()) {
      Warning::make(w, s.id, "a reading step without any reference to the view: it was dropped");
      return std::nullopt;
    }
    if (about_one_item(s.kind)) {
      if (ix.view().matrices)
        for (const auto& m : *ix.view().matrices) {
          // The ids added here also matter to drop_matrices_shown in validate, which takes a
          // matrix away from the matrix steps once a step about one item lists it.
          if (std::find(s.refs.matrices.begin(), s.refs.matrices.end(), m.id) != s.refs.matrices.end()) continue;
          const bool about = std::any_of(m.cells.begin(), m.cells.end(), [&](const vintrel_view::model::Cell& c) {
            return c.behavior &&
                   std::find(s.refs.behaviors.begin(), s.refs.behaviors.end(), *c.behavior) != s.refs.behaviors.end();
          });
          if (!about) continue;
          s.refs.matrices.push_back(m.id);
          Warning::make(w, s.id, "matrix " + m.id + " has a cell about a case it shows: reference added");
        }
      // Without a computed effort the given one stays. Group and matrix steps skip this whole
      // branch and keep the effort they came with.
      if (const auto e = build::effort_of(ix, s.refs); e && *e != s.effort) {
        Warning::make(w, s.id, "effort set to " + effort_name(*e) + " (the lightest effort of the items it shows)");
        s.effort = *e;
      }
      const bool blocking = build::is_blocking(ix, s.refs);
      // Comparing the optional with true catches both an absent mark and an explicit false. The
      // other branch tests only for presence, so an explicit false is cleared too and the field
      // ends up either true or absent.
      if (blocking && s.blocking != true) {
        Warning::make(w, s.id, "it shows a blocking item: set blocking");
        s.blocking = true;
      } else if (!blocking && s.blocking) {
        Warning::make(w, s.id, "it shows no blocking item: blocking removed");
        s.blocking.reset();
      }
    } else if (s.blocking) {
      Warning::make(w, s.id, "only a step about one note, change or case is blocking: blocking removed");
      s.blocking.reset();
    }
  } else {
    if (s.effort != dm::Effort::Survol) {
      Warning::make(w, s.id, "steps outside the reading chapter are shown at every effort: effort set to survol");
      s.effort = dm::Effort::Survol;
    }
    if (s.blocking) {
      Warning::make(w, s.id, "only reading steps are blocking: blocking removed");
      s.blocking.reset();
    }
  }
  return s;
}

}  // namespace vintrel_view::discovery::validate
