// The parser driven by a configured test syntax: a test is the first declaration "name(" at or
// after a marker line, attribute and comment lines skipped, and its body the block that follows.
#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <set>

#include <re2/set.h>

#include "core/parallel.hpp"
#include "core/pattern.hpp"
#include "core/text.hpp"
#include "facts/code_lex.hpp"
#include "facts/constant_re.hpp"
#include "facts/testparse.hpp"
#include "facts/testparse_detail.hpp"

namespace vintrel_facts::testparse {

namespace {

using Patterns = std::vector<const re2::RE2*>;
using detail::BothForms;

constexpr std::size_t kLineChars = 1000;
constexpr std::size_t kWindow = 30;

const BothForms& attribute_or_comment() {
  static const BothForms re(R"(^\s*(?:\[|#|@|//|/\*|\*))");
  return re;
}
const BothForms& declaration() {
  static const BothForms re(R"(([A-Za-z_]\w*)\s*(?:<[^<>()]*>)?\s*\()");
  return re;
}
const BothForms& class_pattern() {
  static const BothForms re(R"(\bclass\s+([A-Za-z_]\w*))");
  return re;
}

// A configured pattern (null when it does not compile), compiled once per process: one syntax
// reads every changed test file of its kind, on both sides, on many threads at once, which wait
// for the one that compiles it rather than compile it too.
const BothForms* compiled_once(const std::string& pattern) {
  return vintrel_core::parallel::once_per_key<struct ConfiguredPatterns, std::unique_ptr<const BothForms>>(
             pattern,
             [&] {
               auto made = std::make_unique<const BothForms>(pattern);
               return made->ok() ? std::move(made) : nullptr;
             })
      .get();
}

// The compiled patterns of a list, in one form, with a set of them all that tells in one search
// which of them match a line (none when the set does not compile).
struct PatternList {
  Patterns each;
  const re2::RE2::Set* set = nullptr;
};

// The set of `each`, in their form for texts of ASCII only, made once per process for each
// list. The Unicode forms have none: one set of them takes as long to compile as they all take
// to search the few texts that need them.
const re2::RE2::Set* set_once(const std::vector<std::string>& list, bool ascii, const Patterns& each) {
  if (!ascii || each.size() < 2) return nullptr;
  std::string key;
  for (const auto& p : list) key.append(p).push_back('\0');
  return vintrel_core::parallel::once_per_key<struct PatternSets, std::unique_ptr<re2::RE2::Set>>(
             key,
             [&]() -> std::unique_ptr<re2::RE2::Set> {
               auto set = std::make_unique<re2::RE2::Set>(each.front()->options(), re2::RE2::UNANCHORED);
               for (const auto* re : each)
                 if (set->Add(re->pattern(), nullptr) < 0) return nullptr;
               return set->Compile() ? std::move(set) : nullptr;
             })
      .get();
}

PatternList compiled(const std::vector<std::string>& list, const detail::TextForm& form) {
  PatternList out;
  for (const auto& p : list)
    if (const auto* c = compiled_once(p))
      if (const auto* re = c->get(form)) out.each.push_back(re);
  out.set = set_once(list, form.ascii(), out.each);
  return out;
}

// The first 1000 characters of a line.
std::string_view head_of(std::string_view line) {
  return line.substr(0, vintrel_core::text::byte_offset_of_char(line, kLineChars));
}

// The indices of the patterns of `list` that match somewhere in `text`, by its set; none when
// the set cannot tell.
std::optional<std::vector<int>> set_matches(const PatternList& list, std::string_view text) {
  if (!list.set) return std::nullopt;
  std::vector<int> hits;
  re2::RE2::Set::ErrorInfo info{};
  if (list.set->Match(re2::StringPiece(text.data(), text.size()), &hits, &info)) return hits;
  if (info.kind != re2::RE2::Set::kNoError) return std::nullopt;
  return std::vector<int>{};
}

bool any_match(const PatternList& patterns, std::string_view line) {
  const std::string_view h = head_of(line);
  if (const auto hits = set_matches(patterns, h)) return !hits->empty();
  for (const auto* re : patterns.each)
    if (re2::RE2::PartialMatch(re2::StringPiece(h.data(), h.size()), *re)) return true;
  return false;
}

bool matches(const re2::RE2* re, std::string_view line) {
  const std::string_view h = head_of(line);
  return re && re2::RE2::PartialMatch(re2::StringPiece(h.data(), h.size()), *re);
}

bool blank(std::string_view line) { return vintrel_core::text::trim(line).empty(); }

// The ";" and "{" of a masked text, found once: the first of them after a declaration's
// parameters tells whether a block follows.
class Stops {
 public:
  explicit Stops(std::string_view m) {
    for (std::size_t i = m.find_first_of(";{"); i != std::string_view::npos; i = m.find_first_of(";{", i + 1))
      at_.push_back(i);
  }
  /// The first at or after `from`, `npos` for none.
  std::size_t first_from(std::size_t from) const {
    const auto it = std::lower_bound(at_.begin(), at_.end(), from);
    return it == at_.end() ? std::string_view::npos : *it;
  }

