// The compiled form of a schema: one node per subschema, each with its keywords in the
// schema's order, their arguments checked and their subschemas linked. Built once by the
// compiler, then only read by evaluations.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/schema.hpp"
#include "core/schema/regex.hpp"

namespace vintrel_core::schema::detail {

using json::Value;

/// The keywords that take part in validation.
enum class Kw {
  Ref,
  DynamicRef,
  Type,
  Enum,
  Const,
  MultipleOf,
  Maximum,
  ExclusiveMaximum,
  Minimum,
  ExclusiveMinimum,
  MaxLength,
  MinLength,
  Pattern,
  Format,
  MaxItems,
  MinItems,
  UniqueItems,
  Contains,
  MaxProperties,
  MinProperties,
  Required,
  DependentRequired,
  Properties,
  PatternProperties,
  AdditionalProperties,
  PropertyNames,
  DependentSchemas,
  PrefixItems,
  Items,
  AllOf,
  AnyOf,
  OneOf,
  Not,
  If,
  UnevaluatedItems,
  UnevaluatedProperties
};

struct Node;

/// One keyword of a node, its argument checked; only the members its kind uses are set.
struct Keyword {
  Kw kind;
  std::string name;
  /// The location of the node that holds it, which its own location extends.
  const std::string* node_location = nullptr;
  const Value* arg = nullptr;
  Node* sub = nullptr;         // the single subschema; for If the "if" schema
  std::string dynamic_anchor;  // DynamicRef: the name looked up in the dynamic scope
  Node* then_node = nullptr;
  Node* else_node = nullptr;
  std::vector<Node*> subs;
  std::vector<std::pair<std::string, Node*>> named;
  std::vector<std::pair<std::shared_ptr<const re2::RE2>, Node*>> patterns;
  std::shared_ptr<const re2::RE2> re;
  std::uint64_t count = 0;         // length, item and property limits
  std::uint64_t min_contains = 1;  // Contains
  std::optional<std::uint64_t> max_contains;
  const Value* min_contains_arg = nullptr;
  unsigned types = 0;  // Type

  /// Its absolute location (its node's, then its name), made when a violation names it.
  std::string location() const;
  /// The location of the keyword `key` of the same node (minContains beside contains).
  std::string sibling_location(std::string_view key) const;
};

/// A schema resource (a document or a subschema with its own $id) and its dynamic anchors.
struct Resource {
  std::string uri;
  std::vector<std::pair<std::string, Node*>> dynamic_anchors;
};

/// One subschema: a boolean schema (`boolean` set), or its keywords.
struct Node {
  std::optional<bool> boolean;
  const Resource* resource = nullptr;
  std::string location;
  std::vector<Keyword> keywords;
  // The node's own "properties" and "patternProperties", which "additionalProperties" skips.
  const Keyword* properties = nullptr;
  const Keyword* pattern_properties = nullptr;
  std::size_t prefix_items = 0;  // the length of "prefixItems", where "items" starts
  bool has_prefix_items = false;
  bool unevaluated = false;  // has unevaluatedItems or unevaluatedProperties
};

/// What a validator holds: the documents (keyword arguments point into them), the nodes and
/// resources, and the root node.
struct Compiled {
  std::vector<std::shared_ptr<const Value>> documents;
  std::deque<Node> nodes;
  std::deque<Resource> resources;
  Node* root = nullptr;
  CompileOptions options;
};

}  // namespace vintrel_core::schema::detail
