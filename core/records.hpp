// Typed records: every record is declared once, as a table of fields (key, kind, presence,
// default, description), and reading it from a JSON value, writing it to a JSON value and to
// compact text, and its published JSON Schema all follow from that table.
//
// Declaring a family (header, then .cpp):
//   enum class Side { Base, Head };
//   const records::EnumDesc& describe(Side);   // found by ADL; spellings in declaration order
//   struct Loc {
//     std::string path; std::optional<std::uint32_t> line; std::optional<Side> side;
//     static const records::Codec& describe();
//   };
//   const records::EnumDesc& describe(Side) {
//     static const records::EnumDesc d{"Side", {"base", "head"}}; return d; }
//   const records::Codec& Loc::describe() {
//     static const auto r = records::RecordBuilder<Loc>("Loc")
//         .required("path", &Loc::path).optional("line", &Loc::line)
//         .optional("side", &Loc::side).build();
//     return r;
//   }
// Use: `records::read<Loc>(value, mode)` gives the record or the first fault's text (no partial
// record; given an rvalue, it moves texts and lists out of the value instead of copying them),
// `records::write(loc)` the JSON value (declaration order, absent members left out),
// `records::write_json(loc, buf)` its compact text (appended straight to the buffer, the same
// bytes as the compact writing of `write(loc)`), `records::published_schema<Loc>()` its schema.
//
// Member kinds: std::string, bool, std::uint16_t, std::uint32_t, std::uint64_t, std::int64_t,
// double, `Number` (any JSON number as given), `Value` (anything), std::vector<T>,
// std::map<std::string, T> (a JSON object held sorted by key bytes), std::optional<T> (nullable
// value), enums, records, `UntaggedUnion` and `TaggedUnion` holders. A field may name its own
// codec (`codecs::usize()`, `codecs::opaque_record("X")`) when the member type does not decide.
// Presence: required, optional (null = absent), optional keeping null apart, defaulted. Writing:
// always, when present, or null when absent. The `Mode` of a family says whether unknown keys
// are refused or skipped, how null is named in messages, and the array-form length texts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"

namespace vintrel_core::records {

using json::Value;

/// A reading fault: one message text, with no location.
struct ReadError {
  std::string message;
};

template <class T>
using ReadResult = error::Result<T, ReadError>;

/// What a low-level read gives: nothing when it read, else the fault's message.
using Outcome = std::optional<std::string>;

/// Keys of an object that are not fields of the record.
enum class UnknownKeys { Refuse, Skip };
/// How null is named in "invalid type: …" messages.
enum class NullText { Null, UnitValue };
/// The message of an array form longer than its record.
enum class ExtraElements {
  FewerElements,       // "invalid length {len}, expected fewer elements in array"
  ElementsInSequence,  // "invalid length {len}, expected {N} elements in sequence"
};
/// Whether trailing optional positions without a default may be left off an array form.
enum class TrailingOptionals { MayBeLeftOff, MustBeGiven };
/// "struct X with 1 elements" or "struct X with 1 element".
enum class LengthNoun { AlwaysPlural, SingularForOne };

/// The reading rules of one family of records.
struct Mode {
  UnknownKeys unknown_keys = UnknownKeys::Refuse;
  NullText null_text = NullText::Null;
  ExtraElements extra_elements = ExtraElements::FewerElements;
  TrailingOptionals trailing_optionals = TrailingOptionals::MayBeLeftOff;
  LengthNoun length_noun = LengthNoun::AlwaysPlural;
};

// ---- Message texts ------------------------------------------------------------------------

/// The "unexpected part" describing a JSON value: "null", "boolean `true`", "integer `5`",
/// "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe_found(const Value& v, const Mode& mode);
/// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string name_list(const std::vector<std::string>& names);
std::string invalid_type(const Value& found, std::string_view expected, const Mode& mode);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string unknown_field(std::string_view key, const std::vector<std::string>& keys);
std::string unknown_variant(std::string_view text, const std::vector<std::string>& names);
std::string invalid_length(std::size_t n, std::string_view expected);

// ---- Codecs ------------------------------------------------------------------------------

/// Reads and writes the values of one C++ type, through untyped pointers to objects of it.
class Codec {
 public:
  virtual ~Codec() = default;
  /// Reads `v` into `*out` (a default-constructed object of the codec's type).
  virtual Outcome read(const Value& v, void* out, const Mode& mode) const = 0;
  /// As `read`, from a value the caller gives up: texts, lists and nested values may be moved
  /// out of `v` rather than copied. The default copies through `read`.
  virtual Outcome read_owned(Value& v, void* out, const Mode& mode) const;
  /// The JSON value of `*in`.
  virtual Value write(const void* in) const = 0;
  /// Appends the compact text of `*in` to `out`: the compact writing of `write(in)`, which is
  /// what this default does; codecs of records, lists, texts and vocabularies append directly.
  virtual void write_compact(const void* in, std::string& out) const;
  /// The text naming what this codec reads, as "invalid type" messages expect it.
  virtual std::string expecting() const = 0;
  /// The JSON Schema of the values read; named types go into `defs` and are referred to.
  virtual Value schema(Value& defs) const;
};

/// A codec reached when first used, so that records may refer to each other (or to themselves).
class CodecRef {
 public:
  CodecRef(const Codec& c) : c_(&c) {}  // NOLINT: converts implicitly
  explicit CodecRef(const Codec& (*f)()) : f_(f) {}
  const Codec& get() const { return c_ ? *c_ : f_(); }
  const Codec* operator->() const { return &get(); }

