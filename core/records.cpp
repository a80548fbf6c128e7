/*
 * Carries out record declarations: a table of fields drives reading from a JSON value, writing to
 * a value or to text, and the schema. Reading goes from the record to its fields, whose `Access`
 * finds the member and whose codec fills it; the first fault's text travels back up unchanged and
 * ends the read. Absent fields are settled in one place for the object and array forms, and the
 * writers share one rule for what is left out. Schemas of named types gather in a shared `defs`
 * object while the tree is walked, and its bookkeeping is removed before publishing.
 */
#include "core/records.hpp"

#include <algorithm>
#include <cmath>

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
    case Value::value_t::null: return mode.null_text == NullText::Null ? "null" : "unit value";
    case Value::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    // Unsigned and signed integers are fetched in their own type, so a value above the signed
    // 64-bit maximum is not shown as negative.
    case Value::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Value::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Value::value_t::number_float: return "floating point `" + json::float_text(v.get<double>()) + "`";
    case Value::value_t::string: {
      std::string out = "string ";
      append_quoted(out, v.get_ref<const std::string&>());
      return out;
    }
    case Value::value_t::array: return "sequence";
    case Value::value_t::object: return "map";
    default: return "bytes";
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

std::string duplicate_field(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }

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

// The defaults from here to `write_compact` fall back on `read` and `write`, so a codec that
// defines just those gives the same results, at the cost of copies.
Outcome Codec::read_owned(Value& v, void* out, const Mode& mode) const { return read(v, out, mode); }

Value Codec::take(void* in) const { return write(in); }

bool Codec::is_empty(const void*) const { return false; }

void Codec::write_compact(const void* in, std::string& out) const { json::write_compact(out, write(in)); }

