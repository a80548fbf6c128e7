// Entity items and entity diffs: one item from a fact, the text of a before or after value,
// and the grouping of entries into one entity diff with numbered groups.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "view/model/figures.hpp"
#include "view/skeleton/inputs.hpp"

namespace vintrel_view::skeleton::entities {

/// One element of the list given to `entity_diff`.
struct Entry {
  std::string group_key;  // equal keys (byte for byte) share a group
  std::string group_label;
  std::optional<std::string> group_kind;
  model::EntityItem item;
};

/// {name (120, else "élément"), change, prov of `fact`, before, after}.
Value item(std::string_view name, std::string_view change, Value before, Value after, const Fact& fact);
/// The same item typed: `before` and `after` null when absent here.
model::EntityItem entity_item(std::string_view name, std::string_view change, std::optional<std::string> before,
                              std::optional<std::string> after, const Fact& fact);
/// The value of `item` in an entry: its members in the skeleton's order.
Value written(model::EntityItem& item);
/// The text of `v` when it is one; nothing for null (any other value as its compact text).
std::optional<std::string> text_of(const Value& v);

/// Null for an absent or null value; a text clipped to 200; anything else its compact JSON
/// text clipped to 200.
Value value_text(const Value* v);

/// The groups of `entries`: grouped by key in order of first appearance, numbered "g1", "g2" …,
/// at most 60 items each.
std::vector<model::EntityGroup> groups(std::vector<Entry> entries);

/// {id, domain, title, groups}; none when `entries` is empty.
std::optional<model::EntityDiff> entity_diff(std::string_view id, std::string_view domain, std::string_view title,
                                             std::vector<Entry> entries);

/// The value of a drawn entity diff, its groups in the order it says.
Value written(DrawnDiff& drawn);

}  // namespace vintrel_view::skeleton::entities
