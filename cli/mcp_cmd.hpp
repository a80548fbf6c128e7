// The folder check of `vintrel mcp`: every folder given to a server is made absolute and
// resolved before the server starts.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/error.hpp"

namespace vintrel_cli {

/// The canonical absolute form of `dir` (links resolved). Failure: "{label}: missing" when it
/// is not given; "{label}: {dir as typed}" caused by the system's error when it cannot be
/// resolved. Existence only is checked, not that the path is a folder.
vintrel_core::error::Result<std::filesystem::path> require_dir(const std::optional<std::filesystem::path>& dir,
                                                               const std::string& label);

}  // namespace vintrel_cli
