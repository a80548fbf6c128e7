// The checks of a project tour: what cannot be drawn or shown is removed, and every change is
// reported as a warning in English.
#pragma once

#include <utility>
#include <vector>

#include "view/discovery/warning.hpp"

namespace vintrel_view::discovery::tour {

/// The tour repaired (blank labels and modules, unknown columns, repeated or unknown nodes,
/// invalid globs and paths that name no place inside the repository removed) and its warnings,
/// in the order found. Never fails.
std::pair<model::ProjectTour, std::vector<validate::Warning>> validate_tour(model::ProjectTour tour);

}  // namespace vintrel_view::discovery::tour
