#include "core/journal.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/file.hpp"
#include "core/log.hpp"
#include "core/parallel.hpp"
#include "core/path.hpp"
#include "core/text.hpp"

namespace vintrel_core::journal {

namespace {

using error::Error;
using error::IoError;
using file::Fd;

}  // namespace

error::Result<bool, IoError> ends_torn(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return IoError::last();
  if (st.st_size == 0) return false;
  char last = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, &last, 1, st.st_size - 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return IoError::last();
    }
    if (n == 0) return IoError{EIO, "unexpected end of file"};
    break;
  }
  if (::lseek(fd, 0, SEEK_END) < 0) return IoError::last();
  return last != '\n';
}

error::ErrorResult<void> append_jsonl(const fs::path& path, const json::Value& value) {
  return Appender(path).append(value);
}

Appender::Appender(fs::path path) : path_(std::move(path)) {}

Appender::~Appender() {
  if (fd_ >= 0) ::close(fd_);
}

error::ErrorResult<void> Appender::append_all(std::span<const json::Value> values) {
  std::string lines;
  try {
    for (const auto& value : values) {
      lines += json::to_compact(value);
      lines += '\n';
    }
  } catch (const std::exception& e) {
    return Error(error::JsonError{e.what(), 0, 0, std::nullopt});
  }
  if (lines.empty()) return {};
  // Appends of several threads at once each hold the lock a few system calls long.
  parallel::lock_soon(mutex_);
  const std::lock_guard guard(mutex_, std::adopt_lock);
  // The folder of a journal is there on every append but the first: it is made only when the
  // open finds it missing.
  const auto open_journal = [this] {
    return ::open(path_.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
  };
  if (fd_ < 0) {
    int raw = open_journal();
    if (raw < 0 && errno == ENOENT) {
      if (auto r = file::make_dirs(file::parent_dir(path_)); !r) return Error(r.error());
      raw = open_journal();
    }
    if (raw < 0) return Error(file::unfollowed_error(path_, errno));
    // A journal is a regular file: a pipe in its place takes the lines and keeps nothing.
    if (auto r = file::check_regular(raw); !r) {
      ::close(raw);
      return Error(r.error());
    }
    fd_ = raw;
  }
  // A failed append leaves the journal to be opened again by the next.
  const auto failed = [this](IoError e) -> error::ErrorResult<void> {
    ::close(fd_);
    fd_ = -1;
    end_.reset();
    return Error(std::move(e));
  };
  if (auto r = file::lock_fd(fd_, file::LockKind::Exclusive); !r) return failed(r.error());
  const auto unlocked = [this](IoError e) {
    file::unlock_fd(fd_);
    return e;
  };
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return failed(unlocked(IoError::last()));
  auto size = static_cast<std::uint64_t>(st.st_size);
  if (bound_ && size != 0 && size + lines.size() > *bound_) {
    auto kept = drop_oldest(size);
    if (!kept) return failed(unlocked(kept.error()));
    size = *kept;
    end_ = size;  // what is kept is whole lines
  }
  // A journal that still ends where this appender's last line ended is not torn; any other is
  // looked at (the lines are written at its end whatever the file position).
  if (size != 0 && end_ != size) {
    auto torn = ends_torn(fd_);
    if (!torn) return failed(unlocked(torn.error()));
    // One write for the separator and the lines, so that a reader never sees one without the
    // other.
    if (*torn) lines.insert(lines.begin(), '\n');
  }
  auto written = file::write_all(fd_, lines);
  if (written && flush_ && ::fdatasync(fd_) != 0) written = IoError::last();
  if (!written) {
    // A line is whole or absent: what a full disk let through is cut off again, under the lock.
    IoError e = written.error();
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0)
      e.text += " (and the lines begun could not be cut off at byte " + std::to_string(size) + ": " +
                IoError::last().text + ")";
    return failed(unlocked(std::move(e)));
  }
  file::unlock_fd(fd_);
  end_ = size + lines.size();
  return {};
}

