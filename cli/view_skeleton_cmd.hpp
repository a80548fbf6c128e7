// `vintrel view skeleton`: skeleton.json of base..head written by `view/skeleton` `write`, its
// refusal printed, then the view built from what it wrote.
#pragma once

#include <iosfwd>

#include "cli/args.hpp"
#include "cli/handlers.hpp"

namespace vintrel_cli::view_cmd {

/// Validates the skeleton (its errors on standard error, StatusOne, nothing written), writes
/// `<run-dir>/skeleton.json`, prints "{}: {} file(s)" and goes on as `view build`.
/// Failure: repository, range or diff errors; an unreadable or non-JSON facts.json; a run
/// folder that cannot be created; a failed write.
Result<Ending> skeleton(const view::Skeleton& args, std::ostream& out);

}  // namespace vintrel_cli::view_cmd
