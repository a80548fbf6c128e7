// The data domain of the skeleton: the one entity diff "ed-data-schema" that draws the data
// models, their neighbours and links, the tables and queries of the change's migrations, the
// schema files and the code places that use a data technology. Pure functions over the facts
// and the lines the diff shows; nothing here fails.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "view/skeleton/entities.hpp"
#include "view/skeleton/inputs.hpp"
#include "view/skeleton/order.hpp"

namespace vintrel_view::skeleton::data {

using Value = vintrel_core::json::Value;

/// Where a group's technology goes among its keys: before its role, or after it (a usage group
/// that takes its technology from its subject).
using TechAt = order::DataTech;

/// The accumulator every step of the data domain fills.
struct Schema {
  std::vector<model::EntityGroup> groups;  // in the order they were added
  std::vector<model::EntityLink> links;
  std::vector<std::pair<std::string, std::string>> notes;  // (label, text) of what was left out
  std::unordered_set<std::string> ids;                     // every group id given out so far
  std::unordered_set<std::string> tech_after_role;         // ids of the groups written so

  /// Gives `group` the first free id made from "{prefix}.{name}" (56 characters through
  /// `safe_id`, "x" in front when that does not start with a letter or digit, then "-2",
  /// "-3", …), appends it and returns the id.
  std::string push_group(std::string_view prefix, std::string_view name, model::EntityGroup group,
                         TechAt tech = TechAt::BeforeRole);
  /// Keeps at most 400 links, changed ones first, and notes how many were dropped.
  void cut_links();
};

/// The value of a group of the data domain: label, kind, change, items, tech, family, role,
/// place, at, then its id (its technology after its role when `tech` says so).
Value written(model::EntityGroup& group, TechAt tech = TechAt::BeforeRole);

/// The first 56 characters of `s`, every one outside [A-Za-z0-9._:-] written as "-".
std::string safe_id(std::string_view s);

/// "added", "removed" and "unchanged" as they are; any other text, and none, "modified".
std::string_view change_word(std::optional<std::string_view> change);
/// The change word of a JSON value that may hold a text.
std::string_view change_word(const Value* change);

/// {"label", "kind", "change", "items"} with the label clipped to 120 ("objet" when empty) and
/// the kind to 40.
model::EntityGroup data_group(std::string_view label, std::string_view kind, std::string_view change,
                              std::vector<model::EntityItem> items);
/// `data_group` with the fact's "tech" (clipped to 40) and "family" (one of the five words).
model::EntityGroup fact_group(const Fact& fact, std::string_view label, std::string_view kind, std::string_view change,
                              std::vector<model::EntityItem> items);

/// Nothing for an absent or blank text, else the trimmed text clipped to `n`.
std::optional<std::string> opt_clip(std::optional<std::string_view> s, std::size_t n);
/// The change the items share when it is added, removed or unchanged; else, and for no item,
/// "modified".
std::string_view common_change(const std::vector<model::EntityItem>& items);
/// The item "… et {count} autre(s)" standing for the items the collector did not list.
model::EntityItem omitted_row(std::uint64_t count, std::string_view change, const Fact& fact);

/// The head location of the first head line the diff shows of `path`; nothing for a file
/// not in the diff, removed, or without head lines.
std::optional<model::Loc> file_at(const DiffIndex& index, std::string_view path);
/// {"path", "line", "side": "base"} when the diff shows that base line of `path`.
std::optional<model::Loc> base_at(const DiffIndex& index, std::string_view path, std::optional<std::uint64_t> line);

/// The facts stably sorted by subject (bytes).
std::vector<const Fact*> by_subject(const std::vector<const Fact*>& facts);

/// What the model step hands the link step.
struct Models {
  std::map<std::pair<std::string, std::string>, std::string> ids;  // (path, name) -> first id
  std::vector<std::pair<std::string, const Value*>> pending;       // (group id, model)
};
/// Model step: one group per model and neighbour of the facts (kept models, neighbours,
/// removed models), in `Schema` order; returns what the link step needs.
Models model_step(const std::vector<const Fact*>& facts, const DiffIndex& index, Schema& schema);
/// Entity items of a model's "items" list.
std::vector<model::EntityItem> model_items(const Value* items, const Fact& fact, std::string_view path,
                                           const DiffIndex& index);
/// Link step: the links between the groups the model step made.
void link_step(const Models& models, Schema& schema);

/// Appends at most one entity diff, "ed-data-schema", to `entity_diffs`: models, neighbours,
/// links, migration tables and queries, schema files and data usages.
void entity_diffs(const FactList& schema_facts, const FactList& use_facts, const DiffIndex& index, Sections& sections);

}  // namespace vintrel_view::skeleton::data
