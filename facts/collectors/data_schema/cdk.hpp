// DynamoDB tables of AWS CDK programs (TypeScript or JavaScript): constructions of `Table` and
// `TableV2` through the DynamoDB module's names, their props, and the indexes added later.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "facts/collectors/data_schema/models.hpp"

namespace vintrel_facts::collectors::data_schema::cdk {

/// One top-level piece of an object literal: a key (none for a spread, a method…) and a value.
struct Property {
  std::optional<std::string> key;
  std::string_view value;
};

/// The table models of one program text (at most 200 tables and 200 index calls).
std::vector<models::Model> parse(std::string_view text);

/// The properties of an object literal; none when the text is no object literal.
std::optional<std::vector<Property>> object_props(std::string_view text);

/// A quoted text, true, false, digits, an enumeration member's name or a billing call's name.
std::optional<std::string> literal(std::string_view value);

/// "name (type)" of an attribute object literal, else the squashed value.
std::string key_text(std::string_view value);

}  // namespace vintrel_facts::collectors::data_schema::cdk
