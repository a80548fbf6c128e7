// YAML events to a JSON value, through yaml-cpp's event parser so that the plain/quoted
// distinction, anchors and repeated keys stay visible.
#include "core/yaml.hpp"

#include "core/text.hpp"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

namespace vintrel_core::yaml {
namespace {

using error::YamlError;
using json::Value;

constexpr std::string_view kCoreTag = "tag:yaml.org,2002:";

std::string at(const YAML::Mark& m) {
  if (m.is_null()) return {};
  return " at line " + std::to_string(m.line + 1) + " column " + std::to_string(m.column + 1);
}

// Thrown inside the event handler, caught by to_json.
struct Refused {
  std::string message;
};

// A floating-point number as a JSON value: infinities and NaN, which JSON cannot hold, are null.
Value json_float(double d) { return std::isfinite(d) ? Value(d) : Value(nullptr); }

bool all_of(std::string_view s, bool (*pred)(char)) {
  if (s.empty()) return false;
  for (char c : s)
    if (!pred(c)) return false;
  return true;
}
bool is_dec(char c) { return c >= '0' && c <= '9'; }
bool is_oct(char c) { return c >= '0' && c <= '7'; }
bool is_hex(char c) { return is_dec(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool is_core_float(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  std::size_t int_digits = 0, frac_digits = 0;
  while (i < s.size() && is_dec(s[i])) { ++i; ++int_digits; }
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_dec(s[i])) { ++i; ++frac_digits; }
    if (int_digits == 0 && frac_digits == 0) return false;
  } else if (int_digits == 0) {
    return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && is_dec(s[i])) { ++i; ++exp_digits; }
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

// A whole number of the core schema (decimal with optional sign, 0o octal, 0x hex), or nothing.
std::optional<Value> core_int(std::string_view s) {
  int base = 10;
  bool negative = false;
  std::string_view digits = s;
  if (s.size() > 2 && s[0] == '0' && s[1] == 'o' && all_of(s.substr(2), is_oct)) {
    base = 8;
    digits = s.substr(2);
  } else if (s.size() > 2 && s[0] == '0' && s[1] == 'x' && all_of(s.substr(2), is_hex)) {
    base = 16;
    digits = s.substr(2);
  } else {
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
      negative = digits[0] == '-';
      digits = digits.substr(1);
    }
    if (!all_of(digits, is_dec)) return std::nullopt;
  }
  std::string text(digits);
  errno = 0;
  unsigned long long u = std::strtoull(text.c_str(), nullptr, base);
  if (errno == ERANGE) {
    // Beyond 64 bits: the nearest floating-point value.
    double d = std::strtod(std::string(s).c_str(), nullptr);
    if (base != 10) d = static_cast<double>(std::numeric_limits<unsigned long long>::max());
    return json_float(negative ? -d : d);
  }
  if (!negative) return Value(static_cast<std::uint64_t>(u));
  if (u == 0) return Value(static_cast<std::int64_t>(0));
  if (u <= static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max()) + 1ULL)
    return Value(static_cast<std::int64_t>(0 - u));
  return json_float(-static_cast<double>(u));
}

// A float of the core schema, or nothing. NaN, the infinities and values beyond the range of a
// double are floats that JSON cannot hold: they become null.
std::optional<Value> core_float(std::string_view s) {
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return Value(nullptr);
  std::string_view body = s;
  if (!body.empty() && (body[0] == '-' || body[0] == '+')) body = body.substr(1);
  if (body == ".inf" || body == ".Inf" || body == ".INF") return Value(nullptr);
  if (!is_core_float(s)) return std::nullopt;
  return json_float(std::strtod(std::string(s).c_str(), nullptr));
}

std::optional<Value> core_null(std::string_view s) {
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return Value(nullptr);
  return std::nullopt;
}

std::optional<Value> core_bool(std::string_view s) {
  if (s == "true" || s == "True" || s == "TRUE") return Value(true);
  if (s == "false" || s == "False" || s == "FALSE") return Value(false);
  return std::nullopt;
}

// A plain scalar by the core schema.
Value plain(const std::string& s) {
  if (auto v = core_null(s)) return *v;
  if (auto v = core_bool(s)) return *v;
  if (auto v = core_int(s)) return *v;
  if (auto v = core_float(s)) return *v;
  return Value(s);
}

class Builder : public YAML::EventHandler {
 public:
  int documents = 0;
  Value result;

