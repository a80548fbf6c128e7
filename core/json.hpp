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

/// What the reader does when an object repeats a key.
enum class DuplicateKeys {
  LastWins,  // the key keeps its first position and takes the last value
  Reject,    // "duplicate field `{key}`" at the repeated key
};

struct ParseOptions {
  DuplicateKeys duplicate_keys = DuplicateKeys::LastWins;
  /// Deepest nesting of arrays and objects accepted; opening one more level fails with
  /// "recursion limit exceeded". The reader never recurses, so any limit is safe.
  std::size_t max_depth = 127;
};

/// Reads exactly one JSON document (whitespace may surround it). Non-negative integers that fit
/// 64 bits become unsigned, negative ones signed, everything else (fraction, exponent, out of
/// range, "-0") a float. Strings must be valid UTF-8. Failure: a JsonError with the reader's
/// short text ("expected value", "trailing characters", "EOF while parsing a list", ...) and
/// the 1-based line and column where the problem was found.
error::Result<Value, error::JsonError> parse(std::string_view text, const ParseOptions& opts = {});

/// Compact text: no whitespace, keys in stored order, strings escaped minimally (", \, \b \t
/// \n \f \r, other controls as \u00xx; everything else as UTF-8, each ill-formed sequence
/// replaced by U+FFFD), floats in their shortest form (1.0, 0.1, 1e16, 1e-6), non-finite floats as null.
std::string to_compact(const Value& v);
/// Appends the compact text of `v` to `out`.
void write_compact(std::string& out, const Value& v);

/// Text indented with two spaces per level, ": " after keys, "[]"/"{}" for empty containers,
/// no trailing newline; strings and numbers as in the compact form.
std::string to_pretty(const Value& v);
/// Appends the pretty text of `v` to `out`.
void write_pretty(std::string& out, const Value& v);

/// Appends `s` as a quoted JSON string with the compact escapes; ill-formed UTF-8 is first
/// repaired by `utf8::lossy`.
void write_string(std::string& out, std::string_view s);

/// The text of a float in the writers' form ("1.0", "12.5", "0.00001", "1e16", "-0.0";
/// "null" when not finite).
std::string float_text(double d);

}  // namespace vintrel_core::json
