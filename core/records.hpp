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
// A family's header names its reading rules once: `using Family = records::Family<mode>;`.
// Use: `records::read<Loc>(value, mode)`, or `Family::read<Loc>(value)`, gives the record or the
// first fault's text (no partial record; given an rvalue, it moves texts and lists out of the
// value instead of copying them),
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
//
// This header gives the entry points, then what a declaration uses; the templates behind them
// are in core/records/detail.hpp (included at the end), their bodies in core/records.cpp and
// core/records/codecs.cpp.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"

namespace vintrel_core::records {

using json::Value;

// ---- Reading rules and results -------------------------------------------------------------

/// A reading fault: one message text, with no location.
struct ReadError {
  std::string message;
};

/// A record read, or the first fault met.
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
  /// The threads a long list of a value given up (`read(Value&&)`) is read on; its elements
  /// read their own lists on one.
  std::size_t threads = 1;
};

// ---- Entry points --------------------------------------------------------------------------

class Codec;
class RecordDesc;

/// Reads a T from `v` under `mode`: the value, or the first fault's message (never a partly
/// read T).
template <class T>
ReadResult<T> read(const Value& v, const Mode& mode = {});

/// As above, from a value given up by the caller: its texts and lists are moved, not copied.
template <class T>
ReadResult<T> read(Value&& v, const Mode& mode = {});

/// The reading of one family of records, under the rules `rules()` gives (the family's
/// `mode`): a family's header names it once, `using Family = records::Family<mode>;`, and its
/// records are read as `Family::read<T>(v)`. Writing is the same for every family (`write`,
/// `write_json`).
template <const Mode& (*Rules)()>
struct Family {
  /// `read<T>(v, rules())`.
  template <class T>
  static ReadResult<T> read(const Value& v) {
    return records::read<T>(v, Rules());
  }
  /// `read<T>(std::move(v), rules())`: texts and lists are moved out of `v`.
  template <class T>
  static ReadResult<T> read(Value&& v) {
    return records::read<T>(std::move(v), Rules());
  }
};

/// A reading fault met in JSON text: the message and the line and column where it was found.
using TextResult = error::Result<void, error::JsonError>;

/// Reads a T from JSON text `text` (only whitespace may follow it) under `mode`. Records read
/// straight from the text, so a key given twice is refused ("duplicate field `k`") and the
/// first fault in document order is the one reported, with the position of the cursor when it
/// was found. Failure: the fault's message, line and column.
template <class T>
error::Result<T, error::JsonError> read_text(std::string_view text, const Mode& mode = {});
/// Reads the next value of `c` into `*out` (a default T) through `codec`.
TextResult read_text_into(json::Cursor& c, const Codec& codec, void* out, const Mode& mode);

/// The JSON value of `t`: members in declaration order, absent ones left out. Never fails.
template <class T>
Value write(const T& t);

/// As `write`, from a record the caller gives up: its texts and values are moved into the
/// result rather than copied (`t` is left valid, its texts and values unspecified).
template <class T>
Value take(T& t);

/// Appends the compact JSON text of `t` to `buf` (the compact writing of `write(t)`), written
/// straight into the buffer. Never fails.
template <class T>
void write_json(const T& t, std::string& buf);

/// Hands the text `write_json` writes of `t` to `sink`, in order and in pieces, the elements of
/// its long lists written on up to `threads` threads at once (each piece held until those before
/// it are handed on): the pieces together are that text. Never fails.
template <class T>
void write_json_pieces(const T& t, std::size_t threads, const std::function<void(std::string_view)>& sink);

/// The published JSON Schema of record T: its object schema, then "$schema" (draft 2020-12)
/// and "$defs" when a named type was referred to.
template <class T>
Value published_schema();
/// The same, for a record's declaration.
Value published_schema(const RecordDesc& record);

/// Removes from `defs` the bookkeeping the codecs' `schema` keep there while they fill it (which
/// type owns which name); call it before `defs` is published.
void close_definitions(Value& defs);

/// The spelling of an enum value (through its `describe`); empty when out of range.
template <class E>
std::string spelling(E e);

