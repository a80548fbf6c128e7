// Small typed reads of JSON members for the doors map and the data domain: a member of another
// JSON type than asked for counts as absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/json.hpp"

namespace vintrel_view::skeleton::read {

using Value = vintrel_core::json::Value;

/// The member `key` of `obj` when `obj` is an object that has it, else nullptr.
inline const Value* member(const Value* obj, std::string_view key) {
  if (!obj || !obj->is_object()) return nullptr;
  auto it = obj->find(key);
  return it == obj->end() ? nullptr : &*it;
}
inline const Value* member(const Value& obj, std::string_view key) { return member(&obj, key); }

/// The text of `v` when it is a JSON string.
inline std::optional<std::string_view> text(const Value* v) {
  if (!v || !v->is_string()) return std::nullopt;
  return std::string_view(v->get_ref<const std::string&>());
}
inline std::optional<std::string_view> text(const Value* obj, std::string_view key) { return text(member(obj, key)); }
inline std::optional<std::string_view> text(const Value& obj, std::string_view key) { return text(member(&obj, key)); }

/// The value of `v` when it is a non-negative JSON integer.
inline std::optional<std::uint64_t> unsigned_of(const Value* v) {
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer()) {
    auto n = v->get<std::int64_t>();
    if (n >= 0) return static_cast<std::uint64_t>(n);
  }
  return std::nullopt;
}
inline std::optional<std::uint64_t> unsigned_of(const Value* obj, std::string_view key) {
  return unsigned_of(member(obj, key));
}

/// Whether `v` is the JSON value true.
inline bool is_true(const Value* v) { return v && v->is_boolean() && v->get<bool>(); }
inline bool is_true(const Value* obj, std::string_view key) { return is_true(member(obj, key)); }

/// The array `v`, or nullptr when it is not one.
inline const Value* array(const Value* v) { return v && v->is_array() ? v : nullptr; }
inline const Value* array(const Value* obj, std::string_view key) { return array(member(obj, key)); }

}  // namespace vintrel_view::skeleton::read
