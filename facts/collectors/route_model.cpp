/*
 * Turns a plain list of file paths into the routes those files define. package_manifests picks the
 * manifests worth reading, routers_in combines their texts with configuration file names to find
 * which folder uses which router, and routes_at walks the route folders of those routers. There
 * each folder name becomes a URL segment, a group or nothing, and the file name goes through its
 * router's rule, which gives the route type and an optional last segment. Files that end up with
 * the same key share one entry.
 */
#include "facts/collectors/route_model.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>
#include <unordered_set>

#include "core/json.hpp"
#include "core/path.hpp"
#include "core/text.hpp"
#include "facts/constant_re.hpp"
#include "facts/collectors/route_expo.hpp"
#include "facts/util.hpp"

namespace vintrel_facts::collectors::route {

using vintrel_core::path::FilesBelow;

namespace {

// The number of the group that matched tells the form: 1 for "[[...x]]", 2 for "[...x]", 3 for
// "[[x]]" and 4 for "[x]". A matcher, as in "[id=int]", is matched outside the groups and so drops
// out of the name. route_segment depends on this numbering.
constexpr std::string_view kParameter =
    R"(\[\[\.\.\.(\w+)\]\]|\[\.\.\.(\w+)\]|\[\[(\w+)(?:=\w+)?\]\]|\[(\w+)(?:=\w+)?\])";

// The parameter pattern with Unicode word classes: long to compile, so compiled only for a
// segment that needs it.
const re2::RE2* parameter_pattern() {
  static const ConstantRe re = constant_re(kParameter);
  return re.get();
}

// The same pattern for an ASCII segment, where the Unicode word characters are [0-9A-Za-z_].
const re2::RE2* ascii_parameter_pattern() {
  static const ConstantRe re = constant_re(kParameter, vintrel_core::pattern::Classes::Ascii);
  return re.get();
}

// Compares whole components, the file name included: "a/vendor/b.js" has "vendor",
// "a/vendored/b.js" does not.
bool has_component(std::string_view path, std::string_view a, std::string_view b) {
  // Each part in turn, without a list of them.
  for (std::size_t at = 0;;) {
    const auto slash = path.find('/', at);
    const std::string_view part = path.substr(at, slash == std::string_view::npos ? slash : slash - at);
    if (part == a || part == b) return true;
    if (slash == std::string_view::npos) return false;
    at = slash + 1;
  }
}

// A path without a slash gives an empty folder, the form in which join_root expects the top of the
// tree.
std::pair<std::string, std::string> dir_and_name(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {std::string(), path};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

// The packages whose declaration tells a router, as a manifest's text quotes them.
constexpr std::string_view kRouterPackages[] = {"\"expo-router\"", "\"next\"", "\"nuxt\"", "\"@sveltejs/kit\""};

// Expects `doc` to be an object; a section that is missing or is not an object is passed over. The
// version asked for plays no part.
bool declares(const vintrel_core::json::Value& doc, std::string_view package) {
  for (const char* section : {"dependencies", "devDependencies", "peerDependencies"}) {
    auto it = doc.find(section);
    if (it != doc.end() && it->is_object() && it->contains(std::string(package))) return true;
  }
  return false;
}

// What a file name alone says of a route. `last` is the segment added after those of the folders;
// without it the route has its folder's own URL, as for an index file.
struct Rule {
  RouteType type;
  std::optional<std::string> last;
};
using Verdict = std::optional<Rule>;  // nothing: the file is no route

// Splits `name` at its last "." into stem and extension when the extension is one of `exts`.
std::optional<std::pair<std::string_view, std::string_view>> split_ext(std::string_view name,
                                                                       std::initializer_list<std::string_view> exts) {
  // Only the last dot counts: "index.web.tsx" gives "index.web" and "tsx", which leaves the
  // platform suffix for expo_rule to remove. Both parts are views into `name`.
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view ext = name.substr(dot + 1);
  for (std::string_view e : exts)
    if (ext == e) return std::make_pair(name.substr(0, dot), ext);
  return std::nullopt;
}

// The order of the tests matters: "+not-found" must be seen before the other names starting with
// "+" are turned away, and "+api" endings before the plain page at the end. "[id]+api.ts" thus
// gives an api route with the last segment ":id".
Verdict expo_rule(std::string_view name) {
  auto split = split_ext(name, {"tsx", "ts", "jsx", "js"});
  if (!split) return std::nullopt;
  std::string_view stem = split->first;
  for (std::string_view platform : {".web", ".ios", ".android", ".native"})
    if (stem.ends_with(platform)) {
      // At most one platform suffix goes, so "index.ios.tsx" and "index.tsx" give the same rule
      // and end up in the same entry of routes_at.
      stem.remove_suffix(platform.size());
      break;
    }
  if (stem == "index") return Rule{RouteType::Page, std::nullopt};
  if (stem == "_layout") return Rule{RouteType::Layout, std::nullopt};
  if (stem == "_sitemap") return Rule{RouteType::Sitemap, "_sitemap"};
  if (stem == "+not-found") return Rule{RouteType::NotFound, "*"};
  if (stem.starts_with("+")) return std::nullopt;
  if (stem.ends_with("+api")) {
    std::string last = route_segment(stem.substr(0, stem.size() - 4));
    if (last == "index") return Rule{RouteType::Api, std::nullopt};
    return Rule{RouteType::Api, std::move(last)};
  }
  return Rule{RouteType::Page, route_segment(stem)};
}

// Only the reserved stems make a route; other files beside them are ignored. The URL comes from
// the folders, hence no `last` except the "*" of a not-found page.
Verdict next_app_rule(std::string_view name) {
  auto split = split_ext(name, {"tsx", "ts", "jsx", "js", "mdx"});
  if (!split) return std::nullopt;
  const auto [stem, ext] = *split;
  if (stem == "page") return Rule{RouteType::Page, std::nullopt};
  if (stem == "route") {
    if (ext == "mdx") return std::nullopt;
    return Rule{RouteType::Api, std::nullopt};
  }
  if (stem == "layout") return Rule{RouteType::Layout, std::nullopt};
  if (stem == "not-found") return Rule{RouteType::NotFound, "*"};
  return std::nullopt;
}

// `dirs` are the raw folder names below the pages folder. The type is api when the first one is
// "api", so "api/users/[id].ts" is an api route and "blog/api/x.ts" a page. The special names
// count only directly in the pages folder: "404.tsx" there is the not-found page, while
// "blog/404.tsx" is a page with the segment "404".
Verdict next_pages_rule(std::string_view name, const std::vector<std::string_view>& dirs) {
  auto split = split_ext(name, {"tsx", "ts", "jsx", "js", "mdx"});
  if (!split) return std::nullopt;
  const std::string_view stem = split->first;
  const RouteType base = !dirs.empty() && dirs.front() == "api" ? RouteType::Api : RouteType::Page;
  if (dirs.empty()) {
    if (stem == "_app") return Rule{RouteType::Layout, std::nullopt};
    if (stem == "_document" || stem == "_error" || stem == "500") return std::nullopt;
    if (stem == "404") return Rule{RouteType::NotFound, "*"};
  }
  if (stem == "index") return Rule{base, std::nullopt};
  return Rule{base, route_segment(stem)};
}

// Strips every leading "(...)" of `s`.
std::string_view strip_prefix(std::string_view s, std::string_view marker) {
  while (s.starts_with(marker)) s.remove_prefix(marker.size());
  return s;
}

Verdict nuxt_rule(std::string_view name) {
  auto split = split_ext(name, {"vue"});
  if (!split) return std::nullopt;
  const std::string_view stem = split->first;
  if (stem == "index") return Rule{RouteType::Page, std::nullopt};
  const std::string_view s = strip_prefix(stem, "(...)");
  // A stem in parentheses, once the leading "(...)" are gone, makes no route.
  if (!s.empty() && s.front() == '(' && stem.ends_with(")")) return std::nullopt;
  return Rule{RouteType::Page, route_segment(s)};
}

Verdict sveltekit_rule(std::string_view name) {
  if (!name.ends_with(".svelte") && !name.ends_with(".ts") && !name.ends_with(".js")) return std::nullopt;
  // A page or layout component that resets its layouts names an ancestor after "@" ("+page@.svelte",
  // "+layout@(app).svelte", "+page@[id].svelte"), a name that may itself hold a ".".
  if (name.ends_with(".svelte")) {
    if (name.starts_with("+page@")) return Rule{RouteType::Page, std::nullopt};
    if (name.starts_with("+layout@")) return Rule{RouteType::Layout, std::nullopt};
  }
  // Cutting at the first dot lets "+page.svelte", "+page.ts" and "+page.server.ts" share the stem
  // "+page", and so one route entry. The "@" forms must be handled earlier, because their stem
  // would still hold the ancestor's name and equal none of those below.
  const std::string_view stem = name.substr(0, name.find('.'));
  if (stem == "+page") return Rule{RouteType::Page, std::nullopt};
  if (stem == "+layout") return Rule{RouteType::Layout, std::nullopt};
  if (stem == "+server") return Rule{RouteType::Api, std::nullopt};
  if (stem == "+error") return Rule{RouteType::Error, std::nullopt};
  return std::nullopt;
}

}  // namespace

std::string_view display_name(RouterKind k) {
  switch (k) {
    case RouterKind::ExpoRouter: return "expo-router";
    case RouterKind::NextApp: return "next-app";
    case RouterKind::NextPages: return "next-pages";
    case RouterKind::Nuxt: return "nuxt";
    case RouterKind::Sveltekit: return "sveltekit";
  }
  return "expo-router";
}

// Paths relative to an app's root. routers_in is satisfied by the first that holds a file, while
// routes_at reads each of them. The views point at string literals and stay valid after the call.
std::vector<std::string_view> route_folders(RouterKind k) {
  switch (k) {
    case RouterKind::ExpoRouter:
    case RouterKind::NextApp: return {"app", "src/app"};
    case RouterKind::NextPages: return {"pages", "src/pages"};
    case RouterKind::Nuxt: return {"pages", "app/pages"};
    case RouterKind::Sveltekit: return {"src/routes"};
  }
  return {};
}

std::string_view display_name(RouteType t) {
  switch (t) {
    case RouteType::Page: return "page";
    case RouteType::Layout: return "layout";
    case RouteType::NotFound: return "not-found";
    case RouteType::Api: return "api";
    case RouteType::Error: return "error";
    case RouteType::Sitemap: return "sitemap";
  }
  return "page";
}

// An empty root adds no slash: "" and "app" give "app", "apps/web" and "app" give "apps/web/app".
// File paths in the lists have no leading slash, so one here would make the prefix lookups miss.
std::string join_root(std::string_view root, std::string_view name) {
  if (root.empty()) return std::string(name);
  return std::string(root) + "/" + std::string(name);
}

// Each getter keeps its pattern in a function-local static, so calling it once here spares the
// first real use the compilation. The Unicode parameter pattern is left to be compiled on demand.
void compile_ahead() {
  (void)ascii_parameter_pattern();
  compile_patterns();
}

// Rewrites bracketed parameters into pattern notation and keeps the text around them:
// "[[...slug]]" gives "*slug?", "[...rest]" gives "*rest", "[[lang]]" gives ":lang?" and
// "item-[id=int]" gives "item-:id". A segment without "[" is returned as it is, before either
// pattern is touched.
std::string route_segment(std::string_view segment) {
  if (segment.find('[') == std::string_view::npos) return std::string(segment);
  const auto* re = vintrel_core::text::is_ascii(segment) ? ascii_parameter_pattern() : parameter_pattern();
  if (!re) return std::string(segment);
  std::string out;
  std::size_t at = 0;
  for (const auto& m : all_matches(*re, segment)) {
    // The matches are views into `segment`, so the pointer difference is the offset of the match.
    // For "item-[id]" it is 5, and "item-" is copied before ":id" is added.
    const std::size_t start = static_cast<std::size_t>(m[0].data() - segment.data());
    out += segment.substr(at, start - at);
    // Groups that took no part have null data, so the first non-null one names the form; group 4
    // is what remains.
    if (m[1].data()) out += "*" + std::string(m[1]) + "?";
    else if (m[2].data()) out += "*" + std::string(m[2]);
    else if (m[3].data()) out += ":" + std::string(m[3]) + "?";
    else out += ":" + std::string(m[4]);
    at = start + m[0].size();
  }
  out += segment.substr(at);
  return out;
}

std::vector<std::string> package_manifests(const std::vector<std::string>& files) {
  std::vector<std::string> manifests;
  for (const auto& p : files) {
    // The cap applies to manifests in list order, before those without a route folder are dropped
    // below.
    if (manifests.size() >= kMaxPackageManifests) break;
    if ((p == "package.json" || p.ends_with("/package.json")) && !has_component(p, "vendor", "node_modules"))
      manifests.push_back(p);
  }
  if (manifests.empty()) return manifests;
  // A manifest whose folder holds no router's route folder cannot make its app a router's: it
  // is not read.
  const FilesBelow below(files);
  std::unordered_set<std::string_view> folders;  // every folder that holds a file, out of byte order
  // The prefix lookup of `below` is used only for a list in byte order. For another order, the
  // parent folders of the files are gathered here instead, as views into `files`.
  if (!below.sorted()) {
    for (const auto& p : files) {
      std::string_view f = p;
      for (auto slash = f.rfind('/'); slash != std::string_view::npos; slash = f.rfind('/')) {
        f = f.substr(0, slash);
        // A folder already in the set was inserted with its parents, so the climb can stop.
        if (!folders.insert(f).second) break;  // its own folders are in already
      }
    }
  }
  // The route folders of every router, each once.
  std::vector<std::string_view> route_folder_names;
  // The five routers give nine folder names, of which six differ: "app" and "src/app" serve two
  // routers, and "pages" does too.
  for (const auto kind :
       {RouterKind::ExpoRouter, RouterKind::NextApp, RouterKind::NextPages, RouterKind::Nuxt, RouterKind::Sveltekit})
    for (const auto folder : route_folders(kind))
      if (std::find(route_folder_names.begin(), route_folder_names.end(), folder) == route_folder_names.end())
        route_folder_names.push_back(folder);
  std::string route_folder;  // the folder looked for, in one buffer for all
  // Returning true drops the manifest. "apps/web/package.json" stays if a file lies below
  // "apps/web/app", "apps/web/src/app" or another of the route folders.
  std::erase_if(manifests, [&](const std::string& m) {
    const auto slash = m.rfind('/');
    const std::string_view dir = slash == std::string::npos ? std::string_view() : std::string_view(m).substr(0, slash);
    for (const auto folder : route_folder_names) {
      route_folder.assign(dir);
      if (!dir.empty()) route_folder += '/';
      route_folder += folder;
      if (below.sorted()) {
        // The closing slash keeps "app" from matching a sibling such as "apple/x.ts". The set in
        // the other branch holds whole folder names without it.
        route_folder += '/';
        if (below.any(route_folder)) return false;
      } else if (folders.count(route_folder) != 0) {
        return false;
      }
    }
    return true;
  });
  return manifests;
}

// Two sources feed one set: packages declared in manifests, then names of configuration files. A
// router found through both appears once. With null `manifests` only the configuration files
// count.
std::set<RouterAt> routers_in(const std::vector<std::string>& files,
                              const std::map<std::string, std::optional<std::string>>* manifests,
                              DeclaredByText* declared) {
  std::set<RouterAt> out;
  // The files by folder, once a router is named: most trees name none.
  std::optional<FilesBelow> below;
  // A router is registered only where one of its route folders holds a file, so a declared package
  // alone is not enough. `below` is built at the first call and reused by later ones.
  auto register_at = [&](RouterKind kind, const std::string& dir) {
    if (!below) below.emplace(files);
    for (std::string_view folder : route_folders(kind)) {
      if (below->any(join_root(dir, folder) + "/")) {
        out.insert({kind, dir});
        return;
      }
    }
  };
  if (manifests) {
    // A manifest that names none of the packages between quotes (nor escapes a character, which
    // could spell one otherwise) declares none: most of a monorepo's are read no further, nor
    // kept by their texts.
    const auto names_none = [](const std::string& text) {
      return text.find('\\') == std::string::npos &&
             std::none_of(std::begin(kRouterPackages), std::end(kRouterPackages), [&](std::string_view quoted) {
               return vintrel_core::text::find_bytes(text, quoted) != std::string_view::npos;
             });
    };
    // The router a manifest names: expo-router first, then Next.js (app and pages), Nuxt,
    // SvelteKit.
    const auto named = [](const std::string& text) -> std::optional<RouterKind> {
      // Text that does not parse, or whose top level is not an object, names no router. The first
      // package found wins, so a manifest declaring both expo-router and next gives only
      // ExpoRouter here.
      auto doc = vintrel_core::json::parse(text);
      if (!doc || !doc->is_object()) return std::nullopt;
      if (declares(*doc, "expo-router")) return RouterKind::ExpoRouter;
      if (declares(*doc, "next")) return RouterKind::NextApp;
      if (declares(*doc, "nuxt")) return RouterKind::Nuxt;
      if (declares(*doc, "@sveltejs/kit")) return RouterKind::Sveltekit;
      return std::nullopt;
    };
    for (const auto& [path, text] : *manifests) {  // the map is in byte order of the paths
      if (!text || names_none(*text)) continue;
      std::optional<RouterKind> kind;
      // `declared` remembers the answer by the manifest's text, "no router" included, so equal
      // texts are parsed once for as long as the caller keeps passing the same map.
      if (declared) {
        auto it = declared->find(*text);
        if (it == declared->end()) it = declared->emplace(*text, named(*text)).first;
        kind = it->second;
      } else {
        kind = named(*text);
      }
      if (!kind) continue;
      const std::string dir = dir_and_name(path).first;
      register_at(*kind, dir);
      // One Next.js app may use both routers. Each is registered on its own, depending on whether
      // its folders hold files.
      if (*kind == RouterKind::NextApp) register_at(RouterKind::NextPages, dir);
    }
  }
  for (const auto& p : files) {
    // Most files are not a router's configuration: their last name tells it at once.
    const void* slash = memrchr(p.data(), '/', p.size());
    // With no slash the whole path is the name. In "apps/web/next.config.js" the last slash stands
    // at 8, so the name starts at 9.
    const std::string_view last =
        std::string_view(p).substr(slash ? static_cast<const char*>(slash) - p.data() + 1 : 0);
    // The empty test must come first, since a path ending in "/" leaves no character to look at.
    // "n" covers next and nuxt, "s" covers svelte.
    if (last.empty() || (last[0] != 'n' && last[0] != 's')) continue;
    if (!last.starts_with("next.config.") && !last.starts_with("nuxt.config.") && !last.starts_with("svelte.config."))
      continue;
    if (has_component(p, "vendor", "node_modules")) continue;
    const auto [dir, name] = dir_and_name(p);
    if (name.starts_with("next.config.")) {
      register_at(RouterKind::NextApp, dir);
      register_at(RouterKind::NextPages, dir);
    } else if (name.starts_with("nuxt.config.")) {
      register_at(RouterKind::Nuxt, dir);
    } else if (name.starts_with("svelte.config.")) {
      register_at(RouterKind::Sveltekit, dir);
    }
  }
  return out;
}

// The route folder is part of the key, so equal URLs under "app" and "src/app" of the same root
// remain separate entries.
RouteMap routes_at(const std::vector<std::string>& files, const std::set<RouterAt>& routers) {
  RouteMap out;
  const FilesBelow below(files);
  for (const auto& at : routers) {
    for (std::string_view folder : route_folders(at.router)) {
      const std::string f = join_root(at.root, folder);
      const std::string prefix = f + "/";
      below.each(prefix, [&](const std::string& p) {
        // The segments are views into `p` below the route folder: "app/shop/[id]/page.tsx" gives
        // the folders "shop" and "[id]" and the name "page.tsx".
        const std::vector<std::string_view> segments = util::split(std::string_view(p).substr(prefix.size()), '/');
        const std::string_view name = segments.back();
        const std::vector<std::string_view> dirs(segments.begin(), segments.end() - 1);
        if (name.find(".test.") != std::string_view::npos || name.find(".spec.") != std::string_view::npos ||
            name.find(".stories.") != std::string_view::npos || name.ends_with(".d.ts"))
          return;
        if (std::any_of(dirs.begin(), dirs.end(),
                        [](std::string_view d) { return d == "node_modules" || d == "__tests__" || d == "__mocks__"; }))
          return;
        // Two lists of segments are built side by side: `plain` for URLs and `with_groups` for
        // layouts, which also keeps names such as "(shop)".
        std::vector<std::string> plain;
        std::vector<std::string> groups;
        std::vector<std::string> with_groups;
        std::vector<std::size_t> plain_at;  // where each plain segment stands among those with groups
        bool private_folder = false;
        for (std::string_view d : dirs) {
          if (d.empty()) continue;
          // Nuxt serves the pages of a folder "index" as children of its parent's index page,
          // at the parent's URL.
          if (at.router == RouterKind::Nuxt && d == "index") continue;
          if (at.router == RouterKind::NextApp) {
            // A parallel slot such as "@modal" adds neither a segment nor a group, so its pages
            // take the URL of the folders around it.
            if (d.starts_with("@")) continue;
            // A folder starting with "_" takes the files below it out of routing; the flag makes
            // the callback return once the loop has ended.
            if (d.starts_with("_")) {
              private_folder = true;
              break;
            }
          }
          if (at.router == RouterKind::NextApp) {
            // An intercepting folder serves the URL it intercepts: "(..)x" one segment up (each
            // "(..)" of "(..)(..)x" one more), "(...)x" from the root; groups and slots are no
            // segments.
            std::size_t up = 0;
            if (d.starts_with("(...)")) up = plain.size();
            else
              for (std::string_view m = d; m.starts_with("(..)"); m.remove_prefix(4)) ++up;
            // In "feed/(..)photo/[id]/page.tsx" the "(..)" removes "feed", which leaves
            // "/photo/:id". `plain_at` finds the same segment in `with_groups`, where groups may
            // follow it. Removing from the back keeps the earlier positions valid, and the loop
            // stops when no segment is left.
            for (; up > 0 && !plain.empty(); --up) {
              with_groups.erase(with_groups.begin() + static_cast<std::ptrdiff_t>(plain_at.back()));
              plain.pop_back();
              plain_at.pop_back();
            }
          }
          std::string_view s = strip_prefix(strip_prefix(strip_prefix(d, "(...)"), "(..)"), "(.)");
          // What remains after the markers is a group if it is parenthesised and has at least one
          // character inside, hence the minimum of 3. "(shop)" is recorded as "shop" and left out
          // of `plain`.
          if (!s.empty() && s.front() == '(' && s.size() >= 3 && d.ends_with(")")) {
            groups.emplace_back(s.substr(1, s.size() - 2));
            with_groups.emplace_back(s);
          } else {
            std::string seg = route_segment(s);
            plain.push_back(seg);
            plain_at.push_back(with_groups.size());
            with_groups.push_back(std::move(seg));
          }
        }
        if (private_folder) return;
        Verdict v;
        switch (at.router) {
          case RouterKind::ExpoRouter: v = expo_rule(name); break;
          case RouterKind::NextApp: v = next_app_rule(name); break;
          case RouterKind::NextPages: v = next_pages_rule(name, dirs); break;
          case RouterKind::Nuxt: v = nuxt_rule(name); break;
          case RouterKind::Sveltekit: v = sveltekit_rule(name); break;
        }
        if (!v) return;
        // Layouts keep their groups in the pattern. Otherwise "(shop)/layout.tsx" and
        // "(blog)/layout.tsx" would both become "/" and merge into one entry; pages in groups do
        // use the bare URL.
        std::vector<std::string> segs = v->type == RouteType::Layout ? with_groups : plain;
        if (v->last) segs.push_back(*v->last);
        RouteEntry& entry = out[RouteKey{at, f, v->type, "/" + vintrel_core::text::join(segs, "/")}];
        entry.files.push_back(p);
        entry.groups.insert(groups.begin(), groups.end());
      });
    }
  }
  // Files were added in the order they were visited; sorting makes each entry's list independent
  // of that order.
  for (auto& [key, entry] : out) std::sort(entry.files.begin(), entry.files.end());
  return out;
}

}  // namespace vintrel_facts::collectors::route
