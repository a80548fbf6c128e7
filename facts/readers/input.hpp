// What every report reader shares: one report loaded into memory (`ReaderInput`, read from a
// folder without leaving it), the context a batch of reports is read in, a read report with
// its input (`Parsed`), and the number forms of computed fact data.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/model.hpp"
#include "facts/changes.hpp"
#include "facts/fact_build/fact_build.hpp"
#include "facts/suppressions.hpp"

namespace vintrel_facts::readers {

using changes::FileChange;
using vintrel_core::json::Value;
using vintrel_core::model::FactDraft;
using vintrel_core::model::FactKind;
using vintrel_core::model::Format;

/// Which side of the change a report describes.
enum class Side { Base, Head };

/// The largest report file `ReaderInput::read` loads: 256 MiB.
inline constexpr std::uint64_t kMaxReportBytes = 268435456;

/// One report: in memory, or opened to be read from its file as it is parsed.
struct ReaderInput {
  std::string path;                 // as the caller gave it, or a name beginning with "<" for a command's output
  std::string text;                 // UTF-8 without a byte order mark (from Latin-1 when an XML declaration
                                    // names it), invalid sequences replaced by U+FFFD
  std::optional<std::string> note;  // the provider runner's own text; no reader reads it
  bool stale = false;
  std::optional<Side> side;
  std::optional<std::string> file;  // the changed file a per-file provider run was made for
  // The files that run compared as one schema, `file` among them (at head, at base when removed);
  // empty: `file` alone.
  std::vector<std::string> schema_files;
  // That run compared `file` apart from the other changed files among them: only the changes
  // placed on `file` are its.
  bool schema_apart = false;
  std::optional<std::string> job;  // the CI job whose artifacts hold it: its reports are one run
  // Absolute: where the files it names lie when not in the context's folder (the folder a
  // command's writes in its tree landed in); their paths are still the tree's.
  std::optional<std::string> folder;
  // Set by `open`: the folder `path` lies in, read from there as the report is parsed; `text`
  // is then empty. The text of such a report is never all held at once by the readers that
  // read it in pieces, and held by the others only while they parse it.
  std::optional<std::string> from;
  std::uint64_t bytes = 0;  // set by `open`: the size of the file

  /// Loads `path` (relative to `root`) when it resolves inside `root`, is a regular file and
  /// holds at most `kMaxReportBytes`. Failure: "{}: missing, or resolves outside the tree",
  /// "{}: not a regular file", "{}: {} bytes, over the {}-byte cap", or the system error.
  static vintrel_core::error::ErrorResult<ReaderInput> read(std::string_view root, std::string_view path);
  /// `path` checked as `read` checks it, its text left in the file (`from`). Failure: as `read`'s.
  static vintrel_core::error::ErrorResult<ReaderInput> open(std::string_view root, std::string_view path);
  /// The whole text: the one held, or the file's read as `read` reads it.
  vintrel_core::error::ErrorResult<std::string> whole() const;

  /// What `path` (relative to `root`) holds, told without loading it: its bytes and the start
  /// tags of its elements named `element` (`xml::ElementCount`), read as `read` would load it.
  /// Failure: as `read`'s.
  struct Measure {
    std::uint64_t bytes = 0;
    std::uint64_t elements = 0;
  };
  static vintrel_core::error::ErrorResult<Measure> measure(std::string_view root, std::string_view path,
                                                           std::string_view element);

  /// The source path of a fact about this report: its path, "." for a command's output.
  std::string source_path() const;
};

/// The text of a report handed over in pieces, as `ReaderInput::read` holds it whole: the text
/// an input holds, or its file read a piece at a time, decoded as it goes.
class Pieces {
 public:
  explicit Pieces(const ReaderInput& input);
  ~Pieces();
  Pieces(const Pieces&) = delete;
  Pieces& operator=(const Pieces&) = delete;

