// The view contract given to agents: the view-format guide, the ten rules, the section classes,
// the JSON Schema of the view or of one section, and the validator that judges what they wrote.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "view/diagnostics.hpp"
#include "view/rules.hpp"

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

/// Recommended content the agent has not delivered yet.
struct MissingSection {
  std::string section, why;
  Value to_json() const;
  bool operator==(const MissingSection&) const = default;
};
std::vector<MissingSection> missing_recommended(const Value& view, const std::vector<std::string>& written);
/// The members of the view `missing_recommended` reads.
const std::vector<std::string>& recommended_members();

/// How the run store validates what an agent sends.
class SectionValidator {
 public:
  virtual ~SectionValidator() = default;
  virtual Verdict validate_section(std::string_view name, const Value& value, const Value& view,
                                   const std::optional<std::unordered_set<std::string>>& facts) const = 0;
  /// `validate_section` with `near` and `checked` as `section::validate_section` takes them; a
  /// validator that keeps no check answers `validate_section` and leaves `checked` alone.
  virtual Verdict validate_section_near(std::string_view name, const Value& value, const Value& view,
                                        const std::optional<std::unordered_set<std::string>>& facts,
                                        const vintrel_view::rules::KeptCheck* near,
                                        std::shared_ptr<const vintrel_view::rules::KeptCheck>* checked) const {
    (void)near;
    (void)checked;
    return validate_section(name, value, view, facts);
  }
  virtual Verdict validate_view(const Value& view,
                                const std::optional<std::unordered_set<std::string>>& facts) const = 0;
  /// The schema part of `validate_section` when it needs nothing of the view; nothing otherwise.
  virtual std::optional<Verdict> validate_section_alone(std::string_view name, const Value& value) const {
    (void)name;
    (void)value;
    return std::nullopt;
  }
  /// The schema part of `validate_section`, with `current` standing for the member `name` of
  /// the view (nullptr: the view has none); nothing when it cannot be told apart.
  virtual std::optional<Verdict> validate_section_schema(std::string_view name, const Value& value,
                                                         const Value* current) const {
    (void)name;
    (void)value;
    (void)current;
    return std::nullopt;
  }
  /// `validate_view` given the diagnostics of `validate` on the same view with the same facts.
  virtual std::optional<Verdict> from_view_diagnostics(
      const std::vector<vintrel_view::diagnostics::Diagnostic>& ds) const {
    (void)ds;
    return std::nullopt;
  }
};

/// The view validator: the section check (with a dry-run merge) and the whole-view validation.
class ViewValidator final : public SectionValidator {
 public:
  Verdict validate_section(std::string_view name, const Value& value, const Value& view,
                           const std::optional<std::unordered_set<std::string>>& facts) const override;
  Verdict validate_section_near(std::string_view name, const Value& value, const Value& view,
                                const std::optional<std::unordered_set<std::string>>& facts,
                                const vintrel_view::rules::KeptCheck* near,
                                std::shared_ptr<const vintrel_view::rules::KeptCheck>* checked) const override;
  Verdict validate_view(const Value& view, const std::optional<std::unordered_set<std::string>>& facts) const override;
  std::optional<Verdict> validate_section_alone(std::string_view name, const Value& value) const override;
  std::optional<Verdict> validate_section_schema(std::string_view name, const Value& value,
                                                 const Value* current) const override;
  std::optional<Verdict> from_view_diagnostics(
      const std::vector<vintrel_view::diagnostics::Diagnostic>& ds) const override;
};

}  // namespace vintrel_agent::contract