 private:
  const Codec* c_ = nullptr;
  const Codec& (*f_)() = nullptr;
};

/// `s` made to admit null: wrapped in "anyOf" with {"type": "null"} when it holds "$ref",
/// "oneOf", "anyOf", "allOf" or "if"; otherwise its "type", "const" or "enum" widened.
Value nullable_schema(Value s);

namespace codecs {
const Codec& text();     // std::string, "a string"
const Codec& boolean();  // bool, "a boolean"
const Codec& u16();      // std::uint16_t, "u16"
const Codec& u32();      // std::uint32_t, "u32"
const Codec& u64();      // std::uint64_t, "u64"
const Codec& usize();    // std::uint64_t, "usize"
const Codec& i64();      // std::int64_t, "i64"
const Codec& f64();      // double, "f64"; written as null when not finite
const Codec& number();   // records::Number, "a JSON number"
const Codec& any();      // Value, never fails
const Codec& object();   // Value that must be a JSON object, "a map"
/// A Value that must be an object or an array, kept unread ("struct {name}" otherwise).
const Codec& opaque_record(const std::string& name);
}  // namespace codecs

/// Any JSON number, kept in the form it was read (unsigned, signed or floating). Two numbers
/// are equal when they write the same text: an integer never equals a float (30 and 30.0), nor
/// 0.0 equals -0.0.
struct Number {
  Value value = 0;
  bool operator==(const Number& o) const;
};

/// A closed vocabulary: spellings in declaration order.
struct EnumDesc {
  /// What the one-key object form accepts as the key's value.
  enum class UnitForm { Null, NullOrEmptyObject };
  std::string name;
  std::vector<std::string> spellings;
  UnitForm unit_form = UnitForm::Null;
  /// Whether a non-negative integer selects the spelling at that position.
  bool accepts_index = false;
  /// One text per spelling (published as "oneOf" when given), and the vocabulary's own text.
  std::vector<std::string> descriptions = {};
  std::string description = {};

