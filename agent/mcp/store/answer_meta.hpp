// What the agent did during the turn of one answer: the files it read, the scenarios it ran and
// how long the turn lasted, from the run's journals.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace vintrel_agent::mcp::store {

/// Milliseconds since the Unix epoch of an RFC 3339 time ("2026-01-02T03:04:05.678Z",
/// "…+02:00"); nothing when the text is not one.
std::optional<std::int64_t> parse_rfc3339(std::string_view text);

/// {filesRead, scenarios, turnMs} for an answer to `question` given at `now_ms`; nothing when
/// the question's own line gives no time.
std::optional<vintrel_core::json::Value> answer_meta(const std::filesystem::path& run, std::string_view question,
                                                     std::int64_t now_ms);

}  // namespace vintrel_agent::mcp::store
