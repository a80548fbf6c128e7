// The codecs of the scalar kinds, and those of lists, maps, nullable values, vocabularies and
// unions, which read and write through the operation tables of core/records/detail.hpp.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <mutex>

#include "core/parallel.hpp"
#include "core/records.hpp"

namespace vintrel_core::records {

// ---- Scalars -------------------------------------------------------------------------------

namespace {

// Every codec here works on untyped pointers: out and in must point at a live object of exactly
// the C++ type the codec casts to, which is std::string here. Nothing checks this at run time. The
// JSON kind is tested before out is touched, so a refused value leaves the target as it was.
class TextCodec final : public Codec {
 public:
  Outcome read(const Value& v, void* out, const Mode& mode) const override {
    if (!v.is_string()) return invalid_type(v, "a string", mode);
    *static_cast<std::string*>(out) = v.get_ref<const std::string&>();
    return std::nullopt;
  }
  // Moves the characters out of the document instead of copying them. The type test comes first,
  // so that a refused value is still whole when the message about it is built; after a success the
  // string left in v has no contents to rely on.
  Outcome read_owned(Value& v, void* out, const Mode& mode) const override {
    if (!v.is_string()) return invalid_type(v, "a string", mode);
    *static_cast<std::string*>(out) = std::move(v.get_ref<std::string&>());
    return std::nullopt;
  }
  Value write(const void* in) const override { return *static_cast<const std::string*>(in); }
  Value take(void* in) const override { return std::move(*static_cast<std::string*>(in)); }
  void write_compact(const void* in, std::string& out) const override {
    json::write_string(out, *static_cast<const std::string*>(in));
  }
  std::string expecting() const override { return "a string"; }
  Value schema(Value&) const override { return Value{{"type", "string"}}; }
};

class BoolCodec final : public Codec {
 public:
  // A flag counts as empty when false.
  explicit BoolCodec(bool flag = false) : flag_(flag) {}
  Outcome read(const Value& v, void* out, const Mode& mode) const override {
    if (!v.is_boolean()) return invalid_type(v, "a boolean", mode);
    *static_cast<bool*>(out) = v.get<bool>();
    return std::nullopt;
  }
  // Without flag_ the answer is false whatever the value, so a plain boolean that is false still
  // counts as present; only a codec built as a flag reports false as empty.
  bool is_empty(const void* in) const override { return flag_ && !*static_cast<const bool*>(in); }
  Value write(const void* in) const override { return *static_cast<const bool*>(in); }
  std::string expecting() const override { return "a boolean"; }
  Value schema(Value&) const override { return Value{{"type", "boolean"}}; }

 private:
  bool flag_;
};

// One codec for all integer widths. store_ selects the type behind the untyped pointer and the
// range that goes with it, and name_ is only the wording of messages. That is why u64 and usize
// can share Store::U64 and still report different names.
class IntCodec final : public Codec {
 public:
  enum class Store { U16, U32, U64, I64 };
  IntCodec(Store s, std::string name) : store_(s), name_(std::move(name)) {}

