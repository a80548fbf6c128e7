#include "core/schema.hpp"

#include <re2/re2.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/resources.hpp"
#include "core/schema_format.hpp"
#include "core/text.hpp"

namespace vintrel_core::schema {

using json::Value;

namespace {

// ================================================================ URI references (RFC 3986)

struct Uri {
  std::optional<std::string> scheme, authority, query, fragment;
  std::string path;
};

Uri split_uri(std::string_view s) {
  Uri u;
  const std::size_t hash = s.find('#');
  if (hash != std::string_view::npos) {
    u.fragment = std::string(s.substr(hash + 1));
    s = s.substr(0, hash);
  }
  const std::size_t q = s.find('?');
  if (q != std::string_view::npos) {
    u.query = std::string(s.substr(q + 1));
    s = s.substr(0, q);
  }
  const std::size_t colon = s.find(':');
  const std::size_t slash = s.find('/');
  if (colon != std::string_view::npos && colon > 0 && (slash == std::string_view::npos || colon < slash)) {
    u.scheme = std::string(s.substr(0, colon));
    s = s.substr(colon + 1);
  }
  if (s.substr(0, 2) == "//") {
    s = s.substr(2);
    const std::size_t end = s.find('/');
    u.authority = std::string(s.substr(0, end));
    s = end == std::string_view::npos ? std::string_view() : s.substr(end);
  }
  u.path = std::string(s);
  return u;
}

std::string remove_dot_segments(std::string in) {
  std::string out;
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.erase(0, 3);
    } else if (in.starts_with("./")) {
      in.erase(0, 2);
    } else if (in.starts_with("/./")) {
      in.erase(0, 2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../") || in == "/..") {
      in = in == "/.." ? "/" : in.substr(3);
      const std::size_t last = out.rfind('/');
      out.erase(last == std::string::npos ? 0 : last);
    } else if (in == "." || in == "..") {
      in.clear();
    } else {
      const std::size_t next = in.find('/', 1);
      out += in.substr(0, next);
      in.erase(0, next == std::string::npos ? in.size() : next);
    }
  }
  return out;
}

std::string join_uri(const Uri& u) {
  std::string s;
  if (u.scheme) s += *u.scheme + ":";
  if (u.authority) s += "//" + *u.authority;
  s += u.path;
  if (u.query) s += "?" + *u.query;
  if (u.fragment) s += "#" + *u.fragment;
  return s;
}

// `ref` resolved against `base`.
std::string resolve_uri(std::string_view base, std::string_view ref) {
  const Uri b = split_uri(base);
  const Uri r = split_uri(ref);
  Uri t;
  if (r.scheme) {
    t = r;
    t.path = remove_dot_segments(r.path);
  } else {
    if (r.authority) {
      t.authority = r.authority;
      t.path = remove_dot_segments(r.path);
      t.query = r.query;
    } else {
      if (r.path.empty()) {
        t.path = b.path;
        t.query = r.query ? r.query : b.query;
      } else {
        if (r.path.front() == '/') {
          t.path = remove_dot_segments(r.path);
        } else {
          std::string merged;
          if (b.authority && b.path.empty()) {
            merged = "/" + r.path;
          } else {
            const std::size_t last = b.path.rfind('/');
            merged = (last == std::string::npos ? "" : b.path.substr(0, last + 1)) + r.path;
          }
          t.path = remove_dot_segments(merged);
        }
        t.query = r.query;
      }
      t.authority = b.authority;
    }
    t.scheme = b.scheme;
  }
  t.fragment = r.fragment;
  return join_uri(t);
}

std::string strip_fragment(std::string_view s) {
  return std::string(s.substr(0, s.find('#')));
}

bool absolute_uri(std::string_view s) {
  const Uri u = split_uri(s);
  if (!u.scheme) return false;
  const std::string& sc = *u.scheme;
  if (!std::isalpha(static_cast<unsigned char>(sc[0]))) return false;
  for (char c : sc)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  return true;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// ================================================================ JSON helpers

std::string escape_segment(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '~') out += "~0";
    else if (c == '/') out += "~1";
    else out += c;
  }
  return out;
}

bool is_integer_value(const Value& v) {
  if (v.is_number_integer()) return true;
  if (!v.is_number_float()) return false;
  const double d = v.get<double>();
  return std::isfinite(d) && std::floor(d) == d;
}

