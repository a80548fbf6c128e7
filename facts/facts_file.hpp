// The facts document "facts.json" of a run: {"run": RunRecord, "facts": [FactRecord...]}, each
// record declared on the typed-record engine (`records::write` gives its JSON value), and its
// checked, atomic writing into the run folder.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/file.hpp"
#include "core/json.hpp"
#include "core/model.hpp"
#include "core/parallel.hpp"
#include "core/run.hpp"
#include "core/schema.hpp"

namespace vintrel_core::records {
class Codec;
}

namespace vintrel_facts::facts_file {

/// The forge of a run: "github" or "gitlab", the display label of the change, its address.
struct ForgeLink {
  std::string name;
  std::string label;
  std::optional<std::string> url;

  /// Keys "name", "label", "url" (null when absent).
  static const vintrel_core::records::Codec& describe();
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
  static const vintrel_core::records::Codec& describe();
};

/// The whole facts document. The facts are held in their written form (the fact model's
/// writer makes them), in the order their ids were assigned.
struct FactsFile {
  RunRecord run;
  std::vector<vintrel_core::json::Value> facts;

  /// Keys "run", "facts".
  static const vintrel_core::records::Codec& describe();
};

/// Checks a document before it is written: nothing, or the error that stops the write.
using DocumentCheck =
    std::function<vintrel_core::error::ErrorResult<void>(const vintrel_core::json::Value& doc, std::string_view label)>;

/// Checks `file` with `check` (label "facts.json (about to be written)"), creates "sections"
/// and "executions", and writes "facts.json" with `vintrel_core::file::write_json_pretty`.
/// Result: the file's path. Failure: the check's error (nothing written) or an `Io` error
/// (an earlier "facts.json" stays whole).
vintrel_core::error::ErrorResult<std::filesystem::path> save_facts(const vintrel_core::run::RunPaths& paths,
                                                                   const FactsFile& file, const DocumentCheck& check);

/// `save_facts` checked against the embedded schema "fact" (by `violations`).
vintrel_core::error::ErrorResult<std::filesystem::path> save_facts(const vintrel_core::run::RunPaths& paths,
                                                                   const FactsFile& file);

/// A written "facts.json": its path, and the flush of its folder that makes it durable.
struct SavedFacts {
  std::filesystem::path path;
  vintrel_core::file::FolderFlush flush;
};

/// What the embedded schema "fact" finds wrong in the document of `file`, each violation's
/// path and message as the validation of `records::write(file)` gives them, in the same order.
/// The run and the facts are checked where they are (nothing is copied), large lists of facts
/// on several threads.
std::vector<vintrel_core::schema::SchemaError> violations(const FactsFile& file);

/// The text of "facts.json": the pretty form of `records::write(file)` and a final newline, as
/// `vintrel_core::file::write_json_pretty` writes it; large lists of facts are written on
/// several threads.
std::string facts_text(const FactsFile& file);

/// `facts_text`, or the JSON error of a value it cannot write.
vintrel_core::error::ErrorResult<std::string> checked_text(const FactsFile& file);

/// One fact made into its record before the facts before it are all known, under a stand-in
/// id of its kind ("F-{kind}-1": ids number the facts of a kind in list order, and the schema
/// takes any of them alike): whether the fact schema takes the record, and its text in
/// "facts.json" with the place of the id in it (none when the text could not be made). The
/// record itself is not kept: thousands of them would stay beside their drafts.
struct MadeFact {
  bool valid = false;
  std::string text;
  std::size_t id_begin = 0;
  std::size_t id_end = 0;  // 0: no text
  /// Where `TextSpool::put` moved the text (`text` is then empty): its offset and size there.
  std::uint64_t spooled_at = 0;
  std::size_t spooled = 0;  // 0: the text is `text`
};

/// `draft` made ahead; none when its record cannot be made.
std::optional<MadeFact> make_ahead(const vintrel_core::model::FactDraft& draft);
/// The same, the draft's data lent to the record it is made from and given back, never copied
/// (a list of a million tests is held once): `draft` is as it was when this returns.
std::optional<MadeFact> make_ahead_lent(vintrel_core::model::FactDraft& draft);

/// Facts made ahead, by their place in a file's list (none, or shorter than the list, for
/// facts made with the file).
using MadeFacts = std::vector<std::optional<MadeFact>>;

/// An unnamed file beside the run's files that holds the texts of facts made ahead until
/// "facts.json" is written from them: outside the process's memory, and gone with its
/// descriptor on every path out.
class TextSpool {
 public:
  /// One in the folder `dir`. Failure: the system's error.
  static vintrel_core::error::Result<std::unique_ptr<TextSpool>, vintrel_core::error::IoError> open(
      const std::filesystem::path& dir);
  /// One in `dir` whose file is made once the texts offered to `put` pass `in_memory` bytes:
  /// those before stay in memory, as all do where the file cannot be made.
  static std::unique_ptr<TextSpool> later(std::filesystem::path dir, std::size_t in_memory);
  TextSpool(const TextSpool&) = delete;
  TextSpool& operator=(const TextSpool&) = delete;

