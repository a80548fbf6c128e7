// The review server `VintrelMcp` (its identity, instructions and nineteen tools) and the serve
// functions of the six servers. A serve function writes its start event, builds its state and
// tool table once, then serves standard input and output until the client closes its end.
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

/// How the serve functions reach the client; tests give pipes.
struct Channel {
  int in_fd = 0;
  int out_fd = 1;
  ServeOptions options;
};

/// The review server.
vintrel_core::error::Result<void> serve_stdio(fs::path run, fs::path base, fs::path head,
                                              std::optional<fs::path> config, bool allow_adhoc,
                                              const Channel& channel = {});

namespace setup {
vintrel_core::error::Result<void> serve_stdio(fs::path dir, fs::path repo, const Channel& channel = {});
ServerInfo get_info();
}  // namespace setup

namespace verify {
vintrel_core::error::Result<void> serve_stdio(fs::path run, fs::path head, const Channel& channel = {});
ServerInfo get_info();
}  // namespace verify

namespace compose {
vintrel_core::error::Result<void> serve_stdio(fs::path run, fs::path base, fs::path head,
                                              std::optional<fs::path> config, bool allow_adhoc,
                                              const Channel& channel = {});
ServerInfo get_info();
}  // namespace compose

namespace discovery {
/// Which of the two reading-guide servers the shared serve function runs.
enum class DiscoveryServerKind { Organiser, Tour };
/// With `Tour` the head worktree is the base worktree.
vintrel_core::error::Result<void> serve_stdio(DiscoveryServerKind kind, fs::path run, fs::path base,
                                              fs::path head, std::optional<fs::path> config,
                                              bool allow_adhoc, const Channel& channel = {});
ServerInfo get_info(DiscoveryServerKind kind);
}  // namespace discovery

}  // namespace vintrel_agent::mcp
