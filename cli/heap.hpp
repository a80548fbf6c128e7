// The command's allocator. It starts on the C library's, which a short run (a change of a few
// files, a version line) starts and ends fastest on, and which keeps a change of many files in
// the least memory once it gives back what is freed. The commands that read or build a whole
// view or index take mimalloc, where it is installed: it builds and reads large trees in about
// half the time.
#pragma once

#include <variant>

#include "cli/args.hpp"

namespace vintrel_cli::heap {

/// Takes the allocator of the command that `parsed` (the one parse of the command line) names:
/// mimalloc for `view`, `discovery` and `mcp`, on small pages given back as they are freed for
/// `view skeleton` of a run whose facts.json reaches `tuning::kSkeletonLargeHeapFacts`, the C
/// library's for the others; and hands the tidying of threads and the release at once of what
/// is freed to `core/tuning` (`tuning::set_allocator`), and has the C library's heaps fit a
/// limit on the address space (`tuning::fit_address_space_limit`). Called once, by the program,
/// before any thread starts.
void take_for(const std::variant<Cli, parser::Exit>& parsed);

/// The pages mimalloc takes from the system: 2 MiB ones where the system allows (fewer page
/// faults for a large tree), or the system's small ones (nothing held beyond what is used).
enum class Pages { Large, Small };

/// Has the C++ allocations made from now on, on every thread, come from mimalloc; what was
/// taken before goes back to the C library's when freed. Loads the library the first time, on
/// `pages`; whether it is in use (false where it is not installed, and in the sanitizers'
/// builds, which bring their own allocator).
bool use_large_heap(Pages pages = Pages::Large);

/// Whether `use_large_heap` took mimalloc.
bool large_heap_in_use();

}  // namespace vintrel_cli::heap
