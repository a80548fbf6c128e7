/*
 * Splits an answer text into spans of plain text, code, bold, references and pills, in one pass
 * from left to right. parse hands the text to a Scanner, whose run looks for a mark at the current
 * position and calls the method that reads it; that method returns the position where reading goes
 * on. Plain text gathers in pending and goes out just before the next span, which keeps the spans
 * in the order of the text. A malformed mark leaves a message, or a flag for bold, and its
 * characters stay as text.
 */
#include "view/answer/inline.hpp"

#include <array>
#include <charconv>

#include "core/review/unicode.hpp"
#include "core/text.hpp"

namespace vintrel_view::answer::inline_text {

namespace text = vintrel_core::text;

namespace {

// The order must follow RefKind, because reference() turns a kind back into its word with the
// enum's number as index: RefKind::Line is 8, and entry 8 is line. A kind inserted in the middle
// of the enum needs its word at the same place here and in kKinds.
constexpr std::array<std::string_view, 12> kKindWords = {"beh",  "crit", "chg",  "subj", "rnote", "evi",
                                                         "node", "file", "line", "tab",  "dstep", "q"};
// Parallel to kKindWords. Exec and Fact are left out, so they have no bracketed form and come only
// from bare text such as X-3 or F-name.
constexpr RefKind kKinds[] = {RefKind::Beh,  RefKind::Crit, RefKind::Chg,  RefKind::Subj, RefKind::Rnote, RefKind::Evi,
                              RefKind::Node, RefKind::File, RefKind::Line, RefKind::Tab,  RefKind::Dstep, RefKind::Q};
constexpr std::array<std::string_view, 6> kTabs = {"overview", "code", "behaviors", "architecture", "data", "checks"};
constexpr std::array<std::string_view, 6> kTones = {"ok", "ko", "warn", "info", "neutral", "ai"};

// Compared with a lowercased extension, so entries must be lowercase. line_ref asks for one of
// these only when the token has no slash: main.rs:4 is a reference, host.local:80 is not.
constexpr std::array<std::string_view, 70> kExtensions = {
    "ts",     "tsx",        "js",    "jsx",     "mjs",  "cjs", "rs",   "py",         "rb",   "go",    "java", "kt",
    "kts",    "swift",      "c",     "h",       "cc",   "cpp", "hpp",  "cs",         "php",  "scala", "vue",  "svelte",
    "css",    "scss",       "sass",  "less",    "html", "htm", "md",   "mdx",        "json", "jsonc", "yml",  "yaml",
    "toml",   "xml",        "sql",   "sh",      "bash", "zsh", "lock", "env",        "txt",  "ini",   "cfg",  "conf",
    "gradle", "properties", "proto", "graphql", "gql",  "tf",  "hcl",  "dart",       "ex",   "exs",   "erl",  "lua",
    "pl",     "r",          "jl",    "ipynb",   "csv",  "tsv", "svg",  "dockerfile", "mod",  "sum"};

template <std::size_t N>
bool one_of(std::string_view s, const std::array<std::string_view, N>& list) {
  for (auto x : list)
    if (s == x) return true;
  return false;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_alnum(char c) { return is_digit(c) || is_alpha(c); }
bool is_path_char(char c) {
  return is_alnum(c) || c == '+' || c == '-' || c == '.' || c == '/' || c == '@' || c == '_' || c == '~';
}
// A letter, digit or mark beyond ASCII: part of a name as an ASCII letter is ("référence.md").
bool name_char(char32_t cp) {
  namespace unicode = vintrel_core::review::unicode;
  return cp >= 0x80 && (unicode::is_alphanumeric(cp) || unicode::is_mark(cp));
}
// An empty text is not a number. valid_line_id relies on this to refuse an id whose line number is
// missing, such as a.cpp:-5.
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!is_digit(c)) return false;
  return true;
}

bool has_white_space(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto d = text::decode_at(s, i);
    if (text::is_white_space(d.cp)) return true;
    i += d.len;
  }
  return false;
}

