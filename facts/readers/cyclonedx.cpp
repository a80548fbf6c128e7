/*
 * Turns CycloneDX JSON into packages by key, then compares the two sides of a batch. `read_sbom`
 * takes the root members from a forward cursor, `walk` collects components at every depth,
 * `package_of` shapes each one when its object closes, and `merge_into` joins those that share a
 * key. `parse_cyclonedx` runs this for one document; `facts` merges the parsed documents of each
 * side and compares them. The key alone decides whether two entries are the same package, so
 * changing how it is built changes what is reported as added, removed or modified.
 */
#include "facts/readers/cyclonedx.hpp"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "facts/readers/json_stream.hpp"
#include "facts/util.hpp"
#include "core/text.hpp"

namespace vintrel_facts::readers::cyclonedx {

namespace error = vintrel_core::error;

namespace {

using json_stream::Cursor;
using Kind = Cursor::Kind;

// The members of one component read so far.
struct Component {
  // Held as raw values whatever their JSON type; `package_of` checks the types, so a wrongly typed
  // optional member counts as absent instead of failing the read.
  Value name, group, version, scope, purl;
};

// Nothing when the name is missing or not a string: such a component is left out without an error.
std::optional<std::pair<std::string, BomPackage>> package_of(const Component& c) {
  if (!c.name.is_string()) return std::nullopt;
  BomPackage p;
  p.name = c.name.get<std::string>();
  if (c.group.is_string() && !c.group.get_ref<const std::string&>().empty()) {
    p.name = c.group.get<std::string>() + "/" + p.name;
  }
  p.ecosystem = "unknown";
  if (c.purl.is_string()) {
    p.purl = c.purl.get<std::string>();
    const std::string& s = *p.purl;
    if (s.rfind("pkg:", 0) == 0) {
      const auto slash = s.find('/', 4);
      if (slash != std::string::npos && slash > 4) p.ecosystem = s.substr(4, slash - 4);
    }
  }
  p.scope = c.scope.is_string() ? c.scope.get<std::string>() : std::string("required");
  // A missing version goes in as an empty string, so the set is never empty and a package that
  // gains a version later shows as modified.
  p.versions.insert(c.version.is_string() ? c.version.get<std::string>() : std::string());
  // An empty purl falls back to the name. A package with a purl on one side only has two different
  // keys, and so counts as one removed and one added.
  std::string key = p.purl && !p.purl->empty() ? purl_key(*p.purl) : p.name;
  return std::make_pair(std::move(key), std::move(p));
}

struct Read {
  bool object = false;
  Value bom_format;
  // Starts true so that a document with no "components" member gives an empty map, not a failure.
  bool components_list = true;
  // Components in walk order (depth first, a component before its own components).
  std::vector<std::optional<std::pair<std::string, BomPackage>>> found;
};

// Walks the components array the cursor stands on, nested ones included, with a stack.
error::Result<void, error::JsonError> walk(Cursor& c, Read& r) {
  // One open array or object. `slot`, `comp` and `nested` matter for objects only; `slot` is the
  // object's place in `Read::found`.
  struct Frame {
    bool array;
    std::size_t slot = 0;
    Component comp;
    bool nested = false;  // a "components" key was met
  };
  std::vector<Frame> stack;
  VINTREL_CHECK(c.begin_array());
  stack.push_back(Frame{true, 0, {}, false});
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.array) {
      VINTREL_TRY(bool more, c.next_element());
      if (!more) {
        stack.pop_back();
        continue;
      }
      VINTREL_TRY(auto kind, c.peek());
      if (kind != Kind::Object) {
        VINTREL_CHECK(c.skip());
        continue;
      }
      VINTREL_CHECK(c.begin_object());
      // The slot is taken before the members are read, as the package is known only when the
      // object closes. With B nested in A, A holds slot 0 and B slot 1, though B is filled first.
      r.found.emplace_back();
      stack.push_back(Frame{false, r.found.size() - 1, {}, false});
      continue;
    }
    VINTREL_TRY(auto key, c.next_key());
    if (!key) {
      r.found[top.slot] = package_of(top.comp);
      stack.pop_back();
      continue;
    }
    Value* slot = *key == "name"      ? &top.comp.name
                  : *key == "group"   ? &top.comp.group
                  : *key == "version" ? &top.comp.version
                  : *key == "scope"   ? &top.comp.scope
                  : *key == "purl"    ? &top.comp.purl
                                      : nullptr;
    if (slot) {
      VINTREL_TRY(*slot, c.value());
    } else if (*key == "components") {
      // A repeated key: the last value wins, so what the earlier one added goes.
      if (top.nested) r.found.resize(top.slot + 1);
      // Slots past `top.slot` can only come from this component's own list, since no sibling is
      // read before it closes; that is why cutting back to it is enough.
      top.nested = true;
      VINTREL_TRY(auto kind, c.peek());
      if (kind == Kind::Array) {
        VINTREL_CHECK(c.begin_array());
        stack.push_back(Frame{true, 0, {}, false});  // `top` is not used past this point
      } else {
        VINTREL_CHECK(c.skip());
      }
    } else {
      VINTREL_CHECK(c.skip());
    }
  }
  return {};
}

