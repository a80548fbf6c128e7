// DynamoDB tables of Terraform files: the "aws_dynamodb_table" resources, their keys, settings
// and indexes, read from top-level entries cut out by counting braces.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "facts/collectors/data_schema/models.hpp"

namespace vintrel_facts::collectors::data_schema::terraform {

/// One top-level entry of a body: an attribute (name, trimmed value) or a block (name, body, and
/// its first label without quotes, empty when it has none).
struct Entry {
  enum class Kind { Attribute, Block };
  Kind kind = Kind::Attribute;
  std::string_view name;
  std::string_view text;
  std::string_view label = {};
};

/// The table models of one file text, at most 200 resources.
std::vector<models::Model> parse(std::string_view text);

/// The top-level entries of a body.
std::vector<Entry> entries(std::string_view body);

/// A quoted text without interpolation or escapes, true, false or digits; none otherwise.
std::optional<std::string> literal(std::string_view value);

}  // namespace vintrel_facts::collectors::data_schema::terraform
