// One line of the report of a merge of agent sections into a view: what was added, annotated,
// replaced, renumbered, rewritten, refused or downgraded, and where.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace vintrel_view::merge {

enum class MergeAction { Added, Annotated, Replaced, Remapped, RefRewritten, Rejected, Downgraded };

/// What made a step, for callers that treat one cause apart: `Misquote` is a downgrade for code
/// quoted where the item's files do not hold it; `FailsRules` is a field the agent may write,
/// taken back because the assembled view's rules refuse its value.
enum class StepCause { Other, Misquote, FailsRules };

/// "added", "annotated", "replaced", "remapped", "ref-rewritten", "rejected", "downgraded".
std::string_view action_word(MergeAction a);

struct MergeStep {
  std::string section;
  MergeAction action = MergeAction::Added;
  /// JSON pointer into the merged view; empty when nothing of the agent's landed there.
  std::string path;
  /// JSON pointer of the agent's content, its sections taken as members of one document.
  std::optional<std::string> from;
  std::string detail;
  StepCause cause = StepCause::Other;

  /// { section, action, path, from?, detail }.
  vintrel_core::json::Value to_json() const;
  bool operator==(const MergeStep&) const = default;
};

/// The steps whose path points at an item of the array `prefix` ("/section/") renumbered after
/// the items at the sorted positions `removed` were taken out; steps at a removed item stay.
void shift_step_paths(std::vector<MergeStep>& steps, const std::string& prefix,
                      const std::vector<std::size_t>& removed);

}  // namespace vintrel_view::merge
