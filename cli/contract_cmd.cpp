// `vintrel contract`: not built yet; fails through the entry point's usual path.
#include "cli/handlers.hpp"

namespace vintrel_cli::contract_cmd {

Result<void> run(ContractArgs) { return not_available("contract"); }

}  // namespace vintrel_cli::contract_cmd
