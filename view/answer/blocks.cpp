#include <array>
#include <utility>

#include "view/answer/schema.hpp"
#include "view/answer/types.hpp"

namespace vintrel_view::answer {

namespace error = vintrel_core::error;
namespace json = vintrel_core::json;

namespace {
template <class R>
using B = records::RecordBuilder<R>;

// A kind's record is named so that its array-form texts read
// "struct variant AnswerBlock::{Kind} with {m} elements".
std::string variant_name(const char* kind) { return std::string("variant AnswerBlock::") + kind; }
}  // namespace

// ---- Block kinds ---------------------------------------------------------------------------

const records::Codec& AnswerBlockText::describe() {
  static const auto d = B<AnswerBlockText>(variant_name("Text")).required("text", &AnswerBlockText::text).build();
  return d;
}

const records::Codec& AnswerBlockPoints::describe() {
  static const auto d =
      B<AnswerBlockPoints>(variant_name("Points")).required("items", &AnswerBlockPoints::items).build();
  return d;
}

const records::Codec& AnswerBlockCallout::describe() {
  static const auto d = B<AnswerBlockCallout>(variant_name("Callout"))
                            .required("tone", &AnswerBlockCallout::tone)
                            .optional("title", &AnswerBlockCallout::title)
                            .required("text", &AnswerBlockCallout::text)
                            .build();
  return d;
}

const records::Codec& AnswerBlockCode::describe() {
  static const auto d = B<AnswerBlockCode>(variant_name("Code"))
                            .required("path", &AnswerBlockCode::path)
                            .defaulted("side", &AnswerBlockCode::side, Value("head"))
                            .required("from", &AnswerBlockCode::from)
                            .required("to", &AnswerBlockCode::to)
                            .optional("focus", &AnswerBlockCode::focus)
                            .optional("caption", &AnswerBlockCode::caption)
                            .optional("snapshot", &AnswerBlockCode::snapshot)
                            .build();
  return d;
}

const records::Codec& AnswerBlockDiff::describe() {
  static const auto d = B<AnswerBlockDiff>(variant_name("Diff"))
                            .required("path", &AnswerBlockDiff::path)
                            .required("from", &AnswerBlockDiff::from)
                            .required("to", &AnswerBlockDiff::to)
                            .optional("caption", &AnswerBlockDiff::caption)
                            .optional("snapshot", &AnswerBlockDiff::snapshot)
                            .build();
  return d;
}

const records::Codec& AnswerBlockAnnotated::describe() {
  static const auto d = B<AnswerBlockAnnotated>(variant_name("Annotated"))
                            .required("path", &AnswerBlockAnnotated::path)
                            .defaulted("side", &AnswerBlockAnnotated::side, Value("head"))
                            .required("from", &AnswerBlockAnnotated::from)
                            .required("to", &AnswerBlockAnnotated::to)
                            .required("notes", &AnswerBlockAnnotated::notes)
                            .optional("caption", &AnswerBlockAnnotated::caption)
                            .optional("snapshot", &AnswerBlockAnnotated::snapshot)
                            .build();
  return d;
}

const records::Codec& AnswerBlockFlow::describe() {
  static const auto d = B<AnswerBlockFlow>(variant_name("Flow"))
                            .required("steps", &AnswerBlockFlow::steps)
                            .optional("caption", &AnswerBlockFlow::caption)
                            .build();
  return d;
}

const records::Codec& AnswerBlockValues::describe() {
  static const auto d = B<AnswerBlockValues>(variant_name("Values"))
                            .optional("before", &AnswerBlockValues::before)
                            .required("after", &AnswerBlockValues::after)
                            .optional("expected", &AnswerBlockValues::expected)
                            .optional("context", &AnswerBlockValues::context)
                            .optional("prov", &AnswerBlockValues::prov)
                            .optional("caption", &AnswerBlockValues::caption)
                            .build();
  return d;
}

const records::Codec& AnswerBlockCompare::describe() {
  static const auto d = B<AnswerBlockCompare>(variant_name("Compare"))
                            .required("columns", &AnswerBlockCompare::columns)
                            .required("rows", &AnswerBlockCompare::rows)
                            .optional("caption", &AnswerBlockCompare::caption)
                            .build();
  return d;
}

const records::Codec& AnswerBlockGraph::describe() {
  static const auto d = B<AnswerBlockGraph>(variant_name("Graph"))
                            .required("nodes", &AnswerBlockGraph::nodes)
                            .required("edges", &AnswerBlockGraph::edges)
                            .optional("caption", &AnswerBlockGraph::caption)
                            .build();
  return d;
}

const records::Codec& AnswerBlockRefs::describe() {
  static const auto d = B<AnswerBlockRefs>(variant_name("Refs")).required("items", &AnswerBlockRefs::items).build();
  return d;
}

const records::Codec& AnswerBlockSuggestion::describe() {
  static const auto d = B<AnswerBlockSuggestion>(variant_name("Suggestion"))
                            .required("path", &AnswerBlockSuggestion::path)
                            .required("from", &AnswerBlockSuggestion::from)
                            .required("to", &AnswerBlockSuggestion::to)
                            .required("replacement", &AnswerBlockSuggestion::replacement)
                            .optional("caption", &AnswerBlockSuggestion::caption)
                            .optional("snapshot", &AnswerBlockSuggestion::snapshot)
                            .build();
  return d;
}

const records::Codec& AnswerBlockScene::describe() {
  static const auto d = B<AnswerBlockScene>(variant_name("Scene"))
                            .required("lanes", &AnswerBlockScene::lanes)
                            .required("columns", &AnswerBlockScene::columns)
                            .required("events", &AnswerBlockScene::events)
                            .optional("outcome", &AnswerBlockScene::outcome)
                            .optional("caption", &AnswerBlockScene::caption)
                            .build();
  return d;
}

const records::Codec& AnswerBlockExpected::describe() {
  static const auto d = B<AnswerBlockExpected>(variant_name("Expected"))
                            .optional("behavior", &AnswerBlockExpected::behavior)
                            .optional("expected", &AnswerBlockExpected::expected)
                            .optional("got", &AnswerBlockExpected::got)
                            .optional("response", &AnswerBlockExpected::response)
                            .optional("screen", &AnswerBlockExpected::screen)
                            .optional("caption", &AnswerBlockExpected::caption)
                            .build();
  return d;
}

const records::Codec& AnswerBlockLikelihood::describe() {
  static const auto d = B<AnswerBlockLikelihood>(variant_name("Likelihood"))
                            .required("needs", &AnswerBlockLikelihood::needs)
                            .optional("guards", &AnswerBlockLikelihood::guards)
                            .optional("where", &AnswerBlockLikelihood::where)
                            .required("level", &AnswerBlockLikelihood::level)
                            .required("scale", &AnswerBlockLikelihood::scale)
                            .optional("tries", &AnswerBlockLikelihood::tries)
                            .optional("caption", &AnswerBlockLikelihood::caption)
                            .build();
  return d;
}

const records::Codec& AnswerBlockTerms::describe() {
  static const auto d = B<AnswerBlockTerms>(variant_name("Terms")).required("items", &AnswerBlockTerms::items).build();
  return d;
}

const records::EnumDesc& describe(AnswerKind) {
  static const records::EnumDesc d{
      "AnswerKind",
      {"text", "points", "callout", "code", "diff", "annotated", "flow", "values", "compare", "graph", "refs",
       "suggestion", "scene", "expected", "likelihood", "terms"}};
  return d;
}

// ---- Reading ---------------------------------------------------------------------------------

namespace {

constexpr const char* kTag = "kind";
constexpr const char* kBlockExpecting = "internally tagged enum AnswerBlock";

const std::vector<std::string>& kind_names() { return describe(AnswerKind{}).spellings; }

// The kind a tag's value names, or the fault of the tag.
records::Outcome kind_of(const Value& tag, std::size_t& index) {
  if (!tag.is_string()) return records::invalid_type(tag, "variant identifier", mode());
  const auto& text = tag.get_ref<const std::string&>();
  const auto& names = kind_names();
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == text) {
      index = i;
      return std::nullopt;
    }
  return records::unknown_variant(text, names);
}

// Adds an entry at the end of object `obj`, beside any entry of the same key: what a repeated
// key of a text becomes, so that the record readers meet it twice.
void append_entry(Value& obj, std::string key, Value v) {
  auto& entries = obj.get_ref<Value::object_t&>();
  static_cast<Value::object_t::Container&>(entries).emplace_back(std::move(key), std::move(v));
}

// Reads the members of one kind (an object without the tag, or the elements after it).
using KindReader = records::Outcome (*)(Value& rest, AnswerBlock& out);

template <class K>
records::Outcome read_kind(Value& rest, AnswerBlock& out) {
  K alt{};
  if (auto e = K::describe().read_owned(rest, &alt, mode())) return e;
  out.value = std::move(alt);
  return std::nullopt;
}

template <std::size_t... I>
constexpr std::array<KindReader, sizeof...(I)> make_kind_readers(std::index_sequence<I...>) {
  return {&read_kind<std::variant_alternative_t<I, AnswerBlockVariant>>...};
}
constexpr auto kKindReaders = make_kind_readers(std::make_index_sequence<std::variant_size_v<AnswerBlockVariant>>{});

// The block of a value given up: the tag is read when met, the other members set aside in
// order and read by the kind's reader once the tag is known.
records::Outcome read_owned_block(Value& v, AnswerBlock& out) {
  Value rest;
  std::optional<std::size_t> kind;
  if (v.is_object()) {
    rest = Value::object();
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (it.key() == kTag) {
        if (kind) return records::duplicate_field(kTag);
        std::size_t i = 0;
        if (auto e = kind_of(it.value(), i)) return e;
        kind = i;
        continue;
      }
      append_entry(rest, it.key(), std::move(it.value()));
    }
  } else if (v.is_array()) {
    if (v.empty()) return records::missing_field(kTag);
    std::size_t i = 0;
    if (auto e = kind_of(v[0], i)) return e;
    kind = i;
    rest = Value::array();
    for (std::size_t j = 1; j < v.size(); ++j) rest.push_back(std::move(v[j]));
  } else {
    return records::invalid_type(v, kBlockExpecting, mode());
  }
  if (!kind) return records::missing_field(kTag);
  return kKindReaders[*kind](rest, out);
}

