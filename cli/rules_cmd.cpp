// `vintrel rules verify`: not built yet; fails through the entry point's usual path.
#include "cli/handlers.hpp"

namespace vintrel_cli::rules_cmd {

Result<Ending> verify(rules::Verify) { return not_available("rules verify"); }

}  // namespace vintrel_cli::rules_cmd
