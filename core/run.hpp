// The run folder of one change: its fixed members and the claims of short identifiers that
// several processes may make at once.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"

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

  /// Creates "sections" and "executions" (and the run folder) when missing, each folder made
  /// mode 0755 less what the process's mask takes away, once `check_own` holds. Failure: the
  /// refusal of `check_own`, or an `Io` error.
  error::ErrorResult<void> ensure() const;

  /// Creates the run folder and its missing parents, each mode 0755 less what the process's
  /// mask takes away, once `check_own` holds. Failure: the refusal of `check_own`, or an `Io`
  /// error.
  error::ErrorResult<void> make() const;

  /// Whether the run folder is the reviewer's own: the folders above it (links resolved) owned
  /// by this user or by root and writable by no one else but in a sticky folder (such as /tmp);
  /// the run folder and the folders of its members, where they exist, not symbolic links, owned
  /// by this user and writable by no one else. Each is opened from the one above without
  /// following a link. Failure: `Tool` "run folder {dir} refused: {path} {why}".
  error::ErrorResult<void> check_own() const;

  /// The file of the execution `id` in "executions": `sanitize(id)` + ".json". Pure.
  fs::path execution(std::string_view id) const;

  /// Claims the next execution id ("X-n") by creating its empty file exclusively.
  /// Failure: an `Io` error, or `Tool` "cannot allocate an execution id" after 1000 attempts.
  error::ErrorResult<std::string> claim_execution() const;

  /// A claimed execution id whose reservation stays locked while the claim lives (released when
  /// it ends or its process dies): a reservation found empty and unlocked was left by a run that
  /// was interrupted.
  class HeldClaim {
   public:
    HeldClaim(std::string id, int fd) : id_(std::move(id)), fd_(fd) {}
    HeldClaim(HeldClaim&& o) noexcept : id_(std::move(o.id_)), fd_(std::exchange(o.fd_, -1)) {}
    HeldClaim& operator=(HeldClaim&&) = delete;
    HeldClaim(const HeldClaim&) = delete;
    ~HeldClaim();
    const std::string& id() const { return id_; }

   private:
    std::string id_;
    int fd_ = -1;
  };

  /// `claim_execution`, the reservation locked for as long as the claim is held. Failure: as
  /// `claim_execution`.
  error::ErrorResult<HeldClaim> hold_execution() const;

  /// Every reservation of "executions" left empty by a run that no live claim holds any more,
  /// replaced by the record of an interrupted execution: {"id", "interrupted": true, "error"}.
  /// Returns their ids in number order. Failure: an `Io` error listing the folder or writing a
  /// record (the reservations before it are marked).
  error::ErrorResult<std::vector<std::string>> mark_interrupted() const;

  /// Claims the next draft id ("D-n"), above every id of "drafts.jsonl" and of "ids/", by
  /// creating its empty marker in "ids/" exclusively. Failure: an `Io` error, the journal's
  /// read error, or `Tool` "cannot allocate a draft id" after 1000 attempts.
  error::ErrorResult<std::string> claim_draft_id() const;

  /// Appends one event to "events.jsonl" (see `events::append_event`).
  error::ErrorResult<void> append_event(std::string_view kind, const json::Value& data) const;

 private:
  fs::path dir_;
};

}  // namespace vintrel_core::run
