#include "core/utf8.hpp"

#include <gtest/gtest.h>

using namespace vintrel_core;

TEST(Utf8, LossyReplacesEachIllFormedSubpart) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::string r = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a\xFFz", "a" + r + "z"},
      {"\xC3", r},
      {"\xE2\x82", r},                     // truncated sequence: one replacement
      {"\xE2\x82z", r + "z"},
      {"\xC0\xAF", r + r},                 // overlong
      {"\xED\xA0\x80", r + r + r},         // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xF0\x9F\x98", r},
      {std::string("nul\0ok", 6), std::string("nul\0ok", 6)},
      // ill-formed bytes after and between long ASCII runs
      {"0123456789abcdef\xFF" "0123456789abcdef", "0123456789abcdef" + r + "0123456789abcdef"},
      {"01234567\xC3\xA9" "89abcdefghij\xE2\x82", "01234567\xC3\xA9" "89abcdefghij" + r},
      {"abcdefgh\x80", "abcdefgh" + r},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(utf8::lossy(c.in), c.out);
    EXPECT_EQ(utf8::valid(c.in), c.in == c.out);
  }
}

// Names that are not UTF-8 become text that still tells them apart, and the text gives back the
// name; a well-formed name is left alone.
TEST(Utf8, NameTextKeepsDistinctNamesDistinct) {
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
      {"\xC3", r + "c3"},                           // a sequence cut short
      {"\xE2\x82z", r + "e2" + r + "82z"},
      {"\xC0\xAF", r + "c0" + r + "af"},            // overlong
      {"dir\xFF/\xC3\xA9\x80", "dir" + r + "ff/\xC3\xA9" + r + "80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf8::name_text(c.name), c.text);
    EXPECT_TRUE(utf8::valid(utf8::name_text(c.name)));
    EXPECT_EQ(utf8::name_bytes(c.text), c.name);
  }
  for (const auto& a : cases) {
    for (const auto& b : cases) {
      if (a.name != b.name) {
        EXPECT_NE(utf8::name_text(a.name), utf8::name_text(b.name));
      }
    }
  }
}
