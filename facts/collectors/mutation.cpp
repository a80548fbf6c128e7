// The mutation collector. Its collection is not in this build yet: it reports itself unavailable.
#include "facts/collectors/factories.hpp"
#include "facts/collectors/placeholder.hpp"

namespace vintrel_facts::collectors {

CollectorPtr make_mutation() {
  return std::make_unique<Placeholder>("mutation", FactKind::Mutation,
                                       "no Stryker config",
                                       collect::ProviderMode::Replace);
}

}  // namespace vintrel_facts::collectors
