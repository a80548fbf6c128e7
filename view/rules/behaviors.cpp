// Rules on criteria, changes, behaviors and the doors map, and the cycles of `inside`.
#include <unordered_map>

#include "view/rules.hpp"
#include "view/rules/context.hpp"

namespace vintrel_view::rules {

// Checks how criteria, changes and behaviors refer to each other and to doors, and whether every
// behavior has exactly one place on the doors map. The rule groups read the document through the
// accessors of the Context, which note the members read so that a later recheck knows which
// findings it can keep, and append their findings to its `out`. The cycle search needs no Context:
// it works on a bare behaviors array, and `behaviors` turns its result into R27 errors.
InsideCycles inside_cycles(const vintrel_core::json::Value& behaviors) {
  using detail::Value;
  struct Node {
    std::string label;
    std::vector<std::string> inside;
  };
  std::vector<Node> nodes;
  std::unordered_map<std::string, std::size_t> position;
  for (const auto& b : detail::elements(&behaviors)) {
    const Value* id = detail::get(&b, "id");
    const std::string k = js::key(id);
    Node n{js::display(id), {}};
    for (const auto& e : detail::elements(detail::get(&b, "inside"))) n.inside.push_back(js::key(&e));
    // A repeated id keeps the position of its first occurrence but takes the label and `inside`
    // list of the last one, so positions stay dense and edges can be plain indexes.
    auto [it, fresh] = position.emplace(k, nodes.size());
    if (fresh) nodes.push_back(std::move(n));
    else nodes[it->second] = std::move(n);
  }
  // Built only after all nodes are known, since `inside` may name a behavior that comes later.
  // Keys that match no behavior give no edge; R26 reports those.
  std::vector<std::vector<std::size_t>> edges(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i)
    for (const auto& k : nodes[i].inside)
      if (auto it = position.find(k); it != position.end()) edges[i].push_back(it->second);

  enum class State { Unvisited, OnPath, Finished };
  std::vector<State> state(nodes.size(), State::Unvisited);
  std::vector<std::size_t> stack_pos(nodes.size(), 0);
  std::vector<bool> on_cycle(nodes.size(), false);
  InsideCycles out;
  // Depth-first search with an explicit stack, so deep nesting cannot exhaust the call stack. Each
  // entry holds a node and the index of its next edge to follow; the entries from bottom to top
  // are the current path.
  std::vector<std::pair<std::size_t, std::size_t>> stack;
  for (std::size_t start = 0; start < nodes.size(); ++start) {
    if (state[start] != State::Unvisited) continue;
    state[start] = State::OnPath;
    stack_pos[start] = 0;
    stack.push_back({start, 0});
    while (!stack.empty()) {
      // These names refer into the stack, so they dangle once a push reallocates it. The edge
      // index is therefore advanced before the push, and neither name is used after it.
      auto& [node, next] = stack.back();
      if (next >= edges[node].size()) {
        state[node] = State::Finished;
        stack.pop_back();
        continue;
      }
      const std::size_t to = edges[node][next++];
      if (state[to] == State::Unvisited) {
        state[to] = State::OnPath;
        // The size before the push is the index the new entry gets, which is where a cycle closing
        // on this node starts.
        stack_pos[to] = stack.size();
        stack.push_back({to, 0});
      } else if (state[to] == State::OnPath) {
        // An edge back to a node on the path closes a cycle: the path from that node to the top.
        // With A inside B and B inside A, the search from A reaches B, whose edge leads back to
        // position 0, giving A, B and then A again. A self-reference gives A, A.
        ++out.total;
        std::vector<std::string> labels;
        for (std::size_t s = stack_pos[to]; s < stack.size(); ++s) {
          on_cycle[stack[s].first] = true;
          labels.push_back(nodes[stack[s].first].label);
        }
        // Past 20 cycles the labels are dropped, but counting and marking go on, so `total` and
        // `on_cycle` do not stop at the limit.
        if (out.cycles.size() < 20) {
          labels.push_back(nodes[to].label);
          out.cycles.push_back(std::move(labels));
        }
      }
    }
  }
  for (std::size_t i = 0; i < nodes.size(); ++i)
    if (on_cycle[i]) out.on_cycle.insert(nodes[i].label);
  return out;
}

namespace detail {

void criteria(Context& c) {
  const auto& list = elements(c.section("criteria"));
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Value& cr = list[i];
    if (!cr.is_object()) continue;
    const std::string base = at("/criteria", i);
    const auto& bs = elements(get(&cr, "behaviors"));
    for (std::size_t j = 0; j < bs.size(); ++j) c.ref_check("R10", at(base + "/behaviors", j), "behaviors", &bs[j]);
    criterion_source(c, cr, i);
    if (!js::truthy(get(&cr, "source")) && !js::truthy(get(&cr, "origin")))
      c.warn("R134", base, "neither source nor origin: the reviewer cannot see where the criterion comes from");
  }
}

// Elements that are no objects are skipped but still counted by the index, so the reported paths
// match the document.
void changes(Context& c) {
  const auto& list = elements(c.section("changes"));
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Value& ch = list[i];
    if (!ch.is_object()) continue;
    const std::string base = at("/changes", i);
    const auto& crs = elements(get(&ch, "criteria"));
    for (std::size_t j = 0; j < crs.size(); ++j) c.ref_check("R12", at(base + "/criteria", j), "criteria", &crs[j]);
    const auto& bs = elements(get(&ch, "behaviors"));
    for (std::size_t j = 0; j < bs.size(); ++j) c.ref_check("R13", at(base + "/behaviors", j), "behaviors", &bs[j]);
  }
}