/// The codec of a member type (see the header comment for the kinds): one instance per type,
/// made on first use.
template <class T>
const Codec& codec_of();

// ---- Values and vocabularies ---------------------------------------------------------------

/// Any JSON number, kept in the form it was read (unsigned, signed or floating). Two numbers
/// are equal when they write the same text: an integer never equals a float (30 and 30.0), nor
/// 0.0 equals -0.0.
struct Number {
  // Both made in records.cpp: bodies here would cost every includer the instantiation of the
  // value's constructors.
  /// The integer 0.
  Number();
  /// `v`, a JSON number.
  explicit Number(Value v);

  Value value;  // a JSON number
  /// Whether both write the same text (see above).
  bool operator==(const Number& o) const;
};

/// A closed vocabulary: spellings in declaration order.
struct EnumDesc {
  /// What the one-key object form accepts as the key's value.
  enum class UnitForm { Null, NullOrEmptyObject };
  /// The vocabulary's name: its "$defs" key.
  std::string name;
  /// The texts of the values, the enum's value i spelled `spellings[i]`.
  std::vector<std::string> spellings;
  UnitForm unit_form = UnitForm::Null;
  /// Whether a non-negative integer selects the spelling at that position.
  bool accepts_index = false;
  /// One text per spelling (published as "oneOf" when given), and the vocabulary's own text.
  std::vector<std::string> descriptions = {};
  std::string description = {};

  /// The "$defs" entry of the vocabulary: "enum" of the spellings, or "oneOf" of constants
  /// when the spellings have descriptions.
  Value schema() const;
  /// Reads a spelling (a text, a one-key object, or an index when accepted) into its
  /// position. Failure: "unknown variant …", "invalid type: …", "invalid value: …".
  Outcome read_index(const Value& v, std::size_t& index, const Mode& mode) const;
};

// ---- Codecs --------------------------------------------------------------------------------

/// Reads and writes the values of one C++ type, through untyped pointers to objects of it.
class Codec {
 public:
  virtual ~Codec() = default;
  /// Reads `v` into `*out` (a default-constructed object of the codec's type).
  virtual Outcome read(const Value& v, void* out, const Mode& mode) const = 0;
  /// As `read`, from a value the caller gives up: texts, lists and nested values may be moved
  /// out of `v` rather than copied. The default copies through `read`.
  virtual Outcome read_owned(Value& v, void* out, const Mode& mode) const;
  /// Reads the next value of `c` into `*out`. The default reads the value whole and then
  /// through `read_owned`, placing a fault where the value ends; records, lists and
  /// vocabularies read from the text as it comes.
  virtual TextResult read_text(json::Cursor& c, void* out, const Mode& mode) const;
  /// Whether `*in` is an empty list (`Writing::WhenNotEmpty`); false for other kinds.
  virtual bool is_empty(const void* in) const;
  /// The JSON value of `*in`.
  virtual Value write(const void* in) const = 0;
  /// As `write`, from a value the caller gives up: texts and values may be moved out of `*in`.
  /// The default copies through `write`.
  virtual Value take(void* in) const;
  /// Appends the compact text of `*in` to `out`: the compact writing of `write(in)`, which is
  /// what this default does; codecs of records, lists, texts and vocabularies append directly.
  virtual void write_compact(const void* in, std::string& out) const;
  /// The text naming what this codec reads, as "invalid type" messages expect it.
  virtual std::string expecting() const = 0;
  /// The JSON Schema of the values read; named types go into `defs` and are referred to. The
  /// default is the empty schema (anything).
  virtual Value schema(Value& defs) const;
};

/// A codec reached when first used, so that records may refer to each other (or to themselves).
class CodecRef {
 public:
  /// The codec `c` itself.
  CodecRef(const Codec& c) : c_(&c) {}  // NOLINT: converts implicitly
  /// The codec `f()` gives, asked for on each use.
  explicit CodecRef(const Codec& (*f)()) : f_(f) {}
  /// The codec; the reference must not be empty.
  const Codec& get() const { return c_ ? *c_ : f_(); }
  /// The codec's members, as `get()` gives it.
  const Codec* operator->() const { return &get(); }

