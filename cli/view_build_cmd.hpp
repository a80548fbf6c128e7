// `vintrel view build` and `vintrel view file-diff`: the run view assembled and its report
// printed; one file of the run's view with its whole diff.
#pragma once

#include <filesystem>
#include <iosfwd>

#include "agent/runview.hpp"
#include "cli/args.hpp"
#include "cli/handlers.hpp"

namespace vintrel_cli::view_cmd {

/// Rebuilds the view of `run_dir` and prints the summary line (or the report with `json`).
/// StatusOne when the view has an error, is not renderable, or the folder has no parts.
Result<Ending> build(const std::filesystem::path& run_dir, bool json, std::ostream& out, std::ostream& err);
/// The same, from what the caller holds of the run's files (the skeleton it has just written).
Result<Ending> build(const std::filesystem::path& run_dir, bool json, std::ostream& out, std::ostream& err,
                     vintrel_agent::runview::Held held);

/// Prints the file's view entry with its whole diff as one line of JSON.
Result<Ending> file_diff(const view::FileDiff& args, std::ostream& out);

}  // namespace vintrel_cli::view_cmd
