// Doors of file-based routes: pages, API routes, layouts, error and not-found screens.
#include "core/text.hpp"
#include "view/skeleton/doors.hpp"
#include "view/skeleton/doors/candidates.hpp"
#include "view/skeleton/json_read.hpp"

namespace vintrel_view::skeleton::doors {

namespace text = vintrel_core::text;

namespace {

std::optional<std::string> first_path(const Value* data, std::string_view key) {
  const Value* list = read::array(data, key);
  if (!list || list->empty() || !(*list)[0].is_string()) return std::nullopt;
  return (*list)[0].get<std::string>();
}

Door door(std::string key, std::string label, std::string kind, std::optional<std::string> hint, std::string_view side,
          const Fact& f, const std::optional<std::string>& path, std::uint32_t weight) {
  Door d;
  d.key = std::move(key);
  d.label = std::move(label);
  d.kind = std::move(kind);
  d.hint = std::move(hint);
  d.by = clip(f.tool, 80);
  d.refs = {std::string(f.id)};
  d.path = path;
  d.side = side;
  d.weight = weight;
  return d;
}

}  // namespace

void route_doors(std::vector<Door>& candidates, const std::vector<const Fact*>& routes) {
  for (const Fact* f : routes) {
    const Value* data = f->data;
    auto router = read::text(data, "router");
    std::string framework = router ? framework_name(*router) : std::string("routeur");
    bool expo = router == "expo-router";
    std::string name = clip(f->subject, 90);
    std::string s = slug(name);
    std::optional<std::string> file = first_path(data, "files");
    if (!file) file = first_path(data, "baseFiles");
    std::uint32_t weight = f->severity_hint == "dangerous" ? 30 : 0;
    weight += f->change == "added" ? 30 : f->change == "removed" ? 60 : 40;
    std::string_view type = read::text(data, "type").value_or("page");

    if (type == "api") {
      push_or_merge(candidates, door("api-" + s, "Requête " + name, "endpoint · route API (" + framework + ")",
                                     change_phrase(f->change, "route"), "in", *f, file, weight));
      Door out = response_door("http", "Réponse de l'API HTTP", "réponse au client", *f, weight);
      out.path = file;
      push_or_merge(candidates, std::move(out));
    } else if (type == "error") {
      push_or_merge(candidates, door("screen-error-" + s, "Écran d'erreur " + name, "écran affiché", std::nullopt,
                                     "out", *f, file, weight));
    } else if (type == "layout") {
      push_or_merge(candidates, door("layout-" + s, "Visite des pages sous " + name, "mise en page · " + framework,
                                     change_phrase(f->change, "mise en page"), "in", *f, file, weight));
    } else if (type == "not-found") {
      push_or_merge(candidates, door("unknown-" + s, "Adresse inconnue", "page introuvable · " + framework,
                                     change_phrase(f->change, "page introuvable"), "in", *f, file, weight));
      push_or_merge(candidates, door("screen-not-found-" + s, "Écran page introuvable", "écran affiché", std::nullopt,
                                     "out", *f, file, weight));
    } else {
      std::string verb = expo ? "Arrivée sur" : "Visite de";
      std::string noun = type == "sitemap" ? "plan du site" : expo ? "navigation" : "page";
      std::string hint = change_phrase(f->change, "route");
      if (f->change == "removed") hint += " : n'est plus atteignable";
      push_or_merge(candidates,
                    door("page-" + s, verb + " " + name, noun + " · " + framework, hint, "in", *f, file, weight));
      push_or_merge(candidates,
                    door("screen-" + s, "Écran " + name, "écran affiché", std::nullopt, "out", *f, file, weight));
    }
  }
}

}  // namespace vintrel_view::skeleton::doors
