// Whole files as every writer and reader of a run folder handles them: atomic replacement
// (a temporary sibling renamed over the target), the JSON file read and written whole, the
// small descriptor helpers that the journals share, and the locks: flock(2) on an open file and
// the lock file held for a scope.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <sys/stat.h>

#include "core/error.hpp"
#include "core/json.hpp"

namespace vintrel_core::file {

namespace fs = std::filesystem;

/// Replaces the file at `path` with exactly `bytes`: a temporary sibling ".tmp" + six random
/// letters or digits (mode 0600, locked by its writer until the rename, held by the process's
/// lifetime: a signal that ends it removes the file), flushed to stable storage, renamed over the
/// target. First removes the temporaries that killed writers left in the folder: regular files of
/// that name form, owned by this user, untouched for two seconds and locked by no one (a live
/// writer holds its own).
/// Failure: an `Io` error; the temporary file is removed and the target is left as it was.
error::ErrorResult<void> write_atomic(const fs::path& path, std::string_view bytes);
/// Writes `bytes` at `path` as `write_atomic` does, only when nothing is there yet: what is there
/// is never replaced, even by a writer racing this one. Result: whether the file was written.
/// Failure: the operating system's error (the `Io` variant).
error::ErrorResult<bool> write_atomic_new(const fs::path& path, std::string_view bytes);

/// What makes a file's bytes: it hands them, in order, to the writer it is given.
using Producer = std::function<void(const std::function<void(std::string_view)>&)>;
/// `write_atomic` of the bytes `produce` hands over, written as they come: a large file is never
/// held whole. Failure: the first failed write's `Io` error (later pieces are not written).
error::ErrorResult<void> write_atomic_from(const fs::path& path, const Producer& produce);

/// Writes one piece of a file's bytes: its failure, the system's error.
using PieceWriter = std::function<error::Result<void, error::IoError>(std::string_view)>;
/// What makes a file's bytes and can fail on its own: hands them, in order, to the writer it is
/// given, and gives the first failure, the writer's or its own.
using CheckedProducer = std::function<error::Result<void, error::IoError>(const PieceWriter&)>;

/// The end of a `write_atomic_then_flush`: the flush of the folder that makes the rename
/// durable, running on a thread of its own. `wait` (or the end of the last copy) waits for it.
class FolderFlush {
 public:
  FolderFlush() = default;
  /// Waits until the folder is flushed; at once when there is nothing to wait for.
  void wait() const;

 private:
  friend error::ErrorResult<FolderFlush> write_atomic_then_flush(const fs::path&, std::span<const std::string_view>);
  friend error::ErrorResult<FolderFlush> write_atomic_then_flush_from(const fs::path&, const CheckedProducer&);
  // The flush of `dir`, started on a thread of its own (here, at once, when none can start),
  // after `replaced` (the file the rename replaced, held open; -1 for none) is closed.
  static FolderFlush beside(const fs::path& dir, int replaced);
  struct Flush;
  std::shared_ptr<Flush> flush_;
};

/// `write_atomic`, except that the flush of the folder after the rename runs beside the
/// caller: the file is whole under its name on return, durable once the result is waited for.
error::ErrorResult<FolderFlush> write_atomic_then_flush(const fs::path& path, std::string_view bytes);

/// The same, the file's bytes given in pieces written one after the other.
error::ErrorResult<FolderFlush> write_atomic_then_flush(const fs::path& path, std::span<const std::string_view> pieces);
error::ErrorResult<FolderFlush> write_atomic_then_flush(const fs::path& path, std::span<const std::string> pieces);

/// `write_atomic_then_flush` of the bytes `produce` hands over, written as they come (a large
/// file is never held whole). Failure: the first failure of `produce` or of a write (an escaping
/// exception is one), the temporary removed and the target left as it was.
error::ErrorResult<FolderFlush> write_atomic_then_flush_from(const fs::path& path, const CheckedProducer& produce);

/// Writes `value` indented by two spaces, followed by "\n", through `write_atomic`.
/// Failure: a `Json` error when the value cannot be written, or the error of `write_atomic`.
error::ErrorResult<void> write_json_pretty(const fs::path& path, const json::Value& value);
/// Writes `value` in compact form, followed by "\n", through `write_atomic_from`: the text goes
/// out as it is made, never held whole. Failure: the error of `write_atomic_from`.
error::ErrorResult<void> write_json_compact(const fs::path& path, const json::Value& value);

/// The error `code` of an open of `path` that does not follow a link: a link in the path's place
/// is said to be one ("a symbolic link, not followed"), any other error is the system's.
error::IoError unfollowed_error(const fs::path& path, int code);

/// Nothing when the open file `fd` is a regular file. Failure: EISDIR for a folder, "not a
/// regular file" for a pipe, a device or a socket, or the error of `fstat`.
error::Result<void, error::IoError> check_regular(int fd);

/// Opens the file at `path` for reading when it is a regular file (a link is followed): a pipe,
/// a device or a folder in its place is refused at once, never waited on. The descriptor is the
/// caller's to close. Failure: the system's error (ENOENT for a missing file, EISDIR for a
/// folder), or "not a regular file".
error::Result<int, error::IoError> open_regular(const fs::path& path);

/// The bytes of the whole regular file at `path` (`open_regular`), as they are.
/// Failure: as `open_regular`, or the error of the read.
error::Result<std::string, error::IoError> read_bytes(const fs::path& path);

/// The whole file at `path` as UTF-8 text (`read_bytes`). Failure: the system's error (a folder
/// included), "not a regular file", or "stream did not contain valid UTF-8".
error::Result<std::string, error::IoError> read_text(const fs::path& path);

/// The JSON value of the whole file at `path`. Failure: "cannot read {}: {}" or
/// "{}: invalid JSON: {}".
error::Result<json::Value> read_json(const fs::path& path);

/// The parent folder of `path`, or "." when it has none (a bare name, a root, an empty path).
fs::path parent_dir(const fs::path& path);

/// Flushes the folder `dir` so that a name made or renamed in it is durable; a folder that
/// cannot be flushed changes nothing: the file itself is whole either way.
void flush_folder(const fs::path& dir);

// ---------------------------------------------------------------------------------------
// Descriptors

/// Closes a descriptor on every path out of a scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  /// Closes the descriptor held, then holds `next`.
  void reset(int next = -1);

