/*
 * Checks the prefix, then folds the digits into one number, giving up at the first misfit.
 */
#include "core/ids.hpp"

#include <limits>

namespace vintrel_core::ids::detail {

std::optional<std::uint64_t> parse_prefixed(char letter, std::string_view text) {
  if (text.size() <= 2 || text[0] != letter || text[1] != '-') return std::nullopt;
  std::uint64_t value = 0;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  for (char c : text.substr(2)) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, as unsigned overflow wraps silently: after `kMax / 10` a 5 still
    // fits, a 6 does not.
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace vintrel_core::ids::detail