bool holds_mark(std::string_view s) {
  return s.find("[[") != std::string_view::npos || s.find("{{") != std::string_view::npos ||
         s.find('`') != std::string_view::npos || s.find("**") != std::string_view::npos;
}

// Cuts at the last colon, so the path may hold colons itself: a:b.cpp:3-7@base loses its suffix
// first, then 3 and 7 are tested. Only the form counts here; a number too big for 32 bits passes,
// and InlineRef::line later returns nothing for it.
bool valid_line_id(std::string_view id) {
  if (id.size() > 4 && id.ends_with("@base")) id.remove_suffix(5);
  const auto colon = id.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const std::string_view lines = id.substr(colon + 1);
  const auto dash = lines.find('-');
  if (dash == std::string_view::npos) return all_digits(lines);
  return all_digits(lines.substr(0, dash)) && all_digits(lines.substr(dash + 1));
}

bool numbered(std::string_view id, char letter) {
  return id.size() > 2 && id[0] == letter && id[1] == '-' && all_digits(id.substr(2));
}

// The expected form when `id` does not have the form of its kind.
std::optional<std::string> wrong_form(RefKind kind, std::string_view id) {
  switch (kind) {
    case RefKind::Q:
      if (!numbered(id, 'Q')) return "Q-<number>";
      break;
    case RefKind::Rnote:
      if (!numbered(id, 'R')) return "R-<number>";
      break;
    case RefKind::Node: {
      // Only the first slash is looked at, so the part after it may contain more: g/a/b is taken,
      // /a and g/ are not.
      const auto slash = id.find('/');
      if (slash == std::string_view::npos || slash == 0 || slash + 1 == id.size()) return "graphId/nodeId";
      break;
    }
    case RefKind::Line:
      if (!valid_line_id(id)) return "path:from, path:from-to or path:from-to@base";
      break;
    case RefKind::Tab:
      if (!one_of(id, kTabs)) return "one of " + vintrel_core::text::join_from_text(kTabs, ", ");
      break;
    default: break;
  }
  return std::nullopt;
}

struct Scanner {
  std::string_view s;
  Parsed out;
  // Plain text read but not yet given out. New spans must go through push, which flushes this
  // first; otherwise the text before a span would land after it.
  std::string pending;
  bool have_prev = false;
  char32_t prev = 0;
  // Set once no closing ]] is found. A later opening cannot find one either, so it skips the
  // search instead of scanning the rest of the text again. brace_failed does the same for pills.
  bool bracket_failed = false;
  bool brace_failed = false;

  void flush() {
    if (!pending.empty()) out.spans.emplace_back(SpanText{std::move(pending)});
    pending.clear();
  }
  void push(Span span) {
    flush();
    out.spans.push_back(std::move(span));
  }
  void set_prev(char32_t c) {
    have_prev = true;
    prev = c;
  }

  // Returns the position after the code span (or after the unclosed run).
  std::size_t code(std::size_t i) {
    // Length of the opening run. Only a run of the same length closes the span, so a run of
    // another length is part of the code and is skipped whole: between double backticks, a single
    // one is kept as content.
    std::size_t n = 0;
    while (i + n < s.size() && s[i + n] == '`') ++n;
    std::size_t j = i + n;
    while (j < s.size()) {
      if (s[j] != '`') {
        ++j;
        continue;
      }
      std::size_t m = 0;
      while (j + m < s.size() && s[j + m] == '`') ++m;
      if (m == n) {
        push(SpanCode{std::string(s.substr(i + n, j - i - n))});
        set_prev('`');
        return j + m;
      }
      j += m;
    }
    // Without a closing run only the backticks become text, and reading goes on right after them,
    // so later marks are still found.
    pending.append(n, '`');
    set_prev('`');
    return i + n;
  }

