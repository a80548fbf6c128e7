// `vintrel view …`: `validate` and `skeleton` are built; the other subcommands fail through the
// entry point's usual path until their subsystems land.
#include <iostream>

#include "cli/handlers.hpp"
#include "cli/view_skeleton_cmd.hpp"
#include "cli/view_validate_cmd.hpp"

namespace vintrel_cli::view_cmd {

Result<Ending> run(ViewCommand command) {
  if (const auto* v = std::get_if<view::Validate>(&command)) return validate(*v, std::cout);
  if (const auto* s = std::get_if<view::Skeleton>(&command)) return skeleton(*s, std::cout);
  static const char* const names[] = {"view validate", "view skeleton", "view file-diff", "view build"};
  return not_available(names[command.index()]);
}

}  // namespace vintrel_cli::view_cmd
