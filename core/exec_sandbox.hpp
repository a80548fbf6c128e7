// Inside of the command runner: how a confined command line is built on this platform.
// Callers use `ExecOptions::sandbox`; only `core/exec.cpp` calls these.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/exec.hpp"

namespace vintrel_core::exec::detail {

/// The argument vector that runs `exe` with `args` confined by `sandbox`, working in `cwd`.
/// Call only when `sandbox_available()` holds.
std::vector<std::string> confine(const Sandbox& sandbox, const std::string& exe,
                                 const std::vector<std::string>& args,
                                 const std::filesystem::path& cwd);

/// Text of `bytes` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace vintrel_core::exec::detail
