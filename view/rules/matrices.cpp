// Rules on matrices, graphs and entity diffs: the references inside each figure.
#include <cmath>
#include <limits>

#include "view/rules/context.hpp"

namespace vintrel_view::rules::detail {

// Bounds (R70), repeated positions (R71) and behavior references (R72) are checked cell by cell
// within one matrix, so the same position may occur in two matrices. An entry of the list that is
// not an object is passed over.
void matrices(Context& c) {
  const auto& list = elements(c.section("matrices"));
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Value* m = &list[i];
    if (!m->is_object()) continue;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Value* rows = get(m, "rows");
    const Value* cols = get(m, "cols");
    // A side that is not an array gets NaN as its size, and every comparison with NaN is false, so
    // R70 stays silent on that side. An empty array gives 0 instead, which puts index 0 outside.
    const double R = is_array(rows) ? double(rows->size()) : nan;
    const double C = is_array(cols) ? double(cols->size()) : nan;
    KeySet seen;
    const auto& cells = elements(get(m, "cells"));
    for (std::size_t k = 0; k < cells.size(); ++k) {
      const Value* cell = &cells[k];
      const std::string P = "/matrices/" + std::to_string(i) + "/cells/" + std::to_string(k);
      const Value* r = get(cell, "r");
      const Value* col = get(cell, "c");
      // Indexes count from zero: with 2 rows, r = 1 passes and r = 2 is reported. A coordinate
      // that is absent skips its own comparison, and the other one is still tested.
      if (cell->is_object() && ((r && js::num(r) >= R) || (col && js::num(col) >= C)))
        c.error("R70", P,
                "(" + js::display(r) + ", " + js::display(col) + ") outside " + js::number_text(R) + "x" +
                    js::number_text(C));
      // Positions are compared by their displayed text, row first, and the same text goes into the
      // message. Two cells that lack both coordinates share a key too, so the second is reported.
      const std::string key = js::display(r) + "," + js::display(col);
      if (seen.count(key)) c.error("R71", P, "duplicate cell " + key);
      seen.insert(key);
      if (cell->is_object() && has(cell, "behavior")) c.ref_check("R72", P, "behaviors", get(cell, "behavior"));
    }
  }
}

// The nodes are read completely before the edges, so an edge may name any node of its graph
// whatever the order. The set of ids starts empty for each graph: an edge cannot reach a node of
// another graph, and two graphs may use the same node id.
void graphs(Context& c) {
  const auto& list = elements(c.section("graphs"));
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Value* g = &list[i];
    if (!g->is_object()) continue;
    KeySet nodes;
    const Value* layers = get(g, "layers");
    const auto& ns = elements(get(g, "nodes"));
    for (std::size_t j = 0; j < ns.size(); ++j) {
      const Value* n = &ns[j];
      const std::string P = "/graphs/" + std::to_string(i) + "/nodes/" + std::to_string(j);
      // The key form, not the displayed text, goes into the set, because the edge check below
      // looks its ends up with the same function.
      const std::string k = js::key(get(n, "id"));
      if (nodes.count(k)) c.error("R80", P, "duplicate node " + js::display(get(n, "id")));
      nodes.insert(k);
      if (js::truthy(layers) && n->is_object() && has(n, "layer")) {
        bool listed = false;
        // The layer must be strictly equal to one entry of the graph's layers. Without layers on
        // the graph, or without a layer on the node, nothing is compared.
        for (const auto& l : elements(layers)) listed = listed || js::strict_eq(&l, get(n, "layer"));
        if (!listed) c.error("R81", P, "layer " + js::display(get(n, "layer")) + " not in layers");
      }
      if (n->is_object() && has(n, "subject")) c.ref_check("R82", P, "subjects", get(n, "subject"));
    }
    const auto& es = elements(get(g, "edges"));
    for (std::size_t k = 0; k < es.size(); ++k) {
      // Each end is checked under its own path, such as "/graphs/0/edges/2/to", so an edge with
      // two unknown ends gives two findings.
      for (std::string_view end : {"from", "to"}) {
        const Value* v = get(&es[k], end);
        if (!nodes.count(js::key(v)))
          c.error("R83", "/graphs/" + std::to_string(i) + "/edges/" + std::to_string(k) + "/" + std::string(end),
                  js::display(v) + " is not a node of " + js::display(get(g, "id")));
      }
    }
  }
}

