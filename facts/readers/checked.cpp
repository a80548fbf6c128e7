#include "facts/readers/checked.hpp"

#include "facts/collectors/common.hpp"

namespace vintrel_facts::readers::checked {

vintrel_core::error::ErrorResult<vintrel_core::json::Value> document(std::string_view text,
                                                                     schema::FactsSchema s) {
  VINTREL_TRY(vintrel_core::json::Value doc, collectors::json_of(text));
  if (auto bad = schema::check(s, doc)) return vintrel_core::error::Error::tool(std::move(*bad));
  return doc;
}

}  // namespace vintrel_facts::readers::checked
