// skeleton.json of a run folder written in one call: the range diffed, the run's facts.json
// read and checked to be of that range, the document built from them, validated, and written
// atomically when it has no error.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "core/file.hpp"
#include "core/git.hpp"
#include "core/json.hpp"
#include "core/parallel.hpp"
#include "view/diagnostics.hpp"

namespace vintrel_view::skeleton {

/// The git run of a range, started before the range is settled as if base were its own
/// merge-base (as it is when head descends from it): the subject of head and the diff of
/// base..head. Of two full ids, started at once; of two abbreviated ids, once the hints of the
/// range have told the range they settle; of two other names, once the batch process of
/// `early` has told their commits, when base is head's parent. `write` reads it when the range
/// settles so, and ends it unread otherwise.
class Guess {
 public:
  /// Starts nothing unless `base` and `head` are two full ids, or two names
  /// (`Git::names_may_tell`) that `early`, a front end with an object reader, resolves.
  Guess(const vintrel_core::git::Git& early, std::string_view base, std::string_view head);
  ~Guess();
  Guess(const Guess&) = delete;
  Guess& operator=(const Guess&) = delete;

  /// Of two ids of which nothing was started, starts the run of the range `hints` (of those two
  /// names) settle without more, when they do.
  void told(const vintrel_core::git::Git::RangeHints& hints);

  /// The run started, when `range` is the one it guessed; none otherwise (the run then ends).
  std::optional<vintrel_core::git::StartedDiff> take_diff(const vintrel_core::git::GitRange& range);

 private:
  bool guessed(const vintrel_core::git::GitRange& range) const;
  vintrel_core::git::Git git_;
  std::string base_, head_;  // the two commits of the range guessed
  std::optional<vintrel_core::git::StartedDiff> diff_;
  vintrel_core::parallel::Thread resolving_;  // of two names: their commits, then the run
};

/// What a skeleton is written of.
struct WriteRequest {
  std::filesystem::path root;  // the repository's top folder
  std::string base;            // the range as given: commits, branches or tags
  std::string head;
  std::filesystem::path run_dir;
  /// What one git run told of the two names (`Git::range_hints`), when it was asked: the range
  /// is settled without asking again.
  const vintrel_core::git::Git::RangeHints* hints = nullptr;
  /// The git runs started before the range was settled, when they were.
  Guess* guess = nullptr;
  /// The front end whose batch process, started by the caller, resolves the names of the range;
  /// none: one is started for them.
  const vintrel_core::git::Git* reader = nullptr;
};

/// The skeleton just written, whole, as the view's assembly takes it: the document as its text
/// reads back, with the entries of `files` apart as their compact texts (its `files` an empty
/// list), the fact ids it was validated with, and that validation.
struct Written {
  std::filesystem::path path;  // <run-dir>/skeleton.json
  std::size_t file_count = 0;
  vintrel_core::json::Value doc;
  std::shared_ptr<const std::vector<std::string>> files;
  /// The ids of facts.json's facts; nothing when the run has no facts.json.
  std::optional<std::unordered_set<std::string>> fact_ids;
  /// The validation with `fact_ids`.
  std::vector<diagnostics::Diagnostic> diagnostics;
  /// The validation with no fact ids, when `fact_ids` is set.
  std::optional<std::vector<diagnostics::Diagnostic>> fresh_diagnostics;
  /// The flush of the folder that makes the file's rename durable, running beside the caller:
  /// the file is whole under its name at once, durable once this is waited for.
  vintrel_core::file::FolderFlush flush;
};

/// A skeleton left unwritten: the errors of its validation.
struct Refused {
  std::vector<diagnostics::Diagnostic> errors;
};

/// What every skeleton's build and validation need whatever the change (the view schema's
/// validators of the document's own keywords and of the sections every skeleton holds, the
/// built-in classifier), made on a thread of its own from the construction on, while git answers
/// the questions of the range; the end waits for that thread. Without a thread, each is made
/// when first needed.
class Groundwork {
 public:
  Groundwork();
  ~Groundwork();
  Groundwork(const Groundwork&) = delete;
  Groundwork& operator=(const Groundwork&) = delete;

 private:
  vintrel_core::parallel::Thread thread_;
};

/// Writes `<run-dir>/skeleton.json` of `request` (the run folder made when missing), or
/// refuses a skeleton whose validation finds errors, writing nothing. Failure: repository,
/// range or diff errors; an unreadable or non-JSON facts.json, or one of another range; a
/// skeleton that does not read back; a run folder that cannot be made; a failed write; a run
/// folder whose view.json stands without skeleton.json (what it holds would be lost), nothing done.
vintrel_core::error::Result<std::variant<Written, Refused>> write(const WriteRequest& request);

}  // namespace vintrel_view::skeleton
