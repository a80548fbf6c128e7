#include "facts/code_lex.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <initializer_list>
#include <optional>

namespace vintrel_facts::code_lex {

namespace {

// How deep templates and f-strings may nest in one another; deeper, an interpolation's opener
// is read as text.
constexpr int kMostNesting = 64;
// So many bytes read per byte of the text, at most (literals that do not close are read again
// from the next byte): past that, the rest of the text is read without literals, so that no
// text takes more than linear time.
constexpr std::size_t kStepsPerByte = 8;

struct Rules {
  bool single_quote_string = false;  // ' opens a string as " does
  bool char_literal = false;         // ' opens a character literal
  bool lifetimes = false;            // a ' that does not close as a character is a lifetime
  bool digit_separator = false;      // a ' after a letter or digit separates digits
  bool multiline_strings = false;    // "…" (and '…' strings) may run over lines
  bool single_quote_escapes = true;  // a backslash escapes in '…' strings
  enum class Backquote { None, Template, Raw, Line } backquote = Backquote::None;
  bool triple = false;  // """ opens a text block (and ''' with single-quote strings)
  bool triple_escapes = true;
  bool python_prefixes = false;   // r, b, u, f and their pairs before a quote
  bool cpp_raw = false;           // R"d(…)d" and the u8, u, U, L prefixes
  bool verbatim = false;          // @"…" with "" for a quote, and the $ prefix
  bool rust_raw = false;          // r#"…"#, b"…", br"…"
  bool swift_raw = false;         // #"…"#
  bool heredoc = false;           // <<<ID … ID
  bool hcl_heredoc = false;       // <<ID or <<-ID, its text up to a line holding ID
  bool regex = false;             // /…/ where an operand may start
  bool backslash_escapes = true;  // a backslash escapes in "…" strings
  bool dollar_quotes = false;     // $$…$$ and $tag$…$tag$
  bool e_strings = false;         // E'…' with backslash escapes, whatever the other strings
};

Rules rules_of(Language l) {
  Rules r;
  using B = Rules::Backquote;
  switch (l) {
    case Language::JavaScript:
      r.single_quote_string = true;
      r.backquote = B::Template;
      r.regex = true;
      break;
    case Language::Python:
      r.single_quote_string = true;
      r.triple = true;
      r.python_prefixes = true;
      break;
    case Language::Go:
      r.char_literal = true;
      r.backquote = B::Raw;
      break;
    case Language::C:
    case Language::Cpp:
      r.char_literal = true;
      r.digit_separator = true;
      r.cpp_raw = l == Language::Cpp;
      break;
    case Language::CSharp:
      r.char_literal = true;
      r.verbatim = true;
      r.triple = true;
      r.triple_escapes = false;
      break;
    case Language::Java:
      r.char_literal = true;
      r.triple = true;
      r.backquote = B::Line;  // Kotlin and Scala names
      break;
    case Language::Rust:
      r.char_literal = true;
      r.lifetimes = true;
      r.multiline_strings = true;
      r.rust_raw = true;
      break;
    case Language::Swift:
      r.triple = true;
      r.swift_raw = true;
      r.backquote = B::Line;
      break;
    case Language::Php:
      r.single_quote_string = true;
      r.multiline_strings = true;
      r.heredoc = true;
      break;
    case Language::Sql:
    case Language::PostgreSql:
    case Language::MySql:
    case Language::SqlServer:
      // A quote in a literal is written twice: two literals side by side. MySQL reads a
      // backslash in a string as an escape; the others only in an E'…' string.
      r.single_quote_string = true;
      r.multiline_strings = true;
      r.single_quote_escapes = l == Language::MySql;
      r.backslash_escapes = l == Language::MySql;
      r.backquote = B::Raw;
      r.dollar_quotes = true;
      r.e_strings = true;
      break;
    case Language::Hcl: r.hcl_heredoc = true; break;
    case Language::Other: r.char_literal = true; break;
  }
  return r;
}

bool word_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         (static_cast<unsigned char>(c) & 0x80);
}

class Lexer {
 public:
  Lexer(std::string_view text, Language language, const Comments& comments)
      : t_(text),
        r_(rules_of(language)),
        c_(comments),
        php_(language == Language::Php),
        budget_(kStepsPerByte * text.size() + 4096) {
    for (const auto& token : c_.line)
      if (!token.empty()) opens_comment_[static_cast<unsigned char>(token[0])] = true;
    blocks_ = !c_.block_open.empty() && !c_.block_close.empty();
    if (blocks_) opens_comment_[static_cast<unsigned char>(c_.block_open[0])] = true;
    // The bytes a literal of these rules may start with.
    const auto may = [this](std::string_view bytes) {
      for (const char b : bytes) opens_literal_[static_cast<unsigned char>(b)] = true;
    };
    may("\"'`");
    if (r_.regex) may("/");
    if (r_.verbatim) may("@$");
    if (r_.swift_raw) may("#");
    if (r_.heredoc || r_.hcl_heredoc) may("<");
    if (r_.dollar_quotes) may("$");
    if (r_.python_prefixes) may("rRbBuUfF");
    if (r_.e_strings) may("eE");
    if (r_.cpp_raw) may("uULR");
    if (r_.rust_raw) may("rb");
  }

