// Outside patterns: the class translation, RE2 under its memory cap, and PCRE2 for the patterns
// whose word boundaries must be Unicode ones.
#include "core/pattern.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <iterator>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <unicode/uchar.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>

#include <cstdio>

#include "core/text.hpp"
#include "generated/re2_classes.hpp"

namespace vintrel_core::pattern {

namespace {

// Bounds of one PCRE2 search.
constexpr std::uint32_t kMatchSteps = 1000000;
constexpr std::uint32_t kMatchDepth = 100000;
constexpr std::uint32_t kMatchHeapKiB = 8192;

// The Unicode set of ICU's pattern `set`; none when ICU does not read it.
std::unique_ptr<icu::UnicodeSet> unicode_set(const char* set) {
  UErrorCode status = U_ZERO_ERROR;
  auto s = std::make_unique<icu::UnicodeSet>(icu::UnicodeString::fromUTF8(set), status);
  if (U_FAILURE(status)) return nullptr;
  return s;
}

// Appends the members from `lo` to `hi`, as RE2 and PCRE2 both read them inside brackets.
void append_members(std::string& out, unsigned lo, unsigned hi) {
  char buf[32];
  if (lo == hi) std::snprintf(buf, sizeof buf, "\\x{%X}", lo);
  else std::snprintf(buf, sizeof buf, "\\x{%X}-\\x{%X}", lo, hi);
  out += buf;
}

// The class members of a Unicode set, as RE2 and PCRE2 both read them inside brackets.
// Surrogates, which neither engine takes in UTF mode, are left out.
std::string members(const char* set) {
  const auto s = unicode_set(set);
  if (!s) return {};
  s->remove(0xD800, 0xDFFF);
  std::string out;
  for (int32_t i = 0; i < s->getRangeCount(); ++i)
    append_members(out, static_cast<unsigned>(s->getRangeStart(i)), static_cast<unsigned>(s->getRangeEnd(i)));
  return out;
}

constexpr const char* kWordMembers = "\\pL\\pM\\p{Nd}\\p{Pc}";

// The members of the class escapes as a translation writes them inside brackets, listed: only
// the ASCII ones of the Unicode classes, or those a text's characters need.
struct ClassMembers {
  std::string digit, non_digit, space, non_space, word, non_word;
};

// The member of the Unicode classes that the class escape `e` ("d", "D", "s", "S", "w" or "W")
// stands for: the lists read from the property tables are made when first written, most
// patterns using one class or none.
const std::string& unicode_member(char e) {
  static const std::string digit = "\\p{Nd}", non_digit = "\\P{Nd}", word = kWordMembers;
  switch (e) {
    case 'd': return digit;
    case 'D': return non_digit;
    case 's': {
      static const std::string space = members("[:White_Space:]");
      return space;
    }
    case 'S': {
      static const std::string non_space = members("[:^White_Space:]");
      return non_space;
    }
    case 'w': return word;
    default: {
      static const std::string non_word = members("[^\\p{L}\\p{M}\\p{Nd}\\p{Pc}]");
      return non_word;
    }
  }
}

// The ASCII members of the Unicode classes (those of ASCII, as members() writes them), which
// need no look into the property tables.
const ClassMembers& ascii_members() {
  static const ClassMembers m{"\\x{30}-\\x{39}",
                              "\\x{0}-\\x{2F}\\x{3A}-\\x{7F}",
                              "\\x{9}-\\x{D}\\x{20}",
                              "\\x{0}-\\x{8}\\x{E}-\\x{1F}\\x{21}-\\x{7F}",
                              "\\x{30}-\\x{39}\\x{41}-\\x{5A}\\x{5F}\\x{61}-\\x{7A}",
                              "\\x{0}-\\x{2F}\\x{3A}-\\x{40}\\x{5B}-\\x{5E}\\x{60}\\x{7B}-\\x{7F}"};
  return m;
}

// Whether the Unicode form's classes hold a character, asked one character at a time: the
// classes it writes with RE2's own tables are looked up in what the library answered for them
// at build time (compiling them here took milliseconds); those it lists from the property
// tables are looked up in those tables.
class Membership {
 public:
  static const Membership& get() {
    static const Membership m;
    return m;
  }
  // RE2's \pL, \pM, \p{Nd}, \p{Pc}.
  enum Property { Letter, Mark, Digit, Connector };
  bool re2_has(Property p, char32_t c) const {
    const auto holds = [c](const auto& ranges) {
      const auto at = std::upper_bound(std::begin(ranges), std::end(ranges), c,
                                       [](char32_t x, const std::pair<char32_t, char32_t>& r) { return x < r.first; });
      return at != std::begin(ranges) && c <= std::prev(at)->second;
    };
    switch (p) {
      case Letter: return holds(re2_classes::kRe2Letter);
      case Mark: return holds(re2_classes::kRe2Mark);
      case Digit: return holds(re2_classes::kRe2Digit);
      default: return holds(re2_classes::kRe2Connector);
    }
  }
  bool word(char32_t c) const {
    return re2_has(Letter, c) || re2_has(Mark, c) || re2_has(Digit, c) || re2_has(Connector, c);
  }
  // The sets the Unicode form lists: White_Space, and what the word class does not hold, asked
  // of the property tables those lists are made from (making a list takes a millisecond).
  bool space(char32_t c) const { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0; }
  bool non_word(char32_t c) const {
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK)) == 0;
  }
};

