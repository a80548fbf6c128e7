// The tokenizer of the brace-structured schema languages: GraphQL SDL ("#" comments, commas
// skipped, block strings) and protobuf ("//" and "/* */" comments, "'" strings, commas as
// punctuation). Tokens are slices of the source; lines are counted over everything skipped.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vintrel_facts::collectors::data_schema::tokens {

enum class TokenKind { Word, Punct, Str };

struct Token {
  std::string_view text;
  std::uint64_t offset = 0;
  std::uint32_t line = 1;
  TokenKind kind = TokenKind::Punct;
};

class Lexer {
 public:
  Lexer(std::string_view src, bool c_style) : src_(src), c_style_(c_style) {}

  /// The next token; none at the end of the text (and on every later call).
  std::optional<Token> next();

  std::uint32_t line() const { return line_; }

 private:
  void advance_lines(std::string_view piece);
  bool skip_one();

  std::string_view src_;
  std::uint64_t pos_ = 0;
  std::uint32_t line_ = 1;
  bool c_style_;
};

}  // namespace vintrel_facts::collectors::data_schema::tokens