  std::size_t reference(std::size_t i) {
    std::size_t close = std::string_view::npos;
    if (!bracket_failed) close = s.find("]]", i + 2);
    if (close == std::string_view::npos) {
      bracket_failed = true;
      out.errors.emplace_back("`[[` is never closed with `]]`");
      pending += "[[";
      set_prev('[');
      return i + 2;
    }
    const std::string_view content = s.substr(i + 2, close - i - 2);
    // Either pushes the reference and returns nothing, or returns a message with nothing pushed.
    // The label is judged last, so a bad id is the fault reported when both are wrong.
    auto fault = [&]() -> std::optional<std::string> {
      if (holds_mark(content)) return "inline marks cannot be nested in a reference";
      const auto bar = content.find('|');
      const std::string_view head = content.substr(0, bar);
      std::optional<std::string_view> label;
      if (bar != std::string_view::npos) label = text::trim(content.substr(bar + 1));
      const auto colon = head.find(':');
      if (colon == std::string_view::npos) return "expected kind:id";
      const std::string_view kind_word = text::trim(head.substr(0, colon));
      const std::string_view id = text::trim(head.substr(colon + 1));
      std::optional<RefKind> kind;
      for (std::size_t k = 0; k < kKindWords.size(); ++k)
        if (kind_word == kKindWords[k]) kind = kKinds[k];
      if (!kind)
        return "unknown reference kind `" + std::string(kind_word) +
               "` (kinds: " + vintrel_core::text::join_from_text(kKindWords, ", ") + ")";
      if (id.empty()) return "empty id";
      if (has_white_space(id)) return "an id has no spaces";
      if (auto form = wrong_form(*kind, id))
        return "`" + std::string(id) + "` is not a valid " + std::string(kKindWords[static_cast<std::size_t>(*kind)]) +
               " id: expected " + *form;
      if (label && label->empty()) return "empty label after `|`";
      if (label) {
        const std::size_t n = text::char_count(*label);
        if (n > 40) return "label over 40 characters (" + std::to_string(n) + ")";
      }
      InlineRef ref;
      ref.id = std::string(id);
      if (label) ref.label = std::string(*label);
      ref.kind = *kind;
      push(std::move(ref));
      return std::nullopt;
    }();
    if (fault) {
      out.errors.push_back("`[[" + std::string(content) + "]]`: " + *fault);
      // The refused mark becomes a text span of its own, so two text spans can stand side by side
      // in the result.
      push(SpanText{"[[" + std::string(content) + "]]"});
    }
    set_prev(']');
    return close + 2;
  }

  std::size_t pill(std::size_t i) {
    std::size_t close = std::string_view::npos;
    if (!brace_failed) close = s.find("}}", i + 2);
    if (close == std::string_view::npos) {
      brace_failed = true;
      out.errors.emplace_back("`{{` is never closed with `}}`");
      pending += "{{";
      set_prev('{');
      return i + 2;
    }
    const std::string_view content = s.substr(i + 2, close - i - 2);
    auto fault = [&]() -> std::optional<std::string> {
      if (holds_mark(content)) return "inline marks cannot be nested in a pill";
      const auto colon = content.find(':');
      if (colon == std::string_view::npos) return "expected tone:label";
      // The first colon separates tone and label, so the label may contain others: ok:ratio 3:1
      // gives the label ratio 3:1.
      const std::string_view tone = text::trim(content.substr(0, colon));
      const std::string_view label = text::trim(content.substr(colon + 1));
      if (!one_of(tone, kTones))
        return "unknown tone `" + std::string(tone) + "` (tones: " + vintrel_core::text::join_from_text(kTones, ", ") +
               ")";
      if (label.empty()) return "empty label";
      push(SpanPill{std::string(tone), std::string(label)});
      return std::nullopt;
    }();
    if (fault) {
      out.errors.push_back("`{{" + std::string(content) + "}}`: " + *fault);
      push(SpanText{"{{" + std::string(content) + "}}"});
    }
    set_prev('}');
    return close + 2;
  }

  std::size_t bold(std::size_t i) {
    const auto close = s.find("**", i + 2);
    set_prev('*');
    // At least one character must stand between the marks. With four asterisks in a row close
    // equals i + 2, so the first pair becomes text and the second is tried as an opening of its
    // own.
    if (close != std::string_view::npos && close > i + 2) {
      push(SpanBold{std::string(s.substr(i + 2, close - i - 2))});
      return close + 2;
    }
    // Reported by this flag alone; no message goes to errors.
    out.unclosed_bold = true;
    pending += "**";
    return i + 2;
  }

