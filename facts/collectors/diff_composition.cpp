// The diff-composition collector. Its collection is not in this build yet: it reports itself unavailable.
#include "facts/collectors/factories.hpp"
#include "facts/collectors/placeholder.hpp"

namespace vintrel_facts::collectors {

CollectorPtr make_diff_composition() {
  return std::make_unique<Placeholder>("diff-composition", FactKind::DiffComposition,
                                       "always detected",
                                       collect::ProviderMode::Replace);
}

}  // namespace vintrel_facts::collectors
