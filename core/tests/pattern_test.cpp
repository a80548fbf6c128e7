#include "core/pattern.hpp"
#include "core/text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace vintrel_core::pattern {
namespace {

TEST(LiteralChoices, EachListHoldsATextOfEveryMatch) {
  using Choices = std::vector<std::vector<std::string>>;
  struct Case {
    std::string pattern;
    Choices choices;                   // sorted
    std::vector<std::string> matches;  // texts the pattern matches
  };
  const Case cases[] = {
      {"abc", {{"abc"}}, {"abc"}},
      {"ab?c", {{"a"}, {"c"}}, {"ac", "abc"}},
      // What follows a repeated byte comes after its last repetition.
      {"ab+c", {{"ab"}, {"c"}}, {"abbbc"}},
      {"ab{0,3}c", {{"a"}, {"c"}}, {"ac"}},
      {"ab{2}c", {{"ab"}, {"c"}}, {"abbc"}},
      {"ab*?c", {{"a"}, {"c"}}, {"ac"}},
      {"(?:foo|bar)baz", {{"bar", "foo"}, {"baz"}}, {"foobaz", "barbaz"}},
      {"(?:foo|ba)?x", {{"x"}}, {"x"}},
      {"(?m)^import\\s+x", {{"import"}, {"x"}}, {"import  x"}},
      {"a\\.b\\(", {{"a.b("}}, {"a.b("}},
      {"a\\bb|c", {{"a", "c"}}, {"c"}},
      {"[]a]x[^]b]y", {{"x"}, {"y"}}, {"]xay"}},
      {"x\\x{41}y\\p{Lu}z\\pLw", {{"w"}, {"x"}, {"y"}, {"z"}}, {"xAyBzCw"}},
      // A choice every branch has stays one of the whole.
      {"(?:from\\s+(?:lib)|import\\s+(?:lib))", {{"from", "import"}, {"lib"}}, {"from lib", "import lib"}},
      {"(?P<n>ab)c", {{"ab"}, {"c"}}, {"abc"}},
      // No choice: a branch without a literal, case folded, optional, unread or beyond ASCII.
      {"(?:a|\\w)", {}, {"b"}},
      {"(?i)abc", {}, {"ABC"}},
      {"a(?i:b)", {}, {"aB"}},
      {"\\Qab\\E", {}, {"ab"}},
      {"a*", {}, {""}},
      {"a{", {}, {"a{"}},
      {"x\xC3\xA9?", {{"x"}}, {"x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    Choices got = literal_choices(c.pattern);
    for (auto& choice : got) std::sort(choice.begin(), choice.end());
    std::sort(got.begin(), got.end());
    got.erase(std::unique(got.begin(), got.end()), got.end());
    EXPECT_EQ(got, c.choices);
    const re2::RE2 re(c.pattern);
    ASSERT_TRUE(re.ok()) << re.error();
    for (const auto& m : c.matches) {
      EXPECT_TRUE(re2::RE2::PartialMatch(m, re)) << m;
      for (const auto& choice : got)
        EXPECT_TRUE(std::any_of(choice.begin(), choice.end(), [&](const std::string& t) {
          return m.find(t) != std::string::npos;
        })) << m;
    }
  }
}

TEST(UnicodeClasses, RewritesOnlyTheClassEscapes) {
  const std::string word = "\\pL\\pM\\p{Nd}\\p{Pc}";
  const std::pair<const char*, std::string> cases[] = {
      {"\\d+", "\\p{Nd}+"},
      {"\\D", "\\P{Nd}"},
      {"[\\d_]", "[\\p{Nd}_]"},
      {"\\w", "[" + word + "]"},
      {"\\W", "[^" + word + "]"},
      {"[^\\w$>:.]", "[^" + word + "$>:.]"},
      {"[]\\d]", "[]\\p{Nd}]"},
      {"[^]\\d]", "[^]\\p{Nd}]"},
      {"[[:alpha:]\\d]", "[[:alpha:]\\p{Nd}]"},
      {"\\Q\\d\\E\\d", "\\Q\\d\\E\\p{Nd}"},
      {"\\\\d", "\\\\d"},
      {"\\pL\\p{Greek}\\x{41}\\x41\\bé\\é", "\\pL\\p{Greek}\\x{41}\\x41\\bé\\é"},
      {"[d]w s", "[d]w s"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(unicode_classes(in), want) << in;
  // \s inside and outside brackets: the White_Space characters, no-break space among them.
  const std::string s = unicode_classes("\\s");
  EXPECT_EQ(s.front(), '[');
  EXPECT_NE(s.find("\\x{A0}"), std::string::npos) << s;
  EXPECT_NE(s.find("\\x{3000}"), std::string::npos) << s;
}

// In a text of ASCII only, the ASCII members of the Unicode classes match just as the classes
// do: each escape alone and in brackets (negated, followed by a "-", case-folded), against every
// ASCII character and a few texts; and a text beyond ASCII is left to the Unicode form.
TEST(UnicodeClasses, TheirAsciiMembersMatchTheSameInAsciiTexts) {
  const char* patterns[] = {
      "\\d",
      "\\D",
      "\\s",
      "\\S",
      "\\w",
      "\\W",
      "[\\d]",
      "[^\\d]",
      "[\\D]",
      "[\\s]",
      "[^\\s]",
      "[\\S]",
      "[\\w]",
      "[^\\w]",
      "[\\W]",
      "[\\w-]",
      "[\\d-]",
      "[\\s-]",
      "[\\W-z]",
      "[\\w-z]",
      "[\\d-z]",
      "[\\D-z]",
      "[^\\w.-]",
      "[\\D-]",
      "(?i)[\\w]",
      "(?i)\\W",
      "\\bclass\\s+([A-Za-z_]\\w*)",
      "^\\s*(?:#|//)",
      "\\$this->assert\\w+\\s*\\(",
  };
  std::vector<std::string> texts;
  for (int c = 0; c < 128; ++c) texts.emplace_back(1, static_cast<char>(c));
  texts.insert(texts.end(), {"", "class Foo_1 {", "  // note", "$this->assertSame (", "a-b", "\t\v\f\r\n "});
  for (const char* p : patterns) {
    auto unicode = compile_re2(p);
    auto ascii = compile_re2(p, re2_options(), Classes::UnicodeAscii);
    ASSERT_TRUE(unicode.ok()) << p << ": " << unicode.error();
    ASSERT_TRUE(ascii.ok()) << p << ": " << ascii.error();
    for (const auto& t : texts) {
      const re2::StringPiece text(t.data(), t.size());
      EXPECT_EQ(re2::RE2::PartialMatch(text, *ascii.value()), re2::RE2::PartialMatch(text, *unicode.value()))
          << p << " on character " << (t.size() == 1 ? std::to_string(static_cast<int>(t[0])) : "\"" + t + "\"");
    }
  }
  // Beyond ASCII the forms part: only the Unicode one takes a no-break space or a letter é.
  auto ascii_space = compile_re2("^\\s$", re2_options(), Classes::UnicodeAscii);
  auto ascii_word = compile_re2("^\\w$", re2_options(), Classes::UnicodeAscii);
  ASSERT_TRUE(ascii_space.ok() && ascii_word.ok());
  EXPECT_FALSE(re2::RE2::PartialMatch("\xC2\xA0", *ascii_space.value()));
  EXPECT_FALSE(re2::RE2::PartialMatch("\xC3\xA9", *ascii_word.value()));
  // A pattern that does not compile fails in both forms.
  EXPECT_FALSE(compile_re2("[\\w", re2_options(), Classes::UnicodeAscii).ok());
}

// In a text whose characters beyond ASCII are known, classes holding only those of them match
// just as the Unicode classes do: each escape alone and in brackets, negated, case-folded,
// against each character of such texts (letters of every case, marks, digits beyond ASCII,
// spaces, symbols with case, connector punctuation, an emoji) and the texts themselves.
TEST(UnicodeClasses, TheirMembersInATextMatchTheSameThere) {
  const char* patterns[] = {
      "\\d",
      "\\D",
      "\\s",
      "\\S",
      "\\w",
      "\\W",
      "[\\d]",
      "[^\\d]",
      "[\\D]",
      "[^\\D]",
      "[\\s]",
      "[^\\s]",
      "[\\S]",
      "[\\w]",
      "[^\\w]",
      "[\\W]",
      "[^\\W]",
      "[\\w-]",
      "[\\W-z]",
      "[\\d-z]",
      "[\\D-]",
      "[^\\w.-]",
      "(?i)[\\w]",
      "(?i)\\W",
      "(?i)[^\\w]",
      "(?i)\\w",
      "(?i)[^\\s\\d]",
      "^\\w+$",
      "\\bclass\\s+([A-Za-z_]\\w*)",
      "\\$this->assert\\w+\\s*\\(",
  };
  const std::vector<std::string> samples = {"caf\xC3\xA9",
                                            "\xC3\x89t\xC3\xA9",
                                            "Stra\xC3\x9F"
                                            "e",
                                            "\xE2\x84\xAA",
                                            "a\xC2\xA0"
                                            "b",
                                            "\xE3\x80\x80",
                                            "\xD9\xA3",
                                            "e\xCC\x81",
                                            "\xC7\x85",
                                            "\xE2\x92\xB6\xE2\x93\x90",
                                            "\xE2\x85\xAB",
                                            "a\xE2\x80\xBF"
                                            "b",
                                            "\xF0\x9F\x98\x80",
                                            "\xE4\xB8\xAD\xE6\x96\x87",
                                            "\xC4\xB1\xC5\xBF",
                                            "x\xE2\x80\xA8y",
                                            "\xE2\x84\xA6",
                                            "$this->assert\xC3\x89gal (",
                                            "class \xC3\x89l\xC3\xA8ve_1 {"};
  std::string all;
  for (const auto& t : samples) all += t + " ";
  const auto chars = chars_beyond_ascii(all, 256);
  ASSERT_TRUE(chars.has_value());
  std::vector<std::string> texts = samples;
  for (const char32_t c : *chars) {
    std::string one;
    vintrel_core::text::append_utf8(one, c);
    texts.push_back(one);
  }
  for (int c = 0; c < 128; ++c) texts.emplace_back(1, static_cast<char>(c));
  for (const char* p : patterns) {
    auto unicode = compile_re2(p);
    auto within = compile_re2_within(p, *chars);
    ASSERT_TRUE(unicode.ok()) << p << ": " << unicode.error();
    ASSERT_TRUE(within.ok()) << p << ": " << within.error();
    for (const auto& t : texts) {
      const re2::StringPiece text(t.data(), t.size());
      EXPECT_EQ(re2::RE2::PartialMatch(text, *within.value()), re2::RE2::PartialMatch(text, *unicode.value()))
          << p << " on \"" << t << "\"";
    }
  }
  // The classes' own tables read at build time hold what the library's classes hold, over the
  // whole range of code points (a sample of every plane, each character its own text).
  std::u32string spread;
  for (char32_t c = 0x80; c < 0x110000; c += 97)
    if (c < 0xD800 || c > 0xDFFF) spread.push_back(c);
  for (const char* p : {"\\w", "\\W", "\\d", "\\D", "\\s", "\\S"}) {
    auto unicode = compile_re2(p);
    auto within = compile_re2_within(p, spread);
    ASSERT_TRUE(unicode.ok() && within.ok()) << p;
    for (const char32_t c : spread) {
      std::string one;
      vintrel_core::text::append_utf8(one, c);
      const re2::StringPiece text(one.data(), one.size());
      ASSERT_EQ(re2::RE2::FullMatch(text, *within.value()), re2::RE2::FullMatch(text, *unicode.value()))
          << p << " on U+" << std::hex << static_cast<unsigned>(c);
    }
  }
  // The characters of a text: beyond ASCII, each once, in order; none for a text that is not
  // UTF-8 or has too many of them.
  EXPECT_EQ(chars_beyond_ascii("plain", 4), std::u32string());
  EXPECT_EQ(chars_beyond_ascii("\xC3\xA9t\xC3\xA9 \xC3\x80", 4), (std::u32string{U'\u00C0', U'\u00E9'}));
  EXPECT_FALSE(chars_beyond_ascii("\xC3\xA9\xC3\x80", 1).has_value());
  EXPECT_FALSE(chars_beyond_ascii("a\xFFz", 4).has_value());
  // A pattern that does not compile fails as written.
  const auto bad = compile_re2_within("[\\w", *chars);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), compile_re2("[\\w").error());
}

std::string found(Regex::Found f) {
  switch (f) {
    case Regex::Found::Yes: return "yes";
    case Regex::Found::No: return "no";
    case Regex::Found::GaveUp: return "gave up";
  }
  return "";
}

TEST(Regex, ClassesAndBoundariesAreUnicode) {
  struct Case {
    const char* pattern;
    std::string text;
    const char* want;
  };
  const Case cases[] = {
      {"\\d", "٣", "yes"},  // ARABIC-INDIC DIGIT THREE
      {"\\d", "x", "no"},
      {"^\\D$", "٣", "no"},
      {"\\s", "a\u00A0b", "yes"},  // no-break space
      {"\\s", "\u2003", "yes"},
      {"\\s", "\u200B", "no"},  // zero-width space is not White_Space
      {"^\\S+$", "a\u00A0b", "no"},
      {"^\\w+$", "été_x1", "yes"},
      {"^\\w+$", "e\u0301", "yes"},  // a combining mark
      {"^\\w$", "\u203F", "yes"},    // connector punctuation
      {"^\\w$", "-", "no"},
      {"[^\\w]", "é", "no"},
      {"[\\W]", "é", "no"},
      {"[\\W]", "-", "yes"},
      {"[\\S]", " ", "no"},
      {"^[\\s-]$", "-", "yes"},
      {"^[\\s-]$", "x", "no"},
      {"\\bFIXME\\b", "éFIXME", "no"},
      {"\\bFIXME\\b", "FIXMEé", "no"},
      {"\\bFIXME\\b", "_FIXME", "no"},
      {"\\bFIXME\\b", "// FIXME later", "yes"},
      {"\\bFIXME\\b", "\u00A0FIXME", "yes"},
      {"\\bFIXME\\b", "FIXME", "yes"},
      {"(?i)\\bfixme\\b", "FIXME", "yes"},
      {"\\Bx", "ax", "yes"},
      {"\\Bx", " x", "no"},
      {"\\ba\\vb", "a\vb", "yes"},  // \v is the vertical tab on both engines
      {"\\ba\\vb", "a\nb", "no"},
      {"\\bend$", "the end\n", "no"},
      {"end$", "the end\n", "no"},
      {"\\bx\\b", "\xff x \xff", "yes"},
      {"\\b\\d\\b", "a ٣ b", "yes"},
  };
  for (const auto& c : cases) {
    auto re = Regex::compile(c.pattern);
    ASSERT_TRUE(re.ok()) << c.pattern << ": " << re.error();
    EXPECT_EQ(found(re->search(c.text)), c.want) << c.pattern << " on " << c.text;
  }
}

TEST(Regex, BacktrackingIsBoundedAndReported) {
  auto re = Regex::compile("\\b(a|aa)+$");
  ASSERT_TRUE(re.ok()) << re.error();
  EXPECT_EQ(found(re->search(std::string(5000, 'a') + "b")), "gave up");
  EXPECT_EQ(found(re->search("aaa")), "yes");
  // Without a boundary the linear-time engine answers whatever the text.
  auto linear = Regex::compile("(a|aa)+$");
  ASSERT_TRUE(linear.ok());
  EXPECT_EQ(found(linear->search(std::string(5000, 'a') + "b")), "no");
}

TEST(Regex, SearchesAfterAGiveUpAndOnSeveralThreadsAnswerAsAlone) {
  auto boundary = Regex::compile("\\bFIXME\\b");
  auto bounded = Regex::compile("\\b(a|aa)+$");
  ASSERT_TRUE(boundary.ok() && bounded.ok());
  const std::string long_a = std::string(5000, 'a') + "b";
  std::vector<std::string> answers(4);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < answers.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        answers[t] += found(boundary->search(i % 2 ? "// FIXME now" : "éFIXME"));
        answers[t] += found(bounded->search(i % 3 ? "aaa" : long_a));
        answers[t] += ",";
      }
    });
  }
  for (auto& th : threads) th.join();
  std::string alone;
  for (int i = 0; i < 50; ++i) alone += std::string(i % 2 ? "yes" : "no") + (i % 3 ? "yes" : "gave up") + ",";
  for (const auto& a : answers) EXPECT_EQ(a, alone);
}

TEST(Regex, ErrorsNameThePatternAsWritten) {
  const std::pair<const char*, const char*> cases[] = {
      {"(", "missing ): ("},
      {"\\d(", "missing ): \\d("},
      {"\\b(a)\\1", "invalid escape sequence: \\1"},
      {"(?=x)\\b", "invalid perl operator: (?="},
  };
  for (const auto& [pattern, want] : cases) {
    auto re = Regex::compile(pattern);
    ASSERT_FALSE(re.ok()) << pattern;
    EXPECT_EQ(re.error(), want) << pattern;
  }
  // The memory cap holds for every pattern.
  auto big = compile_re2("(\\w{100}){100}", re2_options(1 << 20));
  EXPECT_FALSE(big.ok());
}

}  // namespace
}  // namespace vintrel_core::pattern
