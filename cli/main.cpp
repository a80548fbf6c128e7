// The `vintrel` command's entry point.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/dispatch.hpp"
#include "cli/heap.hpp"
#include "core/idle_release.hpp"
#include "core/platform.hpp"

int main(int argc, char** argv) {
  // The commands that read or build a whole view or index take the allocator of large trees.
  // The skeleton of a change makes and frees its trees in turn (the diff, the facts, the
  // document, the view): on small pages given back as they are freed, its peak stays near what
  // it holds at once, in the same time.
  if (argc > 1) {
    const std::string_view first = argv[1];
    const bool skeleton = first == "view" && argc > 2 && std::string_view(argv[2]) == "skeleton";
    if (skeleton) {
      (void)vintrel_cli::heap::use_large_heap(vintrel_cli::heap::Pages::Small);
      vintrel_cli::heap::release_at_once();
    } else if (first == "view" || first == "discovery" || first == "mcp") {
      (void)vintrel_cli::heap::use_large_heap();
    }
  }
  // A thread that has freed a large tree between calls gives the pages it emptied back at once,
  // rather than keeping them aside until its next allocations, inside a call.
  vintrel_core::parallel::set_after_drained(vintrel_cli::heap::tidy_thread);
  // Likewise a thread that waits for work, when asked to.
  vintrel_core::parallel::set_thread_tidy(vintrel_cli::heap::tidy_thread);
  vintrel_core::platform::set_release_at_once(vintrel_cli::heap::release_at_once);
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
