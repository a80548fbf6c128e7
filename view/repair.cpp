#include "view/repair.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "core/review/key.hpp"
#include "core/text.hpp"
#include "view/rules.hpp"
#include "view/schema.hpp"
#include "view/validate.hpp"

namespace vintrel_view::repair {

namespace {

using diagnostics::Diagnostic;
using diagnostics::Severity;
using vintrel_core::text::clip;

constexpr std::string_view kFormat = "vintrel-view/1";

std::vector<std::string> split_pointer(std::string_view p) {
  std::vector<std::string> out;
  if (p.empty() || p[0] != '/') return out;
  std::size_t i = 1;
  while (true) {
    const std::size_t j = p.find('/', i);
    std::string seg(p.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
    std::string un;
    for (std::size_t k = 0; k < seg.size(); ++k) {
      if (seg[k] == '~' && k + 1 < seg.size() && seg[k + 1] == '1') {
        un += '/';
        ++k;
      } else if (seg[k] == '~' && k + 1 < seg.size() && seg[k + 1] == '0') {
        un += '~';
        ++k;
      } else {
        un += seg[k];
      }
    }
    out.push_back(std::move(un));
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  return out;
}

std::optional<std::size_t> index_of(const std::string& s) {
  std::size_t i = 0;
  if (!s.empty() && s[0] == '+') i = 1;
  if (i >= s.size()) return std::nullopt;
  std::size_t n = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    n = n * 10 + static_cast<std::size_t>(s[i] - '0');
  }
  return n;
}

// The value at a pointer, or null when the pointer does not lead anywhere.
Value* at(Value& doc, const std::vector<std::string>& segs) {
  Value* cur = &doc;
  for (const auto& s : segs) {
    if (cur->is_object()) {
      auto it = cur->find(s);
      if (it == cur->end()) return nullptr;
      cur = &*it;
    } else if (cur->is_array()) {
      auto i = index_of(s);
      if (!i || *i >= cur->size()) return nullptr;
      cur = &(*cur)[*i];
    } else {
      return nullptr;
    }
  }
  return cur;
}

Value domain_placeholder(std::string_view message) {
  Value d = Value::object();
  d["status"] = "unavailable";
  d["reason"] = clip("invalid in view.json: " + std::string(message), 200);
  return d;
}

Value domains_placeholder(std::string_view message) {
  Value d = Value::object();
  d["architecture"] = domain_placeholder(message);
  d["data"] = domain_placeholder(message);
  return d;
}

std::vector<const Diagnostic*> errors_of(const std::vector<Diagnostic>& ds) {
  std::vector<const Diagnostic*> out;
  for (const auto& d : ds)
    if (d.severity == Severity::Error) out.push_back(&d);
  return out;
}

std::string message_of(const std::vector<const Diagnostic*>& ds) {
  std::string m;
  for (const auto* d : ds) {
    if (!m.empty()) m += "; ";
    m += d->rule + " " + d->path + ": " + d->message;
  }
  if (vintrel_core::text::char_count(m) > 400) m = m.substr(0, vintrel_core::text::byte_offset_of_char(m, 399)) + "…";
  return m;
}

const std::vector<std::string>& allowed_sections() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> v;
    const auto& props = schema::view_outline()["properties"];
    for (auto it = props.begin(); it != props.end(); ++it) v.push_back(it.key());
    return v;
  }();
  return names;
}

void walk_prov(Value& v, const std::string& ptr, const ProofSets& proofs, std::vector<Replacement>& out) {
  if (v.is_array()) {
    for (std::size_t i = 0; i < v.size(); ++i) walk_prov(v[i], ptr + "/" + std::to_string(i), proofs, out);
    return;
  }
  if (!v.is_object() || is_placeholder(v)) return;
  auto p = v.find("prov");
  if (p != v.end() && p->is_object()) {
    if (auto reason = unproven_reason(proofs, false, *p)) downgrade(v, *reason, ptr, out);
  }
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (it.key() == "prov") continue;
    walk_prov(it.value(), ptr + "/" + escape_segment(it.key()), proofs, out);
  }
}

