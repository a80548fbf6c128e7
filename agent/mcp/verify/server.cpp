/*
 * Builds the tool table of the check server: a call to mr_check is decoded into MrCheckArgs and
 * handed to the check with the shared, constant configuration.
 */
#include "agent/mcp/verify/server.hpp"

#include "agent/mcp/server.hpp"
#include "agent/mcp/tool.hpp"

namespace vintrel_agent::mcp::verify {

ToolDef VerifyMcp::mr_check_tool_attr() {
  return {"mr_check",
          "Deliver the security scan: verdict clear (nothing that could harm the machine) or flagged, with "
          "each finding at its path and line (after the MR), and in plain French: summary (what looks "
          "risky, one sentence), severity (high or check), why (why it is risky), when (when this code "
          "would run), and the lines in question. Then end your turn.",
          input_schema_of<MrCheckArgs>(),
          output_schema_of<MrCheckResult>(),
          {false, false, true, false}};
}

VerifyMcp::VerifyMcp(std::shared_ptr<const VerifyConfig> config) : config_(std::move(config)) {
  // The configuration takes the place of the store in the route. It has no run_folder_gone, so
  // refused_by_folder never refuses a call here.
  tools_.add(mr_check_tool_attr(),
             route<MrCheckArgs, MrCheckResult, const VerifyConfig>(
                 config_, [](const VerifyConfig& c, MrCheckArgs a) { return mr_check(c, std::move(a)); }));
  add_refusals(tools_, config_->run_dir);
}

}  // namespace vintrel_agent::mcp::verify
