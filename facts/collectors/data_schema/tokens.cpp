/*
 * Cuts a schema text into tokens that are views into the source, so the source must outlive them.
 * Lexer::next() first drops white space and comments through skip_one(), then chooses the token's
 * kind from the first code point left. Both move the cursor and pass what they consumed to
 * advance_lines(), so a token carries the line on which it starts even after comments and strings
 * that span lines.
 */
#include "facts/collectors/data_schema/tokens.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <limits>

#include "core/text.hpp"

namespace vintrel_facts::collectors::data_schema::tokens {

namespace text = vintrel_core::text;

namespace {

// The dot counts as a word character, so "a.b.C" and "1.5" are one token each, while "a-b" gives
// three.
bool word_char(char32_t cp) {
  if (cp < 0x80)
    return (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || cp == '_' || cp == '.';
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC) || u_isdigit(static_cast<UChar32>(cp)) ||
         (U_GET_GC_MASK(static_cast<UChar32>(cp)) & (U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK));
}

}  // namespace

void Lexer::advance_lines(std::string_view piece) {
  const auto n = static_cast<std::uint64_t>(std::count(piece.begin(), piece.end(), '\n'));
  // The sum is made in 64 bits and capped, so the line number stays at the 32-bit maximum instead
  // of wrapping.
  const std::uint64_t max = std::numeric_limits<std::uint32_t>::max();
  line_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(max, line_ + n));
}

// Skips one piece of white space or comment; false when there is none at `pos_`.
bool Lexer::skip_one() {
  const std::string_view rest = src_.substr(pos_);
  if (rest.empty()) return false;
  const text::Decoded d = text::decode_at(rest, 0);
  std::size_t len = 0;
  if (text::is_white_space(d.cp) || d.cp == 0xFEFF || (!c_style_ && d.cp == ',')) {
    len = d.len;
  } else if (c_style_ && rest.starts_with("//")) {
    len = std::min(rest.find('\n'), rest.size());
  } else if (c_style_ && rest.starts_with("/*")) {
    const std::size_t end = rest.find("*/", 2);
    len = end == std::string_view::npos ? rest.size() : end + 2;
  } else if (!c_style_ && d.cp == '#') {
    len = std::min(rest.find('\n'), rest.size());
  } else {
    return false;
  }
  advance_lines(rest.substr(0, len));
  pos_ += len;
  return true;
}

std::optional<Token> Lexer::next() {
  while (skip_one()) {
  }
  if (pos_ >= src_.size()) return std::nullopt;
  const std::string_view rest = src_.substr(pos_);
  Token tok;
  tok.offset = pos_;
  tok.line = line_;
  std::size_t len = 0;
  const text::Decoded first = text::decode_at(rest, 0);
  // Length of a quoted string on one line. It stops before a newline, so an unclosed quote spoils
  // only its own line; a backslash takes the next character along. A backslash at the very end
  // steps one past the text, hence the final min.
  auto ordinary = [&](char q) {
    std::size_t i = 1;
    while (i < rest.size()) {
      const char c = rest[i];
      if (c == '\n') break;
      if (c == '\\') {
        if (i + 1 < rest.size() && rest[i + 1] == '\n') {
          ++i;
          break;
        }
        i += 2;
        continue;
      }
      ++i;
      if (c == q) break;
    }
    return std::min(i, rest.size());
  };
  if (first.cp == '"' && !c_style_ && rest.starts_with("\"\"\"")) {
    std::size_t from = 3;
    len = rest.size();
    while (true) {
      const std::size_t f = rest.find("\"\"\"", from);
      if (f == std::string_view::npos) break;
      // An escaped triple quote does not close the block: in """a\"""b""" the match at 5 follows a
      // backslash, the search resumes at 8 and the match at 9 gives length 12.
      if (rest[f - 1] == '\\') {
        from = f + 3;
        continue;
      }
      len = f + 3;
      break;
    }
    tok.kind = TokenKind::Str;
  } else if (first.cp == '"' || (first.cp == '\'' && c_style_)) {
    len = ordinary(static_cast<char>(first.cp));
    tok.kind = TokenKind::Str;
  } else if (word_char(first.cp)) {
    len = 0;
    while (len < rest.size()) {
      const text::Decoded d = text::decode_at(rest, len);
      if (!word_char(d.cp)) break;
      len += d.len;
    }
    tok.kind = TokenKind::Word;
  } else {
    len = first.len;
    tok.kind = TokenKind::Punct;
  }
  tok.text = rest.substr(0, len);
  advance_lines(tok.text);
  pos_ += len;
  return tok;
}

}  // namespace vintrel_facts::collectors::data_schema::tokens