  /// The "$defs" entry of the vocabulary.
  Value schema() const;
  /// Reads a spelling (text, or one-key object) into its index.
  Outcome read_index(const Value& v, std::size_t& index, const Mode& mode) const;
};

/// Codec of an enum type E whose values are 0..N-1 in spelling order.
template <class E>
class EnumCodec final : public Codec {
 public:
  explicit EnumCodec(const EnumDesc& d) : desc_(d) {}
  Outcome read(const Value& v, void* out, const Mode& mode) const override {
    std::size_t i = 0;
    if (auto e = desc_.read_index(v, i, mode)) return e;
    *static_cast<E*>(out) = static_cast<E>(i);
    return std::nullopt;
  }
  Value write(const void* in) const override {
    const auto i = static_cast<std::size_t>(*static_cast<const E*>(in));
    return i < desc_.spellings.size() ? Value(desc_.spellings[i]) : Value(nullptr);
  }
  void write_compact(const void* in, std::string& out) const override {
    const auto i = static_cast<std::size_t>(*static_cast<const E*>(in));
    if (i < desc_.spellings.size()) json::write_string(out, desc_.spellings[i]);
    else out += "null";
  }
  std::string expecting() const override { return "string or map"; }
  Value schema(Value& defs) const override {
    if (!defs.contains(desc_.name)) defs[desc_.name] = desc_.schema();
    return Value{{"$ref", "#/$defs/" + desc_.name}};
  }
  const EnumDesc& desc() const { return desc_; }

 private:
  const EnumDesc& desc_;
};

template <class T>
const Codec& codec_of();

/// Spelling of an enum value (through its `describe`).
template <class E>
std::string spelling(E e) {
  const auto& names = describe(E{}).spellings;
  const auto i = static_cast<std::size_t>(e);
  return i < names.size() ? names[i] : std::string();
}

/// A list: a JSON array read element by element.
template <class T>
class ListCodec final : public Codec {
 public:
  explicit ListCodec(CodecRef elem) : elem_(elem) {}
  Outcome read(const Value& v, void* out, const Mode& mode) const override {
    if (!v.is_array()) return invalid_type(v, "a sequence", mode);
    std::vector<T> items;
    items.reserve(v.size());
    for (const auto& e : v) {
      T item{};
      if (auto err = elem_->read(e, &item, mode)) return err;
      items.push_back(std::move(item));
    }
    *static_cast<std::vector<T>*>(out) = std::move(items);
    return std::nullopt;
  }
  Outcome read_owned(Value& v, void* out, const Mode& mode) const override {
    if (!v.is_array()) return invalid_type(v, "a sequence", mode);
    std::vector<T> items;
    items.reserve(v.size());
    for (auto& e : v) {
      T item{};
      if (auto err = elem_->read_owned(e, &item, mode)) return err;
      items.push_back(std::move(item));
    }
    *static_cast<std::vector<T>*>(out) = std::move(items);
    return std::nullopt;
  }
  Value write(const void* in) const override {
    Value a = Value::array();
    for (const auto& item : *static_cast<const std::vector<T>*>(in)) a.push_back(elem_->write(&item));
    return a;
  }
  void write_compact(const void* in, std::string& out) const override {
    out += '[';
    bool first = true;
    for (const auto& item : *static_cast<const std::vector<T>*>(in)) {
      if (!first) out += ',';
      first = false;
      elem_->write_compact(&item, out);
    }
    out += ']';
  }
  std::string expecting() const override { return "a sequence"; }
  Value schema(Value& defs) const override {
    return Value{{"type", "array"}, {"items", elem_->schema(defs)}};
  }

