#include "core/platform.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__linux__)
#include <csignal>
#include <sched.h>
#include <sys/syscall.h>
#endif

namespace vintrel_core::platform {

std::optional<fs::path> home_dir() {
  const char* h = std::getenv("HOME");
  if (h == nullptr || *h == '\0') return std::nullopt;
  return fs::path(h);
}

fs::path temp_dir() {
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : tmp;
}

const std::vector<fs::path>& well_known_dirs() {
  static const std::vector<fs::path> dirs = {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin",
                                             "/bin"};
  return dirs;
}

error::Result<fs::path, error::IoError> real_path(const fs::path& path) {
  char* r = ::realpath(path.c_str(), nullptr);
  if (r == nullptr) return error::IoError::last();
  fs::path out(r);
  std::free(r);
  return out;
}

fs::path real_path_or_same(const fs::path& path) {
  auto real = real_path(path);
  return real ? *std::move(real) : path;
}

error::Result<void, error::IoError> full_sync(int fd) {
#if defined(__APPLE__)
  for (;;) {
    if (::fcntl(fd, F_FULLFSYNC) == 0) return {};
    if (errno == EINTR) continue;
    // Some file systems refuse the full request: the ordinary flush is then the best there is.
    if (errno == ENOTSUP || errno == EINVAL || errno == ENOTTY) break;
    return error::IoError::last();
  }
#endif
  while (::fsync(fd) != 0) {
    if (errno == EINTR) continue;
    return error::IoError::last();
  }
  return {};
}

#if defined(__linux__)
namespace {

// The pipe whose write end only the process holds once the helper has started, and the
// helper's stack.
int helper_gate[2] = {-1, -1};
alignas(64) char helper_stack[16 * 1024];

// Runs in the memory of the ending process, on its own stack, with the calling thread's
// thread-local storage: system calls only. It keeps none of the process's files open, waits
// until the pipe's write end is closed (the process has ended), then ends.
int hold_memory(void*) {
  (void)::syscall(SYS_close, helper_gate[1]);
  const auto gate = static_cast<unsigned>(helper_gate[0]);
  // A system that cannot close them all at once has the helper end at once instead.
  if (gate > 0 && ::syscall(SYS_close_range, 0u, gate - 1, 0u) != 0) ::syscall(SYS_exit, 0);
  if (::syscall(SYS_close_range, gate + 1, ~0u, 0u) != 0) ::syscall(SYS_exit, 0);
  char byte = 0;
  while (::syscall(SYS_read, gate, &byte, 1) < 0 && errno == EINTR) {
  }
  ::syscall(SYS_exit, 0);
  return 0;
}

}  // namespace
#endif

void end_process(int status) {
#if defined(__linux__)
  if (::pipe2(helper_gate, O_CLOEXEC) == 0) {
    (void)::clone(hold_memory, helper_stack + sizeof helper_stack, CLONE_VM | SIGCHLD, nullptr);
    ::close(helper_gate[0]);  // the write end stays open until the process ends
  }
#endif
  std::_Exit(status);
}

void detail::keep(std::shared_ptr<void> value) {
  // Never destroyed: the values stay reachable, and nothing takes them apart at exit.
  static auto* mu = new std::mutex;
  static auto* kept = new std::vector<std::shared_ptr<void>>;
  std::lock_guard<std::mutex> lock(*mu);
  kept->push_back(std::move(value));
}

error::Result<fs::path> app_launcher() {
#if defined(__APPLE__)
  const fs::path open = "/usr/bin/open";
  struct stat st {};
  if (::stat(open.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return open;
  return error::Failure("cannot launch the app: /usr/bin/open is missing");
#else
  return error::Failure("cannot launch the app: this system has no application launcher (macOS open)");
#endif
}

}  // namespace vintrel_core::platform
