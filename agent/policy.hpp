// The turn gate of « Ma review »: the reviewer's drafts may be written only while the agent
// answers the question that the desktop app names in "agent-turn.json".
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vintrel_agent::policy {

/// Reads the marker file at every check; keeps nothing else.
class TurnGate {
 public:
  explicit TurnGate(std::filesystem::path marker) : marker_(std::move(marker)) {}
  /// The gate of a run folder: its "agent-turn.json".
  static TurnGate of_run(const std::filesystem::path& run_dir) { return TurnGate(run_dir / "agent-turn.json"); }

  /// The open question's id: the text member "thread" of the marker's root object; nothing
  /// when the file is missing, unreadable, not UTF-8, not JSON or of another shape.
  std::optional<std::string> open_thread() const;

  /// Nothing when a write for `thread` may go ahead, else the refusal sentence.
  std::optional<std::string> check(std::optional<std::string_view> thread) const;

 private:
  std::filesystem::path marker_;
};

/// "`{}` is not a question id: …" when `thread_id` is not "Q-" and digits, else the gate's
/// answer for it on the run folder's marker.
std::optional<std::string> check_turn(const std::filesystem::path& run_dir, std::string_view thread_id);

}  // namespace vintrel_agent::policy
