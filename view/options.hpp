// The options of view validation, given by the caller and only read, and the fact ids they
// hold, read from facts.json.
#pragma once

#include <optional>
#include <string>
#include <unordered_set>

#include "core/json.hpp"

namespace vintrel_view {

struct ValidateOptions {
  /// The `id` of every fact of the run's facts.json; absent when the caller has no facts file.
  std::optional<std::unordered_set<std::string>> facts;
  /// Strict mode: R43 reports errors instead of strict findings.
  bool strict = false;
};

/// The text `id` of every fact of a facts.json value (a bare array, or an object's `facts`
/// array); entries that are no objects or have no text `id` are skipped. Never fails.
std::unordered_set<std::string> fact_ids(const vintrel_core::json::Value& facts);

}  // namespace vintrel_view
