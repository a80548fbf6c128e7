#include "facts/util.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace vintrel_facts::util;

TEST(LocaleCmp, PairsInOrder) {
  const std::vector<std::pair<std::string, std::string>> before = {
      {"a_b", "a-b"}, {"file 2", "file2"},          {"9", "a"},        {"a", "B"},
      {"B", "c"},     {"Zeta", "\xC3\xA9"},         {"abc", "Abc"},    {"Abc", "ABC"},
      {"a", "a0"},    {"\xC3\xA9", "\xE2\x82\xAC"}, {"a", "\xC3\x89"}, {".x", "0"}};
  for (const auto& [a, b] : before) {
    EXPECT_TRUE(locale_cmp(a, b) < 0) << a << " < " << b;
    EXPECT_TRUE(locale_cmp(b, a) > 0) << b << " > " << a;
  }
  EXPECT_TRUE(locale_cmp("same", "same") == 0);
  // Accented capitals compare as their lower-case forms, then lower case first.
  EXPECT_TRUE(locale_cmp("\xC3\xA9t\xC3\xA9", "\xC3\x89t\xC3\xA9") < 0);

  std::vector<std::string> names = {"Zeta.md", "alpha.md", "Beta.md"};
  std::sort(names.begin(), names.end(), locale_less);
  EXPECT_EQ(names, (std::vector<std::string>{"alpha.md", "Beta.md", "Zeta.md"}));
}

// The keys order every pair of texts as `locale_cmp` does: texts that differ in punctuation,
// digits, case, accents, length, invalid UTF-8 and bytes only.
TEST(LocaleCmp, KeysOrderAsTheComparison) {
  const std::vector<std::string> texts = {"",
                                          "a",
                                          "A",
                                          "a0",
                                          "a_b",
                                          "a-b",
                                          "a/b",
                                          "a.b",
                                          "ab",
                                          "aB",
                                          "Ab",
                                          "AB",
                                          "file 2",
                                          "file2",
                                          "9",
                                          ".x",
                                          "0",
                                          "Zeta",
                                          "zeta",
                                          "\xC3\xA9",
                                          "\xC3\x89",
                                          "e",
                                          "E",
                                          "\xC3\xA9t\xC3\xA9",
                                          "\xC3\x89t\xC3\xA9",
                                          "\xE2\x82\xAC",
                                          "stra\xC3\x9F"
                                          "e",
                                          "strasse",
                                          "a\xFF",
                                          "a\xFE",
                                          "\xFF",
                                          "lib/mod001/file050.ts",
                                          "lib/mod001/file05.ts",
                                          "lib/Mod001/file050.ts",
                                          "src/a_test.go",
                                          "src/a-test.go",
                                          "src/aTest.go",
                                          "src/atest.go",
                                          "x~",
                                          "x|"};
  for (const auto& a : texts) {
    for (const auto& b : texts) {
      std::string ka, kb;
      append_locale_key(a, ka);
      append_locale_key(b, kb);
      const auto by_keys = ka <=> kb;
      EXPECT_EQ(by_keys, locale_cmp(a, b)) << a << " / " << b;
    }
  }
}

TEST(PathUtils, Table) {
  EXPECT_EQ(take_chars("h\xC3\xA9llo", 2), "h\xC3\xA9");
  EXPECT_EQ(take_chars("ab", 5), "ab");

  const std::vector<std::pair<std::string, std::string>> norm = {
      {"a/./b/../c", "a/c"}, {"../x", "../x"}, {"a/../..", ".."}, {"/a/../..", "/"},
      {"a/", "a/"},          {"./", "./"},     {"", "."},         {"//a//b", "/a/b"}};
  for (const auto& [in, out] : norm) EXPECT_EQ(normalize(in), out) << in;

  EXPECT_EQ(join("src", "../lib/x.ts"), "lib/x.ts");
  EXPECT_EQ(join("", ""), ".");
  EXPECT_EQ(resolve("/repo", "src/"), "/repo/src");
  EXPECT_EQ(resolve("/repo", "/abs/x"), "/abs/x");
  EXPECT_EQ(resolve("/", ""), "/");
  EXPECT_EQ(relative("/repo", "/repo/src/a.ts"), "src/a.ts");
  EXPECT_EQ(relative("/repo/a", "/repo/b/c"), "../b/c");
  EXPECT_EQ(relative("/repo", "/repo"), "");

  const std::vector<std::pair<std::string, std::string>> dirs = {
      {"a/b/c", "a/b"}, {"a/b/", "a"}, {"a", "."}, {"/a", "/"}, {"//a", "/"}, {"/", "/"}, {"", "."}, {"a//b", "a"}};
  for (const auto& [in, out] : dirs) EXPECT_EQ(dirname(in), out) << in;
}

}  // namespace
