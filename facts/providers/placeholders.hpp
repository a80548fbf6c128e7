// The placeholders of a provider's command arguments and output: the trees of both sides, the
// changed file of a per-file run, the program's folder, the declaring profile's files and the
// screens a change reaches through the module graph.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/model.hpp"
#include "facts/providers/trees.hpp"

namespace vintrel_facts::context {
class Context;
}

namespace vintrel_facts::providers {

/// A failure message that ends a provider run.
struct Failed {
  std::string message;
};

/// What `expand_argument` substitutes for one run. The base tree and profile folder are shared
/// by the provider run: made on first use, kept for later runs and sides.
struct ArgumentValues {
  std::optional<fs::path>* base_tree = nullptr;
  std::string base_revision;
  fs::path head_tree;
  fs::path tree;
  std::optional<std::string> file;
  std::optional<std::string> base_file;
  std::vector<std::string> screens;
  const vintrel_core::model::CollectorConfig* config = nullptr;
  std::optional<fs::path>* profile_folder = nullptr;
  Trees* trees = nullptr;
};

/// Whether `arg` names the placeholder `name` ("file" for "{file}").
bool mentions(std::string_view arg, std::string_view name);

/// `arg` with its placeholders replaced; other braces are kept. Failure: "cannot create a
/// worktree of base: {}", "cannot create a temporary folder: {}", "cannot write {}: {}",
/// "{profile} is only set for a provider declared by a profile".
vintrel_core::error::Result<std::string, Failed> expand_argument(std::string_view arg, ArgumentValues& values);

/// The screens of a provider run, the targeting note and whether they were targeted.
struct Screens {
  std::vector<std::string> screens;
  std::optional<std::string> note;
  bool targeted = false;
};

/// The screens the change reaches (module-graph facts among `earlier`), else every declared
/// screen tracked at head. Failure: "no head file matches {label}.screens (or files): nothing
/// to capture".
vintrel_core::error::Result<Screens, Failed> screens_of_changed(
    const vintrel_core::model::CollectorConfig& config, const context::Context& ctx,
    const std::vector<vintrel_core::model::FactDraft>& earlier, std::string_view label);

/// The folder of the running program; none when it cannot be found.
std::optional<fs::path> program_folder();

}  // namespace vintrel_facts::providers
