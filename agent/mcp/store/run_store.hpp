// The state of one review server over one run folder: its folders and options, the locks that
// order the tools' work, the assembled view kept in memory while the run's files stay the same,
// and the run-folder writes the tools share. Every review tool is one member operation.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "agent/contract.hpp"
#include "agent/mcp/store/args.hpp"
#include "view/skeleton/files.hpp"
#include "agent/mcp/store/results.hpp"
#include "agent/mcp/store/run_files.hpp"
#include "agent/mcp/store/scenario_records.hpp"
#include "agent/mcp/tool.hpp"
#include "agent/runview.hpp"
#include "core/diff.hpp"
#include "core/error.hpp"
#include "core/file.hpp"
#include "core/idle_release.hpp"

namespace vintrel_agent::mcp::store {

namespace fs = std::filesystem;

/// What a section or an answer may cite.
struct KnownIds {
  /// The fact ids of facts.json; absent when the file is missing or unreadable.
  std::optional<std::unordered_set<std::string>> facts;
  /// The stems "X-n" of the execution records of `executions/`.
  std::set<std::string> executions;
};

/// The view a section is checked against: the run's view merged without that section, and the
/// steps of that merge.
struct SectionBase {
  Value document;
  std::vector<vintrel_view::merge::MergeStep> steps;
};
/// Its document is freed a member at a time.
void split_for_release(SectionBase& base, vintrel_core::parallel::IdleRelease& queue);

/// One file's diff as the diff tool pages it, kept between its pages: the answer's members
/// before the page's, the hunks as JSON, the lines cut to the length the review shows, and
/// what it was made from (`key`).
struct KeptDiff {
  std::string key;
  Value head = Value::object();
  Value hunks = Value::array();
  bool withheld = false;
};

/// A mutex that remembers a holder that left it by an exception: every later `acquire` then
/// answers nothing (the lock is released again at once).
class PoisonLock {
 public:
  class Guard {
   public:
    Guard(Guard&&) noexcept = default;
    Guard& operator=(Guard&&) = delete;
    ~Guard();

   private:
    friend class PoisonLock;
    Guard(PoisonLock& owner, std::unique_lock<std::mutex> lock);
    PoisonLock* owner_;
    std::unique_lock<std::mutex> lock_;
    int uncaught_;
  };
  /// Blocks until the lock is free; nothing when it is poisoned.
  std::optional<Guard> acquire();
  bool poisoned() const;

 private:
  std::mutex mu_;
  mutable std::mutex state_mu_;
  bool poisoned_ = false;
};

/// One assembly of the run's view, with the run fingerprint it was made from. Never changed
/// after it is built, apart from its once-filled validation slot. Of the merged document before
/// repair it holds what validate reads (`RunStore::held_run`).
class CachedView {
 public:
  CachedView(std::vector<runview::FingerprintEntry> fingerprint, runview::Parts parts)
      : fingerprint_(std::move(fingerprint)), parts_(std::move(parts)) {}
  const std::vector<runview::FingerprintEntry>& fingerprint() const { return fingerprint_; }
  const runview::Parts& parts() const { return parts_; }
  /// The served document: the repaired view.
  const Value& document() const { return parts_.assembled.outcome.view; }
  /// A copy of the stored validate result, when one is stored.
  std::optional<ValidateResult> validation() const;
  /// Stores `result` unless a result is stored already; answers a copy of the stored one.
  ValidateResult store_validation(ValidateResult result) const;
  /// Its documents are freed a member at a time.
  friend void split_for_release(CachedView& view, vintrel_core::parallel::IdleRelease& queue);

 private:
  std::vector<runview::FingerprintEntry> fingerprint_;
  runview::Parts parts_;
  mutable std::mutex validation_mu_;
  mutable std::optional<ValidateResult> validation_;
};

/// The state behind the tools of one server process; shared by every call.
class RunStore {
 public:
  RunStore(fs::path run_dir, fs::path base, fs::path head, std::optional<fs::path> config = std::nullopt,
           bool allow_adhoc = false, bool record_reads = true);
  /// Empty paths, to be set before the first call.
  RunStore();
  RunStore(const RunStore&) = delete;
  RunStore& operator=(const RunStore&) = delete;

