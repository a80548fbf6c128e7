// The module-graph collector: what a change does to the module dependency graph of a JavaScript
// or TypeScript code base. dependency-cruiser reads the head working tree over the scanned
// folders and a temporary worktree of base focused on the modules in the change's scope; the
// graph readers compare the two graphs and make the facts.
#pragma once

#include <any>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/git.hpp"
#include "core/json.hpp"
#include "core/model.hpp"
#include "core/tools.hpp"
#include "facts/changes.hpp"
#include "facts/collectors/category.hpp"
#include "facts/collectors/common.hpp"

namespace vintrel_facts::collectors::module_graph {

namespace fs = std::filesystem;
using changes::FileChange;
using vintrel_core::model::FactDraft;

/// The reason given when the collector does not apply.
inline constexpr std::string_view kUndetected =
    "no package.json or tsconfig.json at the repo root nor at the root of an active profile";

/// A module graph as the graph readers hold it; the collector only passes it on.
struct Graph {
  std::any value;
};

/// What the graph readers make of two graphs.
struct GraphInput {
  std::optional<std::string> note;        // why there is no base graph
  std::optional<std::string> resolution;  // why a side's own resolution file was not used
  Graph head;
  std::optional<Graph> base;
  const std::vector<FileChange>* changes = nullptr;
  const std::vector<std::string>* head_files = nullptr;
  std::string tool;
};

/// The graph readers: dependency-cruiser's output read into a graph, the modules a change's
/// comparison must cover, the empty graph, and the facts of a comparison. Every member must be
/// set.
struct GraphReaders {
  std::function<vintrel_core::error::ReasonResult<Graph>(const std::string& stdout)> parse;
  std::function<std::vector<std::string>(const Graph& head, const std::vector<FileChange>&)> scope;
  std::function<Graph()> empty;
  std::function<std::vector<FactDraft>(const GraphInput&)> facts;
};

/// A temporary worktree: its folder, removed with the worktree when the last handle goes.
using Worktree = std::shared_ptr<const fs::path>;
/// Makes a detached worktree of a revision in a new temporary folder with the given prefix;
/// failure: the error text shown to the reviewer.
using WorktreeMaker =
    std::function<vintrel_core::error::ReasonResult<Worktree>(const std::string& revision, const std::string& prefix)>;

/// The readers of dependency-cruiser's report and of the module-graph facts.
const GraphReaders& default_readers();

/// Makes detached worktrees of `git`'s repository, each in its own private temporary folder;
/// the worktree is removed, then its folder, when its last handle goes (on every path).
WorktreeMaker base_worktrees(const vintrel_core::git::Git& git);

/// What one collection reads.
struct Inputs {
  fs::path root;  // the working tree
  std::string base;
  std::string head;
  bool head_checked_out = false;
  std::vector<std::string> profile_roots;                                   // `root` of each `profiles` entry
  vintrel_core::json::Value options = vintrel_core::json::Value::object();  // of `trusted`
  vintrel_core::tools::ToolEnv tools;
  std::vector<FileChange> changes;
  std::function<std::vector<std::string>()> head_files;
  /// The texts at head of the files named, as committed (absent: not at head), or why they
  /// cannot be read; none: the working tree is read as it is.
  std::function<vintrel_core::error::ReasonResult<std::map<std::string, std::optional<std::string>>>(
      const std::vector<std::string>&)>
      committed;
};

/// The candidate roots of the working tree that hold a package.json or a tsconfig.json on disk:
/// the repository root (written as the empty name), then each profile root once, in order; a
/// root that is absolute or lies outside the tree is not looked at.
std::vector<std::string> candidate_roots(const fs::path& root, const std::vector<std::string>& profile_roots);
/// Whether `candidate_roots` finds one.
bool any_candidate_root(const fs::path& root, const std::vector<std::string>& profile_roots);
/// Whether `files` (a side's tracked files) hold a package.json or a tsconfig.json at the top or
/// at one of `profile_roots`.
bool any_root_listed(const std::vector<std::string>& files, const std::vector<std::string>& profile_roots);

/// The roots of the active profiles of `ctx`'s working configuration, in order, then those of its
/// judging configuration the working one leaves out.
std::vector<std::string> profile_roots(const context::Context& ctx);

/// The folders to scan, filtered and in order: the text items of the `paths` option when it is
/// a list, else each kept root's "src" folder when it has one, else the root itself ("." for the
/// repository root). Absolute folders, folders with "..", missing ones and ones whose real
/// location lies outside `root` are dropped; one beginning with "-" is written "./{}".
std::vector<std::string> scan_folders(const fs::path& root, const std::vector<std::string>& kept,
                                      const vintrel_core::json::Value& options);

/// The modules the base run looks at: `scope` without added files, moved files under their
/// previous path, then the removed files in change order.
std::vector<std::string> focus_list(const std::vector<std::string>& scope, const std::vector<FileChange>& changes);

/// The whole-path expression that matches exactly the paths of `focus`, each escaped.
std::string focus_expression(const std::vector<std::string>& focus);

/// The collection: the graph facts, or one `unavailable` fact when the head graph cannot be
/// had. Never fails.
std::vector<FactDraft> collect(const Inputs& in, const GraphReaders& readers, const WorktreeMaker& make_worktree);

}  // namespace vintrel_facts::collectors::module_graph