// The members of the class escapes among `escapes` (letters of "dDsSwW") for a text whose
// characters beyond ASCII are `chars`: the ASCII members, and those of `chars` that the Unicode
// classes hold; the other classes keep their ASCII members only.
ClassMembers within_members(std::u32string_view chars, std::string_view escapes) {
  ClassMembers out = ascii_members();
  const Membership& is = Membership::get();
  const auto uses = [&escapes](char e) { return escapes.find(e) != std::string_view::npos; };
  const bool digits = uses('d') || uses('D'), spaces = uses('s') || uses('S'), words = uses('w') || uses('W');
  std::string buf;
  for (const char32_t c : chars) {
    buf.clear();
    append_members(buf, static_cast<unsigned>(c), static_cast<unsigned>(c));
    if (digits) (is.re2_has(Membership::Digit, c) ? out.digit : out.non_digit) += buf;
    if (spaces) (is.space(c) ? out.space : out.non_space) += buf;
    if (words) {
      if (is.word(c)) out.word += buf;
      if (uses('W') && is.non_word(c)) out.non_word += buf;
    }
  }
  return out;
}

// The class escapes `p` holds, by their letters.
std::string class_escapes(std::string_view p) {
  std::string out;
  for (std::size_t i = 0; i + 1 < p.size(); ++i) {
    if (p[i] != '\\') continue;
    const char e = p[++i];
    if (std::string_view("dDsSwW").find(e) != std::string_view::npos && out.find(e) == std::string::npos) out += e;
  }
  return out;
}

// Re2Within writes the class escapes with the members its caller gives, as lists like Re2Ascii.
enum class Target { Re2, Re2Ascii, Re2Within, Pcre2 };

struct Translated {
  std::string text;
  bool boundaries = false;  // the pattern holds \b or \B outside brackets
};

// The length of the UTF-8 sequence that starts with `c` (1 for a stray byte).
std::size_t char_len(unsigned char c) {
  if (c >= 0xF0 && c < 0xF8) return 4;
  if (c >= 0xE0) return 3;
  if (c >= 0xC0) return 2;
  return 1;
}