error::Result<Read, error::JsonError> read_sbom(std::string_view text) {
  Read r;
  Cursor c(text);
  VINTREL_TRY(r.object, json_stream::each_root_member(
                            c, [&](Cursor& c, const std::string& key) -> error::Result<void, error::JsonError> {
                              if (key == "bomFormat") {
                                VINTREL_TRY(r.bom_format, c.value());
                              } else if (key == "components") {
                                // The last "components" of the root wins too: a list followed by a
                                // string leaves nothing found and `components_list` false.
                                r.found.clear();
                                VINTREL_TRY(auto k, c.peek());
                                r.components_list = k == Kind::Array;
                                if (k == Kind::Array) {
                                  VINTREL_CHECK(walk(c, r));
                                } else {
                                  VINTREL_CHECK(c.skip());
                                }
                              } else {
                                VINTREL_CHECK(c.skip());
                              }
                              return {};
                            }));
  VINTREL_CHECK(c.finish());
  return r;
}

// `index` holds positions, not pointers, because `map` may reallocate as it grows. For a key
// already there only the versions are added; name, scope, ecosystem and purl stay those of the
// first one met.
void merge_into(PackageMap& map, std::unordered_map<std::string, std::size_t>& index, const std::string& key,
                const BomPackage& p) {
  auto [it, fresh] = index.try_emplace(key, map.size());
  if (fresh) map.emplace_back(key, p);
  else map[it->second].second.versions.insert(p.versions.begin(), p.versions.end());
}

}  // namespace

std::string purl_key(std::string_view purl) {
  // Qualifiers go first, as a "/" inside them would hide the version: in "pkg:npm/x@1?u=a/b" the
  // last slash comes after the "@".
  std::string s(purl.substr(0, purl.find_first_of("?#")));
  const auto slash = s.rfind('/');
  const auto at = s.rfind('@');
  if (at != std::string::npos && (slash == std::string::npos || at > slash)) s.erase(at);
  return s;
}

error::ErrorResult<PackageMap> parse_cyclonedx(std::string_view text) {
  auto read = read_sbom(text);
  if (!read.ok()) return json_stream::not_json(read.error());
  const Read& r = read.value();
  // Checked after the whole read, since "bomFormat" may come after "components". Broken JSON is
  // therefore reported ahead of a wrong format.
  if (!r.object || !(r.bom_format.is_string() && r.bom_format.get<std::string>() == "CycloneDX")) {
    return error::Error::tool("not a CycloneDX JSON SBOM: bomFormat is not \"CycloneDX\"");
  }
  if (!r.components_list) return error::Error::tool("components is not a list");
  PackageMap map;
  std::unordered_map<std::string, std::size_t> index;
  for (const auto& f : r.found) {
    if (f) merge_into(map, index, f->first, f->second);
  }
  return map;
}

