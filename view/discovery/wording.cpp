/*
 * Answers questions about the diff held in a ViewIndex and formats short French phrases for the
 * computed steps. Functions given a path look it up in the index first and treat an unknown one as
 * absent. They then read the hunks, where `o` is a line's old number and `n` its new one. A file
 * without hunks offers nothing to check a line against: counting then gives 0, while shows_line
 * accepts the line.
 */
#include "view/discovery/wording.hpp"

#include <algorithm>
#include <limits>
#include <set>

namespace vintrel_view::discovery {

namespace {

bool changed(const vm::DiffLine& l) { return l.t == vm::LineType::Added || l.t == vm::LineType::Removed; }

// View line numbers are signed 64-bit while pointers hold 32-bit ones; a number out of range gives
// nothing instead of wrapping on the cast.
std::optional<std::uint32_t> as_u32(const std::optional<std::int64_t>& n) {
  if (!n || *n < 0 || *n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

// Whether `hunk` holds `line` on the side (old numbers for base, new numbers for head).
bool holds(const vm::Hunk& hunk, std::uint32_t line, bool base) {
  // Only the lowest and highest numbers on the side count, so a hunk numbered 10 to 14 holds 12
  // even if no line carries 12. A hunk with no number on that side holds nothing.
  std::optional<std::int64_t> lo, hi;
  for (const auto& l : hunk.lines) {
    const auto& n = base ? l.o : l.n;
    if (!n) continue;
    lo = lo ? std::min(*lo, *n) : *n;
    hi = hi ? std::max(*hi, *n) : *n;
  }
  return lo && static_cast<std::int64_t>(line) >= *lo && static_cast<std::int64_t>(line) <= *hi;
}

}  // namespace

std::uint64_t changed_lines(const ViewIndex& ix, const dm::FileRef& ref) {
  const vm::File* f = ix.file(ref.path);
  if (!f || !f->hunks || f->hunks->empty()) return 0;
  std::uint64_t n = 0;
  auto count = [&](const vm::Hunk& h) {
    for (const auto& l : h.lines)
      if (changed(l)) ++n;
  };
  if (!ref.hunks) {
    for (const auto& h : *f->hunks) count(h);
    return n;
  }
  // The set drops repeated indices: a reference listing hunks 1, 1 and 2 counts hunk 1 once. An
  // index past the end adds nothing.
  const std::set<std::uint32_t> listed(ref.hunks->begin(), ref.hunks->end());
  for (auto i : listed)
    if (i < f->hunks->size()) count((*f->hunks)[i]);
  return n;
}

std::optional<dm::PointerAt> first_change_at(const vm::File& file) {
  if (!file.hunks || file.hunks->empty()) return std::nullopt;
  // Every hunk is searched for an added line before a removed one is considered, so a removal in
  // the first hunk loses to an addition in the third.
  for (const auto& h : *file.hunks)
    for (const auto& l : h.lines)
      if (l.t == vm::LineType::Added)
        if (auto n = as_u32(l.n)) return dm::PointerAt{file.path, *n, std::nullopt, std::nullopt};
  for (const auto& h : *file.hunks)
    for (const auto& l : h.lines)
      if (l.t == vm::LineType::Removed)
        if (auto o = as_u32(l.o)) return dm::PointerAt{file.path, *o, std::nullopt, vm::Side::Base};
  return std::nullopt;
}

bool shows_line(const ViewIndex& ix, std::string_view path, std::uint32_t line, std::optional<vm::Side> side) {
  const vm::File* f = ix.file(path);
  if (!f || line == 0) return false;
  // Without hunks, or with a truncated diff, a missing line proves nothing, so any non-zero line
  // is accepted.
  if (!f->hunks || f->hunks->empty() || f->truncated) return true;
  const bool base = side == vm::Side::Base;
  for (const auto& h : *f->hunks)
    for (const auto& l : h.lines) {
      const auto& n = base ? l.o : l.n;
      if (n && *n == static_cast<std::int64_t>(line)) return true;
    }
  return false;
}

std::optional<dm::PointerAt> pointer_at_of(const ViewIndex& ix, const vm::Loc& loc) {
  if (!ix.file(loc.path)) return std::nullopt;
  if (loc.line && !shows_line(ix, loc.path, *loc.line, loc.side)) return std::nullopt;
  dm::PointerAt at{loc.path, loc.line, std::nullopt, loc.side};
  // The end is kept only when it lies after the start and is itself shown; otherwise the pointer
  // shrinks to its first line rather than being refused.
  if (loc.line && loc.end_line && *loc.end_line > *loc.line && shows_line(ix, loc.path, *loc.end_line, loc.side))
    at.end_line = loc.end_line;
  return at;
}

std::optional<dm::FileRef> file_ref_at(const ViewIndex& ix, const vm::Loc& loc) {
  const vm::File* f = ix.file(loc.path);
  if (!f) return std::nullopt;
  dm::FileRef r{loc.path, std::nullopt, std::nullopt, std::nullopt, loc.side};
  if (!loc.line) return r;
  const std::uint32_t line = *loc.line;
  r.line = line;
  if (loc.end_line && *loc.end_line >= line) r.end_line = loc.end_line;
  if (!f->hunks) return r;
  auto search = [&](bool base) -> std::optional<std::uint32_t> {
    for (std::size_t i = 0; i < f->hunks->size(); ++i)
      if (holds((*f->hunks)[i], line, base)) return static_cast<std::uint32_t>(i);
    return std::nullopt;
  };
  // A location with a side is searched on that side alone. Without one the new numbers are tried
  // first, so a line held on both sides gets the head hunk.
  std::optional<std::uint32_t> found;
  if (loc.side) found = search(*loc.side == vm::Side::Base);
  else if (!(found = search(false))) found = search(true);
  if (found) r.hunks = std::vector<std::uint32_t>{*found};
  return r;
}

dm::FileRef file_ref_of(const vm::File& file) { return dm::FileRef{file.path, {}, {}, {}, {}}; }

std::string_view file_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string name_list(const std::vector<std::string>& paths) {
  std::vector<std::string> names;
  for (const auto& p : paths) names.push_back("`" + std::string(file_name(p)) + "`");
  if (names.empty()) return {};
  std::string out = names[0];
  for (std::size_t i = 1; i + 1 < names.size(); ++i) out += ", " + names[i];
  if (names.size() > 1) out += " et " + names.back();
  return out;
}

void push_distinct(std::vector<std::string>& list, const std::string& t) {
  if (std::find(list.begin(), list.end(), t) == list.end()) list.push_back(t);
}

std::uint32_t minutes_of(std::uint64_t num, std::uint64_t den, std::uint32_t add) {
  // Rounds up without adding den - 1 to num, which could overflow: 41/20 gives 2 + 1 = 3. `den`
  // must not be zero.
  const std::uint64_t up = num / den + (num % den ? 1 : 0);
  // A quotient over 20 already exceeds the cap, so 21 stands in for it and `add` no longer
  // matters; the sum cannot overflow.
  const std::uint64_t total = up > 20 ? 21 : up + add;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(total, 20));
}

std::string_view status_word(vm::CriterionStatus s) {
  switch (s) {
    case vm::CriterionStatus::Met: return "rempli";
    case vm::CriterionStatus::Unmet: return "pas rempli";
    case vm::CriterionStatus::Partial: return "rempli en partie";
    case vm::CriterionStatus::Untested: return "pas testé";
    case vm::CriterionStatus::Unknown: return "inconnu";
  }
  return "inconnu";
}

std::string counted(std::uint64_t n, std::string_view one, std::string_view many, std::uint64_t plural_from) {
  return std::to_string(n) + " " + std::string(n < plural_from ? one : many);
}

}  // namespace vintrel_view::discovery
