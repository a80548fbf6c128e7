// The composing session's reading of the reviewer's conversations: each question thread with
// its place, the words of its answer and the acts already done in « Ma review », within a
// budget of characters.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "agent/mcp/compose.hpp"
#include "agent/mcp/store/results.hpp"
#include "agent/mcp/tool.hpp"

namespace vintrel_agent::mcp::compose {

/// Characters of conversations one answer holds (the first one always comes whole).
inline constexpr std::size_t kConversationsBudget = 60000;

/// The words of a thread's answer: its lead and the texts of its blocks, one per line, when the
/// blocks read; else its trimmed "text". Nothing when that leaves no words.
std::optional<std::string> answer_words(const Value& answer);

/// The conversations of the run, all or those of `ids`, within the budget; the rest are named
/// under "notShown". Failure: the text of an unreadable threads journal.
Outcome<store::JsonAnswer> conversations(const std::filesystem::path& run, const ConversationsArgs& args);

}  // namespace vintrel_agent::mcp::compose
