// `vintrel discovery …`: not built yet; each subcommand fails through the entry point's usual path.
#include "cli/handlers.hpp"

namespace vintrel_cli::discovery_cmd {

Result<Ending> run(DiscoveryCommand command) {
  static const char* const names[] = {"discovery build", "discovery validate"};
  return not_available(names[command.index()]);
}

}  // namespace vintrel_cli::discovery_cmd
