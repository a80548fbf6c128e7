#include "facts/readers/metrics.hpp"

namespace vintrel_facts::readers::metrics {

using vintrel_core::model::Better;

std::vector<FactDraft> metric_facts(
    const std::vector<Metric>& metrics, const std::string& source_path,
    const std::optional<std::map<std::string, vintrel_core::model::MetricConfig>>& settings) {
  std::vector<FactDraft> out;
  for (const auto& m : metrics) {
    const vintrel_core::model::MetricConfig* cfg = nullptr;
    if (settings) {
      const auto it = settings->find(m.name);
      if (it != settings->end()) cfg = &it->second;
    }
    const std::optional<double> threshold = cfg && cfg->threshold ? cfg->threshold : m.threshold;
    const Better better = cfg && cfg->better ? *cfg->better : m.better.value_or(Better::Lower);
    const bool blocking = cfg && cfg->blocking.value_or(false);
    std::optional<double> delta;
    bool exceeded = false;
    if (m.base) {
      delta = m.head - *m.base;
      const double worse = better == Better::Lower ? *delta : -*delta;
      exceeded = threshold && worse > *threshold;
    }
    FactDraft f;
    f.kind = FactKind::Metric;
    f.subject = m.name;
    f.change = !m.base ? vintrel_core::model::Change::Added
               : *delta == 0 ? vintrel_core::model::Change::Unchanged
                             : vintrel_core::model::Change::Modified;
    f.before = m.base ? decimal(*m.base) : Value();
    f.after = decimal(m.head);
    f.severity_hint = exceeded ? vintrel_core::model::SeverityHint::Dangerous
                               : vintrel_core::model::SeverityHint::Info;
    f.source.path = source_path;
    // Stored facts carry this text without a version; readers of facts.json match on it.
    f.tool = "vintrel/vintrel-metrics";
    Value data = Value::object();
    data["name"] = m.name;
    data["base"] = m.base ? decimal(*m.base) : Value();
    data["head"] = decimal(m.head);
    data["unit"] = m.unit ? Value(*m.unit) : Value();
    data["threshold"] = threshold ? decimal(*threshold) : Value();
    data["better"] = better == Better::Higher ? "higher" : "lower";
    data["delta"] = delta ? decimal(*delta) : Value();
    data["exceeded"] = exceeded;
    data["blocking"] = blocking;
    f.data = std::move(data);
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace vintrel_facts::readers::metrics
