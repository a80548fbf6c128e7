#include "core/records.hpp"

#include <cmath>
#include <limits>
#include <map>
#include <mutex>

namespace vintrel_core::records {

// ---- Message texts ------------------------------------------------------------------------

namespace {

void append_quoted(std::string& out, const std::string& s) {
  static const char hex[] = "0123456789abcdef";
  out += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xf];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

}  // namespace

std::string describe_found(const Value& v, const Mode& mode) {
  switch (v.type()) {
    case Value::value_t::null:
      return mode.null_text == NullText::Null ? "null" : "unit value";
    case Value::value_t::boolean:
      return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Value::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Value::value_t::number_integer:
      return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Value::value_t::number_float:
      return "floating point `" + json::float_text(v.get<double>()) + "`";
    case Value::value_t::string: {
      std::string out = "string ";
      append_quoted(out, v.get_ref<const std::string&>());
      return out;
    }
    case Value::value_t::array:
      return "sequence";
    case Value::value_t::object:
      return "map";
    default:
      return "bytes";
  }
}

std::string name_list(const std::vector<std::string>& names) {
  if (names.empty()) return "nothing";
  if (names.size() == 1) return "`" + names[0] + "`";
  if (names.size() == 2) return "`" + names[0] + "` or `" + names[1] + "`";
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += "`" + names[i] + "`";
  }
  return out;
}

