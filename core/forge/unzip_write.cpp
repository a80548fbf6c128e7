// Writing extracted entries below the destination without following any symbolic link.
#include "core/forge/unzip_detail.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace vintrel_core::forge::unzip::detail {

namespace {

std::string errno_text(int e) { return std::generic_category().message(e); }

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = o.fd_;
      o.fd_ = -1;
    }
    return *this;
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Opens (creating when missing) the folder `name` below `parent`, refusing a link.
int open_dir_at(int parent, const char* name, bool create) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT || !create) return fd;
    if (::mkdirat(parent, name, 0777) != 0 && errno != EEXIST) return -1;
  }
  return -1;
}

}  // namespace

std::optional<std::string> write_entry(const std::filesystem::path& destination, const std::string& rel,
                                       std::string_view data) {
  const auto target = destination / rel;
  const auto parent = target.parent_path();
  std::error_code ec;
  // The destination itself is the caller's; it is made only once a file goes into it.
  std::filesystem::create_directories(destination, ec);
  if (ec) return "cannot create " + parent.string() + ": " + ec.message();
  Fd dir(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) return "cannot create " + parent.string() + ": " + errno_text(errno);
  std::string_view rest = rel;
  for (auto slash = rest.find('/'); slash != std::string_view::npos; slash = rest.find('/')) {
    const std::string component(rest.substr(0, slash));
    rest.remove_prefix(slash + 1);
    Fd next(open_dir_at(dir.get(), component.c_str(), true));
    if (next.get() < 0) return "cannot create " + parent.string() + ": " + errno_text(errno);
    dir = std::move(next);
  }
  const std::string leaf(rest);
  Fd file(::openat(dir.get(), leaf.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (file.get() < 0) return "cannot write " + target.string() + ": " + errno_text(errno);
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    const auto n = ::write(file.get(), p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return "cannot write " + target.string() + ": " + errno_text(errno);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

}  // namespace vintrel_core::forge::unzip::detail
