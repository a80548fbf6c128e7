/*
 * Collects fact ids from a parsed JSON value into a set, so a repeated id counts once.
 */
#include "view/options.hpp"

namespace vintrel_view {

std::unordered_set<std::string> fact_ids(const vintrel_core::json::Value& facts) {
  std::unordered_set<std::string> ids;
  const vintrel_core::json::Value* list = &facts;
  if (facts.is_object()) {
    const auto it = facts.find("facts");
    if (it == facts.end()) return ids;
    list = &*it;
  }
  // Null, a scalar or a `facts` member that is no array gives an empty set.
  if (!list->is_array()) return ids;
  for (const auto& f : *list) {
    if (!f.is_object()) continue;
    const auto id = f.find("id");
    if (id != f.end() && id->is_string()) ids.insert(id->get_ref<const std::string&>());
  }
  return ids;
}

}  // namespace vintrel_view
