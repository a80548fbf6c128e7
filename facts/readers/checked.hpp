// The first steps every reader of a schema-checked JSON report takes: the text parsed, the
// value checked whole against its embedded schema, then one list member read into records.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "facts/schema.hpp"

namespace vintrel_facts::readers::checked {

/// The JSON value of `text` once it meets `schema`. Failure: "not JSON: {}", "does not match
/// {schema file}: {first violations}".
vintrel_core::error::ErrorResult<vintrel_core::json::Value> document(std::string_view text, schema::FactsSchema schema);

/// The elements of the array member `key` of a checked `doc`, each read by `read` (given the
/// element and its place, "key[i]"), in order. Failure: "does not match {schema file}: {}" with
/// "missing field `{key}`" or the first element's fault.
template <class T, class Read>
vintrel_core::error::ErrorResult<std::vector<T>> list(const vintrel_core::json::Value& doc, const std::string& key,
                                                      schema::FactsSchema schema, Read&& read) {
  const std::string prefix = "does not match " + std::string(schema::file_name(schema)) + ": ";
  auto it = doc.is_object() ? doc.find(key) : doc.end();
  if (!doc.is_object() || it == doc.end())
    return vintrel_core::error::Error::tool(prefix + "missing field `" + key + "`");
  if (!it->is_array()) return vintrel_core::error::Error::tool(prefix + key + ": invalid type, expected a list");
  std::vector<T> out;
  out.reserve(it->size());
  for (std::size_t i = 0; i < it->size(); ++i) {
    vintrel_core::error::ReasonResult<T> one = read((*it)[i], key + "[" + std::to_string(i) + "]");
    if (!one) return vintrel_core::error::Error::tool(prefix + one.error());
    out.push_back(std::move(one).value());
  }
  return out;
}

}  // namespace vintrel_facts::readers::checked
