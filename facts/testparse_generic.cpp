// The parser driven by a configured test syntax: a test is the first declaration "name(" at or
// after a marker line, attribute and comment lines skipped, and its body the block that follows.
#include <algorithm>
#include <memory>
#include <optional>
#include <set>

#include <re2/set.h>

#include "core/parallel.hpp"
#include "core/pattern.hpp"
#include "core/text.hpp"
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

// The matches of every pattern of `patterns` in the first 1000 characters of `line`.
std::size_t count_in(const PatternList& patterns, std::string_view line) {
  const std::string_view h = head_of(line);
  std::size_t count = 0;
  if (const auto hits = set_matches(patterns, h)) {
    for (const int i : *hits) count += count_matches(*patterns.each[static_cast<std::size_t>(i)], h);
  } else {
    for (const auto* re : patterns.each) count += count_matches(*re, h);
  }
  return count;
}

bool matches(const re2::RE2* re, std::string_view line) {
  const std::string_view h = head_of(line);
  return re && re2::RE2::PartialMatch(re2::StringPiece(h.data(), h.size()), *re);
}

bool blank(std::string_view line) { return vintrel_core::text::trim(line).empty(); }

std::string masked(std::string_view text, const TestSyntax& syntax) {
  std::vector<std::string> line_tokens = syntax.line_comment.value_or(std::vector<std::string>{"//"});
  std::erase_if(line_tokens, [](const std::string& t) { return t.empty(); });
  std::string open = "/*";
  std::string close = "*/";
  if (syntax.block_comment) {
    if (syntax.block_comment->size() == 2) {
      open = (*syntax.block_comment)[0];
      close = (*syntax.block_comment)[1];
    } else {
      open.clear();
    }
  }
  const bool blocks = !open.empty() && !close.empty();
  std::string out(text);
  std::size_t i = 0;
  auto blank_out = [&out](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to; ++k)
      if (out[k] != '\n') out[k] = ' ';
  };
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"' || c == '\'') {
      std::size_t k = i + 1;
      while (k < text.size() && text[k] != c && text[k] != '\n') k += text[k] == '\\' ? 2 : 1;
      i = std::min(k, text.size()) + 1;
      continue;
    }
    if (blocks && c == open[0] && text.substr(i).starts_with(open)) {
      const std::size_t end = text.find(close, i + open.size());
      const std::size_t stop = end == std::string_view::npos ? text.size() : end + close.size();
      blank_out(i, stop);
      i = stop;
      continue;
    }
    bool commented = false;
    for (const auto& token : line_tokens) {
      if (c != token[0] || !text.substr(i).starts_with(token)) continue;
      const std::size_t end = text.find('\n', i);
      const std::size_t stop = end == std::string_view::npos ? text.size() : end;
      blank_out(i, stop);
      i = stop;
      commented = true;
      break;
    }
    if (!commented) ++i;
  }
  return out;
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
  vintrel_core::parallel::in_pieces(patterns.size(), 1, ascii ? 1 : 8, [&](std::size_t, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i)
      if (patterns[i]) (void)patterns[i]->get(form);
  });
  // So are the sets of its lists.
  static const std::vector<std::string> none;
  for (const auto* list : {&syntax.test_markers, syntax.assertions ? &*syntax.assertions : &none,
                           syntax.skip ? &*syntax.skip : &none})
    (void)compiled(*list, form);
}

std::vector<TestCase> parse_by_syntax(std::string_view text, const TestSyntax& syntax) {
  std::vector<TestCase> out;
  if (text.empty()) return out;
  const std::string mask = masked(text, syntax);
  const std::string_view m(mask);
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
          classes->push_back(
              ClassAt{static_cast<std::size_t>(found[0].data() - m.data()) + found[0].size(), found[1]});
    }
    const auto after = std::upper_bound(classes->begin(), classes->end(), line_start,
                                        [](std::size_t at, const ClassAt& c) { return at < c.end; });
    if (after == classes->begin()) return std::nullopt;
    return std::prev(after)->name;
  };
  // The line of an offset: the number of line starts at or before it.
  const auto line_at = [&](std::size_t offset) {
    offset = std::min(offset, m.size());
    return detail::capped(static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), offset) - starts.begin()));
  };
  std::set<std::size_t> used;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!is_marker[i]) continue;
    std::optional<std::size_t> candidate;
    for (std::size_t k = i; k < lines.size() && k < i + kWindow; ++k) {
      if ((k > i && is_marker[k]) || matches(attribute_or_comment().get(form), lines[k]) || blank(lines[k]))
        continue;
      candidate = k;
      break;
    }
    if (!candidate || used.count(*candidate)) continue;
    const std::string_view line = head_of(lines[*candidate]);
    re2::StringPiece g[2];
    const auto* decl = declaration().get(form);
    if (!decl || !decl->Match(re2::StringPiece(line.data(), line.size()), 0, line.size(),
                              re2::RE2::UNANCHORED, g, 2))
      continue;
    used.insert(*candidate);
    std::string name(g[1].data(), g[1].size());
    const std::size_t paren = static_cast<std::size_t>(g[0].data() - m.data()) + g[0].size() - 1;
    const std::size_t close = closing_bracket(m, paren);
    std::size_t end = m.size() - 1;
    const std::size_t next = close + 1 < m.size() ? m.find_first_of(";{", close + 1) : std::string_view::npos;
    if (next != std::string_view::npos) end = m[next] == '{' ? closing_bracket(m, next) : next;
    const std::size_t line_start = starts[*candidate];
    if (const auto cls = class_before(line_start)) name = std::string(*cls) + "::" + name;
    const std::string_view masked_body = m.substr(line_start, end + 1 - line_start);
    std::size_t count = 0;
    for (std::string_view l : detail::split_lines(masked_body)) count += count_in(assertions, l);
    const std::size_t candidate_end = starts[*candidate] + lines[*candidate].size();
    const std::string skip_text =
        std::string(m.substr(starts[i], candidate_end - starts[i])) + "\n" + std::string(masked_body);
    bool skipped = false;
    for (std::string_view l : detail::split_lines(skip_text)) skipped = skipped || any_match(skips, l);
    TestCase t;
    t.name = std::move(name);
    t.body = collapse_whitespace(text.substr(line_start, end + 1 - line_start));
    t.framework = syntax.framework;
    t.line = detail::capped(i + 1);
    t.end_line = line_at(end);
    t.assertions = detail::capped(count);
    t.mark = skipped ? TestMark::Skip : TestMark::None;
    out.push_back(std::move(t));
  }
  return out;
}

}  // namespace vintrel_facts::testparse