  /// Moves the text of `made` into the spool, its place kept in `made`; false, and `made` as it
  /// was, when it stays in memory or cannot be written. Several threads may put at once.
  bool put(MadeFact& made);
  /// The `spooled` bytes of the text that `put` moved of `made`, read back into `out`.
  vintrel_core::error::Result<void, vintrel_core::error::IoError> read_into(const MadeFact& made, char* out) const;
  /// The `size` bytes put at `at` (the texts of facts put one after another), read back into `out`.
  vintrel_core::error::Result<void, vintrel_core::error::IoError> read_range(std::uint64_t at, char* out,
                                                                             std::size_t size) const;
  /// The text of `made`: read back from the spool when `put` moved it.
  vintrel_core::error::Result<void, vintrel_core::error::IoError> read(const MadeFact& made, std::string& out) const;
  /// Moves the texts of `made` that are in the spool back into them. Failure: the first read's
  /// error (the texts read until then are back).
  vintrel_core::error::Result<void, vintrel_core::error::IoError> take_back(MadeFacts& made) const;
  /// The bytes put so far.
  std::uint64_t size() const { return end_.load(); }

 private:
  TextSpool(std::filesystem::path dir, std::size_t in_memory) : dir_(std::move(dir)), in_memory_(in_memory) {}
  // Whether the file is there, made at the first call.
  bool opened();
  // Writes the texts put since the last write at the file's end (under `mutex_`): kept in
  // memory when the file cannot take them.
  void write_pending() const;
  std::filesystem::path dir_;
  std::size_t in_memory_ = 0;
  std::atomic<std::uint64_t> offered_{0};
  vintrel_core::parallel::Once once_;
  std::optional<vintrel_core::file::Fd> fd_;
  std::atomic<std::uint64_t> end_{0};
  // The texts are written a batch at a time (`tuning::kSpoolBatch`): those put since the last
  // write, the bytes written or kept before them, and the batches the file did not take, by
  // their place.
  mutable std::mutex mutex_;
  mutable std::string pending_;
  mutable std::uint64_t written_ = 0;
  mutable std::map<std::uint64_t, std::string> kept_;
};

/// Writes the facts file of `run` whose facts `facts` (their kinds give their ids, numbered in
/// list order) were all made ahead (`made`, by place), from the texts made ahead, those in
/// `spool` read back a bounded piece at a time: the file is never held whole, and is the text
/// of `made_pieces` saved by `save_valid_text`. None, and nothing written, when a fact has no
/// text made ahead or the run cannot be written; else the write's result (a failure, a text
/// that cannot be read back included, leaves an earlier "facts.json" whole).
std::optional<vintrel_core::error::ErrorResult<SavedFacts>> save_made(
    const vintrel_core::run::RunPaths& paths, const RunRecord& run,
    const std::vector<vintrel_core::model::FactDraft>& facts, const MadeFacts& made, const TextSpool* spool);
/// `save_made` given the kinds of the facts, in order, for the facts themselves.
std::optional<vintrel_core::error::ErrorResult<SavedFacts>> save_made_of_kinds(
    const vintrel_core::run::RunPaths& paths, const RunRecord& run,
    const std::vector<vintrel_core::model::FactKind>& kinds, const MadeFacts& made, const TextSpool* spool);

/// `violations`, the facts that `made` holds as valid taken as they were found.
std::vector<vintrel_core::schema::SchemaError> violations(const FactsFile& file, const MadeFacts& made);

/// `facts_text`, the facts that `made` holds a text of written from it under their own ids.
std::string facts_text(const FactsFile& file, const MadeFacts& made);

/// `checked_text`, the facts that `made` holds a text of written from it under their own ids.
vintrel_core::error::ErrorResult<std::string> checked_text(const FactsFile& file, const MadeFacts& made);

/// The text of `facts_text` in pieces, in order (the file is their concatenation): written as
/// they are, without being joined first. The pieces of facts made ahead are views of their
/// texts in the `MadeFacts` and of their ids in the `FactsFile` it was made from, which must
/// outlive it and stay as they are; the other pieces are held here.
class FactsText {
 public:
  FactsText() = default;
  FactsText(FactsText&&) = default;
  FactsText& operator=(FactsText&&) = default;
  FactsText(const FactsText&) = delete;  // the views would point into the original
  FactsText& operator=(const FactsText&) = delete;

  /// The pieces, in order.
  std::span<const std::string_view> pieces() const { return parts_.pieces; }
  /// Their concatenation.
  std::string joined() const;

  struct Parts {
    // Each piece of work's own texts: a deque keeps their places as it grows and when moved.
    std::vector<std::deque<std::string>> owned;
    std::vector<std::string_view> pieces;
  };

 private:
  friend FactsText facts_pieces(const FactsFile& file, const MadeFacts& made);
  friend std::optional<FactsText> made_pieces(const RunRecord& run, const std::vector<std::string>& ids,
                                              const MadeFacts& made);
  Parts parts_;
};

/// The text of the facts file of `run` whose facts were all made ahead (`made`, by place), under
/// the ids `ids` (one per fact), in pieces that point into `made` and `ids`: written before any
/// fact's record is made. None when a fact has no text made ahead or the run cannot be written.
std::optional<FactsText> made_pieces(const RunRecord& run, const std::vector<std::string>& ids, const MadeFacts& made);

/// `checked_text` in pieces.
vintrel_core::error::ErrorResult<FactsText> checked_pieces(const FactsFile& file, const MadeFacts& made);

/// Writes the text `checked_text` made of a file that `violations` found valid (the two can run
/// at once): no second check, and the folder is flushed beside the caller (the file is whole
/// under its name on return; wait for `flush` before saying it is there for good).
vintrel_core::error::ErrorResult<SavedFacts> save_valid_text(const vintrel_core::run::RunPaths& paths,
                                                             std::string_view text);
/// The same, the text in pieces.
vintrel_core::error::ErrorResult<SavedFacts> save_valid_text(const vintrel_core::run::RunPaths& paths,
                                                             const FactsText& text);

}  // namespace vintrel_facts::facts_file
