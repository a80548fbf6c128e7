// `vintrel view …`: validate, skeleton, file-diff and build.
#include <iostream>

#include "cli/handlers.hpp"
#include "cli/view_build_cmd.hpp"
#include "cli/view_skeleton_cmd.hpp"
#include "cli/view_validate_cmd.hpp"

namespace vintrel_cli::view_cmd {

Result<Ending> run(ViewCommand command) {
  if (const auto* s = std::get_if<view::Skeleton>(&command)) return skeleton(*s, std::cout);
  if (const auto* v = std::get_if<view::Validate>(&command)) return validate(*v, std::cout);
  if (const auto* f = std::get_if<view::FileDiff>(&command)) return file_diff(*f, std::cout);
  const auto& b = std::get<view::Build>(command);
  return build(b.run_dir, b.json, std::cout, std::cerr);
}

}  // namespace vintrel_cli::view_cmd
