// File conventions shared by every writer and reader of a run folder: atomic whole-file
// replacement, locked append-only JSONL journals and their readers, containment tests for
// paths from outside, and `Matcher`, the one compiled form of a list of globs.
#pragma once

#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"

namespace re2 {
class RE2;
}

namespace vintrel_core::fsutil {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------
// Whole files and journals

/// Replaces the file at `path` with exactly `bytes`: a temporary sibling ".tmp" + six random
/// letters or digits (mode 0600), flushed to stable storage, renamed over the target. First
/// removes the temporaries that killed writers left in the folder: regular files of that name
/// form, owned by this user, untouched for a minute (a live writer's file is younger).
/// Failure: an `Io` error; the temporary file is removed and the target is left as it was.
error::Result<void, error::Error> write_atomic(const fs::path& path, std::string_view bytes);

/// Writes `value` indented by two spaces, followed by "\n", through `write_atomic`.
/// Failure: a `Json` error when the value cannot be written, or the error of `write_atomic`.
error::Result<void, error::Error> write_json_pretty(const fs::path& path, const json::Value& value);

/// Appends `value` as one compact line under an exclusive lock on the journal, after ending a
/// torn last line. Creates the folder and the file when missing.
/// Failure: a `Json` error (nothing touched) or an `Io` error.
error::Result<void, error::Error> append_jsonl(const fs::path& path, const json::Value& value);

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
error::Result<std::vector<JsonlLine>, error::Error> read_jsonl(const fs::path& path);

/// Whether the open file `fd` is not empty and its last byte is not "\n". Leaves the file
/// position at the end. Failure: the operating system's error.
error::Result<bool, error::IoError> ends_torn(int fd);

/// The JSON value of the whole file at `path`. Failure: "cannot read {}: {}" or
/// "{}: invalid JSON: {}".
error::Result<json::Value> read_json(const fs::path& path);

/// The parent folder of `path`, or "." when it has none (a bare name, a root, an empty path).
fs::path parent_dir(const fs::path& path);

// ---------------------------------------------------------------------------------------
// Paths

/// The canonical path of `rel` under `root` when it exists and lies inside the canonical root
/// (symbolic links resolved); nothing otherwise. Never fails.
std::optional<fs::path> inside_tree(const fs::path& root, const fs::path& rel);

/// Whether `path` (which need not exist yet) lies inside `root` once links are resolved: a
/// missing tail is judged by its deepest existing folder; ".." in the missing tail gives false.
bool within(const fs::path& root, const fs::path& path);

/// The leading folders of a glob pattern that hold no wildcard, joined with "/".
std::string static_prefix(std::string_view pattern);

/// Nothing when `pattern` compiles as a glob; otherwise
/// "error parsing glob '{}': {}" with the pattern and the reason.
std::optional<std::string> glob_error(std::string_view pattern);

/// The text of `path`, invalid UTF-8 replaced by U+FFFD.
std::string to_posix(const fs::path& path);

// ---------------------------------------------------------------------------------------
// Globs
//
// Dialect: case-sensitive; "*" and "?" never match "/"; "**" as a whole component matches any
// number of components (elsewhere it is a plain "*"); a backslash escapes the next character; "{a,b}" alternatives (an
// empty one allowed, no nesting); "[...]" classes with "!" or "^" negation and ranges; an
// unclosed "[" is an error.

/// One compiled glob.
class Glob {
 public:
  /// Compiles `pattern`. Failure: the reason alone ("unclosed character class; missing ']'").
  static error::Result<Glob, std::string> compile(std::string_view pattern);

  const std::string& pattern() const { return pattern_; }
  /// The anchored RE2 syntax the glob compiles to.
  const std::string& regex() const { return regex_; }
  /// Whether the whole of `path` matches (a path that is not UTF-8 is read with each
  /// ill-formed part as one character).
  bool matches(std::string_view path) const;

 private:
  std::string pattern_;
  std::string regex_;
  std::shared_ptr<const re2::RE2> re_;
};

/// Whether a matcher was built from no usable pattern.
enum class Empty { No, Yes };

/// A compiled set of globs, read-only after construction and safe to share between threads.
/// An empty matcher matches nothing.
class Matcher {
 public:
  /// A matcher that matches nothing.
  Matcher() = default;

  /// Builds the set from `globs`, in order. Failure: `Usage` "invalid glob set: {}".
  static error::Result<Matcher, error::Error> finish(std::vector<Glob> globs, Empty empty);

  /// Compiles every pattern it can; an invalid one is skipped with the warning
  /// "ignoring invalid glob {}: {}". Never fails; with no usable pattern it matches nothing.
  static Matcher lenient(std::span<const std::string> patterns);
  static Matcher lenient(std::span<const std::string_view> patterns);
  static Matcher lenient(std::span<const std::string* const> patterns);
  static Matcher lenient(std::initializer_list<std::string_view> patterns);

  bool empty() const { return empty_ == Empty::Yes || !set_; }
  /// Whether the matcher is not empty and one of its globs matches the whole of `path` (read
  /// as `Glob::matches` reads it).
  bool matches(std::string_view path) const;
  /// The indices (in build order) of the globs that match `path`, ascending.
  std::vector<std::size_t> matching(std::string_view path) const;
  /// The globs of the set, in build order.
  std::span<const Glob> globs() const;

 private:
  struct Set;
  std::shared_ptr<const Set> set_;
  Empty empty_ = Empty::Yes;
};

/// The strict build: the first pattern that does not compile fails the whole list with
/// `Usage` "invalid glob {}: {}"; an empty list gives an empty matcher.
error::Result<Matcher, error::Error> matcher(std::span<const std::string> patterns);
error::Result<Matcher, error::Error> matcher(std::initializer_list<std::string_view> patterns);

/// The lenient build under its other name.
Matcher tolerant_matcher(std::span<const std::string> patterns);

}  // namespace vintrel_core::fsutil
