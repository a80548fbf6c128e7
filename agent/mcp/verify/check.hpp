// The merge-request check's one working tool: a verdict is checked whole against its findings
// and the code after the change, then either refused with every problem listed or recorded in
// "mr-check-agent.json" and announced in "events.jsonl".
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "agent/mcp/tool.hpp"
#include "agent/mcp/verify.hpp"

namespace vintrel_agent::mcp::verify {

/// What the check server reads and writes, fixed for its life.
struct VerifyConfig {
  std::filesystem::path run_dir;  // receives mr-check-agent.json and events.jsonl
  std::filesystem::path head;     // the code after the change; finding paths resolve here
};

struct MrCheckResult {
  bool accepted = false;
  std::vector<std::string> errors;
  std::string next;
  static const records::Codec& describe();
};

/// The most findings a flagged verdict carries.
inline constexpr std::size_t kMaxFindings = 30;

/// The problems of a verdict, in the order they are checked; empty when it may be recorded.
std::vector<std::string> check_verdict(const VerifyConfig& config, const MrCheckArgs& args);

/// Checks the verdict; records it when it passes. Failure: only a failed write or append
/// ("mr-check-agent.json: {}", "events.jsonl: {}").
Outcome<MrCheckResult> mr_check(const VerifyConfig& config, MrCheckArgs args);

}  // namespace vintrel_agent::mcp::verify
