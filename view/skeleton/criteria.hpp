// The acceptance criteria a merge-request description states, as the Markdown description
// reader gives them, and their entries in the skeleton.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "view/skeleton/inputs.hpp"

namespace vintrel_view::skeleton {

/// One criterion as the description reader returns it.
struct RawCriterion {
  std::string id;    // "MR-n" or "MR-Tn"
  std::string text;  // raw Markdown
  std::uint64_t line = 0;
  std::optional<std::string> lead_label;  // bold lead label, when there is one
  std::string plain;                      // inline Markdown reduced to plain text
};

/// The criteria of `description`, in order, with their lead labels and plain texts.
std::vector<RawCriterion> description_criteria(const std::string& description);

/// The criterion entries of the skeleton for `criteria`.
Value criterion_entries(const std::vector<RawCriterion>& criteria);

}  // namespace vintrel_view::skeleton
