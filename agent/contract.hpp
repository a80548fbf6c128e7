// The view contract given to agents: the view-format guide, the ten rules, the section classes,
// the JSON Schema of the view or of one section, and the validator that judges what they wrote.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "view/diagnostics.hpp"

namespace vintrel_agent::contract {

using vintrel_core::json::Value;

/// The embedded view-format guide.
std::string_view view_format_guide();
/// The ten contract rules, in order.
const std::vector<std::string>& rules();

const Value& view_schema();
/// The section's schema with the definitions it needs; nothing for a name outside the schema.
std::optional<Value> section_schema(std::string_view name);
/// The contract answer, whole or for one section. Failure: "unknown section `{}`; sections: …".
vintrel_core::error::Result<Value> contract_answer(const std::optional<std::string>& section);
/// A root property whose merge policy lets an agent write or annotate it.
bool is_agent_section(std::string_view name);
/// The paragraphs and table rows of the guide that name the section.
std::string guide_excerpt(std::string_view guide, std::string_view section);
/// "unknown section `{}`; sections: " and the root property names joined by ", ".
std::string unknown_section(std::string_view name);

/// One validation problem given to an agent.
struct ViewError {
  std::string path, message, hint, rule;
  Value to_json() const;
};
struct Verdict {
  std::vector<ViewError> errors, warnings;
  static Verdict from_diagnostics(const std::vector<vintrel_view::diagnostics::Diagnostic>& ds);
};

}  // namespace vintrel_agent::contract
