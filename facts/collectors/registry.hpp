// The registry: the nineteen collectors in their fixed order, which is the order in which they
// start, in which their facts and statuses are gathered, and in which they are listed.
#pragma once

#include <string>
#include <vector>

#include "facts/collect/collector.hpp"

namespace vintrel_facts::collectors {

/// The nineteen collectors, built once, in registry order.
const std::vector<const collect::Collector*>& registry();

/// The nineteen names, in registry order.
std::vector<std::string> names();

/// The collector named `name`, or null.
const collect::Collector* find(std::string_view name);

}  // namespace vintrel_facts::collectors
