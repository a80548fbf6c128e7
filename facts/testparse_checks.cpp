// The assertions of a test: the statement of each, whether it compares with an expected value,
// and those of the helpers of the file that the test calls.
#include <algorithm>
#include <array>
#include <optional>
#include <unordered_map>

#include "core/text.hpp"
#include "facts/testparse.hpp"
#include "facts/testparse_detail.hpp"

namespace vintrel_facts::testparse::detail {

namespace {

// So many bytes of a statement are read, at most.
constexpr std::size_t kStatementBytes = 4000;

bool ident_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r' || s.back() == ';'))
    s.remove_suffix(1);
  return s;
}

template <std::size_t N>
bool one_of(std::string_view word, const std::array<std::string_view, N>& words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// The identifier at `i` of `s`.
std::string_view ident_at(std::string_view s, std::size_t i) {
  std::size_t k = i;
  while (k < s.size() && ident_byte(s[k])) ++k;
  return s.substr(i, k - i);
}

std::size_t skip_space(std::string_view s, std::size_t i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  return i;
}

// Whether `op` stands outside brackets in `s`, as an operator (`word`: between spaces or
// brackets, as Python's "in" and "is" do).
std::size_t top_level(std::string_view s, std::string_view op, bool word, std::size_t from = 0) {
  int depth = 0;
  for (std::size_t i = from; i + op.size() <= s.size(); ++i) {
    const char c = s[i];
    if (c == '(' || c == '[' || c == '{') ++depth;
    else if (c == ')' || c == ']' || c == '}') --depth;
    else if (depth == 0 && s.substr(i, op.size()) == op &&
             (!word ||
              ((i == 0 || !ident_byte(s[i - 1])) && (i + op.size() == s.size() || !ident_byte(s[i + op.size()])))))
      return i;
  }
  return std::string_view::npos;
}

// The members called on `expect(…)` and the arguments of the last call.
struct Chain {
  std::vector<std::string_view> members;
  std::string_view args;
};

Chain chain_after(std::string_view s, std::size_t close) {
  Chain out;
  std::size_t i = skip_space(s, close + 1);
  while (i < s.size() && s[i] == '.') {
    i = skip_space(s, i + 1);
    const auto name = ident_at(s, i);
    if (name.empty()) break;
    out.members.push_back(name);
    i = skip_space(s, i + name.size());
    if (i < s.size() && s[i] == '(') {
      const std::size_t end = code_lex::closing_bracket(s, i);
      out.args = s.substr(i + 1, end > i ? end - i - 1 : 0);
      i = skip_space(s, end + 1);
    }
  }
  return out;
}

bool js_strict(std::string_view s) {
  if (s.starts_with("expect.")) return true;  // expect.assertions(n), expect.hasAssertions()
  if (s.starts_with("expect")) {
    const std::size_t open = s.find('(');
    if (open == std::string_view::npos) return true;
    const Chain c = chain_after(s, code_lex::closing_bracket(s, open));
    if (c.members.empty()) return true;
    if (std::find(c.members.begin(), c.members.end(), "not") != c.members.end()) return false;
    static constexpr std::array<std::string_view, 16> kLoose = {
        "toBeDefined",      "toBeTruthy",           "toBeFalsy",       "toBeInstanceOf",
        "toHaveBeenCalled", "toBeCalled",           "toBeGreaterThan", "toBeGreaterThanOrEqual",
        "toBeLessThan",     "toBeLessThanOrEqual",  "toBeTypeOf",      "toSatisfy",
        "toBeOneOf",        "toHaveBeenCalledOnce", "toBeObject",      "toHaveReturned"};
    const std::string_view last = c.members.back();
    if (one_of(last, kLoose)) return false;
    const std::string_view args = trimmed(c.args);
    if ((last.starts_with("toThrow") || last == "toReject" || last == "toResolve") && args.empty()) return false;
    if (args.starts_with("expect.anything") || args.starts_with("expect.any(")) return false;
    return true;
  }
  if (s.starts_with("assert")) {
    const std::size_t i = skip_space(s, 6);
    if (i < s.size() && s[i] == '(') return false;  // assert(x): only that x is truthy
    if (i < s.size() && s[i] == '.') {
      const auto m = ident_at(s, skip_space(s, i + 1));
      static constexpr std::array<std::string_view, 12> kLoose = {"ok",        "isOk",     "exists",     "isDefined",
                                                                  "isTrue",    "isFalse",  "isAbove",    "isBelow",
                                                                  "isAtLeast", "isAtMost", "instanceOf", "typeOf"};
      return !(m.starts_with("not") || m.starts_with("isNot") || one_of(m, kLoose));
    }
  }
  return true;
}

bool python_strict(std::string_view s) {
  if (s.starts_with("assert") && s.size() > 6 && !ident_byte(s[6])) {
    std::string_view expr = trimmed(s.substr(6));
    if (const auto comma = top_level(expr, ",", false); comma != std::string_view::npos) expr = expr.substr(0, comma);
    // `assert (a == b)`, spelt over lines.
    while (expr.size() > 1 && expr.front() == '(' && code_lex::closing_bracket(expr, 0) == expr.size() - 1)
      expr = trimmed(expr.substr(1, expr.size() - 2));
    if (top_level(expr, "==", false) != std::string_view::npos) return true;
    for (std::size_t at = top_level(expr, "is", true); at != std::string_view::npos;
         at = top_level(expr, "is", true, at + 2))
      if (ident_at(expr, skip_space(expr, at + 2)) != "not") return true;
    for (std::size_t at = top_level(expr, "in", true); at != std::string_view::npos;
         at = top_level(expr, "in", true, at + 2)) {
      std::size_t k = at;
      while (k > 0 && (expr[k - 1] == ' ' || expr[k - 1] == '\t')) --k;
      if (k < 3 || expr.substr(k - 3, 3) != "not") return true;
    }
    return false;
  }
  if (s.starts_with("self.")) {
    const auto m = ident_at(s, 5);
    static constexpr std::array<std::string_view, 7> kLoose = {
        "assertTrue",         "assertFalse", "assertIsInstance", "assertGreater",
        "assertGreaterEqual", "assertLess",  "assertLessEqual"};
    if (m == "assertTrue" || m == "assertFalse") {
      const std::size_t open = s.find('(');
      return open != std::string_view::npos && top_level(s.substr(open + 1), "==", false) != std::string_view::npos &&
             m == "assertTrue";
    }
    return !(m.find("Not") != std::string_view::npos || one_of(m, kLoose));
  }
  return true;
}

bool go_strict(std::string_view s) {
  if (!s.starts_with("assert.") && !s.starts_with("require.")) return true;
  std::string_view m = ident_at(s, s.find('.') + 1);
  static constexpr std::array<std::string_view, 15> kLoose = {
      "True",     "False",      "Error",  "Greater",   "GreaterOrEqual", "Less",  "LessOrEqual", "Positive",
      "Negative", "Implements", "IsType", "Condition", "Eventually",     "Never", "Panics"};
  if (m.size() > 1 && m.back() == 'f' && !one_of(m, kLoose)) m.remove_suffix(1);
  return !(m.starts_with("Not") || one_of(m, kLoose));
}

// The words of an assertion's name, lower case: "TEST_ASSERT_NOT_NULL", "XCTAssertNotNil",
// "x.Should().BeTrue()" and "assert_ne!" give their words outside brackets.
std::vector<std::string> assertion_words(std::string_view s) {
  std::string outside;
  int depth = 0;
  for (const char c : s) {
    if (c == '(' || c == '[' || c == '{') ++depth;
    else if (c == ')' || c == ']' || c == '}') depth = std::max(0, depth - 1);
    outside += depth > 0 || c == ')' || c == ']' || c == '}' ? ' ' : c;
  }
  return vintrel_core::text::identifier_words(outside);
}

bool generic_strict(std::string_view s) {
  const auto words = assertion_words(s);
  static constexpr std::array<std::string_view, 3> kNegated = {"not", "ne", "isnt"};
  static constexpr std::array<std::string_view, 13> kLooseLast = {"true",   "false",    "truthy",  "falsy",  "defined",
                                                                  "exists", "exist",    "ok",      "called", "greater",
                                                                  "less",   "positive", "negative"};
  static constexpr std::array<std::string_view, 11> kFiller = {"test",    "assert", "xct",  "expect", "check", "verify",
                                                               "require", "this",   "self", "should", "static"};
  bool named = false;
  for (const auto& w : words) {
    if (one_of(std::string_view(w), kNegated)) return false;
    if (!one_of(std::string_view(w), kFiller)) named = true;
  }
  if (!named) return false;  // a bare assertion: only that its value holds
  for (const auto& w : words)
    if (w == "instance" || w == "greater" || w == "less") return false;
  return !one_of(std::string_view(words.back()), kLooseLast);
}

// How much of an assertion's masked statement tells what it checks, its message left out: a Go
// test's failure call holds only a message (its condition is the `if` around it), a Python
// assert's message follows its top-level comma.
std::size_t check_length(Family family, std::string_view s) {
  if (family == Family::Go && s.starts_with("t.")) {
    const std::size_t open = s.find('(');
    return open == std::string_view::npos ? s.size() : open + 1;
  }
  if (family == Family::Pytest && s.starts_with("assert") && s.size() > 6 && !ident_byte(s[6]))
    return std::min(s.size(), top_level(s, ",", false));
  return s.size();
}

// The text inside the first brackets of `s` that open at or after `from`; none without one.
std::optional<std::string_view> first_group(std::string_view s, std::size_t from = 0) {
  const std::size_t open = s.find('(', from);
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t close = code_lex::closing_bracket(s, open);
  if (close >= s.size()) return std::nullopt;
  return trimmed(s.substr(open + 1, close - open - 1));
}

// The top-level pieces of an argument list.
std::vector<std::string_view> arguments(std::string_view args) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t at = top_level(args, ",", false); at != std::string_view::npos;
       at = top_level(args, ",", false, start)) {
    out.push_back(trimmed(args.substr(start, at - start)));
    start = at + 1;
  }
  out.push_back(trimmed(args.substr(start)));
  return out;
}

