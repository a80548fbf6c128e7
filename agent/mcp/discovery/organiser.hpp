// The reading-guide servers' shared operations: the organiser's delivery of a reading path
// (checked whole against the view and the run, recorded only when nothing needs repair) and
// `finish`, which both the organiser and the project tour use.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "agent/mcp/discovery.hpp"
#include "agent/mcp/store/results.hpp"
#include "agent/mcp/store/run_store.hpp"
#include "agent/mcp/tool.hpp"

namespace vintrel_agent::mcp::discovery {

using DiscoveryMode = DiscoveryServerKind;

struct PutDiscoveryResult {
  bool accepted = false;
  std::vector<std::string> errors;
  std::size_t steps = 0;
  std::vector<std::string> warnings;
  static const records::Codec& describe();
};

/// The most messages one list of a result holds before "… and {} more".
inline constexpr std::size_t kMessagesShown = 40;

/// `list` cut to its first 40 entries, with "… and {} more" naming the rest, when it has more.
std::vector<std::string> shown(std::vector<std::string> list);

/// Checks the delivered chapters and records the path in discovery-agent.json. Failure: the run's
/// discovery.json or view.json cannot be read, or the record or its event cannot be written.
Outcome<PutDiscoveryResult> put_discovery(store::RunStore& store, PutDiscoveryArgs args);

/// Ends the work: {"accepted": true} and a "discoveryFinish" event once the mode's agent file
/// exists, else {"accepted": false, "hint": …} naming the mode's put tool.
Outcome<store::JsonAnswer> finish(const std::filesystem::path& run, DiscoveryMode mode, DiscoveryFinishArgs args);

}  // namespace vintrel_agent::mcp::discovery
