// The templates behind core/records.hpp, included at its end. Each template is a thin layer
// that gives the operations of one C++ type (an optional, a list, a map, an enum, a variant, a
// member) as a table of small functions; the codecs that read and write through those tables
// are ordinary classes, compiled once in core/records/codecs.cpp.
#pragma once

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/records.hpp"

namespace vintrel_core::records {

namespace detail {

/// Where the named type `owner` (a text that tells types apart) is defined in `defs`: under
/// `name` when that name is free or already its own; when another type of the same schema holds
/// it, under the name followed by 2, then 3, and so on (the first free). `fresh` when the owner
/// must still write its definition there.
struct DefinitionSlot {
  std::string key;
  bool fresh = false;
};
DefinitionSlot claim_definition(Value& defs, const std::string& name, const std::string& owner);

/// The owner text of a type identified by one object's address.
std::string owner_at(const void* p);

// ---- Operations of a type, through untyped pointers

template <class T>
void* optional_emplace(void* o) {
  return &static_cast<std::optional<T>*>(o)->emplace();
}
template <class T>
void optional_reset(void* o) {
  static_cast<std::optional<T>*>(o)->reset();
}
template <class T>
const void* optional_get(const void* o) {
  const auto& opt = *static_cast<const std::optional<T>*>(o);
  return opt ? &*opt : nullptr;
}
template <class T>
inline constexpr Access::OptionalOps kOptionalOps = {&optional_emplace<T>, &optional_reset<T>, &optional_get<T>};

/// The operations of one std::vector<T>.
struct ListOps {
  std::size_t (*size)(const void* list);
  const void* (*at)(const void* list, std::size_t i);
  void* (*append)(void* list);                 // a fresh element at the end, given
  void (*restart)(void* list, std::size_t n);  // emptied, with room for `n` elements
  void* (*slot)(void* list, std::size_t i);    // element `i`, to fill
  void (*resize)(void* list, std::size_t n);   // `n` fresh elements
};
template <class T>
inline constexpr ListOps kListOps = {
    [](const void* l) { return static_cast<const std::vector<T>*>(l)->size(); },
    [](const void* l, std::size_t i) -> const void* { return &(*static_cast<const std::vector<T>*>(l))[i]; },
    [](void* l) -> void* { return &static_cast<std::vector<T>*>(l)->emplace_back(); },
    [](void* l, std::size_t n) {
      auto& v = *static_cast<std::vector<T>*>(l);
      v.clear();
      v.reserve(n);
    },
    [](void* l, std::size_t i) -> void* { return &(*static_cast<std::vector<T>*>(l))[i]; },
    [](void* l, std::size_t n) {
      auto& v = *static_cast<std::vector<T>*>(l);
      v.clear();
      v.resize(n);
    }};

/// The operations of one std::map<std::string, T>.
struct MapOps {
  using Visit = void (*)(void* ctx, const std::string& key, const void* item);
  void (*clear)(void* map);
  void* (*fresh)(void* map, const std::string& key);      // the entry of `key`, set to a fresh T
  void (*each)(const void* map, Visit visit, void* ctx);  // in key order
};
template <class T>
inline constexpr MapOps kMapOps = {[](void* m) { static_cast<std::map<std::string, T>*>(m)->clear(); },
                                   [](void* m, const std::string& key) -> void* {
                                     T& slot = (*static_cast<std::map<std::string, T>*>(m))[key];
                                     slot = T{};
                                     return &slot;
                                   },
                                   [](const void* m, MapOps::Visit visit, void* ctx) {
                                     for (const auto& [k, item] : *static_cast<const std::map<std::string, T>*>(m))
                                       visit(ctx, k, &item);
                                   }};

/// The operations of one enum type whose values are 0..N-1 in spelling order.
struct EnumOps {
  std::size_t (*get)(const void* e);
  void (*set)(void* e, std::size_t i);
};
template <class E>
inline constexpr EnumOps kEnumOps = {[](const void* e) { return static_cast<std::size_t>(*static_cast<const E*>(e)); },
                                     [](void* e, std::size_t i) { *static_cast<E*>(e) = static_cast<E>(i); }};

/// The operations of one std::variant, alternative by alternative.
struct VariantOps {
  std::size_t (*index)(const void* var);              // std::variant_npos when valueless
  std::vector<const void* (*)(const void* var)> get;  // the alternative held, by index
  std::vector<void* (*)(void* var)> emplace;          // holds a fresh alternative, and gives it
  std::vector<CodecRef> codecs;                       // each alternative's codec
};
template <class V, std::size_t I>
const void* variant_get(const void* var) {
  return &std::get<I>(*static_cast<const V*>(var));
}
template <class V, std::size_t I>
void* variant_emplace(void* var) {
  return &static_cast<V*>(var)->template emplace<I>();
}
template <class V, std::size_t... I>
const VariantOps& variant_ops_of(std::index_sequence<I...>) {
  static const VariantOps ops{[](const void* var) { return static_cast<const V*>(var)->index(); },
                              {&variant_get<V, I>...},
                              {&variant_emplace<V, I>...},
                              {CodecRef(&codec_of<std::variant_alternative_t<I, V>>)...}};
  return ops;
}
template <class V>
const VariantOps& variant_ops() {
  return variant_ops_of<V>(std::make_index_sequence<std::variant_size_v<V>>());
}

template <class R, class M>
void* member_of(const std::array<unsigned char, sizeof(std::ptrdiff_t)>& bytes, const void* record) {
  M R::*m;
  std::memcpy(&m, bytes.data(), sizeof m);
  return &(const_cast<R*>(static_cast<const R*>(record))->*m);
}
template <auto Part, class R, class P, class M>
void* part_member_of(const std::array<unsigned char, sizeof(std::ptrdiff_t)>& bytes, const void* record) {
  M P::*m;
  std::memcpy(&m, bytes.data(), sizeof m);
  P& part = const_cast<R*>(static_cast<const R*>(record))->*Part;
  return &(part.*m);
}
template <class M>
void clear_member(void* member) {
  *static_cast<M*>(member) = M{};
}

// ---- The codecs of composite kinds (core/records/codecs.cpp)

/// A list: a JSON array read element by element.
class ListCodec final : public Codec {
 public:
  ListCodec(CodecRef elem, const ListOps& ops) : elem_(elem), ops_(ops) {}
  Outcome read(const Value& v, void* out, const Mode& mode) const override;
  Outcome read_owned(Value& v, void* out, const Mode& mode) const override;
  TextResult read_text(json::Cursor& c, void* out, const Mode& mode) const override;
  bool is_empty(const void* in) const override { return ops_.size(in) == 0; }
  Value write(const void* in) const override;
  Value take(void* in) const override;
  void write_compact(const void* in, std::string& out) const override;
  std::string expecting() const override { return "a sequence"; }
  Value schema(Value& defs) const override;

