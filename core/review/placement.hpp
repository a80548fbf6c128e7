// A place in the code as reviewer texts show it: "`path:line-end`", " (avant la MR)" on base.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/review/draft.hpp"

namespace vintrel_core::review {

std::string location_prefix(std::string_view path, std::optional<std::uint32_t> line, std::optional<std::uint32_t> end,
                            Side side);

}  // namespace vintrel_core::review
