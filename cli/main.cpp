// The `vintrel` command's entry point.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "cli/args.hpp"
#include "cli/dispatch.hpp"
#include "cli/heap.hpp"
#include "core/lifetime.hpp"
#include "core/platform.hpp"
#include "core/tuning.hpp"

int main(int argc, char** argv) {
  // What the command prints never lands in a file or socket it opens for itself.
  vintrel_core::platform::hold_standard_descriptors();
  const std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
  // The command line is parsed once: the allocator its command takes, then the command.
  auto parsed = vintrel_cli::parse_cli(words);
  // Before any thread: the command's threads keep to a few processors, and whatever ends the
  // command, what it started ends and what it held goes. A line that only asks for a text (the
  // version, a help, a usage failure) starts and holds nothing: it is printed at once.
  const auto* cli = std::get_if<vintrel_cli::Cli>(&parsed);
  if (cli && cli->command) {
    vintrel_core::tuning::keep_to_own_processors();
    vintrel_core::lifetime::take_charge();
  }
  vintrel_cli::heap::take_for(parsed);
  const int status = vintrel_cli::run(std::move(parsed));
  // The command has said and written all it had to: what it built (compiled patterns and
  // schemas, a large change's records) is left to the system rather than freed piece by piece,
  // and released after the process has ended.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  vintrel_core::lifetime::finish();
  vintrel_core::platform::end_process(status);
}
