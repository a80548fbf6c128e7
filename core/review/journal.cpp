#include "core/review/journal.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/file.hpp"
#include "core/journal.hpp"

namespace vintrel_core::review {

namespace {

// The system's error `e`, said of the file at `path` and of what was done to it.
ReviewError named(const fs::path& path, std::string_view operation, error::IoError e) {
  e.text = path.filename().string() + ": " + std::string(operation) + ": " + e.text;
  return ReviewError(error::Error(std::move(e)));
}

}  // namespace

Result<void> append_private(const fs::path& path, const json::Value& value) {
  if (auto r = journal::append_private(path, value); !r) {
    if (const auto* io = r.error().io()) return named(path, "cannot append a line", *io);
    return ReviewError(std::move(r).error());
  }
  return {};
}

Result<std::vector<journal::JsonlLine>> read_lines(const fs::path& path) {
  auto lines = journal::read_jsonl(path);
  if (!lines) {
    if (const auto* io = lines.error().io()) return named(path, "cannot read", *io);
    return ReviewError(std::move(lines).error());
  }
  return std::move(lines).value();
}

Result<LockFile> LockFile::take(const fs::path& path) {
  if (auto r = file::make_dirs(file::parent_dir(path)); !r) return named(path, "cannot make its folder", r.error());
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return named(path, "cannot open the lock", error::IoError::last());
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    const auto e = error::IoError::last();
    ::close(fd);
    return named(path, "cannot take the lock", e);
  }
  return LockFile(fd);
}

LockFile::~LockFile() {
  if (fd_ < 0) return;
  (void)::flock(fd_, LOCK_UN);
  ::close(fd_);
}

}  // namespace vintrel_core::review
