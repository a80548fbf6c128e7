// The entry point's work: parse the command line once, hand the record to its handler, and turn
// the outcome into the failure line on standard error and the process exit status.
#pragma once

#include <iostream>
#include <string>
#include <variant>
#include <vector>

#include "cli/args.hpp"
#include "cli/handlers.hpp"
#include "core/version.hpp"

namespace vintrel_cli {

inline constexpr const char* kVersionLine = "vintrel " VINTREL_VERSION_TEXT;

/// Runs `vintrel` on `words` (the command line without the program name) and returns the exit
/// status: 0 on success, 1 for the report path and the handlers' own endings, 2 for usage errors
/// and for the failures of `facts`, `rules` and `open`. The parser's texts, the version line and
/// the failure lines go to `out` and `err`; handlers print their results themselves. Standard
/// output is flushed before the end: when what was written did not all get out, a successful
/// command fails with "cannot write to standard output: {reason}" in its own failure form
/// (`mcp` excepted, whose client is gone by then).
int run(const std::vector<std::string>& words, const Handlers& handlers = Handlers{}, std::ostream& out = std::cout,
        std::ostream& err = std::cerr);
/// `run` on a command line already parsed by `parse_cli`.
int run(std::variant<Cli, parser::Exit> parsed, const Handlers& handlers = Handlers{}, std::ostream& out = std::cout,
        std::ostream& err = std::cerr);

}  // namespace vintrel_cli
