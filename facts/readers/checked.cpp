/*
 * Parses a report's text, then checks the whole value, so a caller gets a document only when both
 * steps succeed.
 */
#include "facts/readers/checked.hpp"

#include "facts/fact_build/fact_build.hpp"

namespace vintrel_facts::readers::checked {

vintrel_core::error::ErrorResult<vintrel_core::json::Value> document(std::string_view text, schema::FactsSchema s) {
  VINTREL_TRY(vintrel_core::json::Value doc, fact_build::json_of(text));
  // A value here is the violation text.
  if (auto bad = schema::check(s, doc)) return vintrel_core::error::Error::tool(std::move(*bad));
  return doc;
}

}  // namespace vintrel_facts::readers::checked