// A block inside any record reads by the answer rules, whatever the enclosing record's mode.
class BlockCodec final : public records::Codec {
 public:
  records::Outcome read(const Value& v, void* out, const records::Mode&) const override {
    Value copy = v;
    return read_owned_block(copy, *static_cast<AnswerBlock*>(out));
  }
  records::Outcome read_owned(Value& v, void* out, const records::Mode&) const override {
    return read_owned_block(v, *static_cast<AnswerBlock*>(out));
  }
  Value write(const void* in) const override { return write_block(*static_cast<const AnswerBlock*>(in)); }
  void write_compact(const void* in, std::string& out) const override {
    write_block_compact(*static_cast<const AnswerBlock*>(in), out);
  }
  // From text, through the cursor reader: repeated keys seen, faults placed.
  records::TextResult read_text(json::Cursor& c, void* out, const records::Mode&) const override;
  std::string expecting() const override { return kBlockExpecting; }
  // What an agent sends: the published definitions, not the stored shape.
  Value schema(Value& defs) const override { return schema::block_ref(defs); }
};

using JsonFault = error::JsonError;
template <class T>
using JsonResult = error::Result<T, JsonFault>;

// Reads the next value of `c` whole, keeping every entry of its objects in order (a repeated
// key twice). Containers are walked with an explicit stack, so nesting costs no recursion.
JsonResult<Value> buffer_value(json::Cursor& c) {
  using Kind = json::Cursor::Kind;
  VINTREL_TRY(Kind first, c.peek());
  if (first != Kind::Object && first != Kind::Array) return c.value();
  struct Open {
    Value v;
    std::string key;  // its key in the enclosing object
  };
  std::vector<Open> stack;
  auto attach = [](Open& parent, std::string key, Value v) {
    if (parent.v.is_object()) append_entry(parent.v, std::move(key), std::move(v));
    else parent.v.push_back(std::move(v));
  };
  std::optional<Kind> opening = first;
  std::string key;
  while (true) {
    if (opening) {
      if (*opening == Kind::Object) {
        if (auto r = c.begin_object(); !r.ok()) return std::move(r).error();
        stack.push_back(Open{Value::object(), std::move(key)});
      } else {
        if (auto r = c.begin_array(); !r.ok()) return std::move(r).error();
        stack.push_back(Open{Value::array(), std::move(key)});
      }
      opening.reset();
    }
    // The next member of the innermost container, or its end.
    bool more = false;
    if (stack.back().v.is_object()) {
      VINTREL_TRY(auto k, c.next_key());
      if (k) {
        key = std::move(*k);
        more = true;
      }
    } else {
      VINTREL_TRY(more, c.next_element());
    }
    if (!more) {
      Open done = std::move(stack.back());
      stack.pop_back();
      if (stack.empty()) return std::move(done.v);
      attach(stack.back(), std::move(done.key), std::move(done.v));
      continue;
    }
    VINTREL_TRY(Kind k, c.peek());
    if (k == Kind::Object || k == Kind::Array) {
      opening = k;
      continue;
    }
    VINTREL_TRY(Value scalar, c.value());
    attach(stack.back(), std::move(key), std::move(scalar));
  }
}