  fs::path run_dir;
  /// The worktree of the code before the change.
  fs::path base;
  /// The worktree of the code after the change.
  fs::path head;
  /// The folder whose `.review/config.yml` declares the scenarios; absent means `base`.
  std::optional<fs::path> config;
  bool allow_adhoc = false;
  /// Whether the read tools write `agent-reads.jsonl`.
  bool record_reads = true;
  /// The checks of put_section and validate.
  std::shared_ptr<const contract::SectionValidator> validator;
  /// Held while a scenario runs.
  PoisonLock exec_lock;
  /// Held by put_section from its size check to its end.
  PoisonLock write_lock;

  // --- shared state and writes ---------------------------------------------------------

  /// The cached view, assembled again when the run's fingerprint moved; nothing when the run
  /// has neither skeleton.json nor view.json. Failure: the assembly's text. One view is
  /// assembled at a time: a call that misses while another assembles waits for that one.
  Outcome<std::shared_ptr<const CachedView>> cached_view();
  /// How many views were assembled for the cache so far.
  std::uint64_t assemblies() const { return assemblies_.load(std::memory_order_relaxed); }
  /// Empties the cache; answers the view it held, for the caller to free when it suits it.
  std::shared_ptr<const CachedView> invalidate_view();
  /// Makes `parts`, assembled from the folder whose fingerprint was `print` (taken before the
  /// assembly read anything), the cached view; answers the view it replaces.
  std::shared_ptr<const CachedView> keep_view(std::vector<runview::FingerprintEntry> print, runview::Parts parts);
  /// The view the section `name` is checked against: the run merged without it. Kept while the
  /// run's files but that section stay the same; the one it replaces goes to `replaced`, for the
  /// caller to free when it suits it. Failure: the merge's text.
  Outcome<std::shared_ptr<const SectionBase>> view_without(const std::string& name, const KnownIds& known,
                                                           std::shared_ptr<const SectionBase>& replaced);
  /// The base document of the run (`runview::base_document`: the document and whether it rests
  /// on a skeleton or view of the folder), made from the skeleton `run_files` holds and kept
  /// while the files it is made of stay the same. Failure: the text of `base_document`.
  Outcome<std::shared_ptr<const std::pair<Value, bool>>> kept_base() const;
  /// What an assembly of the run takes from the store instead of reading it: the kept base, the
  /// fact ids (those of `known` when given) and `near`, the checked document close to the one
  /// merged. Failure: the text of `kept_base`.
  Outcome<runview::Held> held_run(const KnownIds* known = nullptr,
                                  std::shared_ptr<const vintrel_view::rules::KeptCheck> near = nullptr) const;
  /// Makes sure the run has its header: where no run.json is there (no desktop app wrote one),
  /// writes the one vintrel knows from the view's commits and the worktrees the server serves,
  /// marked as vintrel's. Result: nothing when the header is there; otherwise what is missing
  /// and the command that makes it.
  std::optional<std::string> own_header() const;
  /// Why no call may touch the run folder any more: the folder at `run_dir` is gone, or is
  /// another folder than the one the first call found there (moved, deleted or replaced while
  /// the server ran), so that a write would make a folder nobody reads, not the run's. None
  /// while it is the same folder (or there has never been one). Never fails.
  std::optional<std::string> run_folder_gone() const;
  /// Appends one event to events.jsonl. Failure: "events.jsonl: {}".
  Outcome<void> log_event(std::string_view kind, Value data) const;
  /// Records what a read tool showed in agent-reads.jsonl; never fails.
  void record_read(std::string_view tool, const std::vector<std::string>& paths) const;
  /// The fact ids and recorded execution ids of the run; never fails.
  KnownIds recorded_executions() const;
  /// The run's view.json, skeleton.json and facts.json, read again only when they change.
  RunFiles& run_files() const { return files_; }
  /// The whole diff of a file the view clipped, as `runview::file_diff` gives it (each line's
  /// code as `code` says), from the run's skeleton (or view) and facts as `run_files` holds them.
  Outcome<Value> whole_file_diff(const std::string& path, vintrel_view::skeleton::files::LineCode code =
                                                              vintrel_view::skeleton::files::LineCode::Shown) const;
  /// Writes `value` indented by two spaces with one final newline, atomically.
  vintrel_core::error::ErrorResult<void> write_json(const fs::path& path, const Value& value) const;
  /// "{}: {}": the path written and the error.
  static std::string write_failure(const fs::path& path, const vintrel_core::error::Error& error);

  // --- the tools -------------------------------------------------------------------------

