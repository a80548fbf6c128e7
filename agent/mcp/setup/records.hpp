// The records of a set-up session besides the tool arguments: a round of questions as recorded
// (`Ask`), the recorded proposal, the context the desktop app hands over (with the reviewer's
// skill choice), and the results of the `ask` and `propose` tools.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "agent/mcp/setup.hpp"

namespace vintrel_agent::mcp::setup {

/// One round of questions: "q-{n}", the questions as the agent gave them, the time recorded.
struct Ask {
  std::string id;
  std::vector<Question> questions;
  std::string at;
  static const records::Codec& describe();
};

/// The proposal accepted last: "p-{n}", the summary, the files, the check's warnings, the time.
struct Proposal {
  std::string id;
  std::vector<std::string> summary;
  std::vector<ProposedFile> files;
  std::vector<std::string> warnings;
  std::string at;
  static const records::Codec& describe();
};

/// For whom a review skill is: "team" or "me".
enum class SkillScope { Team, Me };
const records::EnumDesc& describe(SkillScope);

struct SkillChoiceSkill {
  std::string id;
  SkillScope scope = SkillScope::Team;
  static const records::Codec& describe();
};
struct SkillChoiceWrite {
  SkillScope scope = SkillScope::Team;
  static const records::Codec& describe();
};
struct SkillChoiceNone {
  static const records::Codec& describe();
};

/// The reviewer's choice about a review skill, tagged by `kind`: "skill", "write", "none".
struct SetupSkillChoice {
  std::variant<SkillChoiceSkill, SkillChoiceWrite, SkillChoiceNone> choice;
  static const records::Codec& describe();
};

/// What the desktop app tells the session; every member has a default.
struct SetupContext {
  std::map<std::string, std::string> current;  // file texts by path
  std::vector<std::string> skills;
  std::vector<std::string> stores;
  std::optional<SetupSkillChoice> choice;
  static const records::Codec& describe();
};

struct AskResult {
  bool accepted = false;
  std::optional<std::string> id;
  std::optional<std::vector<std::string>> errors;  // set only when not empty
  std::optional<std::string> next;
  static const records::Codec& describe();
};

struct ProposeResult {
  bool accepted = false;
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
  static const records::Codec& describe();
};

/// How the set-up files read: unknown keys skipped.
const records::Mode& files_mode();

}  // namespace vintrel_agent::mcp::setup
