/*
 * Checks a glob compiler and the matcher built on it, largely by reaching one answer by two
 * routes: a matcher holding many patterns against each pattern compiled alone, and a glob's own
 * answer against RE2 run on the expression it reports. Hand-written tables fix the dialect, the
 * error texts and the shape that a pattern is given. matching_alone supplies the expected index
 * lists for the comparisons. Tests that look at warnings share one global vector and the log sink,
 * so they clear the first and install the second just before the build they watch. The threaded
 * tests count disagreements in an atomic and judge it only after the joins.
 */
#include <thread>

#include <gtest/gtest.h>

#include "core/glob.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

#include <re2/re2.h>

namespace glob = vintrel_core::glob;

namespace {

// A pattern that fails to compile is reported here and then counts as no match. The report matters
// for rows that expect false, which would otherwise pass on a pattern that is simply broken.
// EXPECT is used because the ASSERT macros return without a value and cannot stand in a function
// that returns bool.
bool glob_matches(std::string_view pattern, std::string_view path) {
  auto g = glob::Glob::compile(pattern);
  EXPECT_TRUE(g.ok()) << pattern << ": " << (g.ok() ? "" : g.error());
  return g.ok() && g->matches(path);
}

// The indices of the patterns that, each compiled alone, match `path`.
template <class Patterns>
std::vector<std::size_t> matching_alone(const Patterns& patterns, std::string_view path) {
  // Indices go in ascending order and a repeated pattern keeps each of its places, so comparing
  // with this list checks order and duplicates too. For {"*.ts", "a", "*.ts"} and the path "x.ts"
  // the result is {0, 2}.
  std::vector<std::size_t> out;
  // The patterns must all compile, since value() is taken without asking ok(). Each one is
  // compiled afresh for each path, so no answer can depend on an earlier match.
  for (std::size_t i = 0; i < patterns.size(); ++i)
    if (glob::Glob::compile(patterns[i]).value().matches(path)) out.push_back(i);
  return out;
}

}  // namespace

// Each row is one pattern, one path and the answer. Rows come mostly in pairs that differ in one
// detail, so a failure points at a single rule of the dialect.
TEST(Glob, Dialect) {
  struct Case {
    const char* pattern;
    const char* path;
    bool match;
  };
  const Case cases[] = {
      {"src/*.ts", "src/a.ts", true},
      {"src/*.ts", "src/sub/a.ts", false},
      {"src/**/*.ts", "src/a.ts", true},
      {"src/**/*.ts", "src/sub/deep/a.ts", true},
      {"src/**/*.ts", "srcx/a.ts", false},
      {"**/*.md", "README.md", true},
      {"**/*.md", "docs/a/b.md", true},
      {"**", "any/thing/at/all", true},
      {"docs/**", "docs/a/b", true},
      {"docs/**", "docs", false},
      {"a/**/b", "a/b", true},
      {"a/**/b", "a/x/y/b", true},
      {"a/**b", "a/xb", true},  // not a whole component: a plain star
      {"a/**b", "a/x/b", false},
      {"?.txt", "a.txt", true},
      {"?.txt", "/.txt", false},
      {"?.txt", "\xC3\xA9.txt", true},  // one character, two bytes
      {"README", "readme", false},
      {"README", "README", true},
      {"*.{js,ts}", "a.ts", true},
      {"*.{js,ts}", "a.rs", false},
      {"file{,.bak}", "file", true},
      {"file{,.bak}", "file.bak", true},
      {"{,src/}main.c", "main.c", true},
      {"{,src/}main.c", "src/main.c", true},
      {"[abc].txt", "b.txt", true},
      {"[!abc].txt", "d.txt", true},
      {"[!abc].txt", "a.txt", false},
      {"[a-c]x", "bx", true},
      {"[]]", "]", true},
      {"\\*.txt", "*.txt", true},
      {"\\*.txt", "a.txt", false},
      {"a\\{b", "a{b", true},
      {"a+b(c).txt", "a+b(c).txt", true},
      {"*", "a\nb", true},
      {"*", "", true},
      {"*.txt", "dir/a.txt", false},
      // "**" that is not a whole component, even inside braces, is a plain star.
      {"{**,x}.ts", "ab.ts", true},
      {"{**,x}.ts", "a/b.ts", false},
      {"src/{**,x}", "src/a/b", true},
      {"{**,[}/]}.ts", "a/b.ts", false},  // the "}" in the class does not close the group
      {"{**,[}/]}.ts", "}.ts", true},
      // A path that is not UTF-8 still matches by its characters (each bad part is one).
      {"*.ts", "\xFF.ts", true},
      {"?", "\xFF", true},
      {"src/*", "src/\xC3", true},
      {"src/*", "src/\xFF/x", false},
  };
  for (const auto& c : cases) {
    // Both texts go into the message because all rows share this one check, and the row could not
    // be told from the line number.
    EXPECT_EQ(glob_matches(c.pattern, c.path), c.match) << c.pattern << " vs " << c.path;
  }
}

