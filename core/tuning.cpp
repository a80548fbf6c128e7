#include "core/tuning.hpp"

#include <pthread.h>

#include <atomic>
#include <cerrno>

#include "core/tuning/backend.hpp"

namespace vintrel_core::tuning {

namespace {
std::atomic<void (*)()> thread_tidy{nullptr};
std::atomic<void (*)()> allocator_at_once{nullptr};
}  // namespace

void set_allocator(const Allocator& allocator) {
  thread_tidy.store(allocator.tidy_thread, std::memory_order_release);
  allocator_at_once.store(allocator.release_at_once, std::memory_order_release);
}

void release_at_once() {
  static std::atomic<bool> released{false};
  if (!released.exchange(true, std::memory_order_acq_rel)) detail::c_heap_at_once();
  if (auto at_once = allocator_at_once.load(std::memory_order_acquire)) at_once();
}

void tidy_thread() {
  if (auto tidy = thread_tidy.load(std::memory_order_acquire)) tidy();
}

bool tidies_threads() { return thread_tidy.load(std::memory_order_acquire) != nullptr; }

int detail::start_plain(void* (*run)(void*), void* arg) {
  pthread_attr_t attr;
  if (::pthread_attr_init(&attr) != 0) return EAGAIN;
  int e = ::pthread_attr_setstacksize(&attr, kThreadStack);
  pthread_t thread;
  if (e == 0) e = ::pthread_create(&thread, &attr, run, arg);
  ::pthread_attr_destroy(&attr);
  if (e == 0) ::pthread_detach(thread);
  return e;
}

}  // namespace vintrel_core::tuning