error::Result<std::uint64_t, IoError> Appender::drop_oldest(std::uint64_t size) {
  std::string all(static_cast<std::size_t>(size), '\0');
  for (std::size_t got = 0; got < all.size();) {
    const ssize_t n = ::pread(fd_, all.data() + got, all.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return IoError::last();
    if (n == 0) {
      all.resize(got);
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  // The newest whole lines within half the bound: from a line's start, up to the last line end.
  const std::size_t whole = all.rfind('\n') == std::string::npos ? 0 : all.rfind('\n') + 1;
  const std::uint64_t room = *bound_ / 2;
  std::size_t from = whole;
  while (from > 0) {
    // The start of the line that ends at `from - 1`.
    const std::size_t before = from >= 2 ? all.rfind('\n', from - 2) : std::string::npos;
    const std::size_t line_start = before == std::string::npos ? 0 : before + 1;
    if (whole - line_start > room) break;
    from = line_start;
  }
  const std::string_view kept = std::string_view(all).substr(from, whole - from);
  // The journal is written again in place through a descriptor of the same file (this one
  // appends wherever it writes), under the lock this one holds.
  Fd again(::open(path_.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
  if (again.get() < 0) return IoError::last();
  struct stat mine {
  }, other{};
  if (::fstat(fd_, &mine) != 0 || ::fstat(again.get(), &other) != 0) return IoError::last();
  if (mine.st_dev != other.st_dev || mine.st_ino != other.st_ino)
    return IoError{ESTALE, "the journal was replaced while it was cut"};
  for (std::size_t put = 0; put < kept.size();) {
    const ssize_t n = ::pwrite(again.get(), kept.data() + put, kept.size() - put, static_cast<off_t>(put));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return IoError::last();
    put += static_cast<std::size_t>(n);
  }
  if (::ftruncate(again.get(), static_cast<off_t>(kept.size())) != 0) return IoError::last();
  return static_cast<std::uint64_t>(kept.size());
}

namespace {

// Creates the missing folders of `dir` with mode 0700, each added to `made`; folders that exist
// are left as they are.
error::Result<void, IoError> make_private_dirs(const fs::path& dir, std::vector<fs::path>& made) {
  std::vector<fs::path> missing;
  for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) break;
    if (errno != ENOENT) return IoError::last();
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) == 0) made.push_back(*it);
    else if (errno != EEXIST) return IoError::last();
  }
  return {};
}

}  // namespace

namespace {

error::ErrorResult<void> append_private_to(Appender& appender, const json::Value& value, bool on_disk = false) {
  const fs::path& path = appender.path();
  const fs::path dir = file::parent_dir(path);
  std::vector<fs::path> made;
  if (auto r = make_private_dirs(dir, made); !r) return Error(r.error());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) ::close(fd);
  else if (errno != EEXIST) return Error(IoError::last());
  if (on_disk) {
    appender.flush_each();
    // The names this call made, each in the folder that holds it.
    if (fd >= 0) file::flush_folder(dir);
    for (const auto& folder : made) file::flush_folder(file::parent_dir(folder));
  }
  return appender.append(value);
}

}  // namespace

error::ErrorResult<void> append_private(const fs::path& path, const json::Value& value) {
  Appender appender(path);
  return append_private_to(appender, value);
}

error::ErrorResult<void> append_private_on_disk(const fs::path& path, const json::Value& value) {
  Appender appender(path);
  return append_private_to(appender, value, true);
}

error::ErrorResult<void> append_private_within(const fs::path& path, const json::Value& value,
                                               std::uint64_t max_bytes) {
  Appender appender(path);
  appender.keep_within(max_bytes);
  return append_private_to(appender, value);
}

error::Result<std::string, IoError> read_journal(const fs::path& path) {
  auto raw = file::open_regular(path);
  if (!raw) return raw.error();
  Fd fd(*raw);
  if (auto r = file::lock_fd(fd.get(), file::LockKind::Shared); !r) return r.error();
  auto text = file::read_all(fd.get());
  file::unlock_fd(fd.get());
  return text;
}

error::ErrorResult<void> each_line(const fs::path& path, const std::function<void(JsonlLine&&)>& take) {
  auto text = read_journal(path);
  if (!text) {
    if (text.error().code == ENOENT) return {};
    return Error(text.error());
  }
  const std::string_view all = *text;
  std::size_t start = 0;
  std::size_t number = 0;
  while (start <= all.size()) {
    std::size_t end = all.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = all.size();
    ++number;
    const std::string_view piece = text::trim(all.substr(start, end - start));
    start = end + 1;
    if (piece.empty()) {
      if (last) break;
      continue;
    }
    JsonlLine rec;
    rec.line = number;
    const std::size_t good = text::valid_up_to(piece);
    if (good != piece.size()) {
      rec.error = "invalid UTF-8 at line 1 column " + std::to_string(text::char_count(piece.substr(0, good)) + 1);
    } else {
      auto v = json::parse(piece);
      if (v) rec.value = std::move(v).value();
      else rec.error = Error(v.error()).text();
    }
    // A torn last line is expected after a writer died; any other bad line is news.
    if (rec.error && !last) {
      log::warn(log::Module::Journal, "skipping unreadable line " + std::to_string(number) + " of " +
                                          path::to_posix(path) + ": " + *rec.error);
    }
    take(std::move(rec));
    if (last) break;
  }
  return {};
}

error::ErrorResult<std::vector<JsonlLine>> read_jsonl(const fs::path& path) {
  std::vector<JsonlLine> out;
  if (auto r = each_line(path, [&out](JsonlLine&& line) { out.push_back(std::move(line)); }); !r)
    return Error(std::move(r).error());
  return out;
}

}  // namespace vintrel_core::journal