 private:
  CodecRef elem_;
};

/// A map from text: a JSON object read entry by entry, held sorted by the bytes of its keys
/// (a repeated key keeps its last value), written in that order.
template <class T>
class MapCodec final : public Codec {
 public:
  explicit MapCodec(const Codec& elem) : elem_(elem) {}
  Outcome read(const Value& v, void* out, const Mode& mode) const override {
    if (!v.is_object()) return invalid_type(v, "a map", mode);
    std::map<std::string, T> items;
    for (auto it = v.begin(); it != v.end(); ++it) {
      T item{};
      if (auto err = elem_.read(it.value(), &item, mode)) return err;
      items.insert_or_assign(it.key(), std::move(item));
    }
    *static_cast<std::map<std::string, T>*>(out) = std::move(items);
    return std::nullopt;
  }
  Value write(const void* in) const override {
    Value o = Value::object();
    for (const auto& [k, item] : *static_cast<const std::map<std::string, T>*>(in))
      o[k] = elem_.write(&item);
    return o;
  }
  std::string expecting() const override { return "a map"; }
  Value schema(Value& defs) const override {
    return Value{{"type", "object"}, {"additionalProperties", elem_.schema(defs)}};
  }

 private:
  const Codec& elem_;
};

/// A value that may be null (kept apart from an absent key by the field holding it).
template <class T>
class NullableCodec final : public Codec {
 public:
  explicit NullableCodec(CodecRef inner) : inner_(inner) {}
  Outcome read(const Value& v, void* out, const Mode& mode) const override {
    auto& o = *static_cast<std::optional<T>*>(out);
    if (v.is_null()) {
      o.reset();
      return std::nullopt;
    }
    o.emplace();
    return inner_->read(v, &*o, mode);
  }
  Outcome read_owned(Value& v, void* out, const Mode& mode) const override {
    auto& o = *static_cast<std::optional<T>*>(out);
    if (v.is_null()) {
      o.reset();
      return std::nullopt;
    }
    o.emplace();
    return inner_->read_owned(v, &*o, mode);
  }
  Value write(const void* in) const override {
    const auto& o = *static_cast<const std::optional<T>*>(in);
    return o ? inner_->write(&*o) : Value(nullptr);
  }
  void write_compact(const void* in, std::string& out) const override {
    const auto& o = *static_cast<const std::optional<T>*>(in);
    if (o) inner_->write_compact(&*o, out);
    else out += "null";
  }
  std::string expecting() const override { return inner_->expecting(); }
  Value schema(Value& defs) const override { return nullable_schema(inner_->schema(defs)); }

 private:
  CodecRef inner_;
};

// ---- Records -----------------------------------------------------------------------------

/// How a field is read.
enum class Presence {
  Required,           // missing: "missing field"; null: read by the kind (a type error mostly)
  Optional,           // missing or null: absent
  OptionalKeepsNull,  // missing: absent; null: present and null (member optional<optional<T>>)
  Defaulted,          // missing: the default; null: read by the kind
};
/// How a field is written.
enum class Writing { Always, WhenPresent, NullWhenAbsent };

/// Reaches a field's member inside a record object.
class Access {
 public:
  virtual ~Access() = default;
  /// Makes the member present and gives the object the field's codec reads into.
  virtual void* emplace(void* record) const = 0;
  /// Makes the member absent (optional members only).
  virtual void reset(void* record) const = 0;
  /// The present value, or nullptr when absent.
  virtual const void* get(const void* record) const = 0;
};

struct Field {
  std::string key;
  CodecRef codec = CodecRef(nullptr);
  Presence presence = Presence::Required;
  Writing writing = Writing::Always;
  std::string description;
  std::optional<Value> default_value;
  /// Whether the published schema shows a default (null for an optional field).
  bool publishes_default = true;
  /// Whether the array form must give this optional field's element (null reads as absent).
  bool needs_element = false;
  std::shared_ptr<const Access> access;
};

/// A record type's declaration, and the codec that reads and writes it.
class RecordDesc final : public Codec {
 public:
  RecordDesc(std::string name, std::string expecting, std::vector<Field> fields);
  Outcome read(const Value& v, void* out, const Mode& mode) const override;
  Outcome read_owned(Value& v, void* out, const Mode& mode) const override;
  Value write(const void* in) const override;
  void write_compact(const void* in, std::string& out) const override;
  std::string expecting() const override { return expecting_; }
  /// A reference to the record's "$defs" entry (added on first use).
  Value schema(Value& defs) const override;
  /// The record's own object schema: "type", "properties", "required".
  Value object_schema(Value& defs) const;

