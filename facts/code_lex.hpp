// The comments and literals of source code, found by the rules of its language: where each
// string, character, template, raw string, regular expression and comment begins and ends, so
// that what reads code (the test parsers) reads code only. Pure functions.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vintrel_facts::code_lex {

/// The languages whose literals are told apart; `Other` reads double and single quotes on one
/// line, with backslash escapes. `Sql` is the standard form; `PostgreSql`, `MySql` and
/// `SqlServer` are the forms of those databases (nested block comments, backslash escapes), which
/// no file name tells: their callers choose them.
enum class Language {
  JavaScript,
  Python,
  Go,
  C,
  Cpp,
  CSharp,
  Java,
  Rust,
  Swift,
  Php,
  Sql,
  Hcl,
  Other,
  PostgreSql,
  MySql,
  SqlServer
};

/// The comment tokens in force.
struct Comments {
  std::vector<std::string> line;        // tokens that open a comment to the line's end
  std::string block_open, block_close;  // either empty: no block comments
  bool nested = false;                  // block comments nest
};

/// The language of a file, by its name's extension.
Language language_of(std::string_view path);
/// The comments of a language.
Comments comments_of(Language language);

enum class SpanKind { Comment, Literal };

/// A comment or a literal (or a piece of one: the text of a template around its `${…}`), as the
/// bytes [begin, end); its first and last bytes are its delimiters, except for a comment.
struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
  SpanKind kind = SpanKind::Comment;
};

/// The comments and literals of `text`, in text order. A quote whose literal does not close
/// where its language closes it (a one-line string at its line's end, any at the text's end) is
/// an ordinary character; a block comment and an SQL dollar quote without their closers run to
/// the text's end.
std::vector<Span> spans(std::string_view text, Language language, const Comments& comments);

/// Calls `visit` with the offset of each byte of `text` outside its comments and literals, in
/// text order, until it returns false; the text is read no further than that. The offset where
/// it stopped; the text's size when it did not.
std::size_t each_code_byte(std::string_view text, Language language, const Comments& comments,
                           const std::function<bool(std::size_t)>& visit);

/// The end (exclusive) of the literal that opens at `pos` of `text` by the rules of `language`
/// (a regular expression only where an operand may start the text); 0 when none opens there or
/// it does not close.
std::size_t literal_end(std::string_view text, std::size_t pos, Language language);

/// `text` with every byte of its comments, and every byte of its literals but their first and
/// last, made a space (line feeds kept): same length, same lines, code only.
std::string masked(std::string_view text, const std::vector<Span>& spans);
std::string masked(std::string_view text, Language language, const Comments& comments);

/// `text` with every byte of its comments made a space (line feeds kept), its literals as they
/// are: same length, same lines.
std::string without_comments(std::string_view text, Language language);

/// Whether the byte at `offset` lies inside one of `spans` (its delimiters excluded for a
/// literal), for a line that starts there: within a comment or a literal.
bool within(const std::vector<Span>& spans, std::size_t offset);

/// The offset of the bracket that closes the one at `open` in a masked text, the three kinds
/// not told apart; the offset of the last byte when none does (0 for an empty text).
std::size_t closing_bracket(std::string_view masked, std::size_t open);

/// The brackets of a masked text paired in one pass, the three kinds not told apart, so that a
/// reader that asks for many of them reads the text once instead of once per bracket.
class Brackets {
 public:
  explicit Brackets(std::string_view masked);
  /// What `closing_bracket` gives for `open`.
  std::size_t closing(std::size_t open) const;
  /// Whether `open` is a bracket that nothing closes.
  bool unclosed(std::size_t open) const;

 private:
  std::string_view masked_;
  std::vector<std::size_t> opens_;   // every opening bracket, in text order
  std::vector<std::size_t> closes_;  // the bracket that closes each, `npos` for none
};

}  // namespace vintrel_facts::code_lex
