// A repair reported by the discovery and tour checks, in English, and the names that warnings
// give to chapters, step kinds and efforts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "view/discovery/model.hpp"

namespace vintrel_view::discovery::validate {

namespace dm = vintrel_view::discovery::model;

struct Warning {
  std::string message;
  std::optional<std::string> step;  // the step concerned, when there is one
  /// What the repair did about it, when it is told apart from the message ("the block was
  /// dropped"): a caller that refuses instead of repairing leaves it out.
  std::optional<std::string> repair = std::nullopt;

  /// "step {step}: {message}", then "; {repair}" when there is one.
  std::string text() const;
  /// "step {step}: {message}" without the repair.
  std::string problem() const;
  /// Appends a warning naming step `step`.
  static void make(std::vector<Warning>& list, std::string step, std::string message,
                   std::optional<std::string> repair = std::nullopt);
  bool operator==(const Warning&) const = default;
};

/// "Project", "Context", "Reading", "Wrapup".
std::string_view chapter_name(dm::ChapterId c);
/// "Le projet", "Le contexte", "La lecture", "Le bilan".
std::string_view default_title(dm::ChapterId c);
/// "ProjectSummary", …, "BlindSpots", "Matrix", "Wrapup".
std::string kind_name(dm::StepKind k);
/// The JSON value of an effort ("survol", …).
std::string effort_name(dm::Effort e);

}  // namespace vintrel_view::discovery::validate