// For each diff, the groups and their items are checked first, then the links. Links search the
// whole list of diffs afresh instead of using the set of groups, so they may point to a diff that
// comes later.
void entity_diffs(Context& c) {
  const Value* all = c.array("entityDiffs");
  if (!all) return;
  for (std::size_t i = 0; i < all->size(); ++i) {
    const Value* d = &(*all)[i];
    if (!d->is_object()) continue;
    KeySet groups;
    const auto& gs = elements(get(d, "groups"));
    for (std::size_t j = 0; j < gs.size(); ++j) {
      const Value* g = &gs[j];
      const std::string P = "/entityDiffs/" + std::to_string(i) + "/groups/" + std::to_string(j);
      const std::string k = js::key(get(g, "id"));
      if (groups.count(k)) c.error("R85", P, "duplicate group " + js::display(get(g, "id")));
      groups.insert(k);
      if (!g->is_object()) continue;
      const auto& items = elements(get(g, "items"));
      for (std::size_t m = 0; m < items.size(); ++m) {
        const Value* it = &items[m];
        if (!it->is_object()) continue;
        const std::string I = P + "/items/" + std::to_string(m);
        const Value* before = get(it, "before");
        const Value* after = get(it, "after");
        // An added item has to carry an explicit null as before: a missing member warns just as a
        // value does. The removed case below mirrors this with after.
        if (is_text(get(it, "change"), "added") && !(before && before->is_null()))
          c.warn("R86", I, "change added but before is " + js::stringify(before));
        if (is_text(get(it, "change"), "removed") && !(after && after->is_null()))
          c.warn("R86", I, "change removed but after is " + js::stringify(after));
      }
    }
    const auto& links = elements(get(d, "links"));
    for (std::size_t k = 0; k < links.size(); ++k) {
      for (std::string_view end : {"from", "to"}) {
        const Value* e = get(&links[k], end);
        const std::string P =
            "/entityDiffs/" + std::to_string(i) + "/links/" + std::to_string(k) + "/" + std::string(end);
        // An end without a diff member refers to the diff that holds the link. When it names one,
        // the target is cleared first, so that a name that resolves to nothing cannot fall back to
        // the holder.
        const Value* target = d;
        if (is_object(e) && has(e, "diff")) {
          target = nullptr;
          for (const auto& other : *all) {
            // The named diff must also have the same domain as the one holding the link; an equal
            // id in another domain does not match.
            if (other.is_object() && js::strict_eq(get(&other, "id"), get(e, "diff")) &&
                js::strict_eq(get(&other, "domain"), get(d, "domain"))) {
              target = &other;
              break;
            }
          }
        }
        // Stays null both when the diff was not found and when it has no such group, so the two
        // cases end in the same R87.
        const Value* group = nullptr;
        if (target) {
          for (const auto& g : elements(get(target, "groups"))) {
            if (js::strict_eq(get(&g, "id"), get(e, "group"))) {
              group = &g;
              break;
            }
          }
        }
        if (!group) {
          // The owner is named from what the link wrote, since the target may be null here.
          const Value* owner = is_object(e) && has(e, "diff") ? get(e, "diff") : get(d, "id");
          c.error("R87", P, js::display(get(e, "group")) + " is not a group of " + js::display(owner));
          // An item can only be looked up inside a group, so this end stops here and gives one R87
          // at most.
          continue;
        }
        // Items are found by name, where groups are found by id. An end without an item member
        // refers to the group as a whole.
        if (is_object(e) && has(e, "item")) {
          bool found = false;
          for (const auto& item : elements(get(group, "items")))
            found = found || (item.is_object() && js::strict_eq(get(&item, "name"), get(e, "item")));
          if (!found)
            c.error("R87", P, js::display(get(e, "item")) + " is not an item of " + js::display(get(e, "group")));
        }
      }
    }
  }
}

}  // namespace vintrel_view::rules::detail
