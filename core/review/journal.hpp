// How the review journals touch the run folder: appends through the shared locked appender to
// journals created private to their owner, and the lock files that make a read-decide-append
// one step across processes.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "core/file.hpp"
#include "core/journal.hpp"
#include "core/json.hpp"
#include "core/review/run.hpp"

namespace vintrel_core::review {

/// Appends `value` as one line of the journal at `path` (the locked appender of the workspace),
/// creating the journal with mode 0600 when it is missing; the line is on the disk when it
/// returns. Failure: `Core`.
Result<void> append_private(const fs::path& path, const json::Value& value);

/// Every non-blank line of the journal at `path` (`journal::read_jsonl`). Failure: `Core`, the
/// system's error said of the file and of the read.
Result<std::vector<journal::JsonlLine>> read_lines(const fs::path& path);

/// Each line `read_lines` gives, handed to `take` as it is read (`journal::each_line`).
/// Failure: as `read_lines`.
Result<void> each_line(const fs::path& path, const std::function<void(journal::JsonlLine&&)>& take);

/// Warns that line `line` of the journal at `path` was skipped: JSON, but not `what` ("a draft")
/// for `why`. What a hand or another writer made of a line is said, never dropped without a word.
void warn_skipped(const fs::path& path, std::size_t line, std::string_view what, std::string_view why);

/// The exclusive lock of the lock file at `path` of the run folder, held as long as the value
/// (`file::LockFile`). Failure: `Core` with the I/O error.
Result<file::LockFile> take_lock(const fs::path& path);

}  // namespace vintrel_core::review