bool boolean_literal(std::string_view s) {
  s = trimmed(s);
  return s == "true" || s == "false" || s == "True" || s == "False";
}

// Whether the condition of a truth check compares with a value: an equality, or a call with
// arguments (`s.includes('x')`, `a.equals(b)`); a negated condition does not.
bool compares(std::string_view e) {
  e = trimmed(e);
  if (e.empty() || e.front() == '!' || e.starts_with("not ") || e.find("!=") != std::string_view::npos) return false;
  if (e.find("==") != std::string_view::npos) return true;
  for (std::size_t dot = e.find('.'); dot != std::string_view::npos; dot = e.find('.', dot + 1)) {
    const auto name = ident_at(e, dot + 1);
    const std::size_t open = skip_space(e, dot + 1 + name.size());
    if (name.empty() || open >= e.size() || e[open] != '(') continue;
    const std::size_t close = code_lex::closing_bracket(e, open);
    if (close < e.size() && !trimmed(e.substr(open + 1, close - open - 1)).empty()) return true;
  }
  return false;
}

// Whether a strict check compares with a truth value only (`toBe(true)`, `assertEquals(true, x)`,
// `assert x is True`, `assert.Equal(t, false, ok)`), its other operands comparing with nothing.
bool equals_truth_value(std::string_view s) {
  std::vector<std::string_view> operands;
  bool literal = false;
  for (std::string_view op : {"==", " is "})
    if (const std::size_t at = top_level(s, op, false); at != std::string_view::npos) {
      std::string_view rhs = s.substr(at + op.size());
      while (!rhs.empty() && rhs.front() == '=') rhs.remove_prefix(1);
      if (const std::size_t comma = top_level(rhs, ",", false); comma != std::string_view::npos)
        rhs = rhs.substr(0, comma);
      literal = boolean_literal(rhs);
      const std::size_t word = s.starts_with("assert") ? 6 : 0;
      operands.push_back(s.substr(word, at - word));
      break;
    }
  if (operands.empty())
    for (std::size_t open = s.find('('); open != std::string_view::npos; open = s.find('(', open + 1)) {
      const std::size_t close = code_lex::closing_bracket(s, open);
      if (close >= s.size()) break;
      for (std::string_view arg : arguments(s.substr(open + 1, close - open - 1))) {
        if (boolean_literal(arg)) literal = true;
        else operands.push_back(arg);
      }
      open = close;
    }
  return literal && std::none_of(operands.begin(), operands.end(), compares);
}

