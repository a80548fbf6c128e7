// The check of a round of questions against the rounds already answered.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "agent/mcp/setup/records.hpp"

namespace vintrel_agent::mcp::setup {

/// The ids of every question of the answered rounds, as written.
std::set<std::string> asked_ids(const std::vector<Ask>& answered);

/// The trimmed option ids of a question, leaving out those blank once trimmed.
std::set<std::string> option_ids(const std::vector<QuestionOption>& options);

/// The texts of a question to scan for invisible characters, in order: id, header, text, help,
/// placeholder, then each option's id, label and description.
std::vector<std::string_view> question_texts(const Question& q);

/// The errors of the new round `questions`; empty when it may be shown.
std::vector<std::string> validate_questions(const std::vector<Ask>& answered, const std::vector<Question>& questions);

}  // namespace vintrel_agent::mcp::setup
