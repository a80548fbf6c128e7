// The backend of `core/tuning` on systems other than the GNU C library's: the heap is left to
// the allocator's own policy, and a new thread starts where the system places it.
#include <pthread.h>

#include "core/tuning.hpp"
#include "core/tuning/backend.hpp"

namespace vintrel_core::tuning {

void grow_in_large_steps() {}

void give_back_free() {}

void detail::c_heap_at_once() {}

int start_detached(void* (*run)(void*), void* arg) {
  pthread_t thread;
  const int e = ::pthread_create(&thread, nullptr, run, arg);
  if (e == 0) ::pthread_detach(thread);
  return e;
}

}  // namespace vintrel_core::tuning
