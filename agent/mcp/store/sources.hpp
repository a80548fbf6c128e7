// The reference check of an answer against the run: the `expected` blocks tied to the view's
// cases, and every source text resolved to a typed source of the run or refused (rule R163).
#pragma once

#include <string>
#include <vector>

#include "agent/mcp/store/run_store.hpp"
#include "view/answer/types.hpp"

namespace vintrel_agent::mcp::store {

struct SourceCheck {
  std::vector<Value> sources;
  std::vector<Value> errors;
  std::vector<Value> warnings;
};

/// Checks `sources` (trimmed) and completes `blocks` in place. Failure: a run file that is
/// needed cannot be read.
Outcome<SourceCheck> check_sources(RunStore& store, const std::string& question, const std::string& lead,
                                   std::vector<vintrel_view::answer::AnswerBlock>& blocks,
                                   const std::vector<std::string>& sources);

/// The path a citation means on `side`: the changed path it names (exactly, or as the only one
/// equal to it ignoring ASCII case), else its canonical form inside the worktree, else its
/// lexical form.
std::string resolve_cited_path(const RunStore& store, Side side, const std::vector<std::string>& changed,
                               const std::string& cited);

/// The ids of the question lines of threads.jsonl; empty when it cannot be read.
std::vector<std::string> read_threads(const RunStore& store);

}  // namespace vintrel_agent::mcp::store
