// The reader of "vintrel-facts" reports: ready-made facts that a provider prints for the
// collector it works for, checked against the fact schema and that collector's kind. The ids
// a report carries are dropped: the run numbers its facts.
#pragma once

#include <string_view>
#include <vector>

#include "facts/readers/input.hpp"

namespace vintrel_facts::readers::vintrel_facts {

/// The facts of a report in file order. `expected` is the kind of the collector the report is
/// read for; a report may hold facts of that kind or "unavailable" ones. Failure: "not JSON:
/// {}", "expected a JSON array of facts or { "facts": [...] }", "does not match
/// fact.schema.json: {}", "/facts/{}/kind {}: a provider of {} may only print {} or
/// unavailable facts".
vintrel_core::error::ErrorResult<std::vector<FactDraft>> parse_vintrel_facts(std::string_view text, FactKind expected);

}  // namespace vintrel_facts::readers::vintrel_facts
