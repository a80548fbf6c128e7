// The checks of an organised reading scenario against its view: chapters joined, titled and
// ordered, every step repaired or dropped, identifiers made unique, the computed context and
// wrap-up steps and the steps of blocking items put back, matrix steps and progress tidied. It
// never refuses a scenario; every change is a warning in English.
#pragma once

#include <optional>
#include <unordered_set>
#include <vector>

#include "core/json.hpp"
#include "view/discovery/index.hpp"
#include "view/discovery/warning.hpp"

namespace vintrel_view::discovery::validate {

/// The repaired scenario and the warnings, in the order found.
struct Validated {
  dm::Discovery scenario;
  std::vector<Warning> warnings;
};

/// Repairs `scenario` against `view`. Never fails.
Validated validate(dm::Discovery scenario, const vintrel_view::model::ViewDocument& view);

/// Checks one step in chapter `chapter`: the step repaired, or nothing when it is dropped. `view`
/// is the view's JSON value for the reference resolution of blocks (none when unavailable).
std::optional<dm::DiscoveryStep> repair_step(dm::DiscoveryStep step, dm::ChapterId chapter, const ViewIndex& ix,
                                             const vintrel_core::json::Value* view, std::vector<Warning>& warnings);

/// Gives `step` an identifier not in `given` (warning when it changes) and adds it to `given`.
dm::DiscoveryStep give_unique_id(dm::DiscoveryStep step, StepIds& given, std::vector<Warning>& warnings);

/// A text over `max` characters (white space included) cut: trimmed, then clipped.
std::string cut(const std::string& text, std::size_t max);

}  // namespace vintrel_view::discovery::validate
