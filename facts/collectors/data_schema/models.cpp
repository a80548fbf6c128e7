/*
 * Merges the declarations of each side by kind and name, then compares the results: diff_models
 * runs merge_models on both sides and hands each pair to diff_model, where a null side stands for
 * a model that is not there. The merged records hold views and pointers into the caller's models,
 * so those vectors must stay unchanged while the diffs are in use. Removed items are slotted in
 * beside their old neighbours instead of being collected at the end.
 */
#include "facts/collectors/data_schema/models.hpp"

#include <algorithm>
#include <map>
#include <numeric>
#include <unordered_map>
#include <utility>

namespace vintrel_facts::collectors::data_schema::models {

// The table is indexed by the enum's value, so its order must follow Key; a new role needs its
// text at the same position.
std::string_view key_name(Key key) {
  static const std::string_view kNames[] = {"primary", "partition", "sort", "foreign", "unique", "index"};
  return kNames[static_cast<int>(key)];
}

// The reference points into `items`, so the next call may invalidate it: set refs and key before
// appending again.
Item& Model::push_entity(std::string_view n, std::string detail, std::uint32_t at) {
  Item& item = items.emplace_back();
  item.name = std::string(n);
  item.detail = std::move(detail);
  item.line = at;
  return item;
}

std::string qualified_name(std::string_view ns, std::string_view name) {
  if (ns.empty()) return std::string(name);
  std::string out(ns);
  out += '.';
  out += name;
  return out;
}

std::string Model::qualified() const { return qualified_name(namespace_, name); }

void push_distinct(std::vector<std::string>& refs, std::string_view name) {
  if (name.empty() || refs.size() >= 50) return;
  if (std::find(refs.begin(), refs.end(), name) != refs.end()) return;
  refs.emplace_back(name);
}

bool same_refs(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // With equal sizes and distinct names, one direction is enough: {a, b} matches {b, a}.
  // Duplicates would break this, as {a, a} would pass against {a, b}.
  if (a.size() != b.size()) return false;
  for (const auto& n : a)
    if (std::find(b.begin(), b.end(), n) == b.end()) return false;
  return true;
}

std::vector<std::size_t> keep(const std::vector<std::uint8_t>& ranks, std::size_t max) {
  std::vector<std::size_t> order(ranks.size());
  std::iota(order.begin(), order.end(), 0);
  if (ranks.size() <= max) return order;
  // Ranks {2, 0, 1, 0} with max 3 sort to positions 1, 3, 2, 0; the cut leaves 1, 3, 2, and the
  // last sort restores the input order 1, 2, 3.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return ranks[a] < ranks[b]; });
  order.resize(max);
  std::sort(order.begin(), order.end());
  return order;
}

const Item* Merged::item(std::string_view n) const {
  auto it = by_name.find(n);
  return it == by_name.end() ? nullptr : it->second;
}

std::vector<Merged> merge_models(const std::vector<Model>& models) {
  std::vector<Merged> out;
  std::map<std::pair<std::string_view, std::string_view>, std::size_t> index;
  for (const Model& m : models) {
    // out.size() is the position a new entry will take, stored only when the key is fresh.
    // Positions stay valid while `out` grows, which references would not.
    auto [it, fresh] = index.try_emplace({m.kind, m.name}, out.size());
    if (fresh) {
      Merged e;
      e.kind = m.kind;
      e.name = m.name;
      e.namespace_ = m.namespace_;
      e.line = m.line;
      e.no_definition = m.extension;
      out.push_back(std::move(e));
    }
    Merged& e = out[it->second];
    // The first real definition replaces the line of an extension seen before it; later
    // definitions no longer change it.
    if (e.no_definition && !m.extension) {
      e.line = m.line;
      e.no_definition = false;
    }
    // Moves on until a declaration that has a place is found, then stays with that one.
    if (!e.place || !e.place->has_value()) e.place = &m.place;
    for (const auto& r : m.refs) push_distinct(e.refs, r);
    for (const Item& item : m.items)
      if (e.by_name.try_emplace(item.name, &item).second) e.items.push_back(&item);
  }
  return out;
}

namespace {

ModelDiff diff_model(const Merged* base, const Merged* head) {
  ModelDiff d;
  // Removed items, filed under the last base item that survives at head.
  std::vector<ItemDiff> unanchored;
  std::unordered_map<std::string_view, std::vector<ItemDiff>> groups;
  if (base) {
    std::optional<std::string_view> anchor;
    // Base a, b, c against head a, c files b under a, which gives a, b (removed), c. An item
    // removed before any survivor goes to the front.
    for (const Item* b : base->items) {
      if (head && head->item(b->name)) {
        anchor = b->name;
        continue;
      }
      ItemDiff r{b, nullptr, Change::Removed};
      if (anchor) groups[*anchor].push_back(r);
      else unanchored.push_back(r);
    }
  }
  d.items = std::move(unanchored);
  if (head) {
    for (const Item* h : head->items) {
      const Item* b = base ? base->item(h->name) : nullptr;
      // Only the detail decides: a change of key, refs or line alone leaves the item Unchanged.
      const Change c = !b ? Change::Added : b->detail == h->detail ? Change::Unchanged : Change::Modified;
      d.items.push_back({b, h, c});
      // Head names are distinct after merging and each anchor is one of them, so each group is
      // emitted exactly once.
      if (auto it = groups.find(h->name); it != groups.end())
        for (const auto& r : it->second) d.items.push_back(r);
    }
  }
  if (base) d.base_refs = base->refs;
  if (head) d.head_refs = head->refs;
  const Merged& from = head ? *head : *base;
  d.kind = std::string(from.kind);
  d.name = std::string(from.name);
  d.namespace_ = std::string(from.namespace_);
  if (from.place && from.place->has_value()) d.place = **from.place;
  d.line = from.line;
  d.no_definition = from.no_definition;
  // A side that only extends a model does not define it, so its arrival or loss counts as
  // Modified, or as Unchanged when it has neither items nor refs.
  if (!head && !base->no_definition) {
    d.change = Change::Removed;
  } else if (!base && !head->no_definition) {
    d.change = Change::Added;
  } else {
    const bool same =
        same_refs(d.base_refs, d.head_refs) &&
        std::all_of(d.items.begin(), d.items.end(), [](const ItemDiff& i) { return i.change == Change::Unchanged; });
    d.change = same ? Change::Unchanged : Change::Modified;
  }
  return d;
}

}  // namespace

std::vector<ModelDiff> diff_models(const std::vector<Model>& base, const std::vector<Model>& head) {
  // The item pointers in the diffs lead to the caller's models, not to these locals, so they stay
  // valid after the return.
  const std::vector<Merged> b = merge_models(base);
  const std::vector<Merged> h = merge_models(head);
  std::map<std::pair<std::string_view, std::string_view>, const Merged*> base_by_key;
  for (const auto& m : b) base_by_key.emplace(std::pair(m.kind, m.name), &m);
  std::map<std::pair<std::string_view, std::string_view>, bool> in_head;
  std::vector<ModelDiff> out;
  for (const auto& m : h) {
    in_head[{m.kind, m.name}] = true;
    auto it = base_by_key.find({m.kind, m.name});
    out.push_back(diff_model(it == base_by_key.end() ? nullptr : it->second, &m));
  }
  for (const auto& m : b)
    if (!in_head.contains({m.kind, m.name})) out.push_back(diff_model(&m, nullptr));
  return out;
}

}  // namespace vintrel_facts::collectors::data_schema::models
