// The command's allocator. It starts on the C library's, which a short run (a change of a few
// files, a version line) starts and ends fastest on, and which keeps a change of many files in
// the least memory once it gives back what is freed. The commands that read or build a whole
// view or index take mimalloc, where it is installed: it builds and reads large trees in about
// half the time.
#pragma once

namespace vintrel_cli::heap {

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

/// Has the calling thread give back the pages it emptied, when mimalloc is in use.
void tidy_thread();

/// Makes the allocators give back what is freed from now on at once rather than after a delay or
/// at their next growth, and the C library's what is free now (the first time).
void release_at_once();

}  // namespace vintrel_cli::heap