// The condition of a check that it holds, or fails to hold: `assert(c)`, `expect(c).toBeTruthy()`,
// `assert c`, `self.assertTrue(c)`, `assert.True(t, c)`, `assertThat(c).isTrue()`; none for
// another check.
std::optional<std::string_view> truth_condition(Family family, std::string_view s) {
  switch (family) {
    case Family::Js: {
      if (s.starts_with("expect") && !s.starts_with("expect.")) {
        const std::size_t open = s.find('(');
        if (open == std::string_view::npos) return std::nullopt;
        const std::size_t close = code_lex::closing_bracket(s, open);
        const Chain c = chain_after(s, close);
        if (c.members.size() != 1 || (c.members[0] != "toBeTruthy" && c.members[0] != "toBeFalsy")) return std::nullopt;
        return trimmed(s.substr(open + 1, close - open - 1));
      }
      if (!s.starts_with("assert")) return std::nullopt;
      const std::size_t i = skip_space(s, 6);
      if (i < s.size() && s[i] == '(') return first_group(s);
      if (i < s.size() && s[i] == '.') {
        const auto m = ident_at(s, skip_space(s, i + 1));
        if (m != "ok" && m != "isOk" && m != "isTrue" && m != "isFalse") return std::nullopt;
        const auto args = first_group(s);
        if (!args) return std::nullopt;
        return arguments(*args).front();
      }
      return std::nullopt;
    }
    case Family::Pytest: {
      if (s.starts_with("assert") && s.size() > 6 && !ident_byte(s[6])) {
        std::string_view expr = trimmed(s.substr(6));
        if (const auto comma = top_level(expr, ",", false); comma != std::string_view::npos)
          expr = expr.substr(0, comma);
        // What is left of "is" and "in" here is "is not" and "not in": no truth check.
        if (top_level(expr, "is", true) != std::string_view::npos ||
            top_level(expr, "in", true) != std::string_view::npos)
          return std::nullopt;
        return trimmed(expr);
      }
      if (s.starts_with("self.assertTrue") || s.starts_with("self.assertFalse")) {
        const auto args = first_group(s);
        if (!args) return std::nullopt;
        return arguments(*args).front();
      }
      return std::nullopt;
    }
    case Family::Go: {
      if (!s.starts_with("assert.") && !s.starts_with("require.")) return std::nullopt;
      std::string_view m = ident_at(s, s.find('.') + 1);
      if (m.size() > 1 && m.back() == 'f') m.remove_suffix(1);
      if (m != "True" && m != "False") return std::nullopt;
      const auto args = first_group(s);
      if (!args) return std::nullopt;
      const auto list = arguments(*args);
      return list.size() > 1 ? list[1] : std::string_view();
    }
    case Family::Generic: {
      static constexpr std::array<std::string_view, 4> kTruth = {"true", "false", "truthy", "falsy"};
      static constexpr std::array<std::string_view, 11> kFiller = {
          "test", "assert", "xct", "expect", "check", "verify", "require", "this", "self", "should", "static"};
      const auto words = assertion_words(s);
      if (words.empty()) return std::nullopt;
      bool named = false;
      for (const auto& w : words) {
        if (w == "not" || w == "ne" || w == "isnt") return std::nullopt;
        if (!one_of(std::string_view(w), kFiller) && !one_of(std::string_view(w), kTruth) && w != "that" && w != "is" &&
            w != "be")
          named = true;
      }
      if (named ||
          (!one_of(std::string_view(words.back()), kTruth) && !one_of(std::string_view(words.back()), kFiller)))
        return std::nullopt;
      for (std::size_t from = 0;;) {
        const auto group = first_group(s, from);
        if (!group) return std::string_view();
        if (!group->empty()) return arguments(*group).front();
        from = s.find('(', from) + 1;
      }
    }
  }
  return std::nullopt;
}