std::unordered_set<std::string> ids_of(const Value& doc, const char* section) {
  std::unordered_set<std::string> out;
  auto it = doc.find(section);
  if (it == doc.end() || !it->is_array()) return out;
  for (const auto& item : *it)
    if (item.is_object())
      if (auto id = item.find("id"); id != item.end() && id->is_string()) out.insert(id->get<std::string>());
  return out;
}

// Step 1: the sections outside the schema go.
void remove_unknown_sections(Value& doc, std::vector<Replacement>& rep) {
  const auto& allowed = allowed_sections();
  std::vector<std::string> unknown;
  for (auto it = doc.begin(); it != doc.end(); ++it)
    if (std::find(allowed.begin(), allowed.end(), it.key()) == allowed.end()) unknown.push_back(it.key());
  for (const auto& k : unknown) {
    doc.erase(k);
    rep.push_back({"/" + escape_segment(k), "unknown top-level section, removed"});
  }
}

// Steps 2 and 3: each required section missing is added, a placeholder or an empty one.
void add_required_sections(Value& doc, std::vector<Replacement>& rep) {
  for (const char* k : {"run", "title", "brief", "files", "domains"}) {
    if (doc.contains(k)) continue;
    const std::string key = k;
    if (key == "run") doc[k] = placeholder(nullptr, "run is missing");
    else if (key == "title") doc[k] = "(no title)";
    else if (key == "brief") doc[k] = placeholder(nullptr, "brief is missing");
    else if (key == "files") doc[k] = Value::array();
    else doc[k] = domains_placeholder("domains is missing");
    rep.push_back({"/" + key, "required section missing, placeholder added"});
  }
  if (!doc.contains("views")) {
    doc["views"] = Value::array();
    rep.push_back({"/views", "required section missing: no lens view, the fixed tabs show their defaults"});
  }
}

// What of a behavior leads to a door: its input's door and variation, each side's `to`, and
// the effects, which keep their text alone. Whether it held any.
bool remove_door_references(Value& behavior) {
  bool changed = false;
  if (auto in = behavior.find("input"); in != behavior.end() && in->is_object())
    for (const char* m : {"door", "vary"}) changed |= in->erase(m) > 0;
  for (const char* side : {"base", "head", "expected"}) {
    auto s = behavior.find(side);
    if (s == behavior.end() || !s->is_object()) continue;
    changed |= s->erase("to") > 0;
    if (auto e = s->find("effects"); e != s->end() && e->is_array())
      for (auto& eff : *e)
        if (eff.is_object())
          if (auto t = eff.find("text"); t != eff.end() && t->is_string()) {
            Value text = *t;
            eff = std::move(text);
            changed = true;
          }
  }
  return changed;
}

// Step 4: a doors map without an entry door goes, with its boxes and the behaviors' references
// to its doors.
void drop_doors_map(Value& doc, std::vector<Replacement>& rep) {
  if (doc.contains("doors")) {
    doc.erase("doors");
    rep.push_back({"/doors", "R29: no in door, the doors map cannot be drawn; behaviors are shown as a case table"});
  }
  if (doc.contains("boxes")) {
    doc.erase("boxes");
    rep.push_back({"/boxes", "boxes are only drawn on the doors map, which was dropped"});
  }
  if (auto b = doc.find("behaviors"); b != doc.end() && b->is_array())
    for (std::size_t i = 0; i < b->size(); ++i) {
      Value& el = (*b)[i];
      if (el.is_object() && remove_door_references(el))
        rep.push_back({"/behaviors/" + std::to_string(i), "door references removed with the doors map"});
    }
}

