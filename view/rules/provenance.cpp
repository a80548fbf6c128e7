// Provenance rules: every reference resolves (R40), no claim cites itself (R41), exec claims cite
// a recorded execution (R43), and the main claim collections carry a prov (R42).
#include "view/rules/context.hpp"

namespace vintrel_view::rules::detail {

// Takes one object with its prov; path is the object's own, and findings are placed at the prov
// below it.
void provenance(Context& c, const Value& object, const Value& prov, const std::string& path) {
  const std::string at_prov = path + "/prov";
  // The single ref and the refs array are judged as one list. The first entry may be null, and the
  // truthiness test in the loop skips it.
  std::vector<const Value*> refs{get(&prov, "ref")};
  for (const auto& r : elements(get(&prov, "refs"))) refs.push_back(&r);
  const Value* own = get(&object, "id");
  for (const Value* r : refs) {
    if (!js::truthy(r)) continue;
    if (!c.prov_target(r))
      c.error("R40", at_prov,
              "ref " + js::stringify(r) + " resolves to no execution, note, evidence, metric or F- fact");
    if (own && js::strict_eq(r, own)) c.error("R41", at_prov, "ref " + js::display(r) + " points to the object itself");
  }
  if (is_text(get(&prov, "k"), "exec")) {
    bool cites = false;
    // One execution among the references is enough, whichever member it came from.
    for (const Value* r : refs) cites = cites || c.is_id("executions", r);
    // The finding is an Error only under the strict option; otherwise it has the Strict severity.
    if (!cites)
      c.push("R43", c.opts.strict ? Severity::Error : Severity::Strict, at_prov,
             "exec claim (by " + js::stringify(get(&prov, "by")) + ") references no executions[] id");
  }
}

void claims_without_prov(Context& c) {
  for (std::string_view name : {"criteria", "changes", "axes", "screens", "graphs", "matrices", "metrics"}) {
    const Value* list = c.array(name);
    if (!list) continue;
    for (std::size_t i = 0; i < list->size(); ++i) {
      const Value* e = &(*list)[i];
      // An entry that is not an object cannot carry a prov and gets the same warning.
      if (!e->is_object() || !js::truthy(get(e, "prov")))
        c.warn("R42", at("/" + std::string(name), i), "claim without prov");
    }
  }
}

}  // namespace vintrel_view::rules::detail