  // Keeps a reference from starting inside a word or path: in PR-12 the R comes after a P, so R-12
  // stays text.
  bool bare_allowed() const {
    if (!have_prev) return true;
    // Any code point beyond ASCII, such as an opening quotation mark, lets a reference start. The
    // cast below relies on this test to get an ASCII value.
    if (prev >= 0x80) return true;
    const char c = static_cast<char>(prev);
    return !(is_alnum(c) || c == '+' || c == '-' || c == '.' || c == '/' || c == ':' || c == '@' || c == '_' ||
             c == '~');
  }

  // The end of a line reference starting at `i`, or npos.
  std::size_t line_ref(std::size_t i) const {
    std::size_t e = i;
    bool letter = false;
    while (e < s.size()) {
      if (is_path_char(s[e])) {
        letter = letter || is_alpha(s[e]);
        ++e;
        continue;
      }
      const auto d = text::decode_at(s, e);
      if (!name_char(d.cp)) break;
      letter = true;
      e += d.len;
    }
    const std::string_view token = s.substr(i, e - i);
    if (e + 1 >= s.size() || s[e] != ':' || !is_digit(s[e + 1])) return std::string_view::npos;
    const auto slash = token.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? token : token.substr(slash + 1);
    const auto dot = last.rfind('.');
    if (dot == std::string_view::npos) return std::string_view::npos;
    const std::string_view ext = last.substr(dot + 1);
    if (ext.empty()) return std::string_view::npos;
    for (char c : ext)
      if (!is_alnum(c)) return std::string_view::npos;
    if (!letter) return std::string_view::npos;
    // A slash already marks the token as a path, so any alphanumeric extension will do:
    // src/a.foo:3 is taken, a.foo:3 is not.
    if (slash == std::string_view::npos) {
      if (!one_of(std::string_view(text::ascii_lower(ext)), kExtensions)) return std::string_view::npos;
    }
    std::size_t k = e + 1;
    while (k < s.size() && is_digit(s[k])) ++k;
    // The dash belongs to the reference only when a digit follows: a.cpp:12-20 is taken whole,
    // while a.cpp:12- ends after 12.
    if (k + 1 < s.size() && s[k] == '-' && is_digit(s[k + 1])) {
      ++k;
      while (k < s.size() && is_digit(s[k])) ++k;
    }
    if (k < s.size() && (is_alnum(s[k]) || s[k] == '_')) return std::string_view::npos;
    return k;
  }

  // A bare reference at `i`: its end, or npos.
  std::size_t bare(std::size_t i) {
    if (!bare_allowed()) return std::string_view::npos;
    const char c = s[i];
    auto found = [&](std::size_t end, RefKind kind) {
      InlineRef ref;
      ref.id = std::string(s.substr(i, end - i));
      ref.kind = kind;
      push(std::move(ref));
      set_prev(static_cast<unsigned char>(s[end - 1]));
      return end;
    };
    // Line references are tried before the numbered forms; otherwise Q-1.md:3 would be read as Q-1
    // followed by text.
    if (is_alpha(c) || c == '.' || c == '/' || c == '_' || name_char(text::decode_at(s, i).cp)) {
      const std::size_t end = line_ref(i);
      if (end != std::string_view::npos) return found(end, RefKind::Line);
    }
    if ((c == 'Q' || c == 'R' || c == 'X') && i + 2 < s.size() && s[i + 1] == '-' && is_digit(s[i + 2])) {
      std::size_t k = i + 2;
      while (k < s.size() && is_digit(s[k])) ++k;
      // Only a whole token counts: "Q-12." gives Q-12 and leaves the full stop, but Q-12a and
      // Q-12-3 stay text.
      if (k == s.size() || !(is_alnum(s[k]) || s[k] == '-' || s[k] == '_'))
        return found(k, c == 'Q' ? RefKind::Q : c == 'R' ? RefKind::Rnote : RefKind::Exec);
    }
    if (c == 'F' && i + 2 < s.size() && s[i + 1] == '-' && is_alnum(s[i + 2])) {
      // Takes the longest run, then gives back trailing punctuation, so "F-a.b." yields F-a.b. The
      // alphanumeric character already found at i + 2 stops the way back.
      std::size_t k = i + 2;
      while (k < s.size() && (is_alnum(s[k]) || s[k] == '-' || s[k] == '.' || s[k] == '_')) ++k;
      while (s[k - 1] == '-' || s[k - 1] == '.' || s[k - 1] == '_') --k;
      return found(k, RefKind::Fact);
    }
    return std::string_view::npos;
  }

