// The test-change collector. Its collection is not in this build yet: it reports itself unavailable.
#include "facts/collectors/factories.hpp"
#include "facts/collectors/placeholder.hpp"

namespace vintrel_facts::collectors {

CollectorPtr make_test_change() {
  return std::make_unique<Placeholder>("test-change", FactKind::TestChange,
                                       "always detected",
                                       collect::ProviderMode::Replace);
}

}  // namespace vintrel_facts::collectors
