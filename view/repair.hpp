// Repair of an assembled view: what would not render is removed, completed or replaced by a
// placeholder item, and claims whose provenance cites no proof of the run are downgraded.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/json.hpp"
#include "view/diagnostics.hpp"
#include "view/options.hpp"

namespace vintrel_view::repair {

using vintrel_core::json::Value;

/// One change made by repair (or by the merge's provenance check).
struct Replacement {
  std::string path;
  std::string reason;
  /// { path, reason }.
  Value to_json() const;
  bool operator==(const Replacement&) const = default;
};

struct RepairOutcome {
  /// The validation of the document as handed in.
  std::vector<diagnostics::Diagnostic> diagnostics;
  std::vector<Replacement> replaced;
  std::vector<Replacement> downgraded;
  Value view;
  /// The document handed in was an object whose `format` is "vintrel-view/1".
  bool renderable = false;
};

/// Repairs a copy of `view`.
RepairOutcome repair(const Value& view, const ValidateOptions& opts);
/// Repairs `view`, which the caller gives up; `validated`, when given, is what
/// `validate::validate(view, opts)` reports, and is not computed again.
RepairOutcome repair_owned(Value view, const ValidateOptions& opts,
                           const std::vector<diagnostics::Diagnostic>* validated = nullptr);

/// { kind: "invalid", reason (clipped to 400), id?, path?, slot?, key? } standing for `replaced`.
Value placeholder(const Value* replaced, std::string_view reason);
/// An object whose `kind` is "invalid" and that has a text `reason`.
bool is_placeholder(const Value& v);

/// The proofs a claim may cite.
struct ProofSets {
  const std::unordered_set<std::string>* executions = nullptr;
  const std::unordered_set<std::string>* evidence = nullptr;
  /// Absent when the run has no facts.
  const std::unordered_set<std::string>* facts = nullptr;
  /// The metric ids of the view: a calc claim may cite a metric.
  const std::unordered_set<std::string>* metrics = nullptr;
};

/// Why the claim `prov` is unproven, or nothing when it is proven or not examined. With
/// `examine_calc`, a calc claim is examined even without fact ids.
std::optional<std::string> unproven_reason(const ProofSets& proofs, bool examine_calc, const Value& prov);

/// Turns the claim held by `holder` to `ai` with a `downgraded` record; clears `blocking`.
void downgrade(Value& holder, const std::string& reason, const std::string& pointer, std::vector<Replacement>& out);

/// RFC 6901 escape of one pointer segment.
std::string escape_segment(std::string_view s);

}  // namespace vintrel_view::repair
