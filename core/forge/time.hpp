// RFC 3339 date-times as read from forge output.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vintrel_core::forge {

/// Milliseconds since the Unix epoch of "YYYY-MM-DDTHH:MM:SS[.frac](Z|±HH:MM)" ("t" and a blank
/// accepted for "T", "z" for "Z"); nothing for any other text.
std::optional<std::int64_t> rfc3339_ms(std::string_view text);

}  // namespace vintrel_core::forge
