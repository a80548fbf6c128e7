// The rule-violation collector. Its collection is not in this build yet: it reports itself unavailable.
#include "facts/collectors/factories.hpp"
#include "facts/collectors/placeholder.hpp"

namespace vintrel_facts::collectors {

CollectorPtr make_rule_violation() {
  return std::make_unique<Placeholder>("rule-violation", FactKind::RuleViolation,
                                       "always detected",
                                       collect::ProviderMode::SelfManaged);
}

}  // namespace vintrel_facts::collectors
