// The dependency collector. Its collection is not in this build yet: it reports itself unavailable.
#include "facts/collectors/factories.hpp"
#include "facts/collectors/placeholder.hpp"

namespace vintrel_facts::collectors {

CollectorPtr make_dependency() {
  return std::make_unique<Placeholder>("dependency", FactKind::Dependency,
                                       "always detected",
                                       collect::ProviderMode::Alongside);
}

}  // namespace vintrel_facts::collectors
