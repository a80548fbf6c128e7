#include "facts/readers/json_stream.hpp"

#include <vector>

namespace vintrel_facts::readers::json_stream {

error::Result<void, error::JsonError> skip(Cursor& c) {
  std::vector<bool> open;  // true: an object
  while (true) {
    VINTREL_TRY(auto kind, c.peek());
    if (kind == Cursor::Kind::Array) {
      VINTREL_CHECK(c.begin_array());
      open.push_back(false);
    } else if (kind == Cursor::Kind::Object) {
      VINTREL_CHECK(c.begin_object());
      open.push_back(true);
    } else {
      VINTREL_CHECK(c.skip());
    }
    // Climb out of every container that is done; stop before the next value to pass over.
    while (!open.empty()) {
      if (open.back()) {
        VINTREL_TRY(auto key, c.next_key());
        if (key) break;
      } else {
        VINTREL_TRY(bool more, c.next_element());
        if (more) break;
      }
      open.pop_back();
    }
    if (open.empty()) return {};
  }
}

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
