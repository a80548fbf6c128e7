// The one entry of the answer check: the inline references, the code-bearing and values
// blocks, the `expected` blocks tied to the view's cases, and every source text resolved to a
// typed source of the run or refused (rule R163).
#pragma once

#include <string>
#include <vector>

#include "agent/mcp/store/check_context.hpp"
#include "agent/mcp/store/run_store.hpp"
#include "view/answer/types.hpp"

namespace vintrel_agent::mcp::store {

struct SourceCheck {
  std::vector<Value> sources;
  std::vector<Value> errors;
  std::vector<Value> warnings;
};

/// Checks the answer and completes `blocks` in place; errors in the order of the passes.
/// Failure: the view cannot be read.
Outcome<SourceCheck> check_sources(RunStore& store, const std::string& question, const std::string& lead,
                                   std::vector<vintrel_view::answer::AnswerBlock>& blocks,
                                   const std::vector<std::string>& sources);

/// The sources resolved, in order; appends an R163 error per source that resolves to nothing.
std::vector<Value> resolve_sources(CheckContext& ctx, const std::vector<std::string>& sources,
                                   std::vector<Value>& errors);

}  // namespace vintrel_agent::mcp::store