// Rewrites the class escapes of `p` (with the members `within` for Re2Within); for PCRE2 also
// the word boundaries (after the Unicode word class) and the escapes that PCRE2 reads otherwise
// than RE2.
Translated translate(std::string_view p, Target target, const ClassMembers* within = nullptr) {
  Translated out;
  std::string& o = out.text;
  o.reserve(p.size() + 16);
  bool in_class = false;
  bool class_start = false;  // just after "[" or "[^": a "]" there is a member
  for (std::size_t i = 0; i < p.size();) {
    const char c = p[i];
    if (c == '\\' && i + 1 < p.size()) {
      const char e = p[i + 1];
      if (!in_class && e == 'Q') {
        // A literal span, to "\E" or the end.
        const std::size_t end = p.find("\\E", i + 2);
        const std::size_t stop = end == std::string_view::npos ? p.size() : end + 2;
        o.append(p.substr(i, stop - i));
        i = stop;
        continue;
      }
      class_start = false;
      // Lists of members, each class bracketed on its own outside brackets.
      const bool ascii = target == Target::Re2Ascii || target == Target::Re2Within;
      const ClassMembers* given = within ? within : ascii ? &ascii_members() : nullptr;
      // The members of the class escape `c`.
      const auto m = [given](char c) -> const std::string& {
        if (!given) return unicode_member(c);
        switch (c) {
          case 'd': return given->digit;
          case 'D': return given->non_digit;
          case 's': return given->space;
          case 'S': return given->non_space;
          case 'w': return given->word;
          default: return given->non_word;
        }
      };
      // After a list of ranges a "-" would read as one more range: it stays a member.
      const bool listed =
          in_class && (e == 's' || e == 'S' || e == 'W' || (ascii && (e == 'd' || e == 'D' || e == 'w')));
      if (e == 'd') {
        o += in_class || !ascii ? m('d') : "[" + m('d') + "]";
      } else if (e == 'D') {
        o += in_class || !ascii ? m('D') : "[^" + m('d') + "]";
      } else if (e == 's') {
        o += in_class ? m('s') : "[" + m('s') + "]";
      } else if (e == 'S') {
        o += in_class ? m('S') : "[^" + m('s') + "]";
      } else if (e == 'w') {
        o += in_class ? m('w') : "[" + m('w') + "]";
      } else if (e == 'W') {
        o += in_class ? m('W') : "[^" + m('w') + "]";
      } else if (!in_class && (e == 'b' || e == 'B')) {
        out.boundaries = true;
        if (target == Target::Pcre2) {
          const std::string w = "[" + std::string(kWordMembers) + "]";
          o += e == 'b' ? "(?:(?<=" + w + ")(?!" + w + ")|(?<!" + w + ")(?=" + w + "))"
                        : "(?:(?<=" + w + ")(?=" + w + ")|(?<!" + w + ")(?!" + w + "))";
        } else {
          o.append(p.substr(i, 2));
        }
      } else if (e == 'v' && target == Target::Pcre2) {
        o += "\\x{B}";  // RE2's vertical tab; PCRE2's \v is a class
      } else {
        const std::size_t n = 1 + char_len(static_cast<unsigned char>(e));
        o.append(p.substr(i, std::min(n, p.size() - i)));
        i += std::min(n, p.size() - i);
        continue;
      }
      i += 2;
      if (listed && i < p.size() && p[i] == '-' && i + 1 < p.size() && p[i + 1] != ']') {
        o += "\\-";
        ++i;
      }
      continue;
    }
    if (in_class) {
      if (c == '[' && i + 1 < p.size() && p[i + 1] == ':') {
        const std::size_t end = p.find(":]", i + 2);
        if (end != std::string_view::npos) {
          o.append(p.substr(i, end + 2 - i));
          i = end + 2;
          class_start = false;
          continue;
        }
      }
      if (c == ']' && !class_start) in_class = false;
      class_start = false;
      o += c;
      ++i;
      continue;
    }
    if (c == '[') {
      in_class = true;
      class_start = true;
      o += c;
      ++i;
      if (i < p.size() && p[i] == '^') {
        o += '^';
        ++i;
      }
      continue;
    }
    o += c;
    ++i;
  }
  return out;
}

struct Pcre2Code {
  pcre2_code* code = nullptr;
  pcre2_match_context* context = nullptr;
  ~Pcre2Code() {
    pcre2_match_context_free(context);
    pcre2_code_free(code);
  }
};

// `translated` on PCRE2, or nothing when PCRE2 does not take it.
std::shared_ptr<const Pcre2Code> compile_pcre2(const std::string& translated) {
  auto out = std::make_shared<Pcre2Code>();
  int err = 0;
  PCRE2_SIZE offset = 0;
  out->code =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated.data()), translated.size(),
                    PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY | PCRE2_NEVER_BACKSLASH_C | PCRE2_MATCH_INVALID_UTF,
                    &err, &offset, nullptr);
  if (out->code == nullptr) return nullptr;
  (void)pcre2_jit_compile(out->code, PCRE2_JIT_COMPLETE);
  out->context = pcre2_match_context_create(nullptr);
  if (out->context == nullptr) return nullptr;
  pcre2_set_match_limit(out->context, kMatchSteps);
  pcre2_set_depth_limit(out->context, kMatchDepth);
  pcre2_set_heap_limit(out->context, kMatchHeapKiB);
  return out;
}

}  // namespace

