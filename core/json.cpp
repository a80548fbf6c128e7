#include "core/json.hpp"

namespace vintrel_core::json {

error::Result<Value, error::JsonError> parse(std::string_view text, const ParseOptions&) {
  try {
    return Value::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    return error::JsonError{e.what(), 1, 1, std::nullopt};
  }
}

std::string to_compact(const Value& v) {
  return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string to_pretty(const Value& v) {
  return v.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace vintrel_core::json
