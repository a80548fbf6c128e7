/*
 * Checks a JSON value against a schema picked by enumerator, in three layers: `violations` runs
 * the core validator under the schema's file name, `validate` flattens each result to one text,
 * and `check` folds those into a single message.
 */
#include "facts/schema.hpp"

#include "core/schema.hpp"

namespace vintrel_facts::schema {

std::string_view file_name(FactsSchema s) {
  switch (s) {
    case FactsSchema::Fact: return "fact.schema.json";
    case FactsSchema::Graph: return "graph.schema.json";
    case FactsSchema::ContractChanges: return "contract-changes.schema.json";
    case FactsSchema::Metrics: return "metrics.schema.json";
    case FactsSchema::VisualManifest: return "visual-manifest.schema.json";
  }
  // Reached only by a value that is none of the enumerators.
  return "fact.schema.json";
}

std::vector<Violation> violations(FactsSchema s, const vintrel_core::json::Value& value) {
  std::vector<Violation> out;
  for (auto& e : vintrel_core::schema::validate(file_name(s), value)) {
    out.push_back(Violation{std::move(e.path), std::move(e.message)});
  }
  return out;
}

std::vector<std::string> validate(FactsSchema s, const vintrel_core::json::Value& value) {
  std::vector<std::string> out;
  for (const auto& v : violations(s, value)) out.push_back(v.path + " " + v.message);
  return out;
}

std::optional<std::string> check(FactsSchema s, const vintrel_core::json::Value& value) {
  const auto texts = validate(s, value);
  if (texts.empty()) return std::nullopt;
  std::string joined;
  // Seven violations give five texts and four separators; the message doesn't say that two were
  // left out.
  for (std::size_t i = 0; i < texts.size() && i < 5; ++i) {
    if (i) joined += "; ";
    joined += texts[i];
  }
  return "does not match " + std::string(file_name(s)) + ": " + joined;
}

}  // namespace vintrel_facts::schema
