// The deterministic reading scenario of a view: the project chapter (from a project tour), the
// context of the merge request, the reading of the change and the wrap-up. A pure function of
// the view, the options, the tour and the time text.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "view/discovery/index.hpp"

namespace vintrel_view::discovery::build {

/// The scenario of `view`: every candidate step of every effort, the options recorded as given,
/// the view's digest, a fresh progress at `now`, the builder as organiser. Never fails.
dm::Discovery build(const vm::ViewDocument& view, const dm::DiscoveryOptions& options, const dm::ProjectTour* tour,
                    const std::string& now);

/// The steps of the project chapter drawn from `tour` over the view's files.
std::vector<dm::DiscoveryStep> project_steps(const dm::ProjectTour& tour, const std::vector<vm::File>& files);

/// The steps of the reading chapter, blocking items first within each effort.
std::vector<dm::DiscoveryStep> reading_steps(const ViewIndex& ix);

/// The lightest effort of the view records `refs` names, or none when it names none that count.
std::optional<dm::Effort> effort_of(const ViewIndex& ix, const dm::StepRefs& refs);

/// Whether `refs` names a high note that is not rejected or a risky case of the view.
bool is_blocking(const ViewIndex& ix, const dm::StepRefs& refs);

/// The kind of a changed file, which decides its group.
enum class GroupKind { Code, Tests, Docs, Deps, Other };
GroupKind file_kind(const ViewIndex& ix, const vm::File& file);

/// The focus tags of a path, in table order, without repeats.
std::vector<dm::Focus> focus_of_path(const ViewIndex& ix, std::string_view path);

}  // namespace vintrel_view::discovery::build
