// `vintrel view …`: not built yet; each subcommand fails through the entry point's usual path.
#include "cli/handlers.hpp"

namespace vintrel_cli::view_cmd {

Result<Ending> run(ViewCommand command) {
  static const char* const names[] = {"view validate", "view skeleton", "view file-diff", "view build"};
  return not_available(names[command.index()]);
}

}  // namespace vintrel_cli::view_cmd
