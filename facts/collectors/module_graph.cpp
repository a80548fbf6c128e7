// The module-graph collector. Its collection is not in this build yet: it reports itself unavailable.
#include "facts/collectors/factories.hpp"
#include "facts/collectors/placeholder.hpp"

namespace vintrel_facts::collectors {

CollectorPtr make_module_graph() {
  return std::make_unique<Placeholder>("module-graph", FactKind::ModuleGraph,
                                       "no package.json or tsconfig.json at the repo root nor at the root of an active profile",
                                       collect::ProviderMode::Replace);
}

}  // namespace vintrel_facts::collectors