// Reads a tag's value at the cursor: the kind's index, or the fault placed at the tag.
JsonResult<std::size_t> read_tag(json::Cursor& c) {
  VINTREL_TRY(Value tag, c.value());
  std::size_t i = 0;
  if (auto e = kind_of(tag, i)) return c.error(std::move(*e));
  return i;
}

}  // namespace

const records::Codec& AnswerBlock::describe() {
  static const BlockCodec c;
  return c;
}

records::TextResult BlockCodec::read_text(json::Cursor& c, void* out, const records::Mode&) const {
  auto b = read_block(c);
  if (!b.ok()) return std::move(b).error();
  *static_cast<AnswerBlock*>(out) = std::move(*b);
  return {};
}

records::ReadResult<AnswerBlock> read_block(const Value& v) {
  Value copy = v;
  return read_block(std::move(copy));
}

records::ReadResult<AnswerBlock> read_block(Value&& v) {
  AnswerBlock out;
  if (auto e = read_owned_block(v, out)) return records::ReadError{std::move(*e)};
  return out;
}

JsonResult<AnswerBlock> read_block(json::Cursor& c) {
  using Kind = json::Cursor::Kind;
  VINTREL_TRY(Kind k, c.peek());
  Value rest;
  std::optional<std::size_t> kind;
  if (k == Kind::Object) {
    if (auto r = c.begin_object(); !r.ok()) return std::move(r).error();
    rest = Value::object();
    while (true) {
      VINTREL_TRY(auto key, c.next_key());
      if (!key) break;
      if (*key == kTag) {
        if (kind) return c.error(records::duplicate_field(kTag));
        VINTREL_TRY(std::size_t i, read_tag(c));
        kind = i;
        continue;
      }
      VINTREL_TRY(Value member, buffer_value(c));
      append_entry(rest, std::move(*key), std::move(member));
    }
    if (!kind) return c.error(records::missing_field(kTag));
  } else if (k == Kind::Array) {
    if (auto r = c.begin_array(); !r.ok()) return std::move(r).error();
    VINTREL_TRY(bool any, c.next_element());
    if (!any) return c.error(records::missing_field(kTag));
    VINTREL_TRY(std::size_t i, read_tag(c));
    kind = i;
    rest = Value::array();
    while (true) {
      VINTREL_TRY(bool more, c.next_element());
      if (!more) break;
      VINTREL_TRY(Value element, buffer_value(c));
      rest.push_back(std::move(element));
    }
  } else {
    VINTREL_TRY(Value v, c.value());
    return c.error(records::invalid_type(v, kBlockExpecting, mode()));
  }
  AnswerBlock out;
  if (auto e = kKindReaders[*kind](rest, out)) return c.error(std::move(*e));
  return out;
}

