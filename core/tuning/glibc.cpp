// The backend of `core/tuning` on the GNU C library: its heap's settings and trimming, and the
// processors the process keeps to.
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <climits>
#include <cstdint>

#include "core/tuning.hpp"
#include "core/tuning/backend.hpp"

namespace vintrel_core::tuning {

void grow_in_large_steps() { (void)::mallopt(M_TOP_PAD, 32 << 20); }

void give_back_free() { (void)::malloc_trim(0); }

void fit_address_space_limit() {
  rlimit r{};
  if (::getrlimit(RLIMIT_AS, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return;
  const std::uint64_t heaps = std::clamp<std::uint64_t>(r.rlim_cur / kAddressPerHeap, 1, INT_MAX);
  (void)::mallopt(M_ARENA_MAX, static_cast<int>(heaps));
}

void detail::c_heap_at_once() {
  // The heaps keep what is freed at their top up to their growth step and what is freed below
  // it: from here on both go back to the system.
  (void)::mallopt(M_TOP_PAD, 0);
  (void)::mallopt(M_TRIM_THRESHOLD, 128 * 1024);
  (void)::malloc_trim(0);
}

namespace {

// Every processor the process could run on before it was kept to its own, and whether it was.
cpu_set_t every_processor;
bool kept_to_own = false;

}  // namespace

void keep_to_own_processors() {
  cpu_set_t all;
  if (::sched_getaffinity(0, sizeof all, &all) != 0 || CPU_COUNT(&all) <= static_cast<int>(kOwnProcessors)) return;
  // The processor it runs on, then the next ones it may run on.
  const int here = std::max(::sched_getcpu(), 0);
  cpu_set_t own;
  CPU_ZERO(&own);
  std::size_t taken = 0;
  for (int i = 0; i < CPU_SETSIZE && taken < kOwnProcessors; ++i) {
    const int cpu = (here + i) % CPU_SETSIZE;
    if (!CPU_ISSET(cpu, &all)) continue;
    CPU_SET(cpu, &own);
    ++taken;
  }
  if (::sched_setaffinity(0, sizeof own, &own) != 0) return;
  every_processor = all;
  kept_to_own = true;
}

const cpu_set_t* child_processors() noexcept { return kept_to_own ? &every_processor : nullptr; }

// The system places a new thread (away from a busy starter, most often): placing it away from
// its starter by hand made each start wait for its placement, two more calls and a switch.
int start_detached(void* (*run)(void*), void* arg) { return detail::start_plain(run, arg); }

}  // namespace vintrel_core::tuning
