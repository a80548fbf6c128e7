// The parity collector. Its collection is not in this build yet: it reports itself unavailable.
#include "facts/collectors/factories.hpp"
#include "facts/collectors/placeholder.hpp"

namespace vintrel_facts::collectors {

CollectorPtr make_parity() {
  return std::make_unique<Placeholder>("parity", FactKind::Parity,
                                       "no parity group in .review/config.yml and no translation folder (locales/<lang>/, translations/*.<lang>.*)",
                                       collect::ProviderMode::Replace);
}

}  // namespace vintrel_facts::collectors
