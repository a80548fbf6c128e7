/*
 * Offers the string work that schema readers share: finding structure outside comments and
 * literals, normalising white space, and turning literal arguments in PHP, Python and C# into
 * their values. The structural functions rely on code_lex, through walk or its spans, while the
 * literal readers scan the bytes themselves because they must build a decoded value. read_arg
 * peels Python wrappers and passes what remains to literals; C# arguments go through cs_literal.
 * Only the comment table outlives a call, and returned views point into the caller's text.
 */
#include "facts/collectors/data_schema/lex.hpp"

#include <array>
#include <initializer_list>

#include <unicode/uchar.h>

#include "core/text.hpp"
#include "facts/code_lex.hpp"

namespace vintrel_facts::collectors::data_schema::lex {

namespace text = vintrel_core::text;

namespace {

// The language whose comments and literals `s` follows.
code_lex::Language language_of(Syntax s) {
  // CLike follows the JavaScript rules. A value outside the listed ones falls through to Other.
  switch (s) {
    case Syntax::Php: return code_lex::Language::Php;
    case Syntax::Python: return code_lex::Language::Python;
    case Syntax::Sql: return code_lex::Language::Sql;
    case Syntax::CLike: return code_lex::Language::JavaScript;
    case Syntax::Hcl: return code_lex::Language::Hcl;
    case Syntax::PgSql: return code_lex::Language::PostgreSql;
    case Syntax::MySql: return code_lex::Language::MySql;
    case Syntax::SqlServer: return code_lex::Language::SqlServer;
  }
  return code_lex::Language::Other;
}

// The comments of `s`, made once.
const code_lex::Comments& comments_of(Syntax s) {
  // The table is indexed by the numeric value of Syntax, so those values must run from 0 to 7. A
  // new Syntax needs a larger array as well as a case in language_of, or the lookup below would
  // read past the end.
  static const std::array<code_lex::Comments, 8> all = [] {
    std::array<code_lex::Comments, 8> out;
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = code_lex::comments_of(language_of(static_cast<Syntax>(i)));
    return out;
  }();
  return all[static_cast<std::size_t>(s)];
}

// Bytes with the high bit set count as letters, so a label in UTF-8 is accepted without decoding
// it.
bool tag_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c & 0x80); }
bool tag_char(char c) { return tag_start(c) || (c >= '0' && c <= '9'); }

// In PHP, the end (exclusive) of the heredoc or nowdoc ("<<<ID", "<<<'ID'" or "<<<\"ID\"" then a
// line feed, up to a line holding the closing ID after optional indentation) that starts at `i`,
// to the end of `t` when it is not closed; 0 when none starts there. `body` gets the text between
// the opening line and the closing line, and `indent` the closing line's indentation.
std::size_t heredoc_end(std::string_view t, std::size_t i, Syntax s, std::string_view* body = nullptr,
                        std::size_t* indent = nullptr, bool* nowdoc = nullptr) {
  if (s != Syntax::Php || t.compare(i, 3, "<<<") != 0) return 0;
  std::size_t j = i + 3;
  while (j < t.size() && (t[j] == ' ' || t[j] == '\t')) ++j;
  char q = 0;
  if (j < t.size() && (t[j] == '\'' || t[j] == '"')) q = t[j++];
  const std::size_t label_start = j;
  if (j >= t.size() || !tag_start(t[j])) return 0;
  while (j < t.size() && tag_char(t[j])) ++j;
  const std::string_view label = t.substr(label_start, j - label_start);
  if (q) {
    if (j >= t.size() || t[j] != q) return 0;
    ++j;
  }
  if (j < t.size() && t[j] == '\r') ++j;
  if (j >= t.size() || t[j] != '\n') return 0;
  const std::size_t start = j + 1;
  for (std::size_t line = start; line <= t.size();) {
    std::size_t k = line;
    while (k < t.size() && (t[k] == ' ' || t[k] == '\t')) ++k;
    // The label must not run on into another label character: for "SQL", a line starting "SQLX"
    // does not close, while "  SQL;" does. What follows the label on that line stays outside the
    // heredoc.
    if (t.compare(k, label.size(), label) == 0 && (k + label.size() == t.size() || !tag_char(t[k + label.size()]))) {
      // The line feed before the closing line is not part of the body. In "<<<A\nxy\nA" the body
      // starts at 5 and the closing line at 8, which leaves 8 - 1 - 5 = 2 bytes, "xy". If the
      // closing line comes first, the body is empty.
      if (body) *body = t.substr(start, line > start ? line - 1 - start : 0);
      if (indent) *indent = k - line;
      if (nowdoc) *nowdoc = q == '\'';
      return k + label.size();
    }
    const std::size_t nl = t.find('\n', line);
    if (nl == std::string_view::npos) break;
    line = nl + 1;
  }
  // Unclosed: the body reaches the very end of the text, which is how heredoc_value recognises
  // this case.
  if (body) *body = t.substr(start);
  if (indent) *indent = 0;
  if (nowdoc) *nowdoc = q == '\'';
  return t.size();
}

