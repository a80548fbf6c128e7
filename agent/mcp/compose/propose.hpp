// The composing session's writing tool: proposed retours (raises from a conversation,
// rewordings of a retour) checked against the session, the conversations, « Ma review », the
// view's remarks and the ledger, then recorded in "proposals.jsonl" under "proposals.lock".
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/mcp/compose.hpp"
#include "agent/mcp/tool.hpp"
#include "core/review/compose.hpp"

namespace vintrel_agent::mcp::compose {

struct ProposeResult {
  std::vector<std::string> recorded;
  std::vector<std::string> errors;
  static const records::Codec& describe();
};

/// The round and the options of the running session of `compose.json`.
struct Session {
  std::uint32_t round = 0;
  vintrel_core::review::ComposeOptions options;
};
/// Failure: the reading error, or the no-session text when none runs.
vintrel_core::error::ReasonResult<Session> session_options(const std::filesystem::path& run);

/// Checks each proposal and records those without problems. Failure: a journal that cannot be
/// read, no running session, the lock, or an append that failed.
Outcome<ProposeResult> propose(const std::filesystem::path& run, ProposeArgs args);

/// "{name} is empty: …" or "{name} has {n} characters, at most 200: …"; nothing when fine.
std::optional<std::string> one_sentence(std::string_view name, std::string_view text);

/// The text lower-cased, its words joined by single spaces.
std::string fold_words(std::string_view text);

}  // namespace vintrel_agent::mcp::compose
