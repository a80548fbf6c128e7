// The set-up server's tool table: `ask`, `propose` and the shared `refusals`, over one store.
#pragma once

#include <memory>

#include "agent/mcp/service.hpp"
#include "agent/mcp/setup/store.hpp"

namespace vintrel_agent::mcp::setup {

class SetupMcp {
 public:
  explicit SetupMcp(std::shared_ptr<SetupStore> store);
  const ToolTable& tools() const { return tools_; }

  static ToolDef ask_tool_attr();
  static ToolDef propose_tool_attr();

 private:
  std::shared_ptr<SetupStore> store_;
  ToolTable tools_;
};

}  // namespace vintrel_agent::mcp::setup
