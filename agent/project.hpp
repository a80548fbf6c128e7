// The agent side's lenient reading of a project's `.review/config.yml`: the `review` section,
// the declared scenarios and the `collectors` section; every other key is skipped. Read from a
// folder (`load`) or from a commit (`load_at`), so that what judges a change can come from the
// code before it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"

namespace vintrel_core::git {
class Git;
}

namespace vintrel_agent::project {

/// A scenario the project declares: a command the review server's scenario tool may run on both
/// sides of a change.
struct Scenario {
  std::string id;  // keys `id` or `name`
  std::optional<std::string> label;
  std::vector<std::string> run;              // keys `run`, `argv` or `command`
  std::optional<std::uint64_t> timeout_sec;  // keys `timeoutSec` or `timeout`
  std::optional<std::string> cwd;
  std::optional<bool> sandbox;
  std::optional<bool> network;
};

struct ReviewSection {
  std::optional<std::string> skill;
  std::optional<std::string> agent;
};

struct ProjectConfig {
  ReviewSection review;
  std::vector<Scenario> scenarios;       // in file order
  vintrel_core::json::Value collectors;  // unchanged; null when absent

  /// The configuration of `<root>/.review/config.yml`, else `config.yaml`; neither there, or a
  /// blank text: the default. Failure: "{}: {}" with the file's path and the read or YAML error.
  static vintrel_core::error::ReasonResult<ProjectConfig> load(const std::filesystem::path& root);

  /// The configuration of `text`, read from the file named `label`. Failure: "{label}: {}".
  static vintrel_core::error::ReasonResult<ProjectConfig> parse(std::string_view text, std::string_view label);
};

/// The configuration committed at `revision` of the repository `git` (the file of
/// `git show <revision>:.review/config.yml`, else `config.yaml`), never the files of a working
/// tree. Failure: "{revision}:{path}: {}" as `parse` gives it.
vintrel_core::error::ReasonResult<ProjectConfig> load_at(const vintrel_core::git::Git& git, std::string_view revision);

/// One scenario from a document value: keys `id`/`name`, `run`/`argv`/`command`,
/// `timeoutSec`/`timeout`, `label`, `cwd`, `sandbox`, `network`; other keys skipped. Failure:
/// "missing field `id`", "duplicate field `run`", a type error, the `Argv` error.
vintrel_core::error::ReasonResult<Scenario> read_scenario(const vintrel_core::json::Value& v);

/// The argument vector of a scenario's command: a list of texts unchanged, one text split at
/// runs of whitespace. Failure: "data did not match any variant of untagged enum Argv".
vintrel_core::error::ReasonResult<std::vector<std::string>> read_argv(const vintrel_core::json::Value& v);

}  // namespace vintrel_agent::project
