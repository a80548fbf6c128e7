/*
 * Finds the criteria in a description and turns them into JSON entries whose status is unknown.
 * steps::criteria chains the two stages: description_criteria parses the Markdown into raw
 * criteria, then criterion_entries clips and records them.
 */
#include "view/skeleton/criteria.hpp"

#include <algorithm>
#include <cstdint>

#include "core/review/key.hpp"
#include "core/text.hpp"
#include "view/model/review.hpp"
#include "view/skeleton/keys.hpp"
#include "view/skeleton/markdown.hpp"
#include "view/skeleton/steps.hpp"

namespace vintrel_view::skeleton {

namespace model = vintrel_view::model;

std::vector<RawCriterion> description_criteria(const std::string& description) {
  namespace md = markdown;
  std::vector<RawCriterion> out;
  for (auto& c : md::criteria_of(description)) {
    RawCriterion raw;
    raw.id = std::move(c.id);
    raw.line = c.line;
    raw.lead_label = md::lead_label(c.text);
    raw.plain = md::plain_inline(c.text);
    // Moved last, because the two calls above still read `c.text`.
    raw.text = std::move(c.text);
    out.push_back(std::move(raw));
  }
  return out;
}

Value criterion_entries(const std::vector<RawCriterion>& criteria) {
  Value list = Value::array();
  for (const RawCriterion& c : criteria) {
    // Blank criteria are dropped only here, so the raw list can be longer than the result.
    if (vintrel_core::text::trim(c.text).empty()) continue;
    model::Criterion e;
    e.id = c.id;
    e.label = clip(c.lead_label ? *c.lead_label : c.plain, 120);
    e.text = clip(c.plain, 400);
    model::MrDescriptionSource source;
    // The clamp precedes the narrowing cast: 0 becomes 1, and a value above UINT32_MAX stops there
    // instead of wrapping.
    source.line = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(c.line, 1, UINT32_MAX));
    e.source = model::CriterionSource{source};
    e.status = model::CriterionStatus::Unknown;
    e.prov = model::Prov{model::ProvKind::Calc, "description de la MR", std::nullopt, std::nullopt, std::nullopt};
    list.push_back(vintrel_core::records::take(e));
  }
  return list;
}

void assign_note_keys(Value& doc) { vintrel_core::review::assign_keys(doc); }

namespace steps {
Value criteria(const std::string& description) { return criterion_entries(description_criteria(description)); }
}  // namespace steps

}  // namespace vintrel_view::skeleton
