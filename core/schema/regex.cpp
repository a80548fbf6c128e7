#include "core/schema/regex.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <map>
#include <string_view>

#include "core/pattern.hpp"

namespace vintrel_core::schema::detail {

std::string re2_syntax(const std::string& pattern) {
  static const std::map<std::string_view, std::string_view> kNames = {{"Letter", "L"},
                                                                      {"Uppercase_Letter", "Lu"},
                                                                      {"Lowercase_Letter", "Ll"},
                                                                      {"Titlecase_Letter", "Lt"},
                                                                      {"Modifier_Letter", "Lm"},
                                                                      {"Other_Letter", "Lo"},
                                                                      {"Mark", "M"},
                                                                      {"Nonspacing_Mark", "Mn"},
                                                                      {"Spacing_Mark", "Mc"},
                                                                      {"Enclosing_Mark", "Me"},
                                                                      {"Number", "N"},
                                                                      {"Decimal_Number", "Nd"},
                                                                      {"Letter_Number", "Nl"},
                                                                      {"Other_Number", "No"},
                                                                      {"Punctuation", "P"},
                                                                      {"Connector_Punctuation", "Pc"},
                                                                      {"Dash_Punctuation", "Pd"},
                                                                      {"Open_Punctuation", "Ps"},
                                                                      {"Close_Punctuation", "Pe"},
                                                                      {"Initial_Punctuation", "Pi"},
                                                                      {"Final_Punctuation", "Pf"},
                                                                      {"Other_Punctuation", "Po"},
                                                                      {"Symbol", "S"},
                                                                      {"Math_Symbol", "Sm"},
                                                                      {"Currency_Symbol", "Sc"},
                                                                      {"Modifier_Symbol", "Sk"},
                                                                      {"Other_Symbol", "So"},
                                                                      {"Separator", "Z"},
                                                                      {"Space_Separator", "Zs"},
                                                                      {"Line_Separator", "Zl"},
                                                                      {"Paragraph_Separator", "Zp"},
                                                                      {"Other", "C"},
                                                                      {"Control", "Cc"},
                                                                      {"Format", "Cf"},
                                                                      {"Surrogate", "Cs"},
                                                                      {"Private_Use", "Co"},
                                                                      {"Unassigned", "Cn"}};
  if (pattern.find("\\p{") == std::string::npos && pattern.find("\\P{") == std::string::npos) return pattern;
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\' && i + 2 < pattern.size() && (pattern[i + 1] == 'p' || pattern[i + 1] == 'P') &&
        pattern[i + 2] == '{') {
      const std::size_t close = pattern.find('}', i + 3);
      if (close != std::string::npos) {
        std::string name = pattern.substr(i + 3, close - i - 3);
        for (std::string_view prefix : {"General_Category=", "gc=", "Script=", "sc="})
          if (name.starts_with(prefix)) name.erase(0, prefix.size());
        if (auto it = kNames.find(name); it != kNames.end()) name = std::string(it->second);
        out += pattern.substr(i, 3) + name + "}";
        i = close;
        continue;
      }
    }
    out += c;
    if (c == '\\' && i + 1 < pattern.size()) out += pattern[++i];
  }
  return out;
}

namespace {

// The characters that stand for themselves outside a class, and inside one.
bool plain_outside(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("-_/:@=,;~%&'\"<> !#").find(c) != std::string_view::npos;
}
bool plain_inside(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("_/:@=,;~%&'\"<> !#.+*?(){}|$").find(c) != std::string_view::npos;
}
// The punctuation a backslash makes plain.
bool escapable(char c) { return std::string_view(".+*?()[]{}|^$\\-/").find(c) != std::string_view::npos; }
bool digit(char c) { return c >= '0' && c <= '9'; }

// The bound of a count: at most 1000, as RE2 allows, and without a leading zero (RE2 reads
// "{01}" as plain text).
bool count_at(std::string_view p, std::size_t& i, std::uint32_t& out) {
  const std::size_t from = i;
  if (i + 1 < p.size() && p[i] == '0' && digit(p[i + 1])) return false;
  std::uint32_t v = 0;
  while (i < p.size() && digit(p[i]) && i - from < 4) v = v * 10 + static_cast<std::uint32_t>(p[i++] - '0');
  out = v;
  return i > from && (i == p.size() || !digit(p[i])) && v <= 1000;
}

}  // namespace

