// The metric collector: metrics from vintrel-metrics providers.
#include "facts/collectors/factories.hpp"
#include "facts/collectors/provider_only.hpp"

namespace vintrel_facts::collectors {

CollectorPtr make_metric() {
  return std::make_unique<ProviderOnly>(
      "metric", FactKind::Metric,
      "no metric provider (format vintrel-metrics) in .review/config.yml or an active profile",
      false);
}

}  // namespace vintrel_facts::collectors
