// The assertions of a test: the statement of each, and those of the helpers of the file that the
// test calls.
#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/tuning.hpp"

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

std::vector<bool> own_tests(const std::vector<std::pair<std::size_t, std::size_t>>& extents) {
  std::vector<bool> out(extents.size(), false);
  // The ends of the tests kept that reach the start reached, from the outermost.
  std::vector<std::size_t> around;
  for (std::size_t k = 0; k < extents.size(); ++k) {
    const std::size_t first = extents[k].first;
    const std::size_t last = extents[k].second;
    // Those that end before it are gone; one that ends past an inner one's end stays below it.
    std::erase_if(around, [first](std::size_t end) { return end < first; });
    if (around.size() >= vintrel_core::tuning::kMostTestsAround) continue;
    out[k] = true;
    around.push_back(last);
  }
  return out;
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

// The helpers called in [from, to), in the order of their first call, so many at most
// (`kMostHelpersReached`).
std::vector<std::size_t> Checker::calls(std::size_t from, std::size_t to) const {
  std::vector<std::size_t> out;
  if (helpers_.empty()) return out;
  const std::string_view m = source_.masked;
  to = std::min(to, m.size());
  ++calls_round_;
  for (std::size_t i = from; i < to && out.size() < vintrel_core::tuning::kMostHelpersReached;) {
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
    // A name called again adds none: its helpers were taken at its first call.
    if (std::exchange(name_round_[found->second.front()], calls_round_) == calls_round_) continue;
    for (const std::size_t h : found->second) {
      if (out.size() == vintrel_core::tuning::kMostHelpersReached) break;
      out.push_back(h);
    }
  }
  return out;
}

void Checker::fill(std::vector<TestCase>& tests, const std::vector<std::pair<std::size_t, std::size_t>>& extents) {
  // A helper within a test is the test's own. The extents sorted by their start, with the
  // furthest end of those that start before each: a helper lies within one when the furthest
  // end of those that start at or before it reaches its end.
  std::vector<std::pair<std::size_t, std::size_t>> sorted(extents);
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::size_t> furthest(sorted.size());
  for (std::size_t k = 0; k < sorted.size(); ++k)
    furthest[k] = k == 0 ? sorted[k].second : std::max(furthest[k - 1], sorted[k].second);
  std::vector<Helper> kept;
  for (auto& h : helpers_) {
    const auto it = std::upper_bound(sorted.begin(), sorted.end(), h.begin,
                                     [](std::size_t at, const auto& e) { return at < e.first; });
    const bool within = it != sorted.begin() && furthest[static_cast<std::size_t>(it - sorted.begin()) - 1] >= h.end;
    if (!within) kept.push_back(std::move(h));
  }
  helpers_ = std::move(kept);
  by_name_.clear();
  for (std::size_t h = 0; h < helpers_.size(); ++h) by_name_[helpers_[h].name].push_back(h);
  helper_own_.assign(helpers_.size(), std::nullopt);
  helper_calls_.assign(helpers_.size(), std::nullopt);
  reached_round_.assign(helpers_.size(), 0);
  name_round_.assign(helpers_.size(), 0);
  for (std::size_t k = 0; k < tests.size() && k < extents.size(); ++k)
    fill(tests[k], extents[k].first, extents[k].second);
}

void Checker::fill(TestCase& test, std::size_t from, std::size_t to) {
  Own mine = own(from, to + 1);
  // The helpers reached, outside the test's own text, so many at most (`kMostHelpersReached`).
  ++fill_round_;
  std::vector<std::size_t> reached, queue = calls(from, to + 1);
  for (std::size_t q = 0; q < queue.size() && reached.size() < vintrel_core::tuning::kMostHelpersReached; ++q) {
    const std::size_t h = queue[q];
    const Helper& helper = helpers_[h];
    if (reached_round_[h] == fill_round_) continue;
    if (!(helper.end < from || helper.begin > to)) continue;  // within the test, or around it
    reached_round_[h] = fill_round_;
    reached.push_back(h);
    if (!helper_calls_[h]) helper_calls_[h] = calls(helper.begin, helper.end + 1);
    for (const std::size_t next : *helper_calls_[h])
      if (reached_round_[next] != fill_round_) queue.push_back(next);
  }
  // Each counted outside the others: a helper within another reached (or the same text as an
  // earlier one) is counted with it. Sorted by start, the longer first, a helper lies within
  // another when one before it ends at or past its end.
  std::vector<std::size_t> order(reached.begin(), reached.end());
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const Helper &x = helpers_[a], &y = helpers_[b];
    if (x.begin != y.begin) return x.begin < y.begin;
    if (x.end != y.end) return x.end > y.end;
    return a < b;
  });
  std::unordered_set<std::size_t> inside;
  std::optional<std::size_t> furthest;
  for (const std::size_t h : order) {
    if (furthest && *furthest >= helpers_[h].end) inside.insert(h);
    furthest = std::max(furthest.value_or(0), helpers_[h].end);
  }
  for (const std::size_t h : reached) {
    if (inside.count(h)) continue;
    if (!helper_own_[h]) helper_own_[h] = own(helpers_[h].begin, helpers_[h].end + 1);
    const Own& theirs = *helper_own_[h];
    mine.count += theirs.count;
    mine.checks.insert(mine.checks.end(), theirs.checks.begin(), theirs.checks.end());
  }
  test.assertions = capped(mine.count);
  test.checks = std::move(mine.checks);
}

}  // namespace vintrel_facts::testparse::detail
