// Laying the sections agents wrote over a base view in one fixed order: the order itself, and the
// assembly (merge, validation of the merged view, repair) through the merge and repair services.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "view/diagnostics.hpp"
#include "view/merge/step.hpp"
#include "view/options.hpp"
#include "view/rules.hpp"

namespace vintrel_view::assemble {

using vintrel_core::json::Value;
/// One agent section: its name and its value.
using Section = std::pair<std::string, Value>;

/// The rank of a section name in the merge order (title 0 ... domains 20, any other name 21).
int rank_of(std::string_view name);

/// Sorts `sections` in place, stably: by rank, then names outside the table in byte order.
void order_sections(std::vector<Section>& sections);

/// The text of one code file at the run's two commits, absent where it does not exist.
struct CodeVersions {
  std::optional<std::string> base;
  std::optional<std::string> head;
};

/// What the merge knows of the run: its fact ids and the code files quoted by the sections.
struct MergeContext {
  std::optional<std::unordered_set<std::string>> facts;
  std::optional<std::unordered_map<std::string, CodeVersions>> code;
  /// The view an earlier assembly wrote, given when `code` could not be read: the misquotes it
  /// found on items that have not changed since stay downgraded.
  const Value* earlier = nullptr;
  /// Whether what an agent set on vintrel's items and the merged view refuses is taken back; the
  /// check of one section turns it off, as it reports those findings on the section itself.
  bool settle = true;
  /// The validation of the base document with `facts`, when the caller has it: it stands for
  /// the merged view's when the merge leaves the base as it was.
  const std::vector<diagnostics::Diagnostic>* base_diagnostics = nullptr;
  /// The SHA-256 of the base document's compact text, when the caller has it: the owned
  /// assembly then tells an unchanged base without writing the base out.
  const std::string* base_digest = nullptr;
  /// A checked document close to the merged view, when the caller has one: the rules re-run
  /// only on what the merged view changes from it.
  const rules::KeptCheck* near = nullptr;
};

/// A repaired view and the report of what the repair changed.
struct Repaired {
  Value view;
  Value report;
};

/// The merge and the repair of view assembly, as the assembly calls them.
class Services {
 public:
  virtual ~Services() = default;
  /// Merges `sections`, in the order given, into a copy of `base`.
  virtual std::pair<Value, std::vector<merge::MergeStep>> merge_with(const Value& base,
                                                                     const std::vector<Section>& sections,
                                                                     const MergeContext& ctx) const = 0;
  /// Repairs `view` (owned) so that it renders.
  virtual Repaired repair(Value view, const ValidateOptions& opts) const = 0;
  /// `merge_with` on a base the caller gives up.
  virtual std::pair<Value, std::vector<merge::MergeStep>> merge_owned(Value base, const std::vector<Section>& sections,
                                                                      const MergeContext& ctx) const {
    return merge_with(base, sections, ctx);
  }
  /// `repair`, given what `validate::validate(view, opts)` reports.
  virtual Repaired repair_validated(Value view, const ValidateOptions& opts,
                                    const std::vector<diagnostics::Diagnostic>& /*diagnostics*/) const {
    return repair(std::move(view), opts);
  }
};

struct Assembled {
  std::vector<merge::MergeStep> steps;
  /// The validation of the merged view, before repair.
  std::vector<diagnostics::Diagnostic> diagnostics;
  Repaired outcome;
  /// The merged view before repair, only when asked for: all of it, or the members asked for.
  std::optional<Value> merged;
};

/// Orders a copy of `sections`, merges them into `base`, validates the merged view (the run's
/// fact ids, strict off), and repairs it with options that carry no fact ids. Never fails.
/// `keep_only`, with `keep_merged`, names the members of the merged view to keep (all when null).
Assembled assemble_with(const Value& base, const std::vector<Section>& sections, const MergeContext& ctx,
                        bool keep_merged, const Services& services,
                        const std::vector<std::string>* keep_only = nullptr);
/// `assemble_with` on a base the caller gives up: the merge works on it instead of a copy.
Assembled assemble_owned(Value base, const std::vector<Section>& sections, const MergeContext& ctx, bool keep_merged,
                         const Services& services, const std::vector<std::string>* keep_only = nullptr);

/// `assemble_owned` of `base` with no section, where `base`'s `files` is an empty list and its
/// entries are held apart in `files`. They stay apart, and `apart` is set, when the merge and the
/// repair leave them as they are (no finding of the repair's validation is an error); the view is
/// then the repaired `base` with its entries still apart. Otherwise the entries are put in
/// place and the assembly is `assemble_owned`'s. `fresh`, when given, is what the repair's
/// validation finds in the base (options with no fact ids), and stands when the merge leaves the
/// base as it was.
Assembled assemble_apart(Value base, const rules::FilesApart& files, const MergeContext& ctx, const Services& services,
                         const std::vector<diagnostics::Diagnostic>* fresh, bool& apart);

}  // namespace vintrel_view::assemble
