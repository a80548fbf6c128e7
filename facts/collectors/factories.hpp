// The factory of every collector of the registry, one per file of this folder.
#pragma once

#include <memory>

#include "facts/collect/collector.hpp"

namespace vintrel_facts::collectors {

using CollectorPtr = std::unique_ptr<const collect::Collector>;

CollectorPtr make_diff_composition();
CollectorPtr make_move();
CollectorPtr make_zone();
CollectorPtr make_dependency();
CollectorPtr make_test_change();
CollectorPtr make_spec_trace();
CollectorPtr make_test_result();
CollectorPtr make_coverage();
CollectorPtr make_module_graph();
CollectorPtr make_api_contract();
CollectorPtr make_rule_violation();
CollectorPtr make_infra();
CollectorPtr make_data_schema();
CollectorPtr make_mutation();
CollectorPtr make_visual();
CollectorPtr make_metric();
CollectorPtr make_parity();
CollectorPtr make_marker();
CollectorPtr make_route();

}  // namespace vintrel_facts::collectors