// Step 5: the behaviors on a cycle of `inside` lose their `inside`.
void break_inside_cycles(Value& doc, std::vector<Replacement>& rep) {
  auto b = doc.find("behaviors");
  if (b == doc.end() || !b->is_array()) return;
  const auto cycles = rules::inside_cycles(*b);
  for (std::size_t i = 0; i < b->size(); ++i) {
    Value& el = (*b)[i];
    if (!el.is_object() || !el.contains("inside")) continue;
    auto id = el.find("id");
    if (id == el.end()) continue;
    const std::string label = id->is_string() ? id->get<std::string>() : vintrel_core::json::to_compact(*id);
    if (!cycles.on_cycle.count(label)) continue;
    el.erase("inside");
    rep.push_back({"/behaviors/" + std::to_string(i) + "/inside", "R27: part of an inside cycle"});
  }
}

// Where the errors of a validation lie: in the groups and links of entity diffs, by diff, list
// (0 groups, 1 links) and index; else in a unit (a section or one of its items) not set aside
// already. The errors of the document as a whole are left.
struct ErrorPlaces {
  std::map<std::tuple<std::size_t, int, std::size_t>, std::vector<const Diagnostic*>> diff_items;
  std::map<std::string, std::vector<const Diagnostic*>> units;
};

ErrorPlaces error_places(const std::vector<Diagnostic>& ds, Value& doc) {
  ErrorPlaces out;
  for (const auto* d : errors_of(ds)) {
    const auto segs = split_pointer(d->path);
    if (segs.size() >= 4 && segs[0] == "entityDiffs" && (segs[2] == "groups" || segs[2] == "links")) {
      auto di = index_of(segs[1]);
      auto ii = index_of(segs[3]);
      if (di && ii) {
        out.diff_items[{*di, segs[2] == "links" ? 1 : 0, *ii}].push_back(d);
        continue;
      }
    }
    std::string unit = schema::unit_of(d->path);
    if (unit == "/" || unit.empty()) continue;
    const auto usegs = split_pointer(unit);
    if (const Value* cur = at(doc, usegs); cur && is_placeholder(*cur)) continue;
    out.units[unit].push_back(d);
  }
  return out;
}

// The invalid groups and links of entity diffs go, the last first so that the indexes of the
// others hold. Whether one went.
bool remove_diff_items(Value& doc, const ErrorPlaces& places, std::vector<Replacement>& rep) {
  bool changed = false;
  for (auto it = places.diff_items.rbegin(); it != places.diff_items.rend(); ++it) {
    const auto& [d, kind, m] = it->first;
    const std::string kname = kind == 1 ? "links" : "groups";
    Value* arr = at(doc, {"entityDiffs", std::to_string(d), kname});
    if (!arr || !arr->is_array() || arr->size() <= m) continue;
    arr->erase(arr->begin() + static_cast<std::ptrdiff_t>(m));
    rep.push_back(
        {"/entityDiffs/" + std::to_string(d) + "/" + kname + "/" + std::to_string(m), message_of(it->second)});
    changed = true;
  }
  return changed;
}

// Whether the unit at `segs` is replaced as a whole section: a top-level one, a domain, or one
// of the sections that hold no items.
bool is_whole_section(const std::vector<std::string>& segs) {
  const std::string& sec = segs[0];
  return segs.size() == 1 || sec == "domains" || sec == "title" || sec == "run" || sec == "brief" || sec == "nature" ||
         sec == "$schema";
}

// An invalid whole section stood in for: the title by a text saying so, the run and the brief
// by placeholders, `nature` and `$schema` removed, the domains or one of them by placeholders,
// a section that is no list by an empty one, the lens views beyond the seventh cut. Whether the
// document changed.
bool stand_in_for_section(Value& doc, const std::vector<std::string>& segs, const std::string& msg) {
  const std::string& sec = segs[0];
  if (sec == "title") {
    doc["title"] = "(invalid title)";
    return true;
  }
  if (sec == "run" || sec == "brief") {
    const Value* cur = doc.contains(sec) ? &doc[sec] : nullptr;
    Value ph = placeholder(cur, msg);
    doc[sec] = std::move(ph);
    return true;
  }
  if (sec == "nature" || sec == "$schema") return doc.erase(sec) > 0;
  if (sec == "domains") {
    if (segs.size() == 1) {
      doc["domains"] = domains_placeholder(msg);
      return true;
    }
    if (doc.contains("domains") && doc["domains"].is_object() && doc["domains"].contains(segs[1])) {
      doc["domains"][segs[1]] = domain_placeholder(msg);
      return true;
    }
    return false;
  }
  if (!doc.contains(sec)) return false;
  Value& s = doc[sec];
  if (!s.is_array()) {
    s = Value::array();
    return true;
  }
  if (sec == "views" && s.size() >= 8) {
    s.erase(s.begin() + 7, s.end());
    return true;
  }
  return false;
}

