// The readers of dependency manifests and lock files: package.json and composer.json (sections
// of the JSON document), package-lock.json and composer.lock (their package lists), .csproj
// project files (PackageReference elements), and pyproject.toml and go.mod through a few text
// patterns. Each gives the dependencies as an ordered map from key to version text, or nothing
// when the text cannot be parsed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/json.hpp"

namespace vintrel_facts::collectors::dependency {

/// The kinds of file the dependency collector reads.
enum class ManifestKind { PackageJson, Pyproject, GoMod, NpmLock, ComposerJson, ComposerLock, Csproj };

/// Dependency keys and their version texts, in the order the reader met them. Inserting a key
/// that is there already replaces its value in place.
class DependencyMap {
 public:
  void insert(std::string key, std::string version);
  const std::string* find(std::string_view key) const;
  const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
  std::unordered_map<std::string, std::size_t> index_;
};

/// The dependencies of `text` read as a file of `kind`; an absent file (no text) gives an empty
/// map. Nothing when the text cannot be parsed (an empty text is no JSON or XML document).
std::optional<DependencyMap> read_manifest(ManifestKind kind, const std::optional<std::string>& text);

/// Whether `text` is an npm lockfile of the first format ("lockfileVersion" 1: its packages
/// nested under "dependencies", no "packages" list), which `read_manifest` does not read.
bool npm_lock_v1(std::string_view text);

/// A JSON value as JavaScript's string conversion writes it: "null", "true", the number as JSON
/// writes it, the string itself, array elements joined by "," (null as empty), "[object Object]".
std::string js_string(const vintrel_core::json::Value& v);

/// Inserts into `map` the requirement of one go.mod line (path and a version beginning with
/// "v"); a line without one inserts nothing.
void read_go_require(std::string_view line, DependencyMap& map);

}  // namespace vintrel_facts::collectors::dependency