 private:
  const Codec* c_ = nullptr;
  const Codec& (*f_)() = nullptr;
};

/// `s` made to admit null: wrapped in "anyOf" with {"type": "null"} when it holds "$ref",
/// "oneOf", "anyOf", "allOf" or "if"; otherwise its "type", "const" or "enum" widened.
Value nullable_schema(Value s);

/// The codecs of the scalar kinds and of the kinds a member type does not decide. Each
/// message text below is the codec's `expecting()`.
namespace codecs {
const Codec& text();     // std::string, "a string"
const Codec& boolean();  // bool, "a boolean"
const Codec& flag();     // bool, "a boolean"; false counts as empty: with Writing::WhenNotEmpty,
                         // written only when true
const Codec& u16();      // std::uint16_t, "u16"
const Codec& u32();      // std::uint32_t, "u32"
const Codec& u64();      // std::uint64_t, "u64"
const Codec& usize();    // std::uint64_t, "usize"
const Codec& i64();      // std::int64_t, "i64"
const Codec& f64();      // double, "f64"; written as null when not finite
const Codec& number();   // records::Number, "a JSON number"
const Codec& any();      // Value, never fails
const Codec& object();   // Value that must be a JSON object, "a map"
/// A Value that must be an object or an array, kept unread ("struct {name}" otherwise). One
/// codec per name, kept for the process.
const Codec& opaque_record(const std::string& name);
}  // namespace codecs

// ---- Records -------------------------------------------------------------------------------

/// How a field is read.
enum class Presence {
  Required,           // missing: "missing field"; null: read by the kind (a type error mostly)
  Optional,           // missing or null: absent
  OptionalKeepsNull,  // missing: absent; null: present and null (member optional<optional<T>>)
  Defaulted,          // missing: the default; null: read by the kind
};
/// How a field is written.
enum class Writing { Always, WhenPresent, NullWhenAbsent, WhenNotEmpty };

/// Reaches a field's member inside a record object: the member pointer, kept as bytes, and the
/// operations of the member's type. Made by `plain` or `optional` (core/records/detail.hpp).
class Access {
 public:
  /// The operations of one std::optional<T>, through untyped pointers.
  struct OptionalOps {
    void* (*emplace)(void* opt);          // holds a fresh T, and gives it
    void (*reset)(void* opt);             // holds nothing
    const void* (*get)(const void* opt);  // the T held, or nullptr
  };

  /// No member: for a field being built.
  Access() = default;
  /// Access to member `m`, present whenever the record is.
  template <class R, class M>
  static Access plain(M R::*m);
  /// Access to member `m`, absent when it holds nothing.
  template <class R, class M>
  static Access optional(std::optional<M> R::*m);
  /// Access to member `m` of the record's member `Part`, absent when it holds nothing.
  template <auto Part, class M, class P>
  static Access optional_in(std::optional<M> P::*m);

  /// Makes the member present and gives the object the field's codec reads into.
  void* emplace(void* record) const;
  /// Makes the member absent (optional members), or gives it its default value.
  void reset(void* record) const;
  /// The present value, or nullptr when absent.
  const void* get(const void* record) const;

 private:
  // Data member pointers are all of one size: that of an offset.
  using MemberBytes = std::array<unsigned char, sizeof(std::ptrdiff_t)>;
  MemberBytes member_{};
  void* (*locate_)(const MemberBytes& member, const void* record) = nullptr;
  void (*clear_)(void* member) = nullptr;  // plain members: back to the default value
  const OptionalOps* optional_ = nullptr;  // optional members
};

/// One field of a record's declaration.
struct Field {
  /// The key in the object form (the array form goes by the field's position).
  std::string key;
  /// Reads and writes the member.
  CodecRef codec = CodecRef(nullptr);
  Presence presence = Presence::Required;
  Writing writing = Writing::Always;
  /// The published schema's "description" (none when empty).
  std::string description;
  /// The value read when the key is missing (`Presence::Defaulted`).
  std::optional<Value> default_value;
  /// Whether the published schema shows a default (null for an optional field).
  bool publishes_default = true;
  /// Whether the array form must give this optional field's element (null reads as absent).
  bool needs_element = false;
  Access access;
};