 private:
  std::vector<std::size_t> at_;
};

// The end of a declaration whose parameters open at `paren`: the "}" of the block that follows
// them, the ";" of one without a body, or the text's last byte.
std::size_t extent_end(const detail::Source& src, const Stops& stops, std::size_t paren) {
  const std::string_view m = src.masked;
  const std::size_t close = src.brackets.closing(paren);
  const std::size_t next = close + 1 < m.size() ? stops.first_from(close + 1) : std::string_view::npos;
  if (next == std::string_view::npos) return m.size() - 1;
  return m[next] == '{' ? src.brackets.closing(next) : next;
}

// The starts of the matches of `patterns` in [from, to) of the masked text `m`, on the first
// 1000 characters of each line.
std::vector<std::size_t> starts_in(const PatternList& patterns, std::string_view m,
                                   const std::vector<std::size_t>& starts, std::size_t from, std::size_t to) {
  std::vector<std::size_t> out;
  to = std::min(to, m.size());
  if (from >= to || patterns.each.empty()) return out;
  auto line = std::upper_bound(starts.begin(), starts.end(), from) - starts.begin() - 1;
  for (auto k = static_cast<std::size_t>(std::max<std::ptrdiff_t>(line, 0)); k < starts.size() && starts[k] < to; ++k) {
    const std::size_t begin = std::max(starts[k], from);
    const std::size_t line_end = std::min(k + 1 < starts.size() ? starts[k + 1] - 1 : m.size(), to);
    if (begin >= line_end) continue;
    const std::string_view h = head_of(m.substr(begin, line_end - begin));
    const auto hits = set_matches(patterns, h);
    const auto scan = [&](const re2::RE2& re) {
      for (const auto& found : all_matches(re, h)) out.push_back(static_cast<std::size_t>(found[0].data() - m.data()));
    };
    if (hits) {
      for (const int i : *hits) scan(*patterns.each[static_cast<std::size_t>(i)]);
    } else {
      for (const auto* re : patterns.each) scan(*re);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Whether a declaration follows the marker on its own line, outside brackets and past the
// annotations there (`@Test @Disabled("x") void y()`, `[Fact] public void Adds()`): its match in
// `g` (the whole match, then the name).
bool declaration_on_marker_line(const PatternList& markers, const re2::RE2& decl, std::string_view line,
                                re2::StringPiece* g) {
  std::size_t after = std::string_view::npos;
  for (const auto* re : markers.each) {
    re2::StringPiece m;
    if (re->Match(re2::StringPiece(line.data(), line.size()), 0, line.size(), re2::RE2::UNANCHORED, &m, 1)) {
      const std::size_t end = static_cast<std::size_t>(m.data() - line.data()) + m.size();
      after = after == std::string_view::npos ? end : std::min(after, end);
    }
  }
  if (after == std::string_view::npos) return false;
  // The bracket depth at each offset of the line, from its start.
  std::vector<int> depth(line.size() + 1, 0);
  for (std::size_t k = 0; k < line.size(); ++k) {
    const char c = line[k];
    depth[k + 1] = depth[k] + (c == '(' || c == '[' || c == '{' ? 1 : 0) - (c == ')' || c == ']' || c == '}' ? 1 : 0);
  }
  for (std::size_t from = after; from < line.size();) {
    if (!decl.Match(re2::StringPiece(line.data(), line.size()), from, line.size(), re2::RE2::UNANCHORED, g, 2))
      return false;
    const std::size_t at = static_cast<std::size_t>(g[1].data() - line.data());
    const bool word_start = at == 0 || !(std::isalnum(static_cast<unsigned char>(line[at - 1])) ||
                                         line[at - 1] == '_' || line[at - 1] == '@' || line[at - 1] == '$');
    if (depth[at] <= 0 && word_start) return true;
    from = at + std::max<std::size_t>(g[1].size(), 1);
  }
  return false;
}

// The comments of a syntax: its own tokens, "//" and "/*" "*/" unless it names others.
code_lex::Comments comments_of(const TestSyntax& syntax) {
  code_lex::Comments out;
  out.line = syntax.line_comment.value_or(std::vector<std::string>{"//"});
  std::erase_if(out.line, [](const std::string& t) { return t.empty(); });
  out.block_open = "/*";
  out.block_close = "*/";
  if (syntax.block_comment) {
    if (syntax.block_comment->size() == 2) {
      out.block_open = (*syntax.block_comment)[0];
      out.block_close = (*syntax.block_comment)[1];
    } else {
      out.block_open.clear();
    }
  }
  return out;
}

// The helpers of a text: the functions it defines ("name(…) {" on a line of its own, after
// one word or more) other than its tests.
const BothForms& helper_pattern() {
  static const BothForms re(R"(^\s*(?:[A-Za-z_][\w:<>,\[\]*&.]*\s+)+[*&]*([A-Za-z_]\w*)\s*\()");
  return re;
}

}  // namespace

void compile_patterns(const TestSyntax& syntax, bool ascii) {
  const auto form = detail::TextForm::of_classes(ascii);
  std::vector<const BothForms*> patterns = {&attribute_or_comment(), &declaration(), &class_pattern()};
  for (const auto& p : syntax.test_markers) patterns.push_back(compiled_once(p));
  for (const auto* list : {&syntax.assertions, &syntax.skip})
    if (*list)
      for (const auto& p : **list) patterns.push_back(compiled_once(p));
  // With Unicode classes a pattern takes milliseconds: they are compiled side by side.
  vintrel_core::parallel::in_pieces(patterns.size(), 1, ascii ? 1 : 8,
                                    [&](std::size_t, std::size_t begin, std::size_t end) {
                                      for (std::size_t i = begin; i < end; ++i)
                                        if (patterns[i]) (void)patterns[i]->get(form);
                                    });
  // So are the sets of its lists.
  static const std::vector<std::string> none;
  for (const auto* list :
       {&syntax.test_markers, syntax.assertions ? &*syntax.assertions : &none, syntax.skip ? &*syntax.skip : &none})
    (void)compiled(*list, form);
}

std::vector<TestCase> parse_by_syntax(std::string_view text, const TestSyntax& syntax, code_lex::Language language) {
  std::vector<TestCase> out;
  if (text.empty()) return out;
  const detail::Source src(text, language, comments_of(syntax));
  const std::string_view m(src.masked);
  // Every pattern reads the masked text.
  const detail::TextForm form(m);
  static const std::vector<std::string> none;
  const PatternList markers = compiled(syntax.test_markers, form);
  const PatternList assertions = compiled(syntax.assertions ? *syntax.assertions : none, form);
  const PatternList skips = compiled(syntax.skip ? *syntax.skip : none, form);
  if (markers.each.empty()) return out;
  const auto lines = detail::split_lines(m);
  std::vector<std::size_t> starts;
  for (const auto& l : lines) starts.push_back(static_cast<std::size_t>(l.data() - m.data()));
  std::vector<bool> is_marker(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) is_marker[i] = any_match(markers, lines[i]);
  // The classes of the text, found once: a test takes the last one that ends before its line (a
  // match never runs over a line's start into the next name, so those are the matches of the
  // text before that line).
  struct ClassAt {
    std::size_t end;
    std::string_view name;
  };
  std::optional<std::vector<ClassAt>> classes;
  const auto class_before = [&](std::size_t line_start) -> std::optional<std::string_view> {
    if (!classes) {
      classes.emplace();
      if (const auto* cls = class_pattern().get(form))
        for (const auto& found : all_matches(*cls, m))
          classes->push_back(ClassAt{static_cast<std::size_t>(found[0].data() - m.data()) + found[0].size(), found[1]});
    }
    const auto after = std::upper_bound(classes->begin(), classes->end(), line_start,
                                        [](std::size_t at, const ClassAt& c) { return at < c.end; });
    if (after == classes->begin()) return std::nullopt;
    return std::prev(after)->name;
  };
  // The line of an offset: the number of line starts at or before it.
  const auto line_at = [&](std::size_t offset) {
    offset = std::min(offset, m.size());
    return detail::capped(
        static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), offset) - starts.begin()));
  };
  const Stops stops(m);
  std::set<std::size_t> used;
  // The tests found, each with its marker's line and its declaration's: their extents are known
  // before any is read, so that one nested too deep in others is their text (`kMostTestsAround`).
  struct Found {
    std::size_t marker, line;
    std::string name;
    std::size_t end;
  };
  std::vector<Found> found;
  std::vector<std::pair<std::size_t, std::size_t>> extents;  // of each test, [first, last]
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!is_marker[i]) continue;
    std::optional<std::size_t> candidate;
    const auto* decl = declaration().get(form);
    re2::StringPiece g[2];
    // A declaration on the marker's own line (`@Test public void x()`), which reads as an
    // attribute line, is the test's.
    if (!used.count(i) && decl && matches(attribute_or_comment().get(form), lines[i]) &&
        declaration_on_marker_line(markers, *decl, head_of(lines[i]), g)) {
      candidate = i;
    } else {
      for (std::size_t k = i; k < lines.size() && k < i + kWindow; ++k) {
        if ((k > i && is_marker[k]) || matches(attribute_or_comment().get(form), lines[k]) || blank(lines[k])) continue;
        candidate = k;
        break;
      }
      if (!candidate || used.count(*candidate)) continue;
      const std::string_view line = head_of(lines[*candidate]);
      if (!decl || !decl->Match(re2::StringPiece(line.data(), line.size()), 0, line.size(), re2::RE2::UNANCHORED, g, 2))
        continue;
    }
    used.insert(*candidate);
    std::string name(g[1].data(), g[1].size());
    const std::size_t paren = static_cast<std::size_t>(g[0].data() - m.data()) + g[0].size() - 1;
    const std::size_t end = extent_end(src, stops, paren);
    found.push_back({i, *candidate, std::move(name), end});
    extents.emplace_back(starts[*candidate], end);
  }
  const auto own = detail::own_tests(extents);
  std::vector<std::pair<std::size_t, std::size_t>> own_extents;
  for (std::size_t f = 0; f < found.size(); ++f) {
    if (!own[f]) continue;
    const std::size_t i = found[f].marker, end = found[f].end;
    std::string name = std::move(found[f].name);
    const std::size_t line_start = starts[found[f].line];
    if (const auto cls = class_before(line_start)) name = std::string(*cls) + "::" + name;
    const std::string_view masked_body = m.substr(line_start, end + 1 - line_start);
    const std::size_t candidate_end = starts[found[f].line] + lines[found[f].line].size();
    const std::string skip_text =
        std::string(m.substr(starts[i], candidate_end - starts[i])) + "\n" + std::string(masked_body);
    bool skipped = false;
    for (std::string_view l : detail::split_lines(skip_text)) skipped = skipped || any_match(skips, l);
    TestCase t;
    t.name = std::move(name);
    // From its marker on: the attributes between say what it runs with, the cases a data-driven
    // test is given among them.
    t.body = collapse_whitespace(text.substr(starts[i], end + 1 - starts[i]));
    t.framework = syntax.framework;
    t.line = detail::capped(i + 1);
    t.end_line = line_at(end);
    t.mark = skipped ? TestMark::Skip : TestMark::None;
    out.push_back(std::move(t));
    own_extents.push_back(extents[f]);
  }
  // The functions that are no test, which tests may call.
  std::vector<detail::Helper> helpers;
  if (const auto* re = helper_pattern().get(form))
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (used.count(i) || src.within(starts[i])) continue;
      const std::string_view line = head_of(lines[i]);
      re2::StringPiece g[2];
      if (!re->Match(re2::StringPiece(line.data(), line.size()), 0, line.size(), re2::RE2::ANCHOR_START, g, 2))
        continue;
      static constexpr std::string_view kControl[] = {"if",           "for",    "while",   "switch", "return",
                                                      "catch",        "sizeof", "foreach", "using",  "lock",
                                                      "synchronized", "elseif", "match"};
      const std::string_view name(g[1].data(), g[1].size());
      if (std::find(std::begin(kControl), std::end(kControl), name) != std::end(kControl)) continue;
      const std::size_t paren = static_cast<std::size_t>(g[0].data() - m.data()) + g[0].size() - 1;
      const std::size_t close = src.brackets.closing(paren);
      const std::size_t next = close + 1 < m.size() ? stops.first_from(close + 1) : std::string_view::npos;
      if (next == std::string_view::npos || m[next] != '{') continue;
      helpers.push_back({std::string(name), starts[i], src.brackets.closing(next)});
    }
  detail::Checker checker(
      src, detail::Family::Generic,
      [&](std::size_t from, std::size_t to) { return starts_in(assertions, m, starts, from, to); }, std::move(helpers));
  checker.fill(out, own_extents);
  return out;
}

}  // namespace vintrel_facts::testparse