  void OnDocumentStart(const YAML::Mark&) override { ++documents; }
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    no_anchor(mark, anchor);
    scalar(mark, Value(nullptr), "");
  }
  void OnAlias(const YAML::Mark& mark, YAML::anchor_t) override {
    throw Refused{"aliases are not supported" + at(mark)};
  }
  void OnAnchor(const YAML::Mark& mark, const std::string&) override {
    throw Refused{"anchors are not supported" + at(mark)};
  }
  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& value) override {
    no_anchor(mark, anchor);
    scalar(mark, typed(mark, tag, value), value);
  }
  void OnSequenceStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    no_anchor(mark, anchor);
    collection_tag(mark, tag, "seq");
    open(mark, Value::array());
  }
  void OnSequenceEnd() override { close(); }
  void OnMapStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    no_anchor(mark, anchor);
    collection_tag(mark, tag, "map");
    open(mark, Value::object());
  }
  void OnMapEnd() override { close(); }

 private:
  struct Frame {
    Value value;
    std::optional<std::string> key;  // a mapping's key waiting for its value
  };
  std::vector<Frame> stack_;

  static void no_anchor(const YAML::Mark& mark, YAML::anchor_t anchor) {
    if (anchor != YAML::NullAnchor) throw Refused{"anchors are not supported" + at(mark)};
  }

  static void collection_tag(const YAML::Mark& mark, const std::string& tag, std::string_view core) {
    if (tag.empty() || tag == "?" || tag == "!") return;
    if (tag.size() == kCoreTag.size() + core.size() && tag.compare(0, kCoreTag.size(), kCoreTag) == 0 &&
        tag.compare(kCoreTag.size(), std::string::npos, core) == 0)
      return;
    throw Refused{"unsupported tag " + tag + at(mark)};
  }

  static Value typed(const YAML::Mark& mark, const std::string& tag, const std::string& value) {
    if (tag == "?") return plain(value);
    if (tag == "!" || tag.empty()) return Value(value);
    if (tag.compare(0, kCoreTag.size(), kCoreTag) == 0) {
      std::string_view name = std::string_view(tag).substr(kCoreTag.size());
      std::optional<Value> v;
      if (name == "str") return Value(value);
      if (name == "null") v = core_null(value);
      else if (name == "bool") v = core_bool(value);
      else if (name == "int") v = core_int(value);
      else if (name == "float") {
        v = core_float(value);
        if (!v) {
          if (auto i = core_int(value)) v = i->is_null() ? *i : json_float(i->get<double>());
        }
      }
      if (v) return *v;
      if (name == "null" || name == "bool" || name == "int" || name == "float")
        throw Refused{"invalid !!" + std::string(name) + " value `" + value + "`" + at(mark)};
    }
    throw Refused{"unsupported tag " + tag + at(mark)};
  }

  void scalar(const YAML::Mark& mark, Value v, const std::string& text) {
    if (!stack_.empty() && stack_.back().value.is_object() && !stack_.back().key) {
      // A mapping key: its text as written.
      std::string key = v.is_string() ? v.get<std::string>() : text;
      if (stack_.back().value.contains(key)) throw Refused{"duplicate key `" + key + "`" + at(mark)};
      stack_.back().key = std::move(key);
      return;
    }
    add(std::move(v));
  }

  void open(const YAML::Mark& mark, Value v) {
    if (!stack_.empty() && stack_.back().value.is_object() && !stack_.back().key)
      throw Refused{"a mapping key must be a scalar" + at(mark)};
    stack_.push_back(Frame{std::move(v), std::nullopt});
  }

  void close() {
    Value v = std::move(stack_.back().value);
    stack_.pop_back();
    add(std::move(v));
  }

  void add(Value v) {
    if (stack_.empty()) {
      result = std::move(v);
      return;
    }
    Frame& top = stack_.back();
    if (top.value.is_array()) {
      top.value.push_back(std::move(v));
    } else {
      top.value[*top.key] = std::move(v);
      top.key.reset();
    }
  }
};

}  // namespace

error::Result<json::Value, error::YamlError> to_json(std::string_view text) {
  if (auto valid = text::valid_up_to(text); valid != text.size())
    return YamlError{"invalid UTF-8 at byte " + std::to_string(valid)};
  try {
    std::istringstream in{std::string(text)};
    YAML::Parser parser(in);
    Builder builder;
    while (parser.HandleNextDocument(builder)) {
      if (builder.documents > 1) return YamlError{"several YAML documents in one file"};
    }
    return std::move(builder.result);
  } catch (const Refused& r) {
    return YamlError{r.message};
  } catch (const YAML::DeepRecursion& e) {
    return YamlError{"nested too deeply" + at(e.mark)};
  } catch (const YAML::Exception& e) {
    return YamlError{e.msg + at(e.mark)};
  } catch (const std::exception& e) {
    return YamlError{e.what()};
  }
}

}  // namespace vintrel_core::yaml