namespace {

using Choice = std::vector<std::string>;

// The texts of `c`, each once, in order.
Choice merged(Choice c) {
  std::sort(c.begin(), c.end());
  c.erase(std::unique(c.begin(), c.end()), c.end());
  return c;
}

// The choice that rules out most texts: its shortest text the longest, then the fewest texts.
const Choice* best(const std::vector<Choice>& choices) {
  const Choice* out = nullptr;
  std::size_t shortest = 0;
  for (const Choice& c : choices) {
    std::size_t m = SIZE_MAX;
    for (const auto& t : c) m = std::min(m, t.size());
    if (!out || m > shortest || (m == shortest && c.size() < out->size())) {
      out = &c;
      shortest = m;
    }
  }
  return out;
}

// A reading of a pattern's literals. Whatever it does not know (a class, an escape of a letter,
// a byte beyond ASCII, an optional piece) stands for no literal, and anything it cannot read for
// no choice at all.
class LiteralReader {
 public:
  explicit LiteralReader(std::string_view p) : p_(p) {}

  std::vector<Choice> whole() {
    auto out = alternation();
    if (failed_ || i_ != p_.size()) return {};
    return out;
  }

 private:
  bool at_end() const { return i_ >= p_.size(); }

  // Either of the branches: a choice every branch has, and the one made of each branch's best.
  std::vector<Choice> alternation() {
    std::vector<std::vector<Choice>> branches{sequence()};
    while (!failed_ && !at_end() && p_[i_] == '|') {
      ++i_;
      branches.push_back(sequence());
    }
    if (branches.size() == 1) return std::move(branches.front());
    std::vector<Choice> out;
    for (const Choice& c : branches.front())
      if (std::all_of(branches.begin() + 1, branches.end(),
                      [&](const std::vector<Choice>& b) { return std::find(b.begin(), b.end(), c) != b.end(); }))
        out.push_back(c);
    Choice each;
    for (const auto& b : branches) {
      const Choice* c = best(b);
      if (!c) return out;
      each.insert(each.end(), c->begin(), c->end());
    }
    out.push_back(merged(std::move(each)));
    return out;
  }

  // How often the piece before may come: false when it may be missing.
  bool required_after_quantifier() {
    if (at_end()) return true;
    const char q = p_[i_];
    bool required = true;
    if (q == '?' || q == '*') {
      required = false;
      ++i_;
    } else if (q == '+') {
      ++i_;
    } else if (q == '{') {
      // {n}, {n,} or {n,m}: required when n is not 0.
      const std::size_t close = p_.find('}', i_);
      const std::string_view body = close == std::string_view::npos ? "" : p_.substr(i_ + 1, close - i_ - 1);
      const std::string_view least = body.substr(0, body.find(','));
      if (least.empty() || body.find_first_not_of("0123456789,") != std::string_view::npos ||
          std::count(body.begin(), body.end(), ',') > 1) {
        failed_ = true;
        return false;
      }
      required = least.find_first_not_of('0') != std::string_view::npos;
      i_ = close + 1;
    } else {
      return true;
    }
    if (!at_end() && p_[i_] == '?') ++i_;  // lazy
    return required;
  }

  std::vector<Choice> sequence() {
    std::vector<Choice> out;
    std::string run;
    const auto close_run = [&] {
      if (!run.empty()) out.push_back({run});
      run.clear();
    };
    while (!failed_ && !at_end() && p_[i_] != '|' && p_[i_] != ')') {
      std::optional<char> literal;
      std::vector<Choice> group;
      bool zero_width = false;
      const char c = p_[i_];
      if (c == '(') {
        if (!read_group(group, zero_width)) return {};
      } else if (c == '[') {
        skip_class();
      } else if (c == '\\') {
        literal = read_escape();
      } else if (c == '*' || c == '+' || c == '?' || c == '{') {
        failed_ = true;
        return {};
      } else {
        ++i_;
        if (c != '.' && c != '^' && c != '$' && static_cast<unsigned char>(c) < 0x80) literal = c;
      }
      if (failed_) return {};
      if (zero_width) continue;
      const std::size_t before = i_;
      const bool required = required_after_quantifier();
      const bool quantified = i_ != before;
      if (failed_) return {};
      if (literal && required) {
        run += *literal;
        // A repeated byte ends the run: what follows it comes after its last repetition.
        if (quantified) close_run();
        continue;
      }
      close_run();
      if (required) out.insert(out.end(), group.begin(), group.end());
    }
    close_run();
    return out;
  }

