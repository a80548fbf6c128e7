#include "view/assemble.hpp"

#include <algorithm>

#include "core/digest.hpp"
#include "view/validate.hpp"

namespace vintrel_view::assemble {

int rank_of(std::string_view name) {
  static constexpr std::string_view kOrder[] = {
      "title",       "brief", "subjects", "doors",      "boxes",    "criteria",    "changes",
      "behaviors",   "axes",  "traces",   "screens",    "matrices", "evidence",    "notes",
      "annotations", "views", "files",    "blindSpots", "graphs",   "entityDiffs", "domains"};
  for (std::size_t i = 0; i < std::size(kOrder); ++i)
    if (kOrder[i] == name) return static_cast<int>(i);
  return static_cast<int>(std::size(kOrder));
}

void order_sections(std::vector<Section>& sections) {
  std::stable_sort(sections.begin(), sections.end(), [](const Section& a, const Section& b) {
    const int ra = rank_of(a.first), rb = rank_of(b.first);
    if (ra != rb) return ra < rb;
    return a.first < b.first;
  });
}

namespace {

// The SHA-256 of `v`'s compact text, digested piece by piece: the text is never held whole.
std::string compact_digest(const Value& v) {
  vintrel_core::digest::Sha256 digest;
  vintrel_core::json::write_compact_pieces(v, std::size_t{1} << 16,
                                           [&](std::string_view piece) { digest.update(piece); });
  return digest.hex();
}

// Validates the merged view and repairs it; `unchanged` tells whether the merge left the base
// as it was, where the caller's validation of the base stands for the merged view's.
template <typename Unchanged>
Assembled finish(Value merged, std::vector<merge::MergeStep> steps, const MergeContext& ctx, bool keep_merged,
                 const Services& services, const std::vector<std::string>* keep_only, Unchanged unchanged) {
  ValidateOptions opts;
  opts.facts = ctx.facts;
  Assembled out;
  if (ctx.base_diagnostics && unchanged(merged)) out.diagnostics = *ctx.base_diagnostics;
  else out.diagnostics = validate::validate(merged, opts, ctx.near);
  out.steps = std::move(steps);
  const ValidateOptions fresh;
  // Without fact ids the validation above used the repair's own options: the repair reuses it.
  auto repair = [&](Value view) {
    return opts.facts ? services.repair(std::move(view), fresh)
                      : services.repair_validated(std::move(view), fresh, out.diagnostics);
  };
  if (keep_merged && keep_only) {
    // Only the members asked for are copied; the repair takes the merged view itself.
    Value kept = Value::object();
    if (merged.is_object())
      for (const auto& name : *keep_only)
        if (auto it = merged.find(name); it != merged.end()) kept[name] = *it;
    out.outcome = repair(std::move(merged));
    out.merged = std::move(kept);
  } else if (keep_merged) {
    out.outcome = repair(merged);
    out.merged = std::move(merged);
  } else {
    out.outcome = repair(std::move(merged));
  }
  return out;
}

}  // namespace

Assembled assemble_with(const Value& base, const std::vector<Section>& sections, const MergeContext& ctx,
                        bool keep_merged, const Services& services, const std::vector<std::string>* keep_only) {
  std::vector<Section> ordered = sections;
  order_sections(ordered);
  auto [merged, steps] = services.merge_with(base, ordered, ctx);
  return finish(std::move(merged), std::move(steps), ctx, keep_merged, services, keep_only,
                [&](const Value& m) { return m == base; });
}

Assembled assemble_owned(Value base, const std::vector<Section>& sections, const MergeContext& ctx, bool keep_merged,
                         const Services& services, const std::vector<std::string>* keep_only) {
  std::vector<Section> ordered = sections;
  order_sections(ordered);
  // The base is given to the merge: only its digest is kept to tell whether the merge changed it.
  std::string before;
  if (ctx.base_diagnostics) before = ctx.base_digest ? *ctx.base_digest : compact_digest(base);
  auto [merged, steps] = services.merge_owned(std::move(base), ordered, ctx);
  return finish(std::move(merged), std::move(steps), ctx, keep_merged, services, keep_only,
                [&](const Value& m) { return compact_digest(m) == before; });
}

Assembled assemble_apart(Value base, const rules::FilesApart& files, const MergeContext& ctx, const Services& services,
                         const std::vector<diagnostics::Diagnostic>* fresh, bool& apart) {
  apart = false;
  // The base without its entries is small: its text tells whether the merge changed it.
  const std::string before = vintrel_core::json::to_compact(base);
  auto [merged, steps] = services.merge_owned(std::move(base), {}, ctx);
  const bool unchanged = vintrel_core::json::to_compact(merged) == before;
  ValidateOptions opts;
  opts.facts = ctx.facts;
  const ValidateOptions none;
  Assembled out;
  out.steps = std::move(steps);
  const bool reuse = ctx.base_diagnostics && unchanged;
  if (reuse) out.diagnostics = *ctx.base_diagnostics;
  // What the repair's validation finds (options with no fact ids).
  std::vector<diagnostics::Diagnostic> found;
  if (!opts.facts) {
    if (!reuse) out.diagnostics = validate::validate_apart(merged, files, opts);
    found = out.diagnostics;
  } else if (reuse && fresh && unchanged) {
    found = *fresh;
  } else if (reuse) {
    found = validate::validate_apart(merged, files, none);
  } else {
    const ValidateOptions sets[] = {opts, none};
    auto both = validate::validate_apart(merged, files, sets);
    out.diagnostics = std::move(both[0]);
    found = std::move(both[1]);
  }
  const bool clean = std::none_of(found.begin(), found.end(), [](const diagnostics::Diagnostic& d) {
    return d.severity == diagnostics::Severity::Error;
  });
  if (clean) {
    // Without errors the repair touches no entry: it is tried on the base alone, and kept when
    // it replaced nothing there either (a replacement would have it validate again).
    Value kept = merged;
    Repaired repaired = services.repair_validated(std::move(kept), none, found);
    const auto r = repaired.report.find("replaced");
    if (r == repaired.report.end() || !r->is_array() || r->empty()) {
      out.outcome = std::move(repaired);
      apart = true;
      return out;
    }
  }
  // The entries are put in place: the repair is that of the whole view.
  Value whole = std::move(merged);
  if (whole.is_object()) {
    Value list = Value::array();
    list.get_ref<Value::array_t&>().reserve(files.size);
    for (std::size_t i = 0; i < files.size; ++i) list.push_back(files.entry(i));
    whole["files"] = std::move(list);
  }
  out.outcome = opts.facts ? services.repair(std::move(whole), none)
                           : services.repair_validated(std::move(whole), none, out.diagnostics);
  return out;
}

}  // namespace vintrel_view::assemble