// The globs matched by comparing texts match exactly what their expression matches: every
// pattern here against every path, both ways, and alone or in a matcher beside others.
TEST(Glob, PlainShapesMatchAsTheirExpressions) {
  using Shape = glob::Glob::Shape;
  const std::pair<const char*, Shape> patterns[] = {
      {"go.mod", Shape::Exact},
      {"src/main.go", Shape::Exact},
      {"{a,b}/x.txt", Shape::Exact},
      {"**/go.mod", Shape::AnyDepth},
      {"**/a/b.txt", Shape::AnyDepth},
      {"**//x", Shape::AnyDepth},
      {"**/.golangci.{yml,yaml,toml}", Shape::AnyDepth},
      {"**/*.ts", Shape::Name},
      {"**/*", Shape::Name},
      {"**/*.{test,spec}.{js,ts}", Shape::Name},
      {"**/cypress.config.*", Shape::Name},
      {"**/requirements*.txt", Shape::Name},
      {"**/a.b*b.c", Shape::Name},
      {"**/\xC3\xA9t\xC3\xA9*.md", Shape::Name},
      // Filed by the start of the last name, up to its first ".".
      {"**/vite.config.*", Shape::Name},
      {"**/phpunit.xml*", Shape::Name},
      {"**/.eslintrc*", Shape::Name},
      {"**/a.b.c*", Shape::Name},
      {"**/obj/**", Shape::Inside},
      {"**/a/b/**", Shape::Inside},
      {"**/*.Tests/**", Shape::Regex},
      {"lib/**", Shape::Under},
      {"{lib,src}/**", Shape::Under},
      {"/**", Shape::Under},
      {"*.md", Shape::Regex},
      {"src/**/*.ts", Shape::Within},
      {"x/**/y", Shape::Within},
      {"a/b/**/test_*.py", Shape::Within},
      {"{lib,src}/**/*.{js,ts}", Shape::Within},
      {"a/**/*", Shape::Within},
      {"q/**/a.b*", Shape::Within},
      {"d/**/\xC3\xA9t\xC3\xA9*", Shape::Within},
      {"a/**/b/c", Shape::Regex},
      {"a/**/b/**/c", Shape::Regex},
      {"a/**/x*y*z", Shape::Regex},
      {"{a,**}/**/x", Shape::Regex},
      {"**/*.{ts,t?}", Shape::Regex},
      {"**/[ab].txt", Shape::Regex},
      {"**/x/**/y", Shape::Regex},
      {"**", Shape::Regex},
      {"**/{,a}", Shape::AnyDepth},
      {"**/\xC3\xA9t\xC3\xA9/**/*.md", Shape::Regex},
      {"d/**/a?md", Shape::Regex},
      // Filed by the names of the path's folders.
      {"**/{dist,gen}/**", Shape::Inside},
      {"a/b/**", Shape::Under},
      {"lib/**/*", Shape::Within},
      {"x/y/**/Dockerfile*", Shape::Within},
      // Keys of 63 bytes and more, told apart by their texts only.
      {"**/long-name-xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx.txt", Shape::AnyDepth},
      {"k/ng-name-xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx.txt", Shape::Exact},
  };
  const std::string paths[] = {"go.mod",
                               "x/go.mod",
                               "/go.mod",
                               "xgo.mod",
                               "go.mod/x",
                               "a/go.mod.bak",
                               "src/main.go",
                               "a/x.txt",
                               "b/x.txt",
                               "c/x.txt",
                               "a/b.txt",
                               "z/a/b.txt",
                               "za/b.txt",
                               "a/b.txt/c",
                               "x",
                               "/x",
                               "//x",
                               "a//x",
                               "a/x",
                               ".golangci.yml",
                               "s/.golangci.toml",
                               ".golangci.json",
                               "a.ts",
                               "src/a.ts",
                               "src/a.tsx",
                               "ts",
                               ".ts",
                               "src/",
                               "",
                               "a.test.js",
                               "b/a.spec.ts",
                               "a.test.jsx",
                               "cypress.config.js",
                               "a/cypress.config.",
                               "cypress.configjs",
                               "requirements.txt",
                               "requirements-dev.txt",
                               "a/requirementstxt",
                               "a.b.c",
                               "a.bb.c",
                               "a.b_b.c",
                               "\xC3\xA9t\xC3\xA9.md",
                               "d/\xC3\xA9t\xC3\xA9s.md",
                               "obj/a",
                               "x/obj/a",
                               "xobj/a",
                               "x/obj",
                               "obj",
                               "/obj/a",
                               "a/b/c",
                               "q/a/b/",
                               "q/ab/c",
                               "lib/a",
                               "lib",
                               "libx/a",
                               "src/x",
                               "/a",
                               "a.md",
                               "d/a.md",
                               "src/d/a.ts",
                               "p.Tests/a",
                               "a/b.Tests/c",
                               "[ab].txt",
                               "a.txt",
                               "x/y",
                               "x/q/y",
                               "a",
                               "\xFF.ts",
                               "d/\xFF.md",
                               "\xC3\xA9t\xC3\xA9/q/a.md",
                               "x/\xC3\xA9t\xC3\xA9/a.md",
                               "\xC3\xA9t\xC3\xA9s/a.md",
                               "d/x/a\xFFmd",
                               "src/a/b.ts",
                               "src/.ts",
                               "srcx/a.ts",
                               "src/a.ts/x",
                               "x/a/y",
                               "x/y/",
                               "xy",
                               "x//y",
                               "a/b/test_x.py",
                               "a/b/c/test_.py",
                               "a/bx/test_x.py",
                               "a/b/test_.pyc",
                               "lib/q/a.js",
                               "lib/a.ts",
                               "libs/a.ts",
                               "a/",
                               "a//",
                               "q/a.b",
                               "q/r/a.bc",
                               "q/a.",
                               "d/\xC3\xA9t\xC3\xA9",
                               "d/y/\xC3\xA9t\xC3\xA9x",
                               "d/\xFF\xC3\xA9t\xC3\xA9",
                               "a/x/b/c",
                               "a/x/y/b/q/c",
                               "dist/a",
                               "q/r/dist/s/t",
                               "q/dist",
                               "distx/a",
                               "xdist/a",
                               "q/gen/dist/a",
                               "obj/x/obj/y",
                               "a/b/a/b/c",
                               "a/bc",
                               "a/b",
                               "b/a/b/c",
                               "lib/x/y",
                               "x/lib/a",
                               "x/y/z/Dockerfile.dev",
                               "x/y/Dockerfile",
                               "y/x/y/Dockerfile",
                               "\xFF/dist/a",
                               "vite.config.ts",
                               "web/vite.config.mjs",
                               "vite.config",
                               "xvite.config.ts",
                               "vite.configs",
                               ".vite.config.js",
                               "vite.config.",
                               "phpunit.xml",
                               "a/phpunit.xml.dist",
                               "a/phpunit.xm",
                               "phpunit",
                               ".eslintrc",
                               "a/.eslintrc.json",
                               "a/x.eslintrc",
                               "a.b.cd",
                               "q/a.b",
                               "a.b.c.d",
                               "\xFFvite.config.js",
                               "vite.config.\xFF",
                               "long-name-xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx.txt",
                               "q/long-name-xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx.txt",
                               "q/long-name-xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx.txt",
                               "q/long-name-xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx.txt",
                               "k/ng-name-xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx.txt",
                               "k/ng-name-xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx.txt",
                               "k/long-name-xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx.txt"};
  // All of them in one matcher, filed together.
  std::vector<std::string_view> all;
  // The order of the table is kept, so an index returned by the matcher is a row number here. The
  // views point at string literals and stay valid for the whole test.
  for (const auto& [pattern, shape] : patterns) all.emplace_back(pattern);
  // The empty build only gives the variable its type and a first value, so that the real matcher
  // can be assigned inside the block and used after it.
  auto together = glob::matcher(std::initializer_list<std::string_view>{});
  {
    // These strings are destroyed at the end of the block, before the first path is matched. The
    // matcher therefore has to keep whatever pattern text it needs itself; views into the caller's
    // strings would dangle by then.
    std::vector<std::string> owned(all.begin(), all.end());
    together = glob::matcher(owned);
  }
  // value() is taken in the loop below, so a failed build has to end the test here.
  ASSERT_TRUE(together.ok());
  for (const auto& path : paths) {
    // The expected list is built from single globs, so this loop shows only that filing the
    // patterns together changes nothing. Whether a single glob is right is settled in the second
    // loop, against RE2.
    const auto want = matching_alone(all, path);
    EXPECT_EQ(together.value().matching(path), want) << path;
    // The yes-or-no question is asked apart from the list, because a matcher may answer it without
    // collecting the indices; the two must still agree.
    EXPECT_EQ(together.value().matches(path), !want.empty()) << path;
  }
  // The second pass takes one pattern at a time, with RE2 as the judge.
  for (const auto& [pattern, shape] : patterns) {
    SCOPED_TRACE(pattern);
    auto g = glob::Glob::compile(pattern);
    ASSERT_TRUE(g.ok()) << g.error();
    EXPECT_EQ(g.value().shape(), shape);
    // dot_nl lets "." take a newline, which a path may hold: the dialect has "*" match "a\nb".
    // Error logging is off because a bad expression is reported by the assertion that follows.
    const re2::RE2 re(g.value().regex(), [] {
      re2::RE2::Options o;
      o.set_dot_nl(true);
      o.set_log_errors(false);
      return o;
    }());
    ASSERT_TRUE(re.ok()) << g.value().regex();
    // The companion pattern makes this a matcher of two without changing the answer: no path in
    // the table starts with "never/x/", so index 0 is the only one that can be returned.
    auto m = glob::matcher({std::string_view(pattern), std::string_view("never/[x]/**")});
    ASSERT_TRUE(m.ok());
    for (const auto& path : paths) {
      const std::string read = vintrel_core::text::to_utf8_lossy(path);
      const bool want = re2::RE2::FullMatch(read, re);
      EXPECT_EQ(g.value().matches(path), want) << path;
      // A match must give exactly {0} and a miss an empty list, so a wrong hit of the companion
      // would show as well.
      EXPECT_EQ(m.value().matching(path), want ? std::vector<std::size_t>{0} : std::vector<std::size_t>{}) << path;
    }
  }
}

