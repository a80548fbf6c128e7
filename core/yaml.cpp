// YAML events to a JSON value, through yaml-cpp's event parser so that the plain/quoted
// distinction, anchors and repeated keys stay visible.
#include "core/yaml.hpp"

#include "core/text.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <unordered_map>
#include <unordered_set>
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

// What aliases may bring into one document: an alias bomb is refused, not expanded.
constexpr std::size_t kMaxAliasNodes = 100000;
constexpr std::size_t kMaxAliasBytes = std::size_t(4) << 20;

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
  while (i < s.size() && is_dec(s[i])) {
    ++i;
    ++int_digits;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_dec(s[i])) {
      ++i;
      ++frac_digits;
    }
    if (int_digits == 0 && frac_digits == 0) return false;
  } else if (int_digits == 0) {
    return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && is_dec(s[i])) {
      ++i;
      ++exp_digits;
    }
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

// The byte offset `pos` of `text` as " at line {} column {}" (columns in bytes, as the
// parser counts them).
std::string at_offset(std::string_view text, std::size_t pos) {
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < pos && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// The offset just past the quoted scalar whose opening quote is at `open`, or nothing when the
// text ends first.
std::optional<std::size_t> quoted_end(std::string_view text, std::size_t open) {
  const char quote = text[open];
  for (std::size_t i = open + 1; i < text.size(); ++i) {
    if (quote == '"' && text[i] == '\\') {
      ++i;
    } else if (text[i] == quote) {
      if (quote == '\'' && i + 1 < text.size() && text[i + 1] == '\'') {
        ++i;
        continue;
      }
      return i + 1;
    }
  }
  return std::nullopt;
}

// Nothing when the scalar node that starts at `pos` (its tag and anchor first, when it has them)
// is not quoted or its quotes close; else the offset of the opening quote. The parser lets a
// quoted scalar run to the end of a text that ends with a line break.
std::optional<std::size_t> unclosed_quote(std::string_view text, std::size_t pos) {
  std::size_t i = pos;
  for (;;) {
    if (i >= text.size()) return std::nullopt;
    const char c = text[i];
    if (c == '!' || c == '&') {
      while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\n' && text[i] != '\r') ++i;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++i;
    } else if (c == '#') {
      while (i < text.size() && text[i] != '\n') ++i;
    } else {
      break;
    }
  }
  if (text[i] != '"' && text[i] != '\'') return std::nullopt;
  if (quoted_end(text, i)) return std::nullopt;
  return i;
}

// A scalar as the parser hands it: the escapes \N and \_ arrive as the single bytes 0x85 and
// 0xA0 (the only bytes that can break the UTF-8 of a valid text); they are U+0085 and U+00A0.
std::string repaired(const std::string& value) {
  if (text::is_utf8(value)) return value;
  std::string out;
  out.reserve(value.size() + 4);
  for (std::size_t i = 0; i < value.size();) {
    const text::Decoded d = text::decode_at(value, i);
    if (d.valid) {
      out.append(value, i, d.len);
    } else {
      for (std::size_t k = 0; k < d.len; ++k) {
        const auto byte = static_cast<unsigned char>(value[i + k]);
        text::append_utf8(out, byte == 0x85 || byte == 0xA0 ? char32_t(byte) : char32_t(0xFFFD));
      }
    }
    i += d.len;
  }
  return out;
}

// Builds the JSON value from the parser's events. A refusal of the content (a repeated or
// non-scalar key, a tag) is kept and the rest of the stream is still parsed without being built,
// so that a syntax error later in the text (an unclosed collection) is the one reported; limits
// on nesting and on what aliases bring in stop the parse at once.
class Builder : public YAML::EventHandler {
 public:
  Builder(std::string_view text, RepeatedKeys repeated_keys, Schema schema)
      : text_(text), repeated_keys_(repeated_keys), schema_(schema) {}

  int documents = 0;
  Value result;
  std::optional<std::string> refusal;   // the first refusal of the content
  std::optional<std::string> repeated;  // the key met twice, when that is the first refusal

  // The offset of the opening quote of a quoted scalar that never closes, if any.
  std::optional<std::size_t> unclosed() const {
    if (!last_scalar_) return std::nullopt;
    return unclosed_quote(text_, *last_scalar_);
  }

  void OnDocumentStart(const YAML::Mark&) override { ++documents; }
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override { node(mark, anchor, Value(nullptr), ""); }
  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    if (dead()) return;
    auto it = anchors_.find(anchor);
    if (it == anchors_.end()) return refuse("unknown alias" + at(mark));
    const Anchored& a = it->second;
    if (!a.complete) return refuse("alias *" + a.name + " refers to a node that contains it" + at(mark));
    if (depth() + a.height > json::kMaxDepth) throw Refused{"nested too deeply" + at(mark)};
    alias_nodes_ += a.nodes;
    alias_bytes_ += a.bytes;
    if (alias_nodes_ > kMaxAliasNodes || alias_bytes_ > kMaxAliasBytes)
      throw Refused{"aliases expand to more than " + std::to_string(kMaxAliasNodes) + " nodes or " +
                    std::to_string(kMaxAliasBytes >> 20) + " MiB of text" + at(mark)};
    if (a.value.is_object() || a.value.is_array()) {
      if (at_key()) return refuse("a mapping key must be a scalar" + at(mark));
      Value copy = a.value;
      add(std::move(copy), a.nodes, a.bytes, a.height);
    } else {
      scalar(mark, a.value, a.text);
    }
  }
  void OnAnchor(const YAML::Mark&, const std::string& name) override { anchor_name_ = name; }
  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& raw) override {
    last_scalar_ = mark.pos;
    if (dead()) return;
    const std::string value = repaired(raw);
    if (schema_ == Schema::Ruby && tag == "?" && value == "<<" && anchor == YAML::NullAnchor && at_key()) {
      // A merge key: its value says what it brings in (see `add`).
      stack_.back().merging = true;
      stack_.back().key = value;
      return;
    }
    auto v = typed(mark, tag, value);
    if (!v) return;
    node(mark, anchor, std::move(*v), value);
  }
  void OnSequenceStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    open(mark, tag, "seq", anchor, Value::array());
  }
  void OnSequenceEnd() override { close(); }
  void OnMapStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    open(mark, tag, "map", anchor, Value::object());
  }
  void OnMapEnd() override { close(); }

 private:
  struct Frame {
    Value value;
    std::optional<std::string> key;        // a mapping's key waiting for its value
    std::unordered_set<std::string> keys;  // a mapping's keys so far
    bool again = false;                    // `key` was met before: its value replaces the first
    bool merging = false;                  // `key` is a merge key
    std::vector<Value> merged;             // the mappings merge keys bring in, first first
    YAML::anchor_t anchor = YAML::NullAnchor;
    std::size_t nodes = 1, bytes = 0, height = 1;
  };
  // An anchored node, kept for its aliases with its weight.
  struct Anchored {
    std::string name;
    bool complete = false;
    Value value;
    std::string text;  // a scalar as written, for its use as a key
    std::size_t nodes = 0, bytes = 0, height = 0;
  };

  std::string_view text_;
  RepeatedKeys repeated_keys_;
  Schema schema_;
  std::vector<Frame> stack_;
  std::size_t dead_opens_ = 0;  // collections opened since the refusal
  std::optional<std::size_t> last_scalar_;
  std::string anchor_name_;
  std::unordered_map<YAML::anchor_t, Anchored> anchors_;
  std::size_t alias_nodes_ = 0, alias_bytes_ = 0;

  bool dead() const { return refusal.has_value(); }
  std::size_t depth() const { return stack_.size() + dead_opens_; }
  bool at_key() const { return !stack_.empty() && stack_.back().value.is_object() && !stack_.back().key; }

  void refuse(std::string message) {
    if (!refusal) refusal = std::move(message);
  }

  void start_anchor(YAML::anchor_t anchor) {
    if (anchor == YAML::NullAnchor) return;
    Anchored& a = anchors_[anchor];
    a = Anchored{};
    a.name = std::move(anchor_name_);
    anchor_name_.clear();
  }

  void finish_anchor(YAML::anchor_t anchor, const Value& v, std::string text, std::size_t nodes, std::size_t bytes,
                     std::size_t height) {
    if (anchor == YAML::NullAnchor) return;
    Anchored& a = anchors_[anchor];
    a.complete = true;
    a.value = v;
    a.text = std::move(text);
    a.nodes = nodes;
    a.bytes = bytes;
    a.height = height;
  }

  void node(const YAML::Mark& mark, YAML::anchor_t anchor, Value v, const std::string& text) {
    if (dead()) return;
    if (anchor != YAML::NullAnchor) {
      start_anchor(anchor);
      finish_anchor(anchor, v, text, 1, text.size(), 0);
    }
    scalar(mark, std::move(v), text);
  }

  void collection_tag(const YAML::Mark& mark, const std::string& tag, std::string_view core) {
    if (tag.empty() || tag == "?" || tag == "!") return;
    if (tag.size() == kCoreTag.size() + core.size() && tag.compare(0, kCoreTag.size(), kCoreTag) == 0 &&
        tag.compare(kCoreTag.size(), std::string::npos, core) == 0)
      return;
    if (schema_ == Schema::Ruby) return;
    refuse("unsupported tag " + tag + at(mark));
  }

  std::optional<Value> typed(const YAML::Mark& mark, const std::string& tag, const std::string& value) {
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
      if (v) return v;
      if (name == "null" || name == "bool" || name == "int" || name == "float") {
        refuse("invalid !!" + std::string(name) + " value `" + value + "`" + at(mark));
        return std::nullopt;
      }
    }
    if (schema_ == Schema::Ruby) return Value(value);
    refuse("unsupported tag " + tag + at(mark));
    return std::nullopt;
  }

  void scalar(const YAML::Mark& mark, Value v, const std::string& text) {
    if (at_key()) {
      // A mapping key: its text as written.
      Frame& top = stack_.back();
      std::string key = v.is_string() ? v.get<std::string>() : text;
      if (!top.keys.insert(key).second) {
        if (repeated_keys_ == RepeatedKeys::LaterWins) {
          top.again = true;
          top.key = std::move(key);
          return;
        }
        if (!refusal) repeated = key;
        return refuse("duplicate key `" + key + "`" + at(mark));
      }
      top.bytes += key.size();
      top.key = std::move(key);
      return;
    }
    const std::size_t bytes = v.is_string() ? v.get_ref<const std::string&>().size() : text.size();
    add(std::move(v), 1, bytes, 0);
  }

  void open(const YAML::Mark& mark, const std::string& tag, std::string_view core, YAML::anchor_t anchor, Value v) {
    if (depth() >= json::kMaxDepth) throw Refused{"nested too deeply" + at(mark)};
    if (!dead()) collection_tag(mark, tag, core);
    if (!dead() && at_key()) refuse("a mapping key must be a scalar" + at(mark));
    if (dead()) {
      ++dead_opens_;
      return;
    }
    start_anchor(anchor);
    Frame f;
    f.value = std::move(v);
    f.anchor = anchor;
    stack_.push_back(std::move(f));
  }

  void close() {
    if (dead_opens_ > 0) {
      --dead_opens_;
      return;
    }
    if (stack_.empty()) return;
    if (dead()) {
      stack_.pop_back();
      return;
    }
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    merge(f);
    finish_anchor(f.anchor, f.value, "", f.nodes, f.bytes, f.height);
    add(std::move(f.value), f.nodes, f.bytes, f.height);
  }

  // The entries that the merge keys of a closed mapping bring in: those of keys it lacks, the
  // first mapping's before the next.
  void merge(Frame& f) {
    if (f.merged.empty()) return;
    auto& entries = static_cast<Value::object_t::Container&>(f.value.get_ref<Value::object_t&>());
    for (auto& m : f.merged)
      for (auto& [k, v] : static_cast<Value::object_t::Container&>(m.get_ref<Value::object_t&>()))
        if (f.keys.insert(k).second) entries.emplace_back(k, std::move(v));
    f.merged.clear();
  }

  void add(Value v, std::size_t nodes, std::size_t bytes, std::size_t height) {
    if (stack_.empty()) {
      result = std::move(v);
      return;
    }
    Frame& top = stack_.back();
    top.nodes += nodes;
    top.bytes += bytes;
    top.height = std::max(top.height, height + 1);
    if (top.merging) {
      top.merging = false;
      const bool mappings =
          v.is_object() ||
          (v.is_array() && !v.empty() && std::all_of(v.begin(), v.end(), [](const Value& m) { return m.is_object(); }));
      if (mappings) {
        top.key.reset();
        if (v.is_object()) {
          top.merged.push_back(std::move(v));
        } else {
          for (auto& m : v) top.merged.push_back(std::move(m));
        }
        return;
      }
      // Any other value: "<<" is a key like the others.
      if (!top.keys.insert(*top.key).second) {
        if (repeated_keys_ == RepeatedKeys::Refuse) {
          if (!refusal) repeated = *top.key;
          top.key.reset();
          return refuse("duplicate key `<<`");
        }
        top.again = true;
      }
    }
    if (top.value.is_array()) {
      top.value.push_back(std::move(v));
    } else if (top.again) {
      top.value[*top.key] = std::move(v);
      top.key.reset();
      top.again = false;
    } else {
      // The key is known to be new: append without the object's own (linear) search.
      auto& entries = static_cast<Value::object_t::Container&>(top.value.get_ref<Value::object_t&>());
      entries.emplace_back(std::move(*top.key), std::move(v));
      top.key.reset();
    }
  }
};

