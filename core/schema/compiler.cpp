#include "core/schema/compiler.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>

#include "core/parallel.hpp"
#include "core/schema/uri.hpp"
#include "core/schema/values.hpp"
#include "core/text.hpp"

namespace vintrel_core::schema::detail {

namespace {

// What a keyword holds for the index: one subschema, an array of them, a map of them, or none.
enum class Holds { None, One, ArrayOf, MapOf };

Holds holds(std::string_view key) {
  // By length first: most keys of a schema hold no subschema, and are told apart at once.
  switch (key.size()) {
    case 2: return key == "if" ? Holds::One : Holds::None;
    case 3: return key == "not" ? Holds::One : Holds::None;
    case 4: return key == "then" || key == "else" ? Holds::One : Holds::None;
    case 5:
      if (key == "items") return Holds::One;
      if (key == "allOf" || key == "anyOf" || key == "oneOf") return Holds::ArrayOf;
      return key == "$defs" ? Holds::MapOf : Holds::None;
    case 8: return key == "contains" ? Holds::One : Holds::None;
    case 10: return key == "properties" ? Holds::MapOf : Holds::None;
    case 11:
      if (key == "prefixItems") return Holds::ArrayOf;
      return key == "definitions" ? Holds::MapOf : Holds::None;
    case 13: return key == "propertyNames" || key == "contentSchema" ? Holds::One : Holds::None;
    case 16:
      if (key == "unevaluatedItems") return Holds::One;
      return key == "dependentSchemas" ? Holds::MapOf : Holds::None;
    case 17: return key == "patternProperties" ? Holds::MapOf : Holds::None;
    case 20: return key == "additionalProperties" ? Holds::One : Holds::None;
    case 21: return key == "unevaluatedProperties" ? Holds::One : Holds::None;
    default: return Holds::None;
  }
}

struct Target {
  const Value* schema;
  std::string base;  // base URI of the schema itself (its own $id applied)
};

// The schema object whose keywords are being compiled, and its node.
struct Site {
  const Value& schema;
  const std::string& base;
  const std::string& location;
  Node& node;
};

class Compiler {
 public:
  Compiler(Compiled& out, const Documents& docs) : out_(out) {
    for (const auto& d : docs) {
      if (d.value) {
        out_.documents.push_back(d.value);
        for (const auto& [at, text] : d.in_place) in_place_.emplace(at, InPlace{text.get(), nullptr, false});
        index(*d.value, d.address, true);
      } else if (resources_.emplace(d.address, Target{nullptr, d.address}).second) {
        // Held in place by its address alone until a reference needs it.
        deferred_.emplace(d.address, d.deferred.get());
      }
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
    // The dynamic anchors of every resource met; compiling them may meet more resources. A
    // resource already given its anchors by an earlier part keeps them.
    for (; anchored_ < out_.resources.size(); ++anchored_) {
      Resource& r = out_.resources[anchored_];
      auto it = dynamic_anchors_.find(r.uri);
      if (it == dynamic_anchors_.end()) continue;
      for (const auto& [name, target] : it->second)
        r.dynamic_anchors.emplace_back(name, compile(*target.schema, target.base, r.uri + "#" + name));
    }
    if (!error_.empty()) return error::Failure(error_);
    return n;
  }

  // Whether the absolute address `full` resolves to a schema value.
  bool resolves(const std::string& full) { return resolve_absolute(full).has_value(); }

  // The keyword families. Each compiles keyword `k` (its kind set) of `site`; false leaves it
  // out of the node: a keyword that asserts nothing here, or a fault already recorded.
  bool reference(const Site& site, Keyword& k);
  bool value(const Site& site, Keyword& k);
  bool limit(const Site& site, Keyword& k);
  bool text(const Site& site, Keyword& k);
  bool names(const Site& site, Keyword& k);
  bool subschemas(const Site& site, Keyword& k);

 private:
  // The base URI of `s`: `base` with its own $id applied, held in `own` when it has one.
  static const std::string& with_id(const Value& s, const std::string& base, std::string& own) {
    if (s.is_object()) {
      auto id = s.find("$id");
      if (id != s.end() && id->is_string()) return own = strip_fragment(resolve_uri(base, id->get<std::string>()));
    }
    return base;
  }

  // Registers every resource ($id) and anchor of a document.
  void index(const Value& s, const std::string& parent_base, bool root) {
    if (!s.is_object()) {
      if (root) resources_.emplace(parent_base, Target{&s, parent_base});
      return;
    }
    const Value* id = nullptr;
    const Value* anchor = nullptr;
    const Value* dynamic = nullptr;
    for (auto it = s.begin(); it != s.end(); ++it) {
      const std::string& k = it.key();
      if (k.empty() || k[0] != '$') continue;
      if (k == "$id") id = &*it;
      else if (k == "$anchor") anchor = &*it;
      else if (k == "$dynamicAnchor") dynamic = &*it;
    }
    std::string own;
    if (id && id->is_string()) own = strip_fragment(resolve_uri(parent_base, id->get<std::string>()));
    const std::string& base = id && id->is_string() ? own : parent_base;
    if (root || base != parent_base) resources_.emplace(base, Target{&s, base});
    if (root && base != parent_base) resources_.emplace(parent_base, Target{&s, base});
    for (const Value* a : {anchor, dynamic})
      if (a && a->is_string()) anchors_.emplace(base + "#" + a->get<std::string>(), Target{&s, base});
    if (dynamic && dynamic->is_string())
      dynamic_anchors_[base].emplace_back(dynamic->get<std::string>(), Target{&s, base});
    for (auto it = s.begin(); it != s.end(); ++it) {
      switch (holds(it.key())) {
        case Holds::One: index(*it, base, false); break;
        case Holds::ArrayOf:
          if (it->is_array())
            for (const auto& e : *it) index(e, base, false);
          break;
        case Holds::MapOf:
          if (it->is_object())
            for (const auto& e : *it) index(e, base, false);
          break;
        case Holds::None: break;
      }
    }
  }

  // Reads the deferred document held at `uri`, if any, and indexes it in its place.
  void read_deferred(const std::string& uri) {
    const auto it = deferred_.find(uri);
    if (it == deferred_.end()) return;
    const DeferredText* text = it->second;
    deferred_.erase(it);
    resources_.erase(uri);
    const auto& doc = text->document();
    if (!doc) return;
    out_.documents.push_back(doc);
    index(*doc, uri, true);
  }

  void fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
  }

