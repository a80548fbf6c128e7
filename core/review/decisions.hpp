// The decisions journal of a run ("decisions.jsonl"): what was decided about each agent remark
// (retained, set aside with a reason, made a rule card, reopened), the latest line of a remark
// holding. Remarks are followed across reruns by their keys.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/review/draft.hpp"
#include "core/review/run.hpp"

namespace vintrel_core::review {

enum class DecisionKind { Take, Drop, Rule, Reopen, Accept, Reject };
const records::EnumDesc& describe(DecisionKind);

/// One line of the journal; `pr` is always written, null when unknown.
struct Decision {
  std::string at;
  std::string head;
  std::optional<std::uint64_t> pr;
  std::string finding;
  std::optional<std::string> key;
  DecisionKind decision = DecisionKind::Take;
  std::optional<DropReason> reason;
  std::optional<std::string> note;
  std::optional<std::string> claim;
  std::optional<Author> by;
  std::optional<std::string> thread;
  bool operator==(const Decision&) const = default;
  static const records::Codec& describe();
};

/// The request to `add_decision`.
struct NewDecision {
  std::string finding;
  std::optional<std::string> key;
  std::optional<std::string> note;
  std::optional<DropReason> reason;
  DecisionKind decision = DecisionKind::Take;
};

/// A decision that holds for a remark of the current view, under the remark's current id.
struct HeldDecision {
  std::string id;
  DecisionKind decision = DecisionKind::Take;  // accept read as take, reject as drop
  std::optional<DropReason> reason;
  std::optional<std::string> note;
  std::optional<Author> by;
  std::string at;
  std::optional<std::string> key;
  Decision record;
};

/// Checks, completes and appends one decision; the line as written.
Result<Decision> add_decision(const fs::path& run, const NewDecision& req, const std::optional<std::string>& question);
/// Every readable line of the journal, in file order (none when missing).
Result<std::vector<Decision>> list_decisions(const fs::path& run);
/// The latest decision per remark, in order of first appearance, reopened remarks left out.
std::vector<Decision> fold_decisions(const std::vector<Decision>& all, std::string_view head,
                                     const std::function<std::optional<std::string>(std::string_view)>& key_of);
/// The decisions that hold for the remarks of the current view.
Result<std::vector<HeldDecision>> current_decisions(const fs::path& run);
/// Whether two heads name the same commit (both non-empty, one a prefix of the other).
bool same_head(std::string_view a, std::string_view b);

}  // namespace vintrel_core::review
