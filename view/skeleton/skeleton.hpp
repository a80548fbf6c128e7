// The skeleton builder: from the parsed diff of a change, its facts, its recorded executions
// and a few labels, the "vintrel-view/1" document that holds everything the system can state
// before any agent reads the change. Pure: it reads no file and never fails.
#pragma once

#include "view/skeleton/inputs.hpp"

namespace vintrel_view::skeleton {

/// The skeleton document of `input`, keys in their written order.
Value build(const SkeletonInput& input);

}  // namespace vintrel_view::skeleton
