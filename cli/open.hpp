// What `vintrel open` needs to hand a run folder or a merge request to the desktop app
// safely: the check and canonical form of a merge-request reference, the check of a run
// folder, the app's deep link and its arguments, and the launcher commands built from them.
// Every check refuses rather than repairs.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/exec.hpp"

namespace vintrel_cli::open {

namespace fs = std::filesystem;
namespace error = vintrel_core::error;
namespace exec = vintrel_core::exec;

/// The canonical form of a merge-request reference: "!n" or "#n" (leading zeros dropped), or
/// "{http|https}://{host in lower case}/{project}/-/merge_requests/{n}" or ".../pull/{n}".
/// Failure: the sentence that names what is wrong ("not a forge host: {}", ...).
error::Result<std::string> check_mr_ref(std::string_view reference);

/// The canonical path of `folder` when it lies strictly inside `runs` and holds a regular file
/// "run.json". Failure: "no runs folder at {}", "no such folder: {}",
/// "not a run folder of vintrel (outside {}): {}" or "no run in {} (run.json missing)".
error::Result<fs::path> check_run_dir(const fs::path& folder, const fs::path& runs);

/// "vintrel-app://open?mr={}" with `reference` percent-encoded byte by byte (ASCII letters,
/// digits, "-", ".", "_" and "~" stay).
std::string link(std::string_view reference);

/// The app's arguments for a run folder: "--open-run" and the folder as text.
std::vector<std::string> app_args(const fs::path& run_dir);

/// A program and its arguments.
struct Command {
  std::string program;
  std::vector<std::string> args;
};

/// "open" "-n" "-a" APP "--args" "--open-run" DIR: starts the app on a run folder.
Command run_command(std::string_view app, const fs::path& run_dir);
/// "open" "-a" APP LINK: hands the app the link of a change.
Command change_command(std::string_view app, std::string_view link);

/// Runs `command` through this system's application launcher in `cwd`, with a time-out of
/// 30 seconds. Result: the launcher's outcome. Failure: this system has no launcher (Linux).
error::Result<exec::ExecResult> launch(const Command& command, const fs::path& cwd);

}  // namespace vintrel_cli::open
