// The state of one review server over one run folder, and the store operations its tools
// reach. Operations whose run-store work is not in this build answer a refusal that says so.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "agent/mcp/store/args.hpp"
#include "agent/mcp/store/results.hpp"
#include "agent/mcp/store/scenario_records.hpp"
#include "agent/mcp/tool.hpp"

namespace vintrel_agent::mcp::store {

namespace fs = std::filesystem;

/// The folders a review server works on; built in memory, shared by every call.
struct RunStore {
  fs::path run_dir;
  fs::path base;
  fs::path head;
  std::optional<fs::path> config;
  bool allow_adhoc = false;

  /// Appends "progress" {step, done, total} to "events.jsonl": the step trimmed and cut to its
  /// first 200 characters. Refusals: "step must not be empty", "events.jsonl: {}".
  Outcome<Ack> progress(ProgressArgs args);

  /// Runs a declared (or allowed ad-hoc) command on both sides and records it as "X-n".
  Outcome<ScenarioResult> scenario(ScenarioArgs args);
};

/// The refusals journal of `folder`: {"total": valid records, "refusals": the last 20, oldest
/// first}; a missing file counts as empty. Refusal: "refusals.jsonl: {}" with the I/O error.
Outcome<JsonAnswer> refusals(const fs::path& folder);

/// The refusal of a tool whose work this build does not have.
std::string not_built(const std::string& tool);

}  // namespace vintrel_agent::mcp::store