namespace {

// Built by hand because `Context::error` has no parameter for the collection.
void not_out_door(Context& c, std::string path, const Value* to) {
  Diagnostic d = Diagnostic::make("R22", Severity::Error, std::move(path), js::display(to) + " is not an out door");
  d.collection = collection_name("doors");
  c.out.push_back(std::move(d));
}

}  // namespace

void behaviors(Context& c) {
  for (std::size_t i = 0; i < c.behaviors().size(); ++i) {
    const Value* b = c.behaviors()[i];
    const std::string B = at("/behaviors", i);
    c.ref_check("R20", B + "/subject", "subjects", get(b, "subject"));
    const Value* input = get(b, "input");
    // Only a door that is present is checked here; a door without `vary`, or the reverse, is left
    // to R135 below.
    if (is_object(input) && has(input, "door")) {
      const Value* door = get(input, "door");
      if (!c.in_doors().count(js::key(door))) {
        Diagnostic d =
            Diagnostic::make("R21", Severity::Error, B + "/input/door", js::display(door) + " is not an in door");
        d.collection = collection_name("doors");
        c.out.push_back(std::move(d));
      }
    }
    for (std::string_view side : {"base", "head", "expected"}) {
      const Value* s = get(b, side);
      if (!is_object(s)) continue;
      const std::string S = at(B, side);
      if (has(s, "to") && !c.out_doors().count(js::key(get(s, "to")))) not_out_door(c, S + "/to", get(s, "to"));
      const Value* effects = get(s, "effects");
      if (!is_array(effects)) continue;
      for (std::size_t k = 0; k < effects->size(); ++k) {
        const Value* e = &(*effects)[k];
        // Plain text effects name no door and pass here; `doors_map` warns about them with R106.
        if (!e->is_object() && !e->is_array()) continue;
        const Value* to = get(e, "to");
        if (!c.out_doors().count(js::key(to))) not_out_door(c, at(S + "/effects", k), to);
      }
    }
    const Value* expected = get(b, "expected");
    if (js::truthy(expected)) {
      const Value* criterion = get(expected, "criterion");
      c.ref_check("R23", B + "/expected/criterion", "criteria", criterion);
      const auto& crit = c.ids("criteria");
      // The back link is checked only when the criterion resolves, as `ref_check` has already
      // reported one that does not. If B1 expects C1 and C1 lists only B2, R24 warns on B1.
      if (auto it = crit.find(js::key(criterion)); criterion && it != crit.end()) {
        const Value* listed = get(it->second, "behaviors");
        bool found = false;
        for (const auto& e : elements(listed)) found = found || js::strict_eq(&e, get(b, "id"));
        if (!found)
          c.warn("R24", B + "/expected",
                 "criterion " + js::display(get(it->second, "id")) + " does not list behavior " +
                     js::display(get(b, "id")) + " in its behaviors");
      }
    }
    if (has(b, "screen")) c.ref_check("R25", B + "/screen", "screens", get(b, "screen"));
    if (is_object(input) && has(input, "door") != has(input, "vary"))
      c.warn("R135", B + "/input", "door and vary go together (cases are grouped by vary.dim under their door)");
    for (std::string_view side : {"base", "head"}) {
      const Value* s = get(b, side);
      if (is_object(s) && js::truthy(get(s, "absent")) && has(s, "to"))
        c.error("R136", at(B, side), "absent with a to door");
    }
    const Value* inside = get(b, "inside");
    if (is_array(inside) && !inside->empty()) {
      for (std::size_t j = 0; j < inside->size(); ++j) {
        const std::string P = at(B + "/inside", j);
        c.ref_check("R26", P, "behaviors", &(*inside)[j]);
        // A behavior's own id is an existing id, so the reference check above lets it through and
        // this comparison has to catch it.
        if (has(b, "id") && js::strict_eq(&(*inside)[j], get(b, "id"))) c.error("R26", P, "behavior inside itself");
      }
    }
  }
  if (const Value* bs = c.array("behaviors")) {
    const auto found = inside_cycles(*bs);
    for (const auto& cycle : found.cycles) {
      std::string text;
      for (const auto& l : cycle) text += (text.empty() ? "" : " > ") + l;
      c.error("R27", "/behaviors", "inside cycle: " + text);
    }
    // With 23 cycles found, 20 are written out and this adds "3 more inside cycles".
    if (found.total > found.cycles.size())
      c.error("R27", "/behaviors", std::to_string(found.total - found.cycles.size()) + " more inside cycles");
  }
}

