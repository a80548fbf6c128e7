// `vintrel view skeleton`: diffs base..head, reads the run's facts.json when there, its
// recorded executions and the head commit's subject, builds skeleton.json and writes it.
#pragma once

#include <iosfwd>

#include "cli/args.hpp"
#include "cli/handlers.hpp"

namespace vintrel_cli::view_cmd {

/// Validates the skeleton (with the fact ids of facts.json when there), then writes
/// `<run-dir>/skeleton.json` and prints "{}: {} file(s)"; a skeleton with errors is not written:
/// its error lines go to standard error and the status is 1. The `view build` step that follows
/// is not in this build yet, so it ends there.
/// Failure: repository, range or diff errors; an unreadable or non-JSON facts.json; a run
/// folder that cannot be created; a failed write.
Result<Ending> skeleton(const view::Skeleton& args, std::ostream& out);

}  // namespace vintrel_cli::view_cmd
