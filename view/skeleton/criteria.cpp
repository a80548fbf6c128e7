#include "view/skeleton/criteria.hpp"

#include <algorithm>

#include "core/markdown.hpp"
#include "core/review/key.hpp"
#include "core/text.hpp"
#include "view/skeleton/keys.hpp"
#include "view/skeleton/steps.hpp"

namespace vintrel_view::skeleton {

std::vector<RawCriterion> description_criteria(const std::string& description) {
  namespace md = vintrel_core::markdown;
  std::vector<RawCriterion> out;
  for (auto& c : md::criteria_of(description)) {
    RawCriterion raw;
    raw.id = std::move(c.id);
    raw.line = c.line;
    raw.lead_label = md::lead_label(c.text);
    raw.plain = md::plain_inline(c.text);
    raw.text = std::move(c.text);
    out.push_back(std::move(raw));
  }
  return out;
}

Value criterion_entries(const std::vector<RawCriterion>& criteria) {
  Value list = Value::array();
  for (const RawCriterion& c : criteria) {
    if (vintrel_core::text::trim(c.text).empty()) continue;
    Value e = Value::object();
    e["id"] = c.id;
    e["label"] = clip(c.lead_label ? *c.lead_label : c.plain, 120);
    e["text"] = clip(c.plain, 400);
    Value source = Value::object();
    source["kind"] = "mr-description";
    source["line"] = std::max<std::uint64_t>(c.line, 1);
    e["source"] = std::move(source);
    e["status"] = "unknown";
    Value prov = Value::object();
    prov["k"] = "calc";
    prov["by"] = "description de la MR";
    e["prov"] = std::move(prov);
    list.push_back(std::move(e));
  }
  return list;
}

void assign_note_keys(Value& doc) { vintrel_core::review::assign_keys(doc); }

namespace steps {
Value criteria(const std::string& description) {
  return criterion_entries(description_criteria(description));
}
}  // namespace steps

}  // namespace vintrel_view::skeleton
