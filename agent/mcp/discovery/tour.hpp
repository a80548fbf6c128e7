// The project tour server: the code before the change read through its own `file`, the tour
// delivered with put_tour (recorded only when nothing needs repair), progress, refusals, finish.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "agent/mcp/discovery.hpp"
#include "agent/mcp/service.hpp"
#include "agent/mcp/store/run_store.hpp"
#include "agent/mcp/tool.hpp"

namespace vintrel_agent::mcp::discovery {

struct PutTourResult {
  bool accepted = false;
  std::vector<std::string> errors;
  std::size_t nodes = 0;
  static const records::Codec& describe();
};

/// Checks the delivered tour and records it in tour-agent.json with a "tour" event. Failure: the
/// record or its event cannot be written.
Outcome<PutTourResult> put_tour(const std::filesystem::path& run, PutTourArgs args);

class TourMcp {
 public:
  explicit TourMcp(std::shared_ptr<store::RunStore> store);
  const ToolTable& tools() const { return tools_; }

  static ToolDef file_tool_attr();
  static ToolDef put_tour_tool_attr();
  static ToolDef finish_tool_attr();

 private:
  std::shared_ptr<store::RunStore> store_;
  ToolTable tools_;
};

}  // namespace vintrel_agent::mcp::discovery
