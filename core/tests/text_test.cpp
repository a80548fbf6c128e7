#include "core/text.hpp"

#include <gtest/gtest.h>

namespace text = vintrel_core::text;

TEST(Text, LossyDecodingReplacesEachIllFormedPart) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},                            // torn three-byte sequence
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is not UTF-8
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                 // overlong form
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::to_utf8_lossy(c.in), c.out) << c.in;
    EXPECT_EQ(text::is_utf8(c.in), c.in == c.out) << c.in;
  }
}

TEST(Text, CountsScalarValuesNotBytes) {
  EXPECT_EQ(text::char_count(""), 0u);
  EXPECT_EQ(text::char_count("\xC3\xA9t\xC3\xA9"), 3u);
  EXPECT_EQ(text::char_count("\xF0\x9F\x98\x80!"), 2u);
  EXPECT_EQ(text::byte_offset_of_char("\xC3\xA9t\xC3\xA9", 2), 3u);
}

TEST(Text, FloorCharBoundaryNeverSplitsASequence) {
  const std::string s = "a\xE2\x82\xAC" "b";  // a € b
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
  EXPECT_EQ(text::trim("\xC2\xA0x\xE3\x80\x80"), "x");  // no-break space, ideographic space
  EXPECT_EQ(text::trim("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");  // zero-width space is not White_Space
  EXPECT_EQ(text::trim(" \n "), "");
}
