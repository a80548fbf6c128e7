// The lexical tools every schema and migration reader shares: comments stripped by the rules of
// one source syntax, the bracket that closes an opened one, lists split at top level, texts
// squashed to single spaces, constant string arguments of Python and PHP code, and the builder
// of one migration step. Pure functions; malformed input gives a best-effort result.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"

namespace vintrel_facts::collectors::data_schema::lex {

using Value = vintrel_core::json::Value;

/// The comment and quote rules of one source language, as facts/code_lex reads them: PHP,
/// Python, SQL, JavaScript and TypeScript, HCL, and the SQL of PostgreSQL (nested block
/// comments), MySQL (backslash escapes in strings) and SQL Server (nested block comments).
enum class Syntax { Php = 0, Python = 1, Sql = 2, CLike = 3, Hcl = 4, PgSql = 5, MySql = 6, SqlServer = 7 };

/// Whether `syntax` is one of the SQL forms.
bool is_sql(Syntax syntax);

/// `text` without the comments of `syntax`; a block comment leaves its line feeds and a space.
std::string strip_comments(std::string_view text, Syntax syntax);

/// The offset in `text` (what follows an opened bracket) of the `close` that closes it, quotes
/// skipped; the length of `text` when none does.
std::size_t matching_close(std::string_view text, char open, char close, Syntax syntax);

/// The trimmed, non-empty pieces of `text` between the `sep`s that lie outside quotes and at
/// bracket depth 0 or below, as slices of `text`.
std::vector<std::string_view> split_top_level(std::string_view text, char sep, Syntax syntax);

/// `text` without its leading white space.
std::string_view trim_start(std::string_view text);

/// The words of `text` joined by single spaces, no length limit.
std::string squash_spaces(std::string_view text);

/// `squash_spaces` cut to its first 200 characters (no mark of the cut).
std::string squash_clip(std::string_view text);

/// The value of a constant string expression of Python (`python`) or PHP code: quoted literals
/// (Python's triple-quoted and prefixed ones, PHP's heredocs and nowdocs) alone or joined; none
/// for anything else.
std::optional<std::string> read_arg(std::string_view text, bool python);

/// `read_arg` for a text that is run rather than named (SQL): a Python f-string is read too, its
/// replacement fields kept as written.
std::optional<std::string> read_text_arg(std::string_view text, bool python);

/// `read_arg` with f-strings read (`holes`) or refused.
std::optional<std::string> read_arg(std::string_view text, bool python, bool holes);

/// The value of a C# string expression: regular, verbatim ("@"), raw (three quotes or more) and
/// interpolated ("$", interpolation holes kept as written) literals, alone or joined by "+";
/// none for anything else.
std::optional<std::string> read_cs_arg(std::string_view text);

/// The end (exclusive) of the C# string literal that starts at `pos` of `text` (with its "@" or
/// "$" prefixes), to the end of `text` when it is not closed; 0 when none starts there.
std::size_t cs_literal_end(std::string_view text, std::size_t pos);

/// In SQL, the end (exclusive) of the dollar-quoted text ("$$…$$", "$tag$…$tag$") that starts at
/// `pos` of `text`, to the end of `text` when it is not closed; 0 when none starts there.
std::size_t dollar_quote_end(std::string_view text, std::size_t pos);

/// One migration step: "op" first, then the arguments in order, null ones left out.
Value op_value(std::string_view op, std::vector<std::pair<std::string, Value>> args);

/// One argument of a call as an argument splitter reads it: an optional keyword and the value
/// text.
struct Arg {
  std::optional<std::string> keyword;
  std::string value;
};

/// One piece of a call's argument list: a keyword argument ("name = value", "==" excluded) or a
/// positional one.
Arg call_arg(std::string_view piece);

/// The arguments of the text between a call's parentheses.
std::vector<Arg> call_args(std::string_view text, Syntax syntax = Syntax::Python);

/// The literal values of a "[...]" list, an "array(...)" (and in Python a "(...)" tuple) or a
/// single literal; items that are not literals are dropped.
std::vector<std::string> string_list(std::string_view text, Syntax syntax);

/// Whether `cp` is a word character (letter, mark, decimal digit, connector punctuation).
bool is_word_char(char32_t cp);

/// Whether the character that starts at byte `pos` of `text` is a word character (false at the
/// end of the text).
bool word_at(std::string_view text, std::size_t pos);

}  // namespace vintrel_facts::collectors::data_schema::lex
