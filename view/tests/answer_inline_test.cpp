// The inline markup of answer texts: spans, references, pills, bold, code spans and the exact
// messages of malformed marks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "view/answer/inline.hpp"

namespace vintrel_view::answer::inline_text {
namespace {

// Gives the short name used in the expected strings. The value indexes the table unchecked, so an
// enumerator added to RefKind needs its word at the same position, or every later kind shows the
// wrong word.
const char* kind_word(RefKind k) {
  // The last two words, exec and fact, are missing from the kinds that the unknown-kind message
  // lists below. The table reaches them through bare marks such as X-2 and F-diff-3.
  static constexpr const char* words[] = {"beh",  "crit", "chg", "subj",  "rnote", "evi",  "node",
                                          "file", "line", "tab", "dstep", "q",     "exec", "fact"};
  return words[static_cast<int>(k)];
}

// The spans in a compact form: T(text) C(code) B(bold) R:kind(id|label) P:tone(label).
std::string show(const Parsed& p) {
  // A space goes between spans and none before the first, so two neighbouring text spans stay
  // visible as T(a) T(b) and are not mistaken for one.
  std::string out;
  for (const auto& s : p.spans) {
    if (!out.empty()) out += " ";
    // One branch per span type. A new type needs its own branch here, since an unmatched span
    // would add only its separator.
    if (auto* t = std::get_if<SpanText>(&s)) out += "T(" + t->text + ")";
    else if (auto* c = std::get_if<SpanCode>(&s)) out += "C(" + c->text + ")";
    else if (auto* b = std::get_if<SpanBold>(&s)) out += "B(" + b->text + ")";
    else if (auto* r = std::get_if<InlineRef>(&s))
      out += std::string("R:") + kind_word(r->kind) + "(" + r->id + (r->label ? "|" + *r->label : "") + ")";
    else if (auto* pl = std::get_if<SpanPill>(&s)) out += "P:" + pl->tone + "(" + pl->label + ")";
  }
  // An open bold mark is a flag of the whole parse, not a span or an error, so it is shown after
  // the spans.
  if (p.unclosed_bold) out += " [unclosed]";
  return out;
}

// One row: the text given to parse, its spans as show() prints them, and its messages.
struct Case {
  std::string input;
  std::string spans;
  // Compared as a whole vector, so the count and the order of the messages matter too.
  std::vector<std::string> errors;
};

TEST(InlineTest, SpansAndMessages) {
  // The rows pin the boundaries of a mark. A bare R-5 is not read after an ASCII letter (aR-5) but
  // is after é. A bare a.foo:3 stays text while x/a.foo:3 is a line reference. A malformed closed
  // mark becomes its own text span with one message, while an unclosed one stays inside the
  // surrounding text.
  const std::vector<Case> cases = {
      {"", "", {}},
      {"voir R-12 et X-2, F-diff-3. Q-1",
       "T(voir ) R:rnote(R-12) T( et ) R:exec(X-2) T(, ) R:fact(F-diff-3) T(. ) R:q(Q-1)",
       {}},
      {"F-a_.", "R:fact(F-a) T(_.)", {}},
      {"R-3x R-3- R-3: (R-4) aR-5 éR-6",
       "T(R-3x R-3- ) R:rnote(R-3) T(: \\() R:rnote(R-4) T() aR-5 é) R:rnote(R-6)",
       {}},
      {"src/a.ts:12-14 et a.ts:3 et a.foo:3 et x/a.foo:3",
       "R:line(src/a.ts:12-14) T( et ) R:line(a.ts:3) T( et a.foo:3 et ) R:line(x/a.foo:3)",
       {}},
      {"src/a.ts:12-x src/a.ts:12x 1/2.3:4", "R:line(src/a.ts:12) T(-x src/a.ts:12x 1/2.3:4)", {}},
      {"src/a.ts:3@base", "R:line(src/a.ts:3) T(@base)", {}},
      // A name beyond ASCII is one path, composed or with its accents apart: never the piece
      // after its last accent.
      {"voir docs/r\u00e9f\u00e9rence.md:3, \u00e9t\u00e9/a.ts:2 et r\u00e9sum\u00e9.md:1",
       "T(voir ) R:line(docs/r\u00e9f\u00e9rence.md:3) T(, ) R:line(\u00e9t\u00e9/a.ts:2) T( et ) "
       "R:line(r\u00e9sum\u00e9.md:1)",
       {}},
      {"docs/re\u0301fe\u0301rence.md:3 et \u00abR-6\u00bb et r\u00e9f.foo:3",
       "R:line(docs/re\u0301fe\u0301rence.md:3) T( et \u00ab) R:rnote(R-6) T(\u00bb et r\u00e9f.foo:3)",
       {}},
      {"[[ beh : login | le login ]]", "R:beh(login|le login)", {}},
      {"[[line:src/a.ts:1-2@base]]", "R:line(src/a.ts:1-2@base)", {}},
      {"[[tab:foo]]",
       "T([[tab:foo]])",
       {"`[[tab:foo]]`: `foo` is not a valid tab id: expected one of overview, code, behaviors, architecture, data, "
        "checks"}},
      {"[[q:Q-x]] [[rnote:R-]] [[node:g/]] [[line:a.ts]]",
       "T([[q:Q-x]]) T( ) T([[rnote:R-]]) T( ) T([[node:g/]]) T( ) T([[line:a.ts]])",
       {"`[[q:Q-x]]`: `Q-x` is not a valid q id: expected Q-<number>",
        "`[[rnote:R-]]`: `R-` is not a valid rnote id: expected R-<number>",
        "`[[node:g/]]`: `g/` is not a valid node id: expected graphId/nodeId",
        "`[[line:a.ts]]`: `a.ts` is not a valid line id: expected path:from, path:from-to or path:from-to@base"}},
      {"[[beh:a b]] [[beh]] [[foo:x]] [[beh: ]] [[beh:x| ]]",
       "T([[beh:a b]]) T( ) T([[beh]]) T( ) T([[foo:x]]) T( ) T([[beh: ]]) T( ) T([[beh:x| ]])",
       {"`[[beh:a b]]`: an id has no spaces", "`[[beh]]`: expected kind:id",
        "`[[foo:x]]`: unknown reference kind `foo` (kinds: beh, crit, chg, subj, rnote, evi, node, file, line, tab, "
        "dstep, q)",
        "`[[beh: ]]`: empty id", "`[[beh:x| ]]`: empty label after `|`"}},
      {"[[beh:x|" + std::string(40, 'e') + "]]", "R:beh(x|" + std::string(40, 'e') + ")", {}},
      {"[[beh:x|" + std::string(41, 'e') + "]]",
       "T([[beh:x|" + std::string(41, 'e') + "]])",
       {"`[[beh:x|" + std::string(41, 'e') + "]]`: label over 40 characters (41)"}},
      {"[[beh:**x**]] `[[beh:x]]`",
       "T([[beh:**x**]]) T( ) C([[beh:x]])",
       {"`[[beh:**x**]]`: inline marks cannot be nested in a reference"}},
      {"voir [[beh:login et [[crit",
       "T(voir [[beh:login et [[crit)",
       {"`[[` is never closed with `]]`", "`[[` is never closed with `]]`"}},
      {"{{ko: refusée }} {{bad:x}} {{ok}} {{bad:}} {{ok: }}",
       "P:ko(refusée) T( ) T({{bad:x}}) T( ) T({{ok}}) T( ) T({{bad:}}) T( ) T({{ok: }})",
       {"`{{bad:x}}`: unknown tone `bad` (tones: ok, ko, warn, info, neutral, ai)", "`{{ok}}`: expected tone:label",
        "`{{bad:}}`: unknown tone `bad` (tones: ok, ko, warn, info, neutral, ai)", "`{{ok: }}`: empty label"}},
      {"a {{ok", "T(a {{ok)", {"`{{` is never closed with `}}`"}},
      {"**30 min** ok **a", "B(30 min) T( ok **a) [unclosed]", {}},
      {"****", "T(****) [unclosed]", {}},
      {"``a`b`` `c", "C(a`b) T( `c)", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const Parsed p = parse(c.input);
    // A copy, because the loop below rewrites it in place. It ends because each replacement
    // removes a backslash.
    std::string want = c.spans;
    // "\\(" in the table stands for a parenthesis kept in a text span.
    for (std::size_t at; (at = want.find("\\(")) != std::string::npos;) want.replace(at, 2, "(");
    EXPECT_EQ(show(p), want);
    EXPECT_EQ(p.errors, c.errors);
  }
}

TEST(InlineTest, SizeGuard) {
  // One byte over the limit: the text comes back whole in a single span, with the size message
  // alone.
  const std::string over(8193, 'a');
  const Parsed p = parse(over);
  EXPECT_EQ(p.errors, std::vector<std::string>{"the text is over 8192 bytes: not read"});
  EXPECT_EQ(show(p), "T(" + over + ")");
  // 8190 letters and two asterisks make exactly 8192 bytes, which is still read. The open bold
  // flag proves it, because an unread text would not have set it.
  const Parsed exact = parse(std::string(8190, 'a') + "**");
  EXPECT_TRUE(exact.errors.empty());
  EXPECT_TRUE(exact.unclosed_bold);
}

TEST(InlineTest, PlainAndLineTargets) {
  // The plain form keeps the label of a reference or pill and drops the marks. R-3 has no label,
  // so its id stands in.
  EXPECT_EQ(parse("voir [[beh:x|le cas]], {{ok:fait}} et `code` R-3").plain(), "voir le cas, fait et code R-3");
  // A single line gives equal bounds, 3 and 3. The path ends at the last colon, so a:b.ts keeps
  // its own. A number past 4294967295 or a dash with nothing after it gives no target.
  const struct {
    const char* id;
    std::optional<LineTarget> want;
  } lines[] = {
      {"src/a.ts:3", LineTarget{"src/a.ts", 3, 3, false}},
      {"src/a.ts:3-9@base", LineTarget{"src/a.ts", 3, 9, true}},
      {"a:b.ts:4294967295", LineTarget{"a:b.ts", 4294967295u, 4294967295u, false}},
      {"a.ts:4294967296", std::nullopt},
      {"a.ts:3-", std::nullopt},
  };
  for (const auto& c : lines) {
    SCOPED_TRACE(c.id);
    // The outer parentheses are needed: the preprocessor would otherwise split the macro arguments
    // at the commas inside the braces.
    EXPECT_EQ((InlineRef{c.id, std::nullopt, RefKind::Line}.line()), c.want);
  }
  // The same id that would parse as a line gives nothing under another kind, so line() depends on
  // the kind and not only on the text.
  EXPECT_EQ((InlineRef{"a.ts:3", std::nullopt, RefKind::File}.line()), std::nullopt);
}

}  // namespace
}  // namespace vintrel_view::answer::inline_text
