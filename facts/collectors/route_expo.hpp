// What the route collector reads of an Expo app's configuration files, as text: its deep-link
// schemes and whether it serves its implicit "/_sitemap" route. Nothing is evaluated, so a
// value computed by code is not seen and a commented-out setting still counts.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "facts/collectors/route_model.hpp"

namespace vintrel_facts::collectors::route {

/// At most this many schemes per app and side.
inline constexpr std::size_t kMaxSchemes = 3;

struct SitemapState {
  bool served = false;
  std::optional<std::string> config;  // the file the answer was read from
};

/// The configuration files an app may have, under its own root: app.json, app.config.js,
/// app.config.ts, app.config.mjs, app.config.cjs.
std::vector<std::string> config_candidates(const RouterAt& at);

/// Compiles the patterns the configuration files are read with.
void compile_patterns();

/// The schemes found in the texts of the candidates (path, text), taken in byte order of path.
std::vector<std::string> schemes_in(const std::vector<std::pair<std::string, std::string>>& contents);

/// The texts of an app's candidates at one side, as read (the read's error text otherwise).
using CandidateTexts = vintrel_core::error::ReasonResult<std::map<std::string, std::optional<std::string>>>;

/// The app's deep-link schemes in the texts of its candidates at one side, at most three; empty
/// when they could not be read.
std::vector<std::string> schemes_of(const CandidateTexts& texts);

/// What the texts of the candidates at one side say of the sitemap; (false, none) when the app
/// is not `present` there. Failure: the read's error text.
vintrel_core::error::ReasonResult<SitemapState> sitemap_of(const CandidateTexts& texts, bool present);

}  // namespace vintrel_facts::collectors::route