  const std::string& name() const { return name_; }
  const std::vector<Field>& fields() const { return fields_; }
  const std::vector<std::string>& keys() const { return keys_; }
  /// Reads the object form only (entries of `obj`, an object).
  Outcome read_object(const Value& obj, void* out, const Mode& mode) const;
  /// Reads the array form only (`arr`, an array).
  Outcome read_array(const Value& arr, void* out, const Mode& mode) const;

 private:
  // `owned`: the value may be moved from (it is not const at its source).
  Outcome read_object_from(const Value& obj, bool owned, void* out, const Mode& mode) const;
  Outcome read_array_from(const Value& arr, bool owned, void* out, const Mode& mode) const;
  Outcome read_field(const Field& f, const Value& v, bool owned, void* out,
                     const Mode& mode) const;
  Outcome settle_absent(const Field& f, void* out, const Mode& mode) const;
  std::string name_;
  std::string expecting_;
  std::vector<Field> fields_;
  std::vector<std::string> keys_;
};

namespace detail {
template <class R, class M>
class PlainAccess final : public Access {
 public:
  explicit PlainAccess(M R::*m) : m_(m) {}
  void* emplace(void* r) const override { return &(static_cast<R*>(r)->*m_); }
  void reset(void* r) const override { static_cast<R*>(r)->*m_ = M{}; }
  const void* get(const void* r) const override { return &(static_cast<const R*>(r)->*m_); }

 private:
  M R::*m_;
};
template <class R, class M>
class OptionalAccess final : public Access {
 public:
  explicit OptionalAccess(std::optional<M> R::*m) : m_(m) {}
  void* emplace(void* r) const override { return &(static_cast<R*>(r)->*m_).emplace(); }
  void reset(void* r) const override { (static_cast<R*>(r)->*m_).reset(); }
  const void* get(const void* r) const override {
    const auto& o = static_cast<const R*>(r)->*m_;
    return o ? &*o : nullptr;
  }

 private:
  std::optional<M> R::*m_;
};
}  // namespace detail

/// Builds the declaration of record R field by field, in declaration order.
template <class R>
class RecordBuilder {
 public:
  explicit RecordBuilder(std::string name) : name_(std::move(name)) {}

  /// A required field; `codec` overrides the one of the member's type.
  template <class M>
  RecordBuilder& required(std::string key, M R::*m, const Codec* codec = nullptr) {
    return add(std::move(key), ref<M>(codec), Presence::Required, Writing::Always,
               std::make_shared<detail::PlainAccess<R, M>>(m));
  }
  /// An optional field (missing or null: absent), written only when present.
  template <class M>
  RecordBuilder& optional(std::string key, std::optional<M> R::*m, const Codec* codec = nullptr) {
    return add(std::move(key), ref<M>(codec), Presence::Optional,
               Writing::WhenPresent, std::make_shared<detail::OptionalAccess<R, M>>(m));
  }
  /// An optional field that keeps null apart from a missing key.
  template <class M>
  RecordBuilder& optional_keeps_null(std::string key, std::optional<std::optional<M>> R::*m,
                                     const Codec* codec = nullptr) {
    static_assert(!std::is_same_v<M, Value>, "a Value field keeps null by itself");
    return add(std::move(key), ref<std::optional<M>>(codec),
               Presence::OptionalKeepsNull, Writing::WhenPresent,
               std::make_shared<detail::OptionalAccess<R, std::optional<M>>>(m));
  }
  /// A field that takes `def` (read through the field's codec) when its key is missing.
  template <class M>
  RecordBuilder& defaulted(std::string key, M R::*m, Value def, const Codec* codec = nullptr) {
    add(std::move(key), ref<M>(codec), Presence::Defaulted, Writing::Always,
        std::make_shared<detail::PlainAccess<R, M>>(m));
    fields_.back().default_value = std::move(def);
    return *this;
  }
  /// Sets the description of the last field.
  RecordBuilder& description(std::string text) {
    fields_.back().description = std::move(text);
    return *this;
  }
  /// Sets the writing rule of the last field.
  RecordBuilder& written(Writing w) {
    fields_.back().writing = w;
    return *this;
  }
  /// Makes the array form fail when it stops before the last field, optional as it is.
  RecordBuilder& needs_element() {
    fields_.back().needs_element = true;
    return *this;
  }
  /// Publishes no default for the last field.
  RecordBuilder& no_published_default() {
    fields_.back().publishes_default = false;
    return *this;
  }
  /// The expected-type text of invalid-type messages (default "struct {name}").
  RecordBuilder& expecting(std::string text) {
    expecting_ = std::move(text);
    return *this;
  }
  RecordDesc build() {
    return RecordDesc(name_, expecting_.empty() ? "struct " + name_ : expecting_, std::move(fields_));
  }

