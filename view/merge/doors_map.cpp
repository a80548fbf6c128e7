// Pruning of the computed doors map once the agent's sections are merged.
#include <algorithm>
#include <map>
#include <set>

#include "view/merge/merge.hpp"
#include "view/merge/policy.hpp"

namespace vintrel_view::merge::doors_map {

namespace {

// Null unless `v` is an object whose member `key` is a string. The pointer reaches into `v`, so it
// must not outlive a change to it.
const std::string* str_of(const Value& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it != v.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// Only the boolean true counts; the text "true" does not mark an item.
bool is_computed(const Value& v) {
  if (!v.is_object()) return false;
  auto it = v.find("computed");
  return it != v.end() && *it == true;
}

bool has_computed(const Value& doc, const char* section) {
  auto it = doc.find(section);
  return it != doc.end() && it->is_array() && std::any_of(it->begin(), it->end(), is_computed);
}

// Walks a dotted path and collects the strings at its end. A segment ending in "[]" fans out over
// an array: "base.effects[].to" enters `base`, then visits each element of `effects` and takes its
// `to`. A missing member, or one of the wrong type, adds nothing; repeats are kept.
void strings_at(const Value& v, std::string_view path, std::vector<std::string>& out) {
  if (path.empty()) {
    if (v.is_string()) out.push_back(v.get<std::string>());
    return;
  }
  const std::size_t dot = path.find('.');
  std::string_view head = path.substr(0, dot);
  const std::string_view rest = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
  const bool each = head.size() > 2 && head.substr(head.size() - 2) == "[]";
  if (each) head.remove_suffix(2);
  if (!v.is_object()) return;
  auto it = v.find(std::string(head));
  if (it == v.end()) return;
  if (each) {
    if (!it->is_array()) return;
    for (const auto& el : *it) strings_at(el, rest, out);
  } else {
    strings_at(*it, rest, out);
  }
}

std::string join(const std::vector<std::string>& xs) {
  std::string out;
  for (const auto& x : xs) out += (out.empty() ? "" : ", ") + x;
  return out;
}

// Removes the items of `section` that `drop` selects; returns the string ids of those removed.
template <class Pred>
std::vector<std::string> remove_items(Value& doc, const std::string& section, std::vector<MergeStep>& steps,
                                      std::unordered_set<std::string>& taken, Pred drop, std::size_t& count) {
  // Items without a string id are removed and counted but not named here, which is why `count` is
  // given apart from the list.
  std::vector<std::string> ids;
  count = 0;
  auto it = doc.find(section);
  if (it == doc.end() || !it->is_array()) return ids;
  std::vector<std::size_t> removed;
  // Survivors go into a new array, so `i` remains a position in the section as it was;
  // shift_step_paths is handed those old positions.
  Value kept = Value::array();
  for (std::size_t i = 0; i < it->size(); ++i) {
    const Value& el = (*it)[i];
    if (drop(el)) {
      removed.push_back(i);
      if (const auto* id = str_of(el, "id")) ids.push_back(*id);
    } else {
      kept.push_back(el);
    }
  }
  count = removed.size();
  if (removed.empty()) return ids;
  *it = std::move(kept);
  // An emptied section leaves the document altogether rather than staying as an empty array.
  if (it->empty()) doc.erase(section);
  // Removed items give up their ids, which the caller's set would otherwise still count as taken.
  for (const auto& id : ids) taken.erase(id);
  shift_step_paths(steps, "/" + section + "/", removed);
  return ids;
}

}  // namespace

// Tells beforehand whether prune() is sure to leave section `name` alone. One computed item in any
// of the three sections answers no for all three, matching the early return in prune().
bool keeps_items_of(const Value& base, std::string_view name) {
  if (name != "doors" && name != "boxes" && name != "subjects") return true;
  // Agent items never carry `computed`: without computed items in the base the prune does nothing.
  return !base.is_object() ||
         (!has_computed(base, "doors") && !has_computed(base, "boxes") && !has_computed(base, "subjects"));
}

// Drops computed items the merged document no longer needs, doors and boxes before subjects. The
// subject pass must come last because it reads references from what the earlier removals left.
// Agent items are never removed, and each reported removal adds a Replaced step naming the ids.
void prune(Value& doc, std::vector<MergeStep>& steps, std::unordered_set<std::string>& taken) {
  if (!doc.is_object()) return;
  if (!has_computed(doc, "doors") && !has_computed(doc, "boxes") && !has_computed(doc, "subjects")) return;
  // These pointers reach into the doors array, so they must be read before remove_items replaces
  // it.
  std::vector<const Value*> agent_doors;
  if (auto d = doc.find("doors"); d != doc.end() && d->is_array())
    for (const auto& el : *d)
      if (!is_computed(el)) agent_doors.push_back(&el);
  const Value* behaviors = doc.contains("behaviors") && doc["behaviors"].is_array() ? &doc["behaviors"] : nullptr;
  auto replaced = [&](const char* section, std::string detail) {
    steps.push_back({section, MergeAction::Replaced, std::string("/") + section, std::nullopt, std::move(detail)});
  };
  std::size_t n = 0;
  const bool entry = behaviors && std::any_of(behaviors->begin(), behaviors->end(), [](const Value& b) {
                       const Value* in = b.is_object() && b.contains("input") ? &b["input"] : nullptr;
                       return in && str_of(*in, "door");
                     });
  // Without agent doors, one behavior with a string at input.door is enough to keep the computed
  // doors and boxes. They also stay when there are no behaviors at all, since there is then no
  // case table to show instead.
  if (behaviors && !behaviors->empty() && agent_doors.empty() && !entry) {
    auto ids = remove_items(doc, "doors", steps, taken, is_computed, n);
    if (!ids.empty())
      replaced("doors", "no behavior has an entry door: the " + std::to_string(ids.size()) +
                            " computed door(s) are dropped and the behaviors show as a case table (" + join(ids) + ")");
    ids = remove_items(doc, "boxes", steps, taken, is_computed, n);
    if (!ids.empty())
      replaced("boxes", "boxes are only drawn on the doors map: the computed box(es) are dropped (" + join(ids) + ")");
  } else if (!agent_doors.empty()) {
    // Door ids that behaviors mention. A computed door among them is kept even when an agent door
    // covers the same subject, or the behavior would point at nothing.
    std::set<std::string> used;
    if (behaviors)
      for (const auto& b : *behaviors) {
        std::vector<std::string> xs;
        for (const char* p : {"input.door", "base.to", "head.to", "expected.to", "base.effects[].to",
                              "head.effects[].to", "expected.effects[].to"})
          strings_at(b, p, xs);
        used.insert(xs.begin(), xs.end());
      }
    std::map<std::string, std::string> subject_path;
    if (auto s = doc.find("subjects"); s != doc.end() && s->is_array())
      for (const auto& el : *s)
        if (const auto* id = str_of(el, "id"))
          if (const auto* p = str_of(el, "path")) subject_path[*id] = *p;
    // Doors are matched by side and subject path, not by subject id: a computed door on S-1 and an
    // agent door on S-2 share a key when their sides are equal and both subjects have the same
    // path. A subject without a known path stands by its id, and a door lacking side or subject
    // has no key and matches nothing.
    auto key_of = [&](const Value& door) -> std::optional<std::pair<std::string, std::string>> {
      const auto* side = str_of(door, "side");
      const auto* subj = str_of(door, "subject");
      if (!side || !subj) return std::nullopt;
      auto it = subject_path.find(*subj);
      return std::make_pair(*side, it == subject_path.end() ? *subj : it->second);
    };
    std::set<std::pair<std::string, std::string>> keys;
    for (const auto* d : agent_doors)
      if (auto k = key_of(*d)) keys.insert(*k);
    auto ids = remove_items(
        doc, "doors", steps, taken,
        [&](const Value& d) {
          if (!is_computed(d)) return false;
          const auto* id = str_of(d, "id");
          if (!id || used.count(*id)) return false;
          auto k = key_of(d);
          return k && keys.count(*k) > 0;
        },
        n);
    if (n > 0)
      replaced("doors", std::to_string(n) +
                            " computed door(s) no behavior uses are covered by the agent's doors on the "
                            "same subject (" +
                            join(ids) + ")");
  }
  // Subjects nothing references any more.
  std::set<std::string> referenced;
  // Runs after the door removals, so a subject that only a dropped door pointed at can go in the
  // same call.
  for (std::string_view sec : id_sections()) {
    auto it = doc.find(std::string(sec));
    if (it == doc.end() || !it->is_array()) continue;
    for (const auto& ref : references_of(sec)) {
      if (ref.target != "subjects") continue;
      for (const auto& item : *it) {
        std::vector<std::string> xs;
        strings_at(item, ref.path, xs);
        referenced.insert(xs.begin(), xs.end());
      }
    }
  }
  auto ids = remove_items(
      doc, "subjects", steps, taken,
      [&](const Value& s) {
        if (!is_computed(s)) return false;
        const auto* id = str_of(s, "id");
        // Without an id nothing can refer to the subject, so it goes as well.
        return !id || !referenced.count(*id);
      },
      n);
  if (!ids.empty())
    replaced("subjects",
             std::to_string(ids.size()) + " computed subject(s) nothing references any more (" + join(ids) + ")");
}

}  // namespace vintrel_view::merge::doors_map