// Takes its own copy of `s` and edits it. A plain {"type": "integer"} becomes {"type": ["integer",
// "null"]}; a schema with none of the keys looked for comes back unchanged.
Value nullable_schema(Value s) {
  if (!s.is_object()) return s;
  for (const char* k : {"$ref", "oneOf", "anyOf", "allOf", "if"}) {
    if (!s.contains(k)) continue;
    // An "anyOf" that stands alone and already lists {"type": "null"} is returned as it is, so
    // making a schema nullable twice does not nest it. With other keys beside it, the whole schema
    // is wrapped.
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
  // Widening "type" is not enough when the values are listed as well, since null would still fail
  // the list. A "const" admits a single value, so it is replaced by an "enum" of that value and
  // null.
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

void close_definitions(Value& defs) {
  if (defs.is_object())
    defs.erase(
        "\x1f"
        "owners");
}

// The record's own object schema is the root, not a reference. A record that refers to itself
// therefore also gets an entry under "$defs", which the inner reference points to.
Value published_schema(const RecordDesc& record) {
  Value defs = Value::object();
  Value root = record.object_schema(defs);
  // Must come before the emptiness test below: leftover bookkeeping would otherwise be published,
  // or produce a "$defs" with no type in it.
  close_definitions(defs);
  root["$schema"] = "https://json-schema.org/draft/2020-12/schema";
  if (!defs.empty()) root["$defs"] = defs;
  return root;
}

// ---- Numbers ------------------------------------------------------------------------------

Number::Number() : value(0) {}

Number::Number(Value v) : value(std::move(v)) {}

bool Number::operator==(const Number& o) const {
  const bool fa = value.is_number_float();
  const bool fb = o.value.is_number_float();
  if (fa != fb) return false;
  if (fa) {
    const double a = value.get<double>();
    const double b = o.value.get<double>();
    // `==` alone takes 0.0 and -0.0 as equal, although their texts differ; the sign bit tells them
    // apart.
    return a == b && std::signbit(a) == std::signbit(b);
  }
  return value == o.value;
}

// ---- Enumerations -------------------------------------------------------------------------

Outcome EnumDesc::read_index(const Value& v, std::size_t& index, const Mode& mode) const {
  // Sets `index` on a match and leaves it alone otherwise. Spellings are compared exactly, case
  // included, and the first equal one wins.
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
    // The key is matched before its value is looked at, so an unknown key is the fault reported
    // even when the value is wrong too. With spellings "base" and "head", {"head": null} gives 1,
    // while {"head": 3} fails with "invalid type: integer `3`, expected unit"; `index` is already
    // set by then, so callers must go by the outcome.
    if (auto e = match(it.key())) return e;
    const Value& unit = it.value();
    if (unit.is_null()) return std::nullopt;
    if (unit_form == UnitForm::NullOrEmptyObject && unit.is_object() && unit.empty()) return std::nullopt;
    return invalid_type(unit, "unit", mode);
  }
  if (accepts_index && v.is_number_integer()) {
    // The sign is tested before the value is fetched as unsigned, where -1 would turn into a huge
    // number. With two spellings, 0 and 1 are accepted and 2 fails with "variant index 0 <= i <
    // 2".
    const bool negative = !v.is_number_unsigned() && v.get<std::int64_t>() < 0;
    if (!negative && v.get<std::uint64_t>() < spellings.size()) {
      index = static_cast<std::size_t>(v.get<std::uint64_t>());
      return std::nullopt;
    }
    const std::string n = negative ? std::to_string(v.get<std::int64_t>()) : std::to_string(v.get<std::uint64_t>());
    return invalid_value("integer `" + n + "`", "variant index 0 <= i < " + std::to_string(spellings.size()));
  }
  return invalid_type(v, "string or map", mode);
}

Value EnumDesc::schema() const {
  Value s = Value::object();
  if (!descriptions.empty()) {
    Value one = Value::array();
    for (std::size_t i = 0; i < spellings.size(); ++i) {
      Value v{{"type", "string"}, {"const", spellings[i]}};
      // The list of descriptions may be shorter than the spellings or hold empty texts; those
      // constants are published without a description.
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

void* Access::emplace(void* record) const {
  // `locate_` turns the stored member bytes into an address inside this record. An optional member
  // is given a fresh value first, so the codec has an object to read into; a plain member is that
  // object already.
  void* m = locate_(member_, record);
  return optional_ ? optional_->emplace(m) : m;
}

// A plain member has no absent state, so it is cleared to its default value instead.
void Access::reset(void* record) const {
  void* m = locate_(member_, record);
  if (optional_) optional_->reset(m);
  else clear_(m);
}

const void* Access::get(const void* record) const {
  const void* m = locate_(member_, record);
  return optional_ ? optional_->get(m) : m;
}

namespace detail {

Field make_field(std::string key, CodecRef codec, Presence presence, Writing writing, Access access) {
  Field f;
  f.key = std::move(key);
  f.codec = codec;
  f.presence = presence;
  f.writing = writing;
  f.access = access;
  return f;
}

RecordDesc make_record(const std::string& name, const std::string& expecting, std::vector<Field> fields) {
  return RecordDesc(name, expecting.empty() ? "struct " + name : expecting, std::move(fields));
}

}  // namespace detail

RecordDesc::RecordDesc(std::string name, std::string expecting, std::vector<Field> fields)
    : name_(std::move(name)), expecting_(std::move(expecting)), fields_(std::move(fields)) {
  // `keys_` repeats the fields' keys at the same positions: a position found in it indexes
  // `fields_` too, and the unknown-key message can list it directly.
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

Outcome RecordDesc::read_field(const Field& f, const Value& v, bool owned, void* out, const Mode& mode) const {
  // Null is caught here before the codec sees it, for `Optional` alone. With `OptionalKeepsNull`
  // the member is made present and its codec reads the null, which keeps it apart from a missing
  // key; with the other presences the codec decides whether null is a fault.
  if (v.is_null() && f.presence == Presence::Optional) {
    f.access.reset(out);
    return std::nullopt;
  }
  // An owned value came in as non-const: moving out of it is the caller's wish.
  if (owned) return f.codec->read_owned(const_cast<Value&>(v), f.access.emplace(out), mode);
  return f.codec->read(v, f.access.emplace(out), mode);
}

Outcome RecordDesc::settle_absent(const Field& f, void* out, const Mode& mode) const {
  switch (f.presence) {
    case Presence::Required: return missing_field(f.key);
    // The default goes through the field's codec like given input, so it can fail with the same
    // messages. It is read without moving, because it belongs to the declaration and must serve
    // later reads.
    case Presence::Defaulted: return f.codec->read(*f.default_value, f.access.emplace(out), mode);
    case Presence::Optional:
    case Presence::OptionalKeepsNull: f.access.reset(out); return std::nullopt;
  }
  return std::nullopt;
}

// Given members are read in the order of the object, then missing ones are settled in declaration
// order, so a fault in a given member is reported ahead of a missing field. After a fault `out`
// may be partly filled and must not be used.
Outcome RecordDesc::read_object_from(const Value& obj, bool owned, void* out, const Mode& mode) const {
  const std::size_t n = fields_.size();
  // Which fields were given: on the stack for the usual record, as one is read per object.
  char small[64];
  std::vector<char> large;
  char* seen = small;
  if (n > sizeof small) {
    large.assign(n, 0);
    seen = large.data();
  } else {
    std::fill_n(small, n, 0);
  }
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    const std::string& key = it.key();
    // `n` stands for "not a field", as real positions end at n - 1.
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
    // Checked before reading, so a repeated key never overwrites the member read first.
    if (seen[idx]) return duplicate_field(key);
    seen[idx] = 1;
    if (auto e = read_field(fields_[idx], it.value(), owned, out, mode)) return e;
  }
  for (std::size_t i = 0; i < n; ++i)
    if (!seen[i])
      if (auto e = settle_absent(fields_[i], out, mode)) return e;
  return std::nullopt;
}

// Goes by position over the declared fields, so elements beyond them are not read. For a record
// Loc with a required `path` and optional `line` and `side`, ["a"] leaves the last two absent, or
// under `MustBeGiven` fails with "invalid length 1, expected struct Loc with 3 elements".
Outcome RecordDesc::read_array_from(const Value& arr, bool owned, void* out, const Mode& mode) const {
  const std::size_t n = fields_.size();
  const std::size_t len = arr.size();
  auto short_array = [&](std::size_t i) { return short_array_text(i, mode); };
  for (std::size_t i = 0; i < n; ++i) {
    const Field& f = fields_[i];
    if (i < len) {
      if (auto e = read_field(f, arr[i], owned, out, mode)) return e;
      continue;
    }
    // `needs_element` is tested ahead of the mode, so such a field must have its element even
    // where trailing optionals may be left off.
    if (f.presence == Presence::Required || f.needs_element) return short_array(i);
    if (f.presence != Presence::Defaulted && mode.trailing_optionals == TrailingOptionals::MustBeGiven)
      return short_array(i);
    if (auto e = settle_absent(f, out, mode)) return e;
  }
  // Tested after the fields, so a fault inside a declared element is reported rather than the
  // excess length.
  if (len > n) {
    if (mode.extra_elements == ExtraElements::FewerElements) return invalid_length(len, "fewer elements in array");
    return invalid_length(len, std::to_string(n) + (n == 1 ? " element in sequence" : " elements in sequence"));
  }
  return std::nullopt;
}

// `i` is the first position without an element, which is also the number of elements given.
std::string RecordDesc::short_array_text(std::size_t i, const Mode& mode) const {
  const std::size_t n = fields_.size();
  const bool one = n == 1 && mode.length_noun == LengthNoun::SingularForOne;
  return invalid_length(i, "struct " + name_ + " with " + std::to_string(n) + (one ? " element" : " elements"));
}

// A declaration is copied where it is wrapped, so a record is told apart by what it declares
// (its fields' keys, codecs and descriptions), not by its address.
Value RecordDesc::schema(Value& defs) const {
  // The zero byte marks where a field begins, so that the name and keys do not run together:
  // without it, name "ab" with key "c" and name "a" with key "bc" would start alike.
  std::string owner = name_;
  for (const auto& f : fields_) {
    owner += '\0';
    owner += f.key;
    owner += detail::owner_at(&f.codec.get());
    owner += f.description;
  }
  const detail::DefinitionSlot slot = detail::claim_definition(defs, name_, owner);
  if (slot.fresh) {
    defs[slot.key] = Value::object();  // placed first, so a recursive record refers to itself
    // Building the fields' schemas may add entries to `defs`. The right side of an assignment is
    // evaluated first, so the entry is looked up after that growth and not before.
    defs[slot.key] = object_schema(defs);
  }
  return Value{{"$ref", "#/$defs/" + slot.key}};
}

Value RecordDesc::object_schema(Value& defs) const {
  Value s{{"type", "object"}};
  Value required = Value::array();
  for (const auto& f : fields_) {
    Value fs = f.codec->schema(defs);
    const bool optional = f.presence == Presence::Optional || f.presence == Presence::OptionalKeepsNull;
    // Null is admitted before the description and default are added, so these stay at the top of
    // the field's schema and do not end up inside one alternative of an "anyOf".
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

// An absent value is settled before `is_empty` is asked, so no codec is handed a null pointer
// here. `Always` and `NullWhenAbsent` return false for it, and the writers then put null.
bool RecordDesc::left_out(const Field& f, const void* p) {
  if (!p) return f.writing == Writing::WhenPresent || f.writing == Writing::WhenNotEmpty;
  return f.writing == Writing::WhenNotEmpty && f.codec->is_empty(p);
}

void RecordDesc::write_compact(const void* in, std::string& out) const {
  out += '{';
  // The comma depends on what was written, not on the field's position, since leading fields may
  // be left out.
  bool first = true;
  for (const auto& f : fields_) {
    const void* p = f.access.get(in);
    if (left_out(f, p)) continue;
    if (!first) out += ',';
    first = false;
    json::write_string(out, f.key);
    out += ':';
    if (p) f.codec->write_compact(p, out);
    else out += "null";
  }
  out += '}';
}

// Uses the same `left_out` test and field order as `write_compact`; a change to one must be made
// in the other, and in `take`, or their outputs diverge.
Value RecordDesc::write(const void* in) const {
  Value o = Value::object();
  for (const auto& f : fields_) {
    const void* p = f.access.get(in);
    if (left_out(f, p)) continue;
    o[f.key] = p ? f.codec->write(p) : Value(nullptr);
  }
  return o;
}

Value RecordDesc::take(void* in) const {
  Value o = Value::object();
  // Room for every member at once: growing the object would copy the members moved in so far.
  auto& members = o.get_ref<Value::object_t&>();
  members.reserve(fields_.size());
  for (const auto& f : fields_) {
    // The record is the caller's to give up: its present members may be moved out.
    void* p = const_cast<void*>(f.access.get(in));
    if (left_out(f, p)) continue;
    // The keys of a declaration are distinct: each member is appended without a search.
    members.emplace_back(f.key, p ? f.codec->take(p) : Value(nullptr));
  }
  return o;
}

}  // namespace vintrel_core::records
