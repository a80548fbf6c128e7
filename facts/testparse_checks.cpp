// The assertions of a test: the statement of each, and those of the helpers of the file that the
// test calls.
#include <algorithm>
#include <optional>
#include <unordered_map>

#include "facts/testparse.hpp"
#include "facts/testparse_detail.hpp"

namespace vintrel_facts::testparse::detail {

namespace {

// So many bytes of a statement are read, at most.
constexpr std::size_t kStatementBytes = 4000;

bool ident_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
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

// The first comma of `s` outside brackets, or `npos`.
std::size_t top_level_comma(std::string_view s) {
  int depth = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '(' || c == '[' || c == '{') ++depth;
    else if (c == ')' || c == ']' || c == '}') --depth;
    else if (depth == 0 && c == ',') return i;
  }
  return std::string_view::npos;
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
    return std::min(s.size(), top_level_comma(s));
  return s.size();
}

}  // namespace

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

Source::Source(std::string_view t, code_lex::Language language, const code_lex::Comments& comments)
    : text(t), spans(code_lex::spans(t, language, comments)), masked(code_lex::masked(t, spans)), brackets(masked) {}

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
    mine.checks.insert(mine.checks.end(), theirs.checks.begin(), theirs.checks.end());
  }
  test.assertions = capped(mine.count);
  test.checks = std::move(mine.checks);
}

}  // namespace vintrel_facts::testparse::detail
