// A folder to search for one consumer repository: a folder beside the repository (its files, or
// a local repository at its default branch), or a shallow clone limited to the consumer's paths,
// kept in a cache for an hour. Messages never show credentials written into an address.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/error.hpp"
#include "core/model.hpp"
#include "facts/providers/trees.hpp"

namespace vintrel_facts::consumers {

namespace fs = std::filesystem;

struct BranchRevision {
  std::string commit;
  std::string label;  // "origin/main", "main", "HEAD"
};
struct HeadRevision {
  std::string commit;
};
struct WorkingFiles {};
using ConsumerRevision = std::variant<BranchRevision, HeadRevision, WorkingFiles>;

/// What to search for one consumer; a temporary base folder goes with it.
struct ConsumerRoot {
  fs::path path;
  std::optional<std::string> remote;
  ConsumerRevision revision;
  std::shared_ptr<providers::TempFolder> temp;
};

/// How long a clone of the cache is reused, in whole seconds.
inline constexpr long long kCacheSeconds = 3600;

/// The folder for `consumer` of the repository at `root`, with clones cached under
/// `cache_dir`/consumers (a temporary folder without one). Failure: the message of the step that
/// failed.
vintrel_core::error::ReasonResult<ConsumerRoot> consumer_root(const fs::path& root,
                                                              const std::optional<fs::path>& cache_dir,
                                                              const vintrel_core::model::ConsumerConfig& consumer);

/// Whether `repo` names a remote repository (an address with a scheme, or user@host:path).
bool is_remote(std::string_view repo);

/// `repo` with the credentials of its authority replaced by "***".
std::string mask_credentials(const std::string& repo);

/// The HEAD commit of the repository at `folder`; none when it has none.
std::optional<std::string> head_commit(const fs::path& folder);

/// "{label}@{first 8 of commit}", "HEAD@{…}" or "working files".
std::string revision_text(const ConsumerRevision& revision);

}  // namespace vintrel_facts::consumers