std::string invalid_type(const Value& found, std::string_view expected, const Mode& mode) {
  return "invalid type: " + describe_found(found, mode) + ", expected " + std::string(expected);
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  return "invalid value: " + std::string(found) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

std::string duplicate_field(std::string_view key) {
  return "duplicate field `" + std::string(key) + "`";
}

std::string unknown_field(std::string_view key, const std::vector<std::string>& keys) {
  return "unknown field `" + std::string(key) + "`, expected " + name_list(keys);
}

std::string unknown_variant(std::string_view text, const std::vector<std::string>& names) {
  return "unknown variant `" + std::string(text) + "`, expected " + name_list(names);
}

std::string invalid_length(std::size_t n, std::string_view expected) {
  return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}

// ---- Schemas ------------------------------------------------------------------------------

Value Codec::schema(Value&) const { return Value::object(); }

Outcome Codec::read_owned(Value& v, void* out, const Mode& mode) const { return read(v, out, mode); }

void Codec::write_compact(const void* in, std::string& out) const {
  json::write_compact(out, write(in));
}

Value nullable_schema(Value s) {
  if (!s.is_object()) return s;
  for (const char* k : {"$ref", "oneOf", "anyOf", "allOf", "if"}) {
    if (!s.contains(k)) continue;
    if (s.size() == 1 && s.contains("anyOf") && s["anyOf"].is_array())
      for (const auto& alt : s["anyOf"])
        if (alt.is_object() && alt.value("type", Value()) == "null") return s;
    return Value{{"anyOf", Value::array({s, Value{{"type", "null"}}})}};
  }
  if (s.contains("type")) {
    Value& t = s["type"];
    if (t.is_string()) {
      t = Value::array({t, "null"});
    } else if (t.is_array()) {
      bool has = false;
      for (const auto& x : t) has = has || x == "null";
      if (!has) t.push_back("null");
    }
  }
  if (s.contains("const")) {
    Value c = s["const"];
    s.erase("const");
    s["enum"] = Value::array({c, nullptr});
  } else if (s.contains("enum") && s["enum"].is_array()) {
    bool has = false;
    for (const auto& x : s["enum"]) has = has || x.is_null();
    if (!has) s["enum"].push_back(nullptr);
  }
  return s;
}

Value published_schema(const RecordDesc& record) {
  Value defs = Value::object();
  Value root = record.object_schema(defs);
  root["$schema"] = "https://json-schema.org/draft/2020-12/schema";
  if (!defs.empty()) root["$defs"] = defs;
  return root;
}

// ---- Scalar codecs ------------------------------------------------------------------------

bool Number::operator==(const Number& o) const {
  const bool fa = value.is_number_float();
  const bool fb = o.value.is_number_float();
  if (fa != fb) return false;
  if (fa) {
    const double a = value.get<double>();
    const double b = o.value.get<double>();
    return a == b && std::signbit(a) == std::signbit(b);
  }
  return value == o.value;
}

namespace {

class TextCodec final : public Codec {
 public:
  Outcome read(const Value& v, void* out, const Mode& mode) const override {
    if (!v.is_string()) return invalid_type(v, "a string", mode);
    *static_cast<std::string*>(out) = v.get_ref<const std::string&>();
    return std::nullopt;
  }
  Outcome read_owned(Value& v, void* out, const Mode& mode) const override {
    if (!v.is_string()) return invalid_type(v, "a string", mode);
    *static_cast<std::string*>(out) = std::move(v.get_ref<std::string&>());
    return std::nullopt;
  }
  Value write(const void* in) const override { return *static_cast<const std::string*>(in); }
  void write_compact(const void* in, std::string& out) const override {
    json::write_string(out, *static_cast<const std::string*>(in));
  }
  std::string expecting() const override { return "a string"; }
  Value schema(Value&) const override { return Value{{"type", "string"}}; }
};

class BoolCodec final : public Codec {
 public:
  Outcome read(const Value& v, void* out, const Mode& mode) const override {
    if (!v.is_boolean()) return invalid_type(v, "a boolean", mode);
    *static_cast<bool*>(out) = v.get<bool>();
    return std::nullopt;
  }
  Value write(const void* in) const override { return *static_cast<const bool*>(in); }
  std::string expecting() const override { return "a boolean"; }
  Value schema(Value&) const override { return Value{{"type", "boolean"}}; }
};

class IntCodec final : public Codec {
 public:
  enum class Store { U16, U32, U64, I64 };
  IntCodec(Store s, std::string name, std::string format)
      : store_(s), name_(std::move(name)), format_(std::move(format)) {}

  Outcome read(const Value& v, void* out, const Mode& mode) const override {
    if (v.is_number_unsigned()) return from_unsigned(v.get<std::uint64_t>(), out);
    if (v.is_number_integer()) {
      const auto i = v.get<std::int64_t>();
      if (i >= 0) return from_unsigned(static_cast<std::uint64_t>(i), out);
      if (store_ != Store::I64) return invalid_value("integer `" + std::to_string(i) + "`", name_);
      *static_cast<std::int64_t*>(out) = i;
      return std::nullopt;
    }
    return invalid_type(v, name_, mode);
  }
  Value write(const void* in) const override {
    switch (store_) {
      case Store::U16: return *static_cast<const std::uint16_t*>(in);
      case Store::U32: return *static_cast<const std::uint32_t*>(in);
      case Store::U64: return *static_cast<const std::uint64_t*>(in);
      case Store::I64: break;
    }
    return *static_cast<const std::int64_t*>(in);
  }
  std::string expecting() const override { return name_; }
  Value schema(Value&) const override {
    Value v{{"type", "integer"}, {"format", format_}};
    if (store_ != Store::I64) v["minimum"] = 0;
    return v;
  }

 private:
  Outcome from_unsigned(std::uint64_t u, void* out) const {
    switch (store_) {
      case Store::U16:
        if (u > std::numeric_limits<std::uint16_t>::max()) break;
        *static_cast<std::uint16_t*>(out) = static_cast<std::uint16_t>(u);
        return std::nullopt;
      case Store::U32:
        if (u > std::numeric_limits<std::uint32_t>::max()) break;
        *static_cast<std::uint32_t*>(out) = static_cast<std::uint32_t>(u);
        return std::nullopt;
      case Store::U64:
        *static_cast<std::uint64_t*>(out) = u;
        return std::nullopt;
      case Store::I64:
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) break;
        *static_cast<std::int64_t*>(out) = static_cast<std::int64_t>(u);
        return std::nullopt;
    }
    return invalid_value("integer `" + std::to_string(u) + "`", name_);
  }
  Store store_;
  std::string name_;
  std::string format_;
};

class F64Codec final : public Codec {
 public:
  Outcome read(const Value& v, void* out, const Mode& mode) const override {
    if (!v.is_number()) return invalid_type(v, "f64", mode);
    *static_cast<double*>(out) = v.get<double>();
    return std::nullopt;
  }
  Value write(const void* in) const override {
    const double d = *static_cast<const double*>(in);
    return std::isfinite(d) ? Value(d) : Value(nullptr);
  }
  std::string expecting() const override { return "f64"; }
  Value schema(Value&) const override { return Value{{"type", "number"}, {"format", "double"}}; }
};

class NumberCodec final : public Codec {
 public:
  Outcome read(const Value& v, void* out, const Mode& mode) const override {
    if (!v.is_number()) return invalid_type(v, "a JSON number", mode);
    static_cast<Number*>(out)->value = v;
    return std::nullopt;
  }
  Value write(const void* in) const override { return static_cast<const Number*>(in)->value; }
  void write_compact(const void* in, std::string& out) const override {
    json::write_compact(out, static_cast<const Number*>(in)->value);
  }
  std::string expecting() const override { return "a JSON number"; }
  Value schema(Value&) const override { return Value{{"type", "number"}}; }
};

class AnyCodec final : public Codec {
 public:
  Outcome read(const Value& v, void* out, const Mode&) const override {
    *static_cast<Value*>(out) = v;
    return std::nullopt;
  }
  Outcome read_owned(Value& v, void* out, const Mode&) const override {
    *static_cast<Value*>(out) = std::move(v);
    return std::nullopt;
  }
  Value write(const void* in) const override { return *static_cast<const Value*>(in); }
  void write_compact(const void* in, std::string& out) const override {
    json::write_compact(out, *static_cast<const Value*>(in));
  }
  std::string expecting() const override { return "any value"; }
};

class ObjectCodec final : public Codec {
 public:
  Outcome read(const Value& v, void* out, const Mode& mode) const override {
    if (!v.is_object()) return invalid_type(v, "a map", mode);
    *static_cast<Value*>(out) = v;
    return std::nullopt;
  }
  Value write(const void* in) const override { return *static_cast<const Value*>(in); }
  void write_compact(const void* in, std::string& out) const override {
    json::write_compact(out, *static_cast<const Value*>(in));
  }
  std::string expecting() const override { return "a map"; }
  Value schema(Value&) const override { return Value{{"type", "object"}}; }
};

class OpaqueRecordCodec final : public Codec {
 public:
  explicit OpaqueRecordCodec(std::string name) : expecting_("struct " + std::move(name)) {}
  Outcome read(const Value& v, void* out, const Mode& mode) const override {
    if (!v.is_object() && !v.is_array()) return invalid_type(v, expecting_, mode);
    *static_cast<Value*>(out) = v;
    return std::nullopt;
  }
  Value write(const void* in) const override { return *static_cast<const Value*>(in); }
  void write_compact(const void* in, std::string& out) const override {
    json::write_compact(out, *static_cast<const Value*>(in));
  }
  std::string expecting() const override { return expecting_; }
  Value schema(Value&) const override { return Value{{"type", Value::array({"object", "array"})}}; }

 private:
  std::string expecting_;
};

}  // namespace

