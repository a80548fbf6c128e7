// The rule engine: the indexes of one call, the identity rules and the walk over the whole
// document that carries the location and provenance rules, then every group in its order.
#include "view/rules.hpp"
#include "view/rules/context.hpp"

namespace vintrel_view::rules {

namespace detail {

std::string_view collection_name(std::string_view name) {
  for (auto c : kCollections)
    if (c == name) return c;
  return {};
}

bool is_fact_id(std::string_view s) {
  if (s.size() < 3 || s[0] != 'F' || s[1] != '-') return false;
  for (char ch : s.substr(2))
    if (!((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-')) return false;
  return true;
}

bool Context::is_id(std::string_view collection, const Value* v) const {
  if (!v) return false;
  auto it = ids.find(collection);
  return it != ids.end() && it->second.count(js::key(v)) > 0;
}

void Context::ref_check(std::string_view rule, std::string path, std::string_view collection, const Value* v,
                        std::string_view suffix, Severity s) {
  if (is_id(collection, v)) return;
  Diagnostic d = Diagnostic::make(rule, s, std::move(path),
                                  js::stringify(v) + " is not a " + std::string(collection) + " id" + std::string(suffix));
  d.collection = collection_name(collection);
  out.push_back(std::move(d));
}

bool Context::prov_target(const Value* v) const {
  if (prov_targets.count(js::key(v))) return true;
  const std::string shown = js::display(v);
  return is_fact_id(shown) && (!opts.facts || opts.facts->count(shown) > 0);
}

namespace {

void identity(Context& c) {
  for (auto name : kCollections) {
    auto& set = c.ids[name];
    const Value* list = c.array(name);
    if (!list) continue;
    for (std::size_t i = 0; i < list->size(); ++i) {
      const Value& item = (*list)[i];
      const Value* id = get(&item, "id");
      if (!id) continue;
      const std::string k = js::key(id);
      const std::string path = at("/" + std::string(name), i);
      if (set.count(k)) c.error("R01", path, "duplicate id " + js::display(id) + " in " + std::string(name));
      set[k] = &item;
      auto owner = c.owner.find(k);
      if (owner != c.owner.end() && owner->second != name)
        c.error("R02", path,
                "id " + js::display(id) + " also used in " + std::string(owner->second) +
                    " (ids must be unique across collections)");
      c.owner[k] = name;
    }
  }
}

void file_paths(Context& c) {
  const Value* files = c.array("files");
  if (!files) return;
  for (std::size_t i = 0; i < files->size(); ++i) {
    const Value* f = &(*files)[i];
    const Value* path = get(f, "path");
    const std::string k = js::key(path);
    if (c.files.count(k)) c.error("R01", at("/files", i), "duplicate path " + js::display(path));
    c.files[k] = f;
  }
}

}  // namespace

const ShownLines& Context::shown_lines(const std::string& key, const Value* file) {
  auto [it, added] = shown.try_emplace(key);
  if (!added) return it->second;
  ShownLines& lines = it->second;
  for (const auto& h : elements(get(file, "hunks"))) {
    if (!h.is_object()) continue;
    for (const auto& l : elements(get(&h, "lines"))) {
      if (!l.is_object()) continue;
      const Value* o = get(&l, "o");
      const Value* n = get(&l, "n");
      if (js::truthy(o)) lines.old_side.insert(js::key(o));
      if (js::truthy(n)) lines.new_side.insert(js::key(n));
    }
  }
  return lines;
}

namespace {

void prepare(Context& c) {
  for (const auto& d : elements(c.section("doors"))) {
    c.doors.push_back(&d);
    if (!d.is_object()) continue;
    const Value* side = get(&d, "side");
    const std::string k = js::key(get(&d, "id"));
    if (is_text(side, "in")) c.in_doors.insert(k);
    else if (is_text(side, "out")) c.out_doors.insert(k);
  }
  for (const auto& b : elements(c.section("behaviors"))) c.behaviors.push_back(&b);
  for (auto name : {"notes", "evidence", "metrics", "executions"})
    for (const auto& [k, v] : c.ids[name]) c.prov_targets.insert(k);
}

// "^/(annotations|threads)/[0-9]+$"
bool is_anchor(std::string_view p) {
  for (std::string_view head : {"/annotations/", "/threads/"}) {
    if (!p.starts_with(head)) continue;
    auto rest = p.substr(head.size());
    return !rest.empty() && rest.find_first_not_of("0123456789") == std::string_view::npos;
  }
  return false;
}

void walk(Context& c, const Value& v, std::string& path) {
  if (v.is_array()) {
    const std::size_t len = path.size();
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (!v[i].is_structured()) continue;
      path += '/';
      path += std::to_string(i);
      walk(c, v[i], path);
      path.resize(len);
    }
    return;
  }
  if (!v.is_object()) return;
  if (const Value* a = get(&v, "at"); a && (a->is_object() || a->is_array())) {
    if (a->is_array()) {
      for (std::size_t j = 0; j < a->size(); ++j)
        if (!(*a)[j].is_null()) location_check(c, &(*a)[j], path + "/at/" + std::to_string(j), false);
    } else if (const Value* p = get(a, "path"); p && p->is_string()) {
      const bool anchor = is_anchor(path);
      location_check(c, a, path + "/at", anchor, anchor && path.starts_with("/threads/"));
    }
  }
  if (const Value* also = get(&v, "alsoAt"); also && also->is_array()) {
    for (std::size_t j = 0; j < also->size(); ++j) {
      const Value* e = &(*also)[j];
      const Value* p = get(e, "path");
      if (p && p->is_string()) location_check(c, e, path + "/alsoAt/" + std::to_string(j), false);
    }
  }
  if (const Value* prov = get(&v, "prov"); prov && prov->is_object()) provenance(c, v, *prov, path);
  const std::size_t len = path.size();
  for (const auto& [name, member] : v.items()) {
    if (!member.is_structured()) continue;  // nothing to check below a scalar
    path += '/';
    path += js::escape(name);
    walk(c, member, path);
    path.resize(len);
  }
}

}  // namespace

}  // namespace detail

std::vector<vintrel_core::json::Value> unresolved_refs(const vintrel_core::json::Value& doc, const ValidateOptions& opts,
                                                       const vintrel_core::json::Value& prov) {
  using namespace detail;
  std::vector<vintrel_core::json::Value> out;
  if (!prov.is_object()) return out;
  Context c(doc, opts);
  for (auto name : {"notes", "evidence", "metrics", "executions"})
    for (const auto& item : elements(c.array(name)))
      if (const Value* id = get(&item, "id")) c.prov_targets.insert(js::key(id));
  std::vector<const Value*> refs{get(&prov, "ref")};
  for (const auto& r : elements(get(&prov, "refs"))) refs.push_back(&r);
  for (const Value* r : refs)
    if (js::truthy(r) && !c.prov_target(r)) out.push_back(*r);
  return out;
}

std::vector<diagnostics::Diagnostic> check(const vintrel_core::json::Value& doc, const ValidateOptions& opts) {
  using namespace detail;
  Context c(doc, opts);
  identity(c);
  file_paths(c);
  prepare(c);
  std::string path;
  walk(c, doc, path);
  claims_without_prov(c);
  files_and_lines(c);
  criteria(c);
  changes(c);
  subjects(c);
  behaviors(c);
  doors_map(c);
  axes(c);
  traces(c);
  screens(c);
  matrices(c);
  graphs(c);
  entity_diffs(c);
  evidence(c);
  annotations(c);
  notes(c);
  annotation_proofs(c);
  blind_spots(c);
  threads(c);
  doors_and_boxes(c);
  views(c);
  domains(c);
  note_figures(c);
  brief_risks(c);
  lint(c);
  return std::move(c.out);
}

}  // namespace vintrel_view::rules