// Whether a check, loose by its words, says that two values are one: `isSameInstanceAs(a)`.
bool same_instance(Family family, std::string_view s) {
  if (family != Family::Generic) return false;
  const auto words = assertion_words(s);
  bool same = false;
  for (const auto& w : words) {
    if (w == "not" || w == "ne" || w == "isnt") return false;
    same = same || w == "same";
  }
  return same;
}

}  // namespace

CheckStrength check_strength(Family family, std::string_view statement) {
  const std::string_view s = trimmed(statement);
  if (strict_check(family, s)) return equals_truth_value(s) ? CheckStrength::Truth : CheckStrength::Exact;
  if (same_instance(family, s)) return CheckStrength::Exact;
  if (const auto condition = truth_condition(family, s))
    return compares(*condition) ? CheckStrength::Exact : CheckStrength::Truth;
  return CheckStrength::Loose;
}

std::size_t statement_end(std::string_view m, std::size_t at, std::size_t limit) {
  limit = std::min({limit, m.size(), at + kStatementBytes});
  int depth = 0;
  std::size_t j = at;
  for (; j < limit; ++j) {
    const char c = m[j];
    if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      if (depth == 0) break;
      --depth;
    } else if (depth == 0 && c == ';') {
      return j + 1;
    } else if (depth == 0 && c == '\n') {
      if (j > at && m[j - 1] == '\\') continue;
      const std::size_t k = skip_space(m.substr(0, limit), j + 1);
      if (k < limit && m[k] == '.') {
        j = k - 1;
        continue;
      }
      break;
    }
  }
  return j;
}

