/*
 * Replaces files by writing a temporary and renaming it, keeps line-based JSON journals under
 * flock, and resolves paths to tell whether they lie in a tree. Appending and reading a journal
 * depend on each other: the writer closes off a torn last line before adding its own, and the
 * reader turns an unreadable line into an error record instead of failing. Plain JSON files are
 * read without a lock, because a rename swaps them whole and a reader sees either the old or the
 * new content.
 */
#include "core/fsutil.hpp"

#include <cerrno>
#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/log.hpp"
#include "core/platform.hpp"
#include "core/text.hpp"

namespace vintrel_core::fsutil {

namespace {

using error::Error;
using error::IoError;

// Closes a descriptor on every path out of a scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  // Two owners would close the same number twice, and the second close could hit a descriptor
  // opened in between.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    // Makes a further reset do nothing, so the destructor may follow an explicit one.
    fd_ = -1;
  }

 private:
  int fd_;
};

error::Result<void, IoError> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return IoError::last();
    }
    if (n == 0) return IoError{EIO, "failed to write whole buffer"};
    // A write may take only part of the buffer; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

error::Result<void, IoError> lock(int fd, int op) {
  while (::flock(fd, op) != 0) {
    if (errno == EINTR) continue;
    return IoError::last();
  }
  return {};
}

error::Result<void, IoError> make_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return IoError{ec.value(), ec.message()};
  return {};
}

std::string random_suffix() {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // Each thread has its own generator, so no lock is needed. The process id and the clock are
  // mixed in beside the random device to keep processes apart.
  thread_local std::mt19937_64 gen = [] {
    std::random_device rd;
    std::seed_seq seq{rd(), rd(), static_cast<unsigned>(::getpid()),
                      static_cast<unsigned>(
                          std::chrono::steady_clock::now().time_since_epoch().count())};
    return std::mt19937_64(seq);
  }();
  // sizeof counts the closing NUL and the bounds are inclusive: 63 - 2 = 61 is the index of the
  // last of 62 characters.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
  std::string s;
  for (int i = 0; i < 6; ++i) s += kAlphabet[pick(gen)];
  return s;
}

// How long a temporary file stays untouched before it counts as left behind by a killed writer.
constexpr std::chrono::seconds kStaleTemporary{60};

