// The validate tool: the whole view of the run against the contract, the sections written and
// not written yet, and the recommended content still missing. Its result lives with the cached
// view it was computed on.
#include "agent/mcp/store/run_store.hpp"
#include "agent/mcp/store/sections.hpp"

namespace vintrel_agent::mcp::store {

namespace {

constexpr const char* kNoSkeleton =
    "skeleton.json (the computed skeleton) is missing: sections were checked against an empty view";

// Turns each error into its JSON form and keeps the order in which the validator gave them.
std::vector<Value> to_values(const std::vector<contract::ViewError>& es) {
  std::vector<Value> out;
  for (const auto& e : es) out.push_back(e.to_json());
  return out;
}

// Expects r.errors to be complete, because valid only says whether errors is empty at the moment
// of the call. Both lookups read the written names before they are moved into the result, so that
// move has to come after them.
void finish_result(ValidateResult& r, const Value& document, std::vector<std::string> written) {
  for (const auto& n : expected_section_names())
    if (std::find(written.begin(), written.end(), n) == written.end()) r.not_written.push_back(n);
  std::vector<Value> missing;
  for (const auto& m : contract::missing_recommended(document, written)) missing.push_back(m.to_json());
  // Left unset when nothing is missing, so a list that is present has at least one entry.
  if (!missing.empty()) r.missing_recommended = std::move(missing);
  r.written = std::move(written);
  r.valid = r.errors.empty();
}

}  // namespace

// Works on the cached view when there is one and otherwise merges the sections afresh. Only the
// cached path can return an earlier result or keep this one for the next call.
Outcome<ValidateResult> RunStore::validate() {
  auto cached = cached_view();
  if (!cached) return cached.error();
  if (const auto& view = cached.value()) {
    if (auto stored = view->validation()) return *stored;
    const auto& parts = view->parts();
    // A merged document that is null counts as none, and the view's own document is checked
    // instead. The kept diagnostics below are guarded by the same test, so they are used only with
    // the document they describe.
    const Value& merged =
        parts.assembled.merged && !parts.assembled.merged->is_null() ? *parts.assembled.merged : view->document();
    // The assembly validated this merged document already, with the same fact ids.
    auto kept = parts.assembled.merged && !parts.assembled.merged->is_null()
                    ? validator->from_view_diagnostics(parts.assembled.diagnostics)
                    : std::nullopt;
    const auto verdict = kept ? std::move(*kept) : validator->validate_view(merged, recorded_executions().facts);
    ValidateResult r;
    r.errors = to_values(verdict.errors);
    r.warnings = to_values(verdict.warnings);
    // Added before finish_result, so a single rejected step makes the result invalid even when the
    // verdict has no errors.
    for (auto& e : rejected_errors(parts.assembled.steps)) r.errors.push_back(std::move(e));
    finish_result(r, merged, parts.sections);
    return view->store_validation(std::move(r));
  }
  const KnownIds known = recorded_executions();
  auto merged = merged_view(*this, "", known);
  if (!merged) return merged.error();
  const auto verdict = validator->validate_view(merged.value().document, known.facts);
  ValidateResult r;
  r.errors = to_values(verdict.errors);
  r.warnings = to_values(verdict.warnings);
  for (auto& e : rejected_errors(merged.value().steps)) r.errors.push_back(std::move(e));
  if (merged.value().empty_base) r.notes = std::vector<std::string>{kNoSkeleton};
  // The document is read while the written names are moved out; they are separate members, so the
  // order in which the arguments are evaluated does not matter.
  finish_result(r, merged.value().document, std::move(merged.value().written));
  return r;
}

}  // namespace vintrel_agent::mcp::store