// glob_error gives a text for a bad pattern and no value for a good one. These texts are compared
// in full, so changing a word in the compiler's messages means changing this table.
TEST(Glob, Errors) {
  struct Case {
    const char* pattern;
    const char* text;
  };
  const Case cases[] = {
      {"src/[ab", "error parsing glob 'src/[ab': unclosed character class; missing ']'"},
      {"[!", "error parsing glob '[!': unclosed character class; missing ']'"},
      {"[z-a]", "error parsing glob '[z-a]': invalid range; 'z' > 'a'"},
      {"{a,b", "error parsing glob '{a,b': unclosed alternate group; missing '}'"},
      {"a}", "error parsing glob 'a}': unopened alternate group; missing '{'"},
      {"{a,{b}}", "error parsing glob '{a,{b}}': nested alternate groups are not allowed"},
      {"a\\", "error parsing glob 'a\\': dangling '\\'"},
  };
  for (const auto& c : cases) {
    // The fallback text turns a pattern that was wrongly accepted into a readable mismatch instead
    // of an access to an empty optional.
    EXPECT_EQ(glob::glob_error(c.pattern).value_or("<valid>"), c.text);
  }
  // A well-formed pattern with both "**" and braces must give no error at all, not an empty text.
  EXPECT_FALSE(glob::glob_error("src/**/*.{ts,tsx}").has_value());
}

