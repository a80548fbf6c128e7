// JSON values as view validation compares and shows them: a comparison key, a number and two
// texts, with the conversions of String, Number and JSON.stringify. None of them fails; an
// absent value (nullptr) stands for a member that is not there.
#pragma once

#include <string>

#include "core/json.hpp"

namespace vintrel_view::js {

using Value = vintrel_core::json::Value;

/// A text naming the value by type and content: "u:" when absent, "n:{number text}" for a
/// number (1 and 1.0 share "n:1"), "s:{text}" for a string, "j:{compact JSON}" otherwise.
std::string key(const Value* v);
/// The number the value converts to: NaN when absent, for an object, an unreadable text or an
/// array of two or more elements; 0 for null, false, "" and []; a one-element array converts
/// as its element.
double num(const Value* v);
/// The value as a text: "undefined", "null", "true", the number text, the string unquoted,
/// the elements of an array joined by "," (null elements empty), "[object Object]".
std::string display(const Value* v);
/// "undefined" when absent, else the compact JSON text (numbers as the JSON writer has them).
std::string stringify(const Value* v);

/// The shortest decimal text that reads back as `d`, never in exponent notation, without a
/// fraction when integral ("3", "2.5", "0.0000001"); "NaN", "Infinity", "-Infinity".
std::string number_text(double d);

/// Presence and truthiness: present and not null, false, 0, NaN or "".
bool truthy(const Value* v);

/// Strict equality: both absent; null with null; booleans, numbers (as doubles) and texts by
/// value; an array or an object equals nothing, itself included.
bool strict_eq(const Value* a, const Value* b);

/// The member `name` of `v` when `v` is an object holding it, else nullptr.
const Value* member(const Value* v, std::string_view name);
/// Element `i` of `v` when `v` is an array long enough, else nullptr.
const Value* element(const Value* v, std::size_t i);

/// A member name as a JSON pointer segment: "~" as "~0", "/" as "~1".
std::string escape(std::string_view name);

}  // namespace vintrel_view::js
