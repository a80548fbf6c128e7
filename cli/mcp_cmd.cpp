// `vintrel mcp`: not built yet; fails through the entry point's usual path.
#include "cli/handlers.hpp"

namespace vintrel_cli::mcp_cmd {

Result<void> run(Mcp) { return not_available("mcp"); }

}  // namespace vintrel_cli::mcp_cmd
