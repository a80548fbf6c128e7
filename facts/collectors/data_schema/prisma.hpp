// The Prisma schema reader: one model per `model`, `view`, `enum`, `type` and `datasource`
// block, one item per field, enum value, block attribute or kept datasource setting.
#pragma once

#include <string_view>
#include <vector>

#include "facts/collectors/data_schema/models.hpp"

namespace vintrel_facts::collectors::data_schema::prisma {

/// The blocks of one side of a ".prisma" file, in the order of their headers.
std::vector<models::Model> parse(std::string_view text);

}  // namespace vintrel_facts::collectors::data_schema::prisma