 private:
  template <class M>
  static CodecRef ref(const Codec* override_codec) {
    return override_codec ? CodecRef(*override_codec) : CodecRef(&codec_of<M>);
  }
  RecordBuilder& add(std::string key, CodecRef c, Presence p, Writing w,
                     std::shared_ptr<const Access> a) {
    Field f;
    f.key = std::move(key);
    f.codec = c;
    f.presence = p;
    f.writing = w;
    f.access = std::move(a);
    fields_.push_back(std::move(f));
    return *this;
  }
  std::string name_;
  std::string expecting_;
  std::vector<Field> fields_;
};

// ---- Unions ------------------------------------------------------------------------------

/// An untagged union held in member `M` (a std::variant) of type U: the alternatives are tried
/// in order on the same value; none reading gives
/// "data did not match any variant of untagged enum {name}".
template <class U, class V>
class UntaggedUnion final : public Codec {
 public:
  UntaggedUnion(std::string name, V U::*member) : name_(std::move(name)), member_(member) {}
  Outcome read(const Value& v, void* out, const Mode& mode) const override {
    auto& var = static_cast<U*>(out)->*member_;
    if (try_from<0>(v, var, mode)) return std::nullopt;
    return "data did not match any variant of untagged enum " + name_;
  }
  Value write(const void* in) const override {
    const auto& var = static_cast<const U*>(in)->*member_;
    if (var.valueless_by_exception()) return nullptr;
    return std::visit(
        [](const auto& alt) { return codec_of<std::decay_t<decltype(alt)>>().write(&alt); }, var);
  }
  void write_compact(const void* in, std::string& out) const override {
    const auto& var = static_cast<const U*>(in)->*member_;
    if (var.valueless_by_exception()) {
      out += "null";
      return;
    }
    std::visit(
        [&out](const auto& alt) { codec_of<std::decay_t<decltype(alt)>>().write_compact(&alt, out); },
        var);
  }
  std::string expecting() const override { return "untagged enum " + name_; }
  Value schema(Value& defs) const override {
    if (!defs.contains(name_)) {
      defs[name_] = Value::object();
      Value any = Value::array();
      alt_schemas<0>(defs, any);
      defs[name_] = Value{{"anyOf", any}};
    }
    return Value{{"$ref", "#/$defs/" + name_}};
  }