  void run() {
    std::size_t i = 0;
    while (i < s.size()) {
      const char c = s[i];
      if (c == '`') {
        i = code(i);
      } else if (c == '[' && i + 1 < s.size() && s[i + 1] == '[') {
        i = reference(i);
      } else if (c == '{' && i + 1 < s.size() && s[i + 1] == '{') {
        i = pill(i);
      } else if (c == '*' && i + 1 < s.size() && s[i + 1] == '*') {
        i = bold(i);
      } else if (const std::size_t end = bare(i); end != std::string_view::npos) {
        i = end;
      } else {
        const auto d = text::decode_at(s, i);
        pending.append(s.substr(i, d.len));
        set_prev(d.cp);
        i += d.len;
      }
    }
    flush();
  }
};

// Refuses a number that does not fit, and out then keeps its former value: 4294967295 is read,
// 4294967296 is not.
bool parse_u32(std::string_view s, std::uint32_t& out) {
  if (!all_digits(s)) return false;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

}  // namespace

Parsed parse(std::string_view s) {
  // A text of exactly kMaxInlineBytes is still read. A longer one comes back as a single text
  // span, so plain() returns it unchanged.
  if (s.size() > kMaxInlineBytes) {
    Parsed p;
    std::string message = "the text is over ";
    message += std::to_string(kMaxInlineBytes);
    message += " bytes: not read";
    p.errors.push_back(std::move(message));
    p.spans.emplace_back(SpanText{std::string(s)});
    return p;
  }
  Scanner sc;
  sc.s = s;
  sc.run();
  // out is a member of sc, so without the explicit move it would be copied.
  return std::move(sc.out);
}

std::string Parsed::plain() const {
  std::string out;
  for (const auto& span : spans) {
    if (auto* t = std::get_if<SpanText>(&span)) out += t->text;
    else if (auto* c = std::get_if<SpanCode>(&span)) out += c->text;
    else if (auto* b = std::get_if<SpanBold>(&span)) out += b->text;
    else if (auto* r = std::get_if<InlineRef>(&span)) out += r->label ? *r->label : r->id;
    else if (auto* p = std::get_if<SpanPill>(&span)) out += p->label;
  }
  return out;
}

std::optional<LineTarget> InlineRef::line() const {
  if (kind != RefKind::Line) return std::nullopt;
  LineTarget t;
  std::string_view rest = id;
  // The suffix has to go before the numbers are read: a.cpp:3-7@base gives base, the path a.cpp,
  // from 3 and to 7.
  if (rest.size() > 4 && rest.ends_with("@base")) {
    t.base = true;
    rest.remove_suffix(5);
  }
  const auto colon = rest.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  t.path = std::string(rest.substr(0, colon));
  const std::string_view lines = rest.substr(colon + 1);
  const auto dash = lines.find('-');
  if (dash == std::string_view::npos) {
    if (!parse_u32(lines, t.from)) return std::nullopt;
    // A single line is a range of one: a.cpp:12 gives 12 for both ends.
    t.to = t.from;
  } else if (!parse_u32(lines.substr(0, dash), t.from) || !parse_u32(lines.substr(dash + 1), t.to)) {
    return std::nullopt;
  }
  return t;
}

}  // namespace vintrel_view::answer::inline_text
