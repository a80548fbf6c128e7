// The executions a run folder records (`executions/X-<n>.json`, as the scenario tool writes
// them), read and given in the form the review document shows them: one reader for every
// command that reads the folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "core/json.hpp"

namespace vintrel_view::executions {

/// The records of `<run>/executions/X-<n>.json` with their numbers, in no order; files that are
/// empty, unreadable or not JSON are skipped. Never fails.
std::vector<std::pair<std::uint64_t, vintrel_core::json::Value>> records(const std::filesystem::path& run);

/// The view's entry for the record numbered `n`: `id`, `label`, `command`, `side` and each side's
/// `exitCode`, `stdout` and `durationMs`; nothing when the record has neither side.
std::optional<vintrel_core::json::Value> entry(std::uint64_t n, const vintrel_core::json::Value& record);

/// The entries of the run's records, by number.
std::vector<vintrel_core::json::Value> entries(const std::filesystem::path& run);

}  // namespace vintrel_view::executions
