// The infra collector. Its collection is not in this build yet: it reports itself unavailable.
#include "facts/collectors/factories.hpp"
#include "facts/collectors/placeholder.hpp"

namespace vintrel_facts::collectors {

CollectorPtr make_infra() {
  return std::make_unique<Placeholder>("infra", FactKind::Infra,
                                       "no cdk.json or *.tf file",
                                       collect::ProviderMode::Replace);
}

}  // namespace vintrel_facts::collectors
