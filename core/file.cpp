/*
 * Reads, writes, locks and removes files through raw descriptors, retrying interrupted reads and
 * writes and returning errors as values. Atomic writes share `write_and_rename`: it fills a locked
 * temporary in the target's folder, syncs it and renames it over the target, after which the
 * folder is flushed, at once or on a thread that `FolderFlush` waits for. Temporaries are
 * registered with `lifetime` while they are being written, and what killed writers leave is swept
 * by the next atomic write to that folder. Writes below a folder go another way: the relative name
 * is checked, then the folders under it are opened one from another without following links.
 */
#include "core/file.hpp"

#include "core/tree.hpp"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <system_error>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <unistd.h>

#include "core/lifetime.hpp"
#include "core/parallel.hpp"
#include "core/path.hpp"
#include "core/platform.hpp"
#include "core/text.hpp"

namespace vintrel_core::file {

using error::Error;
using error::IoError;

// Takes ownership of `next` and closes what was held. Passing the descriptor already held would
// close it and then keep its dead number.
void Fd::reset(int next) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = next;
}

// Loops because `write` may take only part: of 10 bytes with 4 taken, the next call gets the last
// 6. On an error, what was written before it stays in the file.
error::Result<void, IoError> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return IoError::last();
    }
    if (n == 0) return IoError{EIO, "failed to write whole buffer"};
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// `pieces` one after the other, many small ones in one call.
error::Result<void, IoError> write_pieces(int fd, std::span<const std::string_view> pieces) {
  constexpr std::size_t kAtOnce = 512;  // within every system's IOV_MAX
  std::array<::iovec, kAtOnce> iov{};
  std::size_t next = 0;
  while (next < pieces.size()) {
    std::size_t count = 0;
    std::size_t bytes = 0;
    for (std::size_t i = next; i < pieces.size() && count < kAtOnce; ++i) {
      if (pieces[i].empty()) continue;
      iov[count].iov_base = const_cast<char*>(pieces[i].data());
      iov[count].iov_len = pieces[i].size();
      bytes += pieces[i].size();
      ++count;
    }
    // The index just past the last piece of this batch, found by counting non-empty pieces again.
    // With "ab", "", "cd" the batch fills two slots but `end` is 3; adding `count` to `next` would
    // give 2 and write "cd" twice.
    const std::size_t end = [&] {
      std::size_t taken = 0, i = next;
      for (; i < pieces.size() && taken < count; ++i)
        if (!pieces[i].empty()) ++taken;
      return i;
    }();
    if (count == 0) break;
    const ssize_t n = ::writev(fd, iov.data(), static_cast<int>(count));
    if (n < 0) {
      if (errno == EINTR) continue;
      return IoError::last();
    }
    if (static_cast<std::size_t>(n) == bytes) {
      next = end;
      continue;
    }
    // A short write: the rest of the piece it stopped in, then on from the next one.
    std::size_t done = static_cast<std::size_t>(n);
    // Skips the pieces written whole. For "abc", "", "defg" and 4 bytes written, `done` falls from
    // 4 to 1 at "abc", stays 1 at the empty piece and stops inside "defg", leaving "efg" for
    // `write_all`. Fewer bytes went out than the batch holds, so the loop stops before `end`.
    for (; next < end; ++next) {
      if (done < pieces[next].size()) break;
      done -= pieces[next].size();
    }
    if (auto r = write_all(fd, pieces[next].substr(done)); !r) return r;
    ++next;
  }
  return {};
}

