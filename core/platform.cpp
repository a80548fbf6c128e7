#include "core/platform.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <vector>
#include <fcntl.h>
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

void end_process(int status) { std::_Exit(status); }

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
