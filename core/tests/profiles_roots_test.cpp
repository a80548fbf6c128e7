// Test variants, test homes, marker roots and rooted globs of one profile.
#include "core/profiles/roots.hpp"

#include "core/glob.hpp"

#include <gtest/gtest.h>

namespace vintrel_core::profiles {
namespace {

using Files = std::vector<std::string>;
using Homes = std::vector<std::optional<std::string>>;

// A when of nullopt is a variant without a condition. It applies to any listing, which makes it a
// fallback.
ProfileTests variant(std::optional<Files> when, std::string command) {
  ProfileTests t;
  t.when = std::move(when);
  t.command = std::move(command);
  return t;
}

Profile with_tests(std::vector<ProfileTests> variants) {
  Profile p;
  p.name = "p";
  p.tests = ProfileTestsSpec{std::move(variants)};
  return p;
}

TEST(TestsVariant, FirstVariantThatAppliesWins) {
  const Profile p =
      with_tests({variant(Files{"**/vitest.config.*"}, "vitest"), variant(Files{"**/jest.config.*"}, "jest")});
  struct Case {
    Files files;
    std::optional<std::string> chosen;
  };
  // With both config files present, vitest wins because its variant is declared first; the order
  // of the files plays no part. When no glob matches, there is no variant at all, not a default
  // one.
  const std::vector<Case> cases = {
      {{"jest.config.js"}, "jest"},
      {{"jest.config.js", "web/vitest.config.ts"}, "vitest"},
      {{"src/main.ts"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    LazyFiles files = LazyFiles::filled(c.files);
    const auto v = tests_variant(p, files);
    EXPECT_EQ(v ? v->command : std::nullopt, c.chosen) << ::testing::PrintToString(c.files);
  }
  // The unconditional variant has to come last, as it would hide every variant after it.
  const Profile fallback = with_tests({variant(Files{"**/vitest.config.*"}, "vitest"), variant(std::nullopt, "plain")});
  LazyFiles none = LazyFiles::filled({"x.ts"});
  EXPECT_EQ(tests_variant(fallback, none)->command, "plain");
}

TEST(TestsVariant, WhenGlobsAreRebasedUnderTheRoot) {
  Profile p = with_tests({variant(Files{"**/vitest.config.*"}, "vitest")});
  p.root = "Web";
  LazyFiles outside = LazyFiles::filled({"vitest.config.ts", "Admin/vitest.config.ts"});
  EXPECT_FALSE(tests_variant(p, outside));
  LazyFiles inside = LazyFiles::filled({"Web/app/vitest.config.ts"});
  EXPECT_TRUE(tests_variant(p, inside));

  // Under any root, a variant applies exactly where its globs written under the root match a file:
  // roots of plain characters and roots that read as globs, globs of every shape.
  const std::vector<Files> whens = {{"**/vitest.config.*"},
                                    {"vitest.config.{ts,js}"},
                                    {"*/vitest.config.ts"},
                                    {"**"},
                                    {"app/**/v*.ts", "src/[ab].ts"}};
  // Two of the roots would match other folders if read as globs: "w[e]b" matches web and "a{b,c}"
  // matches ab. The last one holds a character of two bytes in UTF-8.
  const std::vector<std::string> roots = {"Web", "apps/web", "w[e]b", "a{b,c}", "caf\xC3\xA9"};
  for (const auto& root : roots) {
    // The paths include near misses: a doubled slash, a sibling folder whose name is the root plus
    // "x", the folders that the glob-like roots would match, and a file at the top.
    const Files files = {root + "/vitest.config.ts", root + "/app/vitest.config.js",
                         root + "/app/x/vt.ts",      root + "/src/a.ts",
                         root + "/src/c.ts",         root + "//vitest.config.ts",
                         "web/vitest.config.ts",     root + "x/vitest.config.ts",
                         "ab/vitest.config.ts",      "vitest.config.ts"};
    for (const auto& when : whens) {
      Profile rooted = with_tests({variant(when, "vitest")});
      rooted.root = root;
      Files globs;
      for (const auto& g : when) globs.push_back(root + "/" + g);
      const auto matcher = glob::matcher(globs);
      ASSERT_TRUE(matcher.ok());
      for (const auto& f : files) {
        // Each file is listed alone, so a match by one path cannot hide a wrong answer for
        // another.
        LazyFiles one = LazyFiles::filled({f});
        EXPECT_EQ(tests_variant(rooted, one).has_value(), f.starts_with(root + "/") && matcher.value().matches(f))
            << root << " " << ::testing::PrintToString(when) << " " << f;
      }
    }
  }
}

TEST(TestHomes, OneHomePerPackageThatTriggersTheVariant) {
  Profile p = with_tests({variant(Files{"**/vitest.config.*"}, "vitest")});
  p.root_markers = Files{"package.json"};
  const ProfileTests v = p.tests->variants()[0];
  struct Case {
    const char* what;
    Files files;
    Homes homes;
  };
  // A home of nullopt is the top of the repository. It results when no package lies above a
  // trigger, when nothing triggers the variant, and when a triggered package sits at the top,
  // where it covers the nested packages as well.
  const std::vector<Case> cases = {
      {"two packages",
       {"packages/a/package.json", "packages/a/vitest.config.ts", "packages/b/package.json",
        "packages/b/src/vitest.config.ts"},
       {"packages/a", "packages/b"}},
      {"a package at the top too",
       {"package.json", "vitest.config.ts", "packages/a/package.json", "packages/a/vitest.config.ts"},
       {std::nullopt}},
      {"no package above the trigger", {"tools/vitest.config.ts"}, {std::nullopt}},
      {"no trigger", {"packages/a/package.json"}, {std::nullopt}},
  };
  // A tree matched in pieces: the package of a trigger lies pieces away from it.
  Files large{"apps/package.json"};
  for (int i = 0; i < 3000; ++i) large.push_back("apps/m" + std::to_string(1000 + i) + ".ts");
  // This trigger lies 3000 entries after its package.json, and apps/zz has none of its own, so its
  // home is "apps". The pair added last is close together in the listing but two folders apart.
  large.push_back("apps/zz/vitest.config.ts");
  for (int i = 0; i < 2000; ++i) large.push_back("libs/l" + std::to_string(1000 + i) + "/index.ts");
  large.push_back("packages/p/package.json");
  large.push_back("packages/p/src/deep/vitest.config.ts");
  std::vector<Case> all = cases;
  all.push_back({"a large tree", large, {"apps", "packages/p"}});
  for (const auto& c : all) {
    LazyFiles files = LazyFiles::filled(c.files);
    EXPECT_EQ(test_homes(p, v, files), c.homes) << c.what;
  }
  Profile no_markers = p;
  // Without markers there is nothing to search for, so the root itself is the one home, even
  // though Web/a holds a package.json and a trigger.
  no_markers.root_markers.reset();
  no_markers.root = "Web";
  LazyFiles files = LazyFiles::filled({"Web/a/package.json", "Web/a/vitest.config.ts"});
  EXPECT_EQ(test_homes(no_markers, v, files), Homes{std::string("Web")});
}

TEST(MarkerRoots, OutermostRootsOfTheMatchedFiles) {
  Profile p;
  p.root_markers = Files{"package.json"};
  // The arguments after the profile are the marker files and then the matched files. Both packages
  // are found here, but apps/web contains apps/web/sub, so the outer one alone is returned.
  EXPECT_EQ(
      marker_roots(p, {"apps/web/package.json", "apps/web/sub/package.json"}, {"apps/web/a.ts", "apps/web/sub/b.ts"}),
      Files{"apps/web"});
  // No marker lies above tools/x.ts, so it needs the top of the repository, written as an empty
  // string. The top contains apps/web, which therefore disappears from the result.
  EXPECT_EQ(marker_roots(p, {"apps/web/package.json"}, {"apps/web/a.ts", "tools/x.ts"}), Files{""});
  // The roots come back sorted, whatever the order of the markers and files.
  EXPECT_EQ(marker_roots(p, {"b/package.json", "a/package.json"}, {"b/x.ts", "a/y.ts"}), (Files{"a", "b"}));
  // A sibling whose name extends another's is a root of its own; a marker below a root adds
  // none; the nearest marker above a file counts, and a file with none above it leaves the top.
  EXPECT_EQ(marker_roots(p, {"apps/web/package.json", "apps/web-admin/package.json", "apps/web/sub/package.json"},
                         {"apps/web-admin/a.ts", "apps/web/sub/deep/b.ts", "apps/web/c.ts"}),
            (Files{"apps/web", "apps/web-admin"}));
  // "apps/web" is a prefix of "apps/web-admin" as text but not as a folder, so the second file has
  // no marker above it and the top is returned.
  EXPECT_EQ(marker_roots(p, {"apps/web/package.json"}, {"apps/web/a.ts", "apps/web-admin/b.ts"}), Files{""});
  EXPECT_EQ(marker_roots(p, {"a/b/c/package.json"}, {"a/b/c/d/x.ts", "a/b/c/y.ts"}), Files{"a/b/c"});
  EXPECT_EQ(marker_roots(p, {"a/b/c/package.json"}, {"a/b/c/d/x.ts", "a/b/w.ts"}), Files{""});
  // The marker at the top does not count as long as a nearer one exists; it takes a file such as
  // y.ts, outside a, to bring it in.
  EXPECT_EQ(marker_roots(p, {"package.json", "a/package.json"}, {"a/x.ts"}), Files{"a"});
  EXPECT_EQ(marker_roots(p, {"package.json", "a/package.json"}, {"a/x.ts", "y.ts"}), Files{""});
  Profile bare;
  // The two empty answers differ: no matched files give no root at all, while a matched file
  // without any markers gives the top.
  EXPECT_TRUE(marker_roots(bare, {"x"}, {}).empty());
  EXPECT_EQ(marker_roots(bare, {"x"}, {"x"}), Files{""});
}

TEST(RootGlob, PlacesGlobsUnderTheRoot) {
  struct Case {
    std::optional<std::string> root;
    std::string glob;
    bool bare;
    std::string want;
  };
  // The bare flag affects plain names alone: "package-lock.json" may then lie at any depth under
  // the root. A wildcard or a folder in the glob, or the flag being off, gives a simple prefix. An
  // unset root and an empty one both leave the glob unchanged.
  const std::vector<Case> cases = {
      {"Web", "package-lock.json", true, "Web/**/package-lock.json"},
      {"Web", "*.lock", true, "Web/*.lock"},
      {"Web", "sub/x.lock", true, "Web/sub/x.lock"},
      {"Web", "package-lock.json", false, "Web/package-lock.json"},
      {"Web", "", false, "Web/"},
      {std::nullopt, "package-lock.json", true, "package-lock.json"},
      {std::string(), "**/*.ts", false, "**/*.ts"},
  };
  for (const auto& c : cases) EXPECT_EQ(root_glob(c.root, c.glob, c.bare), c.want) << c.glob;
  // An unset list of globs gives an empty list, so the caller needs no check of its own.
  EXPECT_TRUE(rooted_globs(std::nullopt, std::string("Web"), false).empty());
}

}  // namespace
}  // namespace vintrel_core::profiles
