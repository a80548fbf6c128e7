// The command phase of a provider: the trees its command sees (the head tree, worktrees or
// scratch copies), its runs per side and per changed file under confinement, and the capture of
// its report from standard output or the files matching `output`.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "facts/changes.hpp"
#include "facts/providers/outcome.hpp"
#include "facts/providers/spec.hpp"
#include "facts/providers/trees.hpp"
#include "facts/suppressions.hpp"
#include "facts/readers/input.hpp"

namespace vintrel_facts::context {
class Context;
}

namespace vintrel_facts::providers {

/// What one provider's command phase needs.
struct CommandSetup {
  std::string_view collector;
  FactKind kind = FactKind::Unavailable;
  const ProviderSpec* spec = nullptr;
  std::string label;
  const context::Context* ctx = nullptr;
  const std::vector<FactDraft>* earlier = nullptr;
  std::vector<changes::FileChange> triggering;  // in diff order
  Trees* trees = nullptr;
};

/// What the command phase hands back: an early end, or the inputs to read with the facts
/// gathered on the way and what the readers are told.
struct CommandResult {
  std::optional<ProviderOutcome> ended;
  std::vector<readers::ReaderInput> inputs;
  std::vector<FactDraft> facts;
  /// The notes among `facts` on the files the declaration trusts, kept for a run that ends.
  std::vector<FactDraft> notes;
  std::optional<std::string> side_remark;
  const vintrel_core::tools::ToolSpec* side_missing = nullptr;  // the tool missing on base, if any
  std::optional<std::string> targeting_note;
  bool targeted = false;
  std::vector<std::string> trees;  // the copies and worktrees the command ran in, besides the root
  std::string cwd;                 // the folder of the tree it ran in ("/"-separated); empty: the top
  /// The lines of each changed file (by path) where the change's comments silencing a linter were
  /// made inert for the run, with those of the results they silenced.
  std::map<std::string, std::vector<suppressions::Inert>> inert;
};

/// Runs the provider's command in the trees of the change. Never fails.
CommandResult run_commands(const CommandSetup& setup);

}  // namespace vintrel_facts::providers
