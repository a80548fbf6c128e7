// The factories of the collectors that have a module of their own, one per module of this
// folder; the others come from the table of placeholders.hpp.
#pragma once

#include <memory>

#include "facts/context/collector.hpp"
#include "facts/collectors/common.hpp"

namespace vintrel_facts::collectors {

using CollectorPtr = std::unique_ptr<const context::Collector>;

CollectorPtr make_diff_composition();
CollectorPtr make_move();
CollectorPtr make_zone();
CollectorPtr make_module_graph();
CollectorPtr make_api_contract();
CollectorPtr make_infra();
CollectorPtr make_marker();
CollectorPtr make_data_schema();
CollectorPtr make_dependency();
CollectorPtr make_parity();
CollectorPtr make_route();
CollectorPtr make_spec_trace();
CollectorPtr make_test_result();
CollectorPtr make_coverage();
CollectorPtr make_mutation();
CollectorPtr make_test_change();
CollectorPtr make_rule_violation();

}  // namespace vintrel_facts::collectors
