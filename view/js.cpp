/*
 * Converts JSON values to numbers, texts and comparison keys in the manner of JavaScript, with a
 * null pointer in the place of undefined. Comparison goes through as_double and printing through
 * value_number_text, arranged so that numbers equal as doubles also print alike and share a key.
 * member() and element() return pointers into their argument and accept null, so lookups can be
 * chained without checks between them. Those pointers last only as long as the value they came
 * from stays unchanged.
 */
#include "view/js.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "core/text.hpp"

namespace vintrel_view::js {

namespace json = vintrel_core::json;

namespace {

double as_double(const Value& v) {
  // The unsigned test comes first because is_number_integer also holds for unsigned values, and
  // one above INT64_MAX must not be read as signed.
  if (v.is_number_unsigned()) return static_cast<double>(v.get<std::uint64_t>());
  if (v.is_number_integer()) return static_cast<double>(v.get<std::int64_t>());
  return v.get<double>();
}

// The text of a number value: an integer that a double holds exactly is written as it is, the
// digits `number_text` gives it.
std::string value_number_text(const Value& v) {
  // Up to 2^53 every integer is exactly a double. Beyond it the value goes through the double, so
  // 9007199254740993 is written 9007199254740992 and shares that number's key.
  constexpr std::uint64_t exact = std::uint64_t{1} << 53;
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u <= exact) return std::to_string(u);
  } else if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    if (i >= -static_cast<std::int64_t>(exact) && i <= static_cast<std::int64_t>(exact)) return std::to_string(i);
  }
  return number_text(as_double(v));
}

// Reads a decimal float literal, "inf", "infinity" or "nan" (any case, optional sign).
double read_number_text(std::string_view s) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  // Blank text counts as zero: num() trims before calling, so a text of spaces arrives here empty.
  if (s.empty()) return 0;
  bool negative = false;
  std::string_view body = s;
  // The sign is taken off by hand because from_chars refuses a leading plus. A second sign then
  // fails the digit check, so "--1" is NaN.
  if (body[0] == '+' || body[0] == '-') {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (body.empty()) return nan;
  const std::string lower = vintrel_core::text::ascii_lower(body);
  if (lower == "inf" || lower == "infinity") {
    const double inf = std::numeric_limits<double>::infinity();
    return negative ? -inf : inf;
  }
  if (lower == "nan") return nan;
  // digits [. digits] [e [sign] digits], with at least one digit before or after the point.
  std::size_t i = 0, digits = 0;
  while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
  }
  // "." and "e5" have no digits and give NaN, while "5." and ".5" pass.
  if (digits == 0) return nan;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return nan;
  }
  // One leftover character makes the whole text unreadable: "12px" is NaN, not 12, and "0x10"
  // stops at the x.
  if (i != body.size()) return nan;
  std::string text(body);
  if (text[0] == '.') text.insert(text.begin(), '0');
  double d = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
  if (ec == std::errc::result_out_of_range) {
    // Too large gives infinity, too small zero, as the literal's nearest double.
    d = std::strtod(text.c_str(), nullptr);
  } else if (ec != std::errc() || p != text.data() + text.size()) {
    return nan;
  }
  return negative ? -d : d;
}

void display_into(std::string& out, const Value& v) {
  if (v.is_null()) {
    out += "null";
  } else if (v.is_boolean()) {
    out += v.get<bool>() ? "true" : "false";
  } else if (v.is_number()) {
    out += value_number_text(v);
  } else if (v.is_string()) {
    out += v.get_ref<const std::string&>();
  } else if (v.is_array()) {
    bool first = true;
    for (const auto& e : v) {
      if (!first) out += ',';
      first = false;
      // A null element writes nothing but its comma stays: [1,null,[2,3]] gives "1,,2,3". Only a
      // null outside an array is spelled out.
      if (!e.is_null()) display_into(out, e);
    }
  } else {
    out += "[object Object]";
  }
}

}  // namespace