// The strict build stops at a bad pattern instead of leaving it out, and returns an error in place
// of a matcher.
TEST(Matcher, StrictBuildRefusesTheFirstBadPattern) {
  // Two patterns are bad, and the error must be about "src/[x", the earlier one in the list. The
  // good pattern before it does not rescue the build.
  auto m = glob::matcher({"*.ts", "src/[x", "also[bad"});
  ASSERT_FALSE(m.ok());
  // The wording differs from that of glob_error: the pattern stands unquoted after "invalid glob",
  // and only the reason after the colon is the same.
  EXPECT_EQ(m.error().text(), "invalid glob src/[x: unclosed character class; missing ']'");
  EXPECT_EQ(m.error().kind(), vintrel_core::error::Error::Kind::Usage);

  // No patterns is a valid input, not an error. The result matches nothing, not even the empty
  // path, which a "*" would take.
  auto empty = glob::matcher(std::vector<std::string>{});
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  EXPECT_FALSE(empty->matches(""));
  EXPECT_FALSE(empty->matches("a"));
}

namespace {
// A global, because the sink that fills it is a plain function with nowhere else to keep state. It
// has no lock, so matchers watched through it are built on the test's own thread, and it is
// cleared before each use because it outlives a test.
std::vector<std::string> g_warnings;
// The level is dropped and the target and message are joined by a space, which is the form the
// expected texts have. Both views are copied, so the saved warning does not depend on them after
// the call.
void collect(vintrel_core::log::Level, std::string_view target, std::string_view msg) {
  g_warnings.push_back(std::string(target) + " " + std::string(msg));
}
}  // namespace

// The lenient build returns a matcher directly, with no error to check; what went wrong is seen
// only in the log.
TEST(Matcher, LenientBuildSkipsBadPatternsWithAWarning) {
  g_warnings.clear();
  vintrel_core::log::set_sink(collect);
  const std::vector<std::string> patterns = {"docs/**", "src/[x", "**/*.md"};
  auto m = glob::Matcher::lenient(patterns);
  // The sink is reset before the checks, so an ASSERT that leaves the test early cannot leave
  // collect installed for the tests that run after it.
  vintrel_core::log::set_sink(nullptr);
  EXPECT_FALSE(m.empty());
  EXPECT_TRUE(m.matches("docs/a/b.txt"));
  EXPECT_TRUE(m.matches("README.md"));
  EXPECT_FALSE(m.matches("src/x"));
  EXPECT_EQ(m.matching("docs/x.md"), (std::vector<std::size_t>{0, 1}));
  // An assertion rather than an expectation, because the next check reads the first element.
  ASSERT_EQ(g_warnings.size(), 1u);
  EXPECT_EQ(g_warnings[0],
            "vintrel_core::glob ignoring invalid glob src/[x: unclosed character class; "
            "missing ']'");

  // When every pattern is bad the matcher is simply empty. A bad pattern does not fall back to
  // plain text: "[" does not match the path "[".
  auto none = glob::Matcher::lenient({"[", "{"});
  EXPECT_TRUE(none.empty());
  EXPECT_FALSE(none.matches("["));
}

