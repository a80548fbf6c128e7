// `vintrel facts`: not built yet; fails through the entry point's usual path.
#include "cli/handlers.hpp"

namespace vintrel_cli::facts_cmd {

Result<void> run(Facts) { return not_available("facts"); }

}  // namespace vintrel_cli::facts_cmd