// -1, 0, 1: numbers compared by value, integers exactly.
int compare_numbers(const Value& a, const Value& b) {
  if (a.is_number_integer() && b.is_number_integer()) {
    const auto wide = [](const Value& v) -> __int128 {
      return v.is_number_unsigned() ? static_cast<__int128>(v.get<std::uint64_t>())
                                    : static_cast<__int128>(v.get<std::int64_t>());
    };
    const __int128 x = wide(a), y = wide(b);
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  const long double x = a.is_number_unsigned()  ? static_cast<long double>(a.get<std::uint64_t>())
                        : a.is_number_integer() ? static_cast<long double>(a.get<std::int64_t>())
                                                : static_cast<long double>(a.get<double>());
  const long double y = b.is_number_unsigned()  ? static_cast<long double>(b.get<std::uint64_t>())
                        : b.is_number_integer() ? static_cast<long double>(b.get<std::int64_t>())
                                                : static_cast<long double>(b.get<double>());
  return x < y ? -1 : (x > y ? 1 : 0);
}

// JSON equality: numbers by value (1 equals 1.0), objects whatever their key order. Walks
// without recursion, so that values of any depth compare safely.
bool json_equal(const Value& a, const Value& b) {
  std::vector<std::pair<const Value*, const Value*>> pending{{&a, &b}};
  while (!pending.empty()) {
    const auto [x, y] = pending.back();
    pending.pop_back();
    if (x->is_number() && y->is_number()) {
      if (compare_numbers(*x, *y) != 0) return false;
      continue;
    }
    if (x->type() != y->type()) return false;
    if (x->is_array()) {
      if (x->size() != y->size()) return false;
      for (std::size_t i = 0; i < x->size(); ++i) pending.emplace_back(&(*x)[i], &(*y)[i]);
    } else if (x->is_object()) {
      if (x->size() != y->size()) return false;
      for (auto it = x->begin(); it != x->end(); ++it) {
        auto other = y->find(it.key());
        if (other == y->end()) return false;
        pending.emplace_back(&*it, &*other);
      }
    } else if (*x != *y) {
      return false;
    }
  }
  return true;
}

// A copy of `v` made without recursion (the value's own copy recurses once per level).
Value deep_copy(const Value& v) {
  if (!v.is_structured()) return v;
  Value root = v.is_object() ? Value::object() : Value::array();
  std::vector<std::pair<const Value*, Value*>> pending{{&v, &root}};
  const auto shell = [](const Value& x) { return x.is_object() ? Value::object() : Value(Value::array()); };
  while (!pending.empty()) {
    const auto [from, to] = pending.back();
    pending.pop_back();
    // Each container is filled whole at once, so the addresses of its members stay put.
    if (from->is_object()) {
      auto& members = to->get_ref<Value::object_t&>();
      members.reserve(from->size());
      for (auto it = from->begin(); it != from->end(); ++it) {
        members.emplace_back(it.key(), it->is_structured() ? shell(*it) : *it);
        if (it->is_structured()) pending.emplace_back(&*it, &members.back().second);
      }
    } else {
      auto& elements = to->get_ref<Value::array_t&>();
      elements.reserve(from->size());
      for (const auto& e : *from) {
        elements.push_back(e.is_structured() ? shell(e) : e);
        if (e.is_structured()) pending.emplace_back(&e, &elements.back());
      }
    }
  }
  return root;
}

std::string plural(std::uint64_t n, std::string_view word) {
  std::string s(word);
  if (n != 1) s += 's';
  return s;
}

// Unicode property escapes with long general-category names (\p{Letter}) in RE2's short form.
std::string re2_syntax(const std::string& pattern) {
  static const std::map<std::string_view, std::string_view> kNames = {
      {"Letter", "L"}, {"Uppercase_Letter", "Lu"},
      {"Lowercase_Letter", "Ll"}, {"Titlecase_Letter", "Lt"}, {"Modifier_Letter", "Lm"},
      {"Other_Letter", "Lo"}, {"Mark", "M"}, {"Nonspacing_Mark", "Mn"}, {"Spacing_Mark", "Mc"},
      {"Enclosing_Mark", "Me"}, {"Number", "N"}, {"Decimal_Number", "Nd"},
      {"Letter_Number", "Nl"}, {"Other_Number", "No"}, {"Punctuation", "P"},
      {"Connector_Punctuation", "Pc"}, {"Dash_Punctuation", "Pd"}, {"Open_Punctuation", "Ps"},
      {"Close_Punctuation", "Pe"}, {"Initial_Punctuation", "Pi"}, {"Final_Punctuation", "Pf"},
      {"Other_Punctuation", "Po"}, {"Symbol", "S"}, {"Math_Symbol", "Sm"},
      {"Currency_Symbol", "Sc"}, {"Modifier_Symbol", "Sk"}, {"Other_Symbol", "So"},
      {"Separator", "Z"}, {"Space_Separator", "Zs"}, {"Line_Separator", "Zl"},
      {"Paragraph_Separator", "Zp"}, {"Other", "C"}, {"Control", "Cc"}, {"Format", "Cf"},
      {"Surrogate", "Cs"}, {"Private_Use", "Co"}, {"Unassigned", "Cn"}};
  if (pattern.find("\\p{") == std::string::npos && pattern.find("\\P{") == std::string::npos) return pattern;
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\' && i + 2 < pattern.size() && (pattern[i + 1] == 'p' || pattern[i + 1] == 'P') &&
        pattern[i + 2] == '{') {
      const std::size_t close = pattern.find('}', i + 3);
      if (close != std::string::npos) {
        std::string name = pattern.substr(i + 3, close - i - 3);
        for (std::string_view prefix : {"General_Category=", "gc=", "Script=", "sc="})
          if (name.starts_with(prefix)) name.erase(0, prefix.size());
        if (auto it = kNames.find(name); it != kNames.end()) name = std::string(it->second);
        out += pattern.substr(i, 3) + name + "}";
        i = close;
        continue;
      }
    }
    out += c;
    if (c == '\\' && i + 1 < pattern.size()) out += pattern[++i];
  }
  return out;
}

}  // namespace

// ================================================================ compiled form

namespace detail {

enum class Kw {
  Ref, DynamicRef, Type, Enum, Const, MultipleOf, Maximum, ExclusiveMaximum, Minimum, ExclusiveMinimum,
  MaxLength, MinLength, Pattern, Format, MaxItems, MinItems, UniqueItems, Contains,
  MaxProperties, MinProperties, Required, DependentRequired, Properties, PatternProperties,
  AdditionalProperties, PropertyNames, DependentSchemas, PrefixItems, Items, AllOf, AnyOf,
  OneOf, Not, If, UnevaluatedItems, UnevaluatedProperties
};

struct Node;

struct Keyword {
  Kw kind;
  std::string name;
  std::string location;
  const Value* arg = nullptr;
  Node* sub = nullptr;  // the single subschema; for If the "if" schema
  std::string dynamic_anchor;  // DynamicRef: the name looked up in the dynamic scope
  Node* then_node = nullptr;
  Node* else_node = nullptr;
  std::vector<Node*> subs;
  std::vector<std::pair<std::string, Node*>> named;
  std::vector<std::pair<std::shared_ptr<RE2>, Node*>> patterns;
  std::shared_ptr<RE2> re;
  std::uint64_t count = 0;            // length, item and property limits
  std::uint64_t min_contains = 1;     // Contains
  std::optional<std::uint64_t> max_contains;
  const Value* min_contains_arg = nullptr;
  std::string min_contains_location, max_contains_location;
  unsigned types = 0;                 // Type
};

// A schema resource (a document or a subschema with its own $id) and its dynamic anchors.
struct Resource {
  std::string uri;
  std::vector<std::pair<std::string, Node*>> dynamic_anchors;
};

struct Node {
  std::optional<bool> boolean;
  const Resource* resource = nullptr;
  std::string location;
  std::vector<Keyword> keywords;
  const Keyword* properties = nullptr;
  const Keyword* pattern_properties = nullptr;
  std::size_t prefix_items = 0;
  bool has_prefix_items = false;
  bool unevaluated = false;  // has unevaluatedItems or unevaluatedProperties
};

struct Compiled {
  std::vector<std::shared_ptr<const Value>> documents;
  std::deque<Node> nodes;
  std::deque<Resource> resources;
  Node* root = nullptr;
  CompileOptions options;
};

}  // namespace detail

namespace {

using detail::Compiled;
using detail::Keyword;
using detail::Kw;
using detail::Node;
using detail::Resource;

enum TypeBit : unsigned {
  kNull = 1, kBoolean = 2, kObject = 4, kArray = 8, kNumber = 16, kString = 32, kInteger = 64
};

std::optional<unsigned> type_bit(std::string_view t) {
  if (t == "null") return kNull;
  if (t == "boolean") return kBoolean;
  if (t == "object") return kObject;
  if (t == "array") return kArray;
  if (t == "number") return kNumber;
  if (t == "string") return kString;
  if (t == "integer") return kInteger;
  return std::nullopt;
}

bool has_type(const Value& v, unsigned types) {
  switch (v.type()) {
    case Value::value_t::null: return types & kNull;
    case Value::value_t::boolean: return types & kBoolean;
    case Value::value_t::object: return types & kObject;
    case Value::value_t::array: return types & kArray;
    case Value::value_t::string: return types & kString;
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float:
      return (types & kNumber) || ((types & kInteger) && is_integer_value(v));
    default: return false;
  }
}

// Keywords that hold one subschema, an array of them, or a map of them.
const std::set<std::string_view> kSingle = {
    "additionalProperties", "propertyNames", "items", "contains", "not", "if", "then", "else",
    "unevaluatedItems", "unevaluatedProperties", "contentSchema"};
const std::set<std::string_view> kArrayOf = {"allOf", "anyOf", "oneOf", "prefixItems"};
const std::set<std::string_view> kMapOf = {"properties", "patternProperties", "$defs",
                                           "definitions", "dependentSchemas"};

struct Target {
  const Value* schema;
  std::string base;  // base URI of the schema itself (its own $id applied)
};

class Compiler {
 public:
  Compiler(Compiled& out, const std::vector<std::pair<std::string, std::shared_ptr<const Value>>>& docs)
      : out_(out) {
    for (const auto& [address, doc] : docs) {
      out_.documents.push_back(doc);
      index(*doc, address, true);
    }
  }