// The globs of a list that differ by their root only (a profile's globs under each package of
// a monorepo) share what they match below it: each matches as it does compiled alone, nested
// roots included, and a rest that does not compile is told for each pattern as before.
TEST(Matcher, GlobsUnderPlainRootsMatchAsCompiledAlone) {
  // The byte E2 is written in octal since an octal escape ends after three digits; as a hex escape
  // it would take the following "b" as another digit. The nested roots make one path belong to
  // several patterns: "apps/web/a.test.ts" is found by 0 and by 4, whose root is "apps", and
  // "apps/web/test/a.ts" by 1 and by its repetition at 5.
  const std::vector<std::string> patterns = {
      "apps/web/**/*.{test,spec}.{js,ts}",
      "apps/web/**/{__tests__,test}/**/*.{js,ts}",
      "apps/api/**/*.{test,spec}.{js,ts}",
      "apps/api/**/{__tests__,test}/**/*.{js,ts}",
      "apps/**/*.{test,spec}.{js,ts}",              // a root above the others
      "apps/web/**/{__tests__,test}/**/*.{js,ts}",  // the same pattern twice
      "caf\xC3\xA9/**/*.{test,spec}.{js,ts}",       // a root beyond ASCII
      "d\342b/**/*.{test,spec}.{js,ts}",            // a root that is not UTF-8 (0xE2 alone)
      "x/**/*.{test,spec}.{js,ts}/**",              // a rest of its own: compiled alone
      "lib/**/**/*.py",                             // a rest that opens with "**"
      "lib/a/**/**/*.py",
      "p/**/{,a}",  // a rest that matches an empty tail
      "q/**/{,a}",
      "o[d]d/**/*.{test,spec}.{js,ts}",  // roots with wildcards
      "w?/**/*.{test,spec}.{js,ts}",
  };
  // Several paths only look as if they were under a root. "apps/weba.test.ts" begins with the text
  // "apps/web" but lacks the slash after it, so the patterns under "apps/web" refuse it and only
  // the one under "apps" takes it. Others have a letter before the root, a doubled slash, or
  // nothing after the root.
  const std::vector<std::string> paths = {"apps/web/a.test.ts",
                                          "apps/web/src/deep/a.spec.js",
                                          "apps/web/test/a.ts",
                                          "apps/web/x/__tests__/y/b.js",
                                          "apps/api/a.test.ts",
                                          "apps/api/test/a.ts",
                                          "apps/a.test.ts",
                                          "apps/other/a.test.ts",
                                          "apps/web",
                                          "apps/web/",
                                          "apps/weba.test.ts",
                                          "xapps/web/a.test.ts",
                                          "apps//web/a.test.ts",
                                          "apps/web//a.test.ts",
                                          "caf\xC3\xA9/b/c.test.js",
                                          "cafe/b/c.test.js",
                                          "d\342b/x/c.test.js",
                                          "x/a.test.js/y",
                                          "lib/a/b.py",
                                          "lib/a/x/b.py",
                                          "p/",
                                          "p/a",
                                          "p/b/a",
                                          "q/",
                                          "wx/a.test.ts",
                                          "odd/a.test.ts",
                                          "apps/web/a.test.tsx",
                                          "\xFF/web/a.test.ts",
                                          "apps/web/\xFF.test.ts"};
  auto together = glob::matcher(patterns);
  ASSERT_TRUE(together.ok()) << together.error().text();
  // All the patterns compile, so the lenient build drops none and its indices equal those of the
  // strict one. That is why a single expected list serves both.
  const auto lenient = glob::Matcher::lenient(patterns);
  for (const auto& path : paths) {
    const auto want = matching_alone(patterns, path);
    EXPECT_EQ(together.value().matching(path), want) << path;
    EXPECT_EQ(together.value().matches(path), !want.empty()) << path;
    EXPECT_EQ(lenient.matching(path), want) << path;
  }
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    SCOPED_TRACE(patterns[i]);
    const auto alone = glob::Glob::compile(patterns[i]).value();
    // globs() runs parallel to the input here because nothing was dropped. The reference points
    // into the matcher, which lives until the end of the test.
    const auto& shared = together.value().globs()[i];
    EXPECT_EQ(shared.pattern(), patterns[i]);
    // A glob that shares its lower part must still report its own full pattern and expression,
    // root included, not just the part it shares.
    EXPECT_EQ(shared.regex(), alone.regex());
    for (const auto& path : paths) EXPECT_EQ(shared.matches(path), alone.matches(path)) << path;
  }

  g_warnings.clear();
  vintrel_core::log::set_sink(collect);
  // The first two patterns have the same broken rest under different roots. Even if that rest is
  // compiled once, a warning is due for each, naming the full pattern, and in the order of the
  // list.
  const auto bad = glob::Matcher::lenient(std::vector<std::string>{"a/**/[x", "b/**/[x", "c/**/*.md"});
  vintrel_core::log::set_sink(nullptr);
  EXPECT_TRUE(bad.matches("c/d/e.md"));
  EXPECT_EQ(g_warnings,
            (std::vector<std::string>{
                "vintrel_core::glob ignoring invalid glob a/**/[x: unclosed character class; missing ']'",
                "vintrel_core::glob ignoring invalid glob b/**/[x: unclosed character class; missing ']'"}));
  const auto strict = glob::matcher(std::vector<std::string>{"a/**/*.md", "b/**/[x", "c/**/[x"});
  ASSERT_FALSE(strict.ok());
  EXPECT_EQ(strict.error().text(), "invalid glob b/**/[x: unclosed character class; missing ']'");
}

// A pattern given again in one set is found at each of its places, whatever its shape: filed
// by a key, tried on every path, or one of the set's expressions.
TEST(Matcher, APatternGivenAgainIsFoundAtEachPlace) {
  const std::vector<std::string_view> patterns = {
      "**/package.json",      "*.sln", "**/*.{ts,tsx}",       "**/package.json", "**/*", "*.sln", "**/*.{ts,tsx}",
      "**/.storybook/main.*", "**/*",  "**/.storybook/main.*"};
  const std::vector<std::string> owned(patterns.begin(), patterns.end());
  const auto m = glob::matcher(owned);
  ASSERT_TRUE(m.ok());
  for (const std::string_view path : {"package.json", "web/package.json", "App.sln", "web/App.sln", "a/b.tsx",
                                      ".storybook/main.ts", "web/.storybook/main.js", "README"}) {
    const auto want = matching_alone(patterns, path);
    EXPECT_EQ(m.value().matching(path), want) << path;
    EXPECT_EQ(m.value().matches(path), !want.empty()) << path;
  }
  EXPECT_EQ(m.value().matching("web/package.json"), (std::vector<std::size_t>{0, 3, 4, 8}));
}