 private:
  // Reads a long list of a value given up on `mode.threads` threads.
  Outcome read_long(Value& v, void* out, const Mode& mode) const;

  CodecRef elem_;
  const ListOps& ops_;
};

/// A map from text: a JSON object read entry by entry, held sorted by the bytes of its keys
/// (a repeated key keeps its last value), written in that order.
class MapCodec final : public Codec {
 public:
  MapCodec(CodecRef elem, const MapOps& ops) : elem_(elem), ops_(ops) {}
  Outcome read(const Value& v, void* out, const Mode& mode) const override;
  Value write(const void* in) const override;
  std::string expecting() const override { return "a map"; }
  Value schema(Value& defs) const override;

 private:
  CodecRef elem_;
  const MapOps& ops_;
};

/// A value that may be null (kept apart from an absent key by the field holding it).
class NullableCodec final : public Codec {
 public:
  NullableCodec(CodecRef inner, const Access::OptionalOps& ops) : inner_(inner), ops_(ops) {}
  Outcome read(const Value& v, void* out, const Mode& mode) const override;
  Outcome read_owned(Value& v, void* out, const Mode& mode) const override;
  Value write(const void* in) const override;
  Value take(void* in) const override;
  void write_compact(const void* in, std::string& out) const override;
  std::string expecting() const override { return inner_->expecting(); }
  Value schema(Value& defs) const override;

 private:
  CodecRef inner_;
  const Access::OptionalOps& ops_;
};

/// A closed vocabulary held in an enum: read from a spelling, written as one.
class EnumCodec final : public Codec {
 public:
  EnumCodec(const EnumDesc& d, const EnumOps& ops) : desc_(d), ops_(ops) {}
  Outcome read(const Value& v, void* out, const Mode& mode) const override;
  TextResult read_text(json::Cursor& c, void* out, const Mode& mode) const override;
  Value write(const void* in) const override;
  void write_compact(const void* in, std::string& out) const override;
  std::string expecting() const override { return "string or map"; }
  Value schema(Value& defs) const override;
  const EnumDesc& desc() const { return desc_; }

 private:
  const EnumDesc& desc_;
  const EnumOps& ops_;
};

/// What both kinds of union share: the name, the variant member and its operations.
class UnionCodec : public Codec {
 protected:
  UnionCodec(std::string name, Access member, const VariantOps& ops)
      : name_(std::move(name)), member_(member), ops_(ops) {}
  std::string name_;
  Access member_;
  const VariantOps& ops_;
};

/// See `records::UntaggedUnion`.
class UntaggedCodec : public UnionCodec {
 public:
  Outcome read(const Value& v, void* out, const Mode& mode) const override;
  Value write(const void* in) const override;
  void write_compact(const void* in, std::string& out) const override;
  std::string expecting() const override { return "untagged enum " + name_; }
  Value schema(Value& defs) const override;

 protected:
  using UnionCodec::UnionCodec;
};

/// See `records::TaggedUnion`.
class TaggedCodec : public UnionCodec {
 public:
  Outcome read(const Value& v, void* out, const Mode& mode) const override;
  Value write(const void* in) const override;
  std::string expecting() const override { return expecting_; }
  Value schema(Value& defs) const override;

