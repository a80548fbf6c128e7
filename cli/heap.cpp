#include "cli/heap.hpp"

#include <malloc.h>

#include <atomic>

namespace vintrel_cli::heap {
namespace {

// The C library's heaps keep what is freed at their top up to their growth step (the facts
// command grows them in large steps) and what is freed below it: from here on both go back to
// the system, what is free now at once, the first time (a later call is on the way of the run).
void release_c_heap() {
#ifdef __GLIBC__
  static std::atomic<bool> released{false};
  if (released.exchange(true)) return;
  (void)::mallopt(M_TOP_PAD, 0);
  (void)::mallopt(M_TRIM_THRESHOLD, 128 * 1024);
  (void)::malloc_trim(0);
#endif
}

}  // namespace
}  // namespace vintrel_cli::heap

#ifdef VINTREL_LARGE_HEAP

#include <dlfcn.h>
#include <mimalloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace vintrel_cli::heap {
namespace {

// The functions of mimalloc that the command calls. The library is loaded on its own
// (RTLD_LOCAL): its malloc does not take the place of the C library's, which C code and what was
// allocated before keep.
struct Large {
  decltype(&mi_malloc) malloc;
  decltype(&mi_malloc_aligned) malloc_aligned;
  decltype(&mi_free) free;
  decltype(&mi_is_in_heap_region) owns;
  decltype(&mi_collect) collect;
  decltype(&mi_option_set) option_set;
  decltype(&mi_option_set_enabled) option_set_enabled;
};

std::atomic<const Large*> large{nullptr};

template <class F>
bool bind(void* lib, const char* name, F& f) {
  f = reinterpret_cast<F>(::dlsym(lib, name));
  return f != nullptr;
}

const Large* load(Pages pages) {
  static Large l;
  void* lib = ::dlopen(VINTREL_LARGE_HEAP, RTLD_NOW | RTLD_LOCAL);
  if (!lib) return nullptr;
  if (!bind(lib, "mi_malloc", l.malloc) || !bind(lib, "mi_malloc_aligned", l.malloc_aligned) ||
      !bind(lib, "mi_free", l.free) || !bind(lib, "mi_is_in_heap_region", l.owns) ||
      !bind(lib, "mi_collect", l.collect) || !bind(lib, "mi_option_set", l.option_set) ||
      !bind(lib, "mi_option_set_enabled", l.option_set_enabled))
    return nullptr;
  // Memory taken from the system comes in 2 MiB pages where the system allows: a large tree
  // then costs a page fault per 2 MiB instead of per 4 KiB.
  if (pages == Pages::Large) l.option_set_enabled(mi_option_large_os_pages, true);
  return &l;
}

// mimalloc tells its own blocks by the region they lie in, which it does not know for all of
// them (a block of gigabytes or of a large alignment may lie above it): such a block goes back
// at once, and the C library's is taken instead, so that each block is freed by its own. So
// does an aligned block that is not aligned (2.0 aligns a block whose size is a multiple of
// 256 bytes, asked on 256, on 128).
void* take(std::size_t n) {
  const Large* l = large.load(std::memory_order_acquire);
  if (!l) return std::malloc(n);
  void* p = l->malloc(n);
  if (p && l->owns(p)) return p;
  l->free(p);
  return std::malloc(n);
}

void* take_aligned(std::size_t n, std::size_t alignment) {
  if (const Large* l = large.load(std::memory_order_acquire)) {
    void* p = l->malloc_aligned(n, alignment);
    if (p && l->owns(p) && reinterpret_cast<std::uintptr_t>(p) % alignment == 0) return p;
    l->free(p);
  }
  void* p = nullptr;
  return ::posix_memalign(&p, alignment < sizeof(void*) ? sizeof(void*) : alignment, n) == 0 ? p : nullptr;
}

// Each block goes back to the allocator it came from.
void give(void* p) noexcept {
  if (!p) return;
  const Large* l = large.load(std::memory_order_acquire);
  if (l && l->owns(p)) {
    l->free(p);
  } else {
    std::free(p);
  }
}

template <class Take>
void* take_or_throw(Take take_one) {
  for (;;) {
    if (void* p = take_one()) return p;
    const std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}

void* take_or_throw(std::size_t n) {
  return take_or_throw([n] { return take(n); });
}

void* take_or_throw(std::size_t n, std::align_val_t alignment) {
  return take_or_throw([n, alignment] { return take_aligned(n, static_cast<std::size_t>(alignment)); });
}

}  // namespace

bool use_large_heap(Pages pages) {
  static const Large* const loaded = load(pages);
  if (loaded) large.store(loaded, std::memory_order_release);
  return loaded != nullptr;
}

bool large_heap_in_use() { return large.load(std::memory_order_acquire) != nullptr; }

void tidy_thread() {
  if (const Large* l = large.load(std::memory_order_acquire)) l->collect(true);
}

void release_at_once() {
  release_c_heap();
  if (const Large* l = large.load(std::memory_order_acquire)) l->option_set(mi_option_decommit_delay, 0);
}

}  // namespace vintrel_cli::heap

namespace heap = vintrel_cli::heap;

void* operator new(std::size_t n) { return heap::take_or_throw(n); }
void* operator new[](std::size_t n) { return heap::take_or_throw(n); }
void* operator new(std::size_t n, std::align_val_t a) { return heap::take_or_throw(n, a); }
void* operator new[](std::size_t n, std::align_val_t a) { return heap::take_or_throw(n, a); }

void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return heap::take_or_throw(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  try {
    return heap::take_or_throw(n, a);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t& t) noexcept {
  return operator new(n, a, t);
}

void operator delete(void* p) noexcept { heap::give(p); }
void operator delete[](void* p) noexcept { heap::give(p); }
void operator delete(void* p, std::size_t) noexcept { heap::give(p); }
void operator delete[](void* p, std::size_t) noexcept { heap::give(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { heap::give(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { heap::give(p); }
void operator delete(void* p, std::align_val_t) noexcept { heap::give(p); }
void operator delete[](void* p, std::align_val_t) noexcept { heap::give(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { heap::give(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { heap::give(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { heap::give(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { heap::give(p); }

#else

namespace vintrel_cli::heap {

bool use_large_heap(Pages) { return false; }
bool large_heap_in_use() { return false; }
void tidy_thread() {}
void release_at_once() { release_c_heap(); }

}  // namespace vintrel_cli::heap

#endif
