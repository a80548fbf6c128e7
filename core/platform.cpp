#include "core/platform.hpp"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <vector>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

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

std::uint64_t machine_memory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGESIZE);
  return pages > 0 && page > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page) : 0;
}

const std::vector<fs::path>& well_known_dirs() {
  static const std::vector<fs::path> dirs = {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/bin"};
  return dirs;
}

std::vector<std::string_view> search_path_folders(std::string_view path) {
  std::vector<std::string_view> out;
  while (true) {
    const auto colon = path.find(':');
    const auto folder = path.substr(0, colon);
    if (!folder.empty() && folder.front() == '/') out.push_back(folder);
    if (colon == std::string_view::npos) return out;
    path.remove_prefix(colon + 1);
  }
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

namespace {

// The pids a /proc children file lists, added to `out`; false when the file cannot be opened.
bool add_listed(const std::string& path, std::vector<int>& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string text;
  char chunk[4096];
  for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  const char* at = text.c_str();
  for (char* end = nullptr;; at = end) {
    const long pid = std::strtol(at, &end, 10);
    if (end == at) break;
    if (pid > 0 && pid <= INT_MAX) out.push_back(static_cast<int>(pid));
  }
  return true;
}

}  // namespace

std::optional<std::vector<int>> listed_children(int pid) {
  const std::string first = std::to_string(pid);
  const std::string tasks = "/proc/" + first + "/task";
  std::vector<int> out;
  if (!add_listed(tasks + "/" + first + "/children", out)) return std::nullopt;
  DIR* d = ::opendir(tasks.c_str());
  if (!d) return std::nullopt;
  while (const dirent* t = ::readdir(d)) {
    if (t->d_name[0] < '0' || t->d_name[0] > '9' || first == t->d_name) continue;
    // A thread that ended meanwhile has no list left: its children went to another's.
    (void)add_listed(tasks + "/" + t->d_name + "/children", out);
  }
  ::closedir(d);
  return out;
}

std::optional<std::vector<int>> first_thread_children(int pid) {
  const std::string first = std::to_string(pid);
  std::vector<int> out;
  if (!add_listed("/proc/" + first + "/task/" + first + "/children", out)) return std::nullopt;
  return out;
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

void hold_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Reading from standard output or error, or writing to standard input, fails as on a
    // descriptor that is not there.
    const int null = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    if (null >= 0 && null != fd) {
      (void)::dup2(null, fd);
      ::close(null);
    }
  }
}

void end_process(int status) { std::_Exit(status); }

namespace {

// The ending set, written before the threads that read it start.
struct OutOfMemory {
  std::string line;
  int status = 1;
  std::terminate_handler before = nullptr;
};
OutOfMemory* out_of_memory = nullptr;
// Whether an allocation was refused: the process may end on its way out of a function that may
// not throw, or out of a thread it had to leave.
std::atomic<bool> refused{false};
// Whether a thread says the refusal: the others wait for the end it makes.
std::atomic<bool> said{false};

// The new-handler: the allocation is refused, and noted.
void refuse() {
  refused.store(true, std::memory_order_relaxed);
  throw std::bad_alloc();
}

// std::terminate: once an allocation was refused, the process ends as set; otherwise as before.
[[noreturn]] void ended() noexcept {
  bool memory = refused.load(std::memory_order_relaxed);
  if (const auto e = std::current_exception(); e && !memory) {
    try {
      std::rethrow_exception(e);
    } catch (const std::bad_alloc&) {
      memory = true;
    } catch (...) {
    }
  }
  if (memory) {
    // One thread says it and ends the process; another that gets here waits for that end.
    if (said.exchange(true)) {
      for (;;) ::pause();
    }
    const std::string& line = out_of_memory->line;
    for (std::size_t at = 0; at < line.size();) {
      const ssize_t n = ::write(STDERR_FILENO, line.data() + at, line.size() - at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    std::_Exit(out_of_memory->status);
  }
  if (out_of_memory->before) out_of_memory->before();
  std::abort();
}

// " (its address space is limited to {n} KiB: ulimit -v)" for the first limit set; "" for none.
std::string limit_text() {
  const struct {
    int resource;
    const char* what;
    const char* flag;
  } limits[] = {{RLIMIT_AS, "address space", "-v"}, {RLIMIT_DATA, "data", "-d"}};
  for (const auto& l : limits) {
    rlimit r{};
    if (::getrlimit(l.resource, &r) != 0 || r.rlim_cur == RLIM_INFINITY) continue;
    return std::string(" (its ") + l.what + " is limited to " + std::to_string(r.rlim_cur / 1024) + " KiB: ulimit " +
           l.flag + ")";
  }
  return "";
}

}  // namespace

std::string out_of_memory_text() { return "out of memory: the system refused more" + limit_text(); }

void say_out_of_memory_here() { said.store(true); }

void set_out_of_memory_ending(const std::string& line, int status) {
  // Kept until the process ends: a thread may end it through this at any moment.
  static auto* const ending = new OutOfMemory;
  ending->line = line + "\n";
  ending->status = status;
  if (out_of_memory == nullptr) {
    ending->before = std::set_terminate(ended);
    std::set_new_handler(refuse);
    out_of_memory = ending;
  }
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