 private:
  template <std::size_t I>
  void alt_schemas(Value& defs, Value& out) const {
    if constexpr (I < std::variant_size_v<V>) {
      out.push_back(codec_of<std::variant_alternative_t<I, V>>().schema(defs));
      alt_schemas<I + 1>(defs, out);
    }
  }
  template <std::size_t I>
  bool try_from(const Value& v, V& var, const Mode& mode) const {
    if constexpr (I == std::variant_size_v<V>) {
      return false;
    } else {
      using Alt = std::variant_alternative_t<I, V>;
      Alt tmp{};
      if (!codec_of<Alt>().read(v, &tmp, mode)) {
        var.template emplace<I>(std::move(tmp));
        return true;
      }
      return try_from<I + 1>(v, var, mode);
    }
  }
  std::string name_;
  V U::*member_;
};

/// A union tagged by a member (`tag`, for example "kind") whose text names the alternative;
/// the other members are read as that alternative's record. In the array form the first
/// element is the tag. Written as the tag first, then the alternative's own members.
template <class U, class V>
class TaggedUnion final : public Codec {
 public:
  TaggedUnion(std::string name, std::string tag, std::vector<std::string> tags, V U::*member,
              std::string expecting = {})
      : name_(std::move(name)),
        tag_(std::move(tag)),
        tags_(std::move(tags)),
        member_(member),
        expecting_(expecting.empty() ? "internally tagged enum " + name_ : std::move(expecting)) {}

  Outcome read(const Value& v, void* out, const Mode& mode) const override {
    const Value* tag = nullptr;
    Value rest;
    if (v.is_object()) {
      rest = Value::object();
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (it.key() == tag_) tag = &it.value();
        else rest[it.key()] = it.value();
      }
    } else if (v.is_array()) {
      if (!v.empty()) tag = &v[0];
      rest = Value::array();
      for (std::size_t i = 1; i < v.size(); ++i) rest.push_back(v[i]);
    } else {
      return invalid_type(v, expecting_, mode);
    }
    if (!tag) return missing_field(tag_);
    if (!tag->is_string()) return invalid_type(*tag, "variant identifier", mode);
    const auto& text = tag->template get_ref<const std::string&>();
    for (std::size_t i = 0; i < tags_.size(); ++i)
      if (tags_[i] == text) return read_alt<0>(i, rest, static_cast<U*>(out)->*member_, mode);
    return unknown_variant(text, tags_);
  }
  Value write(const void* in) const override {
    const auto& var = static_cast<const U*>(in)->*member_;
    if (var.valueless_by_exception() || var.index() >= tags_.size()) return nullptr;
    Value o = Value::object();
    o[tag_] = tags_[var.index()];
    Value body = std::visit(
        [](const auto& alt) { return codec_of<std::decay_t<decltype(alt)>>().write(&alt); }, var);
    if (body.is_object())
      for (auto it = body.begin(); it != body.end(); ++it) o[it.key()] = it.value();
    return o;
  }
  std::string expecting() const override { return expecting_; }
  Value schema(Value& defs) const override {
    if (!defs.contains(name_)) {
      defs[name_] = Value::object();
      Value one = Value::array();
      alt_schemas<0>(defs, one);
      defs[name_] = Value{{"oneOf", one}};
    }
    return Value{{"$ref", "#/$defs/" + name_}};
  }

 private:
  // Each alternative: an object whose first property is the tag, constant to its name.
  template <std::size_t I>
  void alt_schemas(Value& defs, Value& out) const {
    if constexpr (I < std::variant_size_v<V>) {
      const Codec& c = codec_of<std::variant_alternative_t<I, V>>();
      Value s = Value{{"type", "object"}};
      Value props = Value::object();
      props[tag_] = Value{{"type", "string"}, {"const", tags_.at(I)}};
      Value required = Value::array({tag_});
      if (auto* rd = dynamic_cast<const RecordDesc*>(&c)) {
        Value body = rd->object_schema(defs);
        if (body.contains("properties"))
          for (auto it = body["properties"].begin(); it != body["properties"].end(); ++it)
            props[it.key()] = it.value();
        if (body.contains("required"))
          for (const auto& k : body["required"]) required.push_back(k);
      }
      s["properties"] = props;
      s["required"] = required;
      out.push_back(s);
      alt_schemas<I + 1>(defs, out);
    }
  }
  template <std::size_t I>
  Outcome read_alt(std::size_t want, const Value& rest, V& var, const Mode& mode) const {
    if constexpr (I == std::variant_size_v<V>) {
      return "unknown alternative";
    } else {
      if (I != want) return read_alt<I + 1>(want, rest, var, mode);
      using Alt = std::variant_alternative_t<I, V>;
      Alt tmp{};
      if (auto e = codec_of<Alt>().read(rest, &tmp, mode)) return e;
      var.template emplace<I>(std::move(tmp));
      return std::nullopt;
    }
  }
  std::string name_;
  std::string tag_;
  std::vector<std::string> tags_;
  V U::*member_;
  std::string expecting_;
};

