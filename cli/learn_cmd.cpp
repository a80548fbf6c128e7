// `vintrel rules draft`: not built yet; fails through the entry point's usual path.
#include "cli/handlers.hpp"

namespace vintrel_cli::learn_cmd {

Result<void> draft(rules::Draft) { return not_available("rules draft"); }

}  // namespace vintrel_cli::learn_cmd
