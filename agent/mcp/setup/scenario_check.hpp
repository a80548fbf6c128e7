// The checks of the scenarios a proposed configuration declares: each read as the scenario tool
// reads it, then its command (no shell syntax, no quoted one-text command), its time limit, its
// folder, its confinement and whether git tracks the program it names.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "agent/mcp/setup/proposal.hpp"
#include "core/json.hpp"

namespace vintrel_agent::mcp::setup {

/// Checks `scenarios` (the proposed configuration's list) against the current configuration's
/// list (`current`, may be null) and the project files.
void check_scenarios(const vintrel_core::json::Value& scenarios, const vintrel_core::json::Value* current,
                     const std::vector<std::string>& project_files, ProposalCheck& out);

}  // namespace vintrel_agent::mcp::setup