  // The unsigned test stands before the general integer test, so that values above 2^63 - 1 are
  // not fetched as signed. A signed value that is not negative joins the same path through
  // from_unsigned, which leaves one place for the upper bounds.
  Outcome read(const Value& v, void* out, const Mode& mode) const override {
    if (v.is_number_unsigned()) return from_unsigned(v.get<std::uint64_t>(), out);
    if (v.is_number_integer()) {
      const auto i = v.get<std::int64_t>();
      if (i >= 0) return from_unsigned(static_cast<std::uint64_t>(i), out);
      // Negative numbers fit I64 alone, and there any int64_t is in range, so no further check is
      // needed. For the other stores -1 is reported as an invalid value, not as a wrong type.
      if (store_ != Store::I64) return invalid_value("integer `" + std::to_string(i) + "`", name_);
      *static_cast<std::int64_t*>(out) = i;
      return std::nullopt;
    }
    // A whole number beyond 64 bits reads as a float: it is an integer out of range.
    if (v.is_number_float()) {
      const double d = v.get<double>();
      // The bound is 18446744073709551616, the first whole number past uint64_t. So 1e20 is
      // reported as the integer `100000000000000000000`, while 3.0 and 3.5 fall through to the
      // type error: a float is not taken as an integer even when it is whole.
      if (std::isfinite(d) && d >= 0x1p64 && d == std::floor(d)) {
        // Fixed notation without decimals spells out all the digits. The largest finite double has
        // 309 of them, so 400 characters are enough.
        char buf[400];
        auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed, 0);
        if (r.ec == std::errc()) return invalid_value("integer `" + std::string(buf, r.ptr) + "`", name_);
      }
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
  // The bounds as numbers: JSON Schema validators know no integer formats of their own.
  Value schema(Value&) const override {
    Value v{{"type", "integer"}};
    switch (store_) {
      case Store::U16:
        v["minimum"] = 0;
        v["maximum"] = std::numeric_limits<std::uint16_t>::max();
        break;
      case Store::U32:
        v["minimum"] = 0;
        v["maximum"] = std::numeric_limits<std::uint32_t>::max();
        break;
      // No double holds 2^64 - 1 or 2^63 - 1: readers that take JSON numbers as doubles (the
      // clients' own) would read either as a bound no value of the type reaches. The 64-bit
      // types publish none above; what they read is checked against the type all the same.
      case Store::U64: v["minimum"] = 0; break;
      case Store::I64:
        v["minimum"] = std::numeric_limits<std::int64_t>::min();  // -2^63: a double holds it
        break;
    }
    return v;
  }

 private:
  // Each case that finds u too large breaks out of the switch to the shared error below, without
  // having written to out. With Store::U16, 65535 is stored and 65536 gives the error naming
  // integer `65536`.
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
      case Store::U64: *static_cast<std::uint64_t*>(out) = u; return std::nullopt;
      case Store::I64:
        // The signed maximum is cast to unsigned so that both sides compare as uint64_t.
        // 9223372036854775807 passes and 9223372036854775808 is refused before the cast that would
        // turn it negative.
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) break;
        *static_cast<std::int64_t*>(out) = static_cast<std::int64_t>(u);
        return std::nullopt;
    }
    return invalid_value("integer `" + std::to_string(u) + "`", name_);
  }
  Store store_;
  std::string name_;
};

class F64Codec final : public Codec {
 public:
  // Integers are accepted too and converted to double, so those beyond 2^53 may be rounded:
  // 9007199254740993 is stored as 9007199254740992.
  Outcome read(const Value& v, void* out, const Mode& mode) const override {
    if (!v.is_number()) return invalid_type(v, "f64", mode);
    *static_cast<double*>(out) = v.get<double>();
    return std::nullopt;
  }
  Value write(const void* in) const override {
    const double d = *static_cast<const double*>(in);
    // JSON has no way to spell NaN or an infinity, so these are written as null.
    return std::isfinite(d) ? Value(d) : Value(nullptr);
  }
  std::string expecting() const override { return "f64"; }
  Value schema(Value&) const override { return Value{{"type", "number"}, {"format", "double"}}; }
};

