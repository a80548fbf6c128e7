/*
 * Measures French prose and picks out the first wording of a given kind in it. The counts of words
 * and sentences decode the text one character at a time, while the searches run RE2 patterns kept
 * in function-local statics, built on the first call that needs them. `has_markdown`,
 * `identifier`, `id_reference`, `has_condition` and `vague_likelihood` first blank the code spans
 * through `without_code`; the other checks and the counts take the text as handed in. `sentences`
 * feeds both `prose_shape` and `vague_likelihood`, so a change to where it cuts moves both
 * results.
 */
#include "view/readability.hpp"

#include <re2/re2.h>
#include <unicode/uchar.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "core/text.hpp"

namespace vintrel_view::readability {

namespace {

namespace text = vintrel_core::text;

[[noreturn]] void unreachable(const std::string& what) {
  std::fprintf(stderr, "internal error: entered unreachable code: %s\n", what.c_str());
  std::abort();
}

// A pattern that does not compile ends the process. RE2's own logging is off because the error
// goes into that message; `answer_check` changes only its wording.
std::unique_ptr<RE2> compile(const std::string& pattern, bool answer_check = false) {
  RE2::Options o;
  o.set_log_errors(false);
  auto re = std::make_unique<RE2>(pattern, o);
  if (!re->ok()) {
    unreachable(answer_check ? re->error() : "readability pattern " + pattern + ": " + re->error());
  }
  return re;
}

// The characters of the Unicode White_Space property, for a character class.
constexpr const char* kWhiteSpace =
    "\\t\\n\\x{0b}\\f\\r \\x{85}\\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}\\x{202f}\\x{205f}\\x{3000}";

// The six separators; every other space is part of a word.
constexpr const char* kSeparators = " \\t\\n\\r\\x{a0}\\x{202f}";

// The words go into the pattern unescaped, so they must hold no regex metacharacter. An apostrophe
// matches straight or typographic: "s'il" also finds "s’il". The boundaries are spelled out
// because RE2's \b knows ASCII alone, and "é" must count as a letter. Group 1 is the phrase
// without its boundary characters.
std::string word_list(std::initializer_list<std::string_view> words) {
  std::string alt;
  for (auto w : words) {
    if (!alt.empty()) alt += '|';
    for (char c : w) {
      if (c == '\'') alt += "['’]";
      else alt += c;
    }
  }
  return "(?i)(?:^|[^\\p{L}\\p{N}_])(" + alt + ")(?:$|[^\\p{L}\\p{N}_])";
}

// The patterns, each compiled when first used: most runs need only a few of them.

const RE2& re_code() {
  static const auto re = compile("`[^`]*`");
  return *re;
}

// The separator after the mark is required, so "3.5" or "main.cpp" is not cut.
const RE2& re_sentence_end() {
  static const auto re = compile(std::string("[.?!]+[") + kSeparators + "]+");
  return *re;
}

const RE2& re_markdown() {
  static const auto re =
      compile("\\*\\*|__|(^|\\n)[ \\t]*(#{1,6}[ \\t]|[-*][ \\t])|\\[[^\\]\\n]+\\]\\([^) \\t\\n]*\\)");
  return *re;
}

const RE2& re_bare_id() {
  static const auto re = compile("(^|[^A-Za-z0-9_-])([RX]-[0-9]+)($|[^A-Za-z0-9_-])");
  return *re;
}

// The leading class keeps "intersection 4" out. In "§ 4.2." the last dot is left out, as no digit
// follows it.
const RE2& re_section() {
  static const auto re = compile("(?i)(^|[^\\p{L}0-9])((?:section|§)[ \\t\\x{a0}\\x{202f}]*[0-9]+(?:\\.[0-9]+)*)");
  return *re;
}

// Two lower-case letters must open the name, and a lower-case letter or digit must follow the
// capital: "getItem" matches, "iPhone" and "macOS" do not.
const RE2& re_camel() {
  static const auto re = compile("(^|[^A-Za-z0-9_])([a-z]{2,}[a-z0-9]*[A-Z][a-z0-9]+[A-Za-z0-9]*)");
  return *re;
}

const RE2& re_snake() {
  static const auto re = compile("(^|[^A-Za-z0-9_])([A-Za-z][A-Za-z0-9]*_[A-Za-z0-9_]*[A-Za-z0-9])");
  return *re;
}

// The empty first group puts the name in group 2, where `identifier` reads it for its four
// patterns.
const RE2& re_call() {
  static const auto re =
      compile("()([A-Za-z_$][A-Za-z0-9_$]*\\(\\)|[A-Za-z_$][A-Za-z0-9_$]*\\.[A-Za-z_$][A-Za-z0-9_$]*\\()");
  return *re;
}

const RE2& re_file() {
  static const auto re = compile(
      "(^|[^A-Za-z0-9_./-])([A-Za-z0-9_][A-Za-z0-9_./-]*\\.(?:tsx|ts|jsx|json|js|mjs|cjs|rs|py|go|java|kts|kt|swift|"
      "rb|php|cs|sql|yaml|yml|toml|md|tf|sh|vue|svelte|scss|css|html|xml|gradle|lock|dart|cpp|hpp|graphql|proto|env))"
      "($|[^A-Za-z0-9_])");
  return *re;
}

const RE2& re_product() {
  static const auto re = compile("^[A-Z][a-z]+\\.js$");
  return *re;
}

const RE2& re_likelihood() {
  static const auto re = compile(
      word_list({"peu probable", "improbable", "théoriquement", "théorique", "rarement", "rare", "faible risque"}));
  return *re;
}

const RE2& re_condition() {
  static const auto re =
      compile(word_list({"si", "s'il", "s'ils", "quand", "lorsque", "tant que", "en cas de", "à condition", "seulement",
                         "dès que", "après", "plus de", "moins de", "au moins", "sauf"}));
  return *re;
}

const RE2& re_markdown_no_bold() {
  static const auto re = compile("__|(^|\\n)[ \\t]*(#{1,6}[ \\t]|[-*][ \\t])|\\[[^\\]\\n]+\\]\\([^) \\t\\n]*\\)", true);
  return *re;
}

// \s is Unicode White_Space here; RE2's own \s is ASCII, so the class is written out.

const RE2& re_path_line() {
  // Anchored at both ends, with no colon allowed in the path: "a.cpp:12" passes, "a.cpp:0" and
  // "a.cpp:12:3" do not.
  static const auto re = compile(std::string("^[^:") + kWhiteSpace + "]+:[1-9][0-9]*$", true);
  return *re;
}

// Must list the same characters as `kSeparators`, or `words` and `sentences` would disagree on
// what separates.
bool is_separator(char32_t c) {
  return c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' || c == 0xA0 || c == 0x202F;
}

// ASCII is settled without ICU. Beyond it, alphabetic characters and the three number categories
// count, so "é" and "²" do and a dash does not.
bool letter_or_digit(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  const auto t = u_charType(static_cast<UChar32>(c));
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) || t == U_DECIMAL_DIGIT_NUMBER ||
         t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

bool holds_letter_or_digit(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto d = text::decode_at(s, i);
    if (letter_or_digit(d.cp)) return true;
    // A decode of length zero still advances one byte, so the loop ends.
    i += d.len ? d.len : 1;
  }
  return false;
}

// Group `g` of the first match of `re` in `s` at or after `from`, scanning match by match;
// `accept` may refuse a piece, and then the scan goes on after that match.
template <class Accept>
std::optional<std::string> first_group(const RE2& re, std::string_view s, int g, Accept accept) {
  const int n = re.NumberOfCapturingGroups() + 1;
  std::vector<re2::StringPiece> m(static_cast<std::size_t>(n));
  std::size_t pos = 0;
  while (pos <= s.size() &&
         re.Match(re2::StringPiece(s.data(), s.size()), pos, s.size(), RE2::UNANCHORED, m.data(), n)) {
    const auto& piece = m[static_cast<std::size_t>(g)];
    // A group that took no part in the match has null data and is read as an empty string.
    std::string found(piece.data() ? std::string_view(piece.data(), piece.size()) : std::string_view());
    if (accept(found)) return found;
    const std::size_t end = static_cast<std::size_t>(m[0].data() - s.data()) + m[0].size();
    // An empty match would be found again at the same place, so the scan steps one byte past it.
    pos = m[0].empty() ? end + 1 : end;
  }
  return std::nullopt;
}

bool search(const RE2& re, std::string_view s) { return RE2::PartialMatch(re2::StringPiece(s.data(), s.size()), re); }

}  // namespace

