// The reading-path organiser's tool table: the review's reading tools, put_discovery, progress,
// refusals and finish, over one run store.
#pragma once

#include <memory>

#include "agent/mcp/service.hpp"
#include "agent/mcp/store/run_store.hpp"

namespace vintrel_agent::mcp::discovery {

class DiscoveryMcp {
 public:
  explicit DiscoveryMcp(std::shared_ptr<store::RunStore> store);
  const ToolTable& tools() const { return tools_; }

  static ToolDef view_get_tool_attr();
  static ToolDef facts_tool_attr();
  static ToolDef diff_tool_attr();
  static ToolDef put_discovery_tool_attr();
  static ToolDef finish_tool_attr();

 private:
  std::shared_ptr<store::RunStore> store_;
  ToolTable tools_;
};

}  // namespace vintrel_agent::mcp::discovery