// Without doors there is no map to check, so at most the R108 warning is given. Otherwise a first
// pass collects where each behavior is placed, and a second judges the placements and the exits.
void doors_map(Context& c) {
  if (!js::truthy(c.section("doors"))) {
    const Value* boxes = c.section("boxes");
    if (is_array(boxes) && !boxes->empty())
      c.warn("R108", "/boxes", "boxes without doors: boxes are only drawn on the doors map");
    return;
  }
  // Collected over all behaviors before any is judged, because one may be placed by another
  // further down. The texts serve both as the count and as the wording of R28.
  std::unordered_map<std::string, std::vector<std::string>> placed;
  for (const Value* b : c.behaviors()) {
    if (!b->is_object()) continue;
    const Value* id = get(b, "id");
    const Value* input = get(b, "input");
    if (is_object(input) && js::truthy(get(input, "door")))
      placed[js::key(id)].push_back("door " + js::display(get(input, "door")));
    for (const auto& e : elements(get(b, "inside"))) {
      // Listing itself does not place a behavior, or one with no other place would escape R28.
      // Otherwise the entry is what gets placed: B1 with `inside` ["B2"] records "inside B1" for
      // B2.
      if (id && js::strict_eq(&e, id)) continue;
      placed[js::key(&e)].push_back("inside " + js::display(id));
    }
  }
  for (std::size_t i = 0; i < c.behaviors().size(); ++i) {
    const Value* b = c.behaviors()[i];
    const std::string B = at("/behaviors", i);
    const Value* id = get(b, "id");
    auto it = placed.find(js::key(id));
    // Exactly one place is right. B2 with door D1 that a later B1 also lists has two, reported as
    // "door D1, inside B1". Behaviors sharing an id share one entry, so their places add up.
    const std::size_t n = it == placed.end() ? 0 : it->second.size();
    if (n == 0) {
      c.error("R28", B, js::display(id) + " has no input.door and is in no inside");
    } else if (n >= 2) {
      std::string texts;
      for (const auto& t : it->second) texts += (texts.empty() ? "" : ", ") + t;
      c.error("R28", B, js::display(id) + " placed twice (" + texts + ")");
    }
    const Value* input = get(b, "input");
    // The exit rules below apply only to behaviors with a door of their own; those placed through
    // `inside` stop here.
    if (!is_object(b) || !is_object(input) || !js::truthy(get(input, "door"))) continue;
    for (std::string_view side : {"base", "head"}) {
      const Value* s = get(b, side);
      bool exits = false;
      if (is_object(s)) {
        // An absent side needs no door, so it counts as having an exit. A side that is missing
        // altogether leaves `exits` false and draws R105.
        exits = js::truthy(get(s, "absent")) || js::truthy(get(s, "to"));
        for (const auto& e : elements(get(s, "effects"))) exits = exits || e.is_object() || e.is_array();
      }
      if (!exits) c.warn("R105", at(B, side), "no out door (to or effects[].to)");
      if (is_object(s)) {
        bool text = false;
        for (const auto& e : elements(get(s, "effects"))) text = text || e.is_string();
        // One warning per side, however many of its effects are plain text.
        if (text) c.warn("R106", at(B, side) + "/effects", "effect without out door (plain text)");
      }
    }
    const Value* expected = get(b, "expected");
    if (js::truthy(expected) && !(is_object(expected) && js::truthy(get(expected, "to"))))
      c.warn("R107", B + "/expected", "expected output without out door (to)");
  }
  bool in = false;
  for (const Value* d : c.doors()) in = in || (d->is_object() && is_text(get(d, "side"), "in"));
  if (!in) c.error("R29", "/doors", "no in door");
}

}  // namespace detail

}  // namespace vintrel_view::rules
