#pragma once

// The files a tool's settings file brings in by name (a tsconfig's or an eslint config's
// "extends", ruff's "extend", a psalm or checkov baseline, the modules a .js config imports):
// a settings file taken from base judges with what it names, so those are taken from base too.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace vintrel_facts::settings_chain {

using Texts = std::map<std::string, std::optional<std::string>>;

/// The texts of repository paths at a revision (absent: not there), or why they cannot be read.
using Reader = std::function<vintrel_core::error::ReasonResult<Texts>(const std::vector<std::string>&)>;

/// The files of either side: whether a repository path is one, and those whose path begins with a
/// text (a folder given with its trailing "/": those below it).
struct Sides {
  std::function<bool(std::string_view)> known;
  std::function<std::vector<std::string>(std::string_view)> below;
};

/// The most files a chain brings in beside the files it starts from.
inline constexpr std::size_t kMostNamed = 4096;

/// The repository paths that the settings file `path` (repository-relative) names in `text` as
/// settings it builds on, each a form the tool would try that `sides` holds, in the order named;
/// a package it names (an eslint config or plugin, a module a .js config imports) brings every
/// file of that package in a node_modules folder at or above its own; a .js module that loads
/// dotenv brings the env files of its folder and those above it, a command line the env files
/// node is told to read ("--env-file") and those Storybook loads for its builder. A name leading
/// out of the repository, absolute, or using the home folder or a variable is left out. Never
/// fails: a text that cannot be read names nothing.
std::vector<std::string> named_by(std::string_view path, std::string_view text, const Sides& sides);

/// Whether the file at `path` is of a format whose text `named_by` reads (a settings file, a .js
/// module): one of no such format names nothing, whatever it holds. Pure.
bool may_name_others(std::string_view path);

/// Adds to `texts` (settings files and their texts at base) every file their chains name, read
/// with `read`, following the files added in turn. Failure: the reader's reason, or a chain of
/// more than `kMostNamed` files (what lies past it would be the change's).
vintrel_core::error::ReasonResult<void> follow(Texts& texts, const Reader& read, const Sides& sides);

}  // namespace vintrel_facts::settings_chain
