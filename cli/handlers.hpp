// The subcommand handlers of `vintrel`: each takes its parsed record, prints its own results and
// returns its outcome; the entry point alone prints a failure and chooses the exit status.
#pragma once

#include <functional>

#include "cli/args.hpp"
#include "core/error.hpp"

namespace vintrel_cli {

using vintrel_core::error::Failure;
using vintrel_core::error::Result;

/// How a command that succeeded asks to end: status 0, or status 1 without a failure line.
enum class Ending { Success, StatusOne };

namespace facts_cmd {
/// Runs the collectors and prints the summary; a failure ends with status 2.
Result<void> run(Facts args);
}  // namespace facts_cmd

namespace mcp_cmd {
/// Serves one MCP server until the client closes standard input; a failure ends with status 1.
Result<void> run(Mcp args);
}  // namespace mcp_cmd

namespace view_cmd {
/// Runs one `view` subcommand; StatusOne for an invalid document or a view with errors.
Result<Ending> run(ViewCommand command);
}  // namespace view_cmd

namespace discovery_cmd {
/// Runs one `discovery` subcommand; StatusOne when the validator would change the scenario.
Result<Ending> run(DiscoveryCommand command);
}  // namespace discovery_cmd

namespace contract_cmd {
/// Prints the view contract guide, a section's page or a JSON Schema.
Result<void> run(ContractArgs args);
}  // namespace contract_cmd

namespace rules_cmd {
/// `rules verify`: StatusOne when at least one card fails; a failure ends with status 2.
Result<Ending> verify(rules::Verify args);
}  // namespace rules_cmd

namespace learn_cmd {
/// `rules draft`: writes and prints the draft cards; a failure ends with status 2.
Result<void> draft(rules::Draft args);
}  // namespace learn_cmd

namespace open_cmd {
/// Opens the desktop app on a merge request or a run folder; a failure ends with status 2.
Result<void> run(OpenArgs args);
}  // namespace open_cmd

/// The dispatch table: the handler of every subcommand (tests may put fakes in its place).
struct Handlers {
  std::function<Result<void>(Facts)> facts = facts_cmd::run;
  std::function<Result<void>(Mcp)> mcp = mcp_cmd::run;
  std::function<Result<Ending>(ViewCommand)> view = view_cmd::run;
  std::function<Result<Ending>(DiscoveryCommand)> discovery = discovery_cmd::run;
  std::function<Result<void>(ContractArgs)> contract = contract_cmd::run;
  std::function<Result<Ending>(rules::Verify)> rules_verify = rules_cmd::verify;
  std::function<Result<void>(rules::Draft)> rules_draft = learn_cmd::draft;
  std::function<Result<void>(OpenArgs)> open = open_cmd::run;
};

}  // namespace vintrel_cli
