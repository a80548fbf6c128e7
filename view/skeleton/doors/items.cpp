// Entity rows of routes, API contracts and infrastructure resources; consumers and code places
// read from fact data.
#include <map>

#include "core/text.hpp"
#include "view/skeleton/consumers.hpp"
#include "view/skeleton/doors.hpp"
#include "view/skeleton/json_read.hpp"

namespace vintrel_view::skeleton::doors {

namespace text = vintrel_core::text;

namespace {

// Narrows free text to four words: a missing or unknown change becomes "modified". The result may
// view the caller's text, which must outlive it.
std::string_view item_change(std::optional<std::string_view> change) {
  if (change == "added" || change == "removed" || change == "unchanged") return *change;
  return "modified";
}

/// The string elements of the array member `key`, joined with ", ".
std::string string_list(const Value* data, std::string_view key) {
  std::string out;
  const Value* list = read::array(data, key);
  if (!list) return out;
  bool first = true;
  for (const Value& v : *list) {
    if (!v.is_string()) continue;
    if (!first) out += ", ";
    out += v.get_ref<const std::string&>();
    first = false;
  }
  return out;
}

/// The first element of the array member `key`, trimmed and clipped to 200, when it is a text.
Value first_file(const Value* data, std::string_view key) {
  // A missing or empty list, or a first element that isn't text, gives a null value, not an empty
  // string.
  const Value* list = read::array(data, key);
  if (!list || list->empty() || !(*list)[0].is_string()) return Value();
  return clip((*list)[0].get_ref<const std::string&>(), 200);
}

// "page", the default type in `route_items`, has no case of its own and reads as "écran", like any
// unknown type.
std::string_view route_word(std::string_view type) {
  if (type == "api") return "API";
  if (type == "error") return "page d'erreur";
  if (type == "layout") return "mise en page";
  if (type == "sitemap") return "plan du site";
  if (type == "not-found") return "page introuvable";
  return "écran";
}

}  // namespace

// An unknown router passes through unchanged, which is also how the fallback "routeur" reaches the
// group's label.
std::string framework_name(std::string_view router) {
  if (router == "nuxt") return "Nuxt";
  if (router == "next-app") return "Next.js (app)";
  if (router == "sveltekit") return "SvelteKit";
  if (router == "next-pages") return "Next.js (pages)";
  return std::string(router);
}

// Gives one row per fact, in fact order. `roots` only affects the group label; the rows to show
// are decided by `facts` alone.
std::vector<entities::Entry> route_items(const FactList& facts, const std::set<std::string>& roots) {
  std::vector<entities::Entry> out;
  for (const Fact* f : facts) {
    const Value* data = f->data;
    std::string_view root = read::text(data, "root").value_or("");
    std::string framework = framework_name(read::text(data, "router").value_or("routeur"));
    std::string_view type = read::text(data, "type").value_or("page");
    bool implicit = read::is_true(data, "implicit");
    std::optional<std::string_view> change = f->change;

    std::optional<std::string> before, after;
    // An implicit route has no file of its own, so a fixed phrase stands in, on the "after" side
    // when the route is added and on the "before" side otherwise; the other side stays empty.
    if (implicit) {
      (change == "added" ? after : before) = "servie par le routeur";
    } else {
      before = entities::text_of(first_file(data, "baseFiles"));
      after = entities::text_of(first_file(data, "files"));
    }
    model::EntityItem item = entities::entity_item(f->subject, item_change(change), before, after, *f);

    std::string note(route_word(type));
    if (read::is_true(data, "replacesDefault")) note += " · remplace l'écran par défaut du routeur";
    if (implicit) {
      note += change == "added" ? " · la liste de toutes les routes devient visible"
                                : " · désactivé dans la configuration (sitemap: false)";
    }
    if (change == "modified") {
      // Compared as joined texts, so a mere reordering counts as a change too. Base groups
      // ["shop"] and groups ["shop", "eu"] give "groupe (shop) → (shop, eu)".
      std::string was = string_list(data, "baseGroups");
      std::string now = string_list(data, "groups");
      if (was != now) note += " · groupe (" + was + ") → (" + now + ")";
    }
    // Limited to what a visitor or client can request by itself; a removed layout or error page
    // doesn't get this remark.
    if (change == "removed" && (type == "api" || type == "page")) {
      note += " · n'est plus atteignable après la MR";
    }
    // Only the first deep link is named, and only when it is text.
    if (const Value* links = read::array(data, "deepLinks"); links && !links->empty() && (*links)[0].is_string()) {
      note += " · lien " + (*links)[0].get<std::string>();
    }
    // Clipped once all parts are joined, so a long note loses its last parts first and keeps the
    // route's type.
    item.note = clip(note, 200);

    entities::Entry row;
    // Both framework and root are in the key, so two routers under one root stay separate groups.
    // With several roots the label names the root, as in "Routes · apps/web"; with one or none it
    // is just "Routes".
    row.group_key = framework + ":" + std::string(root);
    row.group_label = roots.size() <= 1 ? std::string("Routes") : "Routes · " + std::string(root);
    row.group_kind = framework;
    row.item = std::move(item);
    out.push_back(std::move(row));
  }
  return out;
}

// Path and line are both required, otherwise there is no place. The change is optional and kept as
// a raw value: null when absent, which `place_items` reads as "unchanged".
std::optional<Place> read_place(const Value& v) {
  auto path = read::text(v, "path");
  auto line = read::unsigned_of(read::member(v, "line"));
  if (!path || !line) return std::nullopt;
  const Value* change = read::member(v, "change");
  return Place{*path, *line, change ? *change : Value()};
}

// Appends to `out`, keeping the rows already there. The group is named by the "api" member, then
// "schema", then the word "API", and the same name serves as key and label.
void api_items(const FactList& facts, std::vector<entities::Entry>& out) {
  for (const Fact* f : facts) {
    const Value* data = f->data;
    auto api = read::text(data, "api");
    if (!api) api = read::text(data, "schema");
    std::string name(api.value_or("API"));
    // A contract row has no before and after values; what changed is told by the note instead.
    model::EntityItem item = entities::entity_item(f->subject, item_change(f->change), std::nullopt, std::nullopt, *f);

    std::vector<std::string> parts;
    if (auto message = read::text(data, "message")) {
      std::string_view m = text::trim(*message);
      if (!m.empty()) parts.emplace_back(m);
    }
    if (auto consumers = read_consumers(*f)) {
      if (auto line = consumers_line(*consumers)) parts.push_back(*line);
    }
    // With neither message nor consumers the note is left unset, not set to an empty text.
    if (!parts.empty()) {
      std::string note;
      for (const auto& p : parts) {
        if (!note.empty()) note += " · ";
        note += p;
      }
      item.note = clip(note, 200);
    }
    // The verdict is touched only for breaking changes; other rows keep what `entity_item` gave
    // them.
    if (read::is_true(data, "breaking")) item.verdict = model::Verdict::Breaks;

    out.push_back(entities::Entry{name, name, std::string("API"), std::move(item)});
  }
}

// Grouped by "type", then "resourceType", then "ressources". Unlike contracts, the before and
// after values come straight from the fact.
void resource_items(const FactList& facts, std::vector<entities::Entry>& out) {
  for (const Fact* f : facts) {
    auto type = read::text(f->data, "type");
    if (!type) type = read::text(f->data, "resourceType");
    std::string name(type.value_or("ressources"));
    model::EntityItem item =
        entities::entity_item(f->subject, item_change(f->change), entities::text_of(entities::value_text(f->before)),
                              entities::text_of(entities::value_text(f->after)), *f);
    out.push_back(entities::Entry{name, name, std::string("ressource"), std::move(item)});
  }
}

std::vector<model::EntityItem> place_items(const std::vector<Place>& places, const Fact& fact, const DiffIndex& index) {
  auto file_of = [](std::string_view path) { return path.substr(path.rfind('/') + 1); };
  std::vector<model::EntityItem> out;
  for (const Place& p : places) {
    // A change that isn't text means "unchanged", while an unknown word goes through `item_change`
    // and becomes "modified".
    std::string_view change = "unchanged";
    if (p.change.is_string()) change = item_change(p.change.get_ref<const std::string&>());
    std::string_view file = file_of(p.path);
    std::size_t same = 0;
    for (const Place& q : places) {
      if (q.line == p.line && file_of(q.path) == file) ++same;
    }
    std::string name = std::string(same >= 2 ? p.path : file) + ":" + std::to_string(p.line);
    model::EntityItem item = entities::entity_item(name, change, std::nullopt, std::nullopt, fact);
    // A removed place gets no `at`; the others are looked up in the diff index by full path and
    // line, whatever the displayed name.
    if (change != "removed") item.at = changed_at(index, p.path, p.line);
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace vintrel_view::skeleton::doors
