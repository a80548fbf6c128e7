// Rules on files and locations: every location is in files[] and shown by its hunks (R30 to
// R33), the files' own diff lines (R34, R35), criterion sources (R11) and changed subjects (R14).
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "view/rules/context.hpp"

namespace vintrel_view::rules::detail {

// An unknown path (R30) ends the check at once, since the rest needs the file's entry. R31 and R32
// do not, so one location can collect them and R33 together. With anchor set, a line that is not
// shown is an error, otherwise a warning.
void location_check(Context& c, const Value* loc, const std::string& path, bool anchor, bool reviewer) {
  const Value* p = get(loc, "path");
  auto file = c.files().find(js::key(p));
  if (file == c.files().end()) {
    c.error("R30", path, "at.path " + js::display(p) + " is not in files[] (add it with status outside)");
    return;
  }
  const bool base = is_text(get(loc, "side"), "base");
  if (base && is_text(get(file->second, "status"), "added"))
    c.error("R31", path, "side base on an added file " + js::display(p));
  const Value* line = get(loc, "line");
  const Value* end = get(loc, "endLine");
  if (end && js::num(end) < js::num(line))
    c.error("R32", path, "endLine " + js::display(end) + " < line " + js::display(line));

  // A reviewer's question about a whole file is anchored at the file; one about a line the hunks
  // do not show is kept too, and only warned about.
  if (reviewer && !line && !end) return;
  // Must come before the severity is chosen at the end: it turns R33 into a warning for a
  // reviewer's location even when the caller asked for an anchor.
  if (reviewer) anchor = false;
  const KeySet* set = nullptr;
  // When the file has no shown lines, set stays null and neither branch below can find the line.
  if (const ShownLines* s = c.shown(js::key(p))) set = base ? &s->old_side : &s->new_side;
  // On a truncated file the hunks cannot prove that a line is absent, so R33 is dropped as long as
  // the line number is at least 1.
  const bool truncated = has(file->second, "truncated") && js::num(line) >= 1;
  bool shown = false;
  if (end) {
    const double lo = js::num(line);
    const double e = js::num(end);
    const double hi = (std::isnan(lo) || std::isnan(e)) ? NAN : std::max(lo, e);
    if (set) {
      for (const auto& k : *set) {
        // Numeric keys have the form n: followed by the number, so n:12 gives 12. Other keys
        // cannot lie in a range, and a tail that strtod does not read to its end is skipped as
        // well.
        if (!k.starts_with("n:")) continue;
        char* stop = nullptr;
        const std::string digits = k.substr(2);
        const double v = std::strtod(digits.c_str(), &stop);
        if (stop != digits.c_str() + digits.size()) continue;
        if (lo <= v && v <= hi) {
          shown = true;
          break;
        }
      }
    }
  } else {
    // A single line needs an exact key match, so no number is parsed here.
    shown = set && set->count(js::key(line));
  }
  if (shown || truncated) return;
  const std::string side = base ? "o" : "n";
  std::string what = end ? "lines " + side + "=" + js::display(line) + "-" + js::display(end)
                         : "line " + side + "=" + js::display(line);
  c.push("R33", anchor ? Severity::Error : Severity::Warning, path,
         what + " of " + js::display(p) + (end ? " are" : " is") + " not shown in any hunk" +
             (anchor ? " (cannot anchor in the diff)" : ""));
}

void files_and_lines(Context& c) {
  const Value* files = c.array("files");
  if (!files) return;
  for (std::size_t i = 0; i < files->size(); ++i) file_lines(c, &(*files)[i], i);
}

void file_lines(Context& c, const Value* f, std::size_t i) {
  // The finding does not end the function, but without a hunks array there are no lines left to
  // examine.
  if (!f->is_object() || !(js::truthy(get(f, "hunks")) || js::truthy(get(f, "generated"))))
    c.warn("R35", at("/files", i),
           "no hunks for " + js::display(get(f, "path")) + " (only generated files may omit them)");
  const Value* hunks = get(f, "hunks");
  if (!is_array(hunks)) return;
  for (std::size_t j = 0; j < hunks->size(); ++j) {
    const Value* lines = get(&(*hunks)[j], "lines");
    if (!is_array(lines)) continue;
    for (std::size_t k = 0; k < lines->size(); ++k) {
      const Value* l = &(*lines)[k];
      if (!l->is_object()) continue;
      // Made only for a finding: most lines have none.
      auto path = [&] {
        return "/files/" + std::to_string(i) + "/hunks/" + std::to_string(j) + "/lines/" + std::to_string(k);
      };
      const Value* t = get(l, "t");
      if (t && t->is_string()) {
        const std::string& s = t->get_ref<const std::string&>();
        // Other values of t are passed over, since the table of needed numbers covers just these
        // three marks.
        if (s == " " || s == "+" || s == "-") {
          // A context line needs both numbers, an added one n alone and a removed one o alone. A
          // line marked + that carries o and n therefore fails, because o is present where need_o
          // is false.
          const bool need_o = s != "+";
          const bool need_n = s != "-";
          if (has(l, "o") != need_o || has(l, "n") != need_n)
            c.error("R34", path(),
                    "line \"" + js::display(t) + "\" must have " + (need_o ? "o" : "no o") + " and " +
                        (need_n ? "n" : "no n"));
        }
      }
      // Stands outside the test on t, so cov is also reported on a line whose mark is missing or
      // unknown.
      if (has(l, "cov") && !is_text(t, "+")) c.error("R34", path(), "cov only on added lines");
    }
  }
}

void criterion_source(Context& c, const Value& criterion, std::size_t i) {
  const Value* source = get(&criterion, "source");
  // A source without a path names no file and has nothing to look up.
  if (!is_object(source) || !has(source, "path")) return;
  const Value* p = get(source, "path");
  if (!c.files().count(js::key(p)))
    c.error("R11", "/criteria/" + std::to_string(i) + "/source", "spec file " + js::display(p) + " not in files[]");
}

void subjects(Context& c) {
  const auto& list = elements(c.section("subjects"));
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Value* s = &list[i];
    if (!s->is_object()) continue;
    const Value* change = get(s, "change");
    const bool changed = is_text(change, "added") || is_text(change, "modified") || is_text(change, "replaced") ||
                         is_text(change, "removed");
    const Value* p = get(s, "path");
    // A changed subject without a path gets no warning; only a path that is given must be among
    // the files.
    if (changed && js::truthy(p) && !c.files().count(js::key(p)))
      c.warn("R14", at("/subjects", i), "changed subject's path " + js::display(p) + " not in files[]");
  }
}

}  // namespace vintrel_view::rules::detail
