// The backend of `core/tuning` on systems other than the GNU C library's: the heap is left to
// the allocator's own policy, and a thread starts, and runs, where the system places it.
#include <pthread.h>

#include "core/tuning.hpp"
#include "core/tuning/backend.hpp"

namespace vintrel_core::tuning {

void grow_in_large_steps() {}

void give_back_free() {}

void detail::c_heap_at_once() {}

void fit_address_space_limit() {}

void keep_to_own_processors() {}

#if defined(__linux__)
const cpu_set_t* child_processors() noexcept { return nullptr; }
#endif

int start_detached(void* (*run)(void*), void* arg) { return detail::start_plain(run, arg); }

}  // namespace vintrel_core::tuning