namespace codecs {
const Codec& text() {
  static const TextCodec c;
  return c;
}
const Codec& boolean() {
  static const BoolCodec c;
  return c;
}
const Codec& u16() {
  static const IntCodec c(IntCodec::Store::U16, "u16", "uint16");
  return c;
}
const Codec& u32() {
  static const IntCodec c(IntCodec::Store::U32, "u32", "uint32");
  return c;
}
const Codec& u64() {
  static const IntCodec c(IntCodec::Store::U64, "u64", "uint64");
  return c;
}
const Codec& usize() {
  static const IntCodec c(IntCodec::Store::U64, "usize", "uint");
  return c;
}
const Codec& i64() {
  static const IntCodec c(IntCodec::Store::I64, "i64", "int64");
  return c;
}
const Codec& f64() {
  static const F64Codec c;
  return c;
}
const Codec& number() {
  static const NumberCodec c;
  return c;
}
const Codec& any() {
  static const AnyCodec c;
  return c;
}
const Codec& object() {
  static const ObjectCodec c;
  return c;
}
const Codec& opaque_record(const std::string& name) {
  static std::mutex mu;
  static std::map<std::string, std::unique_ptr<OpaqueRecordCodec>> made;
  std::lock_guard<std::mutex> lock(mu);
  auto& slot = made[name];
  if (!slot) slot = std::make_unique<OpaqueRecordCodec>(name);
  return *slot;
}
}  // namespace codecs

