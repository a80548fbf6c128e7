// Traces the acceptance criteria of the repository's requirement documents. Its collection is not in
// this build yet: it reports itself unavailable.
#include "facts/collectors/factories.hpp"
#include "facts/collectors/placeholder.hpp"

namespace vintrel_facts::collectors {

CollectorPtr make_spec_trace() {
  return std::make_unique<Placeholder>("spec-trace", FactKind::SpecTrace,
                                       "spec.paths and spec.criterionPattern are not configured in .review/config.yml",
                                       collect::ProviderMode::Replace);
}

}  // namespace vintrel_facts::collectors