// Whether `name` has the form of a temporary file of `write_atomic`.
bool temporary_name(std::string_view name) {
  // Has to match the names write_atomic makes: ".tmp" and the six characters of random_suffix.
  // Change one and the other must follow, or leftovers stay or foreign files are taken for ours.
  if (name.size() != 10 || name.substr(0, 4) != ".tmp") return false;
  for (char c : name.substr(4)) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// Removes what writers killed before their rename left in `dir`: regular files named like our
// temporaries, owned by this user and untouched for a minute (a live writer's file is younger).
// Best effort: nothing here fails a write.
void remove_stale_temporaries(const fs::path& dir) {
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return;
  // On success the stream owns dfd and closedir closes it; only the failure branch closes it by
  // hand.
  DIR* d = ::fdopendir(dfd);
  if (d == nullptr) {
    ::close(dfd);
    return;
  }
  const auto limit = std::chrono::system_clock::now() - kStaleTemporary;
  const auto limit_s = std::chrono::duration_cast<std::chrono::seconds>(limit.time_since_epoch()).count();
  const uid_t me = ::geteuid();
  while (const dirent* e = ::readdir(d)) {
    if (!temporary_name(e->d_name)) continue;
    struct stat st {};
    // Looked up relative to the open folder and without following links, so a link is judged as
    // itself and then skipped as not regular.
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // With the clock at 1000 s the limit is 940: a file last changed at 939 is removed, one at 940
    // stays.
    if (!S_ISREG(st.st_mode) || st.st_uid != me || st.st_mtim.tv_sec >= limit_s) continue;
    (void)::unlinkat(dfd, e->d_name, 0);
  }
  ::closedir(d);
}

error::Result<std::string, IoError> read_fd(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return IoError::last();
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// The components of `p` that carry a name (no empty piece for a trailing separator).
std::vector<fs::path> parts(const fs::path& p) {
  std::vector<fs::path> out;
  for (const auto& c : p) {
    if (!c.empty()) out.push_back(c);
  }
  return out;
}

// Compares whole components, so "/a/bc" is not inside "/a/b", while the root counts as inside
// itself. It works on the text alone, so both paths must already be resolved.
bool lies_inside(const fs::path& candidate, const fs::path& root) {
  const auto c = parts(candidate);
  const auto r = parts(root);
  if (c.size() < r.size()) return false;
  for (std::size_t i = 0; i < r.size(); ++i) {
    if (c[i] != r[i]) return false;
  }
  return true;
}

}  // namespace

// Trailing slashes are dropped first, or the parent of "a/b/" would be "a/b" instead of "a". A
// bare name, an empty path and the root all give ".".
fs::path parent_dir(const fs::path& path) {
  std::string s = path.native();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  const fs::path p(s);
  if (s.empty() || p == p.root_path()) return ".";
  fs::path parent = p.parent_path();
  if (parent.empty()) return ".";
  return parent;
}

error::Result<void, Error> write_atomic(const fs::path& path, std::string_view bytes) {
  const fs::path dir = parent_dir(path);
  if (auto r = make_dirs(dir); !r) return Error(r.error());
  remove_stale_temporaries(dir);

  fs::path tmp;
  int raw = -1;
  for (int attempt = 0; attempt < 65536; ++attempt) {
    // Made in the target's own folder because rename cannot cross file systems.
    tmp = dir / (".tmp" + random_suffix());
    // O_EXCL ensures that the file is newly made and not another writer's; a name already taken is
    // the only failure worth another try.
    raw = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (raw >= 0) break;
    if (errno != EEXIST) return Error(IoError::last());
  }
  if (raw < 0) {
    return Error(IoError{EEXIST, "too many temporary files exist in " + dir.string()});
  }
  Fd fd(raw);
  // Callers pass IoError::last() as the argument, so errno is captured before the close and the
  // unlink here can change it.
  auto fail = [&](IoError e) -> error::Result<void, Error> {
    fd.reset();
    ::unlink(tmp.c_str());
    return Error(std::move(e));
  };
  // Sets the mode exactly, whatever the umask took away at creation. The target ends up with 0600
  // even if the file it replaces had another mode.
  if (::fchmod(fd.get(), 0600) != 0) return fail(IoError::last());
  if (auto r = write_all(fd.get(), bytes); !r) return fail(r.error());
  // The data must reach the disk before the rename, or a crash could leave the final name pointing
  // at incomplete content.
  if (auto r = platform::full_sync(fd.get()); !r) return fail(r.error());
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(IoError::last());
  fd.reset();
  // Make the rename itself durable; a folder that cannot be flushed changes nothing above.
  if (int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); d >= 0) {
    (void)::fsync(d);
    ::close(d);
  }
  return {};
}

error::Result<void, Error> write_json_pretty(const fs::path& path, const json::Value& value) {
  std::string text;
  try {
    text = json::to_pretty(value);
  } catch (const std::exception& e) {
    return Error(error::JsonError{e.what(), 0, 0, std::nullopt});
  }
  text += '\n';
  return write_atomic(path, text);
}

// Tells whether the last line lacks its newline; an empty file does not count as torn. The
// descriptor must be readable, and the caller must hold the lock for the answer to stay true.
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
    // The file had bytes at the fstat above, so reading none means that it shrank in between.
    if (n == 0) return IoError{EIO, "unexpected end of file"};
    break;
  }
  if (::lseek(fd, 0, SEEK_END) < 0) return IoError::last();
  return last != '\n';
}

error::Result<void, Error> append_jsonl(const fs::path& path, const json::Value& value) {
  std::string line;
  try {
    line = json::to_compact(value);
  } catch (const std::exception& e) {
    return Error(error::JsonError{e.what(), 0, 0, std::nullopt});
  }
  line += '\n';
  if (auto r = make_dirs(parent_dir(path)); !r) return Error(r.error());
  // Open for reading too, because the torn check reads the last byte.
  const int raw =
      ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (raw < 0) return Error(IoError::last());
  Fd fd(raw);
  // Held over both the check and the write: otherwise another append could land between them and
  // make the answer stale.
  if (auto r = lock(fd.get(), LOCK_EX); !r) return Error(r.error());
  auto torn = ends_torn(fd.get());
  if (!torn) return Error(torn.error());
  // One write for the separator and the line, so that a reader never sees one without the other.
  if (*torn) line.insert(line.begin(), '\n');
  auto written = write_all(fd.get(), line);
  (void)::flock(fd.get(), LOCK_UN);
  if (!written) return Error(written.error());
  return {};
}

