// The records of the scenario tool: how a command was confined, what was undone in a worktree,
// the run on one side, the tool's answer; the run settings the reviewer gives in the run folder;
// and the small operations on them (the answer's cut of a side, a command as one shell line).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/mcp/store/args.hpp"
#include "core/commands/record.hpp"
#include "core/exec.hpp"

namespace vintrel_agent::mcp::store {

/// How a scenario's command is confined, the same on both sides.
struct SandboxInfo {
  bool enabled = false;
  bool network = true;
  std::optional<std::string> reason;
  /// Why it ran unconfined, as a code the view reads (`reason` says it for people).
  std::optional<vintrel_core::commands::record::Unconfined> cause;

  /// The plan for a scenario declaring `sandbox` and `network`: declared off, unconfined with
  /// its reason; no sandbox on this machine, unconfined with that reason; otherwise confined,
  /// with the network only when declared.
  static SandboxInfo plan(std::optional<bool> sandbox, std::optional<bool> network);
  /// The same on a machine whose sandbox is unavailable for `unavailable` (none: available).
  static SandboxInfo plan_with(std::optional<bool> sandbox, std::optional<bool> network,
                               const std::optional<vintrel_core::exec::SandboxUnavailable>& unavailable);
  static const records::Codec& describe();
};

/// What was undone in one worktree after its run.
struct Cleanup {
  std::uint64_t restored = 0;
  std::uint64_t removed = 0;
  bool skipped = false;  // written only when true
  std::optional<std::string> error;
  static const records::Codec& describe();
};

/// The run on one side.
struct SideResult {
  std::int64_t exit_code = -1;  // "exitCode"
  std::string stdout;
  std::string stderr;
  std::uint64_t duration_ms = 0;  // "durationMs"
  std::optional<std::string> error;
  bool truncated = false;  // written only when true
  std::optional<Cleanup> cleanup;

  /// A side with no run to report: exit -1, empty outputs, 0 ms, error "not run".
  static SideResult not_run();
  static const records::Codec& describe();
};

/// The scenario tool's answer.
struct ScenarioResult {
  std::string id;
  std::string label;
  std::vector<std::string> argv;
  SideResult base;
  SideResult head;
  bool same = false;
  SandboxInfo sandbox;
  std::string record;
  static const records::Codec& describe();
};

/// The reviewer's settings of one run, from "settings.json".
struct RunSettings {
  bool allow_adhoc_scenarios = false;                 // "allowAdhocScenarios"
  std::optional<std::uint64_t> scenario_timeout_sec;  // "scenarioTimeoutSec"
  bool allow_unconfined_scenarios = false;            // "allowUnconfinedScenarios"

  /// The settings of `value`: an object (other keys ignored) or the array
  /// [allowAdhocScenarios, scenarioTimeoutSec]; anything invalid gives the defaults.
  static RunSettings from_value(const Value& value);
  /// The settings of `<run>/settings.json`; a file that is absent, unreadable, not JSON or
  /// invalid gives the defaults.
  static RunSettings read(const std::filesystem::path& run);
};

/// One word as a POSIX shell needs it: unchanged when not empty and made only of ASCII letters,
/// digits and "-_./=:@,+"; otherwise between single quotes, each "'" written '\''.
std::string shell_quote(std::string_view word);

/// The words through `shell_quote`, joined with single spaces.
std::string command_line(const std::vector<std::string>& argv);

/// `side` with `stdout` and `stderr` each cut to at most 8,000 bytes at a character boundary,
/// followed by a line break and "… [truncated, {} bytes total]" with the length of the text cut,
/// and `truncated` set when either was cut.
SideResult clip_side(SideResult side);

}  // namespace vintrel_agent::mcp::store
