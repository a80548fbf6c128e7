// The check of one section an agent sends, before anything is written: that it is a section an
// agent may write, its shape and schema (new items against their definition, existing items only
// on what agents may set), then a dry-run merge into a copy of the view and the validation of the
// result, with the findings mapped back to positions of what the agent sent.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "view/diagnostics.hpp"
#include "view/merge/step.hpp"
#include "view/options.hpp"
#include "view/rules.hpp"

namespace vintrel_view::section {

using vintrel_core::json::Value;

/// How existing items of a section are matched and what an agent may set on them.
struct NestedPolicy;
struct ItemPolicy {
  std::vector<std::string> match;
  std::vector<std::string> settable;
  std::vector<NestedPolicy> nested;
};
/// The policy of the items of one nested array member, by the member's name.
struct NestedPolicy {
  std::string name;
  ItemPolicy items;
};

/// The merge kind of a top-level section: 0 computed by vintrel, 1 annotated only, 2 shared,
/// 3 written by agents, 255 not a section; and its item policy, when it has one.
struct SectionPolicy {
  int kind = 255;
  std::optional<ItemPolicy> items;
};

/// The fixed policy of a section name (compared byte for byte).
SectionPolicy policy_of(std::string_view name);

/// The sections an agent may write, in schema order.
std::vector<std::string> writable_sections();

/// "{settable}, {nested}[] ({its list}), ..." of an item policy.
std::string settable_list(const ItemPolicy& p);

/// What the section check needs of the merge of agent sections: the merge of one section into
/// a copy of the view, giving the merged view and the steps in the merge's order. The policy
/// defaults to `policy_of`.
class Merger {
 public:
  virtual ~Merger() = default;
  virtual SectionPolicy policy(std::string_view name) const { return policy_of(name); }
  virtual std::pair<Value, std::vector<merge::MergeStep>> merge(const Value& view, std::string_view name,
                                                                const Value& value,
                                                                const ValidateOptions& opts) const = 0;
};

struct SectionCheck {
  std::string section;
  std::vector<diagnostics::Diagnostic> diagnostics;
  /// The steps of the dry-run merge; empty when the check stopped before it.
  std::vector<merge::MergeStep> steps;
  /// No diagnostic has severity error.
  bool ok = false;
};

/// The shape and schema diagnostics of `value` sent as the section `name`, when they do not depend
/// on the view (the same as `validate_section` gives before its merge); nothing when they do, or
/// when `name` is no section an agent writes.
std::optional<std::vector<diagnostics::Diagnostic>> schema_errors_alone(std::string_view name, const Value& value);

/// The shape and schema diagnostics `validate_section` gives before its merge, with `current`
/// standing for the member `name` of the view (nullptr: the view has none); nothing when `name`
/// is no section an agent writes.
std::optional<std::vector<diagnostics::Diagnostic>> schema_errors(std::string_view name, const Value& value,
                                                                  const Value* current);

/// Checks `value` sent as the section `name` of `view`; `view` is not changed. Never fails.
/// `near`: a checked document close to the merged one, the rules re-run only on what the merged
/// view changes from it. `checked`, when given, receives the merged document and its check.
SectionCheck validate_section(std::string_view name, const Value& value, const Value& view, const ValidateOptions& opts,
                              const Merger& merger, const rules::KeptCheck* near = nullptr,
                              std::shared_ptr<const rules::KeptCheck>* checked = nullptr);

}  // namespace vintrel_view::section
