// What an answer may cite, gathered once per check from the view, the run folder and the
// worktrees, with the files' lines read once per side; and the check of the inline references
// of an answer's texts against it.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "agent/mcp/store/run_store.hpp"
#include "view/answer/types.hpp"

namespace vintrel_agent::mcp::store {

class CheckContext {
 public:
  /// Failure: the cached view's text, or "view.json: {}".
  static Outcome<CheckContext> load(RunStore& store, const std::string& question);

  /// The lines of a file of the repository on `side`, read from the commit checked out in that
  /// side's worktree after the file tool's checks; or the refusal text.
  const Outcome<std::vector<std::string>>& lines(Side side, const std::string& path);
  /// The repository path a cited path means on `side`.
  std::string resolve_path(Side side, const std::string& cited) const;

  RunStore* store = nullptr;
  /// The view the answer is checked against, shared with the store's cache.
  std::shared_ptr<const Value> view;
  std::set<std::string> notes, behaviors, criteria, changes, subjects, evidence, graph_nodes, view_ids;
  std::vector<std::string> files;
  std::set<std::string> executions, facts, questions, steps;

  bool has_file(const std::string& path) const;

 private:
  std::map<std::pair<Side, std::string>, Outcome<std::vector<std::string>>> line_cache_;
};

/// The ids of the question lines of threads.jsonl; empty when it cannot be read.
std::set<std::string> read_threads(const RunStore& store);

/// Appends one R162 error per inline reference of the lead and the blocks that points at
/// nothing of the context.
void check_inline_refs(CheckContext& ctx, const std::string& lead,
                       const std::vector<vintrel_view::answer::AnswerBlock>& blocks, std::vector<Value>& errors);

/// Checks the code-bearing and values blocks and completes them in place: resolved paths,
/// snapshots of the real lines, unproven execution provenances shown as `calc`.
void check_code_blocks(CheckContext& ctx, std::vector<vintrel_view::answer::AnswerBlock>& blocks,
                       std::vector<Value>& errors, std::vector<Value>& warnings);

/// A snapshot line's text: at most 2000 characters, then "…".
std::string clip_code(std::string_view code);

}  // namespace vintrel_agent::mcp::store
