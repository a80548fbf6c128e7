// Metric facts: each measure of a metrics document judged against its threshold in the worse
// direction, with the repository's own settings taking precedence.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "facts/readers/input.hpp"

namespace vintrel_facts::readers::metrics {

/// One measure of a metrics document.
struct Metric {
  std::string name;
  std::optional<double> base;
  double head = 0;
  std::optional<std::string> unit;
  std::optional<double> threshold;
  std::optional<vintrel_core::model::Better> better;
  bool operator==(const Metric&) const = default;
};

/// The measures of a "vintrel-metrics" document, in its order. Failure: "not JSON: {}",
/// "does not match metrics.schema.json: {}".
vintrel_core::error::ErrorResult<std::vector<Metric>> parse_metrics(std::string_view text);

/// The "metric" facts of one document, in its order; `source_path` is the document's.
std::vector<FactDraft> metric_facts(
    const std::vector<Metric>& metrics, const std::string& source_path,
    const std::optional<std::map<std::string, vintrel_core::model::MetricConfig>>& settings);

}  // namespace vintrel_facts::readers::metrics
