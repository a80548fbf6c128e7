// The composing session server's tool table: conversations, review_get, diff, file,
// propose_retours and the shared refusals, over one run store.
#pragma once

#include <memory>

#include "agent/mcp/service.hpp"
#include "agent/mcp/store/run_store.hpp"

namespace vintrel_agent::mcp::compose {

class ComposeMcp {
 public:
  explicit ComposeMcp(std::shared_ptr<store::RunStore> store);
  const ToolTable& tools() const { return tools_; }

  static ToolDef conversations_tool_attr();
  static ToolDef review_get_tool_attr();
  static ToolDef diff_tool_attr();
  static ToolDef propose_retours_tool_attr();

 private:
  std::shared_ptr<store::RunStore> store_;
  ToolTable tools_;
};

}  // namespace vintrel_agent::mcp::compose