// A set tells a path that ends with none of the texts its globs end with, and whose last name
// starts with none of those they start with, that none matches, before reading it as text: what
// it tells so must be what each glob alone finds, on paths that are not UTF-8 as on the others.
TEST(Matcher, PathsWithoutTheEndsOrStartsOfItsGlobsMatchNone) {
  const std::vector<std::string> marked = {
      "tests/**/migrations/[0-9]*.py",  // a rest shared by two roots
      ".github/scripts/**/migrations/[0-9]*.py",
      "tests/**/caf?/*.rs",
      "docs/**/caf?/*.rs",
      "**/*.{ts,tsx}",
      "**/vite.config.ts",  // an end that holds a shorter one
      "**/package.json",
      "**/{openapi,swagger}*.{yml,json}",
      "**/vite.config.*",  // starts of last names
      "**/.storybook/main.*",
      "**/phpunit.xml*",
      "**/{jest,vitest}.config.*",
      "a?b*",
      "x/{a,b/c}*",
      "*.sln",
      "**/caf\xC3\xA9.md",  // an end after a character beyond ASCII
      "**/*\xEF\xBF\xBD",   // ends with the replacement character: no end is known
      "a[/]b*",             // a class that holds "/": no start of a name is known
      "a[/x]b*",
      "**/long-suffix-of-more-than-eight.txt",
  };
  // One entry is written as two adjacent literals and forms the single path a\xFFbc. A hex escape
  // takes all the hex digits that follow, so "b" and "c" need a literal of their own. Stray bytes
  // are placed before, inside and after the ends and starts, since "b.ts\xFF" must be refused
  // while "\xFFvite.config.js" still matches by its end or not at all, according to the pattern.
  const std::vector<std::string> paths = {"tests/a/migrations/0001_x.py",
                                          "tests/migrations/1.py",
                                          "tests/caf\xE9/migrations/0001.py",
                                          "tests/a/migrations/0001.p\xFFy",
                                          "tests/migrations/1.py\xFF",
                                          ".github/scripts/migrations/2.py",
                                          ".github/scripts/x/migrations/a.py",
                                          "tests/x/caf\xE9/a.rs",
                                          "docs/caf\xC3\xA9/a.rs",
                                          "docs/caf\xE9\xE9/a.rs",
                                          "a/b.ts",
                                          "b.tsx",
                                          "b.ts\xFF",
                                          "vite.config.ts",
                                          "web/vite.config.mjs",
                                          "\xFFvite.config.js",
                                          "x/\xE2\x82vite.config.ts",
                                          "a/vite.config.\xFF",
                                          "web/package.json",
                                          "apackage.json",
                                          "api/openapi.json",
                                          "api/swagger-v2.yml",
                                          "api/other.json",
                                          ".storybook/main.js",
                                          "w/.storybook/main.",
                                          "w/.storybook/xmain.ts",
                                          "phpunit.xml.dist",
                                          "jest.config.js",
                                          "src/vitest.config.ts",
                                          "a\xFF"
                                          "bc",
                                          "axb",
                                          "x/abc",
                                          "x/b/cd",
                                          "x/b/d",
                                          "App.sln",
                                          "d/App.sln",
                                          "d/caf\xC3\xA9.md",
                                          "d/caf\xE9.md",
                                          "name\xFF",
                                          "name\xEF\xBF\xBD",
                                          "a/bcd",
                                          "axbc",
                                          "d/long-suffix-of-more-than-eight.txt",
                                          "d/ong-suffix-of-more-than-eight.txt",
                                          "d/xlong-suffix-of-more-than-eight.txt",
                                          "eight.txt",
                                          "",
                                          "/",
                                          "a/",
                                          "py",
                                          ".py"};
  // Each glob alone, then all of them but the two that show no mark, then all of them.
  for (std::size_t i = 0; i < marked.size(); ++i) {
    SCOPED_TRACE(marked[i]);
    // The span covers one element of the list in place, so each pattern is tried with only its own
    // marks and no other pattern can let a path through for it.
    const auto m = glob::Matcher::lenient(std::span<const std::string>(&marked[i], 1));
    const auto alone = glob::Glob::compile(marked[i]).value();
    for (const auto& path : paths) EXPECT_EQ(m.matches(path), alone.matches(path)) << path;
  }
  // Leaves out the pattern that ends in the replacement character and those that open with "a[/".
  // With them in the set there is no complete list of ends or starts to refuse by, so the
  // remaining patterns are also tested without them.
  std::vector<std::string> shown;
  for (const auto& p : marked)
    if (p != "**/*\xEF\xBF\xBD" && !p.starts_with("a[/")) shown.push_back(p);
  // Each round compares with the list it was built from, so the indices of the shorter list are
  // not mixed with those of the full one.
  for (const auto& patterns : {shown, marked}) {
    const auto m = glob::Matcher::lenient(patterns);
    for (const auto& path : paths) {
      const auto want = matching_alone(patterns, path);
      EXPECT_EQ(m.matching(path), want) << path;
      EXPECT_EQ(m.matches(path), !want.empty()) << path;
    }
  }
  // Matched by what the marks of the set let through.
  const auto m = glob::Matcher::lenient(shown);
  // The stray byte lies in a folder that "**" covers, and the path still ends in ".py", so it must
  // get through and match.
  EXPECT_TRUE(m.matches("tests/caf\xE9/migrations/0001.py"));
  EXPECT_TRUE(m.matches("tests/x/caf\xE9/a.rs"));
  // Each E9 byte reads as one character, so this folder has five where "caf?" allows four. The
  // path ends in ".rs" like the one above it, so the end alone cannot decide.
  EXPECT_FALSE(m.matches("docs/caf\xE9\xE9/a.rs"));
  EXPECT_TRUE(m.matches("d/caf\xC3\xA9.md"));
  // The path ends in the raw byte FF, not in the three bytes of the pattern's end. They become
  // equal only once the path is read as text, so comparing raw ends would wrongly refuse it.
  EXPECT_TRUE(glob::Matcher::lenient({"**/*\xEF\xBF\xBD"}).matches("name\xFF"));
  // The slash matched by the class splits the path, so its last name is "bcd" and does not start
  // with "a". In the next check the class takes "x" and the last name is all of "axbc". No single
  // start fits both.
  EXPECT_TRUE(glob::Matcher::lenient({"a[/]b*"}).matches("a/bcd"));
  EXPECT_TRUE(glob::Matcher::lenient({"a[/x]b*"}).matches("axbc"));
}

