// The DynamoDB table model the infrastructure readers share: table models, index definitions,
// and the last step that orders items by key role and numbers repeated table names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "facts/collectors/data_schema/models.hpp"

namespace vintrel_facts::collectors::data_schema::dynamodb {

/// A table model named `name`, else `fallback`, of kind "table DynamoDB".
models::Model table_model(const std::optional<std::string>& name, std::string_view fallback, std::uint32_t line);

/// The kind word, the keys joined by ", " and the projection, non-empty parts joined by " · ".
std::string index_definition(std::string_view kind, const std::vector<std::string>& keys,
                             const std::optional<std::string>& projection);

/// "name (type)" when the type is known, else the name.
std::string typed_key(std::string_view name, const std::optional<std::string>& type);

/// Items ordered partition, sort, other roles, no role (stable); repeated names numbered.
std::vector<models::Model> finished(std::vector<models::Model> models);

/// The 1-based line of byte `pos`, given the offsets of the text's line feeds.
std::uint32_t line_at(const std::vector<std::size_t>& feeds, std::size_t pos);

/// The offsets of the line feeds of `text`.
std::vector<std::size_t> line_feeds(std::string_view text);

}  // namespace vintrel_facts::collectors::data_schema::dynamodb
