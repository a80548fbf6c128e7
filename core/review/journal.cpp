#include "core/review/journal.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/file.hpp"
#include "core/journal.hpp"

namespace vintrel_core::review {

Result<void> append_private(const fs::path& path, const json::Value& value) {
  if (auto r = journal::append_private(path, value); !r) return ReviewError(std::move(r).error());
  return {};
}

Result<LockFile> LockFile::take(const fs::path& path) {
  if (auto r = file::make_dirs(file::parent_dir(path)); !r) return ReviewError(error::Error(r.error()));
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return ReviewError(error::Error(error::IoError::last()));
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    const auto e = error::IoError::last();
    ::close(fd);
    return ReviewError(error::Error(e));
  }
  return LockFile(fd);
}

LockFile::~LockFile() {
  if (fd_ < 0) return;
  (void)::flock(fd_, LOCK_UN);
  ::close(fd_);
}

}  // namespace vintrel_core::review
