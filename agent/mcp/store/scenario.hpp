// The scenario tool: one command, declared by the project (read from the code before the change)
// or ad hoc when the reviewer allows it, run on the base and then on the head worktree, each
// confined, with a scrubbed environment, a scratch folder and a time limit; each worktree put
// back as it was when it was clean; both runs recorded as one execution "X-n".
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "agent/mcp/store/scenario_records.hpp"
#include "core/exec.hpp"

namespace vintrel_agent::mcp::store {

class RunStore;

/// The command a call runs, once chosen.
struct ScenarioPlan {
  std::string label;
  std::vector<std::string> argv;
  std::optional<std::string> scenario;  // the declared id; none for an ad-hoc run
  std::optional<std::string> cwd;       // as declared
  std::uint64_t timeout_sec = 120;      // before clamping
  SandboxInfo sandbox;
};

/// The plan of `args` for `store` under `settings`, or the refusal for the agent (no id nor
/// argv, ad-hoc not allowed, unknown scenario, the configuration's error). Declared scenarios
/// come from the `--config` folder, else from the commit the base worktree is at.
vintrel_core::error::ReasonResult<ScenarioPlan> choose_scenario(const RunStore& store, const ScenarioArgs& args,
                                                                const RunSettings& settings);

/// The environment a scenario command gets on `side` ("base", "head") besides the scrubbed
/// one: the search path, the side, the run folder, the scratch folder and what lives under it.
vintrel_core::exec::EnvPairs scenario_env(const std::filesystem::path& run, std::string_view side,
                                          const std::string& search_path);

/// Puts back the worktrees that runs of the run folder `run` wrote in place and could not put back
/// (their server ended first): each while it is still at the commit it was at when the run found
/// it clean. Never fails: a tree that cannot be put back stays as it is.
void restore_interrupted_trees(const std::filesystem::path& run);

/// Runs a plan on both sides and records it: the tool's work once the plan is chosen.
vintrel_core::error::ReasonResult<ScenarioResult> run_scenario(RunStore& store, const ScenarioPlan& plan);

}  // namespace vintrel_agent::mcp::store
