// Rules on doors (R100, R101), boxes (R102, R103), views and their blocks (R110 to R118) and
// the two domain statuses (R120, R121); the collections that block kinds name.
#include <unordered_map>

#include "view/rules.hpp"
#include "view/rules/context.hpp"

namespace vintrel_view::rules {

// Exact match only: "graph" gives "graphs", while "graphs" gives nothing. A nullopt means the kind
// takes no ref, and views() then warns R117 instead of looking the id up. The returned view points
// at a string literal, so it stays valid after the call.
std::optional<std::string_view> ref_collection(std::string_view kind) {
  static constexpr std::pair<std::string_view, std::string_view> kRefs[] = {
      {"axis", "axes"},       {"trace", "traces"},      {"graph", "graphs"},           {"matrix", "matrices"},
      {"screens", "screens"}, {"evidence", "evidence"}, {"entity-diff", "entityDiffs"}};
  for (const auto& [k, c] : kRefs)
    if (k == kind) return c;
  return std::nullopt;
}

// Shares no kind with ref_collection, so a block can have a meaningful ref or meaningful items but
// not both. Adding a kind to both tables would change that for the R117 warnings in views().
std::optional<std::string_view> items_collection(std::string_view kind) {
  static constexpr std::pair<std::string_view, std::string_view> kItems[] = {{"notes", "notes"},
                                                                             {"changes", "changes"},
                                                                             {"metrics", "metrics"},
                                                                             {"criteria", "criteria"},
                                                                             {"behaviors", "behaviors"}};
  for (const auto& [k, c] : kItems)
    if (k == kind) return c;
  return std::nullopt;
}

namespace detail {

// Runs in two passes. It first gathers the doors that behaviors name, through the input door, the
// "to" of each side and the "to" of each effect, then reports the doors outside that set. The box
// half is independent and tracks which box last claimed a subject.
void doors_and_boxes(Context& c) {
  KeySet used;
  for (const Value* b : c.behaviors()) {
    const Value* input = get(b, "input");
    if (is_object(input) && js::truthy(get(input, "door"))) used.insert(js::key(get(input, "door")));
    for (std::string_view side : {"base", "head", "expected"}) {
      const Value* s = get(b, side);
      if (!is_object(s)) continue;
      if (js::truthy(get(s, "to"))) used.insert(js::key(get(s, "to")));
      for (const auto& e : elements(get(s, "effects")))
        if (e.is_object()) used.insert(js::key(get(&e, "to")));
    }
  }
  for (std::size_t i = 0; i < c.doors().size(); ++i) {
    const Value* d = c.doors()[i];
    const std::string P = at("/doors", i);
    if (d->is_object() && has(d, "subject")) c.ref_check("R100", P + "/subject", "subjects", get(d, "subject"));
    const Value* computed = get(d, "computed");
    // Only a literal boolean true exempts a door from R101; a string "true" or the number 1 does
    // not.
    const bool exempt = computed && computed->is_boolean() && computed->get<bool>();
    if (!used.count(js::key(get(d, "id"))) && !exempt)
      c.warn("R101", P, "door " + js::display(get(d, "id")) + " used by no behavior");
  }
  std::unordered_map<std::string, std::string> met;
  const auto& boxes = elements(c.section("boxes"));
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const Value* b = &boxes[i];
    if (!b->is_object()) continue;
    const auto& subjects = elements(get(b, "subjects"));
    for (std::size_t j = 0; j < subjects.size(); ++j) {
      const Value* s = &subjects[j];
      const std::string P = "/boxes/" + std::to_string(i) + "/subjects/" + std::to_string(j);
      c.ref_check("R102", P, "subjects", s);
      const std::string k = js::key(s);
      // A subject listed twice in one box is reported too, because `met` is keyed by the subject
      // alone. The entry is then overwritten, so with a subject in boxes A, B and C the finding in
      // B names A and the one in C names B.
      if (auto it = met.find(k); it != met.end())
        c.error("R103", P, "subject " + js::display(s) + " already in box " + it->second);
      met[k] = js::display(get(b, "id"));
    }
  }
}

void views(Context& c) {
  const auto& list = elements(c.section("views"));
  std::unordered_map<std::string, int> slots;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Value* v = &list[i];
    const Value* slot = get(v, "slot");
    // The count includes this view, and the tests below use equality so that a slot is reported
    // once. Five extra views give counts 1 to 5 and a single R114 at the third; a fixed slot is
    // reported at its second view and not again at its third.
    const int n = ++slots[js::key(slot)];
    const std::string P = at("/views", i);
    if (is_text(slot, "extra")) {
      if (n == 3) c.error("R114", P, "more than two extra views");
      continue;
    }
    if (n == 2) c.error("R114", P, "second view for fixed slot " + js::display(slot));
    if (v->is_object() && has(v, "title"))
      c.warn("R116", P + "/title", "title on fixed slot " + js::display(slot) + " is ignored");
  }
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Value* v = &list[i];
    const Value* blocks = get(v, "blocks");
    if (!v->is_object() || !is_array(blocks) || blocks->empty()) continue;
    for (std::size_t j = 0; j < blocks->size(); ++j) {
      const Value* b = &(*blocks)[j];
      const std::string P = "/views/" + std::to_string(i) + "/blocks/" + std::to_string(j);
      const Value* kv = get(b, "kind");
      // A kind that is absent or not a string becomes empty text, which matches neither table, so
      // a ref or items on such a block is reported as ignored. `shown` keeps the real value for
      // the messages.
      const std::string kind = kv && kv->is_string() ? kv->get<std::string>() : "";
      const std::string shown = js::display(kv);
      if (!js::truthy(get(b, "why"))) c.warn("R115", P, "block " + shown + " without why");
      if (!b->is_object()) continue;
      const auto refc = ref_collection(kind);
      const auto itemc = items_collection(kind);
      if (has(b, "ref") && !refc) c.warn("R117", P + "/ref", "ref is ignored for kind " + shown);
      if (has(b, "items") && !itemc) c.warn("R117", P + "/items", "items are ignored for kind " + shown);
      for (std::string_view m : {"subjects", "layout", "hideSame"})
        if (has(b, m) && kind != "behaviors")
          c.warn("R117", at(P, m), std::string(m) + " is ignored for kind " + shown);
      const Value* subjects = get(b, "subjects");
      if (js::truthy(get(b, "items")) && js::truthy(subjects))
        c.error("R118", P, "items and subjects together (pick one selection)");
      // R110 and R117 exclude each other: the ref is looked up only when the kind has a collection
      // for it.
      if (has(b, "ref") && refc) c.ref_check("R110", P + "/ref", *refc, get(b, "ref"), " (kind " + shown + ")");
      if (itemc) {
        const auto& items = elements(get(b, "items"));
        for (std::size_t k = 0; k < items.size(); ++k)
          c.ref_check("R111", at(P + "/items", k), *itemc, &items[k], " (kind " + shown + ")");
      }
      const auto& subs = elements(subjects);
      for (std::size_t k = 0; k < subs.size(); ++k) c.ref_check("R112", at(P + "/subjects", k), "subjects", &subs[k]);
      // Looks for one behavior whose subject strictly equals an entry of the filter; the outer
      // loop stops once one is found. A behavior without a subject never counts as selected. This
      // is separate from R112: a subject id can exist and still have no behavior.
      if (js::truthy(subjects)) {
        bool selects = false;
        for (const Value* beh : c.behaviors()) {
          if (selects) break;
          if (!beh->is_object() || !has(beh, "subject")) continue;
          for (const auto& s : subs)
            if (js::strict_eq(get(beh, "subject"), &s)) {
              selects = true;
              break;
            }
        }
        if (!selects) c.warn("R113", P, "subjects filter selects no behavior");
      }
    }
  }
}