class NumberCodec final : public Codec {
 public:
  Outcome read(const Value& v, void* out, const Mode& mode) const override {
    if (!v.is_number()) return invalid_type(v, "a JSON number", mode);
    // The JSON value itself is kept, not a double made from it, so an integer stays an integer and
    // a large one loses no digits when written again.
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

// Accepts whatever it is given, null included, so its reads have no failing path. The target is
// itself a Value.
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
  Value take(void* in) const override { return std::move(*static_cast<Value*>(in)); }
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
  Value take(void* in) const override { return std::move(*static_cast<Value*>(in)); }
  void write_compact(const void* in, std::string& out) const override {
    json::write_compact(out, *static_cast<const Value*>(in));
  }
  std::string expecting() const override { return "a map"; }
  Value schema(Value&) const override { return Value{{"type", "object"}}; }
};

// Stands for a record whose fields are not looked into: only the outer kind is checked, and the
// content is kept as it came. Arrays pass as well as objects, and the schema says the same.
class OpaqueRecordCodec final : public Codec {
 public:
  explicit OpaqueRecordCodec(std::string name) : expecting_("struct " + std::move(name)) {}
  Outcome read(const Value& v, void* out, const Mode& mode) const override {
    if (!v.is_object() && !v.is_array()) return invalid_type(v, expecting_, mode);
    *static_cast<Value*>(out) = v;
    return std::nullopt;
  }
  Value write(const void* in) const override { return *static_cast<const Value*>(in); }
  Value take(void* in) const override { return std::move(*static_cast<Value*>(in)); }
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
// This and the accessors below build their codec on the first call, which C++ makes safe among
// threads, and hand out the same object from then on. Callers may keep the reference while the
// program runs.
const Codec& text() {
  static const TextCodec c;
  return c;
}
const Codec& boolean() {
  static const BoolCodec c;
  return c;
}
const Codec& flag() {
  static const BoolCodec c(true);
  return c;
}
const Codec& u16() {
  static const IntCodec c(IntCodec::Store::U16, "u16");
  return c;
}
const Codec& u32() {
  static const IntCodec c(IntCodec::Store::U32, "u32");
  return c;
}
const Codec& u64() {
  static const IntCodec c(IntCodec::Store::U64, "u64");
  return c;
}
const Codec& usize() {
  static const IntCodec c(IntCodec::Store::U64, "usize");
  return c;
}
const Codec& i64() {
  static const IntCodec c(IntCodec::Store::I64, "i64");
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
// Returns one codec per name, so repeated calls with a name give the same object. The lock covers
// both the lookup and the making. The reference is used after the lock is released, which holds
// because entries are not removed or replaced and the codec is unchanging once built.
const Codec& opaque_record(const std::string& name) {
  static std::mutex mu;
  static std::map<std::string, std::unique_ptr<OpaqueRecordCodec>> made;
  std::lock_guard<std::mutex> lock(mu);
  auto& slot = made[name];
  // The lookup above inserts an empty slot for a new name. Testing the pointer, not whether the
  // key was present, means that a slot left empty by a failed allocation is filled by the next
  // call.
  if (!slot) slot = std::make_unique<OpaqueRecordCodec>(name);
  return *slot;
}
}  // namespace codecs

namespace detail {

namespace {

Value ref_to(const std::string& name) { return Value{{"$ref", "#/$defs/" + name}}; }

// No type name holds a control character, so this key never meets a definition.
constexpr const char* kOwnersKey =
    "\x1f"
    "owners";

}  // namespace

// Gives a descriptor's address as text, to serve as its identity in claim_definition. The object
// has to stay where it is while one set of definitions is being built, or it would no longer be
// recognised as the owner of its entry.
std::string owner_at(const void* p) {
  char buf[2 + 2 * sizeof(void*) + 1];
  std::snprintf(buf, sizeof buf, "@%p", p);
  return buf;
}

// Finds the key under which a type is defined. Suppose two types are both named Item, with owners
// A and B. A gets Item with fresh set, A again gets Item with fresh unset, and B finds Item taken
// and gets Item2 with fresh set. A caller that gets fresh must store the definition under the
// returned key itself.
DefinitionSlot claim_definition(Value& defs, const std::string& name, const std::string& owner) {
  if (!defs.is_object()) defs = Value::object();
  Value& owners = defs[kOwnersKey];
  if (!owners.is_object()) owners = Value::object();
  for (int n = 1;; ++n) {
    std::string key = n == 1 ? name : name + std::to_string(n);
    // The owners are asked before the definitions. A definition generated earlier is in defs as
    // well, so with the tests swapped a second type of the same name would take the first one's
    // definition for a handwritten one and refer to it.
    if (owners.contains(key)) {
      if (owners[key].get<std::string>() == owner) return {std::move(key), false};
      continue;
    }
    // A definition written by hand under this name (no owner) stands for this type.
    if (defs.contains(key)) return {std::move(key), false};
    // The owner is noted before any definition exists. A type that refers to itself therefore
    // meets its own claim while its schema is still being built, gets a plain reference, and the
    // recursion ends.
    owners[key] = owner;
    return {std::move(key), true};
  }
}

// ---- Lists ---------------------------------------------------------------------------------

Outcome ListCodec::read(const Value& v, void* out, const Mode& mode) const {
  if (!v.is_array()) return invalid_type(v, "a sequence", mode);
  // The target is restarted before any element is read, so its former content is gone even if
  // reading fails. A fault ends the loop at once and leaves out with only part of the list.
  ops_.restart(out, v.size());
  for (const auto& e : v)
    if (auto err = elem_->read(e, ops_.append(out), mode)) return err;
  return std::nullopt;
}

namespace {
// Elements a list needs for its reading or writing to be split among threads, and elements a
// piece of it holds.
constexpr std::size_t kLongList = 256;
// The last piece may be shorter. 1000 elements make 16 pieces, the last holding the 40 from index
// 960 on.
constexpr std::size_t kPieceElements = 64;
}  // namespace

Outcome ListCodec::read_owned(Value& v, void* out, const Mode& mode) const {
  if (!v.is_array()) return invalid_type(v, "a sequence", mode);
  // Only this owning read is split; the const read above goes through its elements in order
  // whatever the mode says.
  if (mode.threads > 1 && v.size() >= kLongList) return read_long(v, out, mode);
  ops_.restart(out, v.size());
  for (auto& e : v)
    if (auto err = elem_->read_owned(e, ops_.append(out), mode)) return err;
  return std::nullopt;
}

Outcome ListCodec::read_long(Value& v, void* out, const Mode& mode) const {
  // In pieces on several threads; the first fault in the list is the one of the first piece
  // that meets one, each piece stopping at its own.
  const std::size_t n = v.size();
  // All slots are made before the threads start. Each piece then writes to its own range of slots
  // and its own entry in faults, so no lock is needed; appending from several threads would change
  // the list under the others.
  ops_.resize(out, n);
  // Elements are read with one thread each, so a long list inside an element does not start
  // threads of its own from within a piece.
  Mode inner = mode;
  inner.threads = 1;
  std::vector<Outcome> faults((n + kPieceElements - 1) / kPieceElements);
  vintrel_core::parallel::each_taken(faults.size(), mode.threads, [&](std::size_t p) {
    for (std::size_t i = p * kPieceElements, end = std::min(n, i + kPieceElements); i < end; ++i)
      if ((faults[p] = elem_->read_owned(v[i], ops_.slot(out, i), inner))) return;
  });
  // Going through the pieces in order makes the result independent of timing. With faults at
  // elements 70 and 200, pieces 1 and 3 each record one, and the fault at 70 is returned even if
  // piece 3 finished first. Unlike the sequential read, elements after the fault may already have
  // been moved out of v.
  for (auto& f : faults)
    if (f) return std::move(f);
  return std::nullopt;
}

Value ListCodec::write(const void* in) const {
  Value a = Value::array();
  const std::size_t n = ops_.size(in);
  for (std::size_t i = 0; i < n; ++i) a.push_back(elem_->write(ops_.at(in, i)));
  return a;
}

Value ListCodec::take(void* in) const {
  Value a = Value::array();
  const std::size_t n = ops_.size(in);
  auto& items = a.get_ref<Value::array_t&>();
  items.reserve(n);
  // The list is the caller's to give up: its elements are taken, not copied.
  for (std::size_t i = 0; i < n; ++i) items.push_back(elem_->take(const_cast<void*>(ops_.at(in, i))));
  return a;
}

namespace {

// A writing in pieces under way: its sink and threads.
struct PieceWriting {
  std::size_t threads;
  // Borrowed from the caller of write_pieces, so it is valid only during that call.
  const std::function<void(std::string_view)>* sink;
};

// The writing in pieces this thread does, if any; the threads it starts write plainly.
thread_local const PieceWriting* piece_writing = nullptr;

// Sets this thread's writing in pieces for the time of a scope.
class WritingAs {
 public:
  // Keeps the setting it replaces, and the destructor puts it back. Scopes can thus nest, and an
  // exception thrown while writing does not leave the thread pointing at a PieceWriting that is
  // gone from the stack.
  explicit WritingAs(const PieceWriting* w) : outer_(std::exchange(piece_writing, w)) {}
  ~WritingAs() { piece_writing = outer_; }
  WritingAs(const WritingAs&) = delete;
  WritingAs& operator=(const WritingAs&) = delete;