// Walks `t` with the rules of `s`, calling `outside(i)` for each byte outside its comments and
// literals; `outside` returns false to stop. Returns where it stopped (the size when it did not).
template <class F>
std::size_t walk(std::string_view t, Syntax s, F&& outside) {
  return code_lex::each_code_byte(t, language_of(s), comments_of(s), outside);
}

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool name_char(char32_t cp) { return cp == '_' || u_isalnum(static_cast<UChar32>(cp)); }

// The value of a PHP heredoc or nowdoc that starts `t`, and the rest of `t` after it; none when
// `t` does not start with one or it is not closed. The closing line's indentation is removed from
// every line; a heredoc's escapes are read as a double-quoted literal's.
std::optional<std::string> heredoc_value(std::string_view& t) {
  std::string_view body;
  std::size_t indent = 0;
  bool nowdoc = false;
  const std::size_t end = heredoc_end(t, 0, Syntax::Php, &body, &indent, &nowdoc);
  // An end at the size of t is not enough to tell that the heredoc is unclosed, since a closing
  // label may be the last thing in the text. Only an unclosed body also ends where t ends.
  if (end == 0 || (end == t.size() && body.end() == t.end())) return std::nullopt;
  std::string value;
  for (std::size_t line = 0; line <= body.size();) {
    std::size_t nl = body.find('\n', line);
    if (nl == std::string_view::npos) nl = body.size();
    // Drops at most indent blanks; a line with fewer loses just those it has.
    std::size_t k = line;
    while (k < nl && k - line < indent && (body[k] == ' ' || body[k] == '\t')) ++k;
    for (std::size_t i = k; i < nl; ++i) {
      const char c = body[i];
      if (!nowdoc && c == '\\' && i + 1 < nl) {
        const char x = body[++i];
        // A written \n, \r or \t becomes one space, while real line feeds in the body are kept.
        // Unknown escapes keep their backslash.
        if (x == 'n' || x == 'r' || x == 't') value += ' ';
        else if (x == '\\' || x == '$' || x == '"') value += x;
        else (value += c) += x;
      } else {
        value += c;
      }
    }
    if (nl == body.size()) break;
    value += '\n';
    line = nl + 1;
  }
  // Moved forward only on success, so a caller that gets none still has its text unchanged.
  t = t.substr(end);
  return value;
}