  // The schema at `address`: a document, or a part of one ("...#/$defs/x", "...#anchor").
  error::Result<Node*> compile_root(std::string_view address) {
    const std::string full(address);
    auto t = resolve(full, full);
    if (!t) {
      const bool part = full.find('#') != std::string::npos;
      return error::Failure((part ? "no schema at " : "unknown schema ") + full);
    }
    Node* n = compile(*t->schema, t->base, full.find('#') == std::string::npos ? full + "#" : full);
    // The dynamic anchors of every resource met; compiling them may meet more resources.
    for (std::size_t done = 0; done < out_.resources.size(); ++done) {
      Resource& r = out_.resources[done];
      auto it = dynamic_anchors_.find(r.uri);
      if (it == dynamic_anchors_.end()) continue;
      for (const auto& [name, target] : it->second)
        r.dynamic_anchors.emplace_back(name, compile(*target.schema, target.base, r.uri + "#" + name));
    }
    if (!error_.empty()) return error::Failure(error_);
    return n;
  }

 private:
  std::string with_id(const Value& s, const std::string& base) {
    if (s.is_object()) {
      auto id = s.find("$id");
      if (id != s.end() && id->is_string()) return strip_fragment(resolve_uri(base, id->get<std::string>()));
    }
    return base;
  }

  // Registers every resource ($id) and anchor of a document.
  void index(const Value& s, const std::string& parent_base, bool root) {
    if (root && !s.is_object()) resources_.emplace(parent_base, Target{&s, parent_base});
    if (!s.is_object()) return;
    const std::string base = with_id(s, parent_base);
    if (root || base != parent_base) resources_.emplace(base, Target{&s, base});
    if (root && base != parent_base) resources_.emplace(parent_base, Target{&s, base});
    for (const char* key : {"$anchor", "$dynamicAnchor"}) {
      auto a = s.find(key);
      if (a != s.end() && a->is_string()) anchors_.emplace(base + "#" + a->get<std::string>(), Target{&s, base});
    }
    if (auto a = s.find("$dynamicAnchor"); a != s.end() && a->is_string())
      dynamic_anchors_[base].emplace_back(a->get<std::string>(), Target{&s, base});
    for (auto it = s.begin(); it != s.end(); ++it) {
      const std::string& k = it.key();
      if (kSingle.count(k)) {
        index(*it, base, false);
      } else if (kArrayOf.count(k) && it->is_array()) {
        for (const auto& e : *it) index(e, base, false);
      } else if (kMapOf.count(k) && it->is_object()) {
        for (const auto& e : *it) index(e, base, false);
      }
    }
  }

  void fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
  }

  // The schema a reference denotes.
  std::optional<Target> resolve(const std::string& ref, const std::string& base) {
    const std::string full = resolve_uri(base, ref);
    const std::size_t hash = full.find('#');
    const std::string uri = full.substr(0, hash);
    const std::string fragment = hash == std::string::npos ? "" : full.substr(hash + 1);
    if (!fragment.empty() && fragment[0] != '/') {
      auto a = anchors_.find(uri + "#" + fragment);
      if (a == anchors_.end()) return std::nullopt;
      return a->second;
    }
    auto r = resources_.find(uri);
    if (r == resources_.end()) return std::nullopt;
    Target t = r->second;
    if (fragment.empty()) return t;
    // Walk the JSON pointer, following the base of every resource on the way.
    const std::string pointer = percent_decode(fragment);
    std::size_t pos = 1;
    while (pos <= pointer.size()) {
      const std::size_t next = pointer.find('/', pos);
      std::string seg = pointer.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
      std::string key;
      for (std::size_t i = 0; i < seg.size(); ++i) {
        if (seg[i] == '~' && i + 1 < seg.size() && seg[i + 1] == '1') key += '/', ++i;
        else if (seg[i] == '~' && i + 1 < seg.size() && seg[i + 1] == '0') key += '~', ++i;
        else key += seg[i];
      }
      const Value& cur = *t.schema;
      if (cur.is_object()) {
        auto it = cur.find(key);
        if (it == cur.end()) return std::nullopt;
        t.schema = &*it;
      } else if (cur.is_array()) {
        std::size_t idx = 0;
        if (key.empty() || key.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
        idx = std::stoul(key);
        if (idx >= cur.size()) return std::nullopt;
        t.schema = &cur[idx];
      } else {
        return std::nullopt;
      }
      t.base = with_id(*t.schema, t.base);
      if (next == std::string::npos) break;
      pos = next + 1;
    }
    return t;
  }

  static std::optional<std::uint64_t> count_of(const Value& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer()) {
      const auto i = v.get<std::int64_t>();
      if (i < 0) return std::nullopt;
      return static_cast<std::uint64_t>(i);
    }
    if (v.is_number_float() && is_integer_value(v) && v.get<double>() >= 0 && v.get<double>() < 1.8e19)
      return static_cast<std::uint64_t>(v.get<double>());
    return std::nullopt;
  }

  std::shared_ptr<RE2> regex(const std::string& pattern, const std::string& where) {
    RE2::Options o;
    o.set_log_errors(false);
    o.set_max_mem(8 << 20);
    auto re = std::make_shared<RE2>(re2_syntax(pattern), o);
    if (!re->ok()) {
      fail("invalid pattern \"" + pattern + "\" at " + where + ": " + re->error());
      return nullptr;
    }
    return re;
  }

