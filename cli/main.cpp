// The `vintrel` command's entry point.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "cli/dispatch.hpp"
#include "core/idle_release.hpp"
#include "core/platform.hpp"

#if VINTREL_MIMALLOC
#include <mimalloc.h>
#endif

int main(int argc, char** argv) {
#if VINTREL_MIMALLOC
  // Memory taken from the system from here on comes in 2 MiB pages where the system allows:
  // a large tree then costs a page fault per 2 MiB instead of per 4 KiB.
  mi_option_set_enabled(mi_option_large_os_pages, true);
  // A thread that has freed a large tree between calls gives the pages it emptied back at once,
  // rather than keeping them aside until its next allocations, inside a call.
  vintrel_core::parallel::set_after_drained([] { mi_collect(true); });
  // Likewise a thread that waits for work, when asked to.
  vintrel_core::parallel::set_thread_tidy([] { mi_collect(true); });
#endif
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
#if VINTREL_MIMALLOC
  vintrel_core::platform::set_release_at_once([] { mi_option_set(mi_option_decommit_delay, 0); });
#endif
  const int status = vintrel_cli::run(words);
  // The command has said and written all it had to: what it built (compiled patterns and
  // schemas, a large change's records) is left to the system rather than freed piece by piece,
  // and released after the process has ended.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  vintrel_core::platform::end_process(status);
}
