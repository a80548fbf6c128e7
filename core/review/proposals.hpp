// The composing session's proposals ("proposals.jsonl"): raises of a retour from a conversation
// and rewordings of a draft's body, each recorded under its own id P-n while the session holds
// "proposals.lock", and folded with the status "stale" derived for outdated rewordings.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/review/draft.hpp"
#include "core/review/drafts.hpp"
#include "core/review/journal.hpp"
#include "core/review/run.hpp"

namespace vintrel_core::review {

enum class SourcePart { Question, Answer };
enum class ProposalStatus { Open, Accepted, Dismissed, Stale };
const records::EnumDesc& describe(SourcePart);
const records::EnumDesc& describe(ProposalStatus);

/// Where a raise comes from: a conversation, its part, and the exact words it rests on.
struct Source {
  std::string thread;
  SourcePart part = SourcePart::Question;
  std::string quote;
  bool operator==(const Source&) const = default;
  static const records::Codec& describe();
};

/// What removing or replacing parts of a raised draft asks; never stored.
struct RaisedEdits {
  std::optional<std::string> body;
  std::optional<std::optional<std::string>> suggestion;  // absent: keep; inner none: remove
  std::optional<std::optional<Label>> label;             // absent: keep; inner none: no label
};

/// The draft that a raise would become.
struct RaisedDraft {
  std::string body;
  std::optional<std::string> title;
  std::vector<Point> points;
  std::optional<std::string> suggestion;
  std::optional<std::string> path;
  std::optional<std::uint32_t> line;
  std::optional<std::uint32_t> end_line;
  std::optional<Side> side;
  std::optional<Label> label;
  bool operator==(const RaisedDraft&) const = default;
  static const records::Codec& describe();
  /// The new-draft request of this raise with `edits` applied.
  NewDraft to_new(const RaisedEdits& edits = {}) const;
};

struct Raise {
  Source source;
  std::string why;
  RaisedDraft draft;
  bool operator==(const Raise&) const = default;
  static const records::Codec& describe();
};

struct Rewrite {
  std::string target;
  std::string version;
  std::string before;
  std::string after;
  std::string change;
  bool operator==(const Rewrite&) const = default;
  static const records::Codec& describe();
};

/// A proposal's content, tagged by "kind" inside the proposal's own object.
struct Proposed {
  std::variant<Raise, Rewrite> v;
  bool operator==(const Proposed&) const = default;
  static const records::Codec& describe();
};

/// What the reviewer's acceptance produced, as the desktop app records it.
struct Accepted {
  std::string draft;
  std::string version;
  std::optional<std::string> previous;
  std::optional<WordOwner> previous_owner;  // "previousOwner"
  bool operator==(const Accepted&) const = default;
  static const records::Codec& describe();
};

/// One line of the journal: id, round, at, the proposed keys, status, accepted, updatedAt.
struct Proposal {
  std::string id;
  std::uint32_t round = 0;
  std::string at;
  Proposed proposed;
  ProposalStatus status = ProposalStatus::Open;
  std::optional<Accepted> accepted;
  std::optional<std::string> updated_at;  // "updatedAt"
  bool operator==(const Proposal&) const = default;
  static const records::Codec& describe();
  /// Whether this is a raise whose quote folds (`plain`) to the same text as `quote`.
  bool raises_quote(std::string_view quote) const;
};

/// The current proposals of a run, by first appearance of their ids, with stale rewordings.
/// Failure: the error of `fold_drafts`, or `Core` for an unreadable journal.
Result<std::vector<Proposal>> list_proposals(const fs::path& run);

/// The proposals at hand while the caller holds "proposals.lock".
struct Ledger {
  std::vector<Proposal> proposals;
  fs::path run;
  /// Appends a new open proposal under the next id P-n (gaps never filled) and keeps it in
  /// `proposals`. Failure: `Core`; nothing is kept and the number stays free.
  Result<Proposal> record(std::uint32_t round, Proposed proposed);
};

/// Takes "proposals.lock" of the run (blocking) for the lifetime of the result.
Result<file::LockFile> lock_proposals(const fs::path& run);

/// Whether `quote`, folded by `plain`, is not empty and occurs in `text` folded the same way.
bool quotes(std::string_view text, std::string_view quote);

}  // namespace vintrel_core::review