JsonResult<std::vector<AnswerBlock>> read_blocks(json::Cursor& c) {
  VINTREL_TRY(auto k, c.peek());
  if (k != json::Cursor::Kind::Array) {
    VINTREL_TRY(Value v, c.value());
    return c.error(records::invalid_type(v, "a sequence", mode()));
  }
  if (auto r = c.begin_array(); !r.ok()) return std::move(r).error();
  std::vector<AnswerBlock> out;
  while (true) {
    VINTREL_TRY(bool more, c.next_element());
    if (!more) break;
    VINTREL_TRY(AnswerBlock b, read_block(c));
    out.push_back(std::move(b));
  }
  return out;
}

JsonResult<AnswerBlock> parse_block(std::string_view text) {
  json::Cursor c(text);
  VINTREL_TRY(AnswerBlock b, read_block(c));
  if (auto r = c.finish(); !r.ok()) return std::move(r).error();
  return b;
}

BlockList read_block_elements(const Value& elements) {
  BlockList out;
  if (!elements.is_array()) {
    out.faults.push_back(BlockFault{0, "/blocks", records::invalid_type(elements, "a sequence", mode())});
    return out;
  }
  for (std::size_t i = 0; i < elements.size(); ++i) {
    auto b = read_block(elements[i]);
    if (b.ok()) {
      out.blocks.push_back(std::move(*b));
      continue;
    }
    out.faults.push_back(BlockFault{i, "/blocks/" + std::to_string(i), "not a valid block: " + b.error().message});
  }
  return out;
}