  Node* compile(const Value& s, const std::string& base, const std::string& location) {
    if (auto it = cache_.find(&s); it != cache_.end()) return it->second;
    Node& n = out_.nodes.emplace_back();
    cache_.emplace(&s, &n);
    n.location = location;
    n.resource = resource(base);
    if (s.is_boolean()) {
      n.boolean = s.get<bool>();
      return &n;
    }
    if (!s.is_object()) {
      fail("a schema must be an object or a boolean at " + location);
      n.boolean = true;
      return &n;
    }
    const auto child_location = [&](std::string_view seg) { return location + "/" + escape_segment(seg); };
    const auto sub = [&](const Value& v, const std::string& loc) { return compile(v, with_id(v, base), loc); };
    const auto bad = [&](std::string_view key) { fail("invalid keyword " + std::string(key) + " at " + location); };

    for (auto it = s.begin(); it != s.end(); ++it) {
      const std::string& key = it.key();
      const Value& arg = *it;
      Keyword k;
      k.name = key;
      k.location = child_location(key);
      k.arg = &arg;
      if (key == "$ref" || key == "$dynamicRef") {
        if (!arg.is_string()) { bad(key); continue; }
        auto t = resolve(arg.get<std::string>(), base);
        if (!t) {
          fail("unresolvable reference " + arg.get<std::string>() + " at " + location);
          continue;
        }
        k.kind = Kw::Ref;
        const std::string target = resolve_uri(base, arg.get<std::string>());
        k.sub = compile(*t->schema, t->base, target.find('#') == std::string::npos ? target + "#" : target);
        if (key == "$dynamicRef") {
          // Dynamic only when the target itself declares the anchor the reference names.
          const std::size_t hash = target.find('#');
          const std::string name = hash == std::string::npos ? "" : target.substr(hash + 1);
          auto own = t->schema->is_object() ? t->schema->find("$dynamicAnchor") : t->schema->end();
          if (!name.empty() && name[0] != '/' && own != t->schema->end() && *own == name) {
            k.kind = Kw::DynamicRef;
            k.dynamic_anchor = name;
          }
        }
      } else if (key == "type") {
        k.kind = Kw::Type;
        const auto add = [&](const Value& t) {
          auto b = t.is_string() ? type_bit(t.get<std::string>()) : std::nullopt;
          if (!b) return false;
          k.types |= *b;
          return true;
        };
        bool ok = arg.is_array() ? true : add(arg);
        if (arg.is_array())
          for (const auto& t : arg) ok = ok && add(t);
        if (!ok) { bad(key); continue; }
      } else if (key == "enum") {
        if (!arg.is_array()) { bad(key); continue; }
        k.kind = Kw::Enum;
      } else if (key == "const") {
        k.kind = Kw::Const;
      } else if (key == "multipleOf" || key == "maximum" || key == "exclusiveMaximum" ||
                 key == "minimum" || key == "exclusiveMinimum") {
        if (!arg.is_number()) { bad(key); continue; }
        if (key == "multipleOf") {
          if (compare_numbers(arg, Value(0)) <= 0) { bad(key); continue; }
          k.kind = Kw::MultipleOf;
        } else {
          k.kind = key == "maximum" ? Kw::Maximum
                   : key == "exclusiveMaximum" ? Kw::ExclusiveMaximum
                   : key == "minimum" ? Kw::Minimum : Kw::ExclusiveMinimum;
        }
      } else if (key == "maxLength" || key == "minLength" || key == "maxItems" || key == "minItems" ||
                 key == "maxProperties" || key == "minProperties") {
        auto c = count_of(arg);
        if (!c) { bad(key); continue; }
        k.count = *c;
        k.kind = key == "maxLength" ? Kw::MaxLength
                 : key == "minLength" ? Kw::MinLength
                 : key == "maxItems" ? Kw::MaxItems
                 : key == "minItems" ? Kw::MinItems
                 : key == "maxProperties" ? Kw::MaxProperties : Kw::MinProperties;
      } else if (key == "pattern") {
        if (!arg.is_string()) { bad(key); continue; }
        k.kind = Kw::Pattern;
        k.re = regex(arg.get<std::string>(), k.location);
        if (!k.re) continue;
      } else if (key == "format") {
        if (!arg.is_string()) { bad(key); continue; }
        if (out_.options.format == FormatMode::Annotate) continue;
        k.kind = Kw::Format;
      } else if (key == "uniqueItems") {
        if (!arg.is_boolean()) { bad(key); continue; }
        if (!arg.get<bool>()) continue;
        k.kind = Kw::UniqueItems;
      } else if (key == "contains") {
        k.kind = Kw::Contains;
        k.sub = sub(arg, k.location);
        if (auto m = s.find("minContains"); m != s.end()) {
          auto c = count_of(*m);
          if (!c) { bad("minContains"); continue; }
          k.min_contains = *c;
          k.min_contains_arg = &*m;
          k.min_contains_location = child_location("minContains");
        }
        if (auto m = s.find("maxContains"); m != s.end()) {
          auto c = count_of(*m);
          if (!c) { bad("maxContains"); continue; }
          k.max_contains = *c;
          k.max_contains_location = child_location("maxContains");
        }
      } else if (key == "required") {
        if (!arg.is_array()) { bad(key); continue; }
        bool ok = true;
        for (const auto& r : arg) ok = ok && r.is_string();
        if (!ok) { bad(key); continue; }
        k.kind = Kw::Required;
      } else if (key == "dependentRequired") {
        if (!arg.is_object()) { bad(key); continue; }
        bool ok = true;
        for (const auto& list : arg) {
          ok = ok && list.is_array();
          if (ok)
            for (const auto& r : list) ok = ok && r.is_string();
        }
        if (!ok) { bad(key); continue; }
        k.kind = Kw::DependentRequired;
      } else if (key == "properties" || key == "dependentSchemas") {
        if (!arg.is_object()) { bad(key); continue; }
        k.kind = key == "properties" ? Kw::Properties : Kw::DependentSchemas;
        for (auto p = arg.begin(); p != arg.end(); ++p)
          k.named.emplace_back(p.key(), sub(*p, k.location + "/" + escape_segment(p.key())));
      } else if (key == "patternProperties") {
        if (!arg.is_object()) { bad(key); continue; }
        k.kind = Kw::PatternProperties;
        bool ok = true;
        for (auto p = arg.begin(); p != arg.end(); ++p) {
          const std::string loc = k.location + "/" + escape_segment(p.key());
          auto re = regex(p.key(), loc);
          if (!re) { ok = false; break; }
          k.patterns.emplace_back(std::move(re), sub(*p, loc));
        }
        if (!ok) continue;
      } else if (key == "additionalProperties" || key == "propertyNames" || key == "items" ||
                 key == "not" || key == "unevaluatedItems" || key == "unevaluatedProperties") {
        k.kind = key == "additionalProperties" ? Kw::AdditionalProperties
                 : key == "propertyNames" ? Kw::PropertyNames
                 : key == "items" ? Kw::Items
                 : key == "not" ? Kw::Not
                 : key == "unevaluatedItems" ? Kw::UnevaluatedItems : Kw::UnevaluatedProperties;
        k.sub = sub(arg, k.location);
        if (k.kind == Kw::UnevaluatedItems || k.kind == Kw::UnevaluatedProperties) n.unevaluated = true;
      } else if (key == "prefixItems" || key == "allOf" || key == "anyOf" || key == "oneOf") {
        if (!arg.is_array() || arg.empty()) { bad(key); continue; }
        k.kind = key == "prefixItems" ? Kw::PrefixItems
                 : key == "allOf" ? Kw::AllOf
                 : key == "anyOf" ? Kw::AnyOf : Kw::OneOf;
        for (std::size_t i = 0; i < arg.size(); ++i)
          k.subs.push_back(sub(arg[i], k.location + "/" + std::to_string(i)));
        if (k.kind == Kw::PrefixItems) {
          n.prefix_items = arg.size();
          n.has_prefix_items = true;
        }
      } else if (key == "if") {
        k.kind = Kw::If;
        k.sub = sub(arg, k.location);
        if (auto t = s.find("then"); t != s.end()) k.then_node = sub(*t, child_location("then"));
        if (auto e = s.find("else"); e != s.end()) k.else_node = sub(*e, child_location("else"));
      } else {
        // Annotations, $defs (compiled when referenced) and unknown keywords.
        continue;
      }
      n.keywords.push_back(std::move(k));
    }
    for (const Keyword& k : n.keywords) {
      if (k.kind == Kw::Properties) n.properties = &k;
      if (k.kind == Kw::PatternProperties) n.pattern_properties = &k;
    }
    return &n;
  }