void domains(Context& c) {
  const Value* graphs = c.section("graphs");
  const std::size_t G = is_array(graphs) ? graphs->size() : 0;
  std::size_t D = 0, N = 0;
  const auto& eds = elements(c.section("entityDiffs"));
  // D counts the entity diffs of domain "data" and N the rest, including entries that are no
  // object. With no graphs and one data diff, G + N is 0 and D is 1, so a changed architecture
  // gives R120 while a changed data domain does not.
  for (const auto& e : eds) (e.is_object() && is_text(get(&e, "domain"), "data")) ? ++D : ++N;
  const Value* domains = c.section("domains");
  if (!is_object(domains)) return;
  const Value* arch = get(domains, "architecture");
  const Value* data = get(domains, "data");
  if (is_object(arch) && is_text(get(arch, "status"), "changed") && G + N == 0)
    c.error("R120", "/domains/architecture", "changed but no graph nor non-data entityDiff");
  const bool data_changed = is_object(data) && is_text(get(data, "status"), "changed");
  if (data_changed && D == 0) c.error("R120", "/domains/data", "changed but no entityDiff of domain data");
  // The reverse check: data is present but not marked changed. A data diff contradicts that only
  // if one of its groups has a role other than "usage"; a diff with no groups, or with usage
  // groups alone, raises nothing.
  if (js::truthy(data) && !data_changed) {
    bool models = false;
    for (const auto& e : eds) {
      if (!(e.is_object() && is_text(get(&e, "domain"), "data"))) continue;
      for (const auto& g : elements(get(&e, "groups")))
        models = models || !g.is_object() || !is_text(get(&g, "role"), "usage");
    }
    if (models) c.warn("R121", "/domains/data", js::display(get(data, "status")) + " but has data entityDiffs");
  }
}

}  // namespace detail

}  // namespace vintrel_view::rules
