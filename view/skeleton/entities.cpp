/*
 * Builds entity items, gathers them into numbered groups and turns the results into JSON values.
 * `entity_item` makes the typed record that `item` writes at once, while entries carry such
 * records into `entity_diff`, which hands them to `groups`. The overload of `written` for a drawn
 * diff comes last and empties the diff's group list when data groups need their own key order.
 * Nothing is shared between calls: the data travels by value or by move through the arguments.
 */
#include "view/skeleton/entities.hpp"

#include <set>

#include "view/skeleton/order.hpp"

namespace vintrel_view::skeleton::entities {

model::EntityItem entity_item(std::string_view name, std::string_view change, std::optional<std::string> before,
                              std::optional<std::string> after, const Fact& fact) {
  model::EntityItem it;
  std::string n = clip(name, 120);
  it.name = n.empty() ? std::string("élément") : n;
  it.change = order::spelled(change, model::ChangeKind::Modified);
  it.prov = calc_prov(fact);
  it.before = std::move(before);
  it.after = std::move(after);
  return it;
}

Value written(model::EntityItem& item) { return order::entity_item().take(&item); }

// A string is returned without JSON quotes, while an object or number becomes its compact text.
// Nothing is clipped here, unlike in `value_text`.
std::optional<std::string> text_of(const Value& v) {
  if (v.is_null()) return std::nullopt;
  if (v.is_string()) return v.get<std::string>();
  return vintrel_core::json::to_compact(v);
}

Value item(std::string_view name, std::string_view change, Value before, Value after, const Fact& fact) {
  model::EntityItem it = entity_item(name, change, text_of(before), text_of(after), fact);
  return written(it);
}

Value value_text(const Value* v) {
  if (!v || v->is_null()) return nullptr;
  if (v->is_string()) return clip(v->get_ref<const std::string&>(), 200);
  return clip(vintrel_core::json::to_compact(*v), 200);
}

std::vector<model::EntityGroup> groups(std::vector<Entry> entries) {
  struct Group {
    std::string key, label;
    std::optional<std::string> kind;
    std::vector<model::EntityItem> items;
  };
  std::vector<Group> out;
  // Maps a key to a position in `out` rather than to a pointer, because `out` may move its groups
  // when it grows.
  TextMap<std::size_t> at;
  for (Entry& e : entries) {
    auto it = at.find(e.group_key);
    if (it != at.end()) {
      out[it->second].items.push_back(std::move(e.item));
      continue;
    }
    // Must come before the next line, which moves the key out of the entry. `out.size()` is the
    // position the new group is about to take. Label and kind come from this first entry; those of
    // later entries with the same key are dropped.
    at.emplace(e.group_key, out.size());
    Group g{std::move(e.group_key), std::move(e.group_label), std::move(e.group_kind), {}};
    g.items.push_back(std::move(e.item));
    out.push_back(std::move(g));
  }
  constexpr std::size_t kMaxItems = 60;
  std::vector<model::EntityGroup> list;
  for (std::size_t i = 0; i < out.size(); ++i) {
    Group& g = out[i];
    // The cut comes before the kinds of change are collected, so items past the sixtieth have no
    // say in the group's change.
    if (g.items.size() > kMaxItems) g.items.resize(kMaxItems);
    std::set<model::ChangeKind> changes;
    for (const model::EntityItem& item : g.items) changes.insert(item.change);
    model::EntityGroup group;
    group.id = "g" + std::to_string(i + 1);
    std::string label = clip(g.label, 120);
    group.label = label.empty() ? std::string("objet") : label;
    // Items that agree pass their kind on to the group; a mix of two or more kinds reads as
    // Modified.
    group.change = changes.size() == 1 ? *changes.begin() : model::ChangeKind::Modified;
    if (g.kind) group.kind = clip(*g.kind, 40);
    group.items = std::move(g.items);
    list.push_back(std::move(group));
  }
  return list;
}

std::optional<model::EntityDiff> entity_diff(std::string_view id, std::string_view domain, std::string_view title,
                                             std::vector<Entry> entries) {
  if (entries.empty()) return std::nullopt;
  model::EntityDiff diff;
  diff.id = std::string(id);
  diff.domain = order::spelled(domain, model::EntityDomain::Other);
  diff.title = std::string(title);
  diff.groups = groups(std::move(entries));
  return diff;
}

Value written(DrawnDiff& drawn) {
  if (!drawn.data_groups) return order::entity_diff().take(&drawn.diff);
  // The groups are taken out before the record is written, then written one by one below. `clear`
  // is needed because a moved-from vector has no promised content. After this call `drawn` no
  // longer holds its groups.
  std::vector<model::EntityGroup> groups = std::move(drawn.diff.groups);
  drawn.diff.groups.clear();
  Value d = order::entity_diff().take(&drawn.diff);
  // Each data group has its own key order: they take the place of the record's (empty) list.
  Value list = Value::array();
  for (auto& g : groups) {
    // `tech_after_role` is looked up by group id, so it must hold the same ids as the groups
    // ("g1", "g2" when they come from `groups`).
    auto tech = drawn.tech_after_role.count(g.id) ? order::DataTech::AfterRole : order::DataTech::BeforeRole;
    list.push_back(order::data_group(tech).take(&g));
  }
  d["groups"] = std::move(list);
  return d;
}

}  // namespace vintrel_view::skeleton::entities