  // A group: its choices, or none for one of flags alone (`zero_width`). False when it reads a
  // text without case or cannot be read.
  bool read_group(std::vector<Choice>& out, bool& zero_width) {
    ++i_;
    if (!at_end() && p_[i_] == '?') {
      ++i_;
      if (!at_end() && (p_[i_] == 'P' || p_[i_] == '<')) {
        const std::size_t close = p_.find('>', i_);
        if (close == std::string_view::npos) return fail();
        i_ = close + 1;
      } else {
        while (!at_end() && p_[i_] != ':' && p_[i_] != ')') {
          if (p_[i_] == 'i') return fail();
          if (std::string_view("msU-").find(p_[i_]) == std::string_view::npos) return fail();
          ++i_;
        }
        if (at_end()) return fail();
        if (p_[i_] == ')') {
          ++i_;
          zero_width = true;
          return true;
        }
        ++i_;  // the ':'
      }
    }
    out = alternation();
    if (failed_ || at_end() || p_[i_] != ')') return fail();
    ++i_;
    return true;
  }

  void skip_class() {
    ++i_;
    if (!at_end() && p_[i_] == '^') ++i_;
    if (!at_end() && p_[i_] == ']') ++i_;
    while (!at_end() && p_[i_] != ']') {
      if (p_[i_] == '\\') {
        i_ += 2;
      } else if (p_.substr(i_, 2) == "[:") {
        const std::size_t close = p_.find(":]", i_ + 2);
        if (close == std::string_view::npos) {
          failed_ = true;
          return;
        }
        i_ = close + 2;
      } else {
        ++i_;
      }
    }
    if (at_end()) failed_ = true;
    else ++i_;
  }

  // The byte an escape stands for when it is punctuation; none for the others, which are read
  // past.
  std::optional<char> read_escape() {
    if (i_ + 1 >= p_.size()) {
      failed_ = true;
      return std::nullopt;
    }
    const char e = p_[i_ + 1];
    i_ += 2;
    if (static_cast<unsigned char>(e) >= 0x80) {
      failed_ = true;
      return std::nullopt;
    }
    if (!std::isalnum(static_cast<unsigned char>(e))) return e;
    if (e == 'Q') {
      failed_ = true;
    } else if ((e == 'p' || e == 'P' || e == 'x') && !at_end() && p_[i_] == '{') {
      const std::size_t close = p_.find('}', i_);
      if (close == std::string_view::npos) failed_ = true;
      else i_ = close + 1;
    } else if (e == 'p' || e == 'P') {
      ++i_;
    } else if (e == 'x') {
      i_ += 2;
    }
    if (i_ > p_.size()) failed_ = true;
    return std::nullopt;
  }

  bool fail() {
    failed_ = true;
    return false;
  }

  std::string_view p_;
  std::size_t i_ = 0;
  bool failed_ = false;
};

}  // namespace

std::vector<std::vector<std::string>> literal_choices(std::string_view pattern) {
  return LiteralReader(pattern).whole();
}

std::vector<std::string> literal_choice(std::string_view pattern) {
  const auto choices = literal_choices(pattern);
  const Choice* b = best(choices);
  return b ? *b : Choice{};
}

std::string unicode_classes(std::string_view pattern) { return translate(pattern, Target::Re2).text; }

std::string with_space_class(std::string_view pattern, std::string_view space, std::string_view non_space) {
  std::string out;
  out.reserve(pattern.size());
  bool in_class = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\' && i + 1 < pattern.size()) {
      if (!in_class && pattern[i + 1] == 's') out += space;
      else if (!in_class && pattern[i + 1] == 'S') out += non_space;
      else out.append(pattern, i, 2);
      ++i;
      continue;
    }
    if (c == '[' && !in_class) in_class = true;
    else if (c == ']' && in_class) in_class = false;
    out += c;
  }
  return out;
}

