// `vintrel open`: not built yet; fails through the entry point's usual path.
#include "cli/handlers.hpp"

namespace vintrel_cli::open_cmd {

Result<void> run(OpenArgs) { return not_available("open"); }

}  // namespace vintrel_cli::open_cmd
