// How the review journals touch the run folder: appends through the shared locked appender to
// journals created private to their owner, and the lock files that make a read-decide-append
// one step across processes.
#pragma once

#include <filesystem>
#include <vector>

#include "core/journal.hpp"
#include "core/json.hpp"
#include "core/review/run.hpp"

namespace vintrel_core::review {

/// Appends `value` as one line of the journal at `path` (the locked appender of the workspace),
/// creating the journal with mode 0600 when it is missing. Failure: `Core`.
Result<void> append_private(const fs::path& path, const json::Value& value);

/// Every non-blank line of the journal at `path` (`journal::read_jsonl`). Failure: `Core`, the
/// system's error said of the file and of the read.
Result<std::vector<journal::JsonlLine>> read_lines(const fs::path& path);

/// An exclusive flock(2) held on a lock file of the run folder for the object's lifetime.
/// The lock belongs to the open file, so two holders in one process exclude each other.
class LockFile {
 public:
  /// Creates the folder and the file (mode 0600, never truncated) and waits for the lock.
  /// Failure: `Core` with the I/O error.
  static Result<LockFile> take(const fs::path& path);
  LockFile(LockFile&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  LockFile& operator=(LockFile&&) = delete;
  LockFile(const LockFile&) = delete;
  ~LockFile();

 private:
  explicit LockFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace vintrel_core::review