// The ends and starts of one byte and of two, in both cases, after classes, braces and "**":
// what the set refuses by a path's last two bytes or its name's first two, the globs refuse too.
TEST(Matcher, RefusalsByTwoBytesAgreeWithTheGlobs) {
  const std::vector<std::string> patterns = {
      "**/*x",         // an end of one byte
      "**/q*",         // a start of one byte
      "**/*.[jt]s",    // a class before the last byte
      "**/*.{TS,Md}",  // case
      "**/{ab,c}*",    // starts of two bytes and of one
      "src/**/*.{y,zz}", "**/.m/**/*.{yaml,yml}", "*.sln", "lib/?", "**/Makefile",
  };
  const std::vector<std::string> paths = {
      "x",        "a/x",        "a/X",           "ax",         "xa",    "q",       "a/q",     "a/Q",        "qz",
      "a/zq",     "a.js",       "a.ts",          "a.ks",       "a.JS",  "b/a.s",   "a.TS",    "a.ts.TS",    "a.md",
      "a.Md",     "d/ab",       "d/abc",         "d/ba",       "d/c",   "d/Ab",    "src/a.y", "src/b/a.zz", "src/a.z",
      "a.y",      "a/.m/b.yml", "a/.m/b/c.yaml", "a/.n/b.yml", "A.sln", "a/A.sln", "x.SLN",   "lib/a",      "lib/ab",
      "Makefile", "d/Makefile", "d/makefile",    "",           "/",     "a/",      "s",       "ms",         "Ms"};
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    SCOPED_TRACE(patterns[i]);
    // One pattern at a time first: in the full set a wrong refusal could stay hidden, because
    // another pattern's end or start lets the same path through.
    const auto m = glob::Matcher::lenient(std::span<const std::string>(&patterns[i], 1));
    const auto alone = glob::Glob::compile(patterns[i]).value();
    for (const auto& path : paths) EXPECT_EQ(m.matches(path), alone.matches(path)) << path;
  }
  // Then all together, where the list of indices shows a pattern that was lost even if another one
  // matched the path.
  const auto m = glob::Matcher::lenient(patterns);
  for (const auto& path : paths) {
    const auto want = matching_alone(patterns, path);
    EXPECT_EQ(m.matching(path), want) << path;
    EXPECT_EQ(m.matches(path), !want.empty()) << path;
  }
}

// Stray bytes count as characters that wildcards may take, but they do not change where the
// slashes are.
TEST(Matcher, PathsThatAreNotUtf8) {
  auto m = glob::matcher({"src/*.ts", "docs/**"});
  ASSERT_TRUE(m.ok());
  EXPECT_TRUE(m->matches("src/\xFF\xFE.ts"));
  // E2 82 is the beginning of a three-byte character that is cut off by the slash. The slash must
  // still be seen as one and not be swallowed as the missing byte.
  EXPECT_TRUE(m->matches("docs/\xE2\x82/x"));
  // "*" takes the stray byte but not the slash after it, so the file is one folder too deep.
  EXPECT_FALSE(m->matches("src/\xFF/a.ts"));
  EXPECT_EQ(m->matching("src/\xC3.ts"), (std::vector<std::size_t>{0}));
}

