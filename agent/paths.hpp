// The search path of scenario commands: the login shell's PATH, then this process's PATH, then
// the well-known tool folders, absolute entries only and each folder once. Computed once.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vintrel_agent::paths {

/// The PATH that `shell` prints as a login shell, between two markers; nothing when the shell
/// is not an absolute executable path, does not start, runs past 5 seconds (its process group
/// is then killed), or prints no complete, non-empty marked text. The shell gets the scrubbed
/// environment of every child command. A shell that cannot be asked is logged as a warning.
std::optional<std::string> login_shell_path(const std::string& shell);

/// `sources` merged in order: entries split at ":", kept when absolute and not the same folder
/// as one already kept (repeated "/", a final "/" and "." components do not count).
std::string merge_search_paths(const std::vector<std::string_view>& sources);

/// The composed search path, computed on the first call (from `SHELL`, "/bin/zsh" when unset
/// or empty, and `PATH`) and the same text on every later call from any thread.
const std::string& search_path();

}  // namespace vintrel_agent::paths
