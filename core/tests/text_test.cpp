#include "core/text.hpp"
#include "core/json.hpp"

#include <gtest/gtest.h>

namespace text = vintrel_core::text;

TEST(Text, LossyDecodingReplacesEachIllFormedPart) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::string r = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"\xC3", r},
      {"\xE2\x82", r},  // torn three-byte sequence: one replacement
      {"\xE2\x82z", r + "z"},
      {"\xED\xA0\x80", r + r + r},          // a surrogate is not UTF-8
      {"\xC0\xAF", r + r},                  // overlong form
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xF0\x9F\x98", r},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {std::string("nul\0ok", 6), std::string("nul\0ok", 6)},
      // ill-formed bytes after and between long ASCII runs
      {"0123456789abcdef\xFF"
       "0123456789abcdef",
       "0123456789abcdef" + r + "0123456789abcdef"},
      {"01234567\xC3\xA9"
       "89abcdefghij\xE2\x82",
       "01234567\xC3\xA9"
       "89abcdefghij" +
           r},
      {"abcdefgh\x80", "abcdefgh" + r},
      // binary-like: ill-formed bytes side by side, before, between and after valid runs
      {"\xFF\xFE"
       "0123456789abcdef\xC3\xA9\x80\x80\xE2\x82\xAC\xF8",
       r + r + "0123456789abcdef\xC3\xA9" + r + r + "\xE2\x82\xAC" + r},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(text::to_utf8_lossy(c.in), c.out);
    EXPECT_EQ(text::is_utf8(c.in), c.in == c.out);
  }
}

TEST(Text, AnIllFormedByteIsFoundAtAnyPlaceInALongText) {
  // Each place of the first and second blocks of eight bytes, and the last bytes.
  const std::string ascii(26, 'a');
  for (std::size_t at = 0; at < ascii.size(); ++at) {
    SCOPED_TRACE(at);
    std::string bad = ascii;
    bad[at] = '\xFF';
    EXPECT_EQ(text::valid_up_to(bad), at);
    EXPECT_FALSE(text::is_utf8(bad));
    std::string good = ascii;
    good.replace(at, 1, "\xC3\xA9");
    EXPECT_TRUE(text::is_utf8(good));
    EXPECT_EQ(text::valid_up_to(good.substr(0, at + 1)), at);  // torn at its end
  }
}

TEST(Text, AByteBeyondAsciiIsFoundAtAnyPlaceOfAnyLength) {
  // Texts shorter than eight bytes, of whole blocks of eight and of blocks and a rest, whose last
  // eight bytes are read again.
  for (std::size_t n = 0; n <= 26; ++n) {
    SCOPED_TRACE(n);
    const std::string ascii(n, 'a');
    EXPECT_TRUE(text::is_ascii(ascii));
    for (std::size_t at = 0; at < n; ++at) {
      std::string bad = ascii;
      bad[at] = '\x80';
      EXPECT_FALSE(text::is_ascii(bad)) << at;
      EXPECT_FALSE(text::is_ascii(std::string_view(bad).substr(at))) << at;
      EXPECT_TRUE(text::is_ascii(std::string_view(bad).substr(0, at))) << at;
    }
  }
}

TEST(Text, FindBytesAnswersAsFindAtEveryPlaceAndStart) {
  // Needles of one to seventeen bytes at each place of texts up to 110 bytes (so within, across
  // and after the blocks searched at once), near misses that share the first and last bytes, and
  // every start.
  const std::string needles[] = {
      "x", "xy", "xay", "TODO(", "console.log", "abcdefghijklmnopq", std::string("\xFF\0", 2)};
  for (const std::string& needle : needles)
    for (std::size_t size = 0; size <= 110; ++size)
      for (std::size_t at = 0; at + needle.size() <= size; at += 3) {
        std::string hay(size, 'a');
        if (needle.size() > 2 && at + 2 * needle.size() + 1 <= size) {
          hay[at + needle.size() + 1] = needle.front();  // the near miss after the needle
          hay[at + 2 * needle.size()] = needle.back();
        }
        hay.replace(at, needle.size(), needle);
        for (std::size_t from = 0; from <= size + 1; ++from) {
          SCOPED_TRACE(needle + " in " + std::to_string(size) + " bytes at " + std::to_string(at) + " from " +
                       std::to_string(from));
          ASSERT_EQ(text::find_bytes(hay, needle, from), std::string_view(hay).find(needle, from));
        }
      }
  EXPECT_EQ(text::find_bytes("abc", "", 3), 3u);
  EXPECT_EQ(text::find_bytes("abc", "", 4), std::string_view::npos);
  EXPECT_EQ(text::find_bytes("", "a"), std::string_view::npos);
}

