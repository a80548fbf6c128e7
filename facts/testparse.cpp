#include "facts/testparse.hpp"

#include <algorithm>
#include <limits>
#include <span>

#include "core/glob.hpp"
#include "core/review/unicode.hpp"
#include "core/text.hpp"
#include "core/parallel.hpp"
#include "core/tuning.hpp"
#include "core/pattern.hpp"
#include "facts/code_lex.hpp"
#include "facts/constant_re.hpp"
#include "facts/testparse_detail.hpp"

namespace vintrel_facts::testparse {

namespace unicode = vintrel_core::review::unicode;

namespace {

const re2::RE2* js_path(const detail::TextForm& form) {
  static const detail::BothForms re(R"(\.(?:[cm]?[jt]sx?)$)");
  return re.get(form);
}
// What each JavaScript test runner writes: the modifiers it chains after a test's callee
// (`it.only(…)`, `test.serial(…)`) and the calls it counts as assertions. A runner is one row.
struct JsRunner {
  std::string_view modifiers;   // alternatives, each after a "."
  std::string_view assertions;  // alternatives, each a whole pattern
};
// The arguments of `each(…)`, `skipIf(…)` and `runIf(…)` may hold calls two deep: `skipIf(!is(v()))`.
constexpr JsRunner kJsRunners[] = {
    // jest, vitest, mocha, node:test; Playwright's fixme
    {R"(only|skip|fixme|todo|concurrent|sequential|failing|fails|each\s*\((?:[^()]|\((?:[^()]|\([^()]*\))*\))*\)|skipIf\s*\((?:[^()]|\((?:[^()]|\([^()]*\))*\))*\)|runIf\s*\((?:[^()]|\((?:[^()]|\([^()]*\))*\))*\))",
     R"(\bexpect\s*\(|\bexpect\.assertions\s*\(|\bassert(?:\.\w+)?\s*\()"},
    // AVA: the assertions of its execution object `t`
    {R"(serial|cb)",
     R"(\bt\.(?:assert|truthy|falsy|true|false|is|not|deepEqual|notDeepEqual|like|throws|throwsAsync|notThrows|notThrowsAsync|regex|notRegex|snapshot|pass|fail|plan)\s*\()"},
};

std::string js_call_pattern() {
  std::string modifiers;
  for (const auto& r : kJsRunners) modifiers += (modifiers.empty() ? "" : "|") + std::string(r.modifiers);
  return R"(\b(describe|suite|it|test|xit|xtest|xdescribe|fit|ftest|fdescribe)((?:\.(?:)" + modifiers +
         R"())*)\s*\(\s*(['"`]))";
}

std::string js_assertion_pattern() {
  std::string out;
  for (const auto& r : kJsRunners) out += (out.empty() ? "" : "|") + std::string(r.assertions);
  return out;
}

const re2::RE2* js_call(const detail::TextForm& form) {
  static const detail::BothForms re(js_call_pattern());
  return re.get(form);
}
// Playwright's test.skip() and test.fixme() and mocha's this.skip() called in a test's body (bare,
// or given a condition and a reason, or under an if): the test does not run, or not everywhere;
// called in a describe's own body or hooks, its tests do not.
const re2::RE2* skip_in_body(const detail::TextForm& form) {
  static const detail::BothForms re(R"(\btest\.(?:skip|fixme)\s*\(|\bthis\.skip\s*\()");
  return re.get(form);
}
const re2::RE2* focused_callee(const detail::TextForm& form) {
  static const detail::BothForms re(R"(^f(it|test|describe)$)");
  return re.get(form);
}
const re2::RE2* js_assertion(const detail::TextForm& form) {
  static const detail::BothForms re(js_assertion_pattern());
  return re.get(form);
}
const re2::RE2* pytest_class(const detail::TextForm& form) {
  static const detail::BothForms re(R"(^(\s*)class\s+(Test\w*))");
  return re.get(form);
}
const re2::RE2* pytest_function(const detail::TextForm& form) {
  static const detail::BothForms re(R"(^(\s*)(?:async\s+)?def\s+(test\w*)\s*\()");
  return re.get(form);
}
const re2::RE2* decorator_or_comment(const detail::TextForm& form) {
  static const detail::BothForms re(R"(^\s*(@|#))");
  return re.get(form);
}
const re2::RE2* pytest_skip_decorator(const detail::TextForm& form) {
  static const detail::BothForms re(R"(^\s*@(pytest\.mark\.skip(if)?|unittest\.skip\w*)\b)");
  return re.get(form);
}
const re2::RE2* pytest_xfail_decorator(const detail::TextForm& form) {
  static const detail::BothForms re(R"(^\s*@pytest\.mark\.xfail\b)");
  return re.get(form);
}
const re2::RE2* pytest_xfail_call(const detail::TextForm& form) {
  static const detail::BothForms re(R"(\bpytest\.xfail\s*\()");
  return re.get(form);
}
const re2::RE2* pytest_helper(const detail::TextForm& form) {
  static const detail::BothForms re(R"(^(\s*)(?:async\s+)?def\s+(\w+)\s*\()");
  return re.get(form);
}
const re2::RE2* js_helper(const detail::TextForm& form) {
  static const detail::BothForms re(
      R"((?:^|[^.\w$])(?:(?:async\s+)?function\s*\*?\s*([A-Za-z_$][\w$]*)\s*\(|(?:const|let|var)\s+([A-Za-z_$][\w$]*)\s*(?::[^=;]*)?=\s*(?:async\s+)?(?:function\b|\([^()]*\)\s*(?::[^=;{]*)?=>|[A-Za-z_$][\w$]*\s*=>)))");
  return re.get(form);
}
const re2::RE2* go_helper(const detail::TextForm& form) {
  static const detail::BothForms re(R"(^func\s+(?:\([^)]*\)\s*)?(\w+)\s*[\[(])");
  return re.get(form);
}
const re2::RE2* pytest_skip_call(const detail::TextForm& form) {
  static const detail::BothForms re(R"(\bpytest\.skip\s*\()");
  return re.get(form);
}
const re2::RE2* pytest_assertion(const detail::TextForm& form) {
  static const detail::BothForms re(
      R"(\bassert\b|\bself\.assert\w*\s*\(|\bpytest\.(?:raises|warns|deprecated_call)\s*\()");
  return re.get(form);
}
const re2::RE2* go_test_function(const detail::TextForm& form) {
  static const detail::BothForms re(R"(^func\s+(Test\w*)\s*\()");
  return re.get(form);
}
// A package's `func TestMain(m *testing.M)`: the entry `go test` runs the tests from, no test.
const re2::RE2* go_test_main(const detail::TextForm& form) {
  static const detail::BothForms re(R"(^func\s+TestMain\s*\(\s*(?:\w+\s+)?\*\s*\w+\.M\s*\))");
  return re.get(form);
}
const re2::RE2* go_skip(const detail::TextForm& form) {
  static const detail::BothForms re(R"(\bt\.Skip(Now|f)?\s*\()");
  return re.get(form);
}
const re2::RE2* go_short_guard(const detail::TextForm& form) {
  static const detail::BothForms re(R"(\bif\s+testing\.Short\(\)\s*\{)");
  return re.get(form);
}
// The calls each Go assertion library counts as assertions, one row each.
constexpr std::string_view kGoAssertions[] = {
    // testing, testify
    R"(\bt\.(?:Error|Errorf|Fatal|Fatalf|Fail|FailNow)\s*\(|\b(?:assert|require)\.\w+\s*\()",
    // quicktest, gocheck: `c.Assert(got, qt.Equals, want)`, `qt.Check(t, …)`
    R"(\b(?:c|qt)\.(?:Assert|Check)\s*\()",
};

std::string go_assertion_pattern() {
  std::string out;
  for (const auto row : kGoAssertions) out += (out.empty() ? "" : "|") + std::string(row);
  return out;
}

const re2::RE2* go_assertion(const detail::TextForm& form) {
  static const detail::BothForms re(go_assertion_pattern());
  return re.get(form);
}

bool search(const re2::RE2* re, std::string_view text) {
  return re && re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *re);
}

struct JsCall {
  std::string name;
  std::size_t start = 0;
  std::size_t end = 0;
  bool is_describe = false;
  bool open = false;  // its parenthesis never closes
  TestMark mark = TestMark::None;
};

namespace lex = vintrel_facts::code_lex;

// Whether the match at `at` of a pattern read in the text lies in a comment or a literal: the
// masked text has blanked its first byte, a word character.
bool masked_at(const detail::Source& src, std::size_t at) { return src.masked[at] != src.text[at]; }

std::vector<JsCall> js_calls(const detail::Source& src, const detail::TextForm& form) {
  std::vector<JsCall> calls;
  const auto* re = js_call(form);
  if (!re) return calls;
  const std::string_view text = src.text;
  std::size_t pos = 0;
  re2::StringPiece g[4];
  while (pos <= text.size() &&
         re->Match(re2::StringPiece(text.data(), text.size()), pos, text.size(), re2::RE2::UNANCHORED, g, 4)) {
    const std::size_t start = static_cast<std::size_t>(g[0].data() - text.data());
    // A call in a comment or a string is no test.
    if (masked_at(src, start)) {
      pos = start + 1;
      continue;
    }
    const std::size_t quote_at = static_cast<std::size_t>(g[3].data() - text.data());
    const char quote = text[quote_at];
    std::size_t i = quote_at + 1;
    std::string name;
    bool closed = false;
    while (i < text.size()) {
      const char c = text[i];
      if (c == quote) {
        closed = true;
        break;
      }
      if (c == '\\') {
        if (i + 1 >= text.size()) break;
        const auto next = vintrel_core::text::decode_at(text, i + 1);
        if (next.cp == '\n' || next.cp == '\r' || next.cp == 0x2028 || next.cp == 0x2029) break;
        name.append(text.substr(i, 1 + next.len));
        i += 1 + next.len;
        continue;
      }
      name += c;
      ++i;
    }
    if (!closed) {
      pos = start + vintrel_core::text::decode_at(text, start).len;
      continue;
    }
    // A method of that name given the string alone (`/^a/.test('abc')`, `pattern.test("x")`) is
    // no test: a test takes its function too, as a subtest does (`t.test('b', fn)`).
    if (start > 0 && text[start - 1] == '.') {
      std::size_t after = i + 1;
      while (after < text.size() &&
             (text[after] == ' ' || text[after] == '\t' || text[after] == '\n' || text[after] == '\r'))
        ++after;
      if (after < text.size() && text[after] == ')') {
        pos = i + 1;
        continue;
      }
    }
    const std::string_view callee(g[1].data(), g[1].size());
    const std::string_view chain(g[2].data(), g[2].size());
    const std::size_t chain_end = static_cast<std::size_t>(g[2].data() - text.data()) + g[2].size();
    JsCall call;
    call.name = std::move(name);
    call.start = start;
    const std::size_t paren = src.masked.find('(', chain_end);
    call.end = src.brackets.closing(paren);
    call.open = src.brackets.unclosed(paren);
    std::string_view bare = callee;
    if (bare.starts_with("x") || bare.starts_with("f")) bare.remove_prefix(1);
    call.is_describe = bare == "describe" || bare == "suite";
    if (callee.starts_with("x") || chain.find(".skip") != std::string_view::npos ||
        chain.find(".fixme") != std::string_view::npos)
      call.mark = TestMark::Skip;
    else if (chain.find(".todo") != std::string_view::npos) call.mark = TestMark::Todo;
    else if (chain.find(".fail") != std::string_view::npos) call.mark = TestMark::Xfail;
    else if (search(focused_callee(form), callee) || chain.find(".only") != std::string_view::npos)
      call.mark = TestMark::Only;
    calls.push_back(std::move(call));
    pos = i + 1;
  }
  // A call whose parenthesis never closes (a file cut short, or made so) ends before the next
  // call, a describe before the next describe left open, instead of taking in all the text
  // after it: a test holds no other call.
  const auto ends_before = [&](std::size_t next) {
    std::size_t last = next - 1;
    while (last > 0 && (text[last] == ' ' || text[last] == '\t' || text[last] == '\n' || text[last] == '\r')) --last;
    return last;
  };
  std::optional<std::size_t> next_call, next_open_describe;
  for (std::size_t k = calls.size(); k-- > 0;) {
    JsCall& call = calls[k];
    const auto next = call.is_describe ? next_open_describe : next_call;
    if (call.open && next) call.end = std::max(call.start, ends_before(*next));
    next_call = call.start;
    if (call.is_describe && call.open) next_open_describe = call.start;
  }
  return calls;
}

TestMark combined(const std::vector<TestMark>& marks) {
  for (TestMark m : {TestMark::Skip, TestMark::Todo, TestMark::Xfail, TestMark::Only})
    if (std::find(marks.begin(), marks.end(), m) != marks.end()) return m;
  return TestMark::None;
}

// Whether a matcher is called on the `expect(` whose parenthesis is at `open` of a masked text:
// `expect(x).toBe(1)`, `expect(p).resolves.not.toThrow()`. A bare `expect(x)` asserts nothing.
// `to`: the end of the text read.
bool matcher_follows(const detail::Source& src, std::size_t open, std::size_t to) {
  const std::string_view text = std::string_view(src.masked).substr(0, to);
  if (text.empty()) return false;
  std::size_t close = src.brackets.closing(open);
  if (close >= text.size() || src.brackets.unclosed(open)) close = text.size() - 1;
  if (text[close] != ')') return false;
  const auto skip_space = [&](std::size_t i) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
    return i;
  };
  const auto word = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
  };
  bool member = false;
  std::size_t i = skip_space(close + 1);
  while (i < text.size() && text[i] == '.') {
    std::size_t k = skip_space(i + 1);
    const std::size_t from = k;
    while (k < text.size() && word(text[k])) ++k;
    if (k == from) return false;
    member = true;
    i = skip_space(k);
  }
  return member && i < text.size() && text[i] == '(';
}

// The starts of the matches of `re` in [from, to) of the masked text.
std::vector<std::size_t> match_starts(const re2::RE2* re, std::string_view masked, std::size_t from, std::size_t to) {
  std::vector<std::size_t> out;
  if (!re || from >= to) return out;
  to = std::min(to, masked.size());
  for (const auto& m : all_matches(*re, masked.substr(from, to - from)))
    out.push_back(from + static_cast<std::size_t>(m[0].data() - (masked.data() + from)));
  return out;
}

// The assertions of JavaScript code: each `expect(…)` with a matcher called on it, each
// `expect.assertions(` and each `assert(` or `assert.…(`.
detail::AssertionsIn js_assertions(const detail::Source& src, const detail::TextForm& form) {
  return [&src, re = js_assertion(form)](std::size_t from, std::size_t to) {
    std::vector<std::size_t> out;
    if (!re || from >= to) return out;
    const std::string_view m = src.masked;
    to = std::min(to, m.size());
    for (const auto& found : all_matches(*re, m.substr(from, to - from))) {
      const std::string_view whole = found[0];
      const std::size_t at = static_cast<std::size_t>(whole.data() - m.data());
      if (whole.starts_with("expect") && whole.find('.') == std::string_view::npos &&
          !matcher_follows(src, at + whole.size() - 1, to))
        continue;
      out.push_back(at);
    }
    return out;
  };
}

// The functions of a JavaScript text that tests may call.
std::vector<detail::Helper> js_helpers(const detail::Source& src, const detail::TextForm& form) {
  std::vector<detail::Helper> out;
  const auto* re = js_helper(form);
  if (!re) return out;
  const std::string_view m = src.masked;
  // The next "(" or "{" from an offset, the text read once for each.
  std::vector<std::size_t> parens, braces;
  for (std::size_t i = 0; i < m.size(); ++i) {
    if (m[i] == '(') parens.push_back(i);
    else if (m[i] == '{') braces.push_back(i);
  }
  std::vector<bool> opens;
  const auto next = [](const std::vector<std::size_t>& of, std::size_t from) {
    const auto it = std::lower_bound(of.begin(), of.end(), from);
    return it == of.end() ? std::string_view::npos : *it;
  };
  for (const auto& found : all_matches(*re, m)) {
    const std::string_view name = found[1].data() ? found[1] : found[2];
    if (name.empty()) continue;
    const std::size_t at = static_cast<std::size_t>(name.data() - m.data());
    const std::size_t match_end = static_cast<std::size_t>(found[0].data() - m.data()) + found[0].size();
    std::size_t end = m.size() - 1;
    bool open = true;  // its block never closes, or never comes
    const auto block = [&](std::size_t brace) {
      if (brace == std::string_view::npos) return;
      end = src.brackets.closing(brace);
      open = src.brackets.unclosed(brace);
    };
    if (found[1].data()) {
      block(next(braces, src.brackets.closing(next(parens, at))));
    } else {
      std::size_t k = match_end;
      while (k < m.size() && (m[k] == ' ' || m[k] == '\t' || m[k] == '\n' || m[k] == '\r')) ++k;
      // `function` keyword: the body after its parameters; an arrow: its block or expression.
      if (m.substr(match_end - std::min<std::size_t>(match_end, 8), 8).ends_with("function")) {
        block(next(braces, src.brackets.closing(next(parens, match_end))));
      } else if (k < m.size() && m[k] == '{') {
        block(k);
      } else {
        const std::size_t stop = detail::statement_end(m, k, m.size());
        end = stop > k ? stop - 1 : std::min(k, m.size() - 1);
        open = false;
      }
    }
    out.push_back({std::string(name), at, end});
    opens.push_back(open);
  }
  // A helper whose block never closes ends before the next helper, rather than take in all the
  // text after it.
  for (std::size_t h = 0; h + 1 < out.size(); ++h) {
    if (!opens[h]) continue;
    std::size_t last = out[h + 1].begin - 1;
    while (last > out[h].begin && (m[last] == ' ' || m[last] == '\t' || m[last] == '\n' || m[last] == '\r')) --last;
    out[h].end = std::max(out[h].begin, last);
  }
  return out;
}

std::vector<TestCase> parse_js(std::string_view text) {
  const detail::Source src(text, lex::Language::JavaScript, lex::comments_of(lex::Language::JavaScript));
  const detail::TextForm form(src.masked);
  const auto calls = js_calls(src, detail::TextForm(text));
  detail::Checker checker(src, detail::Family::Js, js_assertions(src, form), js_helpers(src, form));
  std::vector<TestCase> out;
  std::vector<std::pair<std::size_t, std::size_t>> extents;
  const detail::LineIndex line_index(text);
  // The describes whose text holds the place reached, outermost first, each with the marks of
  // those up to it: those around the call. The titles of so many at most name a test, however
  // deep it lies (`kMostDescribesNamed`); the marks of all of them are its own.
  struct Around {
    const JsCall* describe;
    unsigned marks;
    TestMark own;  // its mark, or a skip its body calls
  };
  const auto bit = [](TestMark m) { return m == TestMark::None ? 0u : 1u << static_cast<unsigned>(m); };
  std::vector<Around> around;
  // The calls a skip lies in most closely: their own skips, a describe's for all its tests.
  std::vector<bool> skips(calls.size(), false);
  for (const std::size_t at : match_starts(skip_in_body(form), src.masked, 0, src.masked.size())) {
    std::optional<std::size_t> inner;
    for (std::size_t k = 0; k < calls.size() && calls[k].start <= at; ++k)
      if (calls[k].end >= at) inner = k;
    if (inner) skips[*inner] = true;
  }
  // A test nested too deep in others is their text (`kMostTestsAround`).
  const auto last_of = [&](const JsCall& call) { return std::min(call.end, text.empty() ? 0 : text.size() - 1); };
  std::vector<std::pair<std::size_t, std::size_t>> test_extents;
  for (const auto& call : calls)
    if (!call.is_describe) test_extents.emplace_back(call.start, last_of(call));
  const auto own = detail::own_tests(test_extents);
  std::size_t test_index = 0;
  for (std::size_t k = 0; k < calls.size(); ++k) {
    const JsCall& call = calls[k];
    const TestMark own_mark = skips[k] ? TestMark::Skip : call.mark;
    while (!around.empty() && around.back().describe->end < call.start) around.pop_back();
    if (call.is_describe) {
      around.push_back({&call, (around.empty() ? 0u : around.back().marks) | bit(own_mark), own_mark});
      continue;
    }
    if (!own[test_index++]) continue;
    std::string name;
    std::vector<TestMark> marks;
    std::size_t named = 0;
    for (const Around& a : around) {
      const JsCall* d = a.describe;
      if (!(d->start < call.start && d->end >= call.end)) continue;
      if (++named > vintrel_core::tuning::kMostDescribesNamed) break;
      name += d->name + " > ";
      marks.push_back(a.own);
    }
    if (named > vintrel_core::tuning::kMostDescribesNamed)
      for (const TestMark m : {TestMark::Skip, TestMark::Todo, TestMark::Xfail, TestMark::Only})
        if (around.back().marks & bit(m)) marks.push_back(m);
    name += call.name;
    marks.push_back(own_mark);
    const std::size_t last = last_of(call);
    const std::string_view raw = text.substr(call.start, last + 1 - call.start);
    TestCase t;
    t.name = std::move(name);
    t.body = collapse_whitespace(raw);
    t.framework = "js";
    t.line = line_index.line_of(call.start);
    t.end_line = line_index.line_of(last);
    t.mark = combined(marks);
    out.push_back(std::move(t));
    extents.emplace_back(call.start, last);
  }
  checker.fill(out, extents);
  return out;
}

std::size_t indentation(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size()) {
    const auto d = vintrel_core::text::decode_at(line, i);
    if (!vintrel_core::text::is_white_space(d.cp)) break;
    i += d.len;
  }
  return i;
}

bool blank(std::string_view line) { return indentation(line) == line.size(); }

// The lines of a text with where each starts.
struct Lines {
  explicit Lines(std::string_view text) : of(detail::split_lines(text)) {
    for (const auto& l : of) starts.push_back(static_cast<std::size_t>(l.data() - text.data()));
  }
  std::vector<std::string_view> of;
  std::vector<std::size_t> starts;
  // The offset just past line `e`.
  std::size_t end_of(std::size_t e) const { return starts[e] + of[e].size(); }
};

// For each line of a Python text, whether it goes on a statement of the lines before it: it
// starts inside a string literal, or inside brackets.
std::vector<bool> python_continued(const detail::Source& src, const Lines& lines) {
  std::vector<bool> out(lines.of.size(), false);
  int depth = 0;
  std::size_t line = 0;
  const std::string_view m = src.masked;
  for (std::size_t i = 0; i < m.size(); ++i) {
    const char c = m[i];
    if (c == '(' || c == '[' || c == '{') ++depth;
    else if ((c == ')' || c == ']' || c == '}') && depth > 0) --depth;
    else if (c == '\n' && ++line < out.size()) out[line] = depth > 0 || src.within(i + 1);
  }
  return out;
}

// The first line of the decorators directly above line `i`: each decorator is a statement of
// one line or more (its lines inside brackets included); a blank or comment line between them and
// the line ends them. `i` itself when it has none.
std::size_t first_decorator(const Lines& lines, const std::vector<bool>& continued, std::size_t i) {
  std::size_t first = i;
  while (i > 0) {
    --i;
    if (continued[i]) continue;
    const std::string_view l = lines.of[i];
    if (blank(l) || l[indentation(l)] != '@') break;
    first = i;
  }
  return first;
}

// The mark that the decorators directly above line `i` give.
TestMark decorated_mark(const Lines& lines, const std::vector<bool>& continued, std::size_t i,
                        const detail::TextForm& form) {
  TestMark mark = TestMark::None;
  for (std::size_t d = first_decorator(lines, continued, i); d < i; ++d) {
    if (continued[d]) continue;
    if (search(pytest_skip_decorator(form), lines.of[d])) return TestMark::Skip;
    if (search(pytest_xfail_decorator(form), lines.of[d])) mark = TestMark::Xfail;
  }
  return mark;
}

// The blocks of a Python text: where the block that each line opens ends, the lines read once
// for all of them (functions nested thousands deep each end where an outer one does).
class Blocks {
 public:
  Blocks(const Lines& lines, const std::vector<bool>& continued) : lines_(lines), continued_(continued) {
    const std::size_t n = lines.of.size();
    indent_.resize(n);
    ender_.assign(n, false);
    next_ender_.assign(n, n);
    last_kept_.assign(n + 1, kNone);
    for (std::size_t k = 0; k < n; ++k) {
      const bool empty = blank(lines.of[k]);
      ender_[k] = !continued[k] && !empty;
      if (ender_[k]) indent_[k] = indentation(lines.of[k]);
      last_kept_[k + 1] = continued[k] || !empty ? k : last_kept_[k];
    }
    // From the last line up, the lines that may end a block, each indented more than the one
    // below it on the stack: the first one at most as indented as a line is its block's end.
    std::vector<std::size_t> below;
    for (std::size_t k = n; k-- > 0;) {
      if (!ender_[k]) continue;
      while (!below.empty() && indent_[below.back()] > indent_[k]) below.pop_back();
      if (!below.empty()) next_ender_[k] = below.back();
      below.push_back(k);
    }
  }

  // The last line of the block that the line `i` indented by `own` opens: the last line before
  // the next one that starts a statement indented as much or less, blank lines apart.
  std::size_t end(std::size_t i, std::size_t own) const {
    if (ender_[i] && indent_[i] == own) {
      const std::size_t kept = last_kept_[next_ender_[i]];
      return kept != kNone && kept > i ? kept : i;
    }
    std::size_t e = i;
    for (std::size_t k = i + 1; k < lines_.of.size(); ++k) {
      if (continued_[k]) {
        e = k;
        continue;
      }
      if (blank(lines_.of[k])) continue;
      if (indentation(lines_.of[k]) <= own) break;
      e = k;
    }
    return e;
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  const Lines& lines_;
  const std::vector<bool>& continued_;
  std::vector<std::size_t> indent_;
  std::vector<bool> ender_;              // starts a statement: neither blank nor continued
  std::vector<std::size_t> next_ender_;  // of such a line, the next one as indented or less
  std::vector<std::size_t> last_kept_;   // before each line, the last one not blank or continued
};

std::vector<TestCase> parse_pytest(std::string_view text) {
  const detail::Source src(text, lex::Language::Python, lex::comments_of(lex::Language::Python));
  const detail::TextForm form(text);
  const detail::TextForm masked_form(src.masked);
  const Lines lines(text);
  const Lines masked_lines(src.masked);
  // A line inside a string literal, or inside brackets, neither starts, nor ends, a test or a
  // class.
  const auto continued = python_continued(src, lines);
  const Blocks blocks(lines, continued);
  // The functions of the text, and those nested in another function, which pytest never
  // collects and no other function calls by name.
  std::vector<detail::Helper> helpers;
  std::vector<bool> nested(lines.of.size(), false);
  if (const auto* re = pytest_helper(masked_form)) {
    std::vector<std::pair<std::size_t, std::size_t>> open;  // enclosing functions: indentation, last line
    for (std::size_t i = 0; i < lines.of.size(); ++i) {
      std::string indent, name;
      const std::string_view l = masked_lines.of[i];
      if (continued[i] || !re2::RE2::PartialMatch(re2::StringPiece(l.data(), l.size()), *re, &indent, &name)) continue;
      while (!open.empty() && (open.back().second < i || open.back().first >= indent.size())) open.pop_back();
      const std::size_t e = blocks.end(i, indent.size());
      nested[i] = !open.empty();
      open.emplace_back(indent.size(), e);
      if (nested[i] || name.starts_with("test")) continue;
      helpers.push_back({name, lines.starts[i], lines.end_of(e)});
    }
  }
  const auto* assertion = pytest_assertion(masked_form);
  detail::Checker checker(
      src, detail::Family::Pytest,
      [&src, assertion](std::size_t from, std::size_t to) { return match_starts(assertion, src.masked, from, to); },
      std::move(helpers));
  struct Class {
    std::string name;
    std::size_t indent;
    TestMark mark;
  };
  // The classes that enclose the line, outermost first: a nested class keeps its outer ones.
  std::vector<Class> classes;
  std::vector<TestCase> out;
  std::vector<std::pair<std::size_t, std::size_t>> extents;
  for (std::size_t i = 0; i < lines.of.size(); ++i) {
    const std::string_view l = lines.of[i];
    if (continued[i]) continue;
    while (!classes.empty() && !blank(l) && indentation(l) <= classes.back().indent &&
           !search(decorator_or_comment(form), l))
      classes.pop_back();
    std::string indent;
    std::string name;
    const re2::StringPiece piece(l.data(), l.size());
    if (const auto* re = pytest_class(form); re && re2::RE2::PartialMatch(piece, *re, &indent, &name)) {
      // A class inside a skipped (or failing) class is skipped (or failing) too.
      const TestMark own_mark = decorated_mark(lines, continued, i, form);
      const TestMark outer = classes.empty() ? TestMark::None : classes.back().mark;
      const TestMark mark = outer == TestMark::Skip || own_mark == TestMark::None ? outer : own_mark;
      classes.push_back(Class{name, indent.size(), mark});
      continue;
    }
    const auto* fn = pytest_function(form);
    if (nested[i] || !fn || !re2::RE2::PartialMatch(piece, *fn, &indent, &name)) continue;
    const std::size_t own = indent.size();
    const std::size_t e = blocks.end(i, own);
    const std::string_view raw = text.substr(lines.starts[i], lines.end_of(e) - lines.starts[i]);
    const std::string_view masked_raw = std::string_view(src.masked).substr(lines.starts[i], raw.size());
    std::string prefix;
    TestMark class_mark = TestMark::None;
    for (const auto& c : classes) {
      if (c.indent >= own) break;
      prefix += c.name + "::";
      class_mark = c.mark;
    }
    TestCase t;
    t.name = prefix + name;
    // What its decorators say is the test's too: the cases a parametrisation gives it, the
    // settings it runs under.
    const std::size_t decorated_from = lines.starts[first_decorator(lines, continued, i)];
    t.body = collapse_whitespace(text.substr(decorated_from, lines.end_of(e) - decorated_from));
    t.framework = "pytest";
    t.line = detail::capped(i + 1);
    t.end_line = detail::capped(e + 1);
    extents.emplace_back(lines.starts[i], lines.starts[i] + (raw.empty() ? 0 : raw.size() - 1));
    const TestMark decorated = decorated_mark(lines, continued, i, form);
    if (decorated == TestMark::Skip || class_mark == TestMark::Skip ||
        search(pytest_skip_call(masked_form), masked_raw))
      t.mark = TestMark::Skip;
    else if (decorated == TestMark::Xfail || class_mark == TestMark::Xfail ||
             search(pytest_xfail_call(masked_form), masked_raw))
      t.mark = TestMark::Xfail;
    out.push_back(std::move(t));
  }
  checker.fill(out, extents);
  return out;
}

// The last line of the Go function that line `i` opens: the first line from it that starts
// with "}" outside comments and literals; without one, the line before the next that starts a
// function ("func " outside comments and literals), or the last line. A function left open thus
// ends where the next begins, rather than take in every function after it.
std::size_t go_end(const detail::Source& src, const Lines& lines, std::size_t i) {
  for (std::size_t k = i; k < lines.of.size(); ++k) {
    if (lines.of[k].starts_with("}") && !src.within(lines.starts[k])) return k;
    if (k > i && lines.of[k].starts_with("func ") && !src.within(lines.starts[k])) return k - 1;
  }
  return lines.of.size() - 1;
}

// Whether the Go test at [from, to) of the masked text skips itself, other than in the block of
// an `if testing.Short() {`: a test skipped only in short mode runs in a plain `go test`.
bool go_skips(const detail::Source& src, const detail::TextForm& masked_form, std::size_t from, std::size_t to) {
  const auto skips = match_starts(go_skip(masked_form), src.masked, from, to);
  if (skips.empty()) return false;
  // The blocks of the guards in the order of their braces, and a skip within one of those that
  // open before it when the furthest of their ends lies past it (both read once, in order).
  std::vector<std::pair<std::size_t, std::size_t>> short_only;
  for (const std::size_t at : match_starts(go_short_guard(masked_form), src.masked, from, to)) {
    const std::size_t open = src.masked.find('{', at);
    short_only.emplace_back(open, src.brackets.closing(open));
  }
  std::sort(short_only.begin(), short_only.end());
  std::size_t next = 0;
  std::optional<std::size_t> furthest;
  return std::any_of(skips.begin(), skips.end(), [&](std::size_t at) {
    for (; next < short_only.size() && short_only[next].first < at; ++next)
      furthest = std::max(furthest.value_or(0), short_only[next].second);
    return !(furthest && *furthest > at);
  });
}

std::vector<TestCase> parse_go(std::string_view text) {
  const detail::Source src(text, lex::Language::Go, lex::comments_of(lex::Language::Go));
  const detail::TextForm form(text);
  const detail::TextForm masked_form(src.masked);
  const Lines lines(text);
  std::vector<TestCase> out;
  const auto* fn = go_test_function(form);
  if (!fn) return out;
  std::vector<detail::Helper> helpers;
  if (const auto* re = go_helper(masked_form))
    for (std::size_t i = 0; i < lines.of.size(); ++i) {
      std::string name;
      const std::string_view l = lines.of[i];
      if (src.within(lines.starts[i]) || !re2::RE2::PartialMatch(re2::StringPiece(l.data(), l.size()), *re, &name) ||
          name.starts_with("Test"))
        continue;
      helpers.push_back({name, lines.starts[i], lines.end_of(go_end(src, lines, i))});
    }
  const auto* assertion = go_assertion(masked_form);
  // `assert.New(t)` and `require.New(t)` make an object that asserts; they check nothing.
  const auto checks = [&src, assertion](std::size_t from, std::size_t to) {
    auto out = match_starts(assertion, src.masked, from, to);
    std::erase_if(out, [&](std::size_t at) {
      const std::string_view m = std::string_view(src.masked).substr(at);
      for (const std::string_view maker : {"assert.New", "require.New"}) {
        if (!m.starts_with(maker)) continue;
        std::size_t k = maker.size();
        while (k < m.size() && (m[k] == ' ' || m[k] == '\t')) ++k;
        if (k < m.size() && m[k] == '(') return true;
      }
      return false;
    });
    return out;
  };
  detail::Checker checker(src, detail::Family::Go, checks, std::move(helpers));
  const auto* test_main = go_test_main(form);
  std::vector<std::pair<std::size_t, std::size_t>> extents;
  for (std::size_t i = 0; i < lines.of.size(); ++i) {
    std::string name;
    const re2::StringPiece line(lines.of[i].data(), lines.of[i].size());
    if (src.within(lines.starts[i]) || !re2::RE2::PartialMatch(line, *fn, &name) ||
        (name == "TestMain" && test_main && re2::RE2::PartialMatch(line, *test_main)))
      continue;
    const std::size_t e = go_end(src, lines, i);
    const std::string_view raw = text.substr(lines.starts[i], lines.end_of(e) - lines.starts[i]);
    TestCase t;
    t.name = std::move(name);
    t.body = collapse_whitespace(raw);
    t.framework = "go";
    t.line = detail::capped(i + 1);
    t.end_line = detail::capped(e + 1);
    extents.emplace_back(lines.starts[i], lines.starts[i] + (raw.empty() ? 0 : raw.size() - 1));
    t.mark =
        go_skips(src, masked_form, lines.starts[i], lines.starts[i] + raw.size()) ? TestMark::Skip : TestMark::None;
    out.push_back(std::move(t));
  }
  checker.fill(out, extents);
  return out;
}

}  // namespace

namespace detail {

std::uint32_t capped(std::size_t n) {
  return n > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                       : static_cast<std::uint32_t>(n);
}

LineIndex::LineIndex(std::string_view text) {
  for (std::size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1))
    feeds_.push_back(at);
}

std::uint32_t LineIndex::line_of(std::size_t offset) const {
  return capped(static_cast<std::size_t>(std::lower_bound(feeds_.begin(), feeds_.end(), offset) - feeds_.begin()) + 1);
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

BothForms::BothForms(std::string pattern) : pattern_(std::move(pattern)) {
  auto re = vintrel_core::pattern::compile_re2(pattern_, vintrel_core::pattern::re2_options(),
                                               vintrel_core::pattern::Classes::UnicodeAscii);
  if (re) in_ascii_ = std::move(re).value();
}

TextForm::TextForm(std::string_view text)
    : chars_(vintrel_core::pattern::chars_beyond_ascii(text, kMostCharsBeyondAscii)) {}

TextForm TextForm::of_classes(bool ascii) {
  TextForm form{std::string_view()};
  if (!ascii) form.chars_.reset();
  return form;
}

const re2::RE2* BothForms::get(const TextForm& form) const {
  if (form.ascii()) return in_ascii_.get();
  if (form.chars_) {
    const auto kept = [&]() -> const re2::RE2* {
      for (const auto& [chars, re] : own_forms_)
        if (chars == *form.chars_) return re.get();
      return nullptr;
    };
    bool room = false;
    {
      const std::lock_guard lock(own_mutex_);
      if (const auto* re = kept()) return re;
      room = own_forms_.size() < kMostOwnForms;
    }
    if (room) {
      if (auto re =
              vintrel_core::pattern::compile_re2_within(pattern_, *form.chars_, vintrel_core::pattern::re2_options())) {
        const std::lock_guard lock(own_mutex_);
        if (const auto* other = kept()) return other;  // made meanwhile
        // Threads that found room together may go past the cap by a few.
        own_forms_.emplace_back(*form.chars_, std::move(re).value());
        return own_forms_.back().second.get();
      }
    }
  }
  unicode_once_.call([this] {
    auto re = vintrel_core::pattern::compile_re2(pattern_, vintrel_core::pattern::re2_options());
    if (re) unicode_ = std::move(re).value();
  });
  return unicode_.get();
}

std::uint32_t count_matches(const re2::RE2* re, std::string_view text) {
  if (!re) return 0;
  return capped(vintrel_facts::count_matches(*re, text));
}

}  // namespace detail

void TestIndex::add(LocatedTest test) {
  std::string key = test.name;
  if (keys_.count(key)) {
    // The suffixes below the one kept for the name are all taken: the search goes on from it.
    std::size_t& n = next_suffix_.try_emplace(test.name, 2).first->second;
    for (key = test.name + "#" + std::to_string(n); keys_.count(key); key = test.name + "#" + std::to_string(n)) ++n;
    ++n;
  }
  test.name = key;
  keys_.emplace(std::move(key), tests_.size());
  tests_.push_back(std::move(test));
}

const LocatedTest* TestIndex::find(std::string_view key) const {
  auto it = keys_.find(std::string(key));
  return it == keys_.end() ? nullptr : &tests_[it->second];
}

std::string collapse_whitespace(std::string_view text) { return unicode::squeeze(text); }

std::size_t closing_bracket(std::string_view text, std::size_t open) {
  return code_lex::closing_bracket(
      code_lex::masked(text, code_lex::Language::JavaScript, code_lex::comments_of(code_lex::Language::JavaScript)),
      open);
}

void compile_builtin_patterns(bool ascii) {
  using Form = const re2::RE2* (*)(const detail::TextForm&);
  static constexpr Form kForms[] = {js_path,          js_call,          focused_callee,         js_assertion,
                                    pytest_class,     pytest_function,  decorator_or_comment,   pytest_skip_decorator,
                                    pytest_skip_call, pytest_assertion, pytest_xfail_decorator, pytest_xfail_call,
                                    pytest_helper,    js_helper,        go_test_function,       go_skip,
                                    go_assertion,     go_helper};
  // With Unicode classes a pattern takes milliseconds: they are compiled side by side.
  constexpr std::size_t kCount = std::size(kForms);
  const auto form = detail::TextForm::of_classes(ascii);
  vintrel_core::parallel::in_pieces(kCount, 1, ascii ? 1 : 8, [&](std::size_t, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) (void)kForms[i](form);
  });
}

bool needs_unicode_forms(std::string_view text) { return detail::TextForm(text).whole_classes(); }

bool has_builtin_parser(std::string_view path) {
  return search(js_path(detail::TextForm(path)), path) || path.ends_with(".py") || path.ends_with(".go");
}

std::optional<TestSyntax> syntax_for(std::string_view path, const std::vector<TestSyntax>& syntaxes) {
  if (has_builtin_parser(path)) return std::nullopt;
  for (const auto& s : syntaxes) {
    if (!s.files || s.files->empty()) continue;
    const auto* set = vintrel_core::glob::shared_matcher(*s.files);
    if (set && set->matches(path)) return s;
  }
  return std::nullopt;
}

std::vector<TestCase> parse_tests(std::string_view path, std::string_view text,
                                  const std::vector<TestSyntax>& syntaxes) {
  if (search(js_path(detail::TextForm(path)), path)) return parse_js(text);
  if (path.ends_with(".py")) return parse_pytest(text);
  if (path.ends_with(".go")) return parse_go(text);
  if (auto s = syntax_for(path, syntaxes)) return parse_by_syntax(text, *s, code_lex::language_of(path));
  return {};
}

std::unordered_set<std::string> todo_names(const std::vector<std::string>& paths,
                                           const std::function<std::optional<std::string>(const std::string&)>& read) {
  std::unordered_set<std::string> names;
  for (const auto& path : paths) {
    if (!search(js_path(detail::TextForm(path)), path)) continue;
    static const re2::RE2 testish("(?i)test|spec");
    if (!re2::RE2::PartialMatch(path, testish)) continue;
    const auto text = read(path);
    if (!text || text->find(".todo") == std::string::npos) continue;
    for (const auto& t : parse_js(*text)) {
      if (t.mark != TestMark::Todo) continue;
      std::string name;
      for (std::size_t at = 0; at <= t.name.size();) {
        const std::size_t gap = std::min(t.name.find(" > ", at), t.name.size());
        name += (name.empty() ? "" : " ") + t.name.substr(at, gap - at);
        at = gap + 3;
      }
      names.insert(std::move(name));
    }
  }
  return names;
}

TestIndex index_tests(std::string_view path, const std::optional<std::string>& text,
                      const std::vector<TestSyntax>& syntaxes) {
  TestIndex index;
  if (!text || text->empty()) return index;
  for (auto& t : parse_tests(path, *text, syntaxes)) {
    LocatedTest located;
    static_cast<TestCase&>(located) = std::move(t);
    located.path = std::string(path);
    index.add(std::move(located));
  }
  return index;
}

}  // namespace vintrel_facts::testparse