/// A record type's declaration, and the codec that reads and writes it: the object form (keys,
/// in any order, each once) and the array form (fields by position).
class RecordDesc final : public Codec {
 public:
  /// The declaration of record `name`; `expecting` names it in "invalid type" messages.
  RecordDesc(std::string name, std::string expecting, std::vector<Field> fields);
  /// Reads the object or the array form. Failure: "invalid type: …", "missing field `k`",
  /// "duplicate field `k`", "unknown field `k`, expected …" (when the mode refuses them),
  /// "invalid length …", or the first fault of a field.
  Outcome read(const Value& v, void* out, const Mode& mode) const override;
  /// As `read`, moving texts and lists out of `v`.
  Outcome read_owned(Value& v, void* out, const Mode& mode) const override;
  /// The object of the fields, in declaration order, as their writing rules say.
  Value write(const void* in) const override;
  Value take(void* in) const override;
  /// The compact text of `write(in)`, appended straight to `out`.
  void write_compact(const void* in, std::string& out) const override;
  /// Reads the object or the array form from the text as it comes (see `read_text`).
  TextResult read_text(json::Cursor& c, void* out, const Mode& mode) const override;
  /// "struct {name}" unless the declaration says otherwise.
  std::string expecting() const override { return expecting_; }
  /// A reference to the record's "$defs" entry (added on first use).
  Value schema(Value& defs) const override;
  /// The record's own object schema: "type", "properties", "required".
  Value object_schema(Value& defs) const;

  /// The record's name: its "$defs" key.
  const std::string& name() const { return name_; }
  /// The fields, in declaration order.
  const std::vector<Field>& fields() const { return fields_; }
  /// The fields' keys, in declaration order.
  const std::vector<std::string>& keys() const { return keys_; }
  /// Reads the object form only (entries of `obj`, an object).
  Outcome read_object(const Value& obj, void* out, const Mode& mode) const;

 private:
  // `owned`: the value may be moved from (it is not const at its source).
  Outcome read_object_from(const Value& obj, bool owned, void* out, const Mode& mode) const;
  Outcome read_array_from(const Value& arr, bool owned, void* out, const Mode& mode) const;
  Outcome read_field(const Field& f, const Value& v, bool owned, void* out, const Mode& mode) const;
  Outcome settle_absent(const Field& f, void* out, const Mode& mode) const;
  std::string short_array_text(std::size_t i, const Mode& mode) const;
  // Whether field `f`, whose value is `p` (nullptr: absent), is left out when writing.
  static bool left_out(const Field& f, const void* p);
  std::string name_;
  std::string expecting_;
  std::vector<Field> fields_;
  std::vector<std::string> keys_;
};

namespace detail {
/// A field as the builder adds it.
Field make_field(std::string key, CodecRef codec, Presence presence, Writing writing, Access access);
/// The declaration `RecordBuilder::build` gives: `expecting` empty means "struct {name}".
RecordDesc make_record(const std::string& name, const std::string& expecting, std::vector<Field> fields);
}  // namespace detail

/// Builds the declaration of record R field by field, in declaration order. Each field method
/// takes the key, the member and, optionally, a codec that overrides the one of the member's
/// type; the modifiers apply to the last field added.
template <class R>
class RecordBuilder {
 public:
  explicit RecordBuilder(std::string name) : name_(std::move(name)) {}