// ---- Enumerations -------------------------------------------------------------------------

Outcome EnumDesc::read_index(const Value& v, std::size_t& index, const Mode& mode) const {
  auto match = [&](const std::string& text) -> Outcome {
    for (std::size_t i = 0; i < spellings.size(); ++i)
      if (spellings[i] == text) {
        index = i;
        return std::nullopt;
      }
    return unknown_variant(text, spellings);
  };
  if (v.is_string()) return match(v.get_ref<const std::string&>());
  if (v.is_object()) {
    if (v.size() != 1) return invalid_value("map", "map with a single key");
    auto it = v.begin();
    if (auto e = match(it.key())) return e;
    const Value& unit = it.value();
    if (unit.is_null()) return std::nullopt;
    if (unit_form == UnitForm::NullOrEmptyObject && unit.is_object() && unit.empty())
      return std::nullopt;
    return invalid_type(unit, "unit", mode);
  }
  if (accepts_index && v.is_number_integer()) {
    const bool negative = !v.is_number_unsigned() && v.get<std::int64_t>() < 0;
    if (!negative && v.get<std::uint64_t>() < spellings.size()) {
      index = static_cast<std::size_t>(v.get<std::uint64_t>());
      return std::nullopt;
    }
    const std::string n = negative ? std::to_string(v.get<std::int64_t>())
                                   : std::to_string(v.get<std::uint64_t>());
    return invalid_value("integer `" + n + "`",
                         "variant index 0 <= i < " + std::to_string(spellings.size()));
  }
  return invalid_type(v, "string or map", mode);
}

Value EnumDesc::schema() const {
  Value s = Value::object();
  if (!descriptions.empty()) {
    Value one = Value::array();
    for (std::size_t i = 0; i < spellings.size(); ++i) {
      Value v{{"type", "string"}, {"const", spellings[i]}};
      if (i < descriptions.size() && !descriptions[i].empty()) v["description"] = descriptions[i];
      one.push_back(v);
    }
    s["oneOf"] = one;
  } else {
    s["type"] = "string";
    s["enum"] = spellings;
  }
  if (!description.empty()) s["description"] = description;
  return s;
}

// ---- Records ------------------------------------------------------------------------------

RecordDesc::RecordDesc(std::string name, std::string expecting, std::vector<Field> fields)
    : name_(std::move(name)), expecting_(std::move(expecting)), fields_(std::move(fields)) {
  keys_.reserve(fields_.size());
  for (const auto& f : fields_) keys_.push_back(f.key);
}

Outcome RecordDesc::read(const Value& v, void* out, const Mode& mode) const {
  if (v.is_object()) return read_object_from(v, false, out, mode);
  if (v.is_array()) return read_array_from(v, false, out, mode);
  return invalid_type(v, expecting_, mode);
}

Outcome RecordDesc::read_owned(Value& v, void* out, const Mode& mode) const {
  if (v.is_object()) return read_object_from(v, true, out, mode);
  if (v.is_array()) return read_array_from(v, true, out, mode);
  return invalid_type(v, expecting_, mode);
}

Outcome RecordDesc::read_object(const Value& obj, void* out, const Mode& mode) const {
  return read_object_from(obj, false, out, mode);
}

Outcome RecordDesc::read_array(const Value& arr, void* out, const Mode& mode) const {
  return read_array_from(arr, false, out, mode);
}

Outcome RecordDesc::read_field(const Field& f, const Value& v, bool owned, void* out,
                               const Mode& mode) const {
  if (v.is_null() && f.presence == Presence::Optional) {
    f.access->reset(out);
    return std::nullopt;
  }
  // An owned value came in as non-const: moving out of it is the caller's wish.
  if (owned) return f.codec->read_owned(const_cast<Value&>(v), f.access->emplace(out), mode);
  return f.codec->read(v, f.access->emplace(out), mode);
}

Outcome RecordDesc::settle_absent(const Field& f, void* out, const Mode& mode) const {
  switch (f.presence) {
    case Presence::Required:
      return missing_field(f.key);
    case Presence::Defaulted:
      return f.codec->read(*f.default_value, f.access->emplace(out), mode);
    case Presence::Optional:
    case Presence::OptionalKeepsNull:
      f.access->reset(out);
      return std::nullopt;
  }
  return std::nullopt;
}

