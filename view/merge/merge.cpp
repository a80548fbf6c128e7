/*
 * Applies agent sections to a view and records the outcome as steps. A Merger copies or takes over
 * the base, gathers the ids in use, then passes each section by its policy to a handler that edits
 * doc_ and appends to steps_. The handlers share doc_, steps_, touched_ and taken_, while input_
 * remains the base that agent items are matched against. Once the sections are in, passes that
 * need the finished content run in a fixed order. The free functions and AssemblyServices wrap
 * this, and also pair a repaired view with a JSON report.
 */
#include "view/merge/merge.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <type_traits>
#include <unordered_map>

#include "core/idle_release.hpp"
#include "core/review/key.hpp"
#include "core/text.hpp"
#include "view/merge/merger.hpp"
#include "view/merge/policy.hpp"
#include "view/quotes.hpp"
#include "view/repair.hpp"
#include "view/rules.hpp"
#include "view/schema.hpp"

namespace vintrel_view::merge {

namespace internal {

// Reads the number of an id such as "R-12", giving 12; "R-" and "R-1a" give nothing. The limit of
// 21 bytes leaves at most 19 digits, and 9999999999999999999 still fits 64 unsigned bits, so the
// sum cannot overflow.
std::optional<std::uint64_t> note_number(std::string_view id) {
  if (!id.starts_with("R-") || id.size() == 2 || id.size() > 21) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : id.substr(2)) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

// The result points at the string inside v, so copy the text before that member is overwritten or
// moved. Null stands for a v that is no object, an absent key and a value of another type alike.
const std::string* str_member(const Value& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  if (it == v.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

bool contains_sv(std::span<const std::string_view> xs, std::string_view x) {
  return std::find(xs.begin(), xs.end(), x) != xs.end();
}

// Cuts a JSON pointer into unescaped segments: "/a~1b/0" gives "a/b" and "0". The scan starts at
// byte 1, so p must be empty, meaning the whole document, or begin with a slash.
std::vector<std::string> split(std::string_view p) {
  std::vector<std::string> out;
  if (p.empty()) return out;
  std::size_t i = 1;
  while (true) {
    std::size_t j = p.find('/', i);
    std::string seg(p.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
    std::string un;
    // Both escapes are decoded in one pass, so "~01" becomes "~1" and not a slash, as two
    // successive replacements could make it.
    for (std::size_t k = 0; k < seg.size(); ++k) {
      if (seg[k] == '~' && k + 1 < seg.size()) {
        un += seg[k + 1] == '1' ? '/' : '~';
        ++k;
      } else {
        un += seg[k];
      }
    }
    out.push_back(un);
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  return out;
}

std::string join_ptr(const std::vector<std::string>& segs, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n && i < segs.size(); ++i) out += "/" + escape_segment(segs[i]);
  return out;
}

// Follows the first n segments without creating anything and returns null at the first that leads
// nowhere. n must not exceed segs.size(). The result points into doc and goes stale when a later
// insertion moves the values around it.
Value* at(Value& doc, const std::vector<std::string>& segs, std::size_t n) {
  Value* cur = &doc;
  for (std::size_t i = 0; i < n; ++i) {
    const auto& s = segs[i];
    if (cur->is_object()) {
      auto it = cur->find(s);
      if (it == cur->end()) return nullptr;
      cur = &*it;
    } else if (cur->is_array()) {
      if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos) return nullptr;
      const std::size_t k = std::stoul(s);
      if (k >= cur->size()) return nullptr;
      cur = &(*cur)[k];
    } else {
      return nullptr;
    }
  }
  return cur;
}

Value* at(Value& doc, std::string_view ptr) {
  const auto segs = split(ptr);
  return at(doc, segs, segs.size());
}

// Every string reached from `item` along a reference path, as pointers to the values.
void walk_path(Value& v, std::string_view path, std::vector<Value*>& out) {
  if (path.empty()) {
    if (v.is_string()) out.push_back(&v);
    return;
  }
  // For "groups[].items[].ref" the first head is "groups" with each set, and "items[].ref" is
  // followed in every element. After the last dot rest is empty, so the next call meets the string
  // itself. A missing member or another type adds nothing.
  const std::size_t dot = path.find('.');
  std::string_view head = path.substr(0, dot);
  const std::string_view rest = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
  bool each = false;
  if (head.size() > 2 && head.substr(head.size() - 2) == "[]") {
    each = true;
    head.remove_suffix(2);
  }
  if (!v.is_object()) return;
  auto it = v.find(std::string(head));
  if (it == v.end()) return;
  if (each) {
    if (!it->is_array()) return;
    for (auto& el : *it) walk_path(el, rest, out);
  } else {
    walk_path(*it, rest, out);
  }
}

// A copy of the object `input` with room for every member of the view: a member added later
// moves none of the others (growing an object copies all its members, its keys being const).
// Given an rvalue, the members' values are moved out of `input`.
template <typename Input>
Value roomy(Input&& input) {
  Value out = Value::object();
  auto& members = static_cast<Value::object_t::Container&>(out.get_ref<Value::object_t&>());
  members.reserve(input.size() + schema::view_outline()["properties"].size());
  for (auto it = input.begin(); it != input.end(); ++it) {
    if constexpr (std::is_lvalue_reference_v<Input>) members.emplace_back(it.key(), it.value());
    else members.emplace_back(it.key(), std::move(it.value()));
  }
  return out;
}

// input_ is a reference, so the caller's document must outlive the Merger. A base that is no
// object is merged as an empty one, yet input_ still shows the original, so code reading input_
// has to test its type first.
Merger::Merger(const Value& input, const assemble::MergeContext& ctx) : input_(input), ctx_(ctx) {
  doc_ = input.is_object() ? roomy(input) : Value::object();
  collect();
}

// Merging no section reads the base only here, before anything changes: the document stands for it.
Merger::Merger(Value&& input, const assemble::MergeContext& ctx) : input_(doc_), ctx_(ctx) {
  doc_ = input.is_object() ? roomy(std::move(input)) : Value::object();
  collect();
}

void Merger::collect() {
  for (std::string_view s : id_sections()) {
    auto it = doc_.find(std::string(s));
    if (it == doc_.end() || !it->is_array()) continue;
    for (const auto& item : *it)
      if (const auto* id = str_member(item, "id")) take(*id);
  }
  collect_ids("executions", execs_);
  collect_ids("evidence", evidence_);
  collect_ids("metrics", metrics_);
}

// The position p travels with the items, which keeps two sections of the same name apart.
// References are rewritten only after the loop, because a later section can still add to remaps_.
// The prune follows, so that it sees references with their final ids.
void Merger::run(const std::vector<assemble::Section>& sections) {
  for (std::size_t p = 0; p < sections.size(); ++p) section(sections[p].first, sections[p].second, p);
  rewrite_references();
  doors_map::prune(doc_, steps_, taken_);
  answer_data_domain();
  check_quoted_code();
  vintrel_core::review::assign_keys(doc_);
  settle();
}

void Merger::collect_ids(const char* section, std::unordered_set<std::string>& out) {
  auto it = input_.is_object() ? input_.find(section) : input_.end();
  if (!input_.is_object() || it == input_.end() || !it->is_array()) return;
  for (const auto& item : *it)
    if (const auto* id = str_member(item, "id")) out.insert(*id);
}

// An id of the R-n form raises max_note_ whichever section holds it. After "R-3" and "R-9",
// max_note_ + 1 is 10, above each number seen so far.
void Merger::take(const std::string& id) {
  taken_.insert(id);
  if (auto n = note_number(id)) max_note_ = std::max(max_note_, *n);
}

void Merger::step(MergeAction a, std::string path, std::optional<std::string> from, std::string detail,
                  StepCause cause) {
  steps_.push_back({current_, a, std::move(path), std::move(from), std::move(detail), cause});
}

void Merger::reject(std::string from, std::string detail, StepCause cause) {
  step(MergeAction::Rejected, "", std::move(from), std::move(detail), cause);
}

void Merger::section(const std::string& name, const Value& value, std::size_t p) {
  current_ = name;
  const std::string sp = "/" + escape_segment(name);
  const auto pol = policy(name);
  if (!pol) return reject(sp, name + " is not a section of vintrel-view/1");
  if (pol->policy == MergePolicy::ReadOnly) return reject(sp, name + " is computed by vintrel; agents cannot write it");
  if (name == "domains") return domains(value);
  if (name == "title") return title(value);
  if (name == "brief") return brief(value, p);
  if (name == "views") return views(value, p);
  // An empty array leaves the computed items in place. The replacement has to come before the item
  // loop, since it frees ids that the agent's items may then keep.
  if ((name == "changes" || name == "boxes") && value.is_array() && !value.empty()) replace_computed(name);
  if (!value.is_array()) return reject(sp, name + " must be an array");
  for (std::size_t i = 0; i < value.size(); ++i) item(name, *pol, value[i], sp + "/" + std::to_string(i), p);
}

// --- domains ---------------------------------------------------------------------------
bool Merger::is_data_diff(const Value& d) {
  // A data diff counts as a change when at least one group is something other than "usage". Two
  // usage groups give false, a usage group beside one without a role gives true, and no groups
  // give false.
  const auto* dom = str_member(d, "domain");
  if (!dom || *dom != "data") return false;
  auto g = d.find("groups");
  if (g == d.end() || !g->is_array() || g->empty()) return false;
  for (const auto& grp : *g) {
    const auto* role = str_member(grp, "role");
    if (!grp.is_object() || !role || *role != "usage") return true;
  }
  return false;
}

std::size_t Merger::data_diffs() const {
  auto it = doc_.find("entityDiffs");
  if (it == doc_.end() || !it->is_array()) return 0;
  return static_cast<std::size_t>(std::count_if(it->begin(), it->end(), is_data_diff));
}

// Looser than data_diffs: the domain alone decides, so a diff with only usage groups counts too.
// Such a diff supports the status changed without ruling out the others.
bool Merger::any_data_diff() const {
  auto it = doc_.find("entityDiffs");
  if (it == doc_.end() || !it->is_array()) return false;
  return std::any_of(it->begin(), it->end(), [](const Value& d) {
    const auto* dom = str_member(d, "domain");
    return dom && *dom == "data";
  });
}

// Asks the base and not doc_, so an answer written by a section of this merge is not mistaken for
// a computed one. Status "changed" and a prov with k "calc" are both required.
bool Merger::input_data_computed_changed() const {
  if (!input_.is_object()) return false;
  const Value* d = nullptr;
  if (auto dm = input_.find("domains"); dm != input_.end() && dm->is_object())
    if (auto da = dm->find("data"); da != dm->end()) d = &*da;
  if (!d) return false;
  const auto* st = str_member(*d, "status");
  if (!st || *st != "changed") return false;
  auto pv = d->find("prov");
  if (pv == d->end()) return false;
  const auto* k = str_member(*pv, "k");
  return k && *k == "calc";
}

void Merger::domains(const Value& value) {
  if (!value.is_object()) return reject("/domains", "domains must be an object");
  for (auto it = value.begin(); it != value.end(); ++it) {
    const std::string ptr = "/domains/" + escape_segment(it.key());
    // An entry equal to the one in doc_ passes without a step, so an agent may send computed
    // domains back unaltered.
    if (const Value* cur = at(doc_, ptr); cur && *cur == it.value()) continue;
    if (it.key() != "data") {
      reject(ptr, "domains." + it.key() + " is computed by vintrel; agents only answer domains.data");
      continue;
    }
    const Value& ans = it.value();
    const auto* st = str_member(ans, "status");
    // data_diffs looks at doc_, so entityDiffs merged by earlier sections count as well as those
    // of the base. One is enough to refuse a missing status or one other than changed.
    if (!st || *st != "changed") {
      const std::size_t n = data_diffs();
      if (n > 0) {
        reject(ptr,
               "the view holds " + std::to_string(n) + " data entityDiffs, so the MR changes data: status changed");
        continue;
      }
      if (input_data_computed_changed()) {
        reject(ptr, "vintrel found schema files the MR changes, so the MR changes data: status changed");
        continue;
      }
    }
    if (!input_data_computed_changed()) {
      // The answer is rebuilt, not copied: status, reason and prov.by are taken over, other
      // members are dropped, and prov.k is "ai" whatever the agent wrote.
      Value d = Value::object();
      // A status the agent did not send stays absent rather than becoming an empty text.
      if (st) d["status"] = *st;
      const auto* reason = str_member(ans, "reason");
      d["reason"] = reason ? *reason : "";
      Value prov = Value::object();
      prov["k"] = "ai";
      const Value* ap = ans.is_object() && ans.contains("prov") ? &ans["prov"] : nullptr;
      const auto* by = ap ? str_member(*ap, "by") : nullptr;
      prov["by"] = by ? *by : "agent de review";
      d["prov"] = std::move(prov);
      // An answer the view would refuse never takes the place of the computed domain.
      std::string refused;
      for (const auto& e : schema::check_part("/$defs/domainStatus", d, ptr))
        if (e.severity == diagnostics::Severity::Error)
          refused += (refused.empty() ? "" : "; ") + e.path + ": " + e.message;
      if (!refused.empty()) {
        reject(ptr, "domains.data is refused (" + refused + "); the computed domain stays");
        continue;
      }
      if (st && *st == "changed" && !any_data_diff()) {
        reject(ptr,
               "domains.data says changed but the view holds no entityDiff of domain data: describe the data "
               "the MR changes with entityDiffs of domain data; the computed domain stays");
        continue;
      }
      if (!doc_.contains("domains") || !doc_["domains"].is_object()) doc_["domains"] = Value::object();
      doc_["domains"]["data"] = std::move(d);
    }
    step(MergeAction::Annotated, "/domains/data", "/domains/data", "set by the agent");
    touched_.push_back({"/domains/data", std::nullopt});
  }
}

// --- title and brief -----------------------------------------------------------------
void Merger::title(const Value& value) {
  if (!value.is_string()) return reject("/title", "title must be a string");
  std::string t = value.get<std::string>();
  const Value* label = at(doc_, "/run/forge/label");
  if (label && label->is_string()) {
    const std::string_view l = trim(label->get_ref<const std::string&>());
    // The label's first word goes before the title unless the title already starts with it: label
    // "!42 main" and title "Add index" give "!42 · Add index". A missing or blank label leaves the
    // title as sent.
    const std::string word(l.substr(0, l.find_first_of(" \t\n\r")));
    const std::string_view lead = [&] {
      std::string_view s = t;
      while (!s.empty() && (s[0] == ' ' || s[0] == '\t' || s[0] == '\n' || s[0] == '\r')) s.remove_prefix(1);
      return s;
    }();
    if (!word.empty() && !lead.starts_with(word)) {
      // full takes its own copy of the trimmed title before t is overwritten. The 160 characters
      // cover prefix and title together, and are turned into a byte offset because substr counts
      // bytes.
      std::string full = word + " · " + std::string(trim(t));
      t = full.substr(0, vintrel_core::text::byte_offset_of_char(full, 160));
    }
  }
  doc_["title"] = t;
  step(MergeAction::Replaced, "/title", "/title", "title set by the agent");
}

void Merger::brief(const Value& value, std::size_t p) {
  static constexpr std::string_view kFields[] = {"text",    "prov",      "risks",     "first",
                                                 "summary", "readFirst", "authorSays"};
  if (!value.is_object()) return reject("/brief", "brief must be an object");
  if (!doc_.contains("brief") || !doc_["brief"].is_object()) doc_["brief"] = Value::object();
  std::vector<std::string> set;
  for (auto it = value.begin(); it != value.end(); ++it) {
    // Fields are judged one at a time: an unknown one is reported and the rest still apply.
    // Members the agent does not send keep their value in doc_.
    if (!contains_sv(kFields, it.key())) {
      reject("/brief/" + escape_segment(it.key()), "brief." + it.key() + " is not a field agents write");
      continue;
    }
    Value v = it.value();
    if (it.key() == "prov") v = checked_prov(std::move(v), "/brief");
    doc_["brief"][it.key()] = std::move(v);
    set.push_back(it.key());
  }
  if (set.empty()) return;
  step(MergeAction::Replaced, "/brief", "/brief", "set " + join(set, ", "));
  touched_.push_back({"/brief", p});
  // Prose set without a prov would stand under the provenance already in the brief, so the three
  // text fields are handed on for a downgrade. Setting only risks, first or readFirst does not
  // trigger it.
  if (std::find(set.begin(), set.end(), "prov") == set.end()) {
    std::vector<std::string> keys;
    for (const auto& k : set)
      if (k == "summary" || k == "text" || k == "authorSays") keys.push_back(k);
    if (!keys.empty()) downgrade_written_by_agent("/brief", keys);
  }
}

// --- views ---------------------------------------------------------------------------
void Merger::views(const Value& value, std::size_t p) {
  if (!value.is_array()) return reject("/views", "views must be an array");
  for (std::size_t i = 0; i < value.size(); ++i) {
    const Value& v = value[i];
    const std::string f = "/views/" + std::to_string(i);
    const auto* slot = str_member(v, "slot");
    std::optional<std::size_t> k;
    // The search runs over doc_, so a view added by an earlier element can be matched by a later
    // one with the same slot. A view with slot "extra", an empty slot or none is added as a new
    // one.
    if (slot && !slot->empty() && *slot != "extra")
      if (auto dv = doc_.find("views"); dv != doc_.end() && dv->is_array())
        for (std::size_t j = 0; j < dv->size(); ++j)
          if (const auto* s = str_member((*dv)[j], "slot"); s && *s == *slot) {
            k = j;
            break;
          }
    if (!k) {
      add_item("views", v, f, p);
      continue;
    }
    Value& target = doc_["views"][*k];
    // blocks is bound once the member exists, and is not used after badge and title are set below,
    // because adding a member to target may move the others.
    if (!target["blocks"].is_array()) target["blocks"] = Value::array();
    Value& blocks = target["blocks"];
    std::size_t appended = 0;
    if (auto b = v.find("blocks"); b != v.end() && b->is_array())
      for (std::size_t j = 0; j < b->size(); ++j) {
        if (std::find(blocks.begin(), blocks.end(), (*b)[j]) != blocks.end()) continue;
        // With 5 blocks in place and 3 new ones sent, one is appended and two are refused, each
        // with its own step. Blocks equal to a present one are skipped before this test, without a
        // step.
        if (blocks.size() >= 6) {
          reject(f + "/blocks/" + std::to_string(j), "the " + *slot + " view already has 6 blocks");
          continue;
        }
        blocks.push_back((*b)[j]);
        ++appended;
      }
    for (const char* m : {"badge", "title"})
      if (v.contains(m) && !target.contains(m)) target[m] = v[m];
    const std::string path = "/views/" + std::to_string(*k);
    step(MergeAction::Annotated, path, f, std::to_string(appended) + " block(s) appended to the " + *slot + " view");
    touched_.push_back({path, p});
  }
}

}  // namespace internal

using internal::Merger;

std::pair<Value, std::vector<MergeStep>> merge_with(const Value& document,
                                                    const std::vector<assemble::Section>& sections,
                                                    const assemble::MergeContext& ctx) {
  Merger m(document, ctx);
  m.run(sections);
  return {std::move(m.doc_), std::move(m.steps_)};
}

std::pair<Value, std::vector<MergeStep>> merge_owned(Value document, const std::vector<assemble::Section>& sections,
                                                     const assemble::MergeContext& ctx) {
  // The sections are matched against the base as it was: it is kept beside the merged copy.
  if (!sections.empty()) {
    // The merge has to finish before document is moved from, because the Merger reads it by
    // reference throughout.
    auto merged = merge_with(document, sections, ctx);
    vintrel_core::parallel::release_when_idle(std::move(document));
    return merged;
  }
  // run is still needed without sections: the passes after its loop apply to the document itself.
  Merger m(std::move(document), ctx);
  m.run(sections);
  return {std::move(m.doc_), std::move(m.steps_)};
}

std::pair<Value, std::vector<MergeStep>> AssemblyServices::merge_with(const Value& base,
                                                                      const std::vector<assemble::Section>& sections,
                                                                      const assemble::MergeContext& ctx) const {
  // The qualifier selects the free function; a bare merge_with would find this member and call
  // itself without end.
  return merge::merge_with(base, sections, ctx);
}

std::pair<Value, std::vector<MergeStep>> AssemblyServices::merge_owned(Value base,
                                                                       const std::vector<assemble::Section>& sections,
                                                                       const assemble::MergeContext& ctx) const {
  return merge::merge_owned(std::move(base), sections, ctx);
}

namespace {

assemble::Repaired reported(repair::RepairOutcome out) {
  // The report is filled before out.view is moved away. Both lists are present even when they are
  // empty.
  Value report = Value::object();
  report["renderable"] = out.renderable;
  Value replaced = Value::array(), downgraded = Value::array();
  for (const auto& r : out.replaced) replaced.push_back(r.to_json());
  for (const auto& r : out.downgraded) downgraded.push_back(r.to_json());
  report["replaced"] = std::move(replaced);
  report["downgraded"] = std::move(downgraded);
  return {std::move(out.view), std::move(report)};
}

}  // namespace

assemble::Repaired AssemblyServices::repair(Value view, const ValidateOptions& opts) const {
  return reported(repair::repair_owned(std::move(view), opts));
}

assemble::Repaired AssemblyServices::repair_validated(Value view, const ValidateOptions& opts,
                                                      const std::vector<diagnostics::Diagnostic>& diagnostics) const {
  return reported(repair::repair_owned(std::move(view), opts, &diagnostics));
}

}  // namespace vintrel_view::merge