error::Result<std::string, IoError> read_journal(const fs::path& path) {
  const int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (raw < 0) return IoError::last();
  Fd fd(raw);
  // Shared, so readers do not block one another but wait for an append in progress.
  if (auto r = lock(fd.get(), LOCK_SH); !r) return r.error();
  auto text = read_fd(fd.get());
  (void)::flock(fd.get(), LOCK_UN);
  return text;
}

error::Result<std::vector<JsonlLine>, Error> read_jsonl(const fs::path& path) {
  auto text = read_journal(path);
  if (!text) {
    // A journal that does not exist yet reads as empty.
    if (text.error().code == ENOENT) return std::vector<JsonlLine>{};
    return Error(text.error());
  }
  const std::string_view all = *text;
  std::vector<JsonlLine> out;
  std::size_t start = 0;
  std::size_t number = 0;
  // Start may equal the size: for "x\n" the second round finds an empty last piece and stops
  // there. Blank lines give no record but are still counted, so the numbers match the file.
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
      // The column counts characters, not bytes, and points just after the valid part of the
      // trimmed line.
      rec.error = "invalid UTF-8 at line 1 column " +
                  std::to_string(text::char_count(piece.substr(0, good)) + 1);
    } else {
      auto v = json::parse(piece);
      if (v) rec.value = std::move(v).value();
      else rec.error = Error(v.error()).text();
    }
    // A torn last line is expected after a writer died; any other bad line is news.
    if (rec.error && !last) {
      log::warn("vintrel_core::fsutil", "skipping unreadable line " + std::to_string(number) +
                                            " of " + to_posix(path) + ": " + *rec.error);
    }
    out.push_back(std::move(rec));
    if (last) break;
  }
  return out;
}

error::Result<json::Value> read_json(const fs::path& path) {
  const int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (raw < 0) {
    const IoError e = IoError::last();
    return error::Failure("cannot read " + to_posix(path) + ": " + e.text);
  }
  Fd fd(raw);
  auto text = read_fd(fd.get());
  if (!text) return error::Failure("cannot read " + to_posix(path) + ": " + text.error().text);
  if (!text::is_utf8(*text)) {
    return error::Failure("cannot read " + to_posix(path) + ": stream did not contain valid UTF-8");
  }
  auto v = json::parse(*text);
  if (!v) return error::Failure(to_posix(path) + ": invalid JSON: " + Error(v.error()).text());
  return std::move(v).value();
}

std::optional<fs::path> inside_tree(const fs::path& root, const fs::path& rel) {
  auto croot = platform::real_path(root);
  if (!croot) return std::nullopt;
  // Resolved before the comparison, so "..", links and an absolute rel, which replaces root when
  // joined, are judged by where they lead.
  auto joined = platform::real_path(root / rel);
  if (!joined) return std::nullopt;
  if (!lies_inside(*joined, *croot)) return std::nullopt;
  return std::move(joined).value();
}

// Unlike inside_tree, this also judges a path that does not exist yet, by its nearest ancestor
// that resolves: with only "/r" present, "/r/new/x" is tried, then "/r/new", then "/r".
bool within(const fs::path& root, const fs::path& path) {
  auto croot = platform::real_path(root);
  if (!croot) return false;
  std::string s = path.native();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  fs::path p(s);
  for (;;) {
    auto c = platform::real_path(p.empty() ? fs::path(".") : p);
    if (c && !p.empty()) return lies_inside(*c, *croot);
    const fs::path name = p.filename();
    // Dropping a "." or ".." from the text would not lead to the real parent, so an unresolved
    // path ending in one is refused, as is the root.
    if (p.empty() || name.empty() || name == "." || name == ".." || p == p.root_path()) {
      return false;
    }
    const fs::path parent = p.parent_path();
    if (parent.empty()) return false;  // a bare relative name: nothing left to resolve
    p = parent;
  }
}

std::string to_posix(const fs::path& path) { return text::to_utf8_lossy(path.native()); }

}  // namespace vintrel_core::fsutil
