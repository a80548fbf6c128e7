// The build of a run's collection context: what the `facts` command asks of a collection, and
// the steps that settle the context from it (the configurations, the zones, the classification,
// the changed files and their texts), over the git work started for the range.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/git.hpp"
#include "core/json.hpp"
#include "core/model.hpp"
#include "core/tools.hpp"
#include "facts/ahead.hpp"
#include "facts/context/context.hpp"
#include "facts/collect/git_work.hpp"
#include "facts/context/tree_walk.hpp"

namespace vintrel_facts::collect {

/// What the `facts` command asks of a collection.
struct CollectOptions {
  std::optional<std::uint64_t> pr;
  std::optional<std::vector<std::string>> only;  // absent: every collector
  std::optional<vintrel_core::tools::ToolEnv> tools;
  std::optional<std::filesystem::path> run_dir;  // absent: nothing is written
  std::optional<std::filesystem::path> cache_dir;
  std::optional<std::filesystem::path> local_config;
  bool run_tests = false;
  bool parallel = false;
  /// Whether the outcome keeps the record of every fact; without, only those of the kinds its
  /// summary and the CI tests report read (unavailable, test-result, test-change), and its
  /// counts tell the rest.
  bool keep_records = true;
  /// The bytes of the facts' texts made ahead that stay in memory until "facts.json" is written;
  /// the texts past them wait in an unnamed file of the run folder. None: 8 MiB, or 1 MiB for a
  /// change of 4,096 files or more, whose texts weigh on its memory.
  std::optional<std::size_t> texts_in_memory;
  std::optional<vintrel_core::model::TestsSource> tests_source;
  /// The configuration at head as the caller has read it already (at `revision`): the context
  /// takes it instead of parsing the file a second time when `revision` is its head.
  struct HeadConfig {
    std::string revision;
    vintrel_core::error::ErrorResult<std::optional<vintrel_core::model::Config>> read;
  };
  std::optional<HeadConfig> head_config;
  /// The git work started by the caller for the range it expects (see `GitWork`).
  std::shared_ptr<const GitWork> started;
  /// Whether the working tree is at `head`, found out beside the git work by a caller that
  /// knows head and that a collector asks (see `collectors::asks_worktree_first`): the context
  /// takes the answer when `head` is its head.
  struct WorktreeCheck {
    std::string head;
    std::shared_ptr<Ahead<bool>> at_head;
  };
  std::optional<WorktreeCheck> worktree_check;
  /// The working tree listed by the caller ahead of the build, taken when the run looks for its
  /// reports there and the walk is of the context's folder.
  std::shared_ptr<const context::TreeWalk> tree_walk;
};

/// Builds the context of `range`. Failure: a local configuration that cannot be loaded, or
/// the changed-file listing.
vintrel_core::error::ErrorResult<std::unique_ptr<context::Context>> build_context(
    const vintrel_core::git::Git& git, const vintrel_core::git::GitRange& range, const CollectOptions& options);

/// The rename threshold of a `move` collector's options: the key "threshold" as a whole
/// percentage (numbers truncated and clamped, texts parsed), 30 otherwise.
std::uint32_t rename_threshold(const vintrel_core::json::Value& options);

}  // namespace vintrel_facts::collect