// ---- Codec lookup ------------------------------------------------------------------------

namespace detail {
template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};
template <class T>
struct is_text_map : std::false_type {};
template <class T>
struct is_text_map<std::map<std::string, T>> : std::true_type {};
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
}  // namespace detail

/// The codec of a member type (see the header comment for the kinds).
template <class T>
const Codec& codec_of() {
  if constexpr (std::is_same_v<T, std::string>) {
    return codecs::text();
  } else if constexpr (std::is_same_v<T, bool>) {
    return codecs::boolean();
  } else if constexpr (std::is_same_v<T, std::uint16_t>) {
    return codecs::u16();
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return codecs::u32();
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return codecs::u64();
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return codecs::i64();
  } else if constexpr (std::is_same_v<T, double>) {
    return codecs::f64();
  } else if constexpr (std::is_same_v<T, Number>) {
    return codecs::number();
  } else if constexpr (std::is_same_v<T, Value>) {
    return codecs::any();
  } else if constexpr (detail::is_vector<T>::value) {
    static const ListCodec<typename T::value_type> c(CodecRef(&codec_of<typename T::value_type>));
    return c;
  } else if constexpr (detail::is_text_map<T>::value) {
    static const MapCodec<typename T::mapped_type> c(codec_of<typename T::mapped_type>());
    return c;
  } else if constexpr (detail::is_optional<T>::value) {
    static const NullableCodec<typename T::value_type> c(CodecRef(&codec_of<typename T::value_type>));
    return c;
  } else if constexpr (std::is_enum_v<T>) {
    static const EnumCodec<T> c(describe(T{}));
    return c;
  } else {
    return T::describe();
  }
}

// ---- Entry points ------------------------------------------------------------------------

/// Reads a T from `v` under `mode`: the value, or the first fault's message.
template <class T>
ReadResult<T> read(const Value& v, const Mode& mode = {}) {
  T out{};
  if (auto e = codec_of<T>().read(v, &out, mode)) return ReadError{std::move(*e)};
  return out;
}

/// As above, from a value given up by the caller: its texts and lists are moved, not copied.
template <class T>
ReadResult<T> read(Value&& v, const Mode& mode = {}) {
  T out{};
  if (auto e = codec_of<T>().read_owned(v, &out, mode)) return ReadError{std::move(*e)};
  return out;
}

/// The JSON value of `t`: members in declaration order, absent ones left out.
template <class T>
Value write(const T& t) {
  return codec_of<T>().write(&t);
}

/// The published JSON Schema of record T: its object schema, then "$schema" (draft 2020-12)
/// and "$defs" when a named type was referred to.
Value published_schema(const RecordDesc& record);
template <class T>
Value published_schema() {
  return published_schema(dynamic_cast<const RecordDesc&>(codec_of<T>()));
}

/// Appends the compact JSON text of `t` to `buf` (the compact writing of `write(t)`), written
/// straight into the buffer.
template <class T>
void write_json(const T& t, std::string& buf) {
  codec_of<T>().write_compact(&t, buf);
}

}  // namespace vintrel_core::records