  // `v`, or the value of the member it holds the place of, read and indexed when first
  // reached; null when that one does not parse or declares what must have been indexed before.
  const Value* read_in_place(const Value* v) {
    if (in_place_.empty()) return v;
    const auto it = in_place_.find(v);
    if (it == in_place_.end()) return v;
    InPlace& p = it->second;
    if (p.read || p.failed) return p.read;
    const auto& doc = p.text->document();
    if (!doc) {
      p.failed = true;
      fail("a part of the schema read when first reached is not JSON");
      return nullptr;
    }
    // Its own $id or anchors would have been unknown to the references resolved before.
    const std::size_t resources = resources_.size(), anchors = anchors_.size(), dynamic = dynamic_anchors_.size();
    index(*doc, "urn:vintrel:unread", false);
    if (resources_.size() != resources || anchors_.size() != anchors || dynamic_anchors_.size() != dynamic) {
      p.failed = true;
      fail("a part of the schema read when first reached declares $id or an anchor");
      return nullptr;
    }
    out_.documents.push_back(doc);
    p.read = doc.get();
    return p.read;
  }

  // The schema a reference denotes.
  std::optional<Target> resolve(const std::string& ref, const std::string& base) {
    return resolve_absolute(resolve_uri(base, ref));
  }
  // The schema at the absolute address `full` (a reference resolved against its base).
  std::optional<Target> resolve_absolute(const std::string& full) {
    const std::size_t hash = full.find('#');
    const std::string uri = full.substr(0, hash);
    const std::string fragment = hash == std::string::npos ? "" : full.substr(hash + 1);
    read_deferred(uri);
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
    const std::string pointer = text::percent_decode(fragment);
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
      t.schema = read_in_place(t.schema);
      if (!t.schema) return std::nullopt;
      std::string own;
      if (&with_id(*t.schema, t.base, own) == &own) t.base = std::move(own);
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

  std::shared_ptr<const re2::RE2> regex(const std::string& pattern, const std::string& where) {
    std::string error;
    auto re = compile_pattern(pattern, error);
    if (!re) fail("invalid pattern \"" + pattern + "\" at " + where + ": " + error);
    return re;
  }

  Resource* resource(const std::string& uri) {
    auto it = resource_of_.find(uri);
    if (it != resource_of_.end()) return it->second;
    Resource& r = out_.resources.emplace_back();
    r.uri = uri;
    resource_of_.emplace(uri, &r);
    return &r;
  }

  Node* compile(const Value& s, const std::string& base, std::string location);

  // A subschema of `site`, under its own base when it has an $id.
  Node* sub(const Site& site, const Value& v, std::string loc) {
    std::string own;
    return compile(v, with_id(v, site.base, own), std::move(loc));
  }
  // Records a malformed keyword; always false, for the families to return.
  bool bad(const Site& site, std::string_view key) {
    fail("invalid keyword " + std::string(key) + " at " + site.location);
    return false;
  }
  static std::string child_location(const Site& site, std::string_view seg) {
    return site.location + "/" + escape_segment(seg);
  }

  Compiled& out_;
  std::map<std::string, Target> resources_;  // a deferred document not read yet: no schema
  std::map<std::string, const DeferredText*> deferred_;
  std::map<std::string, Target> anchors_;
  std::map<std::string, std::vector<std::pair<std::string, Target>>> dynamic_anchors_;
  std::map<std::string, Resource*> resource_of_;
  // The members of the documents left unread, by the null that holds their place.
  struct InPlace {
    const DeferredText* text;
    const Value* read;
    bool failed = false;
  };
  std::unordered_map<const Value*, InPlace> in_place_;
  std::unordered_map<const Value*, Node*> cache_;
  std::unordered_map<std::string, Target> resolved_;  // the targets of references, by absolute address
  std::size_t anchored_ = 0;                          // the resources whose dynamic anchors are compiled
  std::string error_;
};

struct Entry {
  Kw kind;
  bool (Compiler::*family)(const Site&, Keyword&);
};

// The keywords that take part in validation; the others are annotations, $defs (compiled when
// referenced) or unknown, and are skipped.
const std::map<std::string_view, Entry> kKeywords = {
    {"$ref", {Kw::Ref, &Compiler::reference}},
    {"$dynamicRef", {Kw::Ref, &Compiler::reference}},
    {"type", {Kw::Type, &Compiler::value}},
    {"enum", {Kw::Enum, &Compiler::value}},
    {"const", {Kw::Const, &Compiler::value}},
    {"multipleOf", {Kw::MultipleOf, &Compiler::value}},
    {"maximum", {Kw::Maximum, &Compiler::value}},
    {"exclusiveMaximum", {Kw::ExclusiveMaximum, &Compiler::value}},
    {"minimum", {Kw::Minimum, &Compiler::value}},
    {"exclusiveMinimum", {Kw::ExclusiveMinimum, &Compiler::value}},
    {"maxLength", {Kw::MaxLength, &Compiler::limit}},
    {"minLength", {Kw::MinLength, &Compiler::limit}},
    {"maxItems", {Kw::MaxItems, &Compiler::limit}},
    {"minItems", {Kw::MinItems, &Compiler::limit}},
    {"maxProperties", {Kw::MaxProperties, &Compiler::limit}},
    {"minProperties", {Kw::MinProperties, &Compiler::limit}},
    {"uniqueItems", {Kw::UniqueItems, &Compiler::limit}},
    {"pattern", {Kw::Pattern, &Compiler::text}},
    {"format", {Kw::Format, &Compiler::text}},
    {"required", {Kw::Required, &Compiler::names}},
    {"dependentRequired", {Kw::DependentRequired, &Compiler::names}},
    {"contains", {Kw::Contains, &Compiler::subschemas}},
    {"properties", {Kw::Properties, &Compiler::subschemas}},
    {"dependentSchemas", {Kw::DependentSchemas, &Compiler::subschemas}},
    {"patternProperties", {Kw::PatternProperties, &Compiler::subschemas}},
    {"additionalProperties", {Kw::AdditionalProperties, &Compiler::subschemas}},
    {"propertyNames", {Kw::PropertyNames, &Compiler::subschemas}},
    {"items", {Kw::Items, &Compiler::subschemas}},
    {"not", {Kw::Not, &Compiler::subschemas}},
    {"unevaluatedItems", {Kw::UnevaluatedItems, &Compiler::subschemas}},
    {"unevaluatedProperties", {Kw::UnevaluatedProperties, &Compiler::subschemas}},
    {"prefixItems", {Kw::PrefixItems, &Compiler::subschemas}},
    {"allOf", {Kw::AllOf, &Compiler::subschemas}},
    {"anyOf", {Kw::AnyOf, &Compiler::subschemas}},
    {"oneOf", {Kw::OneOf, &Compiler::subschemas}},
    {"if", {Kw::If, &Compiler::subschemas}},
};

Node* Compiler::compile(const Value& held, const std::string& base, std::string location) {
  const Value* read = read_in_place(&held);
  const Value& s = read ? *read : held;
  if (auto it = cache_.find(&s); it != cache_.end()) return it->second;
  Node& n = out_.nodes.emplace_back();
  cache_.emplace(&s, &n);
  n.location = std::move(location);
  n.resource = resource(base);
  if (s.is_boolean()) {
    n.boolean = s.get<bool>();
    return &n;
  }
  if (!s.is_object()) {
    fail("a schema must be an object or a boolean at " + n.location);
    n.boolean = true;
    return &n;
  }
  const Site site{s, base, n.location, n};
  n.keywords.reserve(s.size());
  for (auto it = s.begin(); it != s.end(); ++it) {
    const auto entry = kKeywords.find(it.key());
    if (entry == kKeywords.end()) continue;
    Keyword k;
    k.kind = entry->second.kind;
    k.name = it.key();
    k.node_location = &n.location;
    k.arg = &*it;
    if ((this->*entry->second.family)(site, k)) n.keywords.push_back(std::move(k));
  }
  for (const Keyword& k : n.keywords) {
    if (k.kind == Kw::Properties) n.properties = &k;
    if (k.kind == Kw::PatternProperties) n.pattern_properties = &k;
  }
  return &n;
}

// $ref, and $dynamicRef: dynamic only when its target itself declares the anchor it names.
bool Compiler::reference(const Site& site, Keyword& k) {
  const Value& arg = *k.arg;
  if (!arg.is_string()) return bad(site, k.name);
  const std::string target = resolve_uri(site.base, arg.get<std::string>());
  // Many references name one target: each is resolved once.
  auto known = resolved_.find(target);
  if (known == resolved_.end()) {
    auto found = resolve_absolute(target);
    if (!found) {
      fail("unresolvable reference " + arg.get<std::string>() + " at " + site.location);
      return false;
    }
    known = resolved_.emplace(target, std::move(*found)).first;
  }
  const Target* t = &known->second;
  k.sub = compile(*t->schema, t->base, target.find('#') == std::string::npos ? target + "#" : target);
  if (k.name == "$dynamicRef") {
    const std::size_t hash = target.find('#');
    const std::string name = hash == std::string::npos ? "" : target.substr(hash + 1);
    auto own = t->schema->is_object() ? t->schema->find("$dynamicAnchor") : t->schema->end();
    if (!name.empty() && name[0] != '/' && own != t->schema->end() && *own == name) {
      k.kind = Kw::DynamicRef;
      k.dynamic_anchor = name;
    }
  }
  return true;
}

// type, enum, const, multipleOf and the bounds.
bool Compiler::value(const Site& site, Keyword& k) {
  const Value& arg = *k.arg;
  switch (k.kind) {
    case Kw::Type: {
      const auto add = [&](const Value& t) {
        auto b = t.is_string() ? type_bit(t.get<std::string>()) : std::nullopt;
        if (!b) return false;
        k.types |= *b;
        return true;
      };
      bool ok = arg.is_array() ? true : add(arg);
      if (arg.is_array())
        for (const auto& t : arg) ok = ok && add(t);
      return ok || bad(site, k.name);
    }
    case Kw::Enum: return arg.is_array() || bad(site, k.name);
    case Kw::Const: return true;
    default:  // multipleOf, maximum, exclusiveMaximum, minimum, exclusiveMinimum
      if (!arg.is_number()) return bad(site, k.name);
      if (k.kind == Kw::MultipleOf && compare_numbers(arg, Value(0)) <= 0) return bad(site, k.name);
      return true;
  }
}

// The length, item and property counts, and uniqueItems (left out when false).
bool Compiler::limit(const Site& site, Keyword& k) {
  const Value& arg = *k.arg;
  if (k.kind == Kw::UniqueItems) {
    if (!arg.is_boolean()) return bad(site, k.name);
    return arg.get<bool>();
  }
  auto c = count_of(arg);
  if (!c) return bad(site, k.name);
  k.count = *c;
  return true;
}

// pattern, and format (left out when formats are only annotations).
bool Compiler::text(const Site& site, Keyword& k) {
  const Value& arg = *k.arg;
  if (!arg.is_string()) return bad(site, k.name);
  if (k.kind == Kw::Format) return out_.options.format != FormatMode::Annotate;
  k.re = regex(arg.get<std::string>(), k.location());
  return k.re != nullptr;
}

// required and dependentRequired: lists of property names.
bool Compiler::names(const Site& site, Keyword& k) {
  const Value& arg = *k.arg;
  const auto all_texts = [](const Value& list) {
    bool ok = true;
    for (const auto& r : list) ok = ok && r.is_string();
    return ok;
  };
  if (k.kind == Kw::Required) return (arg.is_array() && all_texts(arg)) || bad(site, k.name);
  if (!arg.is_object()) return bad(site, k.name);
  bool ok = true;
  for (const auto& list : arg) ok = ok && list.is_array() && all_texts(list);
  return ok || bad(site, k.name);
}

// The keywords that apply subschemas.
bool Compiler::subschemas(const Site& site, Keyword& k) {
  const Value& arg = *k.arg;
  Node& n = site.node;
  const std::string location = k.location();
  switch (k.kind) {
    case Kw::Contains: {
      k.sub = sub(site, arg, location);
      if (auto m = site.schema.find("minContains"); m != site.schema.end()) {
        auto c = count_of(*m);
        if (!c) return bad(site, "minContains");
        k.min_contains = *c;
        k.min_contains_arg = &*m;
      }
      if (auto m = site.schema.find("maxContains"); m != site.schema.end()) {
        auto c = count_of(*m);
        if (!c) return bad(site, "maxContains");
        k.max_contains = *c;
      }
      return true;
    }
    case Kw::Properties:
    case Kw::DependentSchemas:
      if (!arg.is_object()) return bad(site, k.name);
      for (auto p = arg.begin(); p != arg.end(); ++p)
        k.named.emplace_back(p.key(), sub(site, *p, location + "/" + escape_segment(p.key())));
      return true;
    case Kw::PatternProperties:
      if (!arg.is_object()) return bad(site, k.name);
      for (auto p = arg.begin(); p != arg.end(); ++p) {
        const std::string loc = location + "/" + escape_segment(p.key());
        auto re = regex(p.key(), loc);
        if (!re) return false;
        k.patterns.emplace_back(std::move(re), sub(site, *p, loc));
      }
      return true;
    case Kw::PrefixItems:
    case Kw::AllOf:
    case Kw::AnyOf:
    case Kw::OneOf:
      if (!arg.is_array() || arg.empty()) return bad(site, k.name);
      for (std::size_t i = 0; i < arg.size(); ++i)
        k.subs.push_back(sub(site, arg[i], location + "/" + std::to_string(i)));
      if (k.kind == Kw::PrefixItems) {
        n.prefix_items = arg.size();
        n.has_prefix_items = true;
      }
      return true;
    case Kw::If:
      k.sub = sub(site, arg, location);
      if (auto t = site.schema.find("then"); t != site.schema.end())
        k.then_node = sub(site, *t, child_location(site, "then"));
      if (auto e = site.schema.find("else"); e != site.schema.end())
        k.else_node = sub(site, *e, child_location(site, "else"));
      return true;
    default:  // additionalProperties, propertyNames, items, not, unevaluatedItems, unevaluatedProperties
      k.sub = sub(site, arg, location);
      if (k.kind == Kw::UnevaluatedItems || k.kind == Kw::UnevaluatedProperties) n.unevaluated = true;
      return true;
  }
}

}  // namespace

std::string Keyword::location() const { return *node_location + "/" + escape_segment(name); }

std::string Keyword::sibling_location(std::string_view key) const { return *node_location + "/" + escape_segment(key); }

const std::shared_ptr<const Value>& DeferredText::document() const {
  once_.call([this] {
    auto doc = json::parse(text_);
    if (doc.ok()) document_ = std::make_shared<const Value>(std::move(*doc));
  });
  return document_;
}

error::Result<Node*> compile_schema(Compiled& out, const Documents& docs, std::string_view address) {
  Compiler compiler(out, docs);
  return compiler.compile_root(address);
}

struct PartCompiler::State {
  Compiler compiler;
};

PartCompiler::PartCompiler(Compiled& out, const Documents& docs) : state_(new State{Compiler(out, docs)}) {}

PartCompiler::~PartCompiler() = default;

error::Result<Node*> PartCompiler::compile(std::string_view address) { return state_->compiler.compile_root(address); }

bool PartCompiler::resolves(std::string_view address) { return state_->compiler.resolves(std::string(address)); }

}  // namespace vintrel_core::schema::detail
