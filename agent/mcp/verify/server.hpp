// The merge-request check server's tool table: `mr_check`, then the shared `refusals`.
#pragma once

#include <memory>

#include "agent/mcp/service.hpp"
#include "agent/mcp/verify/check.hpp"

namespace vintrel_agent::mcp::verify {

class VerifyMcp {
 public:
  explicit VerifyMcp(std::shared_ptr<const VerifyConfig> config);
  const ToolTable& tools() const { return tools_; }

  static ToolDef mr_check_tool_attr();

 private:
  std::shared_ptr<const VerifyConfig> config_;
  ToolTable tools_;
};

}  // namespace vintrel_agent::mcp::verify
