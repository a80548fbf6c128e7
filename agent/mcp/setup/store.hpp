// The state of one set-up server: the set-up folder, the project copy, the lock that `ask` and
// `propose` hold for their whole run, and the project's tracked files, read once.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "agent/mcp/setup/records.hpp"
#include "agent/mcp/tool.hpp"
#include "core/parallel.hpp"

namespace vintrel_agent::mcp::setup {

class SetupStore {
 public:
  SetupStore(std::filesystem::path folder, std::filesystem::path repo)
      : folder_(std::move(folder)), repo_(std::move(repo)) {}

  const std::filesystem::path& folder() const { return folder_; }

  /// Records a round of questions in `ask.json`, unless one waits or the check refuses it.
  Outcome<AskResult> ask(AskArgs args);
  /// Records a checked proposal in `proposal.json`; a refused one writes nothing.
  Outcome<ProposeResult> propose(ProposeArgs args);

  /// The paths tracked at HEAD in the project copy; empty when git fails. Computed once.
  const std::vector<std::string>& tracked_files();

 private:
  std::filesystem::path folder_;
  std::filesystem::path repo_;
  std::mutex lock_;
  vintrel_core::parallel::Once tracked_once_;
  std::vector<std::string> tracked_;
};

}  // namespace vintrel_agent::mcp::setup