  std::vector<Span> run() {
    code(0, false, 0);
    // The pieces of a template come before the literals of its code.
    std::sort(out_.begin(), out_.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
    return std::move(out_);
  }

 private:
  std::string_view t_;
  Rules r_;
  const Comments& c_;
  bool blocks_ = false;
  std::array<bool, 256> opens_comment_{};  // the first bytes of the comment tokens
  std::array<bool, 256> opens_literal_{};  // the bytes a literal may start with
  bool php_ = false;                       // "#[" opens an attribute, not a comment
  std::size_t steps_ = 0;
  std::size_t budget_ = 0;
  std::vector<Span> out_;

  // Keeps a span, unless only the bytes of code are asked for.
  void keep(Span span) {
    if (!visit_) out_.push_back(span);
  }

  // Counts one byte read; false once the budget is spent.
  bool step() { return ++steps_ <= budget_; }
  bool spent() const { return steps_ > budget_; }
  // `find` of `needle` from `from`, the bytes it reads counted; none once the budget is spent.
  std::size_t find_counted(std::string_view needle, std::size_t from) {
    const std::size_t at = t_.find(needle, from);
    steps_ += (at == std::string_view::npos ? t_.size() : at) - std::min(from, t_.size());
    return spent() ? std::string_view::npos : at;
  }

  bool at(std::size_t i, std::string_view s) const { return t_.substr(i, s.size()) == s; }
  char byte(std::size_t i) const { return i < t_.size() ? t_[i] : '\0'; }

  // The end of the block comment that opens at `i` (the text's end without its closer).
  std::size_t block_end(std::size_t i) const {
    std::size_t k = i + c_.block_open.size();
    int depth = 1;
    while (k < t_.size()) {
      if (at(k, c_.block_close)) {
        k += c_.block_close.size();
        if (--depth == 0 || !c_.nested) return k;
      } else if (c_.nested && at(k, c_.block_open)) {
        k += c_.block_open.size();
        ++depth;
      } else {
        ++k;
      }
    }
    return t_.size();
  }

  // The end of a quoted text whose inside starts at `from` and which closes with `close` (a
  // backslash escaping with `escapes`, a doubled closer standing for itself with
  // `doubled_quote`); none when it does not close (`one_line`: before its line's end).
  std::optional<std::size_t> quoted(std::size_t from, std::string_view close, bool escapes, bool one_line,
                                    bool doubled_quote = false) {
    std::size_t k = from;
    while (k < t_.size()) {
      if (!step()) return std::nullopt;
      const char ch = t_[k];
      if (escapes && ch == '\\') {
        k += 2;
        continue;
      }
      if (at(k, close)) {
        if (doubled_quote && at(k + close.size(), close)) {
          k += 2 * close.size();
          continue;
        }
        return k + close.size();
      }
      if (ch == '\n' && one_line) return std::nullopt;
      ++k;
    }
    return std::nullopt;
  }

  // A string whose text may hold code between `open_code` and the matching `}` (a template's
  // "${", an f-string's "{"): its pieces go to `out_` when it closes; none when it does not.
  std::optional<std::size_t> interpolated(std::size_t i, std::size_t from, std::string_view close, bool one_line,
                                          std::string_view open_code, bool doubled_braces, int nesting) {
    const std::size_t kept = out_.size();
    std::size_t piece = i;
    std::size_t k = from;
    while (k < t_.size()) {
      if (!step()) break;
      const char ch = t_[k];
      if (ch == '\\') {
        k += 2;
        continue;
      }
      if (at(k, close)) {
        keep({piece, k + close.size(), SpanKind::Literal});
        return k + close.size();
      }
      if (ch == '\n' && one_line) break;
      if (doubled_braces && (at(k, "{{") || at(k, "}}"))) {
        k += 2;
        continue;
      }
      if (nesting < kMostNesting && at(k, open_code)) {
        keep({piece, k + open_code.size(), SpanKind::Literal});
        const std::size_t close_brace = code(k + open_code.size(), true, nesting + 1);
        if (close_brace >= t_.size()) break;
        piece = close_brace;
        k = close_brace + 1;
        continue;
      }
      ++k;
    }
    out_.resize(kept);
    return std::nullopt;
  }

  // A regular expression literal at `i`, none when it does not close on its line.
  std::optional<std::size_t> regex(std::size_t i) {
    bool in_class = false;
    std::size_t k = i + 1;
    while (k < t_.size()) {
      if (!step()) return std::nullopt;
      const char ch = t_[k];
      if (ch == '\n' || ch == '\r') return std::nullopt;
      if (ch == '\\') {
        k += 2;
        continue;
      }
      if (ch == '[') in_class = true;
      else if (ch == ']') in_class = false;
      else if (ch == '/' && !in_class) return k + 1;
      ++k;
    }
    return std::nullopt;
  }

  // Whether a regular expression may start after the code byte `prev` (0: none) and the word
  // `word` (when `prev` ends one).
  static bool operand_expected(char prev, std::string_view word) {
    if (prev == 0) return true;
    if (word_byte(prev)) {
      static constexpr std::array<std::string_view, 14> kKeywords = {"return", "typeof",     "case",  "do",     "else",
                                                                     "in",     "of",         "new",   "delete", "void",
                                                                     "throw",  "instanceof", "yield", "await"};
      return std::find(kKeywords.begin(), kKeywords.end(), word) != kKeywords.end();
    }
    return std::string_view("(,=:[!&|?{;+-*%<>~^").find(prev) != std::string_view::npos;
  }

  // The literal that opens at `i` (after `prev`), to `out_`; none when none does.
  std::optional<std::size_t> literal(std::size_t i, char prev, int nesting) {
    const char ch = t_[i];
    const bool after_word = i > 0 && word_byte(t_[i - 1]);
    const auto take = [&](std::optional<std::size_t> end) {
      if (end) keep({i, *end, SpanKind::Literal});
      return end;
    };
    // Prefixed forms, at a word's start.
    if (!after_word) {
      if (r_.python_prefixes && std::string_view("rRbBuUfF").find(ch) != std::string_view::npos) {
        std::size_t k = i + 1;
        if (std::string_view("rRbBfF").find(byte(k)) != std::string_view::npos && byte(k) != '\0' &&
            std::tolower(byte(k)) != std::tolower(ch))
          ++k;
        if (byte(k) == '"' || byte(k) == '\'') {
          const std::string_view prefix = t_.substr(i, k - i);
          const bool f = prefix.find_first_of("fF") != std::string_view::npos;
          return python_string(i, k, f, nesting);
        }
      }
      if (r_.e_strings && (ch == 'E' || ch == 'e') && byte(i + 1) == '\'') return take(quoted(i + 2, "'", true, false));
      if (r_.cpp_raw) {
        std::size_t k = i;
        for (std::string_view p : {"u8", "u", "U", "L"})
          if (at(k, p)) {
            k += p.size();
            break;
          }
        if (byte(k) == 'R' && byte(k + 1) == '"') {
          const std::size_t in_delim = t_.substr(k + 2, 17).find('(');
          const std::size_t open = in_delim == std::string_view::npos ? in_delim : k + 2 + in_delim;
          if (open != std::string_view::npos) {
            const std::string delim = ")" + std::string(t_.substr(k + 2, open - (k + 2))) + "\"";
            if (delim.find_first_of(" \\\n") == std::string::npos) {
              const std::size_t close = find_counted(delim, open + 1);
              if (close != std::string_view::npos) return take(close + delim.size());
            }
          }
        } else if (k > i && (byte(k) == '"' || byte(k) == '\'')) {
          const char q = byte(k);
          return take(quoted(k + 1, std::string_view(&t_[k], 1), true, !r_.multiline_strings || q == '\''));
        }
      }
      if (r_.rust_raw && (ch == 'r' || ch == 'b')) {
        std::size_t k = i + 1;
        if (ch == 'b' && byte(k) == 'r') ++k;
        const bool raw = ch == 'r' || k > i + 1;
        std::size_t hashes = 0;
        while (raw && byte(k + hashes) == '#') ++hashes;
        if (raw && byte(k + hashes) == '"') {
          const std::string close = "\"" + std::string(hashes, '#');
          const std::size_t end = find_counted(close, k + hashes + 1);
          if (end != std::string_view::npos) return take(end + close.size());
        } else if (!raw && byte(k) == '"') {
          return take(quoted(k + 1, "\"", true, false));
        } else if (!raw && byte(k) == '\'') {
          return take(quoted(k + 1, "'", true, true));
        }
      }
    }
    if (r_.verbatim && (ch == '@' || ch == '$')) {
      std::size_t k = i;
      bool verbatim = false;
      while (k < i + 2 && (byte(k) == '@' || byte(k) == '$')) {
        verbatim = verbatim || byte(k) == '@';
        ++k;
      }
      if (byte(k) == '"' && !at(k, "\"\"\"")) {
        if (verbatim) return take(quoted(k + 1, "\"", false, false, true));
        return take(quoted(k + 1, "\"", true, true));
      }
      if (at(k, "\"\"\"")) return take(quoted(k + 3, "\"\"\"", false, false));
    }
    if (r_.swift_raw && ch == '#') {
      std::size_t hashes = 0;
      while (byte(i + hashes) == '#') ++hashes;
      if (byte(i + hashes) == '"') {
        const std::string close = "\"" + std::string(hashes, '#');
        const bool block = at(i + hashes, "\"\"\"");
        const std::size_t end =
            find_counted(block ? "\"\"\"" + std::string(hashes, '#') : close, i + hashes + (block ? 3 : 1));
        if (end != std::string_view::npos) return take(end + (block ? 3 : 1) + hashes);
      }
    }
    if (r_.heredoc && at(i, "<<<")) return heredoc(i);
    if (r_.hcl_heredoc && at(i, "<<")) return hcl_heredoc(i);
    if (r_.dollar_quotes && ch == '$' && !after_word) return take(dollar_quote(i));
    if (ch == '"' || (ch == '\'' && r_.single_quote_string)) {
      if (r_.python_prefixes) return python_string(i, i, false, nesting);
      if (r_.triple && at(i, std::string(3, ch))) {
        const std::string close(3, ch);
        return take(quoted(i + 3, close, r_.triple_escapes, false));
      }
      const bool escapes = r_.backslash_escapes && (ch == '"' || r_.single_quote_escapes);
      return take(quoted(i + 1, std::string_view(&t_[i], 1), escapes, !r_.multiline_strings));
    }
    if (ch == '\'' && r_.char_literal) {
      if (r_.digit_separator && after_word) return std::nullopt;
      if (r_.lifetimes) {
        // 'a' or '\n' is a character; 'a alone a lifetime or a label.
        if (byte(i + 1) == '\\') return take(quoted(i + 2, "'", true, true));
        std::size_t k = i + 1;
        if (k < t_.size() && (static_cast<unsigned char>(t_[k]) & 0x80)) {
          ++k;
          while (k < t_.size() && (static_cast<unsigned char>(t_[k]) & 0xC0) == 0x80) ++k;
        } else {
          ++k;
        }
        if (byte(k) == '\'' && byte(i + 1) != '\n') return take(k + 1);
        return std::nullopt;
      }
      return take(quoted(i + 1, "'", true, true));
    }
    if (ch == '`') {
      switch (r_.backquote) {
        case Rules::Backquote::Template: return interpolated(i, i + 1, "`", false, "${", false, nesting);
        case Rules::Backquote::Raw: return take(quoted(i + 1, "`", false, false));
        case Rules::Backquote::Line: return take(quoted(i + 1, "`", false, true));
        case Rules::Backquote::None: break;
      }
    }
    if (ch == '/' && r_.regex && operand_expected(prev, last_word_) && !(prev == '<' && i > 0 && t_[i - 1] == '<'))
      return take(regex(i));
    return std::nullopt;
  }

  // A Python string whose quote is at `q` (its prefix from `i`).
  std::optional<std::size_t> python_string(std::size_t i, std::size_t q, bool f, int nesting) {
    const char quote = t_[q];
    const bool triple = at(q, std::string(3, quote));
    const std::string close(triple ? 3 : 1, quote);
    const std::size_t from = q + close.size();
    if (f) return interpolated(i, from, close, !triple, "{", true, nesting);
    const auto end = quoted(from, close, true, !triple);
    if (end) keep({i, *end, SpanKind::Literal});
    return end;
  }

  // A heredoc or nowdoc opened by "<<<" at `i`.
  std::optional<std::size_t> heredoc(std::size_t i) {
    std::size_t k = i + 3;
    while (byte(k) == ' ' || byte(k) == '\t') ++k;
    const char q = byte(k) == '"' || byte(k) == '\'' ? byte(k) : 0;
    if (q) ++k;
    const std::size_t id_from = k;
    while (k < t_.size() && word_byte(t_[k])) ++k;
    if (k == id_from) return std::nullopt;
    const std::string_view id = t_.substr(id_from, k - id_from);
    if (q && byte(k++) != q) return std::nullopt;
    return heredoc_body(i, k, id, false);
  }

  // The body of a heredoc opened at `i` whose identifier `id` ends at `k`: the text from the next
  // line up to a line that starts with the identifier (white space before it allowed), followed
  // by anything but a word character, or (`alone`) by nothing but white space.
  std::optional<std::size_t> heredoc_body(std::size_t i, std::size_t k, std::string_view id, bool alone) {
    if (byte(k) == '\r') ++k;
    if (byte(k) != '\n') return std::nullopt;
    std::size_t line = k + 1;
    while (line < t_.size()) {
      if (!step()) return std::nullopt;
      std::size_t s = line;
      while (byte(s) == ' ' || byte(s) == '\t') ++s;
      if (at(s, id)) {
        std::size_t e = s + id.size();
        if (alone)
          while (byte(e) == ' ' || byte(e) == '\t' || byte(e) == '\r') ++e;
        if (alone ? e >= t_.size() || byte(e) == '\n' : !word_byte(byte(e))) {
          keep({i, s + id.size(), SpanKind::Literal});
          return s + id.size();
        }
      }
      const std::size_t nl = t_.find('\n', line);
      if (nl == std::string_view::npos) break;
      steps_ += nl - line;
      line = nl + 1;
    }
    return std::nullopt;
  }

  // A dollar-quoted text ("$$…$$", "$tag$…$tag$") opened at `i`; one that does not close runs to
  // the text's end, as a block comment does (a routine's body cut short).
  std::optional<std::size_t> dollar_quote(std::size_t i) {
    std::size_t k = i + 1;
    if (k < t_.size() && word_byte(t_[k]) && !(t_[k] >= '0' && t_[k] <= '9') && t_[k] != '$')
      while (k < t_.size() && word_byte(t_[k]) && t_[k] != '$') ++k;
    if (byte(k) != '$') return std::nullopt;
    const std::string_view delimiter = t_.substr(i, k + 1 - i);
    const std::size_t close = find_counted(delimiter, k + 1);
    if (close == std::string_view::npos) return t_.size();
    return close + delimiter.size();
  }

  // An HCL heredoc opened by "<<" or "<<-" at `i`: its text up to a line that holds its
  // identifier alone, white space around it allowed.
  std::optional<std::size_t> hcl_heredoc(std::size_t i) {
    std::size_t k = i + 2;
    if (byte(k) == '-') ++k;
    const std::size_t id_from = k;
    while (k < t_.size() && word_byte(t_[k]) && t_[k] != '$') ++k;
    if (k == id_from) return std::nullopt;
    return heredoc_body(i, k, t_.substr(id_from, k - id_from), true);
  }

 public:
  // `visit` for each byte of code of the text, until it says stop; where it stopped.
  std::size_t each_code_byte(const std::function<bool(std::size_t)>& visit) {
    visit_ = &visit;
    stopped_ = t_.size();
    code(0, false, 0);
    return stopped_;
  }

  // The literal that opens at `i`, alone (an operand may start there).
  std::size_t literal_at(std::size_t i) {
    const auto end = i < t_.size() ? literal(i, 0, 0) : std::nullopt;
    return end ? *end : 0;
  }

 private:
  std::string_view last_word_;
  const std::function<bool(std::size_t)>* visit_ = nullptr;
  std::size_t stopped_ = 0;

  // Whether the bytes [from, to) of code at the top level are visited to their end; else where
  // the visit stopped is kept.
  bool visited(std::size_t from, std::size_t to, bool top) {
    if (!visit_ || !top) return true;
    for (std::size_t k = from; k < to; ++k)
      if (!(*visit_)(k)) {
        stopped_ = k;
        return false;
      }
    return true;
  }

  // Code from `i`: to the text's end, or with `interpolation` to the "}" that closes the code
  // of an interpolation (its offset; the text's size when none does).
  std::size_t code(std::size_t i, bool interpolation, int nesting) {
    int depth = 0;
    char prev = 0;
    while (i < t_.size()) {
      // Past the budget an interpolation does not close, and no literal opens.
      if (!step() && interpolation) return t_.size();
      const char ch = t_[i];
      if (interpolation) {
        if (ch == '{') ++depth;
        else if (ch == '}' && depth-- == 0) return i;
      }
      const bool may_comment = opens_comment_[static_cast<unsigned char>(ch)];
      if (may_comment && blocks_ && at(i, c_.block_open)) {
        const std::size_t end = block_end(i);
        keep({i, end, SpanKind::Comment});
        i = end;
        continue;
      }
      bool comment = false;
      for (std::size_t n = may_comment ? c_.line.size() : 0, k = 0; k < n; ++k) {
        const std::string_view token = c_.line[k];
        if (token.empty()) continue;
        if (!at(i, token) || (php_ && token == "#" && byte(i + 1) == '[')) continue;
        const std::size_t nl = t_.find('\n', i);
        const std::size_t end = nl == std::string_view::npos ? t_.size() : nl;
        keep({i, end, SpanKind::Comment});
        i = end;
        comment = true;
        break;
      }
      if (comment) continue;
      const bool may_literal = opens_literal_[static_cast<unsigned char>(ch)];
      if (const auto end = !may_literal || spent() ? std::nullopt : literal(i, prev, nesting)) {
        i = *end;
        prev = 'a';
        last_word_ = {};
        continue;
      }
      const bool top = !interpolation && nesting == 0;
      if (word_byte(ch)) {
        const std::size_t from = i;
        while (i < t_.size() && word_byte(t_[i])) ++i;
        if (!visited(from, i, top)) return t_.size();
        prev = 'a';
        last_word_ = t_.substr(from, i - from);
        continue;
      }
      if (ch != ' ' && ch != '\t' && ch != '\n' && ch != '\r') {
        prev = ch;
        last_word_ = {};
      }
      if (!visited(i, i + 1, top)) return t_.size();
      ++i;
    }
    return t_.size();
  }
};

}  // namespace

Language language_of(std::string_view path) {
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos || path.find('/', dot) != std::string_view::npos) return Language::Other;
  std::string ext(path.substr(dot + 1));
  const bool upper_c = ext == "C" || ext == "H";
  std::transform(ext.begin(), ext.end(), ext.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
  const auto in = [&](std::initializer_list<std::string_view> list) {
    return std::find(list.begin(), list.end(), ext) != list.end();
  };
  if (in({"js", "jsx", "mjs", "cjs", "ts", "tsx", "mts", "cts"})) return Language::JavaScript;
  if (in({"py", "pyi"})) return Language::Python;
  if (ext == "go") return Language::Go;
  if (!upper_c && in({"c", "h"})) return Language::C;
  if (upper_c || in({"cc", "cpp", "cxx", "c++", "hpp", "hh", "hxx", "ipp", "tpp", "ino", "cu", "m", "mm"}))
    return Language::Cpp;
  if (ext == "cs") return Language::CSharp;
  if (in({"java", "kt", "kts", "scala", "sc", "groovy", "gradle", "dart"})) return Language::Java;
  if (ext == "rs") return Language::Rust;
  if (ext == "swift") return Language::Swift;
  if (ext == "php") return Language::Php;
  if (ext == "sql") return Language::Sql;
  if (in({"tf", "tfvars", "hcl"})) return Language::Hcl;
  return Language::Other;
}

Comments comments_of(Language language) {
  switch (language) {
    case Language::Python: return {{"#"}, "", "", false};
    case Language::Php: return {{"//", "#"}, "/*", "*/", false};
    case Language::Rust:
    case Language::Swift: return {{"//"}, "/*", "*/", true};
    case Language::Sql:
    case Language::MySql: return {{"--"}, "/*", "*/", false};
    case Language::PostgreSql:
    case Language::SqlServer: return {{"--"}, "/*", "*/", true};
    case Language::Hcl: return {{"#", "//"}, "/*", "*/", false};
    default: return {{"//"}, "/*", "*/", false};
  }
}

std::vector<Span> spans(std::string_view text, Language language, const Comments& comments) {
  return Lexer(text, language, comments).run();
}

std::size_t each_code_byte(std::string_view text, Language language, const Comments& comments,
                           const std::function<bool(std::size_t)>& visit) {
  return Lexer(text, language, comments).each_code_byte(visit);
}

std::size_t literal_end(std::string_view text, std::size_t pos, Language language) {
  const Comments none;
  return Lexer(text, language, none).literal_at(pos);
}

std::string masked(std::string_view text, const std::vector<Span>& spans) {
  std::string out(text);
  for (const auto& s : spans) {
    std::size_t from = s.begin, to = std::min(s.end, text.size());
    if (s.kind == SpanKind::Literal) {
      if (to - from < 2) continue;
      ++from;
      --to;
    }
    for (std::size_t k = from; k < to; ++k)
      if (out[k] != '\n') out[k] = ' ';
  }
  return out;
}

std::string masked(std::string_view text, Language language, const Comments& comments) {
  return masked(text, spans(text, language, comments));
}

std::string without_comments(std::string_view text, Language language) {
  std::string out(text);
  for (const auto& s : spans(text, language, comments_of(language))) {
    if (s.kind != SpanKind::Comment) continue;
    for (std::size_t k = s.begin; k < s.end && k < out.size(); ++k)
      if (out[k] != '\n') out[k] = ' ';
  }
  return out;
}

bool within(const std::vector<Span>& spans, std::size_t offset) {
  auto it =
      std::upper_bound(spans.begin(), spans.end(), offset, [](std::size_t at, const Span& s) { return at < s.begin; });
  if (it == spans.begin()) return false;
  --it;
  return offset > it->begin && offset < it->end;
}

std::size_t closing_bracket(std::string_view masked, std::size_t open) {
  if (masked.empty()) return 0;
  int depth = 0;
  for (std::size_t i = open; i < masked.size(); ++i) {
    const char c = masked[i];
    if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      if (depth == 1) return i;
      --depth;
    }
  }
  return masked.size() - 1;
}

Brackets::Brackets(std::string_view masked) : masked_(masked) {
  std::vector<std::size_t> open;  // indices into `opens_` not closed yet
  for (std::size_t i = 0; i < masked.size(); ++i) {
    const char c = masked[i];
    if (c == '(' || c == '[' || c == '{') {
      open.push_back(opens_.size());
      opens_.push_back(i);
      closes_.push_back(std::string_view::npos);
    } else if ((c == ')' || c == ']' || c == '}') && !open.empty()) {
      closes_[open.back()] = i;
      open.pop_back();
    }
  }
}

std::size_t Brackets::closing(std::size_t open) const {
  const auto it = std::lower_bound(opens_.begin(), opens_.end(), open);
  if (it == opens_.end() || *it != open) return closing_bracket(masked_, open);
  const std::size_t close = closes_[static_cast<std::size_t>(it - opens_.begin())];
  return close != std::string_view::npos ? close : masked_.size() - 1;
}

bool Brackets::unclosed(std::size_t open) const {
  const auto it = std::lower_bound(opens_.begin(), opens_.end(), open);
  return it != opens_.end() && *it == open &&
         closes_[static_cast<std::size_t>(it - opens_.begin())] == std::string_view::npos;
}

}  // namespace vintrel_facts::code_lex
