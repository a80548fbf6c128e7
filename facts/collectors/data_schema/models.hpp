// The neutral schema model every schema reader produces for one side of one file (models and
// their items, with references by name), and its comparison model by model and item by item.
// Merged and diff records point into the models they come from, which must outlive them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/model.hpp"

namespace vintrel_facts::collectors::data_schema::models {

using vintrel_core::model::Change;

/// The key role of an item.
enum class Key { Primary, Partition, Sort, Foreign, Unique, Index };
/// "primary", "partition", "sort", "foreign", "unique", "index".
std::string_view key_name(Key key);

/// One member of a model (a column, a field, an index, a key-schema entry…).
struct Item {
  std::string name;
  std::string detail;             // compared between the sides; empty: nothing to show
  std::vector<std::string> refs;  // models it refers to (`push_distinct`)
  std::uint32_t line = 0;
  std::optional<Key> key;
};

/// One declaration of a data model as read from one side of one file.
struct Model {
  std::string name;
  std::vector<Item> items;
  std::string namespace_;         // qualifier of the name, may be empty
  std::vector<std::string> refs;  // models referred to as a whole (`push_distinct`)
  std::optional<std::string> place;
  std::string_view kind;  // a constant text chosen by the reader
  std::uint32_t line = 0;
  bool extension = false;  // only extends a model declared elsewhere

  /// Appends an item with no refs and no key and returns it.
  Item& push_entity(std::string_view name, std::string detail, std::uint32_t line);
  /// `namespace_` "." `name`, or `name` alone when the namespace is empty.
  std::string qualified() const;
};

/// `ns` "." `name`, or `name` alone when `ns` is empty.
std::string qualified_name(std::string_view ns, std::string_view name);

/// Appends `name` to `refs` unless it is empty, already there, or `refs` holds 50 names.
void push_distinct(std::vector<std::string>& refs, std::string_view name);

/// Whether two refs lists name the same models (as sets: the lists hold distinct names). The
/// one notion of equal references of the comparison.
bool same_refs(const std::vector<std::string>& a, const std::vector<std::string>& b);

/// The positions of the elements that `keep` leaves of `ranks.size()` elements: at most `max`,
/// lowest ranks first (stable), in their input order.
std::vector<std::size_t> keep(const std::vector<std::uint8_t>& ranks, std::size_t max);

/// One item compared between the two sides of one model.
struct ItemDiff {
  const Item* before = nullptr;
  const Item* after = nullptr;
  Change change = Change::Unchanged;
};

/// All declarations of one (kind, name) of one side merged.
struct Merged {
  std::string_view kind;
  std::string_view name;
  std::vector<std::string> refs;
  std::vector<const Item*> items;  // by name, the first of a name wins, in first-seen order
  std::string_view namespace_;
  const std::optional<std::string>* place = nullptr;
  std::uint32_t line = 0;
  bool no_definition = false;
  std::unordered_map<std::string_view, const Item*> by_name;

  const Item* item(std::string_view name) const;
};

/// The declarations of `models` merged by (kind, unqualified name), in first-seen order.
std::vector<Merged> merge_models(const std::vector<Model>& models);

/// One model compared between the two sides of one file.
struct ModelDiff {
  std::vector<std::string> base_refs;
  std::vector<std::string> head_refs;
  std::vector<ItemDiff> items;
  std::string kind;
  std::string name;
  std::string namespace_;
  std::optional<std::string> place;
  std::uint32_t line = 0;
  bool no_definition = false;
  Change change = Change::Unchanged;

  std::string qualified() const { return qualified_name(namespace_, name); }
};

/// One diff per head model in head order, then one per model only at base, in base order.
std::vector<ModelDiff> diff_models(const std::vector<Model>& base, const std::vector<Model>& head);

}  // namespace vintrel_facts::collectors::data_schema::models