// The literals of step 3: the value of a chain of string literals, or none. Python f-strings are
// read only with `holes`, their replacement fields kept as written ("{{" and "}}" read as braces).
std::optional<std::string> literals(std::string_view t, bool python, bool holes = false) {
  // Each turn of the loop must begin with a literal. A chain that ends in its operator therefore
  // gives none, as does one with a variable or a call in it: 'a' . 'b' gives "ab", but 'a' . $x
  // gives none.
  std::string out;
  while (true) {
    if (t.empty()) return std::nullopt;
    if (!python && t.starts_with("<<<")) {
      auto v = heredoc_value(t);
      if (!v) return std::nullopt;
      out += *v;
      t = trim_start(t);
      if (t.empty()) return out;
      if (t[0] != '.') return std::nullopt;
      t = trim_start(t.substr(1));
      continue;
    }
    bool raw = false, fstring = false;
    // Accepts a single prefix letter. With two, as in rb"x", the quote test below fails and the
    // result is none.
    if (python && t.size() >= 2 && std::string_view("rRuUbBfF").find(t[0]) != std::string_view::npos &&
        (t[1] == '"' || t[1] == '\'')) {
      raw = t[0] == 'r' || t[0] == 'R';
      fstring = t[0] == 'f' || t[0] == 'F';
      t.remove_prefix(1);
    }
    if (t.empty() || (t[0] != '"' && t[0] != '\'')) return std::nullopt;
    const char q = t[0];
    const bool triple = python && t.size() > 2 && t[1] == q && t[2] == q;
    std::size_t i = triple ? 3 : 1;
    if (i >= t.size()) return std::nullopt;
    std::string value;
    bool closed = false;
    while (i < t.size()) {
      const char c = t[i];
      if (c == '\\') {
        if (i + 1 >= t.size()) return std::nullopt;
        const char x = t[i + 1];
        // The backslash stays in a raw literal, yet both bytes are consumed together, so a quote
        // after a backslash does not close it.
        if (raw) {
          value += c;
          value += x;
        } else if (x == '"' || x == '\'' || x == '\\') {
          value += x;
        } else if (x == 'n' || x == 'r' || x == 't') {
          value += ' ';
        } else {
          value += c;
          value += x;
        }
        i += 2;
        continue;
      }
      // Inside a triple-quoted literal one or two quotes are plain content; only three in a row
      // close it.
      if (c == q && (!triple || t.substr(i, 3) == std::string(3, q))) {
        i += triple ? 3 : 1;
        closed = true;
        break;
      }
      // Steps over the first brace of a pair, so that the two lines below add one brace and pass
      // the second.
      if (fstring && (c == '{' || c == '}') && i + 1 < t.size() && t[i + 1] == c) ++i;
      value += c;
      ++i;
    }
    if (!closed || (fstring && !holes)) return std::nullopt;
    out += value;
    t = trim_start(t.substr(i));
    if (t.empty()) return out;
    const char op = python ? '+' : '.';
    if (t[0] == op) {
      t = trim_start(t.substr(1));
      continue;
    }
    // Python joins adjacent literals without an operator, so the loop goes round again: "a" "b"
    // gives "ab". Other text after the literal then fails the quote test. In PHP, anything but "."
    // ends with none.
    if (!python) return std::nullopt;
  }
}

}  // namespace

bool is_sql(Syntax s) { return s == Syntax::Sql || s == Syntax::PgSql || s == Syntax::MySql || s == Syntax::SqlServer; }

std::string strip_comments(std::string_view t, Syntax s) {
  const code_lex::Language l = language_of(s);
  const code_lex::Comments& comments = comments_of(s);
  std::string out;
  out.reserve(t.size());
  std::size_t i = 0;
  for (const auto& span : code_lex::spans(t, l, comments)) {
    if (span.kind != code_lex::SpanKind::Comment) continue;
    out.append(t, i, span.begin - i);
    // A line comment ends before its line feed; a block comment leaves its line feeds and a space.
    const std::string_view comment = t.substr(span.begin, span.end - span.begin);
    // The emptiness test matters because each string starts with an empty one, which would treat
    // line comments as blocks. Keeping the line feeds of a block leaves the text after it on the
    // same line number.
    if (!comments.block_open.empty() && comment.starts_with(comments.block_open)) {
      for (const char c : comment)
        if (c == '\n') out += '\n';
      out += ' ';
    }
    i = span.end;
  }
  out.append(t, i, t.size() - i);
  return out;
}

// Expects t to begin after the opener, so the first closer at depth 0 is the match: for "a(b)c)d"
// the result is 5. The size of t means that no match was found.
std::size_t matching_close(std::string_view t, char open, char close, Syntax s) {
  int depth = 0;
  return walk(t, s, [&](std::size_t i) {
    if (t[i] == open) {
      ++depth;
    } else if (t[i] == close) {
      if (depth == 0) return false;
      --depth;
    }
    return true;
  });
}

// Separators inside brackets, comments or literals do not split, and blank pieces are dropped:
// "f(a, b), 'x,y'," split at commas gives "f(a, b)" and "'x,y'". Callers cannot rely on a piece's
// position to count empty arguments.
std::vector<std::string_view> split_top_level(std::string_view t, char sep, Syntax s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  long depth = 0;
  auto push = [&](std::size_t end) {
    const std::string_view piece = text::trim(t.substr(start, end - start));
    if (!piece.empty()) out.push_back(piece);
  };
  walk(t, s, [&](std::size_t i) {
    const char c = t[i];
    if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      // May go below zero on a stray closer; the test for depth <= 0 still lets later separators
      // split.
      --depth;
    } else if (c == sep && depth <= 0) {
      push(i);
      start = i + 1;
    }
    return true;
  });
  push(t.size());
  return out;
}

