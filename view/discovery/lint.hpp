// How the steps of a reading scenario are written: the block warnings of each step, and the
// rules R174 (a gap shown in an expected block), R175 (a short brief beside a text) and R177 (a
// likelihood without its condition). Warnings only; nothing is changed.
#pragma once

#include <vector>

#include "view/diagnostics.hpp"
#include "view/discovery/model.hpp"
#include "view/model/document.hpp"

namespace vintrel_view::discovery::lint {

/// The warnings of every step, in scenario order, each at "/steps/{id}…"; a step that is, but
/// for its provenance, the step of the same id of `computed` (the path vintrel wrote) is
/// vintrel's own and gets none. Never fails.
std::vector<diagnostics::Diagnostic> lint(const model::Discovery& scenario,
                                          const vintrel_view::model::ViewDocument& view,
                                          const model::Discovery* computed = nullptr);

}  // namespace vintrel_view::discovery::lint