  Compiled& out_;
  std::map<std::string, Target> resources_;
  std::map<std::string, Target> anchors_;
  std::map<std::string, std::vector<std::pair<std::string, Target>>> dynamic_anchors_;
  std::map<std::string, Resource*> resource_of_;

  Resource* resource(const std::string& uri) {
    auto it = resource_of_.find(uri);
    if (it != resource_of_.end()) return it->second;
    Resource& r = out_.resources.emplace_back();
    r.uri = uri;
    resource_of_.emplace(uri, &r);
    return &r;
  }
  std::unordered_map<const Value*, Node*> cache_;
  std::string error_;
};

// ================================================================ evaluation

struct Loc {
  const Loc* parent;
  const std::string* key;  // null: an array index
  std::size_t index;
};

std::string pointer_of(const Loc* l) {
  std::vector<const Loc*> chain;
  for (; l; l = l->parent) chain.push_back(l);
  std::string out;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    out += '/';
    out += (*it)->key ? escape_segment(*(*it)->key) : std::to_string((*it)->index);
  }
  return out;
}

// What a successful evaluation looked at, for unevaluatedProperties and unevaluatedItems.
struct Evaluated {
  std::unordered_set<std::string> props;
  bool all_props = false;
  std::vector<bool> items;
  bool all_items = false;

  void mark_item(std::size_t i) {
    if (items.size() <= i) items.resize(i + 1, false);
    items[i] = true;
  }
  bool item(std::size_t i) const { return all_items || (i < items.size() && items[i]); }
  bool prop(const std::string& k) const { return all_props || props.count(k); }
  void merge(const Evaluated& o) {
    if (o.all_props) all_props = true;
    if (!all_props) props.insert(o.props.begin(), o.props.end());
    if (o.all_items) all_items = true;
    for (std::size_t i = 0; i < o.items.size(); ++i)
      if (o.items[i]) mark_item(i);
  }
};

// Evaluation nests once per subschema applied; a reference loop or a recursive schema over a
// deep value ends with a violation at whichever limit comes first.
constexpr int kMaxEvalDepth = 1000;
constexpr std::uintptr_t kStackBudget = 2u << 20;  // bytes of stack an evaluation may use

class Evaluator {
 public:
  explicit Evaluator(std::vector<Violation>* out) : out_(out) {
    const char here = 0;
    stack_base_ = reinterpret_cast<std::uintptr_t>(&here);
  }

  bool eval(const Node& n, const Value& v, const Loc* loc, Evaluated* ev) {
    if (n.boolean) {
      if (*n.boolean) return true;
      report("falseSchema", n.location, loc, nullptr, "False schema does not allow " + text(v));
      return false;
    }
    const char here = 0;
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(&here);
    const std::uintptr_t used = at < stack_base_ ? stack_base_ - at : at - stack_base_;
    if (++depth_ > kMaxEvalDepth || used > kStackBudget) {
      --depth_;
      report("$ref", n.location, loc, nullptr, "schema evaluation nests too deep (a reference loop?)");
      return false;
    }
    const bool entered = scope_.empty() || scope_.back() != n.resource;
    if (entered) scope_.push_back(n.resource);
    Evaluated local;
    Evaluated* lev = (ev || n.unevaluated) ? &local : nullptr;
    bool ok = true;
    for (const Keyword& k : n.keywords) {
      if (k.kind == Kw::UnevaluatedItems || k.kind == Kw::UnevaluatedProperties) continue;
      if (!keyword(n, k, v, loc, lev)) {
        ok = false;
        if (!out_) break;
      }
    }
    if (n.unevaluated && (ok || out_)) {
      for (const Keyword& k : n.keywords) {
        if (k.kind != Kw::UnevaluatedItems && k.kind != Kw::UnevaluatedProperties) continue;
        if (!unevaluated(k, v, loc, local)) {
          ok = false;
          if (!out_) break;
        }
      }
    }
    --depth_;
    if (entered) scope_.pop_back();
    if (ok && ev) ev->merge(local);
    return ok;
  }

 private:
  // The compact text of `v` for a message; nothing when no message is wanted.
  std::string text(const Value& v) const { return out_ ? json::to_compact(v) : std::string(); }

  // `params` taken from the schema or the instance is copied without recursion; a value made
  // for the violation is moved in.
  void report(std::string keyword, const std::string& location, const Loc* loc, const Value& params,
              std::string message) {
    if (!out_) return;
    report(std::move(keyword), location, loc, deep_copy(params), std::move(message));
  }
  void report(std::string keyword, const std::string& location, const Loc* loc, Value&& params,
              std::string message) {
    if (!out_) return;
    out_->push_back(Violation{std::move(keyword), pointer_of(loc), location, std::move(params),
                              std::move(message)});
  }

  // Runs `fn` with violations switched off.
  template <class F>
  bool quietly(F fn) {
    auto* saved = out_;
    out_ = nullptr;
    const bool r = fn();
    out_ = saved;
    return r;
  }

