// Helpers the evidence steps share with other modules: the provenance of a recorded execution,
// the facts not of the base side, and a tool's severity word as an item severity.
#pragma once

#include <optional>
#include <string_view>

#include "view/skeleton/inputs.hpp"

namespace vintrel_view::skeleton {

/// {k exec, by the tool, ref the execution id, refs [fact id]} when the fact's data names a
/// recorded execution; `calc_prov(fact)` otherwise.
model::Prov exec_prov(const Fact& fact, const TextSet& execution_ids);

/// The facts whose data `side` is not the text "base", order kept.
FactList head_side(const FactList& facts);

/// "high", "medium", "low" or "info" for a tool's severity word (ASCII case ignored).
std::string_view severity_of(std::optional<std::string_view> word);

}  // namespace vintrel_view::skeleton
