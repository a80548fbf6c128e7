#include "view/merge/merge.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <unordered_map>

#include "core/review/key.hpp"
#include "core/text.hpp"
#include "view/merge/policy.hpp"
#include "view/quotes.hpp"
#include "view/repair.hpp"
#include "view/rules.hpp"

namespace vintrel_view::merge {

namespace {

using repair::escape_segment;
using vintrel_core::text::trim;

constexpr std::string_view kReserved[] = {"F-", "X-", "Q-", "MR-", "d-calc-", "bx-calc-", "s-calc-"};

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

std::optional<std::uint64_t> note_number(std::string_view id) {
  if (!starts_with(id, "R-") || id.size() == 2 || id.size() > 21) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : id.substr(2)) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

const std::string* str_member(const Value& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  if (it == v.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

std::string join(const std::vector<std::string>& xs, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    if (i) out += sep;
    out += xs[i];
  }
  return out;
}

template <class Span>
std::string join_sv(const Span& xs, std::string_view sep) {
  std::string out;
  bool first = true;
  for (std::string_view x : xs) {
    if (!first) out += sep;
    out += x;
    first = false;
  }
  return out;
}

bool contains_sv(std::span<const std::string_view> xs, std::string_view x) {
  return std::find(xs.begin(), xs.end(), x) != xs.end();
}

std::vector<std::string> split(std::string_view p) {
  std::vector<std::string> out;
  if (p.empty()) return out;
  std::size_t i = 1;
  while (true) {
    std::size_t j = p.find('/', i);
    std::string seg(p.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
    std::string un;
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

struct Remap {
  std::string section, old_id, new_id;
  std::size_t position;
};

struct Touched {
  std::string pointer;
  std::optional<std::size_t> position;
};

struct Record {
  int kind;  // 0 agent downgrade record, 1 downgrade, 2 blocking
  std::string pointer;
  std::string reason;
};

class Merger {
 public:
  Merger(const Value& input, const assemble::MergeContext& ctx) : input_(input), ctx_(ctx) {
    doc_ = input.is_object() ? input : Value::object();
    for (std::string_view s : id_sections()) {
      auto it = doc_.find(std::string(s));
      if (it == doc_.end() || !it->is_array()) continue;
      for (const auto& item : *it)
        if (const auto* id = str_member(item, "id")) take(*id);
    }
    collect_ids("executions", execs_);
    collect_ids("evidence", evidence_);
  }

  void run(const std::vector<assemble::Section>& sections) {
    for (std::size_t p = 0; p < sections.size(); ++p) section(sections[p].first, sections[p].second, p);
    rewrite_references();
    doors_map::prune(doc_, steps_, taken_);
    answer_data_domain();
    check_quoted_code();
    vintrel_core::review::assign_keys(doc_);
  }

  Value doc_;
  std::vector<MergeStep> steps_;

 private:
  const Value& input_;
  const assemble::MergeContext& ctx_;
  std::unordered_set<std::string> taken_;
  std::uint64_t max_note_ = 0;
  std::unordered_map<std::string, std::uint64_t> suffix_;
  std::unordered_set<std::string> execs_, evidence_;
  std::vector<Remap> remaps_;
  std::vector<Touched> touched_;
  std::string current_;

  void collect_ids(const char* section, std::unordered_set<std::string>& out) {
    auto it = input_.is_object() ? input_.find(section) : input_.end();
    if (!input_.is_object() || it == input_.end() || !it->is_array()) return;
    for (const auto& item : *it)
      if (const auto* id = str_member(item, "id")) out.insert(*id);
  }

  void take(const std::string& id) {
    taken_.insert(id);
    if (auto n = note_number(id)) max_note_ = std::max(max_note_, *n);
  }

  void step(MergeAction a, std::string path, std::optional<std::string> from, std::string detail) {
    steps_.push_back({current_, a, std::move(path), std::move(from), std::move(detail)});
  }
  void reject(std::string from, std::string detail) { step(MergeAction::Rejected, "", std::move(from), std::move(detail)); }

  void section(const std::string& name, const Value& value, std::size_t p) {
    current_ = name;
    const std::string sp = "/" + escape_segment(name);
    const auto pol = policy(name);
    if (!pol) return reject(sp, name + " is not a section of vintrel-view/1");
    if (pol->policy == MergePolicy::ReadOnly) return reject(sp, name + " is computed by vintrel; agents cannot write it");
    if (name == "domains") return domains(value);
    if (name == "title") return title(value);
    if (name == "brief") return brief(value, p);
    if (name == "views") return views(value, p);
    if ((name == "changes" || name == "boxes") && value.is_array() && !value.empty()) replace_computed(name);
    if (!value.is_array()) return reject(sp, name + " must be an array");
    for (std::size_t i = 0; i < value.size(); ++i) item(name, *pol, value[i], sp + "/" + std::to_string(i), p);
  }

  // --- domains ---------------------------------------------------------------------------
  static bool is_data_diff(const Value& d) {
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
  std::size_t data_diffs() const {
    auto it = doc_.find("entityDiffs");
    if (it == doc_.end() || !it->is_array()) return 0;
    return static_cast<std::size_t>(std::count_if(it->begin(), it->end(), is_data_diff));
  }
  bool input_data_computed_changed() const {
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

  void domains(const Value& value) {
    if (!value.is_object()) return reject("/domains", "domains must be an object");
    for (auto it = value.begin(); it != value.end(); ++it) {
      const std::string ptr = "/domains/" + escape_segment(it.key());
      if (const Value* cur = at(doc_, ptr); cur && *cur == it.value()) continue;
      if (it.key() != "data") {
        reject(ptr, "domains." + it.key() + " is computed by vintrel; agents only answer domains.data");
        continue;
      }
      const Value& ans = it.value();
      const auto* st = str_member(ans, "status");
      if (!st || *st != "changed") {
        const std::size_t n = data_diffs();
        if (n > 0) {
          reject(ptr, "the view holds " + std::to_string(n) + " data entityDiffs, so the MR changes data: status changed");
          continue;
        }
        if (input_data_computed_changed()) {
          reject(ptr, "vintrel found schema files the MR changes, so the MR changes data: status changed");
          continue;
        }
      }
      if (!input_data_computed_changed()) {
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
        if (!doc_.contains("domains") || !doc_["domains"].is_object()) doc_["domains"] = Value::object();
        doc_["domains"]["data"] = std::move(d);
      }
      step(MergeAction::Annotated, "/domains/data", "/domains/data", "set by the agent");
      touched_.push_back({"/domains/data", std::nullopt});
    }
  }

  // --- title and brief -----------------------------------------------------------------
  void title(const Value& value) {
    if (!value.is_string()) return reject("/title", "title must be a string");
    std::string t = value.get<std::string>();
    const Value* label = at(doc_, "/run/forge/label");
    if (label && label->is_string()) {
      const std::string_view l = trim(label->get_ref<const std::string&>());
      const std::string word(l.substr(0, l.find_first_of(" \t\n\r")));
      const std::string_view lead = [&] {
        std::string_view s = t;
        while (!s.empty() && (s[0] == ' ' || s[0] == '\t' || s[0] == '\n' || s[0] == '\r')) s.remove_prefix(1);
        return s;
      }();
      if (!word.empty() && !starts_with(lead, word)) {
        std::string full = word + " · " + std::string(trim(t));
        t = full.substr(0, vintrel_core::text::byte_offset_of_char(full, 160));
      }
    }
    doc_["title"] = t;
    step(MergeAction::Replaced, "/title", "/title", "title set by the agent");
  }

  void brief(const Value& value, std::size_t p) {
    static constexpr std::string_view kFields[] = {"text", "prov", "risks", "first", "summary", "readFirst", "authorSays"};
    if (!value.is_object()) return reject("/brief", "brief must be an object");
    if (!doc_.contains("brief") || !doc_["brief"].is_object()) doc_["brief"] = Value::object();
    std::vector<std::string> set;
    for (auto it = value.begin(); it != value.end(); ++it) {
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
    if (std::find(set.begin(), set.end(), "prov") == set.end()) {
      std::vector<std::string> keys;
      for (const auto& k : set)
        if (k == "summary" || k == "text" || k == "authorSays") keys.push_back(k);
      if (!keys.empty()) downgrade_written_by_agent("/brief", keys);
    }
  }

  // --- views ---------------------------------------------------------------------------
  void views(const Value& value, std::size_t p) {
    if (!value.is_array()) return reject("/views", "views must be an array");
    for (std::size_t i = 0; i < value.size(); ++i) {
      const Value& v = value[i];
      const std::string f = "/views/" + std::to_string(i);
      const auto* slot = str_member(v, "slot");
      std::optional<std::size_t> k;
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
      if (!target["blocks"].is_array()) target["blocks"] = Value::array();
      Value& blocks = target["blocks"];
      std::size_t appended = 0;
      if (auto b = v.find("blocks"); b != v.end() && b->is_array())
        for (std::size_t j = 0; j < b->size(); ++j) {
          if (std::find(blocks.begin(), blocks.end(), (*b)[j]) != blocks.end()) continue;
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

  // --- replacing computed items --------------------------------------------------------
  void replace_computed(const std::string& name) {
    auto it = doc_.find(name);
    if (it == doc_.end() || !it->is_array()) return;
    std::vector<std::string> ids;
    std::vector<std::size_t> removed;
    Value kept = Value::array();
    for (std::size_t i = 0; i < it->size(); ++i) {
      const Value& el = (*it)[i];
      auto c = el.is_object() ? el.find("computed") : el.end();
      if (el.is_object() && c != el.end() && *c == true) {
        if (const auto* id = str_member(el, "id")) {
          ids.push_back(*id);
          taken_.erase(*id);
        }
        removed.push_back(i);
      } else {
        kept.push_back(el);
      }
    }
    *it = std::move(kept);
    if (name == "boxes") {
      if (it->empty()) doc_.erase("boxes");
      shift_steps("boxes", removed);
    }
    if (ids.empty()) return;
    if (name == "changes")
      step(MergeAction::Replaced, "/changes", "/changes",
           "the agent's changes replace the " + std::to_string(ids.size()) +
               " change(s) vintrel computed from the diff and the facts (" + join(ids, ", ") + ")");
    else
      step(MergeAction::Replaced, "/boxes", std::nullopt,
           "the agent's boxes replace the " + std::to_string(ids.size()) + " box(es) vintrel computed from the diff (" +
               join(ids, ", ") + ")");
  }

  void shift_steps(const std::string& section, const std::vector<std::size_t>& removed) {
    if (removed.empty()) return;
    const std::string prefix = "/" + escape_segment(section) + "/";
    for (auto& s : steps_) {
      if (!starts_with(s.path, prefix)) continue;
      const std::string rest = s.path.substr(prefix.size());
      const std::size_t slash = rest.find('/');
      const std::string num = rest.substr(0, slash);
      if (num.empty() || num.find_first_not_of("0123456789") != std::string::npos) continue;
      const std::size_t i = std::stoul(num);
      if (std::binary_search(removed.begin(), removed.end(), i)) continue;
      const auto lower = static_cast<std::size_t>(std::lower_bound(removed.begin(), removed.end(), i) - removed.begin());
      s.path = prefix + std::to_string(i - lower) + (slash == std::string::npos ? "" : rest.substr(slash));
    }
  }

  // --- items ---------------------------------------------------------------------------
  void item(const std::string& name, const SectionPolicy& pol, const Value& v, const std::string& f, std::size_t p) {
    if (!v.is_object()) return reject(f, "items are objects");
    const std::string sp = "/" + escape_segment(name);
    if (pol.spec && !pol.spec->identity.empty()) {
      auto in = input_.is_object() ? input_.find(name) : input_.end();
      if (input_.is_object() && in != input_.end() && in->is_array() && !in->empty()) {
        std::optional<std::size_t> orig;
        for (std::size_t i = 0; i < in->size(); ++i)
          if (matches(*pol.spec, (*in)[i], v)) {
            orig = i;
            break;
          }
        if (orig) {
          std::optional<std::size_t> m;
          if (auto cur = doc_.find(name); cur != doc_.end() && cur->is_array())
            for (std::size_t i = 0; i < cur->size(); ++i)
              if (matches(*pol.spec, (*cur)[i], v)) {
                m = i;
                break;
              }
          const std::string P = sp + "/" + std::to_string(m.value_or(*orig));
          annotate_item(name, *pol.spec, P, v, f);
          touched_.push_back({P, p});
          return;
        }
      }
    }
    if (pol.policy == MergePolicy::AgentWritten) return add_item(name, v, f, p);
    if (pol.policy == MergePolicy::Shared) {
      if (name == "evidence") {
        const auto* k = str_member(v, "kind");
        if (!k || *k != "review") return reject(f, "evidence is computed by vintrel; agents only add evidence of kind review");
      }
      if (name == "entityDiffs") {
        const auto* d = str_member(v, "domain");
        if (!d || *d != "data")
          return reject(f,
                        "entityDiffs are computed by vintrel; agents only add those of domain data, and annotate existing "
                        "ones (no match for this id)");
      }
      return add_item(name, v, f, p);
    }
    reject(f, name + " is computed by vintrel; agents only annotate existing items (no match for this key)");
  }

  static bool matches(const AnnotationSpec& spec, const Value& computed, const Value& agent) {
    if (!computed.is_object() || !agent.is_object()) return false;
    for (std::string_view k : spec.identity) {
      auto a = computed.find(std::string(k));
      auto b = agent.find(std::string(k));
      if (a == computed.end() || b == agent.end() || *a != *b) return false;
    }
    return true;
  }

  std::string allocate_id(const std::string& section, const std::optional<std::string>& id) {
    if (section == "notes") {
      if (id && note_number(*id) && !taken_.count(*id)) return *id;
      return "R-" + std::to_string(max_note_ + 1);
    }
    std::string base = id ? id->substr(0, vintrel_core::text::byte_offset_of_char(*id, 60)) : std::string();
    for (std::string_view r : kReserved)
      if (starts_with(base, r)) {
        base = "a-" + base.substr(0, vintrel_core::text::byte_offset_of_char(base, 58));
        break;
      }
    if (!taken_.count(base)) return base;
    auto& next = suffix_.try_emplace(base, 2).first->second;
    while (true) {
      std::string cand = base + "-" + std::to_string(next++);
      if (!taken_.count(cand)) return cand;
    }
  }

  void add_item(const std::string& s, const Value& src, const std::string& f, std::size_t p) {
    Value v = src;
    if (v.is_object()) {
      if (const auto* old = str_member(v, "id")) {
        const std::string old_id = *old;
        const std::string nid = allocate_id(s, old_id);
        if (nid != old_id) {
          const bool was_taken = taken_.count(old_id) > 0;
          step(MergeAction::Remapped, "", f + "/id",
               old_id + " -> " + nid + " (" + old_id +
                   (was_taken ? " was already taken)" : " has a prefix vintrel reserves for its own ids)"));
          remaps_.push_back({s, old_id, nid, p});
          v["id"] = nid;
        }
        take(nid);
      } else if (s == "notes") {
        const std::string nid = "R-" + std::to_string(max_note_ + 1);
        v["id"] = nid;
        take(nid);
      }
      if (s == "notes") v.erase("key");
      if ((s == "doors" || s == "boxes" || s == "changes" || s == "subjects") && v.erase("computed"))
        reject(f + "/computed",
               "computed marks the " + s + " vintrel derived itself; an agent's " + s + " never carry it");
      if (s == "screens") {
        if (v.erase("origin"))
          reject(f + "/origin",
                 "origin says which images vintrel captured or read from the MR description; agents never set it");
        for (const char* side : {"base", "head"})
          if (v.contains(side) && v[side].is_object() && v[side].erase("image"))
            reject(f + "/" + side + "/image", "screen images are captures vintrel made; agents draw a sketch");
      }
      if (s == "criteria")
        if (auto src_it = v.find("source"); src_it != v.end()) {
          const auto* k = str_member(*src_it, "kind");
          if (k && *k == "mr-description") {
            v.erase("source");
            reject(f + "/source",
                   "criteria of the MR description are read by vintrel; annotate the existing MR-n criterion");
          }
        }
      if (s == "entityDiffs") {
        Value prov = Value::object();
        prov["k"] = "ai";
        const auto* by = v.contains("prov") ? str_member(v["prov"], "by") : nullptr;
        prov["by"] = by ? *by : "agent de review";
        v["prov"] = std::move(prov);
      }
    }
    if (!doc_.contains(s) || !doc_[s].is_array()) doc_[s] = Value::array();
    Value& arr = doc_[s];
    std::size_t pos = arr.size();
    if (s == "screens") {
      for (std::size_t i = 0; i < arr.size(); ++i)
        if (const auto* o = str_member(arr[i], "origin"); o && *o == "mr-description") {
          pos = i;
          break;
        }
      if (pos < arr.size()) shift_up("screens", pos);
    }
    const std::string P = "/" + escape_segment(s) + "/" + std::to_string(pos);
    provenance_walk(v, P);
    if (s == "notes" && v.is_object())
      if (auto b = v.find("blocking"); b != v.end() && *b == true) {
        *b = false;
        reject(f + "/blocking", "agent notes never block: blocking set to false");
      }
    arr.insert(arr.begin() + static_cast<std::ptrdiff_t>(pos), std::move(v));
    step(MergeAction::Added, P, f, "added");
    touched_.push_back({P, p});
  }

  void shift_up(const std::string& section, std::size_t pos) {
    const std::string prefix = "/" + section + "/";
    auto bump = [&](std::string& path) {
      if (!starts_with(path, prefix)) return;
      const std::string rest = path.substr(prefix.size());
      const std::size_t slash = rest.find('/');
      const std::string num = rest.substr(0, slash);
      if (num.empty() || num.find_first_not_of("0123456789") != std::string::npos) return;
      const std::size_t i = std::stoul(num);
      if (i < pos) return;
      path = prefix + std::to_string(i + 1) + (slash == std::string::npos ? "" : rest.substr(slash));
    };
    for (auto& s : steps_) bump(s.path);
    for (auto& t : touched_) bump(t.pointer);
  }

  // --- annotating ----------------------------------------------------------------------
  void annotate_item(const std::string& section, const AnnotationSpec& spec, const std::string& P, const Value& v,
                     const std::string& f) {
    Value* target = at(doc_, P);
    if (!target || !target->is_object()) return;
    std::vector<std::string> set;
    for (auto it = v.begin(); it != v.end(); ++it) {
      const std::string& key = it.key();
      const std::string fk = f + "/" + escape_segment(key);
      if (contains_sv(spec.identity, key)) continue;
      const AnnotationSpec* child = nullptr;
      for (const auto& [n, c] : spec.children)
        if (n == key) child = c;
      if (child) {
        if (!it->is_array()) {
          reject(fk, key + " must be an array");
          continue;
        }
        for (std::size_t j = 0; j < it->size(); ++j) {
          target = at(doc_, P);
          Value* arr = target && target->contains(key) ? &(*target)[key] : nullptr;
          std::optional<std::size_t> k;
          if (arr && arr->is_array())
            for (std::size_t i = 0; i < arr->size(); ++i)
              if (matches(*child, (*arr)[i], (*it)[j])) {
                k = i;
                break;
              }
          if (!k) {
            reject(fk + "/" + std::to_string(j),
                   "no " + key + " item with this " + join_sv(child->identity, " and ") + " in the computed data");
            continue;
          }
          annotate_item(section, *child, P + "/" + escape_segment(key) + "/" + std::to_string(*k), (*it)[j],
                        fk + "/" + std::to_string(j));
        }
        continue;
      }
      target = at(doc_, P);
      if (contains_sv(spec.settable, key)) {
        Value val = it.value();
        if (key == "prov" && section == "criteria") val = checked_prov(std::move(val), P);
        if (section == "entityDiffs" && key == "note" && contract_note_blocked(P, val, fk)) continue;
        target = at(doc_, P);
        (*target)[key] = std::move(val);
        set.push_back(key);
        continue;
      }
      if (target->contains(key) && (*target)[key] == it.value()) continue;
      reject(fk, key + " is computed by vintrel; agents may only set " +
                     (spec.settable.empty() ? std::string("nothing") : join_sv(spec.settable, ", ")) + " here");
    }
    if (set.empty()) return;
    step(MergeAction::Annotated, P, f, "set " + join(set, ", "));
    if (std::find(set.begin(), set.end(), "prov") != set.end()) return;
    std::vector<std::string> keys;
    for (std::string_view d : spec.downgrading)
      if (std::find(set.begin(), set.end(), d) != set.end()) keys.emplace_back(d);
    if (!keys.empty()) downgrade_written_by_agent(P, keys);
  }

  // A note on a group, or an item of a group, of a contract diff where vintrel wrote one:
  // refused, or skipped when equal. True when the note is not to be set.
  bool contract_note_blocked(const std::string& P, const Value& val, const std::string& fk) {
    const auto segs = split(P);
    if (segs.size() < 4 || segs[0] != "entityDiffs") return false;
    Value& in = const_cast<Value&>(input_);
    const Value* diff = at(in, segs, 2);
    const auto* dom = diff ? str_member(*diff, "domain") : nullptr;
    if (!dom || *dom != "contract") return false;
    const Value* cur = at(in, segs, segs.size());
    const auto* note = cur ? str_member(*cur, "note") : nullptr;
    if (!note || trim(*note).empty()) return false;
    if (val.is_string() && val.get_ref<const std::string&>() == *note) return true;
    reject(fk, "the note of a contract item is computed by vintrel (tool message, consumers reading it); agents "
               "may set its verdict, or a note where vintrel wrote none");
    return true;
  }

  // --- provenance ----------------------------------------------------------------------
  void prov_records(Value& v, const std::string& ptr, std::vector<Record>& recs) {
    if (v.is_array()) {
      for (std::size_t i = 0; i < v.size(); ++i) prov_records(v[i], ptr + "/" + std::to_string(i), recs);
      return;
    }
    if (!v.is_object() || repair::is_placeholder(v)) return;
    auto pv = v.find("prov");
    if (pv != v.end() && pv->is_object()) {
      if (pv->erase("downgraded")) recs.push_back({0, ptr + "/prov/downgraded", ""});
      const std::unordered_set<std::string>* facts = ctx_.facts ? &*ctx_.facts : nullptr;
      repair::ProofSets proofs{&execs_, &evidence_, facts};
      if (auto reason = repair::unproven_reason(proofs, true, v["prov"])) {
        std::vector<repair::Replacement> out;
        repair::downgrade(v, *reason, ptr, out);
        recs.push_back({1, out.back().path, out.back().reason});
      } else if (const auto* k = str_member(v["prov"], "k"); k && *k == "ai") {
        if (auto b = v.find("blocking"); b != v.end() && *b == true) {
          *b = false;
          recs.push_back({2, ptr + "/blocking", ""});
        }
      }
    }
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (it.key() == "prov") continue;
      prov_records(it.value(), ptr + "/" + escape_segment(it.key()), recs);
    }
  }

  void emit_records(const std::vector<Record>& recs) {
    for (int kind = 0; kind < 3; ++kind)
      for (const auto& r : recs) {
        if (r.kind != kind) continue;
        if (kind == 0) step(MergeAction::Rejected, r.pointer, std::nullopt, "prov.downgraded is written by vintrel, never by an agent");
        else if (kind == 1) step(MergeAction::Downgraded, r.pointer, std::nullopt, r.reason);
        else step(MergeAction::Rejected, r.pointer, std::nullopt, "an ai note never blocks: blocking set to false");
      }
  }

  void provenance_walk(Value& v, const std::string& ptr) {
    std::vector<Record> recs;
    prov_records(v, ptr, recs);
    emit_records(recs);
  }

  Value checked_prov(Value prov, std::string ptr) {
    if (ptr.size() >= 5 && ptr.substr(ptr.size() - 5) == "/prov") ptr.resize(ptr.size() - 5);
    Value holder = Value::object();
    holder["prov"] = std::move(prov);
    provenance_walk(holder, ptr);
    return std::move(holder["prov"]);
  }

  void downgrade_written_by_agent(const std::string& P, const std::vector<std::string>& keys) {
    auto segs = split(P);
    std::size_t n = segs.size();
    while (true) {
      Value* claim = at(doc_, segs, n);
      if (claim && claim->is_object() && claim->contains("prov") && (*claim)["prov"].is_object()) {
        const auto* k = str_member((*claim)["prov"], "k");
        if (k && *k == "ai") return;
        std::vector<repair::Replacement> out;
        repair::downgrade(*claim, join(keys, ", ") + " written by an agent", join_ptr(segs, n), out);
        for (const auto& r : out) step(MergeAction::Downgraded, r.path, std::nullopt, r.reason);
        return;
      }
      if (n <= 2) return;
      n -= 2;
    }
  }

  // --- references ----------------------------------------------------------------------
  void rewrite_references() {
    if (remaps_.empty()) return;
    std::map<std::string, std::unordered_map<std::string, std::string>> by_name;
    std::map<std::size_t, std::unordered_map<std::string, std::string>> by_pos;
    for (const auto& r : remaps_) {
      by_name[r.section].try_emplace(r.old_id, r.new_id);
      by_pos[r.position].try_emplace(r.old_id, r.new_id);
    }
    auto lookup = [](const std::unordered_map<std::string, std::string>* t, const std::string& s) -> const std::string* {
      if (!t) return nullptr;
      auto it = t->find(s);
      return it == t->end() ? nullptr : &it->second;
    };
    auto name_table = [&](std::string_view sec) -> const std::unordered_map<std::string, std::string>* {
      auto it = by_name.find(std::string(sec));
      return it == by_name.end() ? nullptr : &it->second;
    };
    for (const auto& t : touched_) {
      const auto segs = split(t.pointer);
      if (segs.empty()) continue;
      Value* item = at(doc_, segs, segs.size());
      if (!item) continue;
      current_ = segs[0];
      std::vector<std::string> rewritten;
      auto replace = [&](Value& s, const std::string* nid, const std::string& ptr) {
        if (!nid) return;
        const std::string old = s.get<std::string>();
        s = *nid;
        step(MergeAction::RefRewritten, ptr, std::nullopt, old + " -> " + *nid);
        rewritten.push_back(ptr);
      };
      // Pointers of the reached strings are rebuilt by a walk that carries them.
      std::function<void(Value&, std::string_view, const std::string&, const std::unordered_map<std::string, std::string>*)>
          walk = [&](Value& v, std::string_view path, const std::string& ptr,
                     const std::unordered_map<std::string, std::string>* table) {
            if (path.empty()) {
              if (v.is_string()) replace(v, lookup(table, v.get<std::string>()), ptr);
              return;
            }
            const std::size_t dot = path.find('.');
            std::string_view head = path.substr(0, dot);
            const std::string_view rest = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
            bool each = head.size() > 2 && head.substr(head.size() - 2) == "[]";
            if (each) head.remove_suffix(2);
            if (!v.is_object()) return;
            auto it = v.find(std::string(head));
            if (it == v.end()) return;
            const std::string p2 = ptr + "/" + escape_segment(head);
            if (each) {
              if (!it->is_array()) return;
              for (std::size_t i = 0; i < it->size(); ++i) walk((*it)[i], rest, p2 + "/" + std::to_string(i), table);
            } else {
              walk(*it, rest, p2, table);
            }
          };
      for (const auto& ref : references_of(segs[0])) walk(*item, ref.path, t.pointer, name_table(ref.target));
      if (segs[0] == "views" && item->is_object())
        if (auto b = item->find("blocks"); b != item->end() && b->is_array())
          for (std::size_t j = 0; j < b->size(); ++j) {
            Value& block = (*b)[j];
            const auto* kind = str_member(block, "kind");
            if (!kind) continue;
            const std::string bp = t.pointer + "/blocks/" + std::to_string(j);
            if (auto rc = rules::ref_collection(*kind))
              if (auto r = block.find("ref"); r != block.end() && r->is_string())
                replace(*r, lookup(name_table(*rc), r->get<std::string>()), bp + "/ref");
            if (auto ic = rules::items_collection(*kind))
              if (auto its = block.find("items"); its != block.end() && its->is_array())
                for (std::size_t k = 0; k < its->size(); ++k)
                  if ((*its)[k].is_string())
                    replace((*its)[k], lookup(name_table(*ic), (*its)[k].get<std::string>()),
                            bp + "/items/" + std::to_string(k));
          }
      const std::unordered_map<std::string, std::string>* pos_table = nullptr;
      if (t.position)
        if (auto it = by_pos.find(*t.position); it != by_pos.end()) pos_table = &it->second;
      std::function<void(Value&, const std::string&)> anywhere = [&](Value& v, const std::string& ptr) {
        if (v.is_array()) {
          for (std::size_t i = 0; i < v.size(); ++i) anywhere(v[i], ptr + "/" + std::to_string(i));
          return;
        }
        if (!v.is_object()) return;
        if (auto pv = v.find("prov"); pv != v.end() && pv->is_object()) {
          if (auto r = pv->find("ref"); r != pv->end() && r->is_string())
            replace(*r, lookup(pos_table, r->get<std::string>()), ptr + "/prov/ref");
          if (auto rs = pv->find("refs"); rs != pv->end() && rs->is_array())
            for (std::size_t i = 0; i < rs->size(); ++i)
              if ((*rs)[i].is_string())
                replace((*rs)[i], lookup(pos_table, (*rs)[i].get<std::string>()), ptr + "/prov/refs/" + std::to_string(i));
        }
        if (auto pf = v.find("proofs"); pf != v.end() && pf->is_array())
          for (std::size_t i = 0; i < pf->size(); ++i)
            if (auto r = (*pf)[i].is_object() ? (*pf)[i].find("ref") : (*pf)[i].end();
                (*pf)[i].is_object() && r != (*pf)[i].end() && r->is_string())
              replace(*r, lookup(pos_table, r->get<std::string>()), ptr + "/proofs/" + std::to_string(i) + "/ref");
        if (auto rl = v.find("relates"); rl != v.end() && rl->is_array())
          for (std::size_t i = 0; i < rl->size(); ++i)
            if ((*rl)[i].is_string())
              replace((*rl)[i], lookup(pos_table, (*rl)[i].get<std::string>()), ptr + "/relates/" + std::to_string(i));
        for (auto it = v.begin(); it != v.end(); ++it)
          if (it.key() != "prov") anywhere(it.value(), ptr + "/" + escape_segment(it.key()));
      };
      if (pos_table) anywhere(*item, t.pointer);

      // Second provenance check of the claims whose references changed.
      std::vector<std::string> claims;
      for (const auto& rp : rewritten) {
        const std::size_t k = rp.find("/prov/");
        if (k == std::string::npos) continue;
        std::string c = rp.substr(0, k);
        if (claims.empty() || claims.back() != c) claims.push_back(std::move(c));
      }
      for (const auto& c : claims) {
        Value* claim = at(doc_, c);
        if (!claim || !claim->is_object() || !claim->contains("prov")) continue;
        Value prov = std::move((*claim)["prov"]);
        // The merge's own downgrade record stays: only an agent's is stripped.
        Value own;
        if (prov.is_object() && prov.contains("downgraded")) {
          own = prov["downgraded"];
          prov.erase("downgraded");
        }
        Value checked = checked_prov(std::move(prov), c);
        if (!own.is_null() && checked.is_object() && !checked.contains("downgraded")) checked["downgraded"] = own;
        claim = at(doc_, c);
        (*claim)["prov"] = std::move(checked);
        const auto* k = str_member((*claim)["prov"], "k");
        if (k && *k == "ai")
          if (auto b = claim->find("blocking"); b != claim->end() && *b == true) *b = false;
      }
    }
  }

  // --- quoted code -------------------------------------------------------------------
  void check_quoted_code() {
    if (!ctx_.code || ctx_.code->empty()) return;
    quotes::KnownPaths known;
    if (auto f = doc_.find("files"); f != doc_.end() && f->is_array())
      for (const auto& el : *f)
        if (const auto* p = str_member(el, "path")) known.insert(*p);
    std::unordered_set<std::string> done;
    for (const auto& t : touched_) {
      const auto segs = split(t.pointer);
      if (segs.size() != 2 || !done.insert(t.pointer).second) continue;
      std::vector<repair::Replacement> out;
      quotes::check_quotes(doc_, t.pointer, *ctx_.code, known, out);
      current_ = segs[0];
      for (auto& r : out) step(MergeAction::Downgraded, std::move(r.path), std::nullopt, std::move(r.reason));
    }
  }

  // --- data domain ---------------------------------------------------------------------
  void answer_data_domain() {
    const Value* st = at(doc_, "/domains/data/status");
    if (!st || !st->is_string() || *st == "changed" || data_diffs() == 0) return;
    Value d = Value::object();
    d["status"] = "changed";
    d["reason"] = "L'agent de review a décrit les données que la MR change.";
    Value prov = Value::object();
    prov["k"] = "ai";
    prov["by"] = "agent de review";
    d["prov"] = std::move(prov);
    doc_["domains"]["data"] = std::move(d);
  }
};

}  // namespace

std::pair<Value, std::vector<MergeStep>> merge_with(const Value& document, const std::vector<assemble::Section>& sections,
                                                    const assemble::MergeContext& ctx) {
  Merger m(document, ctx);
  m.run(sections);
  return {std::move(m.doc_), std::move(m.steps_)};
}

std::pair<Value, std::vector<MergeStep>> AssemblyServices::merge_with(const Value& base,
                                                                      const std::vector<assemble::Section>& sections,
                                                                      const assemble::MergeContext& ctx) const {
  return merge::merge_with(base, sections, ctx);
}

assemble::Repaired AssemblyServices::repair(Value view, const ValidateOptions& opts) const {
  auto out = repair::repair_owned(std::move(view), opts);
  Value report = Value::object();
  report["renderable"] = out.renderable;
  Value replaced = Value::array(), downgraded = Value::array();
  for (const auto& r : out.replaced) replaced.push_back(r.to_json());
  for (const auto& r : out.downgraded) downgraded.push_back(r.to_json());
  report["replaced"] = std::move(replaced);
  report["downgraded"] = std::move(downgraded);
  return {std::move(out.view), std::move(report)};
}

}  // namespace vintrel_view::merge
