// The `vintrel` command's entry point.
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "cli/dispatch.hpp"

int main(int argc, char** argv) {
  // The threads' heaps grow by 32 MiB at a time rather than by the allocation: each growth
  // changes the protection of pages, which stops every thread of the process for a moment.
  (void)::mallopt(M_TOP_PAD, 32 << 20);
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
  const int status = vintrel_cli::run(words);
  // The command has said and written all it had to: what it built (compiled patterns and
  // schemas, a large change's records) is left to the system rather than freed piece by piece.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(status);
}