  bool keyword(const Node& n, const Keyword& k, const Value& v, const Loc* loc, Evaluated* ev) {
    switch (k.kind) {
      case Kw::Ref:
        return eval(*k.sub, v, loc, ev);
      case Kw::DynamicRef:
        // The outermost resource of the dynamic scope that declares the anchor.
        for (const Resource* r : scope_)
          for (const auto& [name, node] : r->dynamic_anchors)
            if (name == k.dynamic_anchor) return eval(*node, v, loc, ev);
        return eval(*k.sub, v, loc, ev);
      case Kw::Type: {
        if (has_type(v, k.types)) return true;
        Value names = k.arg->is_array() ? *k.arg : Value::array({*k.arg});
        std::string msg = text(v) + (names.size() == 1 ? " is not of type " : " is not of types ");
        for (std::size_t i = 0; i < names.size(); ++i) {
          if (i) msg += ", ";
          msg += text(names[i]);
        }
        report("type", k.location, loc, std::move(names), std::move(msg));
        return false;
      }
      case Kw::Enum: {
        for (const auto& e : *k.arg)
          if (json_equal(e, v)) return true;
        report("enum", k.location, loc, *k.arg, text(v) + " is not one of " + enum_list(*k.arg));
        return false;
      }
      case Kw::Const:
        if (json_equal(*k.arg, v)) return true;
        report("const", k.location, loc, *k.arg, text(*k.arg) + " was expected");
        return false;
      case Kw::MultipleOf: {
        if (!v.is_number() || multiple_of(v, *k.arg)) return true;
        report("multipleOf", k.location, loc, *k.arg, text(v) + " is not a multiple of " + text(*k.arg));
        return false;
      }
      case Kw::Maximum:
      case Kw::ExclusiveMaximum:
      case Kw::Minimum:
      case Kw::ExclusiveMinimum: {
        if (!v.is_number()) return true;
        const int c = compare_numbers(v, *k.arg);
        const char* words = nullptr;
        if (k.kind == Kw::Maximum && c > 0) words = " is greater than the maximum of ";
        if (k.kind == Kw::ExclusiveMaximum && c >= 0) words = " is greater than or equal to the maximum of ";
        if (k.kind == Kw::Minimum && c < 0) words = " is less than the minimum of ";
        if (k.kind == Kw::ExclusiveMinimum && c <= 0) words = " is less than or equal to the minimum of ";
        if (!words) return true;
        report(k.name, k.location, loc, *k.arg, text(v) + words + text(*k.arg));
        return false;
      }
      case Kw::MaxLength:
      case Kw::MinLength: {
        if (!v.is_string()) return true;
        const std::size_t len = text::char_count(v.get_ref<const std::string&>());
        if (k.kind == Kw::MaxLength ? len <= k.count : len >= k.count) return true;
        report(k.name, k.location, loc, *k.arg,
               text(v) + (k.kind == Kw::MaxLength ? " is longer than " : " is shorter than ") +
                   std::to_string(k.count) + " " + plural(k.count, "character"));
        return false;
      }
      case Kw::Pattern: {
        if (!v.is_string() || RE2::PartialMatch(v.get_ref<const std::string&>(), *k.re)) return true;
        report("pattern", k.location, loc, *k.arg,
               text(v) + " does not match \"" + k.arg->get<std::string>() + "\"");
        return false;
      }
      case Kw::Format: {
        if (!v.is_string()) return true;
        auto r = format::check(k.arg->get<std::string>(), v.get_ref<const std::string&>());
        if (!r || *r) return true;
        report("format", k.location, loc, *k.arg,
               text(v) + " is not a \"" + k.arg->get<std::string>() + "\"");
        return false;
      }
      case Kw::MaxItems:
      case Kw::MinItems: {
        if (!v.is_array()) return true;
        if (k.kind == Kw::MaxItems ? v.size() <= k.count : v.size() >= k.count) return true;
        report(k.name, k.location, loc, *k.arg,
               text(v) + (k.kind == Kw::MaxItems ? " has more than " : " has less than ") +
                   std::to_string(k.count) + " " + plural(k.count, "item"));
        return false;
      }
      case Kw::MaxProperties:
      case Kw::MinProperties: {
        if (!v.is_object()) return true;
        if (k.kind == Kw::MaxProperties ? v.size() <= k.count : v.size() >= k.count) return true;
        report(k.name, k.location, loc, *k.arg,
               text(v) + (k.kind == Kw::MaxProperties ? " has more than " : " has less than ") +
                   std::to_string(k.count) + (k.count == 1 ? " property" : " properties"));
        return false;
      }
      case Kw::UniqueItems: {
        if (!v.is_array()) return true;
        for (std::size_t i = 0; i < v.size(); ++i)
          for (std::size_t j = i + 1; j < v.size(); ++j)
            if (json_equal(v[i], v[j])) {
              report("uniqueItems", k.location, loc, true, text(v) + " has non-unique elements");
              return false;
            }
        return true;
      }
      case Kw::Contains:
        return contains(k, v, loc, ev);
      case Kw::Required: {
        if (!v.is_object()) return true;
        bool ok = true;
        for (const auto& r : *k.arg) {
          if (v.contains(r.get_ref<const std::string&>())) continue;
          ok = false;
          report("required", k.location, loc, r, text(r) + " is a required property");
          if (!out_) return false;
        }
        return ok;
      }
      case Kw::DependentRequired: {
        if (!v.is_object()) return true;
        bool ok = true;
        for (auto d = k.arg->begin(); d != k.arg->end(); ++d) {
          if (!v.contains(d.key())) continue;
          for (const auto& r : *d) {
            if (v.contains(r.get_ref<const std::string&>())) continue;
            ok = false;
            report("dependentRequired", k.location + "/" + escape_segment(d.key()), loc, r,
                   text(r) + " is a required property");
            if (!out_) return false;
          }
        }
        return ok;
      }
      case Kw::Properties: {
        if (!v.is_object()) return true;
        bool ok = true;
        for (const auto& [name, sub] : k.named) {
          auto it = v.find(name);
          if (it == v.end()) continue;
          if (ev) ev->props.insert(name);
          const Loc child{loc, &name, 0};
          if (!eval(*sub, *it, &child, nullptr)) {
            ok = false;
            if (!out_) return false;
          }
        }
        return ok;
      }
      case Kw::PatternProperties: {
        if (!v.is_object()) return true;
        bool ok = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
          for (const auto& [re, sub] : k.patterns) {
            if (!RE2::PartialMatch(it.key(), *re)) continue;
            if (ev) ev->props.insert(it.key());
            const Loc child{loc, &it.key(), 0};
            if (!eval(*sub, *it, &child, nullptr)) {
              ok = false;
              if (!out_) return false;
            }
          }
        }
        return ok;
      }
      case Kw::AdditionalProperties: {
        if (!v.is_object()) return true;
        std::vector<std::string> extra;
        bool ok = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
          const std::string& key = it.key();
          if (n.properties && v.is_object()) {
            bool known = false;
            for (const auto& p : n.properties->named) known = known || p.first == key;
            if (known) continue;
          }
          if (n.pattern_properties) {
            bool matched = false;
            for (const auto& p : n.pattern_properties->patterns)
              matched = matched || RE2::PartialMatch(key, *p.first);
            if (matched) continue;
          }
          if (ev) ev->props.insert(key);
          if (k.sub->boolean && !*k.sub->boolean) {
            extra.push_back(key);
            ok = false;
            if (!out_) return false;
            continue;
          }
          const Loc child{loc, &key, 0};
          if (!eval(*k.sub, *it, &child, nullptr)) {
            ok = false;
            if (!out_) return false;
          }
        }
        if (!extra.empty()) report_unexpected("additionalProperties", "Additional properties", k, loc, extra);
        return ok;
      }
      case Kw::PropertyNames: {
        if (!v.is_object()) return true;
        bool ok = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
          if (!eval(*k.sub, Value(it.key()), loc, nullptr)) {
            ok = false;
            if (!out_) return false;
          }
        }
        return ok;
      }
      case Kw::DependentSchemas: {
        if (!v.is_object()) return true;
        bool ok = true;
        for (const auto& [name, sub] : k.named) {
          if (!v.contains(name)) continue;
          if (!eval(*sub, v, loc, ev)) {
            ok = false;
            if (!out_) return false;
          }
        }
        return ok;
      }
      case Kw::PrefixItems: {
        if (!v.is_array()) return true;
        bool ok = true;
        for (std::size_t i = 0; i < v.size() && i < k.subs.size(); ++i) {
          if (ev) ev->mark_item(i);
          const Loc child{loc, nullptr, i};
          if (!eval(*k.subs[i], v[i], &child, nullptr)) {
            ok = false;
            if (!out_) return false;
          }
        }
        return ok;
      }
      case Kw::Items: {
        if (!v.is_array()) return true;
        bool ok = true;
        Value extra = Value::array();
        for (std::size_t i = n.prefix_items; i < v.size(); ++i) {
          if (ev) ev->mark_item(i);
          if (k.sub->boolean && !*k.sub->boolean) {
            if (out_) extra.push_back(deep_copy(v[i]));
            ok = false;
            if (!out_) return false;
            continue;
          }
          const Loc child{loc, nullptr, i};
          if (!eval(*k.sub, v[i], &child, nullptr)) {
            ok = false;
            if (!out_) return false;
          }
        }
        if (!extra.empty()) report_unexpected_items("items", "Additional items", k, loc, std::move(extra));
        return ok;
      }
      case Kw::AllOf: {
        bool ok = true;
        for (const Node* sub : k.subs) {
          if (!eval(*sub, v, loc, ev)) {
            ok = false;
            if (!out_) return false;
          }
        }
        return ok;
      }
      case Kw::AnyOf: {
        bool any = false;
        quietly([&] {
          for (const Node* sub : k.subs) {
            Evaluated branch;
            if (eval(*sub, v, loc, ev ? &branch : nullptr)) {
              any = true;
              if (!ev) break;
              ev->merge(branch);
            }
          }
          return true;
        });
        if (any) return true;
        report("anyOf", k.location, loc, nullptr,
               text(v) + " is not valid under any of the schemas listed in the 'anyOf' keyword");
        return false;
      }
      case Kw::OneOf: {
        Value matched = Value::array();
        Evaluated first;
        quietly([&] {
          for (std::size_t i = 0; i < k.subs.size(); ++i) {
            Evaluated branch;
            if (eval(*k.subs[i], v, loc, ev ? &branch : nullptr)) {
              if (matched.empty()) first = std::move(branch);
              matched.push_back(i);
            }
          }
          return true;
        });
        if (matched.size() == 1) {
          if (ev) ev->merge(first);
          return true;
        }
        const bool none = matched.empty();
        report("oneOf", k.location, loc, std::move(matched),
               text(v) + (none ? " is not valid under any of the schemas listed in the 'oneOf' keyword"
                                  : " is valid under more than one of the schemas listed in the 'oneOf' keyword"));
        return false;
      }
      case Kw::Not: {
        const bool inner = quietly([&] { return eval(*k.sub, v, loc, nullptr); });
        if (!inner) return true;
        report("not", k.location, loc, *k.arg,
               text(v) + " should not be valid under " + text(*k.arg));
        return false;
      }
      case Kw::If: {
        Evaluated cond;
        const bool holds = quietly([&] { return eval(*k.sub, v, loc, ev ? &cond : nullptr); });
        if (holds) {
          if (ev) ev->merge(cond);
          return k.then_node ? eval(*k.then_node, v, loc, ev) : true;
        }
        return k.else_node ? eval(*k.else_node, v, loc, ev) : true;
      }
      case Kw::UnevaluatedItems:
      case Kw::UnevaluatedProperties:
        return true;  // handled after the other keywords
    }
    return true;
  }

  bool contains(const Keyword& k, const Value& v, const Loc* loc, Evaluated* ev) {
    if (!v.is_array()) return true;
    std::uint64_t count = 0;
    quietly([&] {
      for (std::size_t i = 0; i < v.size(); ++i) {
        const Loc child{loc, nullptr, i};
        if (eval(*k.sub, v[i], &child, nullptr)) {
          ++count;
          if (ev) ev->mark_item(i);
        }
      }
      return true;
    });
    if (count < k.min_contains) {
      if (!k.min_contains_arg) {
        report("contains", k.location, loc, nullptr,
               "None of " + text(v) + " are valid under the given schema");
      } else {
        report("minContains", k.min_contains_location, loc, *k.min_contains_arg,
               text(v) + " has less than " + std::to_string(k.min_contains) + " matching " +
                   plural(k.min_contains, "item"));
      }
      return false;
    }
    if (k.max_contains && count > *k.max_contains) {
      report("maxContains", k.max_contains_location, loc, *k.max_contains,
             text(v) + " has more than " + std::to_string(*k.max_contains) + " matching " +
                 plural(*k.max_contains, "item"));
      return false;
    }
    return true;
  }

  bool unevaluated(const Keyword& k, const Value& v, const Loc* loc, Evaluated& seen) {
    bool ok = true;
    const bool is_false = k.sub->boolean && !*k.sub->boolean;
    if (k.kind == Kw::UnevaluatedProperties) {
      if (!v.is_object()) return true;
      std::vector<std::string> extra;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (seen.prop(it.key())) continue;
        if (is_false) {
          extra.push_back(it.key());
          ok = false;
          continue;
        }
        const Loc child{loc, &it.key(), 0};
        if (!eval(*k.sub, *it, &child, nullptr)) ok = false;
        if (!ok && !out_) return false;
      }
      if (!extra.empty()) report_unexpected("unevaluatedProperties", "Unevaluated properties", k, loc, extra);
      if (ok) seen.all_props = true;
    } else {
      if (!v.is_array()) return true;
      Value extra = Value::array();
      for (std::size_t i = 0; i < v.size(); ++i) {
        if (seen.item(i)) continue;
        if (is_false) {
          if (out_) extra.push_back(deep_copy(v[i]));
          ok = false;
          continue;
        }
        const Loc child{loc, nullptr, i};
        if (!eval(*k.sub, v[i], &child, nullptr)) ok = false;
        if (!ok && !out_) return false;
      }
      if (!extra.empty()) report_unexpected_items("unevaluatedItems", "Unevaluated items", k, loc, std::move(extra));
      if (ok) seen.all_items = true;
    }
    return ok;
  }

  void report_unexpected(const char* keyword, const char* what, const Keyword& k, const Loc* loc,
                         const std::vector<std::string>& names) {
    std::string list;
    Value params = Value::array();
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i) list += ", ";
      list += "'" + names[i] + "'";
      params.push_back(names[i]);
    }
    report(keyword, k.location, loc, std::move(params),
           std::string(what) + " are not allowed (" + list +
               (names.size() == 1 ? " was unexpected)" : " were unexpected)"));
  }

  void report_unexpected_items(const char* keyword, const char* what, const Keyword& k, const Loc* loc,
                               Value items) {
    std::string list;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i) list += ", ";
      list += text(items[i]);
    }
    const std::size_t n = items.size();
    report(keyword, k.location, loc, std::move(items),
           std::string(what) + " are not allowed (" + list + (n == 1 ? " was unexpected)" : " were unexpected)"));
  }

  std::string enum_list(const Value& options) const {
    if (!out_) return {};
    constexpr std::size_t kShown = 5;
    std::string s;
    const std::size_t n = options.size();
    if (n > kShown + 1) {
      for (std::size_t i = 0; i < kShown; ++i) s += (i ? ", " : "") + text(options[i]);
      return s + " or " + std::to_string(n - kShown) + " other candidates";
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (i) s += i + 1 == n ? " or " : ", ";
      s += text(options[i]);
    }
    return s;
  }

  static bool multiple_of(const Value& v, const Value& d) {
    if (v.is_number_integer() && d.is_number_integer()) {
      const auto wide = [](const Value& x) -> __int128 {
        return x.is_number_unsigned() ? static_cast<__int128>(x.get<std::uint64_t>())
                                      : static_cast<__int128>(x.get<std::int64_t>());
      };
      return wide(v) % wide(d) == 0;
    }
    const double x = v.get<double>(), y = d.get<double>();
    const double q = x / y;
    if (!std::isfinite(q)) return std::isfinite(x) && std::fmod(x, y) == 0;
    return std::fabs(q - std::round(q)) <= 1e-9 * std::max(1.0, std::fabs(q));
  }

  std::vector<Violation>* out_;
  std::vector<const Resource*> scope_;  // the dynamic scope, outermost first
  int depth_ = 0;
  std::uintptr_t stack_base_ = 0;
};

}  // namespace

