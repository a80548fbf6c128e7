// Why a git run failed, said in one line from what git printed: the line that names the failure
// (not the hints git prints before it), with what git gives of its cause.
#pragma once

#include <string>
#include <string_view>

#include "core/exec.hpp"

namespace vintrel_core::git {

/// The part of git's error output `err` that names its failure: the last "fatal:" line (else the
/// last "error:" line, else the first line) with the lines that follow it, up to three, joined
/// with " | "; a failure line followed by nothing but its advice is followed by the first line
/// before it that names an error, its cause, or failing that (after advice) by what the transport
/// said before it, up to three lines. Hint lines and blank lines are never part of it. A blob of a
/// partial clone that its promisor remote could not give is said as such. Empty when `err`
/// holds nothing else; cut after 400 characters.
std::string error_line(std::string_view err);

/// Why git, run as `label` ("git diff"), did not succeed: "{label}: {error}" when it did not run
/// to its end (it could not start, say), else "{label} exited with {code}: {error_line}" of its
/// error output (of its standard output when it wrote no error), or "{label} exited with {code}".
std::string failure_reason(const exec::ExecResult& r, std::string_view label);
/// The same of a run whose outputs are bytes.
std::string failure_reason(const exec::ExecBytes& r, std::string_view label);

}  // namespace vintrel_core::git