std::vector<FactDraft> facts(const std::vector<Parsed<PackageMap>>& sboms, const ReaderContext& ctx,
                             const std::vector<ReaderInput>& inputs) {
  std::vector<const Parsed<PackageMap>*> base, head;
  for (const auto& s : sboms) {
    (s.input->side == Side::Base ? base : head).push_back(&s);
  }
  // Without a head SBOM there is nothing to report, even when a base one was read.
  if (head.empty()) return {};
  if (base.empty()) {
    std::string unread;
    for (const auto& in : inputs) {
      if (in.side == Side::Base) unread += (unread.empty() ? "" : ", ") + in.path;
    }
    // Unread base inputs take precedence over the context's reason, and the context's tool is
    // passed on only when there are none.
    const std::string why =
        !unread.empty() ? "the base SBOM " + unread + " is unreadable" : ctx.missing_base.value_or("none was produced");
    return {unavailable(ctx, "no base SBOM to compare with: " + why, ".",
                        unread.empty() ? ctx.missing_base_tool : nullptr)};
  }
  auto merge_side = [](const std::vector<const Parsed<PackageMap>*>& side) {
    PackageMap map;
    std::unordered_map<std::string, std::size_t> index;
    for (const auto* s : side) {
      for (const auto& [key, p] : s->value) merge_into(map, index, key, p);
    }
    return map;
  };
  const PackageMap h = merge_side(head), b = merge_side(base);
  // These maps point into `h` and `b`, which must outlive them and stay unchanged.
  std::map<std::string, const BomPackage*> hm, bm;
  for (const auto& [k, p] : h) hm[k] = &p;
  for (const auto& [k, p] : b) bm[k] = &p;
  std::string manifest;
  for (const auto* s : head) {
    if (!manifest.empty()) manifest += ", ";
    manifest += s->input->path;
  }
  // Nothing on either side compares nothing: an SBOM tool that listed no component is no proof
  // that no dependency changed.
  if (h.empty() && b.empty()) {
    std::string all;
    for (const auto& s : sboms) all += (all.empty() ? "" : ", ") + s.input->path;
    return {unavailable(ctx, "the SBOMs of base and head list no component (" + all + "): nothing to compare", ".")};
  }
  std::vector<std::pair<std::string, std::string>> keys;  // name, key
  // Head keys first, then those found only in base, so each key is listed once and a package on
  // both sides sorts under its head name.
  for (const auto& [k, p] : hm) keys.emplace_back(p->name, k);
  for (const auto& [k, p] : bm) {
    if (!hm.count(k)) keys.emplace_back(p->name, k);
  }
  std::sort(keys.begin(), keys.end(), [](const auto& x, const auto& y) {
    const auto c = util::locale_cmp(x.first, y.first);
    if (c != 0) return c < 0;
    // The key breaks ties between packages of the same name, such as one name in two ecosystems.
    return util::locale_cmp(x.second, y.second) < 0;
  });
  std::vector<FactDraft> out;
  for (const auto& [name, key] : keys) {
    const auto hi = hm.find(key);
    const auto bi = bm.find(key);
    const BomPackage* hp = hi == hm.end() ? nullptr : hi->second;
    const BomPackage* bp = bi == bm.end() ? nullptr : bi->second;
    FactDraft f;
    f.kind = FactKind::Dependency;
    f.source.path = ".";
    f.tool = "cyclonedx";
    // The head's entry describes a package present on both sides; the base's is used only for a
    // removed one.
    const BomPackage* p = hp ? hp : bp;
    if (hp && bp) {
      const auto before = vintrel_core::text::join(bp->versions, ", "),
                 after = vintrel_core::text::join(hp->versions, ", ");
      // Versions are sorted sets, so the order and repeats in the reports do not matter: "2.0"
      // then "1.0" equals "1.0, 2.0". A change of scope alone gives no fact.
      if (before == after) continue;
      f.change = vintrel_core::model::Change::Modified;
      f.before = before;
      f.after = after;
      f.severity_hint = vintrel_core::model::SeverityHint::Info;
    } else if (bp) {
      f.change = vintrel_core::model::Change::Removed;
      f.before = vintrel_core::text::join(bp->versions, ", ");
      f.after = Value();
      f.severity_hint = vintrel_core::model::SeverityHint::Dangerous;
    } else {
      f.change = vintrel_core::model::Change::Added;
      f.before = Value();
      f.after = vintrel_core::text::join(hp->versions, ", ");
      f.severity_hint = vintrel_core::model::SeverityHint::Info;
    }
    f.subject = p->name;
    Value data = Value::object();
    // Names the head SBOMs for removed packages as well, although those appear only in base.
    data["manifest"] = manifest;
    data["section"] = p->scope;
    data["ecosystem"] = p->ecosystem;
    if (p->purl) data["purl"] = *p->purl;
    f.data = std::move(data);
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace vintrel_facts::readers::cyclonedx
