// The zone collector. Its collection is not in this build yet: it reports itself unavailable.
#include "facts/collectors/factories.hpp"
#include "facts/collectors/placeholder.hpp"

namespace vintrel_facts::collectors {

CollectorPtr make_zone() {
  return std::make_unique<Placeholder>("zone", FactKind::Zone,
                                       "always detected",
                                       collect::ProviderMode::Replace);
}

}  // namespace vintrel_facts::collectors