 protected:
  TaggedCodec(std::string name, std::string tag, std::vector<std::string> tags, Access member, const VariantOps& ops,
              std::string expecting);

 private:
  std::string tag_;
  std::vector<std::string> tags_;
  std::string expecting_;
};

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

// ---- Member access

template <class R, class M>
Access Access::plain(M R::*m) {
  static_assert(sizeof m == sizeof(MemberBytes));
  Access a;
  std::memcpy(a.member_.data(), &m, sizeof m);
  a.locate_ = &detail::member_of<R, M>;
  a.clear_ = &detail::clear_member<M>;
  return a;
}

template <class R, class M>
Access Access::optional(std::optional<M> R::*m) {
  static_assert(sizeof m == sizeof(MemberBytes));
  Access a;
  std::memcpy(a.member_.data(), &m, sizeof m);
  a.locate_ = &detail::member_of<R, std::optional<M>>;
  a.optional_ = &detail::kOptionalOps<M>;
  return a;
}

namespace detail {
template <class R, class P>
R record_of(P R::*);
}  // namespace detail

template <auto Part, class M, class P>
Access Access::optional_in(std::optional<M> P::*m) {
  static_assert(sizeof m == sizeof(MemberBytes));
  using R = decltype(detail::record_of(Part));
  Access a;
  std::memcpy(a.member_.data(), &m, sizeof m);
  a.locate_ = &detail::part_member_of<Part, R, P, std::optional<M>>;
  a.optional_ = &detail::kOptionalOps<M>;
  return a;
}

// ---- Unions

template <class U, class V>
class UntaggedUnion final : public detail::UntaggedCodec {
 public:
  UntaggedUnion(std::string name, V U::*member)
      : UntaggedCodec(std::move(name), Access::plain(member), detail::variant_ops<V>()) {}
};

template <class U, class V>
class TaggedUnion final : public detail::TaggedCodec {
 public:
  TaggedUnion(std::string name, std::string tag, std::vector<std::string> tags, V U::*member,
              std::string expecting = {})
      : TaggedCodec(std::move(name), std::move(tag), std::move(tags), Access::plain(member), detail::variant_ops<V>(),
                    std::move(expecting)) {}
};

// ---- Codec lookup and entry points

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
    using E = typename T::value_type;
    static const detail::ListCodec c(CodecRef(&codec_of<E>), detail::kListOps<E>);
    return c;
  } else if constexpr (detail::is_text_map<T>::value) {
    using E = typename T::mapped_type;
    static const detail::MapCodec c(CodecRef(&codec_of<E>), detail::kMapOps<E>);
    return c;
  } else if constexpr (detail::is_optional<T>::value) {
    using E = typename T::value_type;
    static const detail::NullableCodec c(CodecRef(&codec_of<E>), detail::kOptionalOps<E>);
    return c;
  } else if constexpr (std::is_enum_v<T>) {
    static const detail::EnumCodec c(describe(T{}), detail::kEnumOps<T>);
    return c;
  } else {
    return T::describe();
  }
}

template <class T>
ReadResult<T> read(const Value& v, const Mode& mode) {
  T out{};
  if (auto e = codec_of<T>().read(v, &out, mode)) return ReadError{std::move(*e)};
  return out;
}

template <class T>
ReadResult<T> read(Value&& v, const Mode& mode) {
  T out{};
  if (auto e = codec_of<T>().read_owned(v, &out, mode)) return ReadError{std::move(*e)};
  return out;
}

template <class T>
error::Result<T, error::JsonError> read_text(std::string_view text, const Mode& mode) {
  json::Cursor c(text);
  T out{};
  if (auto r = read_text_into(c, codec_of<T>(), &out, mode); !r.ok()) return std::move(r).error();
  if (auto r = c.finish(); !r.ok()) return std::move(r).error();
  return out;
}

template <class T>
Value write(const T& t) {
  return codec_of<T>().write(&t);
}

template <class T>
Value take(T& t) {
  return codec_of<T>().take(&t);
}

template <class T>
void write_json(const T& t, std::string& buf) {
  codec_of<T>().write_compact(&t, buf);
}

namespace detail {
// Writes `t` through `codec` as `write_json_pieces` tells.
void write_pieces(const Codec& codec, const void* t, std::size_t threads,
                  const std::function<void(std::string_view)>& sink);
}  // namespace detail

template <class T>
void write_json_pieces(const T& t, std::size_t threads, const std::function<void(std::string_view)>& sink) {
  detail::write_pieces(codec_of<T>(), &t, threads, sink);
}

template <class T>
Value published_schema() {
  return published_schema(dynamic_cast<const RecordDesc&>(codec_of<T>()));
}

template <class E>
std::string spelling(E e) {
  const auto& names = describe(E{}).spellings;
  const auto i = static_cast<std::size_t>(e);
  return i < names.size() ? names[i] : std::string();
}

}  // namespace vintrel_core::records