std::shared_ptr<const Pattern> Pattern::plain(std::string_view p) {
  auto out = std::make_shared<Pattern>();
  std::size_t i = 0;
  if (i < p.size() && p[i] == '^') out->at_start_ = true, ++i;
  std::uint64_t total = 0;
  while (i < p.size()) {
    if (p[i] == '$' && i + 1 == p.size()) {
      out->at_end_ = true;
      break;
    }
    Step step;
    const char c = p[i];
    if (c == '\\') {
      if (i + 1 >= p.size() || !escapable(p[i + 1])) return nullptr;
      step.chars[static_cast<unsigned char>(p[i + 1])] = true;
      i += 2;
    } else if (c == '[') {
      ++i;
      // Neither a negation, a leading "]", nor a named class: those are RE2's.
      if (i >= p.size() || p[i] == '^' || p[i] == ']') return nullptr;
      bool any = false;
      while (i < p.size() && p[i] != ']') {
        char first = p[i];
        if (first == '\\') {
          if (i + 1 >= p.size() || !escapable(p[i + 1])) return nullptr;
          first = p[i + 1];
          i += 2;
        } else if (first == '-') {
          // Plain only first or last.
          if (any && !(i + 1 < p.size() && p[i + 1] == ']')) return nullptr;
          ++i;
        } else if (plain_inside(first)) {
          ++i;
        } else {
          return nullptr;
        }
        if (i + 1 < p.size() && p[i] == '-' && p[i + 1] != ']') {
          const char last = p[i + 1];
          const bool same_kind = (digit(first) && digit(last)) || (first >= 'a' && last <= 'z' && first <= 'z') ||
                                 (first >= 'A' && last <= 'Z' && first <= 'Z' && last >= 'A');
          if (!same_kind || last < first) return nullptr;
          for (char r = first; r <= last; ++r) step.chars[static_cast<unsigned char>(r)] = true;
          i += 2;
        } else {
          step.chars[static_cast<unsigned char>(first)] = true;
        }
        any = true;
      }
      if (i >= p.size()) return nullptr;
      ++i;  // "]"
    } else if (plain_outside(c)) {
      step.chars[static_cast<unsigned char>(c)] = true;
      ++i;
    } else {
      return nullptr;
    }
    if (i < p.size()) {
      const char q = p[i];
      if (q == '*' || q == '+' || q == '?') {
        step.least = q == '+' ? 1 : 0;
        step.most = q == '?' ? 1 : kAny;
        ++i;
      } else if (q == '{') {
        ++i;
        if (!count_at(p, i, step.least)) return nullptr;
        step.most = step.least;
        if (i < p.size() && p[i] == ',') {
          ++i;
          step.most = kAny;
          if (i < p.size() && p[i] != '}' && (!count_at(p, i, step.most) || step.most < step.least)) return nullptr;
        }
        if (i >= p.size() || p[i] != '}') return nullptr;
        ++i;
      }
      // A second count, or a lazy or possessive one, is RE2's.
      if (i < p.size() && (p[i] == '*' || p[i] == '+' || p[i] == '?' || p[i] == '{')) return nullptr;
    }
    total += step.most == kAny ? std::uint64_t{step.least} + 1 : step.most;
    if (total > 1000) return nullptr;
    out->steps_.push_back(step);
  }
  return out;
}

std::shared_ptr<const Pattern> Pattern::of(std::shared_ptr<const RE2> re) {
  auto out = std::make_shared<Pattern>();
  out->re_ = std::move(re);
  return out;
}

bool Pattern::search(std::string_view t) const {
  if (re_) return RE2::PartialMatch(re2::StringPiece(t.data(), t.size()), *re_);
  // The positions a match may stand at after each step, in [lo, hi]: a byte past ASCII is in
  // no class, so that every character of a match is one byte.
  const std::size_t n = t.size();
  std::size_t lo = 0, hi = at_start_ ? 0 : n;
  std::vector<unsigned char> reach(hi - lo + 1, 1);
  std::vector<std::uint32_t> run;
  std::vector<int> edge;
  for (const Step& s : steps_) {
    const std::size_t end = s.most == kAny ? n : std::min<std::size_t>(n, hi + s.most);
    // How many bytes of the class follow each position, up to `end`.
    run.assign(end - lo + 1, 0);
    for (std::size_t q = end; q-- > lo;) {
      const auto b = static_cast<unsigned char>(t[q]);
      run[q - lo] = b < 128 && s.chars[b] ? run[q - lo + 1] + 1 : 0;
    }
    edge.assign(end - lo + 2, 0);
    std::size_t next_lo = n + 1, next_hi = 0;
    for (std::size_t q = lo; q <= hi; ++q) {
      if (!reach[q - lo] || run[q - lo] < s.least) continue;
      const std::size_t a = q + s.least;
      const std::size_t b = q + std::min<std::size_t>(run[q - lo], s.most);
      ++edge[a - lo];
      --edge[b - lo + 1];
      next_lo = std::min(next_lo, a);
      next_hi = std::max(next_hi, b);
    }
    if (next_lo > next_hi) return false;
    std::vector<unsigned char> next(next_hi - next_lo + 1, 0);
    int depth = 0;
    for (std::size_t q = lo; q <= next_hi; ++q) {
      depth += edge[q - lo];
      if (q >= next_lo) next[q - next_lo] = depth > 0;
    }
    reach = std::move(next);
    lo = next_lo;
    hi = next_hi;
  }
  return !at_end_ || (hi == n && reach[n - lo]);
}

std::shared_ptr<const Pattern> compile_pattern(const std::string& pattern, std::string& error) {
  if (auto plain = Pattern::plain(pattern)) return plain;
  // The one compiler of outside patterns, its classes as RE2 reads them (ECMA-262's \d and \w
  // are ASCII there too).
  auto re = pattern::compile_re2(re2_syntax(pattern), pattern::re2_options(8 << 20), pattern::Classes::Ascii);
  if (!re.ok()) {
    error = std::move(re).error();
    return nullptr;
  }
  return Pattern::of(std::move(re).value());
}

}  // namespace vintrel_core::schema::detail