  /// A required field.
  template <class M>
  RecordBuilder& required(std::string key, M R::*m, const Codec* codec = nullptr) {
    fields_.push_back(
        detail::make_field(std::move(key), ref<M>(codec), Presence::Required, Writing::Always, Access::plain(m)));
    return *this;
  }
  /// An optional field (missing or null: absent), written only when present.
  template <class M>
  RecordBuilder& optional(std::string key, std::optional<M> R::*m, const Codec* codec = nullptr) {
    fields_.push_back(detail::make_field(std::move(key), ref<M>(codec), Presence::Optional, Writing::WhenPresent,
                                         Access::optional(m)));
    return *this;
  }
  /// An optional field read and written by `codec`, for a member type with no codec of its own.
  template <class M>
  RecordBuilder& optional_as(std::string key, std::optional<M> R::*m, const Codec& codec) {
    fields_.push_back(detail::make_field(std::move(key), CodecRef(codec), Presence::Optional, Writing::WhenPresent,
                                         Access::optional(m)));
    return *this;
  }
  /// An optional field held by the member `Part` of the record: a group of members that several
  /// records share, read and written at the record's own level (no object of its own).
  template <auto Part, class M, class P>
  RecordBuilder& optional_in(std::string key, std::optional<M> P::*m, const Codec* codec = nullptr) {
    static_assert(std::is_same_v<decltype(Part), P R::*>, "Part is a member of the record");
    fields_.push_back(detail::make_field(std::move(key), ref<M>(codec), Presence::Optional, Writing::WhenPresent,
                                         Access::optional_in<Part>(m)));
    return *this;
  }
  /// An optional field that keeps null apart from a missing key.
  template <class M>
  RecordBuilder& optional_keeps_null(std::string key, std::optional<std::optional<M>> R::*m,
                                     const Codec* codec = nullptr) {
    static_assert(!std::is_same_v<M, Value>, "a Value field keeps null by itself");
    fields_.push_back(detail::make_field(std::move(key), ref<std::optional<M>>(codec), Presence::OptionalKeepsNull,
                                         Writing::WhenPresent, Access::optional(m)));
    return *this;
  }
  /// A field that takes `def` (read through the field's codec) when its key is missing.
  template <class M>
  RecordBuilder& defaulted(std::string key, M R::*m, Value def, const Codec* codec = nullptr) {
    fields_.push_back(
        detail::make_field(std::move(key), ref<M>(codec), Presence::Defaulted, Writing::Always, Access::plain(m)));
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
  /// The declaration.
  RecordDesc build() { return detail::make_record(name_, expecting_, std::move(fields_)); }

 private:
  template <class M>
  static CodecRef ref(const Codec* override_codec) {
    return override_codec ? CodecRef(*override_codec) : CodecRef(&codec_of<M>);
  }
  std::string name_;
  std::string expecting_;
  std::vector<Field> fields_;
};

// ---- Unions (defined in core/records/detail.hpp) -------------------------------------------

/// An untagged union held in member `member` (a std::variant V) of type U: the alternatives
/// are tried in order on the same value; none reading gives
/// "data did not match any variant of untagged enum {name}". Written as the alternative held.
template <class U, class V>
class UntaggedUnion;

/// A union tagged by a member (`tag`, for example "kind") whose text names the alternative
/// (`tags`, in the variant's order); the other members are read as that alternative's record.
/// In the array form the first element is the tag. Written as the tag first, then the
/// alternative's own members. Failure: "missing field `{tag}`", "unknown variant …".
template <class U, class V>
class TaggedUnion;

// ---- Message texts, for codecs written by hand ---------------------------------------------

/// The "unexpected part" describing a JSON value: "null", "boolean `true`", "integer `5`",
/// "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe_found(const Value& v, const Mode& mode);
/// "`a`", "`a` or `b`", "one of `a`, `b`, `c`"; "nothing" for no name.
std::string name_list(const std::vector<std::string>& names);
/// "invalid type: {found described}, expected {expected}".
std::string invalid_type(const Value& found, std::string_view expected, const Mode& mode);
/// "invalid value: {found}, expected {expected}".
std::string invalid_value(std::string_view found, std::string_view expected);
/// "missing field `{key}`".
std::string missing_field(std::string_view key);
/// "duplicate field `{key}`".
std::string duplicate_field(std::string_view key);
/// "unknown field `{key}`, expected {name_list(keys)}".
std::string unknown_field(std::string_view key, const std::vector<std::string>& keys);
/// "unknown variant `{text}`, expected {name_list(names)}".
std::string unknown_variant(std::string_view text, const std::vector<std::string>& names);
/// "invalid length {n}, expected {expected}".
std::string invalid_length(std::size_t n, std::string_view expected);

}  // namespace vintrel_core::records

#include "core/records/detail.hpp"
