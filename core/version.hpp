// The program's own version text, as the command prints it and as files record it.
#pragma once

#include <string_view>

namespace vintrel_core {

inline constexpr std::string_view kVersion = "0.2.3-alpha";

}  // namespace vintrel_core