Outcome RecordDesc::read_object_from(const Value& obj, bool owned, void* out,
                                     const Mode& mode) const {
  const std::size_t n = fields_.size();
  std::vector<char> seen(n, 0);
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    const std::string& key = it.key();
    std::size_t idx = n;
    for (std::size_t i = 0; i < n; ++i)
      if (keys_[i] == key) {
        idx = i;
        break;
      }
    if (idx == n) {
      if (mode.unknown_keys == UnknownKeys::Refuse) return unknown_field(key, keys_);
      continue;
    }
    if (seen[idx]) return duplicate_field(key);
    seen[idx] = 1;
    if (auto e = read_field(fields_[idx], it.value(), owned, out, mode)) return e;
  }
  for (std::size_t i = 0; i < n; ++i)
    if (!seen[i])
      if (auto e = settle_absent(fields_[i], out, mode)) return e;
  return std::nullopt;
}

Outcome RecordDesc::read_array_from(const Value& arr, bool owned, void* out,
                                    const Mode& mode) const {
  const std::size_t n = fields_.size();
  const std::size_t len = arr.size();
  auto short_array = [&](std::size_t i) {
    const bool one = n == 1 && mode.length_noun == LengthNoun::SingularForOne;
    return invalid_length(i, "struct " + name_ + " with " + std::to_string(n) +
                                 (one ? " element" : " elements"));
  };
  for (std::size_t i = 0; i < n; ++i) {
    const Field& f = fields_[i];
    if (i < len) {
      if (auto e = read_field(f, arr[i], owned, out, mode)) return e;
      continue;
    }
    if (f.presence == Presence::Required || f.needs_element) return short_array(i);
    if (f.presence != Presence::Defaulted &&
        mode.trailing_optionals == TrailingOptionals::MustBeGiven)
      return short_array(i);
    if (auto e = settle_absent(f, out, mode)) return e;
  }
  if (len > n) {
    if (mode.extra_elements == ExtraElements::FewerElements)
      return invalid_length(len, "fewer elements in array");
    return invalid_length(len, std::to_string(n) +
                                   (n == 1 ? " element in sequence" : " elements in sequence"));
  }
  return std::nullopt;
}

Value RecordDesc::schema(Value& defs) const {
  if (!defs.contains(name_)) {
    defs[name_] = Value::object();  // placed first, so a recursive record refers to itself
    defs[name_] = object_schema(defs);
  }
  return Value{{"$ref", "#/$defs/" + name_}};
}

Value RecordDesc::object_schema(Value& defs) const {
  Value s{{"type", "object"}};
  Value required = Value::array();
  for (const auto& f : fields_) {
    Value fs = f.codec->schema(defs);
    const bool optional =
        f.presence == Presence::Optional || f.presence == Presence::OptionalKeepsNull;
    if (optional) fs = nullable_schema(std::move(fs));
    if (!f.description.empty()) fs["description"] = f.description;
    if (f.publishes_default) {
      if (optional) fs["default"] = nullptr;
      else if (f.presence == Presence::Defaulted) fs["default"] = *f.default_value;
    }
    s["properties"][f.key] = std::move(fs);
    if (f.presence == Presence::Required) required.push_back(f.key);
  }
  if (!required.empty()) s["required"] = required;
  return s;
}

void RecordDesc::write_compact(const void* in, std::string& out) const {
  out += '{';
  bool first = true;
  for (const auto& f : fields_) {
    const void* p = f.access->get(in);
    if (!p && f.writing == Writing::WhenPresent) continue;
    if (!first) out += ',';
    first = false;
    json::write_string(out, f.key);
    out += ':';
    if (p) f.codec->write_compact(p, out);
    else out += "null";
  }
  out += '}';
}

Value RecordDesc::write(const void* in) const {
  Value o = Value::object();
  for (const auto& f : fields_) {
    const void* p = f.access->get(in);
    if (!p) {
      if (f.writing != Writing::WhenPresent) o[f.key] = nullptr;
      continue;
    }
    o[f.key] = f.codec->write(p);
  }
  return o;
}

}  // namespace vintrel_core::records