// One reading of `text`; where the parser refused a "\\u" escape of a surrogate, `refused_at`
// is the end of that escape.
error::Result<json::Value, error::YamlError> to_json_once(std::string_view text, RepeatedKeys repeated, Schema schema,
                                                          std::optional<std::size_t>& refused_at);

// How many lone surrogate escapes of one text are read as U+FFFD, each by one more reading of the
// text: past them, the text fails as the parser says.
constexpr int kMostLoneSurrogates = 16;

// The value of the `digits` hexadecimal digits at `at` of `text`; none when they are not all there.
std::optional<std::uint32_t> hex_at(std::string_view text, std::size_t at, std::size_t digits) {
  if (at + digits > text.size()) return std::nullopt;
  std::uint32_t v = 0;
  for (std::size_t i = at; i < at + digits; ++i) {
    const int d = text::hex_value(text[i]);
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<std::uint32_t>(d);
  }
  return v;
}

// The text with the surrogate escape the parser refused ending at `end` read as JavaScript reads
// it: a leading one followed by the escape of a trailing one as their character, any other as
// U+FFFD; none when no such escape ends there.
std::optional<std::string> surrogate_read(std::string_view text, std::size_t end) {
  for (const std::size_t digits : {std::size_t{4}, std::size_t{8}}) {
    if (end < digits + 2) continue;
    const std::size_t at = end - digits - 2;
    if (text[at] != '\\' || text[at + 1] != (digits == 4 ? 'u' : 'U')) continue;
    const auto v = hex_at(text, at + 2, digits);
    if (!v || *v < 0xD800 || *v > 0xDFFF) continue;
    std::string out(text.substr(0, at));
    std::size_t rest = end;
    const auto low = text.substr(end, 2) == "\\u" ? hex_at(text, end + 2, 4) : std::nullopt;
    if (*v <= 0xDBFF && low && *low >= 0xDC00 && *low <= 0xDFFF) {
      const std::uint32_t cp = 0x10000 + ((*v - 0xD800) << 10) + (*low - 0xDC00);
      char joined[11];
      std::snprintf(joined, sizeof joined, "\\U%08X", static_cast<unsigned>(cp));
      out += joined;
      rest = end + 6;
    } else {
      out += "\\uFFFD";
    }
    out.append(text.substr(rest));
    return out;
  }
  return std::nullopt;
}

}  // namespace