 private:
  int fd_;
};

/// Writes the whole of `bytes` to `fd`, retrying interrupted and short writes.
/// Failure: the operating system's error.
error::Result<void, error::IoError> write_all(int fd, std::string_view bytes);

/// Writes the whole of `bytes` to `fd` from `offset` on, retrying interrupted and short writes;
/// the descriptor's own position stays. Failure: the operating system's error.
error::Result<void, error::IoError> write_all_at(int fd, std::uint64_t offset, std::string_view bytes);

/// Exactly `size` bytes of `fd` from `offset` into `out`, retrying interrupted and short reads.
/// Failure: the operating system's error, or one that says the file ends first.
error::Result<void, error::IoError> read_at(int fd, std::uint64_t offset, char* out, std::size_t size);

/// At most `most` bytes of `fd` from its position, fewer where it ends first, retrying
/// interrupted and short reads: bounded even when the file grows while it is read.
/// Failure: the operating system's error.
error::Result<std::string, error::IoError> read_up_to(int fd, std::size_t most);

/// Opens a new file in `dir` for reading and writing (mode 0600) that has no name: its room goes
/// back to the system when the descriptor is closed, on every path out. Where the file system
/// makes no such file, a temporary name of `write_atomic`'s form is removed at once.
/// Failure: the operating system's error.
error::Result<int, error::IoError> open_unnamed(const fs::path& dir);

/// Everything left to read from `fd`. Failure: the operating system's error.
error::Result<std::string, error::IoError> read_all(int fd);

/// The whole of a regular file mapped read-only, as long as the object lives: its pages are the
/// system's cached ones, not copied into fresh memory. Truncating the file while it is mapped
/// is not allowed for (as for any mapped file).
class MappedFile {
 public:
  /// Maps the file at `path` (a link is followed unless `follow_links` is false), with its state
  /// as `fstat` read it. Failure: the system's error, or `EINVAL` for a file that is not regular.
  static error::Result<MappedFile, error::IoError> open(const fs::path& path, bool follow_links = true);
  MappedFile(MappedFile&& o) noexcept : data_(o.data_), size_(o.size_), state_(o.state_) { o.data_ = nullptr; }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  MappedFile& operator=(MappedFile&&) = delete;
  ~MappedFile();
  std::string_view bytes() const { return {static_cast<const char*>(data_), size_}; }
  const struct stat& state() const { return state_; }

 private:
  MappedFile(void* data, std::size_t size, const struct stat& state) : data_(data), size_(size), state_(state) {}
  void* data_ = nullptr;  // none for an empty file
  std::size_t size_ = 0;
  struct stat state_ {};
};