// An invalid item of a section set aside by its placeholder; a thread, which holds the
// reviewer's own question and its answer, never is. Whether it was.
bool set_item_aside(Value& doc, const std::vector<std::string>& segs, const std::string& msg) {
  const std::string& sec = segs[0];
  if (!schema::item_def(sec)) return false;
  if (sec == "threads") return false;
  Value* cur = at(doc, segs);
  if (!cur) return false;
  Value ph = placeholder(cur, msg);
  *cur = std::move(ph);
  return true;
}

// The invalid units stood in for or set aside, each recorded with the errors found in it; the
// items of a lens view set aside whole are left. Whether one was.
bool replace_units(Value& doc, const ErrorPlaces& places, std::vector<Replacement>& rep) {
  bool changed = false;
  std::set<std::string> replaced_views;
  for (const auto& [unit, ds_of] : places.units) {
    const auto segs = split_pointer(unit);
    if (segs.empty()) continue;
    const std::string msg = message_of(ds_of);
    const std::string& sec = segs[0];
    if (segs.size() == 4 && sec == "views" && replaced_views.count("/views/" + segs[1])) continue;
    bool replaced = false;
    if (is_whole_section(segs)) {
      replaced = stand_in_for_section(doc, segs, msg);
    } else {
      replaced = set_item_aside(doc, segs, msg);
      if (replaced && sec == "views" && segs.size() == 2) replaced_views.insert(unit);
    }
    if (replaced) {
      rep.push_back({unit, msg});
      changed = true;
    }
  }
  return changed;
}

// Step 6: up to four passes, each validating the document as it stands and setting aside what
// is invalid, until one finds nothing or changes nothing. When the steps before changed nothing,
// the first pass takes `first`, the validation of the document as handed in.
void set_invalid_parts_aside(Value& doc, const ValidateOptions& opts, const std::vector<Diagnostic>* first,
                             std::vector<Replacement>& rep) {
  for (int pass = 0; pass < 4; ++pass) {
    const auto ds = pass == 0 && first ? *first : validate::validate(doc, opts);
    const ErrorPlaces places = error_places(ds, doc);
    if (places.diff_items.empty() && places.units.empty()) break;
    const bool removed = remove_diff_items(doc, places, rep);
    const bool replaced = replace_units(doc, places, rep);
    if (!removed && !replaced) break;
  }
}

// Step 7: the claims that cite no proof of the run are turned to `ai`.
void downgrade_unproven(Value& doc, const ValidateOptions& opts, std::vector<Replacement>& downgraded) {
  const auto execs = ids_of(doc, "executions");
  const auto evidence = ids_of(doc, "evidence");
  const auto metrics = ids_of(doc, "metrics");
  ProofSets proofs{&execs, &evidence, opts.facts ? &*opts.facts : nullptr, &metrics};
  walk_prov(doc, "", proofs, downgraded);
}

}  // namespace

std::string escape_segment(std::string_view s) { return vintrel_core::json::pointer_segment(s); }

Value Replacement::to_json() const {
  Value v = Value::object();
  v["path"] = path;
  v["reason"] = reason;
  return v;
}

Value placeholder(const Value* replaced, std::string_view reason) {
  Value p = Value::object();
  p["kind"] = "invalid";
  p["reason"] = clip(reason, 400);
  if (replaced && replaced->is_object())
    // A note's key stays with its placeholder: a decision taken on it still names it alone.
    for (const char* k : {"id", "path", "slot", "key"})
      if (auto it = replaced->find(k); it != replaced->end() && it->is_string()) p[k] = *it;
  return p;
}

