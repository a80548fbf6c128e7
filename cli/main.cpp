// The `vintrel` command's entry point.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "cli/dispatch.hpp"
#include "core/platform.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
  const int status = vintrel_cli::run(words);
  // The command has said and written all it had to: what it built (compiled patterns and
  // schemas, a large change's records) is left to the system rather than freed piece by piece,
  // and released after the process has ended.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  vintrel_core::platform::end_process(status);
}
