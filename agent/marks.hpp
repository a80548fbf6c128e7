// What an agent writes carries the agent's marks and shows what it says: no note dressed as one
// of vintrel's own checks, no `by` naming vintrel or the reviewer, no text saying that the
// reviewer or vintrel decided, and no control or invisible character outside a quote of the
// code (which the quote check judges).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "agent/contract.hpp"
#include "core/json.hpp"

namespace vintrel_agent::marks {

/// "vintrel" or "the reviewer" when one of the words of `name` names them; nothing otherwise.
std::optional<std::string> names_authority(std::string_view name);

/// The refusals of the section `section` as the agent gives it (`content`), at their JSON
/// pointers, in document order: a note's `source` "check" or naming vintrel or the reviewer, a
/// `prov.by` or a `tool` naming them, and in the texts shown to the reviewer (titles, claims, reasons,
/// briefs, labels …) a mention that they decided or a control or invisible character; the
/// quotes of code in the judged fields of an item that names its place are left to the quote
/// check (`known`: the paths of the view's files, which no quote is). At most `limit` refusals.
std::vector<contract::ViewError> refusals(std::string_view section, const vintrel_core::json::Value& content,
                                          const std::unordered_set<std::string>& known, std::size_t limit = 30);

}  // namespace vintrel_agent::marks