  Outcome<JsonAnswer> contract(ContractArgs args) const;
  Outcome<JsonAnswer> diff(DiffArgs args);
  Outcome<FileResult> file(FileArgs args);
  Outcome<FactsResult> facts(FactsArgs args);
  Outcome<JsonAnswer> view_get(ViewGetArgs args);
  Outcome<PutSectionResult> put_section(PutSectionArgs args);
  Outcome<ValidateResult> validate();
  Outcome<JsonAnswer> finish(FinishArgs args);
  /// Appends "progress" {step, done, total} to events.jsonl: the step trimmed and cut to its
  /// first 200 characters. Refusals: "step must not be empty", "events.jsonl: {}".
  Outcome<Ack> progress(ProgressArgs args);
  Outcome<Accepted> answer(AnswerArgs args);
  /// Runs a declared (or allowed ad-hoc) command on both sides and records it as "X-n".
  Outcome<ScenarioResult> scenario(ScenarioArgs args);

  // « Ma review », written only within the reviewer's open question; reads need no question.
  Outcome<ActResult> retain(RetainArgs args);
  Outcome<ActResult> drop_remark(DropArgs args);
  Outcome<ActResult> draft_reply(DraftReplyArgs args);
  Outcome<ActResult> draft_comment(DraftCommentArgs args);
  Outcome<ActResult> edit_draft(EditDraftArgs args);
  Outcome<ActResult> remove_draft(RemoveDraftArgs args);
  /// The remarks with their decisions, the retours and the discussions; `versions` adds each
  /// unpublished retour's version.
  Outcome<JsonAnswer> review_get(ReviewGetArgs args, bool versions = false);

  // --- reads of the two sides --------------------------------------------------------------

  /// The text of a file of one side after the file tool's checks (invalid UTF-8 replaced).
  Outcome<std::string> read_checked(Side side, const std::string& path) const;
  /// The worktree of `side`.
  const fs::path& worktree(Side side) const { return side == Side::Base ? base : head; }
  /// The diff between the commits checked out in the two worktrees.
  Outcome<std::vector<vintrel_core::diff::FileDiff>> worktree_diff() const;
  /// The file diff kept under `key`, made by `make` (one at a time) when the one kept has
  /// another key. Failure: the text of `make`.
  Outcome<std::shared_ptr<const KeptDiff>> kept_diff(const std::string& key,
                                                     const std::function<Outcome<KeptDiff>()>& make);
  /// How many file diffs `kept_diff` made so far.
  std::uint64_t diffs_made() const { return diffs_made_.load(std::memory_order_relaxed); }

 private:
  // The run folder the first call found at `run_dir`, held open: no folder made at the path
  // later can take its inode.
  mutable std::mutex folder_mu_;
  mutable vintrel_core::file::Fd folder_{-1};
  // Held by whoever assembles the view the cache is to hold (`cached_view`, and a section write
  // from clearing the cache to keeping its rebuild): the calls that miss meanwhile wait for it
  // rather than assemble their own. Taken after `write_lock`, before `cache_mu_`.
  std::mutex assembly_mu_;
  std::atomic<std::uint64_t> assemblies_{0};
  std::mutex cache_mu_;
  std::shared_ptr<const CachedView> cache_;
  mutable std::mutex base_mu_;
  mutable std::vector<runview::FingerprintEntry> base_print_;
  mutable std::shared_ptr<const std::pair<Value, bool>> base_;
  mutable RunFiles files_;
  std::mutex without_mu_;
  std::string without_name_;
  std::vector<runview::FingerprintEntry> without_print_;
  std::shared_ptr<const SectionBase> without_;
  // The document the last section was checked in (the view merged with it) and its rules'
  // check, which the next check and the rebuild re-run only where they differ from it.
  std::mutex near_mu_;
  std::shared_ptr<const vintrel_view::rules::KeptCheck> near_;
  // The file diff the diff tool paged last; held while one is made.
  std::mutex diff_mu_;
  std::shared_ptr<const KeptDiff> kept_diff_;
  std::atomic<std::uint64_t> diffs_made_{0};
};

/// The refusals journal of `folder`: {"total": valid records, "refusals": the last 20, oldest
/// first}; a missing file counts as empty. Refusal: "refusals.jsonl: {}" with the I/O error.
Outcome<JsonAnswer> refusals(const fs::path& folder);

}  // namespace vintrel_agent::mcp::store
