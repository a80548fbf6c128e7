// File-based routing of one side of a change: which apps use which router (expo-router, the
// Next.js app and pages routers, Nuxt, SvelteKit), found from their package manifests and
// configuration files, and which route each file of their route folders defines.
#pragma once

#include <compare>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vintrel_facts::collectors::route {

/// At most this many package manifests are read per side.
inline constexpr std::size_t kMaxPackageManifests = 200;

enum class RouterKind { ExpoRouter, NextApp, NextPages, Nuxt, Sveltekit };
std::string_view display_name(RouterKind k);
/// The route folders of `k`, in order.
std::vector<std::string_view> route_folders(RouterKind k);

/// One app that uses one router; `root` is empty for the repository root.
struct RouterAt {
  RouterKind router = RouterKind::ExpoRouter;
  std::string root;
  auto operator<=>(const RouterAt&) const = default;
};

enum class RouteType { Page, Layout, NotFound, Api, Error, Sitemap };
std::string_view display_name(RouteType t);

struct RouteKey {
  RouterAt at;
  std::string folder;  // join_root(root, route folder)
  RouteType type = RouteType::Page;
  std::string pattern;
  auto operator<=>(const RouteKey&) const = default;
};

struct RouteEntry {
  std::vector<std::string> files;  // byte order
  std::set<std::string> groups;
};

using RouteMap = std::map<RouteKey, RouteEntry>;

/// `name` under `root`: `name` itself when `root` is empty.
std::string join_root(std::string_view root, std::string_view name);

/// One path segment as a pattern segment: "[id]" ":id", "[[lang]]" ":lang?", "[...all]" "*all",
/// "[[...slug]]" "*slug?"; other text unchanged.
std::string route_segment(std::string_view segment);

/// Compiles the pattern `route_segment` reads ASCII segments with, and those the apps'
/// configuration files are read with.
void compile_ahead();

/// The package manifests among `files` whose texts tell the side's routers: those whose folder
/// holds a route folder of some router.
std::vector<std::string> package_manifests(const std::vector<std::string>& files);

/// What each manifest text read declares (the router it names, if any), kept by text so that
/// the sides' equal manifests are read once.
using DeclaredByText = std::unordered_map<std::string, std::optional<RouterKind>>;

/// The routers of the side whose tracked files are `files`, given the texts of its package
/// manifests (none when they could not be read), with what `declared` (when given) knows of
/// their texts. Never fails.
std::set<RouterAt> routers_in(const std::vector<std::string>& files,
                              const std::map<std::string, std::optional<std::string>>* manifests,
                              DeclaredByText* declared = nullptr);

/// The routes of the side whose files are `files`, for `routers`. Never fails.
RouteMap routes_at(const std::vector<std::string>& files, const std::set<RouterAt>& routers);

}  // namespace vintrel_facts::collectors::route
