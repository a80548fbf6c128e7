// The GraphQL SDL reader: one model per type definition (type, interface, input, enum, union,
// scalar; root operation types relabelled "query", "mutation", "subscription"), with fields,
// arguments, enum values and union members as items. Executable definitions are skipped.
// A tolerant single pass over the tokens; it never fails.
#pragma once

#include <string_view>
#include <vector>

#include "facts/collectors/data_schema/models.hpp"

namespace vintrel_facts::collectors::data_schema::graphql {

/// The models of one side of a GraphQL schema file, in definition order.
std::vector<models::Model> read_graphql(std::string_view text);

}  // namespace vintrel_facts::collectors::data_schema::graphql