/// Creates `dir` and its missing parents. Failure: the operating system's error.
error::Result<void, error::IoError> make_dirs(const fs::path& dir);

// ---------------------------------------------------------------------------------------
// Locks

/// What a flock(2) lock leaves to the other open files meanwhile: shared locks of their own, or
/// none.
enum class LockKind { Shared, Exclusive };

/// Waits for the `kind` lock of the open file `fd`; a wait a signal interrupts is taken up again.
/// Failure: the operating system's error.
error::Result<void, error::IoError> lock_fd(int fd, LockKind kind);

/// Takes the exclusive lock of the open file `fd` when no other open file holds one, without
/// waiting. Result: whether it was taken.
bool try_lock_fd(int fd);

/// Releases the lock the open file `fd` holds, if any.
void unlock_fd(int fd);

/// An exclusive lock held on a lock file for the object's lifetime. The lock belongs to the
/// open file, so two holders in one process exclude each other.
class LockFile {
 public:
  /// Creates the folder and the file (mode 0600, never truncated, no link followed) and waits
  /// for the lock. Failure: the operating system's error, its text led by the file's name and
  /// the step ("drafts.lock: cannot take the lock: …"; "cannot make its folder", "cannot open
  /// the lock").
  static error::Result<LockFile, error::IoError> take(const fs::path& path);
  LockFile(LockFile&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  LockFile& operator=(LockFile&&) = delete;
  LockFile(const LockFile&) = delete;
  ~LockFile();

 private:
  explicit LockFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// ---------------------------------------------------------------------------------------
// Files named from outside (a repository's tree, an archive)

/// Why `rel` ("/"-separated) may not be written below a folder: empty, absolute, a NUL byte, or a
/// component that is empty, ".", ".." or ".git" in any case; none when every component is a plain
/// name. Never fails.
std::optional<std::string> unplain(std::string_view rel);

/// Why `write_below` wrote nothing: the name is not plain, a folder on the way could not be opened
/// or made (a link there included), or the file could not be written.
struct BelowFailure {
  enum class At { Name, Folder, File };
  At at = At::Name;
  std::string why;  // the reason of `unplain`, or the system's error
  /// "{rel}: {why}" where the name is refused, else "cannot write {rel}: {why}".
  std::string text(std::string_view rel) const;
};

/// The text `write_below` fails with for `rel` when it is not made of plain names (a caller that
/// refuses a name before reading its bytes says the same); none when it is.
std::optional<std::string> refused_name(std::string_view rel);

/// Writes `bytes` as the file `rel` below `folder` (made when missing), replacing it: every
/// component a plain name (`unplain`), each folder on the way opened from the one before without
/// following a link (made mode 0755 when missing), the file created without following one (0644).
/// Nothing is written for a name that is not plain. Failure: what stopped it (`BelowFailure`).
error::Result<void, BelowFailure> write_below(const fs::path& folder, std::string_view rel, std::string_view bytes);

/// Marks `rel` below `folder` as removed for a copy-on-write layer whose writes land in `folder`
/// (a character device numbered 0, 0, replacing what `rel` was there), so that the view it
/// covers shows no file at `rel`; the folders on the way are opened and made as `write_below`
/// does. Failure: what stopped it (`BelowFailure`), a folder at `rel` among them.
error::Result<void, BelowFailure> remove_in_layer_below(const fs::path& folder, std::string_view rel);

/// What `private_folder` does with what a folder holds already.
enum class Held { Kept, Dropped };
/// The folder at `path` made this user's own before a command writes in it: made (mode 0700,
/// with its missing parents) when missing; when there, removed with all it holds first
/// (`Dropped`), or its mode set back to 0700 and a `.git` at its top removed, never followed
/// (`Kept`). Failure: "{path}: {why}" for a link or a non-folder there, a folder of another
/// user, or the system's error.
error::ReasonResult<void> private_folder(const fs::path& path, Held held);

/// A private folder (mode 0700) in the system's temporary folder (its links resolved), named
/// `prefix` and six random characters; removed with everything in it when its owner lets it go.
class TempFolder {
 public:
  /// Makes one. Failure: the system's reason.
  static error::ReasonResult<TempFolder> make(std::string_view prefix);
  TempFolder(TempFolder&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  TempFolder& operator=(TempFolder&&) = delete;
  ~TempFolder();
  const fs::path& path() const { return path_; }

 private:
  explicit TempFolder(fs::path p) : path_(std::move(p)) {}
  fs::path path_;
};

}  // namespace vintrel_core::file
