// The argument records of the project set-up server's tools, with the set-up records they hold
// (questions for the reviewer, proposed files), which keep their own camelCase names.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "agent/mcp/store/args.hpp"

namespace vintrel_agent::mcp::setup {

namespace records = vintrel_core::records;
using vintrel_core::json::Value;

enum class QuestionKind { Single, Multi, Text };
const records::EnumDesc& describe(QuestionKind);

struct QuestionOption {
  std::string id;
  std::string label;
  std::optional<std::string> description;
  bool recommended = false;
  static const records::Codec& describe();
};

struct Question {
  std::string id;
  std::string header;
  std::string text;
  std::optional<std::string> help;
  QuestionKind kind = QuestionKind::Single;
  std::vector<QuestionOption> options;
  bool allow_other = false;
  std::optional<std::string> placeholder;
  static const records::Codec& describe();
};

struct ProposedFile {
  std::string path;
  std::string content;
  std::string why;
  static const records::Codec& describe();
};

struct AskArgs {
  std::vector<Question> questions;
  static const records::Codec& describe();
};

struct ProposeArgs {
  std::vector<std::string> summary;
  std::vector<ProposedFile> files;
  static const records::Codec& describe();
};

}  // namespace vintrel_agent::mcp::setup
