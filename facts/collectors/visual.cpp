// The visual collector: screens from visual-manifest providers, which read the facts of the
// collectors before it.
#include "facts/collectors/factories.hpp"
#include "facts/collectors/provider_only.hpp"

namespace vintrel_facts::collectors {

CollectorPtr make_visual() {
  return std::make_unique<ProviderOnly>(
      "visual", FactKind::Visual,
      "no visual provider (format visual-manifest) in .review/config.yml or an active profile",
      true);
}

}  // namespace vintrel_facts::collectors
