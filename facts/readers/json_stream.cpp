#include "facts/readers/json_stream.hpp"

#include <vector>

namespace vintrel_facts::readers::json_stream {

std::string text_of(const vintrel_core::json::Value& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number()) return vintrel_core::json::to_compact(v);
  if (v.is_object()) return "[object Object]";
  std::string out;
  bool first = true;
  for (const auto& e : v) {
    if (!first) out += ",";
    first = false;
    if (!e.is_null()) out += text_of(e);
  }
  return out;
}

}  // namespace vintrel_facts::readers::json_stream