// ---- Writing -------------------------------------------------------------------------------

Value write_blocks(const std::vector<AnswerBlock>& blocks) {
  Value out = Value::array();
  for (const auto& b : blocks) out.push_back(write_block(b));
  return out;
}

Value write_block(const AnswerBlock& b) {
  Value o = Value::object();
  o[kTag] = kind_names().at(b.value.index());
  Value body = std::visit([](const auto& alt) { return std::decay_t<decltype(alt)>::describe().write(&alt); }, b.value);
  for (auto it = body.begin(); it != body.end(); ++it) o[it.key()] = std::move(it.value());
  return o;
}

void write_block_compact(const AnswerBlock& b, std::string& out) {
  out += "{\"kind\":";
  json::write_string(out, kind_names().at(b.value.index()));
  const std::size_t body = out.size();
  std::visit([&out](const auto& alt) { std::decay_t<decltype(alt)>::describe().write_compact(&alt, out); }, b.value);
  // The kind's members came as one object: join them to the kind's.
  if (out.size() - body == 2) out.erase(body, 1);
  else out[body] = ',';
}

void write_block_pretty(const AnswerBlock& b, std::string& out, std::size_t step, std::size_t depth) {
  const std::string text = json::to_pretty(write_block(b));
  // The two-space levels of the pretty text become `step` spaces, `depth` levels deeper; a
  // JSON text holds no raw line feed inside a string, so every line feed starts a new line.
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t nl = text.find('\n', i);
    const std::size_t end = nl == std::string::npos ? text.size() : nl;
    if (i > 0) {
      std::size_t spaces = 0;
      while (i + spaces < end && text[i + spaces] == ' ') ++spaces;
      out.append((spaces / 2 + depth) * step, ' ');
      i += spaces;
    }
    out.append(text, i, end - i);
    if (nl == std::string::npos) break;
    out += '\n';
    i = nl + 1;
  }
}

}  // namespace vintrel_view::answer
