// Rules on axes, traces and screens: drawable numbers, contiguous bands, sides and bounds.
#include "view/rules/context.hpp"

namespace vintrel_view::rules::detail {

namespace {

// Absent fields go through js::num as well, so callers must expect NaN. Comparisons with NaN are
// false, which means a range test written with <, > or <= reports nothing for it.
double num_of(const Value* v, std::string_view name) { return js::num(get(v, name)); }

// The right or bottom edge of `box` lies beyond `sketch`.
bool overflows(const Value* box, const Value* sketch) {
  // The comparisons are strict, so a box that ends exactly on the edge passes. In a sketch with w
  // 100, x 60 and w 40 give 100 and fit, while x 60 and w 41 give 101 and overflow.
  return num_of(box, "x") + num_of(box, "w") > num_of(sketch, "w") ||
         num_of(box, "y") + num_of(box, "h") > num_of(sketch, "h");
}

}  // namespace

// The range mn to mx is read once per axis and serves the band, boundary and sample checks. A bad
// range (R51) does not stop those checks, so one wrong min or max can bring several findings on
// the same axis.
void axes(Context& c) {
  const auto& list = elements(c.section("axes"));
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Value* a = &list[i];
    const std::string A = at("/axes", i);
    if (is_object(a) && has(a, "subject")) c.ref_check("R50", A + "/subject", "subjects", get(a, "subject"));
    const double mn = num_of(a, "min"), mx = num_of(a, "max");
    // Equal ends are an error too, since an axis from 5 to 5 has no length to draw on.
    if (mx <= mn) c.error("R51", A, "max <= min");
    const Value* steps = get(a, "steps");
    if (is_object(a) && js::truthy(steps)) {
      const Value* vmin = get(a, "min");
      const Value* vmax = get(a, "max");
      // Each step takes one unit of the axis, so four steps need min 0 and max 4. Both ends must
      // be JSON numbers: a max given as the string "4" fails before its value is compared. When
      // steps is not an array, ok is false and the message shows undefined as the expected max.
      const bool ok = is_array(steps) && vmax && vmax->is_number() && js::num(vmax) == double(steps->size()) && vmin &&
                      vmin->is_number() && js::num(vmin) == 0;
      if (!ok)
        c.error(
            "R52", A,
            "ordinal axis: min must be 0 and max " + (is_array(steps) ? std::to_string(steps->size()) : "undefined"));
    }
    const Value* bands = get(a, "bands");
    if (is_object(a) && is_object(bands)) {
      // The three rows are checked apart from one another. A row that is missing or empty is
      // skipped, so it gets no warning for leaving the axis uncovered.
      for (std::string_view row : {"spec", "base", "head"}) {
        const Value* r = get(bands, row);
        if (!is_array(r) || r->empty()) continue;
        // Starting prev at the axis min lets the first band go through the same test as the
        // others. With min 0 and bands 0 to 4 then 5 to 10, the first matches 0 and the second
        // warns because it starts at 5 while prev is 4.
        const Value* prev = get(a, "min");
        for (std::size_t j = 0; j < r->size(); ++j) {
          const Value* band = &(*r)[j];
          const std::string B = A + "/bands/" + std::string(row) + "/" + std::to_string(j);
          const Value* from = get(band, "from");
          const Value* to = get(band, "to");
          if (to && js::num(to) <= js::num(from)) c.error("R53", B, "to <= from");
          // Ends that lie exactly on min or max are inside. This test is separate from the one
          // above, so a band that is both reversed and out of range gets two R53 errors.
          if (js::num(from) < mn || js::num(to) > mx)
            c.error("R53", B, "outside [" + js::number_text(mn) + ", " + js::number_text(mx) + "]");
          // The two JSON values are compared, not their converted numbers, so this is stricter
          // than the range tests above.
          if (!js::strict_eq(from, prev))
            c.warn("R54", B,
                   "gap or overlap: starts at " + js::display(from) + ", previous ends at " + js::display(prev));
          // Moves on even when this band had a finding, so the next one is compared with its real
          // neighbour and not with the last correct band.
          prev = to;
        }
        // Closes the row: after the last band, prev holds its end. Bands 0 to 4 and 4 to 9 on an
        // axis with max 10 have no gap between them, yet warn here. The path names the row, as no
        // single band is concerned.
        if (!js::strict_eq(prev, get(a, "max")))
          c.warn("R54", A + "/bands/" + std::string(row),
                 "bands end at " + js::display(prev) + ", axis max is " + js::display(get(a, "max")));
      }
    }
    if (is_object(a)) {
      const auto& bounds = elements(get(a, "boundaries"));
      for (std::size_t k = 0; k < bounds.size(); ++k) {
        // Boundaries and samples may sit on either end of the axis, because min and max themselves
        // are accepted.
        const double v = num_of(&bounds[k], "at");
        if (v < mn || v > mx) c.error("R55", at(A + "/boundaries", k), "outside [min, max]");
      }
      const auto& samples = elements(get(a, "samples"));
      for (std::size_t k = 0; k < samples.size(); ++k) {
        const std::string P = at(A + "/samples", k);
        // Unlike the subject of the axis, this reference is checked without a has test first.
        c.ref_check("R56", P, "behaviors", get(&samples[k], "behavior"));
        const double v = num_of(&samples[k], "at");
        if (v < mn || v > mx) c.error("R55", P, "outside [min, max]");
      }
    }
  }
}