std::string_view trim_start(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (ascii_space(s[i])) {
      ++i;
      continue;
    }
    if (static_cast<unsigned char>(s[i]) < 0x80) break;
    const text::Decoded d = text::decode_at(s, i);
    // A byte that does not decode ends the trimming, so malformed input is kept rather than
    // skipped.
    if (!d.valid || !text::is_white_space(d.cp)) break;
    i += d.len;
  }
  return s.substr(i);
}

std::string squash_spaces(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  // Remembers a run of white space until a visible character follows. A single space is written
  // then, so leading and trailing runs leave nothing behind.
  bool pending = false;
  for (std::size_t i = 0; i < t.size();) {
    const unsigned char b = static_cast<unsigned char>(t[i]);
    if (b < 0x80) {
      if (ascii_space(t[i])) {
        pending = !out.empty();
        ++i;
        continue;
      }
      if (pending) out += ' ';
      pending = false;
      out += t[i++];
      continue;
    }
    const text::Decoded d = text::decode_at(t, i);
    if (text::is_white_space(d.cp)) {
      pending = !out.empty();
    } else {
      if (pending) out += ' ';
      pending = false;
      out.append(t.substr(i, d.len));
    }
    i += d.len;
  }
  return out;
}

std::string squash_clip(std::string_view t) {
  std::string s = squash_spaces(t);
  // The limit is 200 characters, converted to a byte offset, so the cut does not fall inside a
  // multi-byte character.
  s.resize(text::byte_offset_of_char(s, 200));
  return s;
}

std::optional<std::string> read_arg(std::string_view input, bool python) { return read_arg(input, python, false); }

// Differs from the two-argument read_arg only for Python f-strings: this one returns their text
// with the replacement fields as written, the other returns none.
std::optional<std::string> read_text_arg(std::string_view input, bool python) { return read_arg(input, python, true); }

std::optional<std::string> read_arg(std::string_view input, bool python, bool holes) {
  std::string_view t = text::trim(input);
  // Each turn removes one wrapper. For op.f(sa.text("x")) the first leaves sa.text("x"), the
  // second leaves "x", and the third finds no wrapper and stops.
  while (python) {
    std::size_t wrapper_end = 0;
    const std::size_t f = t.find(".f(");
    bool naming = f != std::string_view::npos;
    // All text before ".f(" must be name characters. A ".f(" within a quoted string fails this at
    // the opening quote, so the string is not cut open.
    if (naming) {
      for (std::size_t i = 0; i < f;) {
        const text::Decoded d = text::decode_at(t, i);
        if (!name_char(d.cp)) {
          naming = false;
          break;
        }
        i += d.len;
      }
    }
    if (naming) {
      wrapper_end = f + 3;
    } else {
      for (std::string_view p : {"sa.text(", "sqlalchemy.text(", "text("})
        if (t.starts_with(p)) {
          wrapper_end = p.size();
          break;
        }
    }
    if (wrapper_end == 0 || wrapper_end >= t.size()) break;
    // The ")" closing the wrapper, quotes skipped.
    std::size_t close = std::string_view::npos;
    // Counts only parentheses opened inside the wrapper, so the first ")" at depth 0 is the
    // wrapper's own.
    int depth = 0;
    char quote = 0;
    for (std::size_t i = wrapper_end; i < t.size(); ++i) {
      const char c = t[i];
      if (quote) {
        if (c == '\\') ++i;
        else if (c == quote) quote = 0;
        continue;
      }
      if (c == '"' || c == '\'') quote = c;
      else if (c == '(') ++depth;
      else if (c == ')') {
        if (depth == 0) {
          close = i;
          break;
        }
        --depth;
      }
    }
    // The wrapper must span the whole argument. text("a") + x keeps its wrapper here, and literals
    // then gives none because the text does not begin with a quote.
    if (close != t.size() - 1) break;
    const auto pieces = split_top_level(t.substr(wrapper_end, close - wrapper_end), ',', Syntax::Python);
    if (pieces.empty()) return std::nullopt;
    // Only the first argument holds the text; those after it are ignored.
    t = pieces.front();
  }
  return literals(t, python, holes);
}

