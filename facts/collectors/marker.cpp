// The marker collector. Its collection is not in this build yet: it reports itself unavailable.
#include "facts/collectors/factories.hpp"
#include "facts/collectors/placeholder.hpp"

namespace vintrel_facts::collectors {

CollectorPtr make_marker() {
  return std::make_unique<Placeholder>("marker", FactKind::Marker,
                                       "always detected",
                                       collect::ProviderMode::Replace);
}

}  // namespace vintrel_facts::collectors