bool strict_check(Family family, std::string_view statement) {
  const std::string_view s = trimmed(statement);
  switch (family) {
    case Family::Js: return js_strict(s);
    case Family::Pytest: return python_strict(s);
    case Family::Go: return go_strict(s);
    case Family::Generic: return generic_strict(s);
  }
  return true;
}

Source::Source(std::string_view t, code_lex::Language language, const code_lex::Comments& comments)
    : text(t), spans(code_lex::spans(t, language, comments)), masked(code_lex::masked(t, spans)) {}

Checker::Checker(const Source& source, Family family, AssertionsIn find, std::vector<Helper> helpers)
    : source_(source),
      family_(family),
      find_(std::move(find)),
      helpers_(std::move(helpers)),
      helper_own_(helpers_.size()),
      helper_calls_(helpers_.size()) {
  for (std::size_t h = 0; h < helpers_.size(); ++h) by_name_[helpers_[h].name].push_back(h);
}

Checker::Own Checker::own(std::size_t from, std::size_t to) const {
  Own out;
  const std::string_view m = source_.masked;
  for (const std::size_t at : find_(from, to)) {
    const std::size_t end = statement_end(m, at, to);
    ++out.count;
    const std::string_view masked = m.substr(at, end - at);
    out.checks.push_back(collapse_whitespace(source_.text.substr(at, check_length(family_, masked))));
    if (strict_check(family_, masked)) ++out.strict;
    out.strengths.push_back(check_strength(family_, masked));
  }
  return out;
}

