#include "facts/collectors/route.hpp"

#include <algorithm>
#include <map>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "facts/context/context.hpp"
#include "facts/collectors/common.hpp"
#include "facts/collectors/factories.hpp"
#include "facts/collectors/route_expo.hpp"
#include "facts/collectors/route_model.hpp"
#include "facts/util.hpp"

namespace vintrel_facts::collectors::route {

namespace error = vintrel_core::error;
namespace model = vintrel_core::model;
using vintrel_core::json::Value;

namespace {

constexpr std::string_view kName = "route";

Value texts(const std::vector<std::string>& list) {
  Value out = Value::array();
  for (const auto& s : list) out.push_back(s);
  return out;
}

Value texts(const std::set<std::string>& list) {
  Value out = Value::array();
  for (const auto& s : list) out.push_back(s);
  return out;
}

Value deep_links(const std::vector<std::string>& schemes, const std::string& pattern) {
  Value out = Value::array();
  for (const auto& s : schemes) out.push_back(s + "://" + pattern);
  return out;
}

// The facts of one run, offered to the cap.
struct Facts {
  std::vector<FactDraft> list;
  std::size_t overflow = 0;
  void offer(FactDraft f) {
    if (list.size() < kMaxRouteFacts) list.push_back(std::move(f));
    else ++overflow;
  }
};

FactDraft route_fact(const RouteKey& key, const RouteEntry* base, const RouteEntry* head, model::Change change,
                     bool replaces_default, const std::vector<std::string>* schemes) {
  static const RouteEntry none;
  const RouteEntry& b = base ? *base : none;
  const RouteEntry& h = head ? *head : none;
  model::SeverityHint severity = model::SeverityHint::Info;
  if (change == model::Change::Added && key.type == RouteType::Sitemap) severity = model::SeverityHint::Dangerous;
  if (change == model::Change::Removed && (key.type == RouteType::Page || key.type == RouteType::Api))
    severity = model::SeverityHint::Dangerous;
  Value data = Value::object();
  data["router"] = std::string(display_name(key.at.router));
  data["root"] = key.folder;
  data["type"] = std::string(display_name(key.type));
  data["pattern"] = key.pattern;
  data["files"] = texts(h.files);
  data["baseFiles"] = texts(b.files);
  data["params"] = texts(param_names(key.pattern));
  data["groups"] = texts(h.groups);
  data["baseGroups"] = texts(b.groups);
  if (replaces_default) data["replacesDefault"] = true;
  if ((key.type == RouteType::Page || key.type == RouteType::Sitemap) && key.pattern.starts_with("/") && schemes &&
      !schemes->empty())
    data["deepLinks"] = deep_links(*schemes, key.pattern);
  const std::string source = head ? h.files.front() : b.files.front();
  FactDraft f = builtin_fact(model::FactKind::Route, key.pattern, change, std::move(data), severity, source, kName);
  f.before = base ? Value(b.files.front()) : Value(nullptr);
  f.after = head ? Value(h.files.front()) : Value(nullptr);
  return f;
}

bool same_app_has(const RouteMap& routes, const RouterAt& at, RouteType type) {
  for (const auto& [key, entry] : routes)
    if (key.at == at && key.type == type) return true;
  return false;
}

const RouteKey* first_key_of(const RouteMap& routes, const RouterAt& at) {
  for (const auto& [key, entry] : routes)
    if (key.at == at) return &key;
  return nullptr;
}

// A route's identity across the sides: its app, its type and its URL pattern.
struct UrlKey {
  RouterAt at;
  RouteType type = RouteType::Page;
  std::string pattern;
  auto operator<=>(const UrlKey&) const = default;
};

// The route of a URL on one side: the first of its keys, its files from every route folder
// that serves it, and those folders.
struct UrlRoute {
  RouteKey key;
  RouteEntry entry;
  std::set<std::string> folders;
};

using Routers = std::pair<std::set<RouterAt>, std::set<RouterAt>>;

// The routers the detection found, for the collection that follows: finding them reads the
// package manifests of both sides.
using KeptRouters = KeptForRun<Routers, struct KeptRoutersTag>;

// The routers kept for this run, else found again.
Routers take_routers(const context::Context& ctx) {
  if (auto kept = KeptRouters::take(ctx)) return std::move(*kept);
  return routers(ctx);
}

// The paths a change touched, old and new.
std::unordered_set<std::string> touched_paths(const std::vector<changes::FileChange>& changes) {
  std::unordered_set<std::string> out;
  for (const auto& c : changes) {
    out.insert(c.path);
    if (c.old_path) out.insert(*c.old_path);
  }
  return out;
}

// The configuration texts of one expo-router app: head's, then base's.
using ExpoConfigs = std::map<RouterAt, std::pair<CandidateTexts, CandidateTexts>>;

// The configuration files of every expo-router app among `all`, at head and at base, in one read
// (each side on its own when that read fails). A candidate that a side's listing lacks has no
// text there: it is not asked for.
ExpoConfigs expo_configs(const context::Context& ctx, const std::set<RouterAt>& all) {
  const auto listed = [](const std::vector<std::string>* files, std::vector<std::string> candidates) {
    if (files)
      std::erase_if(candidates, [files](const std::string& c) {
        return std::find(files->begin(), files->end(), c) == files->end();
      });
    return candidates;
  };
  const auto& base_files = ctx.base_files();
  const std::vector<std::string>* base_listed = base_files ? &*base_files : nullptr;
  std::vector<std::pair<std::string, std::vector<std::string>>> asks;
  for (const auto& at : all) {
    if (at.router != RouterKind::ExpoRouter) continue;
    asks.emplace_back(ctx.head, listed(&ctx.head_files(), config_candidates(at)));
    asks.emplace_back(ctx.base, listed(base_listed, config_candidates(at)));
  }
  ExpoConfigs configs;
  if (asks.empty()) return configs;
  auto read = ctx.files_at_each(asks);
  std::size_t i = 0;
  for (const auto& at : all) {
    if (at.router != RouterKind::ExpoRouter) continue;
    if (read) {
      configs.emplace(
          at, std::pair(CandidateTexts(std::move(read.value()[i])), CandidateTexts(std::move(read.value()[i + 1]))));
    } else {
      configs.emplace(at, std::pair(ctx.files_at(asks[i].first, asks[i].second),
                                    ctx.files_at(asks[i + 1].first, asks[i + 1].second)));
    }
    i += 2;
  }
  return configs;
}

// The deep-link schemes of each expo-router app: those its configuration declares at head, else
// at base.
using Schemes = std::map<RouterAt, std::vector<std::string>>;

Schemes deep_link_schemes(const ExpoConfigs& configs) {
  Schemes out;
  for (const auto& [at, texts] : configs) {
    auto found = schemes_of(texts.first);
    if (found.empty()) found = schemes_of(texts.second);
    out[at] = std::move(found);
  }
  return out;
}

const std::vector<std::string>* schemes_at(const Schemes& schemes, const RouterAt& at) {
  auto it = schemes.find(at);
  return it == schemes.end() ? nullptr : &it->second;
}

// The routes of one side by URL: a file that moves to another route folder of the same app (a
// Nuxt "pages/" that becomes "app/pages/") keeps its route.
std::map<UrlKey, UrlRoute> by_url(const RouteMap& routes) {
  std::map<UrlKey, UrlRoute> out;
  for (const auto& [key, entry] : routes) {
    auto [it, fresh] = out.try_emplace(UrlKey{key.at, key.type, key.pattern}, UrlRoute{key, entry, {key.folder}});
    if (fresh) continue;
    auto& files = it->second.entry.files;
    files.insert(files.end(), entry.files.begin(), entry.files.end());
    std::sort(files.begin(), files.end());
    it->second.entry.groups.insert(entry.groups.begin(), entry.groups.end());
    it->second.folders.insert(key.folder);
  }
  return out;
}

// The routes whose file git renamed into another app of the same router (an app moved to
// "site/"): the route of base and the route of head are one route that moved.
struct MovedUrls {
  std::map<UrlKey, UrlKey> from;  // head's URL -> base's
  std::set<UrlKey> away;          // base's URLs that moved
};

MovedUrls moved_urls(const std::vector<changes::FileChange>& changes, const std::map<UrlKey, UrlRoute>& base_urls,
                     const std::map<UrlKey, UrlRoute>& head_urls) {
  MovedUrls out;
  std::unordered_map<std::string, const UrlKey*> head_only;  // a file -> the URL it serves alone at head
  for (const auto& [url, kept] : head_urls)
    if (!base_urls.contains(url))
      for (const auto& f : kept.entry.files) head_only.emplace(f, &url);
  if (head_only.empty()) return out;
  // Base's URLs by router, type and pattern (any app), in their order.
  std::map<std::tuple<RouterKind, RouteType, std::string_view>, std::vector<const std::pair<const UrlKey, UrlRoute>*>>
      same_url;
  for (const auto& entry : base_urls)
    same_url[{entry.first.at.router, entry.first.type, entry.first.pattern}].push_back(&entry);
  for (const auto& c : changes) {
    if (c.status != model::Change::Moved || !c.old_path) continue;
    const auto to = head_only.find(c.path);
    if (to == head_only.end() || out.from.contains(*to->second)) continue;
    const UrlKey& h = *to->second;
    const auto candidates = same_url.find({h.at.router, h.type, h.pattern});
    if (candidates == same_url.end()) continue;
    for (const auto* entry : candidates->second) {
      const auto& [url, kept] = *entry;
      if (head_urls.contains(url) || out.away.contains(url)) continue;
      if (std::find(kept.entry.files.begin(), kept.entry.files.end(), *c.old_path) == kept.entry.files.end()) continue;
      out.from.emplace(h, url);
      out.away.insert(url);
      break;
    }
  }
  return out;
}

// The URLs of both sides in the order of the routes' keys, head's where it has the route; a
// route that moved away from base comes once, as head's.
std::vector<std::pair<RouteKey, UrlKey>> route_order(const std::map<UrlKey, UrlRoute>& base_urls,
                                                     const std::map<UrlKey, UrlRoute>& head_urls,
                                                     const MovedUrls& moved) {
  std::vector<std::pair<RouteKey, UrlKey>> order;
  for (const auto& [url, kept] : head_urls) order.emplace_back(kept.key, url);
  for (const auto& [url, kept] : base_urls)
    if (!head_urls.contains(url) && !moved.away.contains(url)) order.emplace_back(kept.key, url);
  std::sort(order.begin(), order.end());
  return order;
}

// What the change did to a route found on one side or both: added, removed, moved when no
// route folder serves it on both sides, else modified when its files changed; nothing when
// they did not.
std::optional<model::Change> route_change(const UrlRoute* base, const UrlRoute* head,
                                          const std::unordered_set<std::string>& touched) {
  if (!base) return model::Change::Added;
  if (!head) return model::Change::Removed;
  if (std::none_of(base->folders.begin(), base->folders.end(),
                   [&](const std::string& f) { return head->folders.contains(f); }))
    return model::Change::Moved;
  bool changed = base->entry.files != head->entry.files;
  for (const auto* list : {&base->entry.files, &head->entry.files})
    for (const auto& f : *list) changed = changed || touched.count(f) > 0;
  if (!changed) return std::nullopt;
  return model::Change::Modified;
}

// The fact of the implicit sitemap of an expo-router app whose configuration turned it on or
// off, unless a sitemap route of the app stands for it; nothing when it did not. Fails when a
// side's configuration could not be read.
error::ErrorResult<std::optional<FactDraft>> implicit_sitemap_fact(
    const RouterAt& at, const std::pair<CandidateTexts, CandidateTexts>& texts, const Routers& routers,
    const RouteMap& base_routes, const RouteMap& head_routes, const Schemes& schemes) {
  auto was = sitemap_of(texts.second, routers.first.count(at) > 0);
  if (!was) return error::Error::tool(was.error());
  auto now = sitemap_of(texts.first, routers.second.count(at) > 0);
  if (!now) return error::Error::tool(now.error());
  if (was->served == now->served) return std::optional<FactDraft>();
  if (same_app_has(base_routes, at, RouteType::Sitemap) || same_app_has(head_routes, at, RouteType::Sitemap))
    return std::optional<FactDraft>();
  const bool added = now->served;
  auto opt_text = [](const std::optional<std::string>& s) { return s ? Value(*s) : Value(nullptr); };
  // The fallback source is the app's own configuration file, under its own root.
  const std::string source = now->config ? *now->config : was->config ? *was->config : join_root(at.root, "app.json");
  const RouteKey* first = first_key_of(base_routes, at);
  if (!first) first = first_key_of(head_routes, at);
  Value data = Value::object();
  data["router"] = "expo-router";
  data["root"] = first ? first->folder : join_root(at.root, "app");
  data["type"] = "sitemap";
  data["pattern"] = "/_sitemap";
  for (const char* k : {"files", "baseFiles", "params", "groups", "baseGroups"}) data[k] = Value::array();
  data["implicit"] = true;
  data["reason"] = added ? "expo-router serves /_sitemap (the list of every route) unless its "
                           "config sets sitemap: false"
                         : "sitemap: false in the expo-router config: /_sitemap is no longer served";
  if (const auto* s = schemes_at(schemes, at); s && !s->empty()) data["deepLinks"] = deep_links(*s, "/_sitemap");
  FactDraft f =
      builtin_fact(model::FactKind::Route, "/_sitemap", added ? model::Change::Added : model::Change::Removed,
                   std::move(data), added ? model::SeverityHint::Dangerous : model::SeverityHint::Info, source, kName);
  f.before = opt_text(was->config);
  f.after = opt_text(now->config);
  return std::optional<FactDraft>(std::move(f));
}

error::ErrorResult<std::vector<FactDraft>> collect_routes(const context::Context& ctx,
                                                          const std::vector<changes::FileChange>& changes) {
  const Routers routers = take_routers(ctx);
  const auto& [base_routers, head_routers] = routers;
  std::set<RouterAt> all = base_routers;
  all.insert(head_routers.begin(), head_routers.end());
  static const std::vector<std::string> no_files;
  const auto& base_files = ctx.base_files();
  const RouteMap head_routes = routes_at(ctx.head_files(), head_routers);
  // The same files and routers have the same routes.
  const RouteMap base_routes = base_files == &ctx.head_files() && base_routers == head_routers
                                   ? head_routes
                                   : routes_at(base_files ? *base_files : no_files, base_routers);
  const auto touched = touched_paths(changes);
  const ExpoConfigs configs = expo_configs(ctx, all);
  const Schemes schemes = deep_link_schemes(configs);
  const auto base_urls = by_url(base_routes);
  const auto head_urls = by_url(head_routes);
  const MovedUrls moved = moved_urls(changes, base_urls, head_urls);

  std::set<RouterAt> base_not_found;  // the apps with a not-found route at base
  for (const auto& [key, entry] : base_routes)
    if (key.type == RouteType::NotFound) base_not_found.insert(key.at);

  Facts facts;
  for (const auto& [key, url] : route_order(base_urls, head_urls, moved)) {
    const auto from = moved.from.find(url);
    const auto b = base_urls.find(from == moved.from.end() ? url : from->second);
    const auto h = head_urls.find(url);
    const UrlRoute* base = b == base_urls.end() ? nullptr : &b->second;
    const UrlRoute* head = h == head_urls.end() ? nullptr : &h->second;
    const auto change = route_change(base, head, touched);
    if (!change) continue;
    const bool replaces_default =
        change == model::Change::Added && key.type == RouteType::NotFound && !base_not_found.contains(key.at);
    FactDraft f = route_fact(key, base ? &base->entry : nullptr, head ? &head->entry : nullptr, *change,
                             replaces_default, schemes_at(schemes, key.at));
    if (change == model::Change::Moved) (*f.data)["baseRoot"] = base->key.folder;
    facts.offer(std::move(f));
  }
  for (const auto& at : all) {
    if (at.router != RouterKind::ExpoRouter) continue;
    auto sitemap = implicit_sitemap_fact(at, configs.at(at), routers, base_routes, head_routes, schemes);
    if (!sitemap) return std::move(sitemap).error();
    if (*sitemap) facts.offer(std::move(**sitemap));
  }
  if (facts.overflow > 0)
    facts.list.push_back(unavailable_fact(kName, model::FactKind::Route,
                                          std::to_string(facts.overflow) + " more route change(s) not listed (cap " +
                                              std::to_string(kMaxRouteFacts) + ")",
                                          ".", AbsenceStatus::Unavailable));
  return std::move(facts.list);
}

}  // namespace

std::vector<std::string> param_names(std::string_view pattern) {
  // A name runs while its characters are word characters (any byte beyond ASCII counts): the
  // text after it ("user" of ":user.json") is the file's suffix.
  const auto word = [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  std::vector<std::string> out;
  for (std::string_view piece : util::split(pattern, '/')) {
    for (std::size_t at = piece.find_first_of(":*"); at != std::string_view::npos;
         at = piece.find_first_of(":*", at + 1)) {
      std::size_t end = at + 1;
      while (end < piece.size() && word(piece[end])) ++end;
      if (end > at + 1) out.emplace_back(piece.substr(at + 1, end - at - 1));
    }
  }
  return out;
}

namespace {

// The tag of the manifests read ahead.
constexpr std::string_view kManifestsAhead = "route: package manifests";

// Head's package manifests, read ahead: base's are most often the same files with the same
// texts, which the change says.
context::Context::Asks manifest_asks(const context::Context& ctx) {
  return {{ctx.head, package_manifests(ctx.head_files())}};
}

using ManifestTexts = std::map<std::string, std::optional<std::string>>;

}  // namespace

void read_ahead(const context::Context& ctx) {
  ctx.read_ahead(std::string(kManifestsAhead), [&ctx] { return manifest_asks(ctx); });
}

std::pair<std::set<RouterAt>, std::set<RouterAt>> routers(const context::Context& ctx) {
  const auto& base_files = ctx.base_files();
  const auto& head_files = ctx.head_files();
  // Head's manifests, unless they were read ahead.
  auto ahead = ctx.read_made_ahead(kManifestsAhead);
  const std::vector<std::string> head_manifests =
      ahead ? std::move(ahead->first.front().second) : package_manifests(head_files);
  std::optional<ManifestTexts> head_texts;  // none when they could not be read
  if (ahead && ahead->second) {
    head_texts = std::move(ahead->second.value().front());
  } else if (!head_manifests.empty()) {
    if (auto read = ctx.files_at(ctx.head, head_manifests)) head_texts = std::move(*read);
  }
  DeclaredByText declared;
  const auto side = [&](const std::vector<std::string>& files, const std::vector<std::string>& manifests,
                        const ManifestTexts* texts) {
    return manifests.empty() ? routers_in(files, nullptr) : routers_in(files, texts, &declared);
  };
  auto head = side(head_files, head_manifests, head_texts ? &*head_texts : nullptr);
  if (!base_files) return {{}, std::move(head)};
  const std::vector<std::string> base_manifests =
      base_files == &head_files ? head_manifests : package_manifests(*base_files);
  // A manifest no change touched has at base the text head's read gave; only the others are read
  // at base. A context that holds no change of another revision tells nothing of the sort.
  const bool told = !ctx.changes.empty() || ctx.base == ctx.head;
  std::unordered_set<std::string_view> touched;  // the manifests among the changed paths
  const auto touch = [&touched](std::string_view p) {
    if (p == "package.json" || p.ends_with("/package.json")) touched.insert(p);
  };
  for (const auto& c : ctx.changes) {
    touch(c.path);
    if (c.old_path) touch(*c.old_path);
  }
  const auto as_head = [&](const std::string& m) -> const std::optional<std::string>* {
    if (!told || !head_texts || touched.count(m) != 0) return nullptr;
    const auto it = head_texts->find(m);
    return it == head_texts->end() || !it->second ? nullptr : &it->second;
  };
  std::vector<std::string> asked;
  for (const auto& m : base_manifests)
    if (!as_head(m)) asked.push_back(m);
  // The same files with the same manifests make the same routers.
  if (asked.empty() && base_files == &head_files) return {head, head};
  ManifestTexts base_texts;
  if (!asked.empty()) {
    auto read = ctx.files_at(ctx.base, asked);
    if (!read) return {side(*base_files, base_manifests, nullptr), std::move(head)};
    base_texts = std::move(*read);
  }
  for (const auto& m : base_manifests)
    if (const auto* text = as_head(m)) base_texts.emplace(m, *text);
  return {side(*base_files, base_manifests, &base_texts), std::move(head)};
}

}  // namespace vintrel_facts::collectors::route

namespace vintrel_facts::collectors {

namespace {

class RouteCollector final : public context::Collector {
 public:
  std::string_view name() const override { return "route"; }
  FactKind kind() const override { return FactKind::Route; }
  std::string_view undetected_reason() const override {
    return "no file-based router (expo-router, Next.js, Nuxt, SvelteKit) with its route folder";
  }
  void read_ahead(const context::Context& ctx) const override { route::read_ahead(ctx); }
  vintrel_core::error::ErrorResult<bool> detect(const context::Context& ctx) const override {
    auto found = route::routers(ctx);
    const bool any = !found.first.empty() || !found.second.empty();
    if (!any) return false;
    // The patterns the collection reads routes and configurations with are compiled only for a
    // repository with a router.
    route::compile_ahead();
    route::KeptRouters::keep(ctx, std::move(found));
    return true;
  }
  vintrel_core::error::ErrorResult<context::Collected> collect(
      const context::Context& ctx, const std::vector<context::FileChange>& files) const override {
    VINTREL_TRY(auto facts, route::collect_routes(ctx, files));
    return context::Collected{std::move(facts), true};
  }
};

}  // namespace

CollectorPtr make_route() { return std::make_unique<RouteCollector>(); }

}  // namespace vintrel_facts::collectors
