// git runs that touch a worktree the server itself does not own (the trees a scenario ran in):
// its status, putting tracked files back, removing untracked ones. Each runs hardened: the
// scrubbed environment (no inherited GIT_* variable), no pager, no file-system monitor, no hook,
// every configured filter driver turned off, submodules left alone, no prompt, the C locale,
// paths unquoted.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/exec.hpp"

namespace vintrel_core::git {

/// The global options every hardened worktree run starts with, before its subcommand.
const std::vector<std::string>& hardened_prefix();

/// git's standard output for `args` (after `hardened_prefix`) run in `folder`; a `Tool` error
/// naming "git <first arg>" with the reason when git cannot run or exits with another status.
/// With `confined`, git runs inside that sandbox (on the view of `folder` it gives).
error::ErrorResult<std::string> run_hardened(const std::filesystem::path& folder, const std::vector<std::string>& args,
                                             const exec::Sandbox* confined = nullptr);

/// The lines of `git status --porcelain` in `folder`, in output order (a final "\r" dropped, no
/// empty last line); empty for a clean tree. With `confined`, the status of the view of
/// `folder` that sandbox gives. Failure: git's `Tool` error.
error::ErrorResult<std::vector<std::string>> worktree_status(const std::filesystem::path& folder,
                                                             const exec::Sandbox* confined = nullptr);

/// `git -c core.autocrlf=false restore --worktree --staged .` in `folder`: tracked files and the
/// index back to HEAD. Failure: git's `Tool` error.
error::ErrorResult<void> worktree_restore(const std::filesystem::path& folder);

/// `git clean -ffd` in `folder`: untracked files and folders removed, nested repositories
/// included, ignored ones kept. Failure: git's `Tool` error.
error::ErrorResult<void> worktree_clean(const std::filesystem::path& folder);

}  // namespace vintrel_core::git
