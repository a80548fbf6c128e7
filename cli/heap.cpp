#include "cli/heap.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>

#include "core/tuning.hpp"

namespace vintrel_cli::heap {
namespace {

// Has the calling thread give back the pages it emptied, when mimalloc is in use.
void tidy_thread();
// Has mimalloc give back what is freed from now on at once, when it is in use.
void release_large_at_once();

// The size of the facts.json of `run_dir`; none when it cannot be read.
std::optional<std::uintmax_t> facts_size(const std::filesystem::path& run_dir) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(run_dir / "facts.json", ec);
  if (ec) return std::nullopt;
  return size;
}

}  // namespace

void take_for(const std::variant<Cli, parser::Exit>& parsed) {
  const auto* cli = std::get_if<Cli>(&parsed);
  const CliCommand* command = cli && cli->command ? &*cli->command : nullptr;
  const auto* view = command ? std::get_if<ViewCommand>(command) : nullptr;
  // The skeleton of a change makes and frees its trees in turn (the diff, the facts, the
  // document, the view): on small pages given back as they are freed, its peak stays near what
  // it holds at once, in the same time. That of a small change stays on the C library's.
  const auto* skeleton = view ? std::get_if<view::Skeleton>(view) : nullptr;
  const auto facts = skeleton ? facts_size(skeleton->run_dir) : std::nullopt;
  if (skeleton) {
    if (facts && *facts >= vintrel_core::tuning::kSkeletonLargeHeapFacts) (void)use_large_heap(Pages::Small);
  } else if (view || (command &&
                      (std::holds_alternative<DiscoveryCommand>(*command) || std::holds_alternative<Mcp>(*command)))) {
    (void)use_large_heap();
  }
  // A thread that has freed a large tree between calls, or that waits for work, gives the pages
  // it emptied back at once rather than keeping them aside until its next allocations.
  vintrel_core::tuning::Allocator allocator;
  allocator.release_at_once = release_large_at_once;
  if (large_heap_in_use()) allocator.tidy_thread = tidy_thread;
  vintrel_core::tuning::set_allocator(allocator);
  // Under a limit on the address space, the C library's heaps are as many as it leaves room for.
  vintrel_core::tuning::fit_address_space_limit();
  // That of a small change holds little at once: its heaps grow in large steps instead.
  if (skeleton && facts && *facts < vintrel_core::tuning::kSkeletonSmallFacts)
    vintrel_core::tuning::grow_in_large_steps();
  else if (skeleton) vintrel_core::tuning::release_at_once();
}

}  // namespace vintrel_cli::heap

#ifdef VINTREL_LARGE_HEAP

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <mimalloc.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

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

// Whether the file open at `fd` holds every part of a shared library that the loader maps: a
// library cut short (a broken copy, a full disk) has its missing pages fault when touched, which
// ends the process with SIGBUS, so such a file is never loaded.
bool whole_library(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return false;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const auto within = [size](std::uint64_t offset, std::uint64_t count, std::uint64_t each) {
    if (each != 0 && count > (UINT64_MAX - offset) / each) return false;
    return offset + count * each <= size;
  };
  ElfW(Ehdr) eh{};
  if (::pread(fd, &eh, sizeof eh, 0) != static_cast<ssize_t>(sizeof eh)) return false;
  if (eh.e_ident[EI_MAG0] != ELFMAG0 || eh.e_ident[EI_MAG1] != ELFMAG1 || eh.e_ident[EI_MAG2] != ELFMAG2 ||
      eh.e_ident[EI_MAG3] != ELFMAG3 || eh.e_type != ET_DYN || eh.e_phentsize != sizeof(ElfW(Phdr)))
    return false;
  if (!within(eh.e_phoff, eh.e_phnum, sizeof(ElfW(Phdr)))) return false;
  if (eh.e_shoff != 0 && !within(eh.e_shoff, eh.e_shnum, eh.e_shentsize)) return false;
  for (std::uint16_t i = 0; i < eh.e_phnum; ++i) {
    ElfW(Phdr) ph{};
    const auto at = static_cast<off_t>(eh.e_phoff + std::uint64_t{i} * sizeof ph);
    if (::pread(fd, &ph, sizeof ph, at) != static_cast<ssize_t>(sizeof ph)) return false;
    if (ph.p_type != PT_LOAD && ph.p_type != PT_DYNAMIC) continue;
    if (!within(ph.p_offset, ph.p_filesz, 1)) return false;
  }
  return true;
}

// The file the library is loaded from: the first folder of LD_LIBRARY_PATH that holds it (as
// the loader takes it; absolute folders only, and none for a program the loader runs in its
// secure mode), else where it was found when the command was built.
std::string library_file() {
  const std::string_view name = VINTREL_LARGE_HEAP;
  if (::getauxval(AT_SECURE) == 0)
    if (const char* dirs = std::getenv("LD_LIBRARY_PATH")) {
      std::string_view rest = dirs;
      while (!rest.empty()) {
        const auto end = rest.find_first_of(":;");
        const auto dir = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (dir.empty() || dir.front() != '/') continue;
        std::string file(dir);
        file += '/';
        file += name;
        if (::access(file.c_str(), F_OK) == 0) return file;
      }
    }
  return VINTREL_LARGE_HEAP_FILE;
}

const Large* load(Pages pages) {
  static Large l;
  const std::string file = library_file();
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  const bool whole = whole_library(fd);
  ::close(fd);
  // A damaged library is as one that is not installed: the C library's allocator serves.
  if (!whole) return nullptr;
  void* lib = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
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

namespace {

void tidy_thread() {
  if (const Large* l = large.load(std::memory_order_acquire)) l->collect(true);
}

void release_large_at_once() {
  if (const Large* l = large.load(std::memory_order_acquire)) l->option_set(mi_option_decommit_delay, 0);
}

}  // namespace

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

namespace {
void tidy_thread() {}
void release_large_at_once() {}
}  // namespace

}  // namespace vintrel_cli::heap

#endif
