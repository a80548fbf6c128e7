// The start of a collection asked by name: the repository's top folder, the base chosen when
// none is given, the range and the run folder, with the git work that needs only the two
// commits started as soon as they are known (before the range is settled), then the collection.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "facts/collect/driver.hpp"

namespace vintrel_facts::collect {

/// One collection asked by name: the repository, base and head as given, the options of the
/// collection, and the caller's hooks.
struct FactsRequest {
  std::filesystem::path repo = ".";
  /// Absent: the `baseBranch` of the configuration at head, else the default branch, else "main".
  std::optional<std::string> base;
  std::string head = "HEAD";
  /// `run_dir` absent: `run_dir_of` names the run folder; `head_config`, `started`,
  /// `worktree_check` and `tree_walk` are the start's own.
  CollectOptions options;
  /// The top folder of `repo` from what git printed there (`top`); its failure ends the run.
  std::function<vintrel_core::error::Result<std::filesystem::path>(
      const std::filesystem::path& repo, vintrel_core::error::ErrorResult<std::filesystem::path> top)>
      root_of;
  /// The run folder of the range when `options.run_dir` is absent.
  std::function<std::filesystem::path(const std::filesystem::path& root, std::string_view base_ref,
                                      std::string_view head_ref, std::string_view head_sha)>
      run_dir_of;
  /// Told each warning of the start as it comes: a name that is a branch and a tag of other
  /// commits, an empty range.
  std::function<void(const std::string&)> warn;
};

/// A collection made from a request, with the names and folders it was made of.
struct FactsRun {
  FactsOutcome outcome;
  std::filesystem::path root;
  std::string base_ref;  // as given, or as chosen
  std::string head_ref;
  std::filesystem::path run_dir;
};

/// Resolves the range of `request` and collects its facts. Failure, the first of: head that
/// does not resolve (without a base given), the top folder, the range, the run folder that
/// cannot be made, the collection (a run folder that cannot be written named as such).
vintrel_core::error::Result<FactsRun> collect_facts(FactsRequest request);

}  // namespace vintrel_facts::collect
