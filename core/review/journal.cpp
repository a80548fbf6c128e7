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

error::ErrorResult<void> make_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return error::Error(error::IoError::from_errno(ec.value()));
  return {};
}

// Creates the file when missing with owner-only permissions; an existing file is left as is.
error::ErrorResult<void> create_private(const fs::path& path) {
  if (auto r = make_dirs(file::parent_dir(path)); !r) return r;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return error::Error(error::IoError::last());
  ::close(fd);
  return {};
}

}  // namespace

Result<void> append_private(const fs::path& path, const json::Value& value) {
  if (auto r = create_private(path); !r) return ReviewError(std::move(r).error());
  if (auto r = journal::append_jsonl(path, value); !r) return ReviewError(std::move(r).error());
  return {};
}

Result<LockFile> LockFile::take(const fs::path& path) {
  if (auto r = make_dirs(file::parent_dir(path)); !r) return ReviewError(std::move(r).error());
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
