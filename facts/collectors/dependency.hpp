// The dependency collector: the manifests and lock files that a change touches, recognised by
// their file name and read at base and at head; one fact per dependency added, removed or
// changed in a manifest, one summary per npm or Composer lock file, and an unavailable fact for
// the lock files of the other ecosystems and for a manifest that does not parse on one side.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/model.hpp"
#include "facts/changes.hpp"
#include "facts/collectors/manifest.hpp"

namespace vintrel_facts::collectors::dependency {

using vintrel_core::model::Change;
using vintrel_core::model::FactDraft;

/// Lock-file summaries list at most this many packages per list.
inline constexpr std::size_t kMaxListed = 200;

/// The kind of the file named `name` (the last component of a path; compared exactly).
std::optional<ManifestKind> manifest_kind(std::string_view name);
/// Whether `name` is a lock file that is recognised but not read.
bool unread_lock(std::string_view name);
/// "npm", "python", "go", "php" or "nuget".
std::string_view ecosystem(ManifestKind kind);

/// One dependency present on both sides with two version texts.
struct Changed {
  std::string key;
  std::string from;
  std::string to;
};

/// What differs between two maps: keys of head only, keys of base only (each in map order),
/// and the keys of both whose version texts differ (in head order).
struct MapDiff {
  std::vector<std::string> added;
  std::vector<std::string> removed;
  std::vector<Changed> changed;
};
MapDiff diff_maps(const DependencyMap& base, const DependencyMap& head);

/// The fact of one dependency of a manifest at `path`: subject the name after the first ":" of
/// `key` (section "require" when there is none), before/after the versions (null when absent).
FactDraft dependency_fact(const std::string& path, ManifestKind kind, const std::string& key, Change change,
                          const std::optional<std::string>& before, const std::optional<std::string>& after);

/// The facts of `files`, with `read(revision, path)` giving a file's text or nothing.
std::vector<FactDraft> collect_files(
    const std::vector<changes::FileChange>& files,
    const std::function<std::optional<std::string>(bool base, const std::string& path)>& read);

}  // namespace vintrel_facts::collectors::dependency
