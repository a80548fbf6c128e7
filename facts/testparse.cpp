#include "facts/testparse.hpp"

#include <algorithm>
#include <limits>
#include <span>

#include "core/glob.hpp"
#include "core/review/unicode.hpp"
#include "core/text.hpp"
#include "core/parallel.hpp"
#include "core/pattern.hpp"
#include "facts/constant_re.hpp"
#include "facts/testparse_detail.hpp"

namespace vintrel_facts::testparse {

namespace unicode = vintrel_core::review::unicode;

namespace {

const re2::RE2* js_path(const detail::TextForm& form) {
  static const detail::BothForms re(R"(\.(?:[cm]?[jt]sx?)$)");
  return re.get(form);
}
const re2::RE2* js_call(const detail::TextForm& form) {
  static const detail::BothForms re(
      R"(\b(describe|suite|it|test|xit|xtest|xdescribe|fit|ftest|fdescribe)((?:\.(?:only|skip|todo|concurrent|sequential|fails|each\s*\([^)]*\)|skipIf\s*\([^)]*\)|runIf\s*\([^)]*\)))*)\s*\(\s*(['"`]))");
  return re.get(form);
}
const re2::RE2* focused_callee(const detail::TextForm& form) {
  static const detail::BothForms re(R"(^f(it|test|describe)$)");
  return re.get(form);
}
const re2::RE2* js_block_comment(const detail::TextForm& form) {
  static const detail::BothForms re(R"(/\*[\s\S]*?\*/)");
  return re.get(form);
}
const re2::RE2* js_line_comment(const detail::TextForm& form) {
  static const detail::BothForms re(R"((?m)(^|[^:])//.*$)");
  return re.get(form);
}
const re2::RE2* js_assertion(const detail::TextForm& form) {
  static const detail::BothForms re(R"(\bexpect\s*\(|\bexpect\.assertions\s*\(|\bassert(?:\.\w+)?\s*\()");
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
const re2::RE2* pytest_skip_call(const detail::TextForm& form) {
  static const detail::BothForms re(R"(\bpytest\.skip\s*\()");
  return re.get(form);
}
const re2::RE2* pytest_assertion(const detail::TextForm& form) {
  static const detail::BothForms re(R"(\bassert\b|\bself\.assert\w*\s*\(|\bpytest\.raises\s*\()");
  return re.get(form);
}
const re2::RE2* go_test_function(const detail::TextForm& form) {
  static const detail::BothForms re(R"(^func\s+(Test\w*)\s*\()");
  return re.get(form);
}
const re2::RE2* go_skip(const detail::TextForm& form) {
  static const detail::BothForms re(R"(\bt\.Skip(Now|f)?\s*\()");
  return re.get(form);
}
const re2::RE2* go_assertion(const detail::TextForm& form) {
  static const detail::BothForms re(
      R"(\bt\.(?:Error|Errorf|Fatal|Fatalf|Fail|FailNow)\s*\(|\b(?:assert|require)\.\w+\s*\()");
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
  TestMark mark = TestMark::None;
};

// The comments of a JavaScript text, as [begin, end) byte ranges in text order. Quoted strings
// are stepped over so that a "//" inside one starts no comment; a single or double quote ends at
// its line's end at the latest.
std::vector<std::pair<std::size_t, std::size_t>> js_comments(std::string_view text) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"' || c == '\'' || c == '`') {
      ++i;
      while (i < text.size() && text[i] != c && (c == '`' || text[i] != '\n')) i += text[i] == '\\' ? 2 : 1;
      ++i;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      const auto nl = text.find('\n', i);
      const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
      out.emplace_back(i, end);
      i = end;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      const auto close = text.find("*/", i + 2);
      const std::size_t end = close == std::string_view::npos ? text.size() : close + 2;
      out.emplace_back(i, end);
      i = end;
    } else {
      ++i;
    }
  }
  return out;
}

std::vector<JsCall> js_calls(std::string_view text, const detail::TextForm& form) {
  std::vector<JsCall> calls;
  const auto* re = js_call(form);
  if (!re) return calls;
  // A commented-out call is no test.
  const auto comments = js_comments(text);
  auto comment = comments.begin();
  std::size_t pos = 0;
  re2::StringPiece g[4];
  while (pos <= text.size() &&
         re->Match(re2::StringPiece(text.data(), text.size()), pos, text.size(),
                   re2::RE2::UNANCHORED, g, 4)) {
    const std::size_t start = static_cast<std::size_t>(g[0].data() - text.data());
    while (comment != comments.end() && comment->second <= start) ++comment;
    if (comment != comments.end() && comment->first <= start) {
      pos = comment->second;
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
    const std::string_view callee(g[1].data(), g[1].size());
    const std::string_view chain(g[2].data(), g[2].size());
    const std::size_t chain_end = static_cast<std::size_t>(g[2].data() - text.data()) + g[2].size();
    JsCall call;
    call.name = std::move(name);
    call.start = start;
    call.end = closing_bracket(text, text.find('(', chain_end));
    std::string_view bare = callee;
    if (bare.starts_with("x") || bare.starts_with("f")) bare.remove_prefix(1);
    call.is_describe = bare == "describe" || bare == "suite";
    if (callee.starts_with("x") || chain.find(".skip") != std::string_view::npos)
      call.mark = TestMark::Skip;
    else if (chain.find(".todo") != std::string_view::npos)
      call.mark = TestMark::Todo;
    else if (search(focused_callee(form), callee) || chain.find(".only") != std::string_view::npos)
      call.mark = TestMark::Only;
    calls.push_back(std::move(call));
    pos = i + 1;
  }
  return calls;
}

TestMark combined(const std::vector<TestMark>& marks) {
  for (TestMark m : {TestMark::Skip, TestMark::Todo, TestMark::Only})
    if (std::find(marks.begin(), marks.end(), m) != marks.end()) return m;
  return TestMark::None;
}

// Whether a matcher is called on the `expect(` whose parenthesis is at `open`:
// `expect(x).toBe(1)`, `expect(p).resolves.not.toThrow()`. A bare `expect(x)` asserts nothing.
bool matcher_follows(std::string_view text, std::size_t open) {
  const std::size_t close = closing_bracket(text, open);
  if (close >= text.size() || text[close] != ')') return false;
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

// The assertions of a test body without its comments: each `expect(…)` with a matcher called on
// it, each `expect.assertions(` and each `assert(` or `assert.…(`.
std::uint32_t js_assertions(std::string_view stripped, const detail::TextForm& form) {
  const auto* re = js_assertion(form);
  if (!re) return 0;
  std::size_t n = 0;
  for (const auto& m : all_matches(*re, stripped)) {
    const std::string_view whole = m[0];
    if (whole.starts_with("expect") && whole.find('.') == std::string_view::npos &&
        !matcher_follows(stripped, static_cast<std::size_t>(whole.data() - stripped.data()) + whole.size() - 1))
      continue;
    ++n;
  }
  return detail::capped(n);
}

std::vector<TestCase> parse_js(std::string_view text) {
  const detail::TextForm form(text);
  const auto calls = js_calls(text, form);
  std::vector<TestCase> out;
  for (const auto& call : calls) {
    if (call.is_describe) continue;
    std::string name;
    std::vector<TestMark> marks;
    for (const auto& d : calls) {
      if (!d.is_describe || !(d.start < call.start && d.end > call.end)) continue;
      name += d.name + " > ";
      marks.push_back(d.mark);
    }
    name += call.name;
    marks.push_back(call.mark);
    const std::size_t last = std::min(call.end, text.empty() ? 0 : text.size() - 1);
    const std::string_view raw = text.substr(call.start, last + 1 - call.start);
    std::string stripped(raw);
    if (const auto* re = js_block_comment(form)) re2::RE2::GlobalReplace(&stripped, *re, "");
    if (const auto* re = js_line_comment(form)) re2::RE2::GlobalReplace(&stripped, *re, "\\1");
    TestCase t;
    t.name = std::move(name);
    t.body = collapse_whitespace(raw);
    t.framework = "js";
    t.line = detail::line_of(text, call.start);
    t.end_line = detail::line_of(text, last);
    t.assertions = js_assertions(stripped, form);
    t.mark = combined(marks);
    out.push_back(std::move(t));
  }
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

std::string joined_lines(const std::vector<std::string_view>& lines, std::size_t from,
                         std::size_t to) {
  std::string out;
  for (std::size_t k = from; k <= to; ++k) {
    if (k > from) out += '\n';
    out += lines[k];
  }
  return out;
}

bool decorated_skip(const std::vector<std::string_view>& lines, std::size_t i, const detail::TextForm& form) {
  while (i > 0) {
    --i;
    const std::string_view l = lines[i];
    if (blank(l) || l[indentation(l)] != '@') return false;
    if (search(pytest_skip_decorator(form), l)) return true;
  }
  return false;
}

// For each line of a Python text, whether it begins inside a string literal (a triple-quoted
// one, or one continued by a backslash at the end of the line before). Comments are stepped over.
std::vector<bool> python_in_string(std::string_view text) {
  std::vector<bool> out{false};
  std::size_t i = 0;
  const auto newline = [&] { out.push_back(true); };
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\n') {
      out.push_back(false);
      ++i;
    } else if (c == '#') {
      const auto nl = text.find('\n', i);
      i = nl == std::string_view::npos ? text.size() : nl;
    } else if (c == '"' || c == '\'') {
      const bool triple = text.substr(i, 3) == std::string(3, c);
      i += triple ? 3 : 1;
      while (i < text.size()) {
        if (text[i] == '\\') {
          if (i + 1 < text.size() && text[i + 1] == '\n') newline();
          i += 2;
        } else if (triple ? text.substr(i, 3) == std::string(3, c) : text[i] == c) {
          i += triple ? 3 : 1;
          break;
        } else if (text[i] == '\n') {
          if (!triple) break;  // an unclosed one-line string ends with its line
          newline();
          ++i;
        } else {
          ++i;
        }
      }
    } else {
      ++i;
    }
  }
  return out;
}

std::vector<TestCase> parse_pytest(std::string_view text) {
  const detail::TextForm form(text);
  const auto lines = detail::split_lines(text);
  // A line inside a string literal neither starts, nor ends, a test or a class.
  const auto in_string = python_in_string(text);
  struct Class {
    std::string name;
    std::size_t indent;
    bool skipped;
  };
  // The classes that enclose the line, outermost first: a nested class keeps its outer ones.
  std::vector<Class> classes;
  std::vector<TestCase> out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view l = lines[i];
    if (in_string[i]) continue;
    while (!classes.empty() && !blank(l) && indentation(l) <= classes.back().indent &&
           !search(decorator_or_comment(form), l))
      classes.pop_back();
    std::string indent;
    std::string name;
    const re2::StringPiece piece(l.data(), l.size());
    if (const auto* re = pytest_class(form); re && re2::RE2::PartialMatch(piece, *re, &indent, &name)) {
      const bool outer_skipped = !classes.empty() && classes.back().skipped;
      classes.push_back(Class{name, indent.size(), outer_skipped || decorated_skip(lines, i, form)});
      continue;
    }
    const auto* fn = pytest_function(form);
    if (!fn || !re2::RE2::PartialMatch(piece, *fn, &indent, &name)) continue;
    const std::size_t own = indent.size();
    std::size_t e = i;
    for (std::size_t k = i + 1; k < lines.size(); ++k) {
      if (in_string[k]) {
        e = k;
        continue;
      }
      if (blank(lines[k])) continue;
      if (indentation(lines[k]) <= own) break;
      e = k;
    }
    const std::string raw = joined_lines(lines, i, e);
    std::string prefix;
    bool class_skipped = false;
    for (const auto& c : classes) {
      if (c.indent >= own) break;
      prefix += c.name + "::";
      class_skipped = c.skipped;
    }
    TestCase t;
    t.name = prefix + name;
    t.body = collapse_whitespace(raw);
    t.framework = "pytest";
    t.line = detail::capped(i + 1);
    t.end_line = detail::capped(e + 1);
    t.assertions = detail::count_matches(pytest_assertion(form), raw);
    t.mark = decorated_skip(lines, i, form) || class_skipped ||
                     search(pytest_skip_call(form), raw)
                 ? TestMark::Skip
                 : TestMark::None;
    out.push_back(std::move(t));
  }
  return out;
}

std::vector<TestCase> parse_go(std::string_view text) {
  const detail::TextForm form(text);
  const auto lines = detail::split_lines(text);
  std::vector<TestCase> out;
  const auto* fn = go_test_function(form);
  if (!fn) return out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string name;
    if (!re2::RE2::PartialMatch(re2::StringPiece(lines[i].data(), lines[i].size()), *fn, &name))
      continue;
    std::size_t e = lines.size() - 1;
    for (std::size_t k = i; k < lines.size(); ++k)
      if (lines[k].starts_with("}")) {
        e = k;
        break;
      }
    const std::string raw = joined_lines(lines, i, e);
    TestCase t;
    t.name = std::move(name);
    t.body = collapse_whitespace(raw);
    t.framework = "go";
    t.line = detail::capped(i + 1);
    t.end_line = detail::capped(e + 1);
    t.assertions = detail::count_matches(go_assertion(form), raw);
    t.mark = search(go_skip(form), raw) ? TestMark::Skip : TestMark::None;
    out.push_back(std::move(t));
  }
  return out;
}

}  // namespace