// The helpers called in [from, to), in the order of their first call.
std::vector<std::size_t> Checker::calls(std::size_t from, std::size_t to) const {
  std::vector<std::size_t> out;
  if (helpers_.empty()) return out;
  const std::string_view m = source_.masked;
  to = std::min(to, m.size());
  for (std::size_t i = from; i < to;) {
    if (!ident_byte(m[i]) || (i > from && ident_byte(m[i - 1]))) {
      ++i;
      continue;
    }
    const auto name = ident_at(m.substr(0, to), i);
    i += std::max<std::size_t>(name.size(), 1);
    const std::size_t k = skip_space(m.substr(0, to), i);
    if (k >= to || m[k] != '(') continue;
    const auto found = by_name_.find(std::string(name));
    if (found == by_name_.end()) continue;
    for (const std::size_t h : found->second)
      if (std::find(out.begin(), out.end(), h) == out.end()) out.push_back(h);
  }
  return out;
}

void Checker::fill(std::vector<TestCase>& tests, const std::vector<std::pair<std::size_t, std::size_t>>& extents) {
  std::vector<Helper> kept;
  for (auto& h : helpers_)
    if (std::none_of(extents.begin(), extents.end(),
                     [&](const auto& e) { return e.first <= h.begin && h.end <= e.second; }))
      kept.push_back(std::move(h));
  helpers_ = std::move(kept);
  by_name_.clear();
  for (std::size_t h = 0; h < helpers_.size(); ++h) by_name_[helpers_[h].name].push_back(h);
  helper_own_.assign(helpers_.size(), std::nullopt);
  helper_calls_.assign(helpers_.size(), std::nullopt);
  for (std::size_t k = 0; k < tests.size() && k < extents.size(); ++k)
    fill(tests[k], extents[k].first, extents[k].second);
}

void Checker::fill(TestCase& test, std::size_t from, std::size_t to) {
  Own mine = own(from, to + 1);
  // The helpers reached, outside the test's own text and each outside the others'.
  std::vector<std::size_t> reached, queue = calls(from, to + 1);
  for (std::size_t q = 0; q < queue.size(); ++q) {
    const std::size_t h = queue[q];
    const Helper& helper = helpers_[h];
    if (std::find(reached.begin(), reached.end(), h) != reached.end()) continue;
    if (!(helper.end < from || helper.begin > to)) continue;  // within the test, or around it
    reached.push_back(h);
    if (!helper_calls_[h]) helper_calls_[h] = calls(helper.begin, helper.end + 1);
    for (const std::size_t next : *helper_calls_[h]) queue.push_back(next);
  }
  for (const std::size_t h : reached) {
    const Helper& helper = helpers_[h];
    const bool inside_other = std::any_of(reached.begin(), reached.end(), [&](std::size_t g) {
      const Helper& other = helpers_[g];
      return g != h && other.begin <= helper.begin && helper.end <= other.end &&
             (other.begin != helper.begin || other.end != helper.end || g < h);
    });
    if (inside_other) continue;
    if (!helper_own_[h]) helper_own_[h] = own(helper.begin, helper.end + 1);
    const Own& theirs = *helper_own_[h];
    mine.count += theirs.count;
    mine.strict += theirs.strict;
    mine.checks.insert(mine.checks.end(), theirs.checks.begin(), theirs.checks.end());
    mine.strengths.insert(mine.strengths.end(), theirs.strengths.begin(), theirs.strengths.end());
  }
  test.assertions = capped(mine.count);
  test.strict = capped(mine.strict);
  test.checks = std::move(mine.checks);
  test.strengths = std::move(mine.strengths);
}

}  // namespace vintrel_facts::testparse::detail
