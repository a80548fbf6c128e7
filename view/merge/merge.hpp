// The merge of agent sections into a view under each section's policy: items matched and
// annotated or added, ids renumbered and references rewritten, provenance checked, the computed
// doors map pruned and the data domain answered. Never fails: every refusal or change is a step.
#pragma once

#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "view/assemble.hpp"
#include "view/merge/step.hpp"

namespace vintrel_view::merge {

using vintrel_core::json::Value;

/// Merges `sections`, in the order given, into a copy of `document`.
std::pair<Value, std::vector<MergeStep>> merge_with(const Value& document,
                                                    const std::vector<assemble::Section>& sections,
                                                    const assemble::MergeContext& ctx);

/// `merge_with` on a document the caller gives up: without sections the merge works on it in place.
std::pair<Value, std::vector<MergeStep>> merge_owned(Value document, const std::vector<assemble::Section>& sections,
                                                     const assemble::MergeContext& ctx);

namespace doors_map {
/// Prunes the computed doors, boxes and subjects the agent's content made redundant.
void prune(Value& doc, std::vector<MergeStep>& steps, std::unordered_set<std::string>& taken);
/// Whether merging sections other than `name` into `base` leaves the items of its member `name`
/// as they are (their values aside): only the prune removes items a section did not write, the
/// computed doors, boxes and subjects.
bool keeps_items_of(const Value& base, std::string_view name);
}  // namespace doors_map

/// The services the view assembly calls: this merge and the view repair.
class AssemblyServices final : public assemble::Services {
 public:
  std::pair<Value, std::vector<MergeStep>> merge_with(const Value& base, const std::vector<assemble::Section>& sections,
                                                      const assemble::MergeContext& ctx) const override;
  std::pair<Value, std::vector<MergeStep>> merge_owned(Value base, const std::vector<assemble::Section>& sections,
                                                       const assemble::MergeContext& ctx) const override;
  /// The report is { renderable, replaced: [...], downgraded: [...] }.
  assemble::Repaired repair(Value view, const ValidateOptions& opts) const override;
  assemble::Repaired repair_validated(Value view, const ValidateOptions& opts,
                                      const std::vector<diagnostics::Diagnostic>& diagnostics) const override;
};

}  // namespace vintrel_view::merge
