// The acceptance criteria a merge-request description states, as the description reader gives
// them, and their entries in the skeleton. One call site for the reader, so that the Markdown
// reader of the profiles takes over here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "view/skeleton/inputs.hpp"

namespace vintrel_view::skeleton {

/// One criterion as the description reader returns it.
struct RawCriterion {
  std::string id;  // "MR-n" or "MR-Tn"
  std::string text;  // raw Markdown
  std::uint64_t line = 0;
  std::optional<std::string> lead_label;  // bold lead label, when there is one
  std::string plain;  // inline Markdown reduced to plain text
};

/// The criteria of `description`, in order. Until the description reader lands, none.
std::vector<RawCriterion> description_criteria(const std::string& description);

/// The criterion entries of the skeleton for `criteria`.
Value criterion_entries(const std::vector<RawCriterion>& criteria);

}  // namespace vintrel_view::skeleton
