// The program's own version text, as the command prints it and as files record it. It is set
// once, in CMakeLists.txt, and reaches the code through a header generated at configuration.
#pragma once

#include <string_view>

#include "generated/version_text.hpp"

namespace vintrel_core {

/// "{major}.{minor}.{patch}{suffix}", for example "0.2.3-alpha".
inline constexpr std::string_view kVersion = VINTREL_VERSION_TEXT;

}  // namespace vintrel_core
