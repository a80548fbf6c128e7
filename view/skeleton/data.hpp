// The data domain of the skeleton: the entity diff of the data models from the data-schema
// and data-use facts.
#pragma once

#include "view/skeleton/inputs.hpp"

namespace vintrel_view::skeleton::data {

/// Appends at most one entity diff ("ed-data-schema") to `sections.entityDiffs`; touches no
/// other list. Never fails.
void entity_diffs(const FactList& data_schema, const FactList& data_use, const DiffIndex& index,
                  Sections& sections);

}  // namespace vintrel_view::skeleton::data
