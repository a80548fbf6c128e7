// The embedded schemas that the facts library checks documents against, and the two checks:
// the list of violation texts, and one error naming the schema and the first violations.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace vintrel_facts::schema {

enum class FactsSchema { Fact, Graph, ContractChanges, Metrics, VisualManifest };

/// "fact.schema.json", "graph.schema.json", …
std::string_view file_name(FactsSchema s);

/// One violation: the JSON pointer of the offending value ("/" for the document) and its text.
struct Violation {
  std::string path;
  std::string message;
};

/// Every violation of `value`, in the validator's order.
std::vector<Violation> violations(FactsSchema s, const vintrel_core::json::Value& value);

/// The violation texts "{path} {message}"; empty when `value` is valid.
std::vector<std::string> validate(FactsSchema s, const vintrel_core::json::Value& value);

/// Nothing when valid; else "does not match {file}: {first five texts joined by "; "}".
std::optional<std::string> check(FactsSchema s, const vintrel_core::json::Value& value);

}  // namespace vintrel_facts::schema