// A space rather than nothing keeps the neighbours apart: "foo`x`Bar" becomes "foo Bar", not a
// camelCase name. A span may cross lines; a backtick without a partner stays.
std::string without_code(std::string_view t) {
  std::string out(t);
  RE2::GlobalReplace(&out, re_code(), " ");
  return out;
}

// `counted` lets a run count once, at its first letter or digit: "l'API — R-12" gives 2, since the
// dash alone holds neither.
std::size_t words(std::string_view t) {
  std::size_t n = 0;
  bool in_word = false, counted = false;
  for (std::size_t i = 0; i < t.size();) {
    auto d = text::decode_at(t, i);
    i += d.len ? d.len : 1;
    if (is_separator(d.cp)) {
      in_word = false;
      continue;
    }
    if (!in_word) {
      in_word = true;
      counted = false;
    }
    if (!counted && letter_or_digit(d.cp)) {
      counted = true;
      ++n;
    }
  }
  return n;
}

std::size_t chars(std::string_view t) { return text::char_count(t); }

// The slices point into the caller's text, which must outlive them. "Ok. Fait ! Non." gives "Ok",
// "Fait " and "Non.": a cut drops the marks and separators, but the rest keeps its final mark,
// having no separator after it.
std::vector<std::string_view> sentences(std::string_view t) {
  std::vector<std::string_view> out;
  const RE2& re = re_sentence_end();
  re2::StringPiece m;
  std::size_t start = 0, pos = 0;
  while (pos < t.size() && re.Match(re2::StringPiece(t.data(), t.size()), pos, t.size(), RE2::UNANCHORED, &m, 1)) {
    const std::size_t at = static_cast<std::size_t>(m.data() - t.data());
    const auto piece = t.substr(start, at - start);
    if (holds_letter_or_digit(piece)) out.push_back(piece);
    start = pos = at + m.size();
  }
  const auto rest = t.substr(start);
  if (holds_letter_or_digit(rest)) out.push_back(rest);
  return out;
}

