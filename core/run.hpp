// The run folder of one change: its fixed members, the claims of short identifiers that
// several processes may make at once, the progress journal "events.jsonl", and the small
// naming helpers (`sanitize`, `repo_key`, `now_iso`) that the rest of the system shares.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"

namespace vintrel_core::records {
class Codec;
}

namespace vintrel_core::run {

namespace fs = std::filesystem;

/// The run folder and the paths of its members; holds nothing but the folder's path.
class RunPaths {
 public:
  explicit RunPaths(fs::path dir) : dir_(std::move(dir)) {}

  const fs::path& dir() const { return dir_; }
  fs::path sections() const { return dir_ / "sections"; }
  fs::path executions() const { return dir_ / "executions"; }
  fs::path ids() const { return dir_ / "ids"; }
  fs::path events() const { return dir_ / "events.jsonl"; }
  fs::path drafts() const { return dir_ / "drafts.jsonl"; }
  fs::path facts() const { return dir_ / "facts.json"; }
  fs::path member(std::string_view name) const { return dir_ / name; }

  /// Creates "sections" and "executions" (and the run folder) when missing.
  /// Failure: an `Io` error.
  error::Result<void, error::Error> ensure() const;

  /// The file of the execution `id` in "executions": `sanitize(id)` + ".json". Pure.
  fs::path execution(std::string_view id) const;

  /// Claims the next execution id ("X-n") by creating its empty file exclusively.
  /// Failure: an `Io` error, or `Tool` "cannot allocate an execution id" after 1000 attempts.
  error::Result<std::string, error::Error> claim_execution() const;

  /// Claims the next draft id ("D-n"), above every id of "drafts.jsonl" and of "ids/", by
  /// creating its empty marker in "ids/" exclusively. Failure: an `Io` error, the journal's
  /// read error, or `Tool` "cannot allocate a draft id" after 1000 attempts.
  error::Result<std::string, error::Error> claim_draft_id() const;

  /// Appends one event to "events.jsonl" (see `run::append_event`).
  error::Result<void, error::Error> append_event(std::string_view kind,
                                                 const json::Value& data) const;

 private:
  fs::path dir_;
};

/// Appends to `journal` the flat event {"ts": now_iso(), "kind": kind, ...data} where the
/// data's own members "ts", "at" and "kind" are dropped. Failure: the appender's error.
error::Result<void, error::Error> append_event(const fs::path& journal, std::string_view kind,
                                               const json::Value& data);

/// The current UTC time as "YYYY-MM-DDThh:mm:ss.mmmZ" (milliseconds truncated).
std::string now_iso();

/// `text` made into one path component: ASCII letters, digits, "-", "." and "_" kept, every
/// other character replaced by "-" (none right after a "-"), "-" and "." trimmed from both
/// ends, at most 100 characters, "_" when nothing is left. Never empty.
std::string sanitize(std::string_view text);

/// The key of a repository under the runs folder: "local-{}-{}" with the sanitised last
/// component of the canonical root and 12 hexadecimal digits of the SHA-256 of its path
/// (the root unchanged when it cannot be resolved).
std::string repo_key(const fs::path& root);

/// With a repository name: "{}-{}", the sanitised name and 8 hexadecimal digits of the
/// SHA-256 of the canonical root. Without one, as `repo_key(root)`.
std::string repo_key(const std::optional<std::string>& name, const fs::path& root);

// ---------------------------------------------------------------------------------------
// The facts file: {"run": RunRecord, "facts": [FactRecord...]}. Each record is declared on
// the typed-record engine: `records::write` gives its JSON value.

/// The forge of a run: "github" or "gitlab", the display label of the change, its address.
struct ForgeLink {
  std::string name;
  std::string label;
  std::optional<std::string> url;

  /// Keys "name", "label", "url" (null when absent).
  static const records::Codec& describe();
};

/// What a facts file says about its run.
struct RunRecord {
  std::string base;
  std::string head;
  std::optional<std::uint64_t> pr;
  std::optional<ForgeLink> forge;
  std::optional<std::vector<std::string>> profiles;
  std::optional<std::vector<std::string>> manual_checks;  // "manualChecks"
  std::string created_at;                                 // "createdAt", as `now_iso` gives
  std::string vintrel_version;                            // "vintrelVersion"

  /// Keys "base", "head", "pr" (null when absent), "forge", "profiles", "manualChecks" (each
  /// left out when absent), "createdAt", "vintrelVersion".
  static const records::Codec& describe();
};

/// The whole facts document. The facts are held in their written form (the fact model's
/// writer makes them), in the order their ids were assigned.
struct FactsFile {
  RunRecord run;
  std::vector<json::Value> facts;

  /// Keys "run", "facts".
  static const records::Codec& describe();
};

/// Checks a document before it is written: nothing, or the error that stops the write.
using DocumentCheck =
    std::function<error::Result<void, error::Error>(const json::Value& doc, std::string_view label)>;

/// Checks `file` with `check` (label "facts.json (about to be written)"), creates "sections"
/// and "executions", and writes "facts.json" with `fsutil::write_json_pretty`.
/// Result: the file's path. Failure: the check's error (nothing written) or an `Io` error
/// (an earlier "facts.json" stays whole).
error::Result<fs::path, error::Error> save_facts(const RunPaths& paths, const FactsFile& file,
                                                 const DocumentCheck& check);

/// `save_facts` checked against the embedded schema "fact".
error::Result<fs::path, error::Error> save_facts(const RunPaths& paths, const FactsFile& file);

}  // namespace vintrel_core::run
