// The route collector. Its collection is not in this build yet: it reports itself unavailable.
#include "facts/collectors/factories.hpp"
#include "facts/collectors/placeholder.hpp"

namespace vintrel_facts::collectors {

CollectorPtr make_route() {
  return std::make_unique<Placeholder>("route", FactKind::Route,
                                       "no file-based router (expo-router, Next.js, Nuxt, SvelteKit) with its route folder",
                                       collect::ProviderMode::Replace);
}

}  // namespace vintrel_facts::collectors