TEST(Matcher, SharedBetweenThreads) {
  auto m = glob::matcher({"src/**/*.ts", "test/*"});
  ASSERT_TRUE(m.ok());
  // The threads use a const copy, so they can call only const members; those must bear being
  // called at the same time.
  const glob::Matcher shared = *m;
  std::vector<std::thread> threads;
  // Disagreements are counted and checked once at the end, so a fault shows as one failure rather
  // than thousands of messages.
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value because the loop changes it. The matcher and the
    // counter are captured by reference, which holds because the joins come before either goes out
    // of scope.
    threads.emplace_back([&shared, &wrong, t] {
      for (int i = 0; i < 2000; ++i) {
        const std::string p = "src/m" + std::to_string(t) + "/f" + std::to_string(i) + ".ts";
        if (!shared.matches(p) || shared.matches("test/a/" + p)) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

// The globs a matcher matches by expressions give the answers of each glob alone, from several
// threads at once from the first path on (a set of a few short expressions is made when a path
// first needs it), and so do those of a set too large to be made so (made with the matcher).
TEST(Matcher, ExpressionsMatchedFromTheFirstPathOnThreads) {
  // Four patterns make the small set; the copy of them grown by 200 more makes the large one.
  // Index 0 is "*.sln" in both.
  const std::vector<std::string> few = {"*.sln", "src/**/t[0-9]?_*.{ts,js}", "LICENSE*", "**/.storybook/main.*"};
  std::vector<std::string> many = few;
  for (int i = 0; i < 200; ++i) many.push_back("pkg" + std::to_string(i) + "/[a-c]*/**/x" + std::to_string(i) + "?.md");
  const std::vector<std::string> paths = {"App.sln",
                                          "d/App.sln",
                                          "src/a/t1x_b.ts",
                                          "src/t22_.js",
                                          "src/t1x_b.rs",
                                          "LICENSE.md",
                                          "docs/LICENSE",
                                          "w/.storybook/main.js",
                                          ".storybook/x.js",
                                          "pkg7/b/c/x7a.md",
                                          "pkg7/d/x7a.md",
                                          "pkg199/a/x199z.md",
                                          "",
                                          "pkg12/a/q/r/x12.md"};
  // The cast gives both pointers the same type; few is const and many is not, and a braced list in
  // a range loop needs one type for its elements.
  for (const std::vector<std::string>* patterns : {&few, static_cast<const std::vector<std::string>*>(&many)}) {
    SCOPED_TRACE(patterns->size());
    std::vector<std::vector<std::size_t>> want;
    // Worked out before the threads start and only read by them, so it needs no lock.
    for (const auto& path : paths) want.push_back(matching_alone(*patterns, path));
    // Built anew in each round and not matched on this thread, so the first matches come from the
    // threads at the same moment. A match made here beforehand would take away the case under
    // test.
    const glob::Matcher shared = glob::Matcher::lenient(*patterns);
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
      // All threads ask the same questions in the same order, which makes them likely to meet on
      // the first path. That is 4 threads by 50 rounds by 14 paths, or 2800 comparisons of the
      // list, with the yes-or-no answer checked beside it.
      threads.emplace_back([&] {
        for (int round = 0; round < 50; ++round)
          for (std::size_t k = 0; k < paths.size(); ++k)
            if (shared.matching(paths[k]) != want[k] || shared.matches(paths[k]) != !want[k].empty()) ++wrong;
      });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0) << "a path matched otherwise than by its globs alone";
    // Guards against an empty comparison: "App.sln" must be found by "*.sln", so the agreement
    // above is not just that of nothing with nothing.
    EXPECT_FALSE(want[0].empty());
  }
}

// A glob matched alone by its expression (not through a matcher's set) gives the same answers
// from copies of it on several threads at once, the first of them compiling it.
TEST(Glob, ExpressionMatchedAloneFromCopiesOnThreads) {
  auto made = glob::Glob::compile("src/**/t[0-9]?_*.{ts,js}");
  ASSERT_TRUE(made.ok());
  // The test is about the expression, so it stops if the pattern is ever given a shape that is
  // matched by comparing texts.
  ASSERT_EQ(made.value().shape(), glob::Glob::Shape::Regex);
  // Not matched before the threads start, so whatever a first match sets up is still to be done
  // when they run.
  const glob::Glob original = made.value();
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    // Each thread owns its copy, but copies may share state behind them, and that is what is put
    // under load here.
    threads.emplace_back([copy = original, &wrong, t] {
      for (int i = 0; i < 500; ++i) {
        // The extension is left off so that one stem serves three questions. For t = 2 and i = 5
        // it is "src/a5/t2x_5": with ".ts" it matches, with ".rs" the end is wrong, and under
        // "lib/" the root is wrong. The thread number has to stay a single digit, as the class
        // takes one character.
        const std::string p = "src/a" + std::to_string(i) + "/t" + std::to_string(t) + "x_" + std::to_string(i);
        if (!copy.matches(p + ".ts") || copy.matches(p + ".rs") || copy.matches("lib/" + p + ".js")) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  // The original still answers after its copies are gone, here with "**" standing for no folder.
  EXPECT_TRUE(original.matches("src/t1a_b.js"));
}

// A pattern whose expression is too large for the memory limit is refused when it is compiled;
// the lenient build drops it alone.
TEST(Glob, ExpressionTooLargeIsRefusedAtOnce) {
  // The pattern is well formed and grows to 1,600,001 bytes, so what is refused is its size and
  // not its syntax.
  std::string huge = "a";
  for (int i = 0; i < 400000; ++i) huge += "[!x]";
  auto made = glob::Glob::compile(huge);
  ASSERT_FALSE(made.ok());
  // rfind with position 0 looks only at the very beginning, so this checks the prefix and leaves
  // the rest of the text open.
  EXPECT_EQ(made.error().rfind("cannot compile: ", 0), 0u) << made.error();
  // Swallows the warning, since warnings for dropped patterns quote the pattern and this one is
  // over a million bytes long.
  vintrel_core::log::set_sink([](vintrel_core::log::Level, std::string_view, std::string_view) {});
  auto m = glob::Matcher::lenient({std::string_view(huge), std::string_view("src/*[0-9].ts")});
  vintrel_core::log::set_sink(nullptr);
  EXPECT_TRUE(m.matches("src/a1.ts"));
  // The refused pattern is absent from globs() too, so the one after it becomes number 0.
  EXPECT_EQ(m.globs().size(), 1u);
}

// The prefix is the run of whole folders before the first component with a special character,
// given without a trailing slash.
TEST(StaticPrefix, Cases) {
  struct Case {
    const char* pattern;
    const char* prefix;
  };
  // The last component is left off even when it is plain, so "docs/a.md" gives "docs". "a/b/"
  // gives "a/b" because its last component is the empty one after the slash. In "x[1]/y" the class
  // is in the first component, and the "x" before it is not a whole folder, so nothing is left.
  const Case cases[] = {
      {"src/app/**/*.ts", "src/app"}, {"docs/a.md", "docs"}, {"*.ts", ""},
      {"a/{b,c}/d.txt", "a"},         {"a/b/", "a/b"},       {"x[1]/y", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(glob::static_prefix(c.pattern), c.prefix);
}

// A folder reads in a glob as itself when it holds no special character, no backslash or comma,
// and no "/" at either end or twice in a row.
TEST(Glob, PlainFolders) {
  // Closing brackets and the comma are refused as well, though they are special only inside a
  // class or a group. Dots, hyphens and characters beyond ASCII are plain. "/" alone fails because
  // it has a slash at its ends, and the empty folder is refused too.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"a", true},
      {"packages/web-admin", true},
      {"caf\xC3\xA9/x.y", true},
      {"", false},
      {"/a", false},
      {"a/", false},
      {"a//b", false},
      {"a*b", false},
      {"a?b", false},
      {"a[b", false},
      {"a]b", false},
      {"a{b", false},
      {"a}b", false},
      {"a,b", false},
      {"a\\b", false},
      {"/", false},
  };
  for (const auto& [folder, plain] : cases) EXPECT_EQ(glob::is_plain_folder(folder), plain) << folder;
}
