// The api-contract collector. Its collection is not in this build yet: it reports itself unavailable.
#include "facts/collectors/factories.hpp"
#include "facts/collectors/placeholder.hpp"

namespace vintrel_facts::collectors {

CollectorPtr make_api_contract() {
  return std::make_unique<Placeholder>("api-contract", FactKind::ApiContract,
                                       "no GraphQL or OpenAPI schema file in the repo",
                                       collect::ProviderMode::Alongside);
}

}  // namespace vintrel_facts::collectors