std::string number_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-Infinity" : "Infinity";
  // Catches negative zero too, which would otherwise be written with a minus sign.
  if (d == 0) return "0";
  // Shortest round-trip digits and exponent, then written out in plain decimal.
  char buf[64];
  // A shortest-form double takes about 24 characters at most, so the buffer suffices and the error
  // code can be ignored.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  (void)ec;
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  std::string out;
  if (sci[0] == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  int exp = 0;
  // from_chars takes no plus sign, so the one in "2.5e+00" is stepped over.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp);
  // The value is 0.d1d2d3... x 10^(exp+1).
  const int point = exp + 1;
  const int n = static_cast<int>(digits.size());
  // The point falls before, after or inside the digits. 1e-7 has digits "1" and point -6, so six
  // zeros follow "0."; 300 has digits "3" and point 3, so two zeros are appended; 2.5 has digits
  // "25" and point 1, so it is split after the 2.
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= n) {
    out += digits;
    out.append(static_cast<std::size_t>(point - n), '0');
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

// The prefix keeps types apart: the number 1 gives "n:1" and the text "1" gives "s:1".
std::string key(const Value* v) {
  if (!v) return "u:";
  if (v->is_number()) return "n:" + value_number_text(*v);
  if (v->is_string()) return "s:" + v->get_ref<const std::string&>();
  return "j:" + json::to_compact(*v);
}

double num(const Value* v) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  // One-element arrays are unwrapped in a loop, so [[5]] gives 5 and [[]] gives 0.
  while (v && v->is_array()) {
    if (v->empty()) return 0;
    if (v->size() != 1) return nan;
    v = &(*v)[0];
  }
  if (!v) return nan;
  if (v->is_null()) return 0;
  if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
  if (v->is_number()) return as_double(*v);
  if (v->is_string()) return read_number_text(vintrel_core::text::trim(v->get_ref<const std::string&>()));
  return nan;
}

std::string display(const Value* v) {
  if (!v) return "undefined";
  std::string out;
  display_into(out, *v);
  return out;
}

std::string stringify(const Value* v) { return v ? json::to_compact(*v) : "undefined"; }

bool truthy(const Value* v) {
  if (!v || v->is_null()) return false;
  if (v->is_boolean()) return v->get<bool>();
  if (v->is_number()) {
    const double d = as_double(*v);
    // NaN differs from 0, so it needs its own test to count as false.
    return d != 0 && !std::isnan(d);
  }
  if (v->is_string()) return !v->get_ref<const std::string&>().empty();
  return true;
}

bool strict_eq(const Value* a, const Value* b) {
  if (!a || !b) return !a && !b;
  if (a->is_null() || b->is_null()) return a->is_null() && b->is_null();
  if (a->is_boolean() && b->is_boolean()) return a->get<bool>() == b->get<bool>();
  // Compared as doubles: 1 equals 1.0, NaN equals nothing, and large integers that round to the
  // same double are equal.
  if (a->is_number() && b->is_number()) return as_double(*a) == as_double(*b);
  if (a->is_string() && b->is_string()) return a->get_ref<const std::string&>() == b->get_ref<const std::string&>();
  return false;
}

const Value* member(const Value* v, std::string_view name) {
  if (!v || !v->is_object()) return nullptr;
  auto it = v->find(name);
  return it == v->end() ? nullptr : &*it;
}

const Value* element(const Value* v, std::size_t i) {
  if (!v || !v->is_array() || i >= v->size()) return nullptr;
  return &(*v)[i];
}

std::string escape(std::string_view name) {
  std::string out;
  // A single pass never reads its own output; replacing "/" first and "~" afterwards would turn
  // the new "~1" into "~01".
  for (char c : name) {
    if (c == '~') out += "~0";
    else if (c == '/') out += "~1";
    else out += c;
  }
  return out;
}

}  // namespace vintrel_view::js
