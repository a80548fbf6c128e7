// The JSON forms in which tool results hand diff hunks, diff lines and comment points to the
// agent; member names and order are part of the results.
#pragma once

#include <string_view>

#include "core/diff.hpp"
#include "core/json.hpp"

namespace vintrel_agent::mcp {

/// {header, old_start, old_len, new_start, new_len, lines}.
vintrel_core::json::Value hunk_json(const vintrel_core::diff::Hunk& hunk);

/// {kind, text}: `kind` one of "claim", "impact", "expected", "also".
vintrel_core::json::Value point_json(std::string_view kind, std::string_view text);

}  // namespace vintrel_agent::mcp
