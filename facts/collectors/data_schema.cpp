// The data-schema collector. Its collection is not in this build yet: it reports itself unavailable.
#include "facts/collectors/factories.hpp"
#include "facts/collectors/placeholder.hpp"

namespace vintrel_facts::collectors {

CollectorPtr make_data_schema() {
  return std::make_unique<Placeholder>("data-schema", FactKind::DataSchema,
                                       "no data file recognised in this repository (schema, migration), nor storage technology in the changed code",
                                       collect::ProviderMode::Replace);
}

}  // namespace vintrel_facts::collectors
