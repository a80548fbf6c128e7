// JSON values for tests: a document parsed from a literal, and the keys of an object in order.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace vintrel_test {

/// `text` parsed as JSON; a parse failure fails the test and gives null.
inline vintrel_core::json::Value parse_json(std::string_view text) {
  auto v = vintrel_core::json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? v.value() : vintrel_core::json::Value();
}

/// The member names of the object `v`, in their stored order.
inline std::vector<std::string> keys_of(const vintrel_core::json::Value& v) {
  std::vector<std::string> out;
  for (const auto& [k, x] : v.items()) out.push_back(k);
  return out;
}

}  // namespace vintrel_test