re2::RE2::Options re2_options(std::int64_t max_memory) {
  re2::RE2::Options o;
  o.set_encoding(re2::RE2::Options::EncodingUTF8);
  o.set_log_errors(false);
  o.set_max_mem(max_memory);
  return o;
}

error::ReasonResult<std::shared_ptr<const re2::RE2>> compile_re2(std::string_view pattern,
                                                                 const re2::RE2::Options& options, Classes classes) {
  const re2::StringPiece written(pattern.data(), pattern.size());
  if (classes == Classes::Ascii) {
    auto re = std::make_shared<const re2::RE2>(written, options);
    if (!re->ok()) return re->error();
    return re;
  }
  const std::string translated =
      translate(pattern, classes == Classes::UnicodeAscii ? Target::Re2Ascii : Target::Re2).text;
  auto re = std::make_shared<const re2::RE2>(translated, options);
  if (re->ok()) return re;
  // The error of the pattern as its author wrote it, when that one does not compile either.
  const re2::RE2 as_written(written, options);
  if (!as_written.ok()) return as_written.error();
  return re->error();
}

std::optional<std::u32string> chars_beyond_ascii(std::string_view text, std::size_t most) {
  if (text::is_ascii(text)) return std::u32string();
  if (!text::is_utf8(text)) return std::nullopt;
  std::u32string out;
  for (std::size_t at = 0; at < text.size();) {
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      ++at;
      continue;
    }
    const auto d = text::decode_at(text, at);
    at += std::max<std::size_t>(d.len, 1);
    const auto place = std::lower_bound(out.begin(), out.end(), d.cp);
    if (place != out.end() && *place == d.cp) continue;
    if (out.size() == most) return std::nullopt;
    out.insert(place, d.cp);
  }
  return out;
}

error::ReasonResult<std::shared_ptr<const re2::RE2>> compile_re2_within(std::string_view pattern,
                                                                        std::u32string_view chars,
                                                                        const re2::RE2::Options& options) {
  const ClassMembers members = within_members(chars, class_escapes(pattern));
  const std::string translated = translate(pattern, Target::Re2Within, &members).text;
  auto re = std::make_shared<const re2::RE2>(translated, options);
  if (re->ok()) return re;
  const re2::RE2 as_written(re2::StringPiece(pattern.data(), pattern.size()), options);
  if (!as_written.ok()) return as_written.error();
  return re->error();
}

struct Regex::Impl {
  std::string pattern;
  std::shared_ptr<const re2::RE2> re2;
  std::shared_ptr<const Pcre2Code> pcre2;
};

error::ReasonResult<Regex> Regex::compile(std::string_view pattern, std::int64_t max_memory) {
  auto impl = std::make_shared<Impl>();
  impl->pattern = std::string(pattern);
  VINTREL_TRY(impl->re2, compile_re2(pattern, re2_options(max_memory)));
  const Translated t = translate(pattern, Target::Pcre2);
  // RE2 has judged the syntax; PCRE2 only brings the Unicode boundaries. A pattern it does not
  // take keeps RE2's ASCII ones.
  if (t.boundaries) impl->pcre2 = compile_pcre2(t.text);
  Regex r;
  r.impl_ = std::move(impl);
  return r;
}

Regex::Found Regex::search(std::string_view text) const {
  if (!impl_) return Found::No;
  if (!impl_->pcre2) {
    return re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *impl_->re2) ? Found::Yes : Found::No;
  }
  // One match block per thread, kept: a search only asks whether there is a match.
  struct MatchData {
    pcre2_match_data* md = pcre2_match_data_create(1, nullptr);
    ~MatchData() { pcre2_match_data_free(md); }
  };
  thread_local const MatchData data;
  if (data.md == nullptr) return Found::GaveUp;
  const int rc = pcre2_match(impl_->pcre2->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, data.md,
                             impl_->pcre2->context);
  if (rc >= 0) return Found::Yes;
  if (rc == PCRE2_ERROR_NOMATCH) return Found::No;
  return Found::GaveUp;
}

const std::string& Regex::pattern() const {
  static const std::string none;
  return impl_ ? impl_->pattern : none;
}

}  // namespace vintrel_core::pattern