// ================================================================ Validator and Registry

std::vector<Violation> Validator::violations(const Value& instance) const {
  std::vector<Violation> out;
  Evaluator(&out).eval(*c_->root, instance, nullptr, nullptr);
  return out;
}

bool Validator::is_valid(const Value& instance) const {
  return Evaluator(nullptr).eval(*c_->root, instance, nullptr, nullptr);
}

void Registry::add(std::string address, Value document) {
  while (!address.empty() && address.back() == '#') address.pop_back();
  docs_.emplace_back(std::move(address), std::make_shared<const Value>(std::move(document)));
}

bool Registry::contains(std::string_view address) const {
  for (const auto& d : docs_)
    if (d.first == address) return true;
  return false;
}

error::Result<Validator> Registry::compile(std::string_view address, const CompileOptions& opts) const {
  std::string a(address);
  while (!a.empty() && a.back() == '#') a.pop_back();
  if (!absolute_uri(a)) return error::Failure("invalid schema address " + a);
  auto c = std::make_shared<Compiled>();
  c->options = opts;
  try {
    Compiler compiler(*c, docs_);
    auto root = compiler.compile_root(a);
    if (!root.ok()) return std::move(root).error();
    c->root = *root;
  } catch (const std::exception& e) {
    return error::Failure(std::string("schema compilation failed: ") + e.what());
  }
  return Validator(std::move(c));
}