// Reserves all of `most` at once and returns less when the end comes first. A result of exactly
// `most` bytes does not tell whether more follows.
error::Result<std::string, IoError> read_up_to(int fd, std::size_t most) {
  std::string out(most, '\0');
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return IoError::last();
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

error::Result<std::string, IoError> read_all(int fd) {
  // Read straight into the text: a regular file's size gives the room at once (one byte more,
  // so that the end is seen without growing), anything else grows by doubling.
  std::size_t room = 65536;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) room = static_cast<std::size_t>(st.st_size) + 1;
  std::string out;
  out.resize(room);
  std::size_t used = 0;
  for (;;) {
    // There must be room before each read: a read of zero bytes returns 0, which would pass for
    // the end and cut the text short.
    if (used == out.size()) out.resize(out.size() * 2);
    const ssize_t n = ::read(fd, out.data() + used, out.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return IoError::last();
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  out.resize(used);
  return out;
}

error::Result<MappedFile, IoError> MappedFile::open(const fs::path& path, bool follow_links) {
  const int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (follow_links ? 0 : O_NOFOLLOW));
  if (raw < 0) return IoError::last();
  Fd fd(raw);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return IoError::last();
  if (!S_ISREG(st.st_mode)) return IoError{EINVAL, "not a regular file"};
  // `mmap` refuses a length of 0, so an empty file is held as a null pointer, which the destructor
  // leaves alone.
  if (st.st_size == 0) return MappedFile(nullptr, 0, st);
  const auto size = static_cast<std::size_t>(st.st_size);
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
  if (data == MAP_FAILED) return IoError::last();
  // The mapping outlives the descriptor, which `fd` closes on return.
  return MappedFile(data, size, st);
}

MappedFile::~MappedFile() {
  if (data_) ::munmap(data_, size_);
}

// `pwrite` leaves the descriptor's own position alone, so the offset is carried here and moved on
// after each partial write.
error::Result<void, IoError> write_all_at(int fd, std::uint64_t offset, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return IoError::last();
    }
    if (n == 0) return IoError{EIO, "failed to write whole buffer"};
    bytes.remove_prefix(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

error::Result<void, IoError> read_at(int fd, std::uint64_t offset, char* out, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::pread(fd, out, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return IoError::last();
    }
    if (n == 0) return IoError{EIO, "the file ends before the bytes to read"};
    out += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

error::Result<void, IoError> make_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return IoError{ec.value(), ec.message()};
  return {};
}

// Waits until the lock is free. A `flock` lock belongs to the open file, not to the process, so
// two separate opens in one process exclude each other too.
error::Result<void, IoError> lock_fd(int fd, LockKind kind) {
  while (::flock(fd, kind == LockKind::Shared ? LOCK_SH : LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    return IoError::last();
  }
  return {};
}

// Does not wait for a holder. False means held elsewhere or any other failure, so callers learn
// only that the lock is not theirs.
bool try_lock_fd(int fd) {
  int taken = -1;
  while ((taken = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  return taken == 0;
}

void unlock_fd(int fd) { (void)::flock(fd, LOCK_UN); }

namespace {

// The system's error `e`, said of the lock file at `path` and of the step that failed.
IoError said_of_lock(const fs::path& path, std::string_view step, IoError e) {
  return std::move(e).said_of(path.filename().string(), step);
}

}  // namespace

// The file serves only to be locked: its contents are not touched and it stays after the release.
// Removing it would let one process hold the old file while another locks a new one at the same
// path.
error::Result<LockFile, IoError> LockFile::take(const fs::path& path) {
  if (auto r = make_dirs(parent_dir(path)); !r) return said_of_lock(path, "cannot make its folder", r.error());
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return said_of_lock(path, "cannot open the lock", unfollowed_error(path, errno));
  if (auto r = lock_fd(fd, LockKind::Exclusive); !r) {
    ::close(fd);
    return said_of_lock(path, "cannot take the lock", r.error());
  }
  return LockFile(fd);
}

LockFile::~LockFile() {
  if (fd_ < 0) return;
  unlock_fd(fd_);
  ::close(fd_);
}

// Returns why `rel` cannot name a file below a folder, or nothing when it can. The parts between
// slashes are checked in turn: "a/b" passes, "a//b" and "a/" fail on an empty component, "a/../b"
// on "..".
std::optional<std::string> unplain(std::string_view rel) {
  if (rel.empty()) return std::string("an empty path is not a file name");
  if (rel.front() == '/') return std::string("an absolute path is refused");
  if (rel.find('\0') != std::string_view::npos) return std::string("a NUL byte is refused");
  for (std::size_t at = 0;;) {
    const auto slash = rel.find('/', at);
    const std::string_view part = rel.substr(at, slash == std::string_view::npos ? slash : slash - at);
    if (part.empty()) return std::string("an empty component is refused");
    if (part == "." || part == "..") return "the component \"" + std::string(part) + "\" is refused";
    // Compared in lower case because some file systems ignore case, and there ".GIT" opens the
    // same folder.
    if (text::ascii_lower(part) == ".git") return "the component \"" + std::string(part) + "\" (git's own) is refused";
    if (slash == std::string_view::npos) return std::nullopt;
    at = slash + 1;
  }
}

// A name is refused before any folder or file is made, so only that message can add that nothing
// was written.
std::string BelowFailure::text(std::string_view rel) const {
  if (at == At::Name) return "refused the path \"" + std::string(rel) + "\": " + why + "; nothing written";
  return "cannot write " + std::string(rel) + ": " + why;
}

std::optional<std::string> refused_name(std::string_view rel) {
  auto bad = unplain(rel);
  if (!bad) return std::nullopt;
  return BelowFailure{BelowFailure::At::Name, std::move(*bad)}.text(rel);
}

namespace {

// The folder holding `rel` below `folder` held by `dir`, opened from the one before without
// following a link (made mode 0755 when missing); the name `rel` has there.
error::Result<std::string, BelowFailure> open_below(const fs::path& folder, std::string_view rel, Fd& dir) {
  if (auto bad = unplain(rel)) return BelowFailure{BelowFailure::At::Name, std::move(*bad)};
  const auto failed = [](BelowFailure::At at) { return BelowFailure{at, IoError::last().text}; };
  if (auto made = make_dirs(folder); !made) return BelowFailure{BelowFailure::At::Folder, made.error().text};
  dir.reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return failed(BelowFailure::At::Folder);
  std::string_view rest = rel;
  // For "a/b/c" this opens "a", then "b" inside it, and leaves "c" in `rest`. Each step starts
  // from the held descriptor, so a folder already opened stays the one used even if its path is
  // changed meanwhile.
  for (auto slash = rest.find('/'); slash != std::string_view::npos; slash = rest.find('/')) {
    const std::string part(rest.substr(0, slash));
    rest.remove_prefix(slash + 1);
    int next = ::openat(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT) {
      // EEXIST means someone else made the entry in between; the open that follows decides whether
      // it is a usable folder.
      if (::mkdirat(dir.get(), part.c_str(), 0755) != 0 && errno != EEXIST) return failed(BelowFailure::At::Folder);
      next = ::openat(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (next < 0) return failed(BelowFailure::At::Folder);
    dir.reset(next);
  }
  return std::string(rest);
}

}  // namespace

// Writes in place: an existing file is emptied and refilled, with no temporary, sync or rename, so
// a failure midway leaves it partly written.
error::Result<void, BelowFailure> write_below(const fs::path& folder, std::string_view rel, std::string_view bytes) {
  Fd dir(-1);
  auto opened = open_below(folder, rel, dir);
  if (!opened) return std::move(opened).error();
  const std::string& leaf = *opened;
  const auto failed = [](BelowFailure::At at) { return BelowFailure{at, IoError::last().text}; };
  // Not blocked by a FIFO left there; only a regular file is written.
  Fd out(::openat(dir.get(), leaf.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
  if (out.get() < 0) return failed(BelowFailure::At::File);
  struct stat st {};
  if (::fstat(out.get(), &st) != 0) return failed(BelowFailure::At::File);
  if (!S_ISREG(st.st_mode)) return BelowFailure{BelowFailure::At::File, "not a regular file"};
  if (auto w = write_all(out.get(), bytes); !w) return BelowFailure{BelowFailure::At::File, w.error().text};
  return {};
}

// Leaves a mark where the file was, in the form overlayfs reads as a removed file (a whiteout).
// `open_below` makes missing folders on the way, since the mark needs its place even when this
// layer never held the file.
error::Result<void, BelowFailure> remove_in_layer_below(const fs::path& folder, std::string_view rel) {
  Fd dir(-1);
  auto opened = open_below(folder, rel, dir);
  if (!opened) return std::move(opened).error();
  const std::string& leaf = *opened;
  struct stat st {};
  if (::fstatat(dir.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(st.st_mode)) return BelowFailure{BelowFailure::At::File, "a folder is there"};
    if (S_ISCHR(st.st_mode) && st.st_rdev == makedev(0, 0)) return {};
    if (::unlinkat(dir.get(), leaf.c_str(), 0) != 0) return BelowFailure{BelowFailure::At::File, IoError::last().text};
  }
  // The mark of a removed file: a character device numbered 0, 0, which the system lets any
  // user make.
  if (::mknodat(dir.get(), leaf.c_str(), S_IFCHR | 0000, makedev(0, 0)) != 0)
    return BelowFailure{BelowFailure::At::File, IoError::last().text};
  return {};
}

// Makes or takes over a folder that only this user can enter. `Held::Dropped` first removes what
// was there; `Held::Kept` keeps it, except a `.git` directly inside. Type, owner and mode are
// asked of one open descriptor rather than of the path each time.
error::ReasonResult<void> private_folder(const fs::path& path, Held held) {
  const auto fail = [&path](const std::string& why) { return path.string() + ": " + why; };
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && held == Held::Dropped) {
    if (S_ISLNK(st.st_mode)) return fail("a symbolic link, not followed");
    if (auto gone = tree::remove(path); !gone) return gone.error();
  }
  if (auto made = make_dirs(path.parent_path()); !made) return fail(made.error().text);
  // EEXIST is let through: a kept folder is expected here, and the checks below judge whatever is
  // there.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return fail(IoError::last().text);
  const Fd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) {
    const int e = errno;
    return fail(e == ELOOP || e == ENOTDIR ? std::string("not a folder (a link or a file), not used")
                                           : IoError::from_errno(e).text);
  }
  if (::fstat(dir.get(), &st) != 0) return fail(IoError::last().text);
  // The owner is checked before the mode is changed: for root the change would succeed on another
  // user's folder too.
  if (st.st_uid != ::geteuid()) return fail("owned by another user (uid " + std::to_string(st.st_uid) + ")");
  // The umask can narrow what `mkdir` made, and a kept folder may be wider, so the mode is set
  // exactly: 0755 becomes 0700, and the mask 07777 makes a stray sticky or setgid bit count as a
  // difference.
  if ((st.st_mode & 07777) != 0700 && ::fchmod(dir.get(), 0700) != 0) return fail(IoError::last().text);
  if (held == Held::Kept && ::fstatat(dir.get(), ".git", &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (auto gone = tree::remove(path / ".git"); !gone) return gone.error();
  }
  return {};
}

namespace {

// Six characters out of 62 give about 57 billion names, which makes a clash unlikely but not
// impossible. The generator is kept per thread, so drawing needs no lock.
std::string random_suffix() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 gen = [] {
    // One word of seed: a seed sequence would spend tens of thousands of instructions on the
    // first temporary of each thread.
    std::random_device rd;
    const std::uint64_t drawn = (static_cast<std::uint64_t>(rd()) << 32) | rd();
    const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return std::mt19937_64(drawn ^ (now * 0x9E3779B97F4A7C15ull) ^ static_cast<std::uint64_t>(::getpid()));
  }();
  // Both bounds are included and the array ends with a NUL: 63 bytes minus 2 gives 61, the index
  // of the last character.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
  std::string s;
  for (int i = 0; i < 6; ++i) s += kAlphabet[pick(gen)];
  return s;
}

// How long a temporary file stays untouched before its writer must hold it: a writer takes the
// lock on its temporary at once after making it.
constexpr std::chrono::seconds kTemporaryGrace{2};

// Whether `name` has the form of a temporary file of `write_atomic`.
bool temporary_name(std::string_view name) {
  // The length is the 4 characters of ".tmp" plus the 6 of `random_suffix`: ".tmpA1b2C3" matches,
  // ".tmp-1b2C3" and ".tmpfile" do not. Change both together, or leftovers are no longer
  // recognised.
  if (name.size() != 10 || name.substr(0, 4) != ".tmp") return false;
  for (char c : name.substr(4)) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// Removes what writers killed before their rename left in `dir`: regular files named like our
// temporaries, owned by this user, untouched for a moment and held by no writer (a live writer
// holds the lock on its temporary until its rename). Best effort: nothing here fails a write.
void remove_stale_temporaries(const fs::path& dir) {
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return;
  // From here `d` owns `dfd`: it stays usable in the loop, but `closedir` closes it and nothing
  // else may.
  DIR* d = ::fdopendir(dfd);
  if (d == nullptr) {
    ::close(dfd);
    return;
  }
  const auto limit = std::chrono::system_clock::now() - kTemporaryGrace;
  const auto limit_s = std::chrono::duration_cast<std::chrono::seconds>(limit.time_since_epoch()).count();
  const uid_t me = ::geteuid();
  while (const dirent* e = ::readdir(d)) {
    if (!temporary_name(e->d_name)) continue;
    struct stat st {};
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // Whole seconds are compared: at 100.7 the limit is 98, so a file last written in second 98 is
    // left alone and one from second 97 is considered.
    if (!S_ISREG(st.st_mode) || st.st_uid != me || st.st_mtim.tv_sec >= limit_s) continue;
    const int fd = ::openat(dfd, e->d_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat held {};
    // The lock is asked of the file that was judged, and it is removed while the lock is ours.
    if (::fstat(fd, &held) == 0 && held.st_ino == st.st_ino && held.st_dev == st.st_dev && try_lock_fd(fd))
      (void)::unlinkat(dfd, e->d_name, 0);
    ::close(fd);
  }
  ::closedir(d);
}

}  // namespace

// Gives a readable and writable file without a name, freed by the system once its last descriptor
// is closed. Where O_TMPFILE is not supported, a named temporary is made and unlinked at once. The
// caller owns the descriptor.
error::Result<int, IoError> open_unnamed(const fs::path& dir) {
#ifdef O_TMPFILE
  const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // Only a file system without such files is worked around; any other error is the answer.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return IoError::last();
#endif
  for (int attempt = 0; attempt < 65536; ++attempt) {
    // The name of a temporary: a writer killed before the removal leaves it to the next one.
    const fs::path named = dir / (".tmp" + random_suffix());
    const int raw = lifetime::make_file(named, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (raw < 0) {
      if (errno == EEXIST) continue;
      return IoError::last();
    }
    if (::unlink(named.c_str()) != 0) {
      const IoError e = IoError::last();
      ::close(raw);
      (void)::unlink(named.c_str());
      lifetime::let_go_file(named);
      return e;
    }
    lifetime::let_go_file(named);
    return raw;
  }
  return IoError{EEXIST, "too many temporary files exist in " + dir.string()};
}

// "a/b/" gives "a", as trailing slashes are dropped first; a bare "name", "/" and an empty path
// give ".", so the result is never empty.
fs::path parent_dir(const fs::path& path) {
  std::string s = path.native();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  const fs::path p(s);
  if (s.empty() || p == p.root_path()) return ".";
  fs::path parent = p.parent_path();
  if (parent.empty()) return ".";
  return parent;
}

// Best effort: a folder that cannot be opened or synced is passed over, and the callers still
// report success.
void flush_folder(const fs::path& dir) {
  if (int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); d >= 0) {
    (void)::fsync(d);
    ::close(d);
  }
}

namespace {

// The steps of an atomic write up to the rename, included, the bytes written by `body`; the
// folder it renamed in.
error::ErrorResult<fs::path> write_and_rename(const fs::path& path,
                                              const std::function<error::Result<void, IoError>(int)>& body,
                                              int* replaced = nullptr) {
  // The temporary must live in the target's own folder, because `rename` cannot cross file
  // systems.
  const fs::path dir = parent_dir(path);
  if (auto r = make_dirs(dir); !r) return Error(r.error());
  remove_stale_temporaries(dir);

  fs::path tmp;
  int raw = -1;
  for (int attempt = 0; attempt < 65536; ++attempt) {
    tmp = dir / (".tmp" + random_suffix());
    // Held while it is written: a signal that ends the process removes it.
    raw = lifetime::make_file(tmp, O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (raw >= 0) break;
    // Only a taken name is worth another try; a missing permission would fail the same way each
    // time.
    if (errno != EEXIST) return Error(IoError::last());
  }
  if (raw < 0) {
    return Error(IoError{EEXIST, "too many temporary files exist in " + dir.string()});
  }
  // Held until the file is renamed and closed: the next writer of the folder leaves it alone.
  (void)try_lock_fd(raw);
  // `fd` closes the file on every return below and so drops the lock; on success that comes after
  // the rename.
  Fd fd(raw);
  // The name is removed before `lifetime` lets go, so a signal in between still finds the file
  // registered.
  auto fail = [&](IoError e) -> error::ErrorResult<fs::path> {
    fd.reset();
    ::unlink(tmp.c_str());
    lifetime::let_go_file(tmp);
    return Error(std::move(e));
  };
  // The result has mode 0600 whatever the replaced file had: one that was 0644 comes out 0600.
  if (::fchmod(fd.get(), 0600) != 0) return fail(IoError::last());
  if (auto r = body(fd.get()); !r) return fail(r.error());
  // Synced before the rename: otherwise a crash could leave the final name on contents that never
  // reached the disk.
  if (auto r = platform::full_sync(fd.get()); !r) return fail(r.error());
  // The file replaced stays open: what freeing it costs the system comes when it is closed.
  const int old = replaced ? ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK) : -1;
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    if (old >= 0) ::close(old);
    return fail(IoError::last());
  }
  lifetime::let_go_file(tmp);
  // Handed over only on success, and -1 when no file could be held open; from here the caller must
  // close it.
  if (replaced) *replaced = old;
  return dir;
}

error::ErrorResult<fs::path> write_and_rename(const fs::path& path, std::span<const std::string_view> pieces,
                                              int* replaced = nullptr) {
  return write_and_rename(
      path, [&](int fd) { return write_pieces(fd, pieces); }, replaced);
}

}  // namespace

error::ErrorResult<void> write_atomic(const fs::path& path, std::string_view bytes) {
  VINTREL_TRY(const fs::path dir, write_and_rename(path, std::span<const std::string_view>(&bytes, 1)));
  // Makes the rename itself durable.
  flush_folder(dir);
  return {};
}

// True when `path` was created, false when something already had that name, which is then left as
// it was. `write_atomic` uses a temporary of its own to make the staged file, so only complete,
// synced contents are ever linked.
error::ErrorResult<bool> write_atomic_new(const fs::path& path, std::string_view bytes) {
  // Written whole under a temporary name, then linked at `path`: a link never replaces a file.
  const fs::path dir = parent_dir(path);
  const fs::path staged = dir / (".tmp" + random_suffix());
  // Registered before it exists, so the file is at no moment on disk and unknown to `lifetime`.
  lifetime::hold_file(staged);
  if (auto w = write_atomic(staged, bytes); !w) {
    lifetime::let_go_file(staged);
    return w.error();
  }
  const int linked = ::link(staged.c_str(), path.c_str());
  // Saved at once, since the `unlink` below may change `errno`.
  const int err = errno;
  ::unlink(staged.c_str());
  lifetime::let_go_file(staged);
  if (linked != 0) {
    if (err == EEXIST) return false;
    return Error(IoError::from_errno(err));
  }
  // The flush inside `write_atomic` covered the staged name; the link needs its own.
  flush_folder(dir);
  return true;
}

error::ErrorResult<void> write_atomic_from(const fs::path& path, const Producer& produce) {
  VINTREL_TRY(const fs::path dir, write_and_rename(path, [&](int fd) -> error::Result<void, IoError> {
                // The first failed write is the one reported; what follows it is not written.
                std::optional<IoError> failed;
                produce([&](std::string_view piece) {
                  // This callback returns nothing, so the producer cannot learn of the failure and
                  // runs to its end while its later pieces are dropped.
                  if (failed) return;
                  if (auto r = write_all(fd, piece); !r) failed = r.error();
                });
                if (failed) return std::move(*failed);
                return {};
              }));
  flush_folder(dir);
  return {};
}

struct FolderFlush::Flush {
  parallel::Thread thread;
  vintrel_core::parallel::Once once;
  ~Flush() { wait(); }
  void wait() {
    // An explicit wait is followed by the destructor's, so the join goes through `once`. A flush
    // done without a thread leaves nothing joinable.
    once.call([this] {
      if (thread.joinable()) thread.join();
    });
  }
};

void FolderFlush::wait() const {
  if (flush_) flush_->wait();
}

error::ErrorResult<FolderFlush> write_atomic_then_flush(const fs::path& path, std::string_view bytes) {
  return write_atomic_then_flush(path, std::span<const std::string_view>(&bytes, 1));
}

error::ErrorResult<FolderFlush> write_atomic_then_flush(const fs::path& path, std::span<const std::string> pieces) {
  const std::vector<std::string_view> views(pieces.begin(), pieces.end());
  return write_atomic_then_flush(path, std::span<const std::string_view>(views));
}

// Returns once the new file is in place and its contents are synced; only closing the replaced
// file and flushing the folder are left to the thread. Until that flush is done, a crash may still
// bring back the old file.
error::ErrorResult<FolderFlush> write_atomic_then_flush(const fs::path& path,
                                                        std::span<const std::string_view> pieces) {
  int replaced = -1;
  VINTREL_TRY(const fs::path dir, write_and_rename(path, pieces, &replaced));
  return FolderFlush::beside(dir, replaced);
}

FolderFlush FolderFlush::beside(const fs::path& dir, int replaced) {
  FolderFlush out;
  out.flush_ = std::make_shared<FolderFlush::Flush>();
  // The file the rename replaced is closed there too, before the flush, which then makes its
  // freeing durable as well.
  const auto flush = [dir, replaced] {
    if (replaced >= 0) ::close(replaced);
    flush_folder(dir);
  };
  try {
    out.flush_->thread = parallel::Thread(flush);
  } catch (const std::system_error&) {
    // Without a thread the work is done now, so the descriptor is still closed and a later `wait`
    // returns at once.
    flush();
  }
  return out;
}

error::ErrorResult<FolderFlush> write_atomic_then_flush_from(const fs::path& path, const CheckedProducer& produce) {
  int replaced = -1;
  VINTREL_TRY(const fs::path dir, write_and_rename(
                                      path,
                                      [&](int fd) -> error::Result<void, IoError> {
                                        const PieceWriter put = [fd](std::string_view piece) {
                                          return write_all(fd, piece);
                                        };
                                        // An exception is turned into an error, so that
                                        // `write_and_rename` goes through `fail` and removes its
                                        // temporary.
                                        try {
                                          return produce(put);
                                        } catch (const std::exception& e) {
                                          return IoError{EIO, e.what()};
                                        }
                                      },
                                      &replaced));
  return FolderFlush::beside(dir, replaced);
}

error::ErrorResult<void> write_json_compact(const fs::path& path, const json::Value& value) {
  return write_atomic_from(path, [&](const auto& put) {
    json::write_compact_pieces(value, std::size_t{1} << 16, put);
    put("\n");
  });
}

// The whole text is built first, so a value that cannot be put into JSON fails before the folder
// is touched.
error::ErrorResult<void> write_json_pretty(const fs::path& path, const json::Value& value) {
  std::string text;
  try {
    text = json::to_pretty(value);
  } catch (const std::exception& e) {
    return Error(error::JsonError{e.what(), 0, 0, std::nullopt});
  }
  text += '\n';
  return write_atomic(path, text);
}

// ELOOP can also come from links in the folders above; `lstat` tells whether the last component is
// itself a link, and otherwise the system's own text is kept.
IoError unfollowed_error(const fs::path& path, int code) {
  struct stat st {};
  if (code == ELOOP && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
    return IoError{ELOOP, "a symbolic link, not followed"};
  return IoError::from_errno(code);
}

error::Result<void, IoError> check_regular(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return IoError::last();
  // A folder opens for reading without an error, so it has to be refused here.
  if (S_ISDIR(st.st_mode)) return IoError::from_errno(EISDIR);
  if (!S_ISREG(st.st_mode)) return IoError{EINVAL, "not a regular file"};
  return {};
}

error::Result<int, IoError> open_regular(const fs::path& path) {
  // Without O_NONBLOCK the open of a pipe waits for a writer, for good when none comes.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return IoError::last();
  if (auto r = check_regular(fd); !r) {
    ::close(fd);
    return r.error();
  }
  return fd;
}

error::Result<std::string, IoError> read_bytes(const fs::path& path) {
  auto raw = open_regular(path);
  if (!raw) return raw.error();
  Fd fd(*raw);
  return read_all(fd.get());
}

error::Result<std::string, IoError> read_text(const fs::path& p) {
  auto text = read_bytes(p);
  if (!text) return std::move(text).error();
  if (!text::is_utf8(*text)) return IoError{EILSEQ, "stream did not contain valid UTF-8"};
  return std::move(text).value();
}

error::Result<json::Value> read_json(const fs::path& p) {
  auto text = read_bytes(p);
  if (!text) return error::Failure("cannot read " + path::to_posix(p) + ": " + text.error().text);
  if (!text::is_utf8(*text)) {
    return error::Failure("cannot read " + path::to_posix(p) + ": stream did not contain valid UTF-8");
  }
  auto v = json::parse(*text);
  if (!v) return error::Failure(path::to_posix(p) + ": invalid JSON: " + Error(v.error()).text());
  return std::move(v).value();
}

error::ReasonResult<TempFolder> TempFolder::make(std::string_view prefix) {
  std::error_code ec;
  // Tools run inside the folder and are given files in it by their full paths.
  fs::path tmp = fs::canonical(platform::temp_dir(), ec);
  if (ec) return ec.message();
  auto made = lifetime::make_folder(tmp, prefix);
  if (!made) return std::string(std::strerror(made.error()));
  return TempFolder(std::move(made).value());
}

TempFolder::~TempFolder() {
  if (path_.empty()) return;
  // Let go only once the removal worked: a folder that could not be removed stays registered with
  // `lifetime`.
  if (tree::remove(path_)) lifetime::let_go_folder(path_);
}

}  // namespace vintrel_core::file