bool is_placeholder(const Value& v) { return vintrel_core::review::is_set_aside(v); }

std::optional<std::string> unproven_reason(const ProofSets& proofs, bool examine_calc, const Value& prov) {
  if (!prov.is_object()) return std::nullopt;
  auto k = prov.find("k");
  if (k == prov.end() || !k->is_string()) return std::nullopt;
  std::vector<std::string> cited;
  if (auto r = prov.find("ref"); r != prov.end() && r->is_string() && !r->get_ref<const std::string&>().empty())
    cited.push_back(r->get<std::string>());
  if (auto rs = prov.find("refs"); rs != prov.end() && rs->is_array())
    for (const auto& r : *rs)
      if (r.is_string() && !r.get_ref<const std::string&>().empty()) cited.push_back(r.get<std::string>());
  auto in = [](const std::unordered_set<std::string>* s, const std::string& id) { return s && s->count(id) > 0; };
  const std::string& kind = k->get_ref<const std::string&>();
  if (kind == "exec") {
    for (const auto& c : cited)
      if (in(proofs.executions, c)) return std::nullopt;
    if (cited.empty()) return std::string("exec claim cites no execution recorded by vintrel");
    return "exec claim cites " + vintrel_core::text::join(cited, ", ") + " but no execution recorded by vintrel";
  }
  if (kind == "calc") {
    if (!proofs.facts && !examine_calc) return std::nullopt;
    for (const auto& c : cited)
      if (in(proofs.evidence, c) || in(proofs.executions, c) || in(proofs.facts, c) || in(proofs.metrics, c))
        return std::nullopt;
    if (cited.empty()) return std::string("calc claim cites no fact, evidence or execution of this run");
    return "calc claim cites " + vintrel_core::text::join(cited, ", ") +
           ", which is no fact, evidence or execution of this run";
  }
  return std::nullopt;
}

void downgrade(Value& holder, const std::string& reason, const std::string& pointer, std::vector<Replacement>& out) {
  if (!holder.is_object()) return;
  Value& prov = holder["prov"];
  if (!prov.is_object()) prov = Value::object();
  Value former = prov.contains("k") ? prov["k"] : Value();
  prov["k"] = "ai";
  Value rec = Value::object();
  rec["from"] = former;
  rec["reason"] = clip(reason, 200);
  prov["downgraded"] = std::move(rec);
  std::string recorded = reason;
  if (auto b = holder.find("blocking"); b != holder.end() && b->is_boolean() && b->get<bool>()) {
    *b = false;
    recorded += "; the note no longer blocks (an ai claim never blocks)";
  }
  out.push_back({pointer + "/prov", std::move(recorded)});
}

RepairOutcome repair(const Value& view, const ValidateOptions& opts) { return repair_owned(view, opts); }

RepairOutcome repair_owned(Value doc, const ValidateOptions& opts,
                           const std::vector<diagnostics::Diagnostic>* validated) {
  RepairOutcome out;
  out.diagnostics = validated ? *validated : validate::validate(doc, opts);
  const bool ok = doc.is_object() && doc.contains("format") && doc["format"].is_string() && doc["format"] == kFormat;
  if (!ok) {
    out.view = std::move(doc);
    return out;
  }
  out.renderable = true;
  auto& rep = out.replaced;
  remove_unknown_sections(doc, rep);
  add_required_sections(doc, rep);
  const auto first_errors = errors_of(out.diagnostics);
  auto has_rule = [&](std::string_view r) {
    return std::any_of(first_errors.begin(), first_errors.end(), [&](const Diagnostic* d) { return d->rule == r; });
  };
  if (has_rule("R29")) drop_doors_map(doc, rep);
  if (has_rule("R27")) break_inside_cycles(doc, rep);
  set_invalid_parts_aside(doc, opts, rep.empty() ? &out.diagnostics : nullptr, rep);
  if (!opts.strict) downgrade_unproven(doc, opts, out.downgraded);
  out.view = std::move(doc);
  return out;
}

}  // namespace vintrel_view::repair
