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