error::Result<json::Value, error::YamlError> to_json(std::string_view text, RepeatedKeys repeated, Schema schema) {
  if (auto valid = text::valid_up_to(text); valid != text.size())
    return YamlError{"invalid UTF-8 at byte " + std::to_string(valid), YamlError::Kind::Other, {}};
  // The parser skips a byte-order mark without counting it in its positions.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  // A surrogate escape of a double-quoted scalar, which JavaScript writes and reads (a string cut
  // inside a character of two UTF-16 units, or the two halves of one), is refused by the parser,
  // at its end: it is read as JavaScript reads it, and the text read again.
  std::string patched;
  for (int lone = 0;; ++lone) {
    std::optional<std::size_t> refused_at;
    auto read = to_json_once(text, repeated, schema, refused_at);
    if (read || !refused_at || lone == kMostLoneSurrogates) return read;
    auto again = surrogate_read(text, *refused_at);
    if (!again) return read;
    patched = std::move(*again);
    text = patched;
  }
}

namespace {

error::Result<json::Value, error::YamlError> to_json_once(std::string_view text, RepeatedKeys repeated, Schema schema,
                                                          std::optional<std::size_t>& refused_at) {
  try {
    std::istringstream in{std::string(text)};
    YAML::Parser parser(in);
    Builder builder(text, repeated, schema);
    while (parser.HandleNextDocument(builder)) {
      if (builder.documents > 1)
        return YamlError{"several YAML documents in one file", YamlError::Kind::SeveralDocuments, {}};
    }
    if (auto quote = builder.unclosed())
      return YamlError{"unclosed quoted scalar" + at_offset(text, *quote), YamlError::Kind::Other, {}};
    if (builder.refusal) {
      if (builder.repeated) return YamlError{*builder.refusal, YamlError::Kind::RepeatedKey, *builder.repeated};
      return YamlError{*builder.refusal, YamlError::Kind::Other, {}};
    }
    return std::move(builder.result);
  } catch (const Refused& r) {
    return YamlError{r.message, YamlError::Kind::Other, {}};
  } catch (const YAML::DeepRecursion& e) {
    return YamlError{"nested too deeply" + at(e.mark), YamlError::Kind::Other, {}};
  } catch (const YAML::Exception& e) {
    if (e.msg.starts_with(YAML::ErrorMsg::INVALID_UNICODE) && !e.mark.is_null() && e.mark.pos >= 0)
      refused_at = static_cast<std::size_t>(e.mark.pos);
    return YamlError{e.msg + at(e.mark), YamlError::Kind::Other, {}};
  } catch (const std::exception& e) {
    return YamlError{e.what(), YamlError::Kind::Other, {}};
  }
}

}  // namespace

}  // namespace vintrel_core::yaml
