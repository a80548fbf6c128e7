// Helpers shared by the runner, the sandbox layer and the tool lookup; not for other modules.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/exec.hpp"

namespace vintrel_core::exec::detail {

/// The argument vector that runs `exe` with `args` confined by `sandbox`, working in `cwd`.
/// Call only when `sandbox_available()` holds.
std::vector<std::string> confine(const Sandbox& sandbox, const std::string& exe,
                                 const std::vector<std::string>& args,
                                 const std::filesystem::path& cwd);

}  // namespace vintrel_core::exec::detail
