#include "view/assemble.hpp"

#include <algorithm>

#include "view/validate.hpp"

namespace vintrel_view::assemble {

int rank_of(std::string_view name) {
  static constexpr std::string_view kOrder[] = {"title",    "brief",   "subjects", "doors",       "boxes",      "criteria",
                                                "changes",  "behaviors", "axes",   "traces",      "screens",    "matrices",
                                                "evidence", "notes",   "annotations", "views",    "files",      "blindSpots",
                                                "graphs",   "entityDiffs", "domains"};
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

Assembled assemble_with(const Value& base, const std::vector<Section>& sections, const MergeContext& ctx, bool keep_merged,
                        const Services& services, const std::vector<std::string>* keep_only) {
  std::vector<Section> ordered = sections;
  order_sections(ordered);
  auto [merged, steps] = services.merge_with(base, ordered, ctx);
  ValidateOptions opts;
  opts.facts = ctx.facts;
  Assembled out;
  if (ctx.base_diagnostics && merged == base)
    out.diagnostics = *ctx.base_diagnostics;
  else
    out.diagnostics = validate::validate(merged, opts);
  out.steps = std::move(steps);
  const ValidateOptions fresh;
  if (keep_merged && keep_only) {
    // Only the members asked for are copied; the repair takes the merged view itself.
    Value kept = Value::object();
    if (merged.is_object())
      for (const auto& name : *keep_only)
        if (auto it = merged.find(name); it != merged.end()) kept[name] = *it;
    out.outcome = services.repair(std::move(merged), fresh);
    out.merged = std::move(kept);
  } else if (keep_merged) {
    out.outcome = services.repair(merged, fresh);
    out.merged = std::move(merged);
  } else {
    out.outcome = services.repair(std::move(merged), fresh);
  }
  return out;
}

}  // namespace vintrel_view::assemble
