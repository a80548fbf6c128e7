/*
 * Compares, copies and classifies JSON values for the validator. Numbers go through one
 * comparison, so that equality and ordering agree whether a number is stored signed, unsigned or
 * floating. Equality and copying walk nested values with a list of pending pairs on the heap
 * instead of the call stack, so depth costs memory there rather than stack frames. The pairs hold
 * plain pointers, which need the values they point into to stay in place during the walk.
 */
#include "core/schema/values.hpp"

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace vintrel_core::schema::detail {

std::string escape_segment(std::string_view s) { return vintrel_core::json::pointer_segment(s); }

// 1.0 counts as an integer and 1.5 does not. The finite test is needed because the floor of
// infinity equals infinity.
bool is_integer_value(const Value& v) {
  if (v.is_number_integer()) return true;
  if (!v.is_number_float()) return false;
  const double d = v.get<double>();
  return std::isfinite(d) && std::floor(d) == d;
}

int compare_numbers(const Value& a, const Value& b) {
  if (a.is_number_integer() && b.is_number_integer()) {
    // A signed and an unsigned 64-bit integer both fit in 128 bits. Compared as unsigned 64-bit
    // values, -1 would equal 18446744073709551615; here it is less.
    const auto wide = [](const Value& v) -> __int128 {
      return v.is_number_unsigned() ? static_cast<__int128>(v.get<std::uint64_t>())
                                    : static_cast<__int128>(v.get<std::int64_t>());
    };
    const __int128 x = wide(a), y = wide(b);
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  // Reached when at least one side is a float. Unsigned is asked first because `is_number_integer`
  // is true for unsigned values too, and reading a large one as signed would change it.
  const long double x = a.is_number_unsigned()  ? static_cast<long double>(a.get<std::uint64_t>())
                        : a.is_number_integer() ? static_cast<long double>(a.get<std::int64_t>())
                                                : static_cast<long double>(a.get<double>());
  const long double y = b.is_number_unsigned()  ? static_cast<long double>(b.get<std::uint64_t>())
                        : b.is_number_integer() ? static_cast<long double>(b.get<std::int64_t>())
                                                : static_cast<long double>(b.get<double>());
  return x < y ? -1 : (x > y ? 1 : 0);
}

bool json_equal(const Value& a, const Value& b) {
  // Two values of which one is a scalar, as most of an enum's members and the values they are
  // tried on are, are compared without a list of the pairs left.
  if (!a.is_structured() || !b.is_structured()) {
    if (a.is_number() && b.is_number()) return compare_numbers(a, b) == 0;
    return a.type() == b.type() && a == b;
  }
  // The order in which pairs are taken does not affect the answer, since a single mismatch ends
  // the walk with false.
  std::vector<std::pair<const Value*, const Value*>> pending{{&a, &b}};
  while (!pending.empty()) {
    const auto [x, y] = pending.back();
    pending.pop_back();
    // Must come before the type check: 1 and 1.0 are stored under different types and would be
    // refused there.
    if (x->is_number() && y->is_number()) {
      if (compare_numbers(*x, *y) != 0) return false;
      continue;
    }
    if (x->type() != y->type()) return false;
    if (x->is_array()) {
      if (x->size() != y->size()) return false;
      for (std::size_t i = 0; i < x->size(); ++i) pending.emplace_back(&(*x)[i], &(*y)[i]);
    } else if (x->is_object()) {
      if (x->size() != y->size()) return false;
      // With equal sizes and unique keys, finding each key of one object in the other proves that
      // the key sets are the same, so no search the other way is needed.
      for (auto it = x->begin(); it != x->end(); ++it) {
        auto other = y->find(it.key());
        if (other == y->end()) return false;
        pending.emplace_back(&*it, &*other);
      }
    } else if (*x != *y) {
      return false;
    }
  }
  return true;
}

// Works from the top down: a nested container is first placed in its parent as an empty shell of
// the right kind, then queued to be filled. For `[1,[2]]` the root receives 1 and an empty array,
// and the next round puts 2 into that array.
Value deep_copy(const Value& v) {
  if (!v.is_structured()) return v;
  Value root = v.is_object() ? Value::object() : Value::array();
  std::vector<std::pair<const Value*, Value*>> pending{{&v, &root}};
  const auto shell = [](const Value& x) { return x.is_object() ? Value::object() : Value(Value::array()); };
  while (!pending.empty()) {
    const auto [from, to] = pending.back();
    pending.pop_back();
    // Each container is filled whole at once, so the addresses of its members stay put.
    if (from->is_object()) {
      auto& members = to->get_ref<Value::object_t&>();
      // The reservation is what keeps the queued addresses valid: without it, a later
      // `emplace_back` could move the members while `pending` still points at them.
      members.reserve(from->size());
      for (auto it = from->begin(); it != from->end(); ++it) {
        members.emplace_back(it.key(), it->is_structured() ? shell(*it) : *it);
        if (it->is_structured()) pending.emplace_back(&*it, &members.back().second);
      }
    } else {
      auto& elements = to->get_ref<Value::array_t&>();
      // Needed for the same reason as the reservation for objects: `pending` keeps addresses of
      // these elements.
      elements.reserve(from->size());
      for (const auto& e : *from) {
        elements.push_back(e.is_structured() ? shell(e) : e);
        if (e.is_structured()) pending.emplace_back(&e, &elements.back());
      }
    }
  }
  return root;
}

// Names match exactly, case included, so `Integer` gives nothing.
std::optional<unsigned> type_bit(std::string_view t) {
  if (t == "null") return kNull;
  if (t == "boolean") return kBoolean;
  if (t == "object") return kObject;
  if (t == "array") return kArray;
  if (t == "number") return kNumber;
  if (t == "string") return kString;
  if (t == "integer") return kInteger;
  return std::nullopt;
}

bool has_type(const Value& v, unsigned types) {
  switch (v.type()) {
    case Value::value_t::null: return types & kNull;
    case Value::value_t::boolean: return types & kBoolean;
    case Value::value_t::object: return types & kObject;
    case Value::value_t::array: return types & kArray;
    case Value::value_t::string: return types & kString;
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    // For the mask `kString | kInteger`, which is 96, the value 2.0 passes through the integer
    // test while 2.5 fails both. With `kNumber` set, the number is accepted without looking at its
    // value.
    case Value::value_t::number_float: return (types & kNumber) || ((types & kInteger) && is_integer_value(v));
    default: return false;
  }
}

}  // namespace vintrel_core::schema::detail
