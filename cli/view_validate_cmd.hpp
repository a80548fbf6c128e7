// `vintrel view validate`: the diagnostics of a view file, as lines with hints and a summary, or
// as the JSON report.
#pragma once

#include <iosfwd>

#include "cli/args.hpp"
#include "cli/handlers.hpp"

namespace vintrel_cli::view_cmd {

/// Prints the diagnostics of the view in `args.file` on `out`; StatusOne when the view is not
/// valid (an error, or with --strict a strict finding). Failure: an unreadable file, an
/// unreadable or non-JSON --facts file.
Result<Ending> validate(const view::Validate& args, std::ostream& out);

}  // namespace vintrel_cli::view_cmd
