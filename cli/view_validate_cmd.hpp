// `vintrel view validate`: the diagnostics of a view file, as lines with hints and a summary, or
// as the JSON report.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

#include "cli/args.hpp"
#include "cli/handlers.hpp"
#include "view/diagnostics.hpp"

namespace vintrel_cli::view_cmd {

/// Prints the diagnostics of the view in `args.file` on `out`; StatusOne when the view is not
/// valid (an error, or with --strict a strict finding). Failure: an unreadable file, an
/// unreadable or non-JSON --facts file.
Result<Ending> validate(const view::Validate& args, std::ostream& out);

/// The line of one diagnostic, "{label} {rule} {path}  {message}" with its end, the label and
/// the rule padded: the path and the message may quote the change's names, so each stays on its
/// line, its control characters shown as escapes.
std::string diagnostic_line(std::string_view label, const vintrel_view::diagnostics::Diagnostic& d);

}  // namespace vintrel_cli::view_cmd