namespace detail {

std::uint32_t capped(std::size_t n) {
  return n > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                       : static_cast<std::uint32_t>(n);
}

std::uint32_t line_of(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  return capped(static_cast<std::size_t>(std::count(text.begin(), text.begin() + offset, '\n')) + 1);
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
      if (auto re = vintrel_core::pattern::compile_re2_within(pattern_, *form.chars_, vintrel_core::pattern::re2_options())) {
        const std::lock_guard lock(own_mutex_);
        if (const auto* other = kept()) return other;  // made meanwhile
        // Threads that found room together may go past the cap by a few.
        own_forms_.emplace_back(*form.chars_, std::move(re).value());
        return own_forms_.back().second.get();
      }
    }
  }
  std::call_once(unicode_once_, [this] {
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
  for (std::size_t n = 2; keys_.count(key); ++n) key = test.name + "#" + std::to_string(n);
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
  if (text.empty()) return 0;
  int depth = 0;
  std::size_t i = open;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      if (depth == 1) return i;
      --depth;
    } else if (c == '"' || c == '\'' || c == '`') {
      const std::size_t close = text.find(c, i + 1);
      if (close == std::string_view::npos) break;
      i = close;
    } else if (c == '\\') {
      ++i;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      const std::size_t close = text.find("*/", i + 2);
      if (close == std::string_view::npos) break;
      i = close + 1;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      const std::size_t close = text.find('\n', i + 2);
      if (close == std::string_view::npos) break;
      i = close;
    }
    ++i;
  }
  return text.size() - 1;
}

void compile_builtin_patterns(bool ascii) {
  using Form = const re2::RE2* (*)(const detail::TextForm&);
  static constexpr Form kForms[] = {js_path, js_call, focused_callee, js_block_comment, js_line_comment,
                                    js_assertion, pytest_class, pytest_function, decorator_or_comment,
                                    pytest_skip_decorator, pytest_skip_call, pytest_assertion,
                                    go_test_function, go_skip, go_assertion};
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
  if (auto s = syntax_for(path, syntaxes)) return parse_by_syntax(text, *s);
  return {};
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