error::Result<Validator> compile(const Value& schema, const CompileOptions& opts, const Registry* others) {
  Registry r;
  if (others) r = *others;
  std::string address = "urn:vintrel:inline-schema";
  if (schema.is_object()) {
    auto id = schema.find("$id");
    if (id != schema.end() && id->is_string() && absolute_uri(id->get<std::string>()))
      address = strip_fragment(id->get<std::string>());
  }
  r.add(address, schema);
  return r.compile(address, opts);
}

// ================================================================ the embedded registry

std::string schema_uri(std::string_view name) {
  if (name.find("://") != std::string_view::npos) return std::string(name);
  std::string s(kSchemaBase);
  s += name;
  if (!name.ends_with(".schema.json")) s += ".schema.json";
  return s;
}

Store Store::build(const std::vector<std::pair<std::string, std::string>>& files) {
  Store store;
  Registry& registry = store.registry_;
  std::vector<std::string> addresses;
  for (const auto& [path, text] : files) {
    if (!path.ends_with(".schema.json")) continue;
    auto doc = json::parse(text);
    if (!doc.ok()) continue;
    const std::string file = path.substr(path.rfind('/') + 1);
    std::string address = std::string(kSchemaBase) + file;
    if (doc->is_object()) {
      auto id = doc->find("$id");
      if (id != doc->end() && id->is_string()) address = id->get<std::string>();
    }
    while (!address.empty() && address.back() == '#') address.pop_back();
    addresses.push_back(address);
    registry.add(address, std::move(*doc));
  }
  std::string registry_error;
  for (const auto& a : addresses)
    if (!absolute_uri(a)) registry_error = "invalid schema address " + a;
  if (!registry_error.empty()) registry = Registry();
  for (const auto& a : addresses) {
    if (!registry_error.empty()) {
      store.errors_[a] = "schema registry: " + registry_error;
      continue;
    }
    auto v = registry.compile(a);
    if (v.ok()) store.validators_.emplace(a, std::move(*v));
    else store.errors_[a] = v.error().one_line();
  }
  return store;
}

const Validator* Store::find(std::string_view name) const {
  auto it = validators_.find(schema_uri(name));
  return it == validators_.end() ? nullptr : &it->second;
}

std::vector<Violation> Store::violations(std::string_view name, const Value& value) const {
  const std::string address = schema_uri(name);
  if (auto it = validators_.find(address); it != validators_.end()) return it->second.violations(value);
  std::string message = "unknown schema " + address;
  if (auto e = errors_.find(address); e != errors_.end())
    message = "schema " + address + " does not compile: " + e->second;
  return {Violation{"$schema", "", address, nullptr, std::move(message)}};
}

std::vector<SchemaError> Store::validate(std::string_view name, const Value& value) const {
  std::vector<SchemaError> out;
  for (auto& v : violations(name, value)) {
    SchemaError e{v.instance_location.empty() ? "/" : v.instance_location, std::move(v.message)};
    bool seen = false;
    for (const auto& o : out) seen = seen || o == e;
    if (!seen) out.push_back(std::move(e));
  }
  return out;
}

error::ErrorResult<void> Store::assert_valid(std::string_view name, const Value& value,
                                             std::string_view label) const {
  const auto errors = validate(name, value);
  if (errors.empty()) return {};
  std::string address = schema_uri(name);
  if (address.starts_with(kSchemaBase)) address.erase(0, kSchemaBase.size());
  std::string text = std::string(label) + " does not match " + address + ":";
  for (const auto& e : errors) text += "\n  " + e.display();
  return error::Error::usage(std::move(text));
}

const Store& embedded_store() {
  static const Store store = [] {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& path : resources::list("schemas/")) {
      auto data = resources::find(path);
      if (data) files.emplace_back(path, std::string(*data));
    }
    return Store::build(files);
  }();
  return store;
}

std::vector<SchemaError> validate(std::string_view name, const Value& value) {
  return embedded_store().validate(name, value);
}

std::vector<Violation> violations(std::string_view name, const Value& value) {
  return embedded_store().violations(name, value);
}

error::ErrorResult<void> assert_valid(std::string_view name, const Value& value,
                                      std::string_view label) {
  return embedded_store().assert_valid(name, value, label);
}

const Validator* embedded(std::string_view name) { return embedded_store().find(name); }

}  // namespace vintrel_core::schema