TEST(Text, CountsScalarValuesNotBytes) {
  EXPECT_EQ(text::char_count(""), 0u);
  EXPECT_EQ(text::char_count("\xC3\xA9t\xC3\xA9"), 3u);
  EXPECT_EQ(text::char_count("\xF0\x9F\x98\x80!"), 2u);
  EXPECT_EQ(text::byte_offset_of_char("\xC3\xA9t\xC3\xA9", 2), 3u);
}

TEST(Text, ByteOffsetOfACharacterAfterASCIIAndOtherBytes) {
  const std::string ascii(700, 'a');
  const struct {
    std::string text;
    std::size_t chars;
    std::size_t offset;
  } cases[] = {
      {"", 5, 0},
      {"abc", 2, 2},
      {"abc", 9, 3},
      {ascii, 600, 600},
      {ascii + "\xE2\x82\xAC", 701, 703},
      {"ab\xC3\xA9"
       "cd",
       3, 4},
      {"ab\xC3\xA9"
       "cd",
       4, 5},
      {"a\xFF"
       "b",
       2, 2},               // an ill-formed byte is one character
      {"a\xE2\x82", 2, 3},  // so is a sequence torn at the end
      {"\xF0\x9F\x98\x80" + ascii, 3, 6},
  };
  for (const auto& c : cases)
    EXPECT_EQ(text::byte_offset_of_char(c.text, c.chars), c.offset) << c.text.size() << " " << c.chars;
}

TEST(Text, FloorCharBoundaryNeverSplitsASequence) {
  const std::string s =
      "a\xE2\x82\xAC"
      "b";  // a € b
  EXPECT_EQ(text::floor_char_boundary(s, 0), 0u);
  EXPECT_EQ(text::floor_char_boundary(s, 1), 1u);
  EXPECT_EQ(text::floor_char_boundary(s, 2), 1u);
  EXPECT_EQ(text::floor_char_boundary(s, 3), 1u);
  EXPECT_EQ(text::floor_char_boundary(s, 4), 4u);
  EXPECT_EQ(text::floor_char_boundary(s, 99), s.size());
}

TEST(Text, Clip) {
  const std::string ten = "abcdefghij";
  const std::string dots = "\xE2\x80\xA6";
  struct Case {
    std::string in;
    std::size_t max;
    text::Ellipsis mode;
    std::string out;
  };
  const Case cases[] = {
      {ten, 10, text::Ellipsis::Within, ten},
      {ten, 5, text::Ellipsis::Within, "abcd" + dots},
      {ten, 5, text::Ellipsis::Beyond, "abcde" + dots},
      {ten, 0, text::Ellipsis::Within, dots},
      {ten, 1, text::Ellipsis::Within, dots},
      {"\xC3\xA9\xC3\xA9\xC3\xA9", 3, text::Ellipsis::Within, "\xC3\xA9\xC3\xA9\xC3\xA9"},
      {"\xC3\xA9\xC3\xA9\xC3\xA9", 2, text::Ellipsis::Within, "\xC3\xA9" + dots},
      {"\xC3\xA9\xC3\xA9\xC3\xA9", 2, text::Ellipsis::Beyond, "\xC3\xA9\xC3\xA9" + dots},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::clip(c.in, c.max, c.mode), c.out) << c.in << " " << c.max;
  }
}

