// Model groups, neighbour groups and the links between them.
#include <algorithm>

#include "core/text.hpp"
#include "view/skeleton/data.hpp"
#include "view/skeleton/json_read.hpp"
#include "view/skeleton/order.hpp"

namespace vintrel_view::skeleton::data {

namespace text = vintrel_core::text;

namespace {

bool is_key_word(std::optional<std::string_view> k) {
  return k == "primary" || k == "foreign" || k == "unique" || k == "index" || k == "sort" || k == "partition";
}

/// One model of the model step, with the fact and the path it is read with.
struct Entry {
  const Fact* fact;
  const Value* model;
  std::string path;
};

void add_group(const Entry& e, const DiffIndex& index, Schema& schema, Models& out) {
  const Value& m = *e.model;
  auto kind = read::text(m, "kind");
  auto name = read::text(m, "name");
  if (!kind || !name) return;
  std::vector<model::EntityItem> items = model_items(read::member(m, "items"), *e.fact, e.path, index);
  bool shows_unchanged = items.empty() || std::any_of(items.begin(), items.end(), [](const model::EntityItem& item) {
                           return item.change == model::ChangeKind::Unchanged;
                         });
  if (auto n = read::unsigned_of(&m, "omitted")) {
    items.push_back(omitted_row(*n, shows_unchanged ? "unchanged" : "modified", *e.fact));
  }
  auto line = read::unsigned_of(&m, "line");
  bool removed = read::text(m, "change") == "removed";
  std::optional<model::Loc> at;
  if (removed) {
    at = base_at(index, e.path, line);
  } else {
    at = changed_at(index, e.path, line);
    if (!at) {
      for (const model::EntityItem& item : items) {
        if (item.change == model::ChangeKind::Unchanged) continue;
        if (item.at) {
          at = item.at;
          break;
        }
      }
    }
  }
  std::string_view change = change_word(read::member(m, "change"));
  model::EntityGroup group = fact_group(*e.fact, *name, *kind, change, std::move(items));
  auto format = read::text(e.fact->data, "format");
  std::optional<std::string> place = opt_clip(read::text(m, "place"), 120);
  if (!place && (format == "prisma" || format == "protobuf" || format == "graphql")) {
    place = opt_clip(std::string_view(e.path), 120);
  }
  group.place = std::move(place);
  group.at = std::move(at);
  // A blank format would give an id starting with ".": such a fact names its groups "model".
  bool named = format && !text::trim(*format).empty();
  std::string id = schema.push_group(named ? *format : "model", *name, std::move(group));
  out.ids.emplace(std::make_pair(e.path, std::string(*name)), id);
  out.pending.emplace_back(id, e.model);
}

/// The ids of the references of `refs`/`side`, dropped when they name no group.
std::vector<std::string> resolve(const Value* refs, std::string_view side, const Models& models) {
  std::vector<std::string> out;
  const Value* list = read::array(refs, side);
  if (!list) return out;
  for (const Value& r : *list) {
    auto path = read::text(r, "path");
    auto name = read::text(r, "name");
    if (!path || !name) continue;
    auto it = models.ids.find({std::string(*path), std::string(*name)});
    if (it != models.ids.end()) out.push_back(it->second);
  }
  return out;
}

void push_link(std::vector<model::EntityLink>& links, const model::EntityEnd& from, const std::string& target,
               std::string_view change) {
  model::EntityLink link;
  link.from = from;
  link.to.group = target;
  link.change = order::spelled(change, model::ChangeKind::Modified);
  links.push_back(std::move(link));
}

}  // namespace

std::vector<model::EntityItem> model_items(const Value* items, const Fact& fact, std::string_view path,
                                           const DiffIndex& index) {
  std::vector<model::EntityItem> out;
  const Value* list = read::array(items);
  if (!list) return out;
  for (const Value& entry : *list) {
    std::string_view change = change_word(read::member(entry, "change"));
    auto name = read::text(entry, "name");
    model::EntityItem item = entities::entity_item(
        name ? *name : "?", change, entities::text_of(entities::value_text(read::member(entry, "before"))),
        entities::text_of(entities::value_text(read::member(entry, "after"))), fact);
    auto key = read::text(entry, "key");
    if (is_key_word(key)) item.key = order::spelled(*key, model::EntityKey::Index);
    if (change != "removed") item.at = changed_at(index, path, read::unsigned_of(&entry, "line"));
    out.push_back(std::move(item));
  }
  return out;
}

Models model_step(const std::vector<const Fact*>& facts, const DiffIndex& index, Schema& schema) {
  Models out;
  auto pass = [&](std::string_view member, bool neighbours, bool removed) {
    for (const Fact* f : facts) {
      const Value* list = read::array(f->data, member);
      if (!list) continue;
      for (const Value& m : *list) {
        if (!neighbours && (read::text(m, "change") == "removed") != removed) continue;
        std::string path = neighbours ? std::string(read::text(m, "path").value_or("")) : std::string(f->subject);
        add_group(Entry{f, &m, std::move(path)}, index, schema, out);
      }
    }
  };
  pass("models", false, false);
  pass("neighbours", true, false);
  pass("models", false, true);
  return out;
}

void link_step(const Models& models, Schema& schema) {
  for (const auto& [id, model] : models.pending) {
    std::vector<model::EntityLink> links;
    auto source = [&, &id = id](const Value* refs, const Value* change_v, bool last,
                                std::optional<std::string_view> name) {
      std::string_view change = last ? std::string_view("unchanged") : change_word(change_v);
      std::vector<std::string> before = resolve(refs, "before", models);
      std::vector<std::string> after = resolve(refs, "after", models);
      model::EntityEnd from;
      from.group = id;
      if (name) {
        std::string item = text::clip(text::trim(*name), 120);
        from.item = item.empty() ? std::string("élément") : item;
      }
      for (const std::string& t : after) {
        bool was = std::find(before.begin(), before.end(), t) != before.end();
        push_link(links, from, t, was ? change : std::string_view("added"));
      }
      for (const std::string& t : before) {
        if (std::find(after.begin(), after.end(), t) == after.end()) {
          push_link(links, from, t, "removed");
        }
      }
    };
    if (const Value* items = read::array(model, "items")) {
      for (const Value& entry : *items) {
        source(read::member(entry, "refs"), read::member(entry, "change"), false, read::text(entry, "name"));
      }
    }
    source(read::member(model, "refs"), nullptr, true, std::nullopt);
    for (auto& l : links) schema.links.push_back(std::move(l));
  }
}

}  // namespace vintrel_view::skeleton::data
