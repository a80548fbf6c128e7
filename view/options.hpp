// The options of view validation, given by the caller and only read.
#pragma once

#include <optional>
#include <string>
#include <unordered_set>

namespace vintrel_view {

struct ValidateOptions {
  /// The `id` of every fact of the run's facts.json; absent when the caller has no facts file.
  std::optional<std::unordered_set<std::string>> facts;
  /// Strict mode: R43 reports errors instead of strict findings.
  bool strict = false;
};

}  // namespace vintrel_view
