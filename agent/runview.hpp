// The run view: `view.json` of a run folder assembled from its skeleton (or an earlier view),
// recorded executions, question threads, the agent's finish record and sections, merged,
// validated and repaired, written when renderable, and logged in `view.log.jsonl`.
#pragma once

#include <ostream>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "view/assemble.hpp"
#include "view/repair.hpp"
#include "view/skeleton/files.hpp"
#include "view/skeleton/write.hpp"

namespace vintrel_agent::runview {

namespace fs = std::filesystem;
using vintrel_core::error::Failure;
using vintrel_core::error::Result;
using vintrel_core::json::Value;
using vintrel_view::assemble::Section;

/// A file that quoted code cites and that was not read for the check, and why ("it is a binary
/// file", ...).
struct UnreadFile {
  std::string path;
  std::string why;
  bool operator==(const UnreadFile&) const = default;
};

/// The outcome of one assembly: merge steps, the validation before repair, the repair.
struct Assembled {
  std::vector<vintrel_view::merge::MergeStep> steps;
  std::vector<vintrel_view::diagnostics::Diagnostic> diagnostics;
  vintrel_view::repair::RepairOutcome outcome;
  /// The merged document before repair, only when asked for.
  std::optional<Value> merged;
  /// When set, the entries of the view's `files` as their compact texts, held apart from
  /// `outcome.view`, whose `files` is an empty list.
  std::shared_ptr<const std::vector<std::string>> files_apart;
  /// Why the code the sections quote was not checked, when it could not be read.
  std::optional<std::string> quotes_unchecked;
  /// The files quoted code cites that could not be read, each with why: their quotes stand
  /// unjudged.
  std::vector<UnreadFile> quotes_unread;
};

struct Parts {
  Assembled assembled;
  std::vector<std::string> sections;
};

/// The JSON value of a file; nothing when it does not exist. Failure: "cannot read {}: {}" or
/// "{}: invalid JSON: {}".
Result<std::optional<Value>> read_json(const fs::path& path);

/// What the review server keeps of a run between calls, made whole by the server from one
/// reading of the folder, so that the assembly reads none of it again.
struct Kept {
  /// The base document of the folder as `base_document` gives it.
  std::shared_ptr<const std::pair<Value, bool>> base;
  /// The ids of facts.json's facts; nothing when the run has none.
  std::optional<std::unordered_set<std::string>> fact_ids;
  /// Folders of the repository to read quoted code from when run.json names none that opens.
  std::vector<fs::path> repositories;
  /// The members of the merged document the caller keeps (`Assembled::merged`); all when absent.
  std::optional<std::vector<std::string>> merged_members;
  /// A checked document close to the one the assembly merges (`MergeContext::near`).
  std::shared_ptr<const vintrel_view::rules::KeptCheck> near;
};

/// What a caller already holds of the run's files: nothing (the assembly reads the folder),
/// the skeleton it has just written, or what the review server keeps of the run.
using Held = std::variant<std::monostate, vintrel_view::skeleton::Written, Kept>;

/// Rebuilds the view of `run` for `cause`: nothing when there is no skeleton nor view. Holds
/// an exclusive lock on the run's view for the whole read-merge-write.
Result<std::optional<Assembled>> rebuild(const fs::path& run, std::string_view cause, Held held = {});
/// `rebuild`, giving the parts of its assembly; `keep_merged` keeps the merged document beside
/// the repaired one.
Result<std::optional<Parts>> rebuild_parts(const fs::path& run, std::string_view cause, bool keep_merged,
                                           Held held = {});

/// Adds to the object `into` what the assembly `a` changed, in this order: `replaced` and
/// `downgraded` (the repair's records) and `merge` ({ `steps` }).
void put_changes(const Assembled& a, Value& into);

/// The most entries each list of a line of `view.log.jsonl` keeps, and the most bytes the log
/// holds (past it, its oldest lines go first, to half of it).
inline constexpr std::size_t kLoggedChanges = 100;
inline constexpr std::uint64_t kViewLogBytes = 2ull << 20;

/// `put_changes` as `view.log.jsonl` keeps it: at most `kLoggedChanges` entries in each list,
/// the merge steps that changed something (any action but "added") before the items added as
/// written, in their order; when a list was cut, a last member `cut` gives how many entries
/// each cut list left out ({"steps": 5900}).
void put_logged_changes(const Assembled& a, Value& into);
/// The claims the assembly `a` downgraded: the repair's, and the merge's own (provenance,
/// misquoted code).
std::size_t downgrades(const Assembled& a);

/// One assembly without writing anything; `give_up` lets repair work on the merged document.
Result<std::optional<Parts>> assemble_parts(const fs::path& run, bool give_up, Held held = {});

/// The agent's sections present in `sections/`, in the view schema's order.
Result<std::vector<Section>> sections(const fs::path& run);

/// The facts of facts.json; nothing when it is absent.
Result<std::optional<std::vector<Value>>> facts(const fs::path& run);
/// The text ids of the facts (`vintrel_view::fact_ids`); nothing when the facts are absent or
/// unreadable.
std::optional<std::unordered_set<std::string>> fact_ids(const fs::path& run);

struct FingerprintEntry {
  std::string name;
  std::uint64_t mtime_ns = 0;
  std::uint64_t size = 0;
  auto operator<=>(const FingerprintEntry&) const = default;
};
/// What a holder of an assembled view compares to tell whether anything it read changed.
std::vector<FingerprintEntry> fingerprint(const fs::path& run);

// --- the base document -----------------------------------------------------------------

/// skeleton.json, else view.json, else nothing.
Result<std::optional<Value>> load_skeleton(const fs::path& run);
/// agent.json says `status` "done".
bool agent_finished(const fs::path& run);
/// The recorded executions in the view's form, by number.
std::vector<Value> executions(const fs::path& run);
/// The base document and whether it rests on a skeleton (or view) of the folder; `skeleton`,
/// when given, stands for the folder's skeleton.json; `changed`, when given, tells whether the
/// document read was changed.
Result<std::pair<Value, bool>> base_document(const fs::path& run, std::optional<Value> skeleton = std::nullopt,
                                             bool* changed = nullptr);
/// The reviewer's question threads of threads.jsonl; `paths` are the view's file paths.
std::vector<Value> threads(const fs::path& run, const std::unordered_set<std::string>& paths);

// --- the repository --------------------------------------------------------------------

/// The texts at the run's two commits of the files the sections quote code from; nothing when
/// no code is quoted or nothing can be read. The repository is found in the folders of run.json,
/// else in `repositories`; `unchecked`, when given, is told why quoted code could not be read at
/// all, and `unread` which cited files were not read, and why: a file that is not one of the
/// view's, a path not read from the repository, a binary file (judged by no text), a file at
/// neither commit.
std::optional<std::unordered_map<std::string, vintrel_view::assemble::CodeVersions>> code_files(
    const fs::path& run, const Value& document, const std::vector<Section>& sections,
    const std::vector<fs::path>& repositories = {}, std::string* unchecked = nullptr,
    std::vector<UnreadFile>* unread = nullptr);

/// One file of the view with its whole diff. Failure: the texts of the steps ("{} is not a
/// file of this view", "the view names no base commit", ...).
Result<Value> file_diff(const fs::path& repo, const fs::path& run, const std::string& path);
/// The same over documents the caller has read: `doc` the run's skeleton (or view), `facts`
/// facts.json as `read_json` reads it; each line's code cut as the review shows it, or whole.
Result<Value> file_diff(const fs::path& repo, const Value& doc, const Result<std::optional<Value>>& facts,
                        const std::string& path,
                        vintrel_view::skeleton::files::LineCode code = vintrel_view::skeleton::files::LineCode::Shown);

/// `file_diff` of the run folder `run`, written to `out` as git's diff of the file is read (never
/// held whole): the compact text of its entry, then a line feed; nothing is written on failure
/// before git has begun.
Result<void> write_file_diff(const fs::path& repo, const fs::path& run, const std::string& path, std::ostream& out);

/// Whether a path given from outside may be read through git: relative, without "..", not
/// secret-looking, without a NUL byte (a name git knows may hold any other).
bool readable_path(std::string_view path);

}  // namespace vintrel_agent::runview
