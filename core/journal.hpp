// The JSONL journals of a run folder: one compact JSON value per line, appended under an
// exclusive lock after ending a torn last line, read whole under a shared lock, and judged line
// by line (a torn or unreadable line comes back with its reason instead of failing the read).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"

namespace vintrel_core::journal {

namespace fs = std::filesystem;

/// Appends `value` as one compact line under an exclusive lock on the journal, after ending a
/// torn last line. Creates the folder and the file (mode 0600, the user's alone) when missing.
/// Failure: a `Json` error (nothing touched) or an `Io` error; a write that fails midway (a full
/// disk) is cut off again, so that the journal ends where it ended before.
error::ErrorResult<void> append_jsonl(const fs::path& path, const json::Value& value);

/// A journal kept open for a series of appends, each made as `append_jsonl` makes one: under
/// the exclusive lock, after ending a torn last line. It is opened (its folder made) by the
/// first append, and again by the one after a failure. The appends of several threads go one
/// at a time; the journal closes with the appender.
class Appender {
 public:
  explicit Appender(fs::path path);
  ~Appender();
  Appender(const Appender&) = delete;
  Appender& operator=(const Appender&) = delete;

  /// Appends `values` as one compact line each, all in one write, so that a reader sees all of
  /// them or none. Failure: as `append_jsonl`.
  error::ErrorResult<void> append_all(std::span<const json::Value> values);
  error::ErrorResult<void> append(const json::Value& value) {
    return append_all(std::span<const json::Value>(&value, 1));
  }

  const fs::path& path() const { return path_; }

  /// Keeps the journal within `max_bytes` from the next append on: an append that would take it
  /// past the bound first drops its oldest lines, under the same lock, so that it keeps its
  /// newest whole lines within half the bound (a torn last line dropped with them), then writes.
  void keep_within(std::uint64_t max_bytes) { bound_ = max_bytes; }

  /// From the next append on, an append returns once its lines are on the disk (a power cut
  /// after it loses nothing of them); one the disk could not take is cut off again and fails.
  void flush_each() { flush_ = true; }

 private:
  error::Result<std::uint64_t, error::IoError> drop_oldest(std::uint64_t size);

  const fs::path path_;
  std::optional<std::uint64_t> bound_;
  bool flush_ = false;
  std::mutex mutex_;
  int fd_ = -1;
  // Where the journal ended after this appender's last write: one that still ends there ends
  // with that write's line end.
  std::optional<std::uint64_t> end_;
};

/// `append_jsonl` to a journal private to its owner: the missing folders are created with mode
/// 0700 and a missing journal with mode 0600 first; what exists is left as it is.
/// Failure: as `append_jsonl`, or the `Io` error of creating a folder or the journal.
error::ErrorResult<void> append_private(const fs::path& path, const json::Value& value);

/// `append_private` whose line is on the disk when it returns (`Appender::flush_each`), as is the
/// journal's name in its folder when this append made it: for the words of a reviewer or an
/// agent, which nothing else holds.
error::ErrorResult<void> append_private_on_disk(const fs::path& path, const json::Value& value);

/// `append_private` to a journal kept within `max_bytes` (`Appender::keep_within`).
error::ErrorResult<void> append_private_within(const fs::path& path, const json::Value& value, std::uint64_t max_bytes);

/// The whole content of the journal at `path`, read under a shared lock. The bytes are
/// returned as they are (a line may hold invalid UTF-8: `read_jsonl` judges each line).
/// Failure: the operating system's error (a missing file has the code ENOENT).
error::Result<std::string, error::IoError> read_journal(const fs::path& path);

/// One non-blank line of a journal as read.
struct JsonlLine {
  std::size_t line = 0;              // 1-based, blank lines counted
  json::Value value;                 // null when the line does not parse
  std::optional<std::string> error;  // why the line does not parse
};

/// Every non-blank line of the journal at `path`, in file order; a missing file gives an empty
/// list. A line that is not JSON (a torn last line, invalid UTF-8) comes back as a record with
/// an error; such a line other than the last is also reported as a warning.
/// Failure: an `Io` error when the file cannot be read.
error::ErrorResult<std::vector<JsonlLine>> read_jsonl(const fs::path& path);

/// Each line `read_jsonl` gives, handed to `take` in file order as it is read, so that a long
/// journal is never held whole as values. Failure: as `read_jsonl` (then `take` saw nothing).
error::ErrorResult<void> each_line(const fs::path& path, const std::function<void(JsonlLine&&)>& take);

/// Whether the open file `fd` is not empty and its last byte is not "\n". Leaves the file
/// position at the end. Failure: the operating system's error.
error::Result<bool, error::IoError> ends_torn(int fd);

}  // namespace vintrel_core::journal
