// The question threads of a run ("threads.jsonl"): the reviewer's questions, the agent's
// answers and the acts the agent did in « Ma review » while answering, folded per question.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/review/draft.hpp"
#include "core/review/run.hpp"

namespace vintrel_core::review {

enum class ActKind { Retain, Drop, Reply, Comment, Edit, Remove };
const records::EnumDesc& describe(ActKind);

/// What the agent did in « Ma review » at the reviewer's request.
struct AgentAct {
  std::string at;
  ActKind act = ActKind::Comment;
  std::optional<std::string> draft;
  std::optional<std::string> finding;
  std::optional<std::string> key;
  std::optional<std::string> title;
  std::optional<std::string> discussion;
  std::optional<std::string> author;
  std::optional<std::string> path;
  std::optional<std::uint32_t> line;
  std::optional<Label> label;
  std::optional<DropReason> reason;
  bool resolve = false;
  std::optional<std::string> excerpt;
  std::optional<DraftBefore> previous;
  bool operator==(const AgentAct&) const = default;
  static const records::Codec& describe();
};

/// One reviewer question with its latest answer and the acts of its turn.
struct Thread {
  std::string id;
  std::string at;
  std::string text;
  std::optional<std::string> path;
  std::optional<std::uint32_t> line;
  std::optional<std::uint32_t> end_line;
  std::optional<Side> side;
  std::optional<std::string> step;
  std::string status = "open";
  std::optional<json::Value> answer;
  std::vector<AgentAct> acts;
};

/// One `Thread` per question line of `<run>/threads.jsonl`, in file order (none when missing).
/// Failure: `Core` when the journal exists but cannot be read.
Result<std::vector<Thread>> list_threads(const fs::path& run);

/// The first thread of question `id`. Failure: the error of `list_threads`, or `NotFound`
/// "no question {id}".
Result<Thread> find_thread(const fs::path& run, std::string_view id);

/// Appends `act` as an act line of question `question`, checked against the "qa" schema first.
/// Failure: the errors of `find_thread`; `Invalid` with the schema's text; `Core` for the append.
Result<void> record_act(const fs::path& run, std::string_view question, const AgentAct& act);

/// The text's words joined by single spaces, cut to 160 characters with "…"; nothing when blank.
std::optional<std::string> excerpt(std::string_view text);

}  // namespace vintrel_core::review
