// The route collector: the file-based routes of the change's web and mobile apps at base and at
// head, one fact per route added, removed or modified (with its parameters and, for Expo apps,
// its deep links), one per Expo app whose implicit "/_sitemap" route appears or goes, and a
// count of the facts past the cap.
#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "facts/collectors/route_model.hpp"

namespace vintrel_facts::context {
class Context;
}

namespace vintrel_facts::collectors::route {

/// At most this many route and sitemap facts per run.
inline constexpr std::size_t kMaxRouteFacts = 300;

/// The parameter names of a pattern, in order: "/shop/:cat/item-:id" gives cat and id.
std::vector<std::string> param_names(std::string_view pattern);

/// The routers at base and at head (base empty when its file list is absent).
std::pair<std::set<RouterAt>, std::set<RouterAt>> routers(const context::Context& ctx);

/// Starts reading the package manifests `routers` reads, once the files of both sides of `ctx`
/// are settled.
void read_ahead(const context::Context& ctx);

}  // namespace vintrel_facts::collectors::route