// Null arguments are left out, so an absent key stands for a value that was not given. The
// arguments are applied after "op", so one with that name would replace it.
Value op_value(std::string_view op, std::vector<std::pair<std::string, Value>> args) {
  Value v = Value::object();
  v["op"] = std::string(op);
  for (auto& [k, val] : args)
    if (!val.is_null()) v[k] = std::move(val);
  return v;
}

bool is_word_char(char32_t cp) {
  if (cp < 0x80) return (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || cp == '_';
  // Marks are included so that a letter followed by a combining accent stays part of one word.
  const auto mask = U_GET_GC_MASK(static_cast<UChar32>(cp));
  return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK)) != 0;
}

bool word_at(std::string_view t, std::size_t pos) {
  // A position at or past the end counts as no word, so the place right after a match can be
  // tested without a bounds check.
  if (pos >= t.size()) return false;
  return is_word_char(text::decode_at(t, pos).cp);
}

}  // namespace vintrel_facts::collectors::data_schema::lex

namespace vintrel_facts::collectors::data_schema::lex {

namespace {

// One C# string literal at the start of `t`: its value and its length; none when `t` does not
// start with one. Interpolation holes are kept as written, a hole's own strings skipped.
struct CsLiteral {
  std::string value;
  // The length in the source, with prefix and quotes, which usually differs from the length of
  // value.
  std::size_t size = 0;
  // Stays false when the closing quote was not found; value then holds what was read up to that
  // point.
  bool closed = false;
};

std::optional<CsLiteral> cs_literal(std::string_view t) {
  std::size_t i = 0, dollars = 0;
  bool verbatim = false;
  while (i < t.size() && (t[i] == '$' || t[i] == '@')) {
    if (t[i] == '$') ++dollars;
    else verbatim = true;
    ++i;
  }
  // Both $@ and @$ are accepted before the quote. Several dollar signs cannot be combined with a
  // verbatim mark.
  if (i >= t.size() || t[i] != '"' || (verbatim && i > 2) || (!verbatim && dollars > 0 && i != dollars) ||
      (dollars > 1 && verbatim))
    return std::nullopt;
  // The number of opening quotes selects the path: three or more for a raw literal, two for an
  // empty one, and one for the byte loop at the end.
  std::size_t quotes = 0;
  while (i + quotes < t.size() && t[i + quotes] == '"') ++quotes;
  CsLiteral lit;
  if (quotes >= 3) {
    // A raw literal: no escapes; a multi-line one drops its first and last lines and the closing
    // line's indentation from every line.
    const std::string delim(quotes, '"');
    const std::size_t start = i + quotes;
    std::size_t close = t.find(delim, start);
    lit.closed = close != std::string_view::npos;
    if (!lit.closed) close = t.size();
    std::size_t end = close + (lit.closed ? quotes : 0);
    while (lit.closed && end < t.size() && t[end] == '"') ++end;
    lit.size = end;
    std::string_view content = t.substr(start, close - start);
    const std::size_t first_nl = content.find('\n');
    // Only a blank rest of the opening line makes the literal multi-line; otherwise the content is
    // taken exactly as it stands.
    if (first_nl != std::string_view::npos && text::trim(content.substr(0, first_nl)).empty()) {
      content.remove_prefix(first_nl + 1);
      const std::size_t last_nl = content.rfind('\n');
      std::string_view last = last_nl == std::string_view::npos ? content : content.substr(last_nl + 1);
      std::size_t indent = 0;
      // A blank last line sets the indentation to remove. With a closing line of four spaces,
      // lines indented by four and six become "a" and "  b".
      if (text::trim(last).empty()) {
        indent = last.size();
        content = last_nl == std::string_view::npos ? std::string_view() : content.substr(0, last_nl);
        // Removes the carriage return that belonged to the line feed just cut off.
        if (content.ends_with('\r')) content.remove_suffix(1);
      }
      for (std::size_t line = 0; line <= content.size();) {
        std::size_t nl = content.find('\n', line);
        if (nl == std::string_view::npos) nl = content.size();
        std::size_t k = line;
        while (k < nl && k - line < indent && (content[k] == ' ' || content[k] == '\t')) ++k;
        lit.value.append(content.substr(k, nl - k));
        if (nl == content.size()) break;
        lit.value += '\n';
        line = nl + 1;
      }
    } else {
      lit.value = std::string(content);
    }
    return lit;
  }
  if (quotes == 2) {  // an empty literal
    lit.size = i + 2;
    lit.closed = true;
    return lit;
  }
  int depth = 0;  // inside an interpolation hole
  for (std::size_t j = i + 1; j < t.size(); ++j) {
    const char c = t[j];
    if (depth > 0) {
      // A string inside a hole is read by a recursive call and copied whole. In $"{d["}"]}" the
      // inner "}" therefore neither closes the hole nor ends the outer literal.
      if (c == '"' || c == '@' || (c == '$' && j + 1 < t.size() && (t[j + 1] == '"' || t[j + 1] == '@'))) {
        if (auto inner = cs_literal(t.substr(j)); inner && inner->size > 0) {
          lit.value.append(t.substr(j, inner->size));
          // One less than the size, because the loop's own increment supplies the last step.
          j += inner->size - 1;
          continue;
        }
      }
      if (c == '{') ++depth;
      else if (c == '}') --depth;
      lit.value += c;
      continue;
    }
    if (dollars && (c == '{' || c == '}')) {
      // Doubled braces are an escape and give one brace. A single "{" opens a hole, and its braces
      // stay in the value.
      if (j + 1 < t.size() && t[j + 1] == c) {
        lit.value += c;
        ++j;
        continue;
      }
      if (c == '{') ++depth;
      lit.value += c;
      continue;
    }
    if (verbatim && c == '"') {
      // A doubled quote is how a verbatim literal writes one quote, so only a lone quote closes
      // it.
      if (j + 1 < t.size() && t[j + 1] == '"') {
        lit.value += '"';
        ++j;
        continue;
      }
      lit.size = j + 1;
      lit.closed = true;
      return lit;
    }
    if (!verbatim && c == '\\' && j + 1 < t.size()) {
      const char x = t[++j];
      // Unlike in literals above, these escapes become the real control characters, not a space.
      if (x == 'n') lit.value += '\n';
      else if (x == 't') lit.value += '\t';
      else if (x == 'r') lit.value += '\r';
      else if (x == '"' || x == '\\' || x == '\'') lit.value += x;
      else (lit.value += '\\') += x;
      continue;
    }
    // A line feed ends an ordinary literal as unclosed, so a quote that is never closed does not
    // swallow the lines after it. The size includes the line feed.
    if (!verbatim && (c == '"' || c == '\n')) {
      lit.size = j + 1;
      lit.closed = c == '"';
      return lit;
    }
    lit.value += c;
  }
  lit.size = t.size();
  return lit;
}

}  // namespace

// Joins literals of any supported form: "a" + @"b" gives "ab". A name, a call or a trailing "+"
// gives none, so a partly known text is never returned.
std::optional<std::string> read_cs_arg(std::string_view input) {
  std::string_view t = text::trim(input);
  std::string out;
  while (true) {
    auto lit = cs_literal(t);
    if (!lit || !lit->closed) return std::nullopt;
    out += lit->value;
    t = trim_start(t.substr(lit->size));
    if (t.empty()) return out;
    if (t[0] != '+') return std::nullopt;
    t = trim_start(t.substr(1));
  }
}

// 0 can stand for "no literal here", since a literal has at least one byte and ends after pos. An
// unclosed literal still yields an end, at the place where reading stopped.
std::size_t cs_literal_end(std::string_view t, std::size_t pos) {
  if (pos >= t.size()) return 0;
  const auto lit = cs_literal(t.substr(pos));
  return lit ? pos + lit->size : 0;
}

std::size_t dollar_quote_end(std::string_view t, std::size_t pos) {
  // Tested first so that literals opened by another character are not considered. The generic SQL
  // rules apply here, whichever dialect the caller is reading.
  if (pos >= t.size() || t[pos] != '$') return 0;
  return code_lex::literal_end(t, pos, code_lex::Language::Sql);
}

}  // namespace vintrel_facts::collectors::data_schema::lex