 private:
  const PieceWriting* outer_;
};

}  // namespace

// Hands the JSON text to sink in one or more parts which, joined in order, are the whole text. For
// a record holding a list of 300 elements, sink gets the text up to and including the opening
// bracket, then five pieces, then the closing bracket with whatever follows. Sink is called on the
// calling thread only, so it needs no locking against the workers.
void write_pieces(const Codec& codec, const void* t, std::size_t threads,
                  const std::function<void(std::string_view)>& sink) {
  const PieceWriting writing{threads, &sink};
  std::string out;
  {
    const WritingAs as(&writing);
    codec.write_compact(t, out);
  }
  // What was written after the last long list is still in out; when no list was split, this is the
  // entire text.
  if (!out.empty()) sink(out);
}

// During write_pieces this may send out's text to the sink and empty it. A codec that writes its
// members through here must therefore not keep positions in out, or look back at earlier text,
// across a member's writing.
void ListCodec::write_compact(const void* in, std::string& out) const {
  out += '[';
  const std::size_t n = ops_.size(in);
  if (const PieceWriting* w = piece_writing; w && w->threads > 1 && n >= kLongList) {
    // The text so far goes first; the elements are written in pieces on several threads, then
    // handed on in order. Lists inside them are written plainly.
    (*w->sink)(out);
    out.clear();
    std::vector<std::string> pieces((n + kPieceElements - 1) / kPieceElements);
    {
      // The calling thread is set to plain writing too, in case it takes pieces itself. Otherwise
      // a long list nested in an element would send its text straight to the sink, ahead of pieces
      // that belong before it.
      const WritingAs plainly(nullptr);
      vintrel_core::parallel::each_taken(pieces.size(), w->threads, [&](std::size_t p) {
        std::string& text = pieces[p];
        for (std::size_t i = p * kPieceElements, end = std::min(n, i + kPieceElements); i < end; ++i) {
          // The test is on the index in the whole list, not in the piece. Piece 1 starts with the
          // comma before element 64, so the pieces join without anything added between them.
          if (i) text += ',';
          elem_->write_compact(ops_.at(in, i), text);
        }
      });
    }
    for (auto& text : pieces) {
      (*w->sink)(text);
      // Swapping with an empty string gives the memory back as soon as the piece is handed on;
      // clear() could keep the capacity until all the pieces are done.
      std::string().swap(text);
    }
    out += ']';
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += ',';
    elem_->write_compact(ops_.at(in, i), out);
  }
  out += ']';
}

Value ListCodec::schema(Value& defs) const { return Value{{"type", "array"}, {"items", elem_->schema(defs)}}; }

// ---- Maps ----------------------------------------------------------------------------------

Outcome MapCodec::read(const Value& v, void* out, const Mode& mode) const {
  if (!v.is_object()) return invalid_type(v, "a map", mode);
  ops_.clear(out);
  for (auto it = v.begin(); it != v.end(); ++it)
    if (auto err = elem_->read(it.value(), ops_.fresh(out, it.key()), mode)) return err;
  return std::nullopt;
}

// The callback captures nothing and receives its state through the void pointer, so the element
// codec and the object being filled travel together in ctx, which outlives the call to each.
Value MapCodec::write(const void* in) const {
  struct Ctx {
    const Codec& elem;
    Value o;
  } ctx{elem_.get(), Value::object()};
  ops_.each(
      in,
      [](void* c, const std::string& key, const void* item) {
        auto& x = *static_cast<Ctx*>(c);
        x.o[key] = x.elem.write(item);
      },
      &ctx);
  // A member of a local is not moved implicitly on return, so without std::move the whole object
  // would be copied.
  return std::move(ctx.o);
}

Value MapCodec::schema(Value& defs) const {
  return Value{{"type", "object"}, {"additionalProperties", elem_->schema(defs)}};
}

// ---- Nullable values -----------------------------------------------------------------------

Outcome NullableCodec::read(const Value& v, void* out, const Mode& mode) const {
  // Null is settled here, before the inner codec is asked. Even an inner codec that would accept
  // null, such as the one for any value, does not see it, and the target becomes empty instead of
  // holding a null.
  if (v.is_null()) {
    ops_.reset(out);
    return std::nullopt;
  }
  return inner_->read(v, ops_.emplace(out), mode);
}

Outcome NullableCodec::read_owned(Value& v, void* out, const Mode& mode) const {
  if (v.is_null()) {
    ops_.reset(out);
    return std::nullopt;
  }
  return inner_->read_owned(v, ops_.emplace(out), mode);
}

Value NullableCodec::write(const void* in) const {
  const void* p = ops_.get(in);
  return p ? inner_->write(p) : Value(nullptr);
}

Value NullableCodec::take(void* in) const {
  void* p = const_cast<void*>(ops_.get(in));
  return p ? inner_->take(p) : Value(nullptr);
}

void NullableCodec::write_compact(const void* in, std::string& out) const {
  if (const void* p = ops_.get(in)) inner_->write_compact(p, out);
  else out += "null";
}

Value NullableCodec::schema(Value& defs) const { return nullable_schema(inner_->schema(defs)); }

// ---- Vocabularies --------------------------------------------------------------------------

Outcome EnumCodec::read(const Value& v, void* out, const Mode& mode) const {
  std::size_t i = 0;
  if (auto e = desc_.read_index(v, i, mode)) return e;
  // Reached only when the spelling was recognised, so a refused value leaves the target's former
  // choice in place.
  ops_.set(out, i);
  return std::nullopt;
}

Value EnumCodec::write(const void* in) const {
  const std::size_t i = ops_.get(in);
  // An index without a spelling is written as null, and write_compact does the same, so both forms
  // of output agree.
  return i < desc_.spellings.size() ? Value(desc_.spellings[i]) : Value(nullptr);
}

void EnumCodec::write_compact(const void* in, std::string& out) const {
  const std::size_t i = ops_.get(in);
  if (i < desc_.spellings.size()) json::write_string(out, desc_.spellings[i]);
  else out += "null";
}

Value EnumCodec::schema(Value& defs) const {
  // The descriptor's address is the owner, so all uses of one vocabulary share a single
  // definition, and another vocabulary of the same name gets a numbered key.
  const DefinitionSlot slot = claim_definition(defs, desc_.name, owner_at(&desc_));
  if (slot.fresh) defs[slot.key] = desc_.schema();
  return ref_to(slot.key);
}

// ---- Untagged unions -----------------------------------------------------------------------

Outcome UntaggedCodec::read(const Value& v, void* out, const Mode& mode) const {
  void* var = member_.emplace(out);
  for (std::size_t i = 0; i < ops_.codecs.size(); ++i)
    if (!ops_.codecs[i]->read(v, ops_.emplace[i](var), mode)) return std::nullopt;
  return "data did not match any variant of untagged enum " + name_;
}

Value UntaggedCodec::write(const void* in) const {
  const void* var = member_.get(in);
  const std::size_t i = ops_.index(var);
  if (i >= ops_.codecs.size()) return nullptr;  // valueless
  return ops_.codecs[i]->write(ops_.get[i](var));
}

void UntaggedCodec::write_compact(const void* in, std::string& out) const {
  const void* var = member_.get(in);
  const std::size_t i = ops_.index(var);
  if (i >= ops_.codecs.size()) {
    out += "null";
    return;
  }
  ops_.codecs[i]->write_compact(ops_.get[i](var), out);
}

Value UntaggedCodec::schema(Value& defs) const {
  const DefinitionSlot slot = claim_definition(defs, name_, owner_at(&ops_));
  if (slot.fresh) {
    // Puts the entry in place before the alternatives add definitions of their own. The finished
    // schema is stored by looking the key up again, so no reference into defs is held while it
    // grows.
    defs[slot.key] = Value::object();
    Value any = Value::array();
    for (const auto& c : ops_.codecs) any.push_back(c->schema(defs));
    // This is anyOf because one value may fit several alternatives; oneOf would reject such a
    // value.
    defs[slot.key] = Value{{"anyOf", any}};
  }
  return ref_to(slot.key);
}

// ---- Tagged unions -------------------------------------------------------------------------

TaggedCodec::TaggedCodec(std::string name, std::string tag, std::vector<std::string> tags, Access member,
                         const VariantOps& ops, std::string expecting)
    : UnionCodec(std::move(name), member, ops),
      tag_(std::move(tag)),
      tags_(std::move(tags)),
      expecting_(expecting.empty() ? "internally tagged enum " + name_ : std::move(expecting)) {}

// Splits off the tag and gives the rest to the alternative it names. With the tag called kind, the
// object {"kind": "a", "x": 1} leaves {"x": 1}, and the array ["a", 1] leaves [1]. The alternative
// does not see the tag, so it cannot take it for a field of its own.
Outcome TaggedCodec::read(const Value& v, void* out, const Mode& mode) const {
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
  // An empty array ends here as well, reported like an object that lacks the tag.
  if (!tag) return missing_field(tag_);
  if (!tag->is_string()) return invalid_type(*tag, "variant identifier", mode);
  const auto& text = tag->get_ref<const std::string&>();
  for (std::size_t i = 0; i < tags_.size(); ++i) {
    if (tags_[i] != text) continue;
    if (i >= ops_.codecs.size()) return "unknown alternative";
    // The target is touched only now, once the tag has picked an alternative, so a missing,
    // mistyped or unknown tag leaves out unchanged.
    return ops_.codecs[i]->read(rest, ops_.emplace[i](member_.emplace(out)), mode);
  }
  return unknown_variant(text, tags_);
}

// Writes the object form only, with the tag set first and the fields of the body added beside it.
// A body that is not an object adds nothing, leaving the tag alone. The alternatives must not have
// a field named like the tag, as it would replace the tag's value.
Value TaggedCodec::write(const void* in) const {
  const void* var = member_.get(in);
  const std::size_t i = ops_.index(var);
  if (i >= ops_.codecs.size() || i >= tags_.size()) return nullptr;
  Value o = Value::object();
  o[tag_] = tags_[i];
  Value body = ops_.codecs[i]->write(ops_.get[i](var));
  if (body.is_object())
    for (auto it = body.begin(); it != body.end(); ++it) o[it.key()] = it.value();
  return o;
}

// Each alternative: an object whose first property is the tag, constant to its name.
Value TaggedCodec::schema(Value& defs) const {
  const DefinitionSlot slot = claim_definition(defs, name_, owner_at(&ops_));
  if (slot.fresh) {
    defs[slot.key] = Value::object();
    Value one = Value::array();
    for (std::size_t i = 0; i < ops_.codecs.size(); ++i) {
      const Codec& c = ops_.codecs[i].get();
      Value s = Value{{"type", "object"}};
      Value props = Value::object();
      props[tag_] = Value{{"type", "string"}, {"const", tags_.at(i)}};
      Value required = Value::array({tag_});
      // A record's properties are merged into the object that holds the tag, since both describe
      // the same JSON object. An alternative that is not a RecordDesc contributes only its tag.
      if (auto* rd = dynamic_cast<const RecordDesc*>(&c)) {
        Value body = rd->object_schema(defs);
        if (body.contains("properties"))
          for (auto it = body["properties"].begin(); it != body["properties"].end(); ++it) props[it.key()] = it.value();
        if (body.contains("required"))
          for (const auto& k : body["required"]) required.push_back(k);
      }
      s["properties"] = props;
      s["required"] = required;
      one.push_back(s);
    }
    // Here oneOf fits: each alternative requires its own constant tag, so with distinct tags a
    // value can match no more than one.
    defs[slot.key] = Value{{"oneOf", one}};
  }
  return ref_to(slot.key);
}

}  // namespace detail

}  // namespace vintrel_core::records
