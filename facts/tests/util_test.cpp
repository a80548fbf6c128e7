#include "facts/util.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace vintrel_facts::util;

TEST(LocaleCmp, PairsInOrder) {
  const std::vector<std::pair<std::string, std::string>> before = {
      {"a_b", "a-b"},   {"file 2", "file2"}, {"9", "a"},       {"a", "B"},
      {"B", "c"},       {"Zeta", "\xC3\xA9"}, {"abc", "Abc"},  {"Abc", "ABC"},
      {"a", "a0"},      {"\xC3\xA9", "\xE2\x82\xAC"}, {"a", "\xC3\x89"}, {".x", "0"}};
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

// Full case mappings: one character may become several.
TEST(CaseMapping, FullUnicodeMappings) {
  EXPECT_EQ(to_upper("stra\u00dfe-removed"), "STRASSE-REMOVED");
  EXPECT_EQ(to_upper("field_d\u00e9l\u00e9t\u00e9"), "FIELD_D\u00c9L\u00c9T\u00c9");
  EXPECT_EQ(to_lower("\u00c9MILE /Checkout"), "\u00e9mile /checkout");
  EXPECT_EQ(to_lower(""), "");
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
      {"a/b/c", "a/b"}, {"a/b/", "a"}, {"a", "."}, {"/a", "/"}, {"//a", "/"},
      {"/", "/"},       {"", "."},     {"a//b", "a"}};
  for (const auto& [in, out] : dirs) EXPECT_EQ(dirname(in), out) << in;
}

}  // namespace
