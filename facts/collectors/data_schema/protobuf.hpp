// The Protocol Buffers schema reader: one model per message, enum and service (nested ones under
// dotted names), one item per field, enum value or RPC, on the tokens of the schema lexer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "facts/collectors/data_schema/models.hpp"
#include "facts/collectors/data_schema/tokens.hpp"

namespace vintrel_facts::collectors::data_schema::protobuf {

/// The declarations of one side of a ".proto" file, an enclosing message before its own.
std::vector<models::Model> parse(std::string_view text);

/// The tokens' texts with a space only between words, after ")", "," or ">", and before a "("
/// that follows a word.
std::string join_tokens(const std::vector<tokens::Token>& toks, std::size_t from, std::size_t to);

}  // namespace vintrel_facts::collectors::data_schema::protobuf