void traces(Context& c) {
  const auto& list = elements(c.section("traces"));
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Value* t = &list[i];
    const std::string T = at("/traces", i);
    c.ref_check("R60", T + "/behavior", "behaviors", get(t, "behavior"));
    const auto& steps = elements(get(t, "steps"));
    for (std::size_t j = 0; j < steps.size(); ++j) {
      const Value* s = &steps[j];
      const std::string S = at(T + "/steps", j);
      c.ref_check("R61", S + "/subject", "subjects", get(s, "subject"));
      // A step may lack one side, as when it was added or removed, but at least one must hold
      // something.
      if (!js::truthy(get(s, "base")) && !js::truthy(get(s, "head"))) c.error("R137", S, "step missing on both sides");
      for (std::string_view side : {"base", "head"}) {
        const Value* v = get(s, side);
        // Null is not an object and so passes here as the way to say that a side does not exist;
        // an empty object is the form that gets the warning.
        if (is_object(v) && v->empty()) c.warn("R137", at(S, side), "empty side: give in, out, or null");
      }
    }
  }
}

void screens(Context& c) {
  const auto& list = elements(c.section("screens"));
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Value* s = &list[i];
    const std::string P = at("/screens", i);
    for (std::string_view side : {"base", "head"}) {
      const Value* v = get(s, side);
      int count = 0;
      for (std::string_view m : {"image", "sketch", "absent"}) {
        const Value* x = get(v, m);
        // Adds one for each form that is present, except one set to false. A side with sketch and
        // absent: false counts 1 and passes, one with image and sketch counts 2, and one with
        // nothing counts 0. The last two get R138.
        count += x && !(x->is_boolean() && !x->get<bool>());
      }
      if (count != 1) c.error("R138", at(P, side), "give exactly one of image, sketch, absent");
    }
    const Value* base = get(s, "base");
    const Value* head = get(s, "head");
    if (is_object(base) && js::truthy(get(base, "absent")) && is_object(head) && js::truthy(get(head, "absent")))
      c.error("R138", P, "absent on both sides");
    // Placed after the side checks, so an entry that is not an object still gets its R138 errors
    // before the rest is skipped.
    if (!is_object(s)) continue;
    const auto& notes = elements(get(s, "notes"));
    for (std::size_t j = 0; j < notes.size(); ++j)
      if (notes[j].is_object() && has(&notes[j], "behavior"))
        c.ref_check("R65", at(P + "/notes", j), "behaviors", get(&notes[j], "behavior"));
    for (std::string_view side : {"base", "head"}) {
      const Value* v = get(s, side);
      const Value* sketch = get(v, "sketch");
      if (!is_object(sketch)) continue;
      const Value* els = get(sketch, "els");
      if (!is_array(els)) continue;
      for (std::size_t k = 0; k < els->size(); ++k)
        if (overflows(&(*els)[k], sketch))
          c.warn("R66", P + "/" + std::string(side) + "/sketch/els/" + std::to_string(k), "element outside the sketch");
    }
    // Regions belong to the screen and not to a side, so one sketch must serve as their frame. The
    // head sketch wins over the base one, and without either the regions are not checked.
    const Value* ref = nullptr;
    if (is_object(head) && js::truthy(get(head, "sketch"))) ref = get(head, "sketch");
    else if (is_object(base) && js::truthy(get(base, "sketch"))) ref = get(base, "sketch");
    if (!ref) continue;
    const auto& regions = elements(get(s, "regions"));
    for (std::size_t k = 0; k < regions.size(); ++k)
      if (overflows(&regions[k], ref)) c.warn("R67", at(P + "/regions", k), "region outside the sketch");
  }
}

}  // namespace vintrel_view::rules::detail
