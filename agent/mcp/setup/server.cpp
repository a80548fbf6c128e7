/*
 * Offers the `ask` and `propose` tools of a set-up session over MCP. The constructor registers
 * each tool's definition with a route that passes the arguments to the shared SetupStore, whose
 * methods do the work and return the result.
 */
#include "agent/mcp/setup/server.hpp"

#include "agent/mcp/server.hpp"
#include "agent/mcp/tool.hpp"

namespace vintrel_agent::mcp::setup {

// The schemas come from the same argument and result types as the route in the constructor; change
// both together, or the announced shape no longer matches the handled one.
ToolDef SetupMcp::ask_tool_attr() {
  return {"ask",
          "Ask the reviewer 1 to 4 short questions in plain French, shown as cards. Then end your turn: the "
          "answers come as your next message.",
          input_schema_of<AskArgs>(),
          output_schema_of<AskResult>(),
          {false, false, false, false}};
}

ToolDef SetupMcp::propose_tool_attr() {
  return {"propose",
          "Propose the whole set of configuration files. They are validated first; on errors nothing is "
          "recorded. The reviewer reads the proposal and decides: nothing is written by this tool.",
          input_schema_of<ProposeArgs>(),
          output_schema_of<ProposeResult>(),
          {false, false, true, false}};
}

// `s` is empty after the move, so the body uses `store_` throughout.
SetupMcp::SetupMcp(std::shared_ptr<SetupStore> s) : store_(std::move(s)) {
  tools_.add(ask_tool_attr(), route<AskArgs, AskResult, SetupStore>(
                                  store_, [](SetupStore& st, AskArgs a) { return st.ask(std::move(a)); }));
  tools_.add(propose_tool_attr(), route<ProposeArgs, ProposeResult, SetupStore>(
                                      store_, [](SetupStore& st, ProposeArgs a) { return st.propose(std::move(a)); }));
  add_refusals(tools_, store_->folder());
}

}  // namespace vintrel_agent::mcp::setup
