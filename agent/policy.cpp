/*
 * Decides whether a write may go ahead in the current turn, from the thread named in a marker
 * file. An empty result means allowed; otherwise the text is the refusal.
 */
#include "agent/policy.hpp"

#include "core/file.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

namespace vintrel_agent::policy {

// A marker that is missing, unreadable or without a string "thread" counts as no open question, so
// check then refuses.
std::optional<std::string> TurnGate::open_thread() const {
  auto text = vintrel_core::file::read_text(marker_);
  if (!text) return std::nullopt;
  auto v = vintrel_core::json::parse(*text);
  if (!v || !v->is_object()) return std::nullopt;
  auto it = v->find("thread");
  if (it == v->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::string> TurnGate::check(std::optional<std::string_view> thread) const {
  const auto open = open_thread();
  if (!open) {
    return std::string(
        "« Ma review » is written only while you answer a reviewer's question, at their request: "
        "nothing was written");
  }
  // Reached only with a question open; a missing thread is refused, not filled in from the marker.
  if (!thread) return std::string("name the question you are answering in thread_id (Q-n)");
  if (*thread != *open) {
    return "the question being answered is " + *open + ", not " + std::string(*thread) + ": use thread_id " + *open;
  }
  return std::nullopt;
}

std::optional<std::string> check_turn(const std::filesystem::path& run_dir, std::string_view thread_id) {
  // At least one digit must follow the prefix: "Q-12" passes, "Q-" and "Q-1a" do not.
  bool question = thread_id.size() > 2 && thread_id.substr(0, 2) == "Q-";
  for (std::size_t i = 2; question && i < thread_id.size(); ++i) question = thread_id[i] >= '0' && thread_id[i] <= '9';
  if (!question) {
    return "`" + std::string(thread_id) + "` is not a question id: use the Q-n of the question you are answering";
  }
  return TurnGate::of_run(run_dir).check(thread_id);
}

}  // namespace vintrel_agent::policy
