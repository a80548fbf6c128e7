/*
 * Turns the text of a metrics document into facts in two separate steps. parse_metrics has the
 * document checked against the metrics schema, then hands read_metric to the shared list reader,
 * which reports faults as text carrying the position `at`. metric_facts takes the parsed measures,
 * lays the repository's settings over them by name, and emits one fact per measure in the same
 * order. It cannot fail, and a measure without a base is reported but not judged.
 */
#include "facts/readers/metrics.hpp"

#include "facts/readers/checked.hpp"

namespace vintrel_facts::readers::metrics {

namespace error = vintrel_core::error;
using vintrel_core::model::Better;

namespace {

// A number member, absent for null or a missing key; the fault's text for another type.
error::ReasonResult<std::optional<double>> number_at(const Value& o, const char* key, const std::string& at) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return std::optional<double>{};
  if (!it->is_number()) return at + "." + key + ": invalid type, expected a number";
  return std::optional<double>(it->get<double>());
}

// Checks run member by member and the first fault is returned, so a measure is either complete or
// rejected. `name` and `head` are required; the rest may be missing or null and stay unset,
// leaving defaults to metric_facts.
error::ReasonResult<Metric> read_metric(const Value& o, const std::string& at) {
  if (!o.is_object()) return at + ": invalid type, expected an object";
  Metric m;
  auto name = o.find("name");
  if (name == o.end()) return "missing field `name` at " + at;
  if (!name->is_string()) return at + ".name: invalid type, expected a string";
  m.name = name->get<std::string>();
  auto base = number_at(o, "base", at);
  if (!base) return std::move(base).error();
  m.base = *base;
  auto head = o.find("head");
  // Not read through number_at, which would let a missing or null head pass as absent: here a
  // missing key and a null each give an error.
  if (head == o.end()) return "missing field `head` at " + at;
  if (!head->is_number()) return at + ".head: invalid type, expected a number";
  m.head = head->get<double>();
  if (auto u = o.find("unit"); u != o.end() && !u->is_null()) {
    if (!u->is_string()) return at + ".unit: invalid type, expected a string";
    m.unit = u->get<std::string>();
  }
  auto threshold = number_at(o, "threshold", at);
  if (!threshold) return std::move(threshold).error();
  m.threshold = *threshold;
  if (auto b = o.find("better"); b != o.end() && !b->is_null()) {
    if (*b == "lower") m.better = Better::Lower;
    else if (*b == "higher") m.better = Better::Higher;
    else return at + ".better: expected lower or higher";
  }
  return m;
}

}  // namespace

error::ErrorResult<std::vector<Metric>> parse_metrics(std::string_view text) {
  VINTREL_TRY(Value doc, checked::document(text, schema::FactsSchema::Metrics));
  return checked::list<Metric>(doc, "metrics", schema::FactsSchema::Metrics, read_metric);
}

std::vector<FactDraft> metric_facts(
    const std::vector<Metric>& metrics, const std::string& source_path,
    const std::optional<std::map<std::string, vintrel_core::model::MetricConfig>>& settings) {
  std::vector<FactDraft> out;
  for (const auto& m : metrics) {
    // Stays null when there are no settings or none under this exact name; the document's own
    // values then apply.
    const vintrel_core::model::MetricConfig* cfg = nullptr;
    if (settings) {
      const auto it = settings->find(m.name);
      if (it != settings->end()) cfg = &it->second;
    }
    // Each setting overrides on its own: a configuration that sets only `better` still leaves the
    // document's threshold in force.
    const std::optional<double> threshold = cfg && cfg->threshold ? cfg->threshold : m.threshold;
    const Better better = cfg && cfg->better ? *cfg->better : m.better.value_or(Better::Lower);
    // Comes from the settings alone; a document cannot make its own measure blocking.
    const bool blocking = cfg && cfg->blocking.value_or(false);
    std::optional<double> delta;
    bool exceeded = false;
    if (m.base) {
      delta = m.head - *m.base;
      // Positive when the measure got worse, whichever direction is better. With higher better,
      // base 80 and head 75, delta is -5 and worse is 5: a threshold of 3 is exceeded, one of 5 is
      // not, as the comparison is strict.
      const double worse = better == Better::Lower ? *delta : -*delta;
      exceeded = threshold && worse > *threshold;
    }
    FactDraft f;
    f.kind = FactKind::Metric;
    f.subject = m.name;
    // The base is tested first because delta is empty without one, and the next branch
    // dereferences it.
    f.change = !m.base       ? vintrel_core::model::Change::Added
               : *delta == 0 ? vintrel_core::model::Change::Unchanged
                             : vintrel_core::model::Change::Modified;
    f.before = m.base ? decimal(*m.base) : Value();
    f.after = decimal(m.head);
    f.severity_hint = exceeded ? vintrel_core::model::SeverityHint::Dangerous : vintrel_core::model::SeverityHint::Info;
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