TEST(Text, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(text::trim("  a b \t\n"), "a b");
  EXPECT_EQ(text::trim("\xC2\xA0x\xE3\x80\x80"), "x");      // no-break space, ideographic space
  EXPECT_EQ(text::trim("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");  // zero-width space is not White_Space
  EXPECT_EQ(text::trim(" \n "), "");
  // The end, whatever comes before it: Unicode white space before ASCII white space, bytes that
  // are no character, a sequence cut short by a space.
  EXPECT_EQ(text::trim("x\xE3\x80\x80 \t"), "x");
  EXPECT_EQ(text::trim("x \xFF "), "x \xFF");
  EXPECT_EQ(text::trim("x\xE3\x80 "), "x\xE3\x80");
  EXPECT_EQ(text::trim("\xC2\xA0\xC2\xA0"), "");
}

// Names that are not UTF-8 become text that still tells them apart, and the text gives back the
// name; a well-formed name is left alone.
TEST(Text, NameTextKeepsDistinctNamesDistinct) {
  struct Case {
    std::string name;
    std::string text;
  };
  const std::string r = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"", ""},
      {"src/a.ts", "src/a.ts"},
      {"caf\xC3\xA9/\xE6\x97\xA5.md", "caf\xC3\xA9/\xE6\x97\xA5.md"},
      {"new\nline\t.txt", "new\nline\t.txt"},
      {"x\xFF.txt", "x" + r + "ff.txt"},
      {"x\xFE.txt", "x" + r + "fe.txt"},
      {"x" + r + ".txt", "x" + r + "00.txt"},  // a replacement character of the name itself
      {"x" + r + "ff.txt", "x" + r + "00ff.txt"},
      {"\xC3", r + "c3"},  // a sequence cut short
      {"\xE2\x82z", r + "e2" + r + "82z"},
      {"\xC0\xAF", r + "c0" + r + "af"},  // overlong
      {"dir\xFF/\xC3\xA9\x80", "dir" + r + "ff/\xC3\xA9" + r + "80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text::name_text(c.name), c.text);
    EXPECT_TRUE(text::is_utf8(text::name_text(c.name)));
    EXPECT_EQ(text::name_bytes(c.text), c.name);
  }
  for (const auto& a : cases) {
    for (const auto& b : cases) {
      if (a.name != b.name) {
        EXPECT_NE(text::name_text(a.name), text::name_text(b.name));
      }
    }
  }
}

