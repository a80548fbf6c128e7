// The JSON value used everywhere (objects keep insertion order; unsigned, signed and float
// numbers stay apart), the text reader with line and column in its errors, and the writers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace vintrel_core::json {

using Value = nlohmann::ordered_json;

struct ParseOptions {
  /// Refuse an object that repeats a key (otherwise the last one wins).
  bool reject_duplicate_keys = false;
  /// Deepest nesting of arrays and objects accepted.
  std::size_t max_depth = 512;
};

/// Reads one JSON document. Failure: a JsonError "{message} at line {} column {}".
error::Result<Value, error::JsonError> parse(std::string_view text, const ParseOptions& opts = {});

/// Compact text: no whitespace, keys in order.
std::string to_compact(const Value& v);
/// Text indented with two spaces (no trailing newline).
std::string to_pretty(const Value& v);

}  // namespace vintrel_core::json
