// The argument records of the composing session's tools: reading the reviewer's conversations
// and proposing retours drawn from them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "agent/mcp/store/args.hpp"

namespace vintrel_agent::mcp::compose {

namespace records = vintrel_core::records;
using store::LabelArg;
using store::PointArg;
using store::Side;
using vintrel_core::json::Value;

struct ConversationsArgs {
  std::optional<std::vector<std::string>> ids;
  static const records::Codec& describe();
};

/// Which part of a conversation a raise quotes: "question" or "answer".
enum class PartArg { Question, Answer };
const records::EnumDesc& describe(PartArg);

/// Where a raise comes from.
struct SourceArg {
  std::string thread;
  PartArg part = PartArg::Question;
  std::string quote;
  static const records::Codec& describe();
};

/// « À remonter »: a retour taken from a conversation.
struct RaiseArg {
  SourceArg source;
  std::string why;
  std::string body;
  store::CommentFields comment;
  static const records::Codec& describe();
};

/// « À reformuler »: one retour's word said cleanly, for the version that was read.
struct RewriteArg {
  std::string draft;
  std::string version;
  std::string after;
  std::string change;
  static const records::Codec& describe();
};

/// One proposal, tagged by its member `kind` ("raise" or "rewrite").
struct ProposalArg {
  std::variant<RaiseArg, RewriteArg> proposal;
  static const records::Codec& describe();
};

struct ProposeArgs {
  std::vector<ProposalArg> proposals;
  static const records::Codec& describe();
};

}  // namespace vintrel_agent::mcp::compose
