/*
 * Puts the shared journal and lock-file primitives behind the review module's `Result`. A failure
 * that carries a system error is rebuilt to name the file and the attempted operation, while other
 * journal failures are passed on as they came.
 */
#include "core/review/journal.hpp"

#include "core/file.hpp"
#include "core/journal.hpp"
#include "core/log.hpp"
#include "core/path.hpp"

namespace vintrel_core::review {

namespace {

// The system's error `e`, said of the file at `path` and of what was done to it.
ReviewError named(const fs::path& path, std::string_view operation, error::IoError e) {
  return ReviewError(error::Error(std::move(e).said_of(path.filename().string(), operation)));
}

}  // namespace

Result<void> append_private(const fs::path& path, const json::Value& value) {
  if (auto r = journal::append_private_on_disk(path, value); !r) {
    // `io` points into `r`, so the error is copied into `named` while `r` is still alive.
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

Result<void> each_line(const fs::path& path, const std::function<void(journal::JsonlLine&&)>& take) {
  // Lines handed to `take` before a read failure stay handled; a caller that collects them must
  // discard its partial result on failure.
  if (auto r = journal::each_line(path, take); !r) {
    if (const auto* io = r.error().io()) return named(path, "cannot read", *io);
    return ReviewError(std::move(r).error());
  }
  return {};
}

void warn_skipped(const fs::path& path, std::size_t line, std::string_view what, std::string_view why) {
  log::warn(log::Module::Review, path::to_posix(path) + ": line " + std::to_string(line) + " is not " +
                                     std::string(what) + " (" + std::string(why) + "): skipped");
}

Result<file::LockFile> take_lock(const fs::path& path) {
  auto held = file::LockFile::take(path);
  if (!held) return ReviewError(error::Error(std::move(held).error()));
  // The returned value owns the lock: the caller must keep it in a variable until its append is
  // done.
  return std::move(held).value();
}

}  // namespace vintrel_core::review
