// Agent items merged into the computed sections: replaced, matched and annotated, or added
// under fresh ids.
#include "view/merge/merger.hpp"

#include "core/review/key.hpp"
#include "view/quotes.hpp"
#include "view/rules.hpp"

namespace vintrel_view::merge::internal {

// --- replacing computed items --------------------------------------------------------
void Merger::replace_computed(const std::string& name) {
  // Drops the items whose computed member is exactly true and keeps the rest in order. removed
  // holds positions in the array as it was before, which is what the paths of earlier steps refer
  // to.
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
        // Freeing the id lets an agent item that carries the same one keep it instead of being
        // renumbered.
        taken_.erase(*id);
      }
      removed.push_back(i);
    } else {
      kept.push_back(el);
    }
  }
  *it = std::move(kept);
  if (name == "boxes") {
    // Erasing the member invalidates it, so the iterator must not be used past this line. A
    // section left without boxes disappears until add_item creates the array again.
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

void Merger::shift_steps(const std::string& section, const std::vector<std::size_t>& removed) {
  if (removed.empty()) return;
  shift_step_paths(steps_, "/" + escape_segment(section) + "/", removed);
}

// --- items ---------------------------------------------------------------------------
void Merger::item(const std::string& name, const SectionPolicy& pol, const Value& v, const std::string& f,
                  std::size_t p) {
  if (!v.is_object()) return reject(f, "items are objects");
  const std::string sp = "/" + escape_segment(name);
  // matches holds for two objects of any content when the identity is empty, so a spec without
  // identity keys must not get as far as the search.
  if (pol.spec && !pol.spec->identity.empty()) {
    auto in = input_.is_object() ? input_.find(name) : input_.end();
    // The base decides whether an item is an annotation. An item added earlier in this merge is
    // absent from input_, so a second one with the same identity is not taken as an annotation of
    // it.
    if (input_.is_object() && in != input_.end() && in->is_array() && !in->empty()) {
      std::optional<std::size_t> orig;
      for (std::size_t i = 0; i < in->size(); ++i)
        if (matches(*pol.spec, (*in)[i], v)) {
          orig = i;
          break;
        }
      if (orig) {
        // The position is looked up again in doc_, because insertions may have moved the item:
        // base index 1 becomes 2 once something is put in front of it.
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
      if (!k || *k != "review")
        return reject(f, "evidence is computed by vintrel; agents only add evidence of kind review");
    }
    if (name == "entityDiffs") {
      const auto* d = str_member(v, "domain");
      if (!d || *d != "data")
        return reject(
            f,
            "entityDiffs are computed by vintrel; agents only add those of domain data, and annotate existing "
            "ones (no match for this id)");
    }
    return add_item(name, v, f, p);
  }
  reject(f, name + " is computed by vintrel; agents only annotate existing items (no match for this key)");
}

// Each identity key must be present on both sides with equal values; a key missing from either one
// means no match, even when it is missing from both.
bool Merger::matches(const AnnotationSpec& spec, const Value& computed, const Value& agent) {
  if (!computed.is_object() || !agent.is_object()) return false;
  for (std::string_view k : spec.identity) {
    auto a = computed.find(std::string(k));
    auto b = agent.find(std::string(k));
    if (a == computed.end() || b == agent.end() || *a != *b) return false;
  }
  return true;
}

std::string Merger::allocate_id(const std::string& section, const std::optional<std::string>& id) {
  // A note keeps its id only if it has the R-n form and is free. With max_note_ at 7, a taken
  // "R-3" becomes "R-8". max_note_ itself moves only when the caller passes the result to take.
  if (section == "notes") {
    if (id && note_number(*id) && !taken_.count(*id)) return *id;
    return "R-" + std::to_string(max_note_ + 1);
  }
  std::string base = id ? id->substr(0, vintrel_core::text::byte_offset_of_char(*id, 60)) : std::string();
  // The prefix "a-" takes 2 of the 60 characters, hence the cut at 58. The loop stops after the
  // first hit, so the prefix is added once.
  for (std::string_view r : kReserved)
    if (base.starts_with(r)) {
      base = "a-" + base.substr(0, vintrel_core::text::byte_offset_of_char(base, 58));
      break;
    }
  if (!taken_.count(base)) return base;
  // The counter is kept per base across calls: when "x" is taken the first candidate is "x-2", and
  // the next clash on "x" starts from "x-3" without trying the earlier ones again.
  auto& next = suffix_.try_emplace(base, 2).first->second;
  while (true) {
    std::string cand = base + "-" + std::to_string(next++);
    if (!taken_.count(cand)) return cand;
  }
}

void Merger::add_item(const std::string& s, const Value& src, const std::string& f, std::size_t p) {
  Value v = src;
  if (v.is_object()) {
    if (const auto* old = str_member(v, "id")) {
      // old points into v, and v["id"] is overwritten below, so the text is copied first.
      const std::string old_id = *old;
      const std::string nid = allocate_id(s, old_id);
      if (nid != old_id) {
        const bool was_taken = taken_.count(old_id) > 0;
        bool reserved = false;
        for (std::string_view r : kReserved) reserved = reserved || old_id.starts_with(r);
        // An id the section itself gave twice: which of its citations mean the duplicate cannot
        // be known, so they keep naming the item that kept the id.
        const bool twice = was_taken && own_ids_[p].count(old_id) > 0;
        const char* why = twice       ? " is given twice in this section; its citations still name the first)"
                          : was_taken ? " was already taken)"
                          : reserved  ? " has a prefix vintrel reserves for its own ids)"
                                      : " is longer than 60 characters)";
        step(MergeAction::Remapped, "", f + "/id", old_id + " -> " + nid + " (" + old_id + why);
        // A remap lets citations from section p follow the item. If the base holds "d1", the
        // agent's "d1" becomes "d1-2" and its citations with it; a second "d1" in that section
        // becomes "d1-3" and gets no remap.
        if (!twice) remaps_.push_back({s, old_id, nid, p});
        v["id"] = nid;
      }
      take(nid);
      // The id is stored as the agent sent it, not as allocated, because duplicates within the
      // section are recognized by what was sent.
      own_ids_[p].insert(old_id);
    } else if (s == "notes") {
      const std::string nid = "R-" + std::to_string(max_note_ + 1);
      v["id"] = nid;
      take(nid);
    }
    if (s == "notes") v.erase("key");
    // erase returns how many members it removed, so the test both strips the mark and reports it
    // only when it was there. The item itself is still added.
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
      // prov is built anew, so only the author's name survives from what was sent and k is "ai" in
      // any case.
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
    // Agent screens go before the first one read from the MR description. With a captured screen
    // at 0 and a described one at 1, the new screen takes 1 and the described one moves to 2.
    for (std::size_t i = 0; i < arr.size(); ++i)
      if (const auto* o = str_member(arr[i], "origin"); o && *o == "mr-description") {
        pos = i;
        break;
      }
    // Existing paths are shifted before this item's own step and touched entry are recorded; done
    // later, the shift would move those as well.
    if (pos < arr.size()) shift_up("screens", pos);
  }
  const std::string P = "/" + escape_segment(s) + "/" + std::to_string(pos);
  // P is already the final position here, and v must be walked before it is moved into the array.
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

void Merger::shift_up(const std::string& section, std::size_t pos) {
  const std::string prefix = "/" + section + "/";
  // With pos 1, "/screens/1/head" becomes "/screens/2/head" and "/screens/0" stays. Paths that are
  // empty, belong to another section or have no numeric index are left alone. A step's from is not
  // touched, as it points into the agent's input.
  auto bump = [&](std::string& path) {
    if (!path.starts_with(prefix)) return;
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
void Merger::annotate_item(const std::string& section, const AnnotationSpec& spec, const std::string& P, const Value& v,
                           const std::string& f) {
  Value* target = at(doc_, P);
  if (!target || !target->is_object()) return;
  std::vector<std::string> set;
  // The step index 0 is provisional and is replaced once the step exists. Records of child items
  // are stored before their parent's, since the recursion ends first.
  Annotation record{0, f, {}, {}, std::nullopt, std::nullopt};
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
        // The pointer is looked up anew for each element, because annotating the previous one may
        // have added members and moved values in doc_.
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
                 "no " + key + " item with this " + join(child->identity, " and ") + " in the computed data");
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
      // before stays empty when the member was absent, which differs from a member that was
      // present and null.
      std::optional<Value> before;
      if (auto b = target->find(key); b != target->end()) before = *b;
      // val is copied into the record here because the next statement moves it into the document.
      record.fields.push_back({key, val, std::move(before)});
      (*target)[key] = std::move(val);
      set.push_back(key);
      continue;
    }
    // A computed member sent back unchanged is accepted in silence, so an agent may return a whole
    // item with only its settable members altered.
    if (target->contains(key) && (*target)[key] == it.value()) continue;
    reject(fk, key + " is computed by vintrel; agents may only set " +
                   (spec.settable.empty() ? std::string("nothing") : join(spec.settable, ", ")) + " here");
  }
  // With nothing set on this level there is no step and no record, though child items may already
  // have left their own.
  if (set.empty()) return;
  step(MergeAction::Annotated, P, f, "set " + join(set, ", "));
  // This must directly follow the step call, so that the index names that step, and precede the
  // downgrade, which receives the record.
  record.step = steps_.size() - 1;
  if (std::find(set.begin(), set.end(), "prov") == set.end()) {
    std::vector<std::string> keys;
    for (std::string_view d : spec.downgrading)
      if (std::find(set.begin(), set.end(), d) != set.end()) keys.emplace_back(d);
    if (!keys.empty()) {
      record.downgrading = keys;
      downgrade_written_by_agent(P, keys, &record);
    }
  }
  annotations_.push_back(std::move(record));
}

// A note on a group, or an item of a group, of a contract diff where vintrel wrote one:
// refused, or skipped when equal. True when the note is not to be set.
bool Merger::contract_note_blocked(const std::string& P, const Value& val, const std::string& fk) {
  const auto segs = split(P);
  // "/entityDiffs/0/groups/1" has 4 segments and an item below it has more, while the diff itself
  // has 2, so a note on the whole diff is not blocked.
  if (segs.size() < 4 || segs[0] != "entityDiffs") return false;
  // at takes a mutable document, hence the cast; input_ is only read through it. Reading the base
  // keeps a note set by an agent during this merge from counting as a computed one.
  Value& in = const_cast<Value&>(input_);
  const Value* diff = at(in, segs, 2);
  const auto* dom = diff ? str_member(*diff, "domain") : nullptr;
  if (!dom || *dom != "contract") return false;
  const Value* cur = at(in, segs, segs.size());
  const auto* note = cur ? str_member(*cur, "note") : nullptr;
  if (!note || trim(*note).empty()) return false;
  // Sending the computed note back is no offence: true tells the caller to skip it, and no refusal
  // is recorded.
  if (val.is_string() && val.get_ref<const std::string&>() == *note) return true;
  reject(fk,
         "the note of a contract item is computed by vintrel (tool message, consumers reading it); agents "
         "may set its verdict, or a note where vintrel wrote none");
  return true;
}

}  // namespace vintrel_view::merge::internal
