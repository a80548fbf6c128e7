// JSON values as the validator sees them: numbers compared by value, equality whatever the
// key order, copies and pointer segments made without recursion, the seven type names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace vintrel_core::schema::detail {

using json::Value;

/// `s` as one JSON pointer segment ("~" as "~0", "/" as "~1").
std::string escape_segment(std::string_view s);

/// Whether `v` is an integer, or a finite float without a fractional part.
bool is_integer_value(const Value& v);

/// -1, 0 or 1 for two numbers compared by value, integers exactly.
int compare_numbers(const Value& a, const Value& b);

/// JSON equality: numbers by value (1 equals 1.0), objects whatever their key order. Walks
/// without recursion, so that values of any depth compare safely.
bool json_equal(const Value& a, const Value& b);

/// A copy of `v` made without recursion (the value's own copy recurses once per level).
Value deep_copy(const Value& v);

/// The types a "type" keyword names, one bit each.
enum TypeBit : unsigned { kNull = 1, kBoolean = 2, kObject = 4, kArray = 8, kNumber = 16, kString = 32, kInteger = 64 };

/// The bit of a type name; nothing for a name that is not one of the seven.
std::optional<unsigned> type_bit(std::string_view t);

/// Whether `v` is of one of the types of `types` (an integer is a number too).
bool has_type(const Value& v, unsigned types);

}  // namespace vintrel_core::schema::detail