  /// The next piece, valid until the next call; empty at the end, or once the file could not
  /// be read further (then `failure` says why).
  std::string_view next();
  /// Why the file could not be read to its end; nothing while it could.
  const std::optional<vintrel_core::error::Error>& failure() const { return failure_; }
  /// The pieces as a source of `json::Cursor`.
  vintrel_core::json::Source source();

 private:
  friend bool each_line(Pieces& pieces, const std::function<bool(std::string_view line)>& each);
  struct File;
  const ReaderInput& input_;
  std::unique_ptr<File> file_;
  bool started_ = false;
  std::optional<vintrel_core::error::Error> failure_;
};

/// Gives `each` the lines of `pieces` (split at line feeds, without them), each whole however
/// the pieces cut it, until it returns false or the text ends; false when `each` stopped it.
/// A line of more than `tuning::kReportLineBytes` ends the reading unread, the failure of
/// `pieces` then "a line of more than {} bytes at line {}: not read".
bool each_line(Pieces& pieces, const std::function<bool(std::string_view line)>& each);

/// The category of a changed path ("code", "tests", "docs", …).
using Classify = std::function<std::string(std::string_view path)>;

/// What the readers of one batch may read besides the reports; never changed by them.
struct ReaderContext {
  std::string folder;  // absolute: the folder report paths are relative to
  /// The folder below `folder` ("/"-separated) the command whose reports these are ran in, from
  /// which a tool may write its paths; empty: `folder` itself.
  std::string cwd;
  /// The lines of each changed file (by path) where the change's comments silencing the command's
  /// linter were made inert for its run: a result on the lines one silenced (its own and the one
  /// below, up to where the linter is turned back on, or the whole file) is one it silenced.
  std::map<std::string, std::vector<suppressions::Inert>> inert;
  /// Absolute: other folders whose files stand for the repository's (a provider's scratch
  /// copies and worktrees); a report path inside one is read relative to it.
  std::vector<std::string> trees;
  std::string collector;
  FactKind kind = FactKind::Unavailable;
  vintrel_core::model::Config config = vintrel_core::model::Config::make_default();
  std::optional<std::map<std::string, vintrel_core::model::MetricConfig>> metrics;
  std::vector<FileChange> changes;
  std::vector<std::string> tracked;         // files tracked at head
  Classify classify;                        // empty: every path is "code"
  std::optional<std::string> missing_base;  // why no base-side report exists
  // The tool whose absence left no base-side report, when that is why.
  const vintrel_core::tools::ToolSpec* missing_base_tool = nullptr;
  std::optional<std::string> base_rev;  // the revisions the reports describe, when known
  std::optional<std::string> head_rev;
  /// The text of a repository path at a revision; nothing when it cannot be read there.
  std::function<std::optional<std::string>(const std::string& rev, const std::string& path)> read_at;
  std::optional<std::string> run_dir;  // the run folder, absent outside a run
  /// A module-graph provider's ownership test on a changed path; empty: every path is owned.
  std::function<bool(std::string_view path)> owns;
  /// Set when a visual provider's screens were not chosen from the change, with why.
  bool untargeted = false;
  std::optional<std::string> targeting_reason;

  /// The category of `path`; "code" without a classifier.
  std::string category(std::string_view path) const;
};

/// A context for reading reports outside a collector run: the default configuration, the
/// kind's name as collector name, no changed or tracked file, every path "code".
ReaderContext bare_reader_ctx(std::string folder, FactKind kind);

/// One report that was read: its value and its input.
template <class T>
struct Parsed {
  T value;
  const ReaderInput* input = nullptr;
};

/// A computed decimal as fact data writes it: an integer when whole and below 2^53 in
/// magnitude, a float otherwise, null when not finite.
Value decimal(double d);

/// The share `part` of `whole` in percent, rounded half up to one decimal (`whole` > 0).
double percent(double part, double whole);

/// The unavailable fact of a batch: `ctx`'s collector and kind, status "unavailable".
FactDraft unavailable(const ReaderContext& ctx, std::string reason, std::string source_path,
                      const vintrel_core::tools::ToolSpec* missing = nullptr);

}  // namespace vintrel_facts::readers