TEST(Text, JoinPutsTheSeparatorBetweenEachTwoItems) {
  const struct {
    std::vector<std::string> items;
    const char* sep;
    const char* joined;
  } cases[] = {
      {{}, ", ", ""},
      {{"a"}, ", ", "a"},
      {{"a", "b", "c"}, ", ", "a, b, c"},
      // Empty items keep their separators: the count of items can be read back.
      {{"", "b"}, ";", ";b"},
      {{"a", ""}, ";", "a;"},
      {{"", ""}, "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(vintrel_core::text::join(c.items, c.sep), c.joined) << c.joined;
  const std::vector<std::string_view> views = {"x", "y"};
  EXPECT_EQ(vintrel_core::text::join(views, "/"), "x/y");
}

TEST(Text, PercentDecodingKeepsOrRefusesAnEscapeWithoutTwoHexDigits) {
  const struct {
    const char* in;
    const char* lenient;
    std::optional<std::string> strict;
  } cases[] = {
      {"p%40ss", "p@ss", "p@ss"},
      {"%2f%2F", "//", "//"},
      {"plain", "plain", "plain"},
      {"", "", ""},
      // An escape cut at the end, or with a digit that is not hexadecimal.
      {"100%", "100%", std::nullopt},
      {"a%4", "a%4", std::nullopt},
      {"%G1x", "%G1x", std::nullopt},
      // Decoded bytes are bytes: no UTF-8 check here.
      {"%ff", "\xff", "\xff"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::percent_decode(c.in), c.lenient) << c.in;
    EXPECT_EQ(text::percent_decode_strict(c.in), c.strict) << c.in;
  }
}

TEST(Text, JoinFromTextLeavesOutOnlyTheLeadingEmptyItems) {
  const struct {
    std::vector<std::string> items;
    const char* joined;
  } cases[] = {
      {{}, ""}, {{"", ""}, ""}, {{"", "a"}, "a"}, {{"", "a", "", "b"}, "a, , b"}, {{"a", ""}, "a, "},
  };
  for (const auto& c : cases)
    EXPECT_EQ(vintrel_core::text::join_from_text(c.items, ", "), c.joined)
        << "items: " << vintrel_core::text::join(c.items, "|");
}

// ASCII lowering leaves every byte past A-Z alone, whatever the locale; the Unicode mappings are
// the full ones of the root locale, where one character may become several.
TEST(Text, CaseMappings) {
  EXPECT_EQ(text::ascii_lower("Src/\xC3\x89TAT.Yml"), "src/\xC3\x89tat.yml");
  EXPECT_EQ(text::ascii_lower('Q'), 'q');
  EXPECT_EQ(text::ascii_lower('@'), '@');
  EXPECT_EQ(text::ascii_lower('['), '[');
  EXPECT_EQ(text::upper("stra\u00dfe-removed"), "STRASSE-REMOVED");
  EXPECT_EQ(text::upper("field_d\u00e9l\u00e9t\u00e9"), "FIELD_D\u00c9L\u00c9T\u00c9");
  EXPECT_EQ(text::lower("\u00c9MILE /Checkout"), "\u00e9mile /checkout");
  EXPECT_EQ(text::lower("I\u0130"), "ii\u0307");
  EXPECT_EQ(text::lower(""), "");
  EXPECT_EQ(text::lower("a\xFF"), "a\uFFFD");
}

// Names written in any case style give the same words; a capital after a digit starts a word,
// and so does the last of several capitals before a small letter.
TEST(Text, IdentifierWords) {
  using W = std::vector<std::string>;
  const struct {
    const char* in;
    W words;
  } rows[] = {
      {"parsesDates", {"parses", "dates"}},
      {"parses_dates", {"parses", "dates"}},
      {"parses-dates", {"parses", "dates"}},
      {"TEST_ASSERT_NOT_NULL", {"test", "assert", "not", "null"}},
      {"XCTAssertNotNil", {"xct", "assert", "not", "nil"}},
      {"readsV2Format", {"reads", "v2", "format"}},
      {"assert_ne!", {"assert", "ne"}},
      {"test_caf\u00e9Cr\u00e8me", {"test", "caf\u00e9", "cr\u00e8me"}},
      {"  __ ", {}},
  };
  for (const auto& r : rows) EXPECT_EQ(text::identifier_words(r.in), r.words) << r.in;
}

namespace {

// What reaches a terminal: control characters and bytes outside well-formed UTF-8 are shown as
// escapes, newline, tab and every other character pass as they are, and a character split
// between two pieces is still seen.
TEST(Text, VisibleShowsControlCharactersAndPassesTheRest) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"plain text\n\twith tab", "plain text\n\twith tab"},
      {"\x1b]0;owned\x07\x1b[31mred", "\\x1b]0;owned\\x07\\x1b[31mred"},
      {"a\rb\bc\x7f", "a\\x0db\\x08c\\x7f"},
      {std::string("nul\0!", 5), "nul\\x00!"},
      {"\xc2\x9b"
       "31m and \xc2\x85",
       "\\u009b31m and \\u0085"},
      {"caf\xc3\xa9 \xc2\xa0 \xe2\x82\xac \xf0\x9f\x98\x80 \xe2\x80\x8d \xe2\x80\xaf \xe2\x81\xa5 \xd8\x9b",
       "caf\xc3\xa9 \xc2\xa0 \xe2\x82\xac \xf0\x9f\x98\x80 \xe2\x80\x8d \xe2\x80\xaf \xe2\x81\xa5 \xd8\x9b"},
      // The bidirectional controls, which make a line read in another order than it is shown
      // (an "access level" test that seems to close a comment but does not).
      {"/*\xe2\x80\xae } \xe2\x81\xa6if (admin)\xe2\x81\xa9 \xe2\x81\xa6 begin*/",
       "/*\\u202e } \\u2066if (admin)\\u2069 \\u2066 begin*/"},
      {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad \xe2\x81\xa7\xe2\x81\xa8 \xe2\x80\x8e\xe2\x80\x8f \xd8\x9c",
       "\\u202a\\u202b\\u202c\\u202d \\u2067\\u2068 \\u200e\\u200f \\u061c"},
      // Bytes outside a well-formed sequence: a terminal of single bytes takes 0x80 to 0x9F for
      // C1 controls.
      {"raw \x9b"
       "2K \xff\xfe \x80",
       "raw \\x9b2K \\xff\\xfe \\x80"},
      {"end \xc2", "end \\xc2"},
      {"\xc2\xc2\x9b", "\\xc2\\u009b"},
      {"overlong \xc0\xaf \xe0\x80\xaf", "overlong \\xc0\\xaf \\xe0\\x80\\xaf"},
      {"surrogate \xed\xa0\x80 beyond \xf4\x90\x80\x80", "surrogate \\xed\\xa0\\x80 beyond \\xf4\\x90\\x80\\x80"},
      {"cut \xe2\x80\n", "cut \\xe2\\x80\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vintrel_core::text::visible(c.in), c.out) << c.in;
    // The same text in pieces of one byte.
    vintrel_core::text::Visible shown;
    std::string out;
    for (const char ch : c.in) shown.add(std::string_view(&ch, 1), out);
    shown.finish(out);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

// A text within one line of a printout: its newlines are shown too, so that it cannot begin a
// line of its own.
TEST(Text, VisibleLineKeepsTheTextOnItsLine) {
  using vintrel_core::text::Visible;
  EXPECT_EQ(vintrel_core::text::visible("a\n  ok forged\tline\r\x1b[2J\xc2\x9b", Visible::Form::Line),
            "a\\x0a  ok forged\tline\\x0d\\x1b[2J\\u009b");
  EXPECT_EQ(vintrel_core::text::visible("a\nb"), "a\nb") << "a printout's own lines pass";
}

// JSON bound for a terminal: DEL and C1, which its writer leaves as they are, become escapes that
// read back as the same characters; the layout and everything else pass.
TEST(Text, VisibleJsonEscapesWhatItsWriterLeaves) {
  using vintrel_core::text::Visible;
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"{\n  \"a\": \"\\u001b[2J\"\r\n}", "{\n  \"a\": \"\\u001b[2J\"\r\n}"},
      {"[\"\xc2\x9b"
       "2K \xc2\x9d"
       "0;owned\xc2\x9c \x7f\"]",
       "[\"\\u009b2K \\u009d0;owned\\u009c \\u007f\"]"},
      {"[\"caf\xc3\xa9 \xc2\xa0 \xe2\x80\x8d \xf0\x9f\x98\x80\"]",
       "[\"caf\xc3\xa9 \xc2\xa0 \xe2\x80\x8d \xf0\x9f\x98\x80\"]"},
      {"[\"\xe2\x80\xae\xe2\x81\xa6x\xe2\x81\xa9\"]", "[\"\\u202e\\u2066x\\u2069\"]"},
  };
  for (const auto& c : cases) {
    for (const std::size_t step : {c.in.size(), std::size_t{1}}) {
      Visible shown(Visible::Form::Json);
      std::string out;
      for (std::size_t at = 0; at < c.in.size(); at += step) shown.add(std::string_view(c.in).substr(at, step), out);
      shown.finish(out);
      EXPECT_EQ(out, c.out) << c.in << " in pieces of " << step;
      const auto in = vintrel_core::json::parse(c.in);
      const auto back = vintrel_core::json::parse(out);
      ASSERT_TRUE(in && back) << out;
      EXPECT_EQ(*back, *in) << "the shown JSON reads back as the same value: " << out;
    }
  }
}

}  // namespace

// Canonical composition: decomposed letters composed, composed text and ill-formed bytes kept.
TEST(Text, ComposedWritesEachLetterInItsComposedForm) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"cafe\xCC\x81", "caf\xC3\xA9"},  // e + U+0301
      {"caf\xC3\xA9", "caf\xC3\xA9"},   // already composed
      {"A\xCC\x8A"
       "B",
       "\xC3\x85"
       "B"},                                         // A + ring above
      {"\xE1\x84\x80\xE1\x85\xA1", "\xEA\xB0\x80"},  // Hangul jamo
      {"x\xFF"
       "e\xCC\x81",
       "x\xFF\xC3\xA9"},  // a stray byte stays
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(text::composed(c.in), c.out) << c.in;
}
