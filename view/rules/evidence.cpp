// Rules on evidence items (R90, R91) and annotations (R92, R93, R94).
#include "view/rules/context.hpp"

namespace vintrel_view::rules::detail {

// Both references are optional. An item with neither key yields nothing, and an item with both is
// checked twice, under R90 and R91. Each finding carries the path of the item rather than of the
// key, so the third item of the first entry is reported at /evidence/0/items/2 in both cases.
void evidence(Context& c) {
  const auto& list = elements(c.section("evidence"));
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto& items = elements(get(&list[i], "items"));
    for (std::size_t j = 0; j < items.size(); ++j) {
      const Value* it = &items[j];
      if (!it->is_object()) continue;
      const std::string P = "/evidence/" + std::to_string(i) + "/items/" + std::to_string(j);
      if (has(it, "behavior")) c.ref_check("R90", P, "behaviors", get(it, "behavior"));
      if (has(it, "screen")) c.ref_check("R91", P, "screens", get(it, "screen"));
    }
  }
}

// Path depth differs by rule: R92 points at the single entry of the behaviors list, R93 at the
// screen key, and R94 at the proof that holds the ref.
void annotations(Context& c) {
  const auto& list = elements(c.section("annotations"));
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Value* a = &list[i];
    if (!a->is_object()) continue;
    const std::string A = at("/annotations", i);
    const auto& bs = elements(get(a, "behaviors"));
    for (std::size_t j = 0; j < bs.size(); ++j) c.ref_check("R92", at(A + "/behaviors", j), "behaviors", &bs[j]);
    if (has(a, "screen")) c.ref_check("R93", A + "/screen", "screens", get(a, "screen"));
    const auto& proofs = elements(get(a, "proofs"));
    for (std::size_t j = 0; j < proofs.size(); ++j) {
      const Value* p = &proofs[j];
      // A proof without a ref is passed over here, because R94 judges where a ref leads and not
      // whether one is given.
      if (!p->is_object() || !has(p, "ref")) continue;
      const Value* ref = get(p, "ref");
      if (!c.prov_target(ref))
        c.error("R94", at(A + "/proofs", j),
                "ref " + js::display(ref) + " resolves to no note, evidence, metric or F- fact");
    }
  }
}

}  // namespace vintrel_view::rules::detail
