// The review server `VintrelMcp`: its identity, instructions and tools, some of which the narrow
// servers share (`file`, `progress`, `refusals`). The six servers are started by `serve`.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "agent/mcp/service.hpp"
#include "agent/mcp/store/run_store.hpp"
#include "core/error.hpp"

namespace vintrel_agent::mcp {

namespace fs = std::filesystem;

/// The review server: the shared run store and its tool table, built once.
class VintrelMcp {
 public:
  explicit VintrelMcp(std::shared_ptr<store::RunStore> store);

  /// Name "vintrel", version, tools capability, the review instructions.
  static ServerInfo get_info();
  const ToolTable& tools() const { return tools_; }

  static ToolDef contract_tool_attr();
  static ToolDef facts_tool_attr();
  static ToolDef view_get_tool_attr();
  static ToolDef diff_tool_attr();
  static ToolDef file_tool_attr();
  static ToolDef scenario_tool_attr();
  static ToolDef put_section_tool_attr();
  static ToolDef validate_tool_attr();
  static ToolDef answer_tool_attr();
  static ToolDef review_get_tool_attr();
  static ToolDef retain_tool_attr();
  static ToolDef drop_tool_attr();
  static ToolDef draft_reply_tool_attr();
  static ToolDef draft_comment_tool_attr();
  static ToolDef edit_draft_tool_attr();
  static ToolDef remove_draft_tool_attr();
  /// The one `refusals` definition every server registers.
  static ToolDef refusals_tool_attr();
  static ToolDef progress_tool_attr();
  static ToolDef finish_tool_attr();

 private:
  std::shared_ptr<store::RunStore> store_;
  ToolTable tools_;
};

/// The `refusals` entry over `folder`, for any server's table.
void add_refusals(ToolTable& table, fs::path folder);

}  // namespace vintrel_agent::mcp
