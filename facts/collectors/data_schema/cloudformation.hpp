// DynamoDB tables of CloudFormation YAML templates, read line by line on indentation: each
// "AWS::DynamoDB::Table" resource flattened into dotted paths, then its keys, settings, indexes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "facts/collectors/data_schema/models.hpp"

namespace vintrel_facts::collectors::data_schema::cloudformation {

struct ResourceValue {
  std::string text;
  std::uint32_t line = 0;
  bool literal = false;
};

struct KeyEntry {
  std::string text;
  std::uint32_t line = 0;
  bool range = false;
};

/// One resource's values by dotted path (keys and list indexes joined by ".").
class Resource {
 public:
  /// The value at `path`, else the first deeper path's rest and value as "rest: text".
  std::optional<ResourceValue> get(std::string_view path) const;
  /// The entries of the key schema at `path`, hash keys first.
  std::vector<KeyEntry> keys(std::string_view path, const std::map<std::string, std::string, std::less<>>& types) const;

  std::map<std::string, ResourceValue, std::less<>> values;
};

struct Line {
  std::uint32_t number = 0;
  std::string_view text;
};

/// The table models of one template text (at most 200 type lines).
std::vector<models::Model> parse(std::string_view text);

/// The non-blank, non-comment lines, cut before " #" and right-trimmed.
std::vector<Line> significant_lines(std::string_view text);

/// The key and value of a trimmed "key: value" or "key:" line.
std::optional<std::pair<std::string, std::string>> key_value(std::string_view line);

/// Stores a scalar value at `path` unless one is there (the first wins).
void store_scalar(Resource& r, const std::string& path, std::string_view value, std::uint32_t line);

/// Stores the entries of a "{...}" value under `path`; false when the value is no such mapping.
bool store_flow(Resource& r, const std::string& path, std::string_view value, std::uint32_t line);

}  // namespace vintrel_facts::collectors::data_schema::cloudformation