std::pair<std::size_t, std::size_t> prose_shape(std::string_view t) {
  const auto ss = sentences(t);
  std::size_t longest = 0;
  for (auto s : ss) longest = std::max(longest, words(s));
  return {ss.size(), longest};
}

std::optional<std::pair<std::size_t, std::size_t>> prose_limits(std::string_view field) {
  if (field == "claim" || field == "question" || field == "text" || field == "explain") return std::pair{2u, 25u};
  if (field == "impact") return std::pair{1u, 25u};
  if (field == "proof") return std::pair{1u, 15u};
  return std::nullopt;
}

bool has_markdown(std::string_view t) { return search(re_markdown(), without_code(t)); }

// Code spans are not blanked here, so "__" inside backticks counts, unlike in `has_markdown`.
bool has_markdown_except_bold(std::string_view t) { return search(re_markdown_no_bold(), t); }

bool is_path_line(std::string_view t) { return search(re_path_line(), t); }

// The order of the patterns decides, not the place in the text: "save_file calls getItem()" gives
// "getItem". A refused product name does not end the search.
std::optional<std::string> identifier(std::string_view t) {
  const std::string u = without_code(t);
  auto not_product = [&](const std::string& piece) { return !RE2::PartialMatch(piece, re_product()); };
  for (const RE2* re : {&re_camel(), &re_snake(), &re_call(), &re_file()})
    if (auto found = first_group(*re, u, 2, not_product)) return found;
  return std::nullopt;
}

std::optional<std::string> id_reference(std::string_view t) {
  const std::string u = without_code(t);
  auto any = [](const std::string&) { return true; };
  if (auto id = first_group(re_bare_id(), u, 2, any)) return id;
  return first_group(re_section(), u, 2, any);
}

bool has_condition(std::string_view t) { return search(re_condition(), without_code(t)); }

// The condition must stand in the same sentence as the likelihood: "C'est rare. Si le cache est
// plein, ça échoue." gives "rare", while "C'est rare si le cache est plein." gives nothing. The
// phrase is copied out because `word` points into the local `u`.
std::optional<std::string> vague_likelihood(std::string_view t) {
  const std::string u = without_code(t);
  for (auto s : sentences(u)) {
    if (search(re_condition(), s)) continue;
    re2::StringPiece word;
    if (RE2::PartialMatch(re2::StringPiece(s.data(), s.size()), re_likelihood(), &word))
      return std::string(word.data(), word.size());
  }
  return std::nullopt;
}

}  // namespace vintrel_view::readability
