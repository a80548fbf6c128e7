#include "facts/testparse.hpp"
#include "core/text.hpp"
#include "core/tuning.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace {

namespace tp = vintrel_facts::testparse;
using tp::TestMark;

struct Seen {
  std::string name;
  TestMark mark;
  std::uint32_t line;
  std::uint32_t end_line;
  std::uint32_t assertions;
  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << s.name << " mark " << static_cast<int>(s.mark) << " lines " << s.line << "-" << s.end_line << " asserts "
            << s.assertions;
}

std::vector<Seen> parse(std::string_view path, std::string_view text,
                        const std::vector<tp::TestSyntax>& syntaxes = {}) {
  std::vector<Seen> out;
  for (const auto& t : tp::parse_tests(path, text, syntaxes))
    out.push_back({t.name, t.mark, t.line, t.end_line, t.assertions});
  return out;
}

TEST(TestParseJs, NamesMarksAndAssertions) {
  EXPECT_EQ(parse("a.test.ts", "describe('a', () => { it('b', () => { expect(x).toBe(1) }) })"),
            (std::vector<Seen>{{"a > b", TestMark::None, 1, 1, 1}}));
  EXPECT_EQ(parse("a.spec.js",
                  "xit('s1', () => {})\nit.skip('s2', () => {})\nit.skipIf(c)('s3', () => {})\n"
                  "it.todo('t')\nfit('o1', () => {})\nit.only('o2', () => {})\n"
                  "describe.skip('d', () => { it.only('in', () => {}) })\n"
                  "fdescribe('f', () => { it.todo('td') })\n"),
            (std::vector<Seen>{{"s1", TestMark::Skip, 1, 1, 0},
                               {"s2", TestMark::Skip, 2, 2, 0},
                               {"s3", TestMark::Skip, 3, 3, 0},
                               {"t", TestMark::Todo, 4, 4, 0},
                               {"o1", TestMark::Only, 5, 5, 0},
                               {"o2", TestMark::Only, 6, 6, 0},
                               {"d > in", TestMark::Skip, 7, 7, 0},
                               {"f > td", TestMark::Todo, 8, 8, 0}}));
  // AVA's modifiers: a serial test is a test, a failing one expected to fail.
  EXPECT_EQ(parse("test/a.ts",
                  "test.serial('s', async t => { t.is(await f(), 1) })\ntest.serial.skip('k', t => { t.pass() })\n"
                  "test.failing('x', t => { t.deepEqual(g(), [1]); t.true(ok) })\n"),
            (std::vector<Seen>{
                {"s", TestMark::None, 1, 1, 1}, {"k", TestMark::Skip, 2, 2, 1}, {"x", TestMark::Xfail, 3, 3, 2}}));
  EXPECT_EQ(parse("a.test.js", "it('it\\'s', () => {})")[0].name, "it\\'s");
  EXPECT_EQ(parse("a.test.js", "it('a"), std::vector<Seen>{});
  // A commented-out call is no test; one after a string holding "//" is.
  EXPECT_EQ(parse("a.test.js", "// it('old', () => {})"), std::vector<Seen>{});
  EXPECT_EQ(parse("a.test.js", "/* it('old', () => {}) */\nconst u = \"http://h\"; it('new', () => {})"),
            (std::vector<Seen>{{"new", TestMark::None, 2, 2, 0}}));
  EXPECT_EQ(
      parse("a.test.js", "it('c', () => {\n  // expect(x)\n  /* expect(y) */\n  'a://b'; expect(z).toBe(1)\n})")[0]
          .assertions,
      1u);
}

// A method named like a test, given the string alone, is no test: a regular expression's
// `.test('abc')` inside a test read as a test of its own named "abc", added without an
// assertion. A subtest (`t.test('b', fn)`) and Playwright's `test.describe` still are.
TEST(TestParseJs, AMethodGivenAStringAloneIsNoTest) {
  EXPECT_EQ(parse("a.test.js",
                  "it('matches', () => {\n  expect(/^a/.test('abc')).toBe(true);\n"
                  "  expect(re.test( \"x\" )).toBe(false);\n  expect(p?.test(`y`)).toBe(true);\n});\n"),
            (std::vector<Seen>{{"matches", TestMark::None, 1, 5, 3}}));
  EXPECT_EQ(parse("a.test.mjs", "test('a', async (t) => {\n  await t.test('b', () => {});\n});\n"),
            (std::vector<Seen>{{"a", TestMark::None, 1, 3, 0}, {"b", TestMark::None, 2, 2, 0}}));
  EXPECT_EQ(parse("e2e/a.spec.ts", "test.describe('page', () => {\n  test('loads', async () => {});\n});\n"),
            (std::vector<Seen>{{"page > loads", TestMark::None, 2, 2, 0}}));
}

// Only an `expect(…)` with a matcher called on it asserts.
TEST(TestParseJs, ExpectCountsOnlyWithAMatcher) {
  struct Case {
    const char* body;
    std::uint32_t assertions;
  };
  const Case cases[] = {
      {"expect(x).toBe(1)", 1},
      {"expect(() => f()).toThrowErrorMatchingSnapshot()", 1},
      {"expect(f(a, (b))).not.toEqual([1])", 1},
      {"await expect(p).resolves.toBe(1)", 1},
      {"expect(x)\n    .toBe(1)", 1},
      {"expect(x)", 0},
      {"expect(() => {\n  parse('');\n});", 0},
      {"expect(x).toBeTruthy", 0},
      {"expect.assertions(2); expect(x); assert(y); assert.equal(a, b)", 3},
  };
  for (const auto& c : cases) {
    const auto tests = parse("a.test.js", std::string("it('t', async () => {\n") + c.body + "\n})\n");
    ASSERT_EQ(tests.size(), 1u) << c.body;
    EXPECT_EQ(tests[0].assertions, c.assertions) << c.body;
  }
}

// A string literal's lines are neither the end nor the start of a test.
TEST(TestParsePytest, StringLiteralsStayInTheBody) {
  EXPECT_EQ(parse("tests/test_s.py",
                  "def test_text():\n"
                  "    want = '''\\\n"
                  "top\n"
                  "def test_not_a_test():\n"
                  "'''\n"
                  "    assert render() == want\n"
                  "    assert want\n"
                  "\n"
                  "x = \"a\\\n"
                  "b\"  # \"\"\" no string opens in a comment\n"
                  "def test_after():\n"
                  "    s = 'it''s \"\"\"'\n"
                  "    assert s\n"
                  "y = 1\n"),
            (std::vector<Seen>{{"test_text", TestMark::None, 1, 7, 2}, {"test_after", TestMark::None, 11, 13, 1}}));
}

// testify's `assert.New(t)` makes the object that asserts: it asserts nothing itself.
TEST(TestParseGo, AnAssertionsObjectIsNoAssertion) {
  EXPECT_EQ(parse("pkg/a_test.go",
                  "package a\n\nfunc TestA(t *testing.T) {\n\tassert := require.New(t)\n\tis := assert.New (t)\n"
                  "\tassert.NoError(err)\n\tis.Equal(1, n)\n\trequire.NewDecoder(t)\n}\n"),
            (std::vector<Seen>{{"TestA", TestMark::None, 3, 9, 2}}));
}

// A package's TestMain(m *testing.M) is the entry `go test` runs its tests from, no test: told as
// one, each package that sets up a server for its tests had a test "without assertion". A
// TestMain that takes a *testing.T is an ordinary test.
TEST(TestParseGo, TestMainIsNoTest) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<Seen> tests;
  };
  const std::string after = "\nfunc TestEcho(t *testing.T) {\n\tif got != 1 {\n\t\tt.Fatal(got)\n\t}\n}\n";
  const std::vector<Case> cases = {
      {"the package's entry",
       "package main\n\nfunc TestMain(m *testing.M) {\n\tflag.Parse()\n\tos.Exit(m.Run())\n}\n" + after,
       {{"TestEcho", TestMark::None, 8, 12, 1}}},
      {"its parameter unnamed, the package renamed",
       "package main\n\nfunc TestMain(* tst.M) {\n\tos.Exit(0)\n}\n" + after,
       {{"TestEcho", TestMark::None, 7, 11, 1}}},
      {"a TestMain that takes a *testing.T",
       "package main\n\nfunc TestMain(t *testing.T) {\n\tt.Fatal(1)\n}\n",
       {{"TestMain", TestMark::None, 3, 5, 1}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse("examples/main_test.go", c.text), c.tests) << c.what;
}

TEST(TestParsePytestAndGo, ClassesSkipsAndExtents) {
  EXPECT_EQ(parse("tests/test_a.py",
                  "import pytest\n\n@pytest.mark.skip\nclass TestA:\n    def test_x(self):\n"
                  "        assert 1\n\n\ndef test_y():\n    assert 2\n    assert 3\n\n"
                  "@pytest.mark.skip\n\ndef test_z():\n    pytest.skip('later')\n"),
            (std::vector<Seen>{{"TestA::test_x", TestMark::Skip, 5, 6, 1},
                               {"test_y", TestMark::None, 9, 11, 2},
                               {"test_z", TestMark::Skip, 15, 16, 0}}));
  // A nested class keeps the outer one in the name, as pytest's node id does; a skip of the outer
  // class reaches the inner one; a method after the nested class is the outer class's again.
  EXPECT_EQ(
      parse("test_calc.py",
            "@pytest.mark.skip\nclass TestCalc:\n    class TestAdd:\n        def test_small(self):\n"
            "            assert add(1, 2) == 3\n\n    def test_clamp_low(self):\n        assert clamp(-1, 0, 5) == 0\n"
            "\n\nclass TestOther:\n    def test_x(self):\n        assert 1\n"),
      (std::vector<Seen>{{"TestCalc::TestAdd::test_small", TestMark::Skip, 4, 5, 1},
                         {"TestCalc::test_clamp_low", TestMark::Skip, 7, 8, 1},
                         {"TestOther::test_x", TestMark::None, 12, 13, 1}}));
  EXPECT_EQ(parse("pkg/a_test.go",
                  "package a\n\nfunc TestAdd(t *testing.T) {\n\tif add(1, 1) != 2 {\n"
                  "\t\tt.Errorf(\"bad\")\n\t}\n}\n\nfunc TestSkip(t *testing.T) {\n\tt.Skip(\"no\")\n  }\n"),
            (std::vector<Seen>{{"TestAdd", TestMark::None, 3, 7, 1},
                               {"TestSkip", TestMark::Skip, 9, 12, 0}}));  // to the last, empty line
  // A test skipped only in short mode runs in a plain `go test`; one that skips itself otherwise
  // (when not short, on a condition of its own, or beside the guard) is skipped.
  EXPECT_EQ(
      parse(
          "pkg/b_test.go",
          "package b\n\nfunc TestLong(t *testing.T) {\n\tif testing.Short() {\n\t\tt.Skip()\n\t\treturn\n\t}\n"
          "\tif got := long(); got != 1 {\n\t\tt.Fatalf(\"%d\", got) // t.Skip() in a comment\n\t}\n}\n\n"
          "func TestNotShort(t *testing.T) {\n\tif !testing.Short() {\n\t\tt.Skip(\"short only\")\n\t}\n}\n\n"
          "func TestOnCi(t *testing.T) {\n\tif os.Getenv(\"CI\") != \"\" {\n\t\tt.SkipNow()\n\t}\n}\n\n"
          "func TestBoth(t *testing.T) {\n\tif testing.Short() {\n\t\tt.Skip()\n\t}\n\tt.Skipf(\"%s\", \"off\")\n}\n"),
      (std::vector<Seen>{{"TestLong", TestMark::None, 3, 11, 1},
                         {"TestNotShort", TestMark::Skip, 13, 17, 0},
                         {"TestOnCi", TestMark::Skip, 19, 23, 0},
                         {"TestBoth", TestMark::Skip, 25, 30, 0}}));
}

// A Go function whose closing brace never comes (a file cut short, or written so) ends where the
// next function begins: it neither takes in the tests after it nor counts their assertions, and
// a file of many such tests gives each its own lines.
TEST(TestParseGo, AFunctionLeftOpenEndsWhereTheNextBegins) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<Seen> tests;
  };
  std::string many = "package a\n";
  std::vector<Seen> many_tests;
  for (std::uint32_t i = 0; i < 1000; ++i) {
    many += "func TestOpen" + std::to_string(i) + "(t *testing.T) {\n\tt.Fatal(1)\n";
    many_tests.push_back({"TestOpen" + std::to_string(i), TestMark::None, 2 + 2 * i, 3 + 2 * i, 1});
  }
  many_tests.back().end_line += 1;  // the last to the last, empty line
  const std::vector<Case> cases = {
      {"an open test before a closed one",
       "package a\n\nfunc TestOpen(t *testing.T) {\n\tt.Fatal(1)\n\nfunc TestNext(t *testing.T) {\n"
       "\tt.Errorf(\"x\")\n}\n",
       {{"TestOpen", TestMark::None, 3, 5, 1}, {"TestNext", TestMark::None, 6, 8, 1}}},
      {"an open test before a helper it does not call",
       "package a\nfunc TestOpen(t *testing.T) {\n\tt.Skip()\nfunc check(t *testing.T) {\n\tt.Fatal(2)\n}\n",
       {{"TestOpen", TestMark::Skip, 2, 3, 0}}},
      {"func in a comment or a literal is no function",
       "package a\nfunc TestOpen(t *testing.T) {\n/*\nfunc TestNo(t *testing.T) {\n*/\n\ts := `\n"
       "func TestNot(t *testing.T) {\n`\n\tt.Fatal(s)\n",
       {{"TestOpen", TestMark::None, 2, 10, 1}}},  // to the last, empty line
      {"a thousand open tests", many, many_tests},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse("pkg/a_test.go", c.text), c.tests) << c.what << ": an open function took in what follows it";
}

// A JavaScript call whose parenthesis never closes (a file cut short, or written so) ends before
// the next call, a describe before the next describe left open: it neither takes in the tests
// after it nor counts their assertions, a describe left open still names the tests in it, and a
// file of many such calls (each once read to its end) gives each its own lines.
TEST(TestParseJs, ACallLeftOpenEndsBeforeTheNextCall) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<Seen> tests;
  };
  std::string many;
  std::vector<Seen> many_tests;
  for (std::uint32_t i = 0; i < 1000; ++i) {
    many += "it('open', () => {\n  expect(v).toBe(" + std::to_string(i) + ");\n";
    many_tests.push_back({"open", TestMark::None, 1 + 2 * i, 2 + 2 * i, 1});
  }
  std::string nested;
  for (std::uint32_t i = 0; i < 1000; ++i) nested += "describe('d', () => {\n  it('t', () => {});\n";
  std::vector<Seen> nested_tests;
  for (std::uint32_t i = 0; i < 1000; ++i) nested_tests.push_back({"d > t", TestMark::None, 2 + 2 * i, 2 + 2 * i, 0});
  const std::vector<Case> cases = {
      {"an open test before a closed one",
       "it('a', () => {\n  expect(1).toBe(1);\n\nit('b', () => {\n  expect(2).toBe(2);\n});\n",
       {{"a", TestMark::None, 1, 2, 1}, {"b", TestMark::None, 4, 6, 1}}},
      {"an open test before a describe",
       "it.skip('a', () => {\n  expect(1).toBe(1);\ndescribe('d', () => {\n  it('b', () => { expect(2).toBe(2); "
       "});\n});\n",
       {{"a", TestMark::Skip, 1, 2, 1}, {"d > b", TestMark::None, 4, 4, 1}}},
      {"an open describe holds its tests, up to the next open describe",
       "describe('d', () => {\n  it('a', () => { expect(1).toBe(1); });\n  it('b', () => {\n    expect(2).toBe(2);\n"
       "describe.skip('e', () => {\n  it('c', () => { expect(3).toBe(3); });\n",
       {{"d > a", TestMark::None, 2, 2, 1}, {"d > b", TestMark::None, 3, 4, 1}, {"e > c", TestMark::Skip, 6, 6, 1}}},
      {"an open test in an open describe, both to the end",
       "describe('d', () => {\n  it('a', () => {\n    expect(1).toBe(1);\n",
       {{"d > a", TestMark::None, 2, 3, 1}}},
      {"a call in a comment or a literal is no call",
       "it('a', () => {\n  // it('no', () => {\n  const s = \"it('not', () => {\";\n  expect(s).toBe(1);\n",
       {{"a", TestMark::None, 1, 4, 1}}},
      {"a thousand open tests", many, many_tests},
      {"a thousand open describes", nested, nested_tests},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse("src/a.test.js", c.text), c.tests) << c.what << ": an open call took in what follows it";
}

// A test in describes nested deeper than names carry is named by the outermost titles, and
// marked by every describe around it: a file nested thousands deep gives names that grow as it
// does, not as its square.
TEST(TestParseJs, ATestDeepInDescribesIsNamedByTheOutermost) {
  const std::size_t most = vintrel_core::tuning::kMostDescribesNamed;
  std::string text, prefix;
  for (std::size_t i = 0; i < most + 20; ++i) {
    const std::string title = "d" + std::to_string(i);
    text += (i == most + 10 ? "describe.skip('" : "describe('") + title + "', () => {\n";
    if (i < most) prefix += title + " > ";
  }
  text += "it('t', () => { expect(1).toBe(1); });\n";
  for (std::size_t i = 0; i < most + 20; ++i) text += "});\n";
  text += "describe('e', () => { it('u', () => {}); });\n";
  const auto line = static_cast<std::uint32_t>(most + 21);
  EXPECT_EQ(parse("a.test.js", text), (std::vector<Seen>{{prefix + "t", TestMark::Skip, line, line, 1},
                                                         {"e > u", TestMark::None, 2 * line, 2 * line, 0}}))
      << "a deep test is named by the outermost describes and skipped by a deeper one";
}

// A name met again is told by the first "#n" from 2 that no test of the file holds, one that a
// test is named too among them.
TEST(TestParseJs, NamesMetAgainTakeTheNextFreeNumber) {
  std::string text = "it('a#3', () => {});\n";
  for (int i = 0; i < 4; ++i) text += "it('a', () => {});\n";
  text += "it('a#2', () => {});\nit('a', () => {});\n";
  std::vector<std::string> keys;
  const auto index = tp::index_tests("a.test.js", text, {});
  for (const auto& t : index.tests()) keys.push_back(t.name);
  EXPECT_EQ(keys, (std::vector<std::string>{"a#3", "a", "a#2", "a#4", "a#5", "a#2#2", "a#6"}));
}

// Three hundred letters beyond ASCII, each once.
std::string many_chars() {
  std::string out;
  for (char32_t c = 0x4E00; c < 0x4E00 + 300; ++c) vintrel_core::text::append_utf8(out, c);
  return out;
}

// The built-in parsers read Unicode letters and white space as such in a text beyond ASCII,
// and alike in one of ASCII only.
TEST(TestParseBuiltins, ClassesReadAsUnicodeInTextsBeyondAscii) {
  using Text = std::string (*)(const std::string& letter, const std::string& space);
  struct Case {
    const char* path;
    Text text;
    std::string name;  // before the letter
    std::uint32_t end_line;
  };
  const Case cases[] = {
      {"a.test.ts",
       [](const std::string& l, const std::string& s) {
         return "it(" + s + "'caf" + l + "', () => {\n  expect" + s + "(1).toBe(1);\n})\n";
       },
       "caf", 3},
      {"tests/test_a.py",
       [](const std::string& l, const std::string& s) { return "def" + s + "test_caf" + l + "():\n    assert 1\n"; },
       "test_caf", 2},
      {"pkg/a_test.go",
       [](const std::string& l, const std::string& s) {
         return "func" + s + "TestCaf" + l + "(t *testing.T) {\n\tt.Fatal(1)\n}\n";
       },
       "TestCaf", 3},
  };
  // Compiled ahead on another thread, side by side with the parses, or when first used.
  std::thread ahead([] {
    tp::compile_builtin_patterns(false);
    tp::compile_builtin_patterns(true);
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(parse(c.path, c.text("", " ")), (std::vector<Seen>{{c.name, TestMark::None, 1, c.end_line, 1}}));
    EXPECT_EQ(parse(c.path, c.text("\xC3\xA9", "\xC2\xA0")),
              (std::vector<Seen>{{c.name + "\xC3\xA9", TestMark::None, 1, c.end_line, 1}}))
        << "read with the ASCII classes";
  }
  ahead.join();
  for (const auto& c : cases)
    EXPECT_EQ(parse(c.path, c.text("\xC3\xA9", "\xC2\xA0")),
              (std::vector<Seen>{{c.name + "\xC3\xA9", TestMark::None, 1, c.end_line, 1}}))
        << c.path << " compiled ahead";
  // A text with hundreds of characters beyond ASCII is read with the Unicode classes whole, and
  // finds the same.
  for (const auto& c : cases) {
    const std::string text = c.text("\xC3\xA9", "\xC2\xA0") + (c.path[0] == 't' ? "# " : "// ") + many_chars() + "\n";
    ASSERT_TRUE(tp::needs_unicode_forms(text));
    ASSERT_FALSE(tp::needs_unicode_forms(c.text("\xC3\xA9", "\xC2\xA0")));
    EXPECT_EQ(parse(c.path, text), (std::vector<Seen>{{c.name + "\xC3\xA9", TestMark::None, 1, c.end_line, 1}}))
        << c.path << " with many characters beyond ASCII";
  }
}

// A syntax of PHPUnit tests: test functions and assertions on $this.
tp::TestSyntax php_syntax() {
  tp::TestSyntax php;
  php.framework = "phpunit";
  php.files = std::vector<std::string>{"**/*.php"};
  php.test_markers = {R"(\bfunction\s+test\w*\s*\()"};
  php.assertions = std::vector<std::string>{R"(\$this->assert\w+\s*\()"};
  return php;
}

// A syntax of the generic parser: its framework, files, test marker, assertion and skip.
tp::TestSyntax syntax_of(std::string framework, std::string files, std::string marker, std::string assertion,
                         std::string skip) {
  tp::TestSyntax out;
  out.framework = std::move(framework);
  out.files = std::vector<std::string>{std::move(files)};
  out.test_markers = {std::move(marker)};
  out.assertions = std::vector<std::string>{std::move(assertion)};
  out.skip = std::vector<std::string>{std::move(skip)};
  return out;
}

// A syntax of xUnit tests: [Fact] and [Theory] attributes, Assert calls.
tp::TestSyntax xunit_syntax() {
  return syntax_of("xunit", "**/*.cs", R"(\[(?:Xunit\.)?(?:Fact|Theory)\b)", R"(\bAssert\.\w+\s*\()", R"(Skip\s*=)");
}

TEST(TestParseGeneric, MarkersDeclarationsAndComments) {
  tp::TestSyntax xunit = xunit_syntax();
  EXPECT_EQ(parse("CalcTests.cs",
                  "class CalcTests {\n  [Fact]\n  public void Adds() {\n    Assert.Equal(1, 1);\n  }\n}\n", {xunit}),
            (std::vector<Seen>{{"CalcTests::Adds", TestMark::None, 2, 5, 1}}));
  EXPECT_EQ(parse("T.cs",
                  "class T {\n  // [Fact]\n  /* [Fact] */\n  [Fact]\n  [Theory]\n  public void A() {}\n"
                  "  [Fact(Skip = \"x\")]\n  public void B();\n}\n",
                  {xunit}),
            (std::vector<Seen>{{"T::A", TestMark::None, 4, 6, 0}, {"T::B", TestMark::Skip, 7, 8, 0}}));
  // A built-in parser wins over a configured syntax; a path no syntax names has no tests.
  xunit.files = std::vector<std::string>{"**/*"};
  EXPECT_EQ(parse("a.test.ts", "it('x', () => {})", {xunit})[0].name, "x");
  EXPECT_EQ(parse("spec/a_spec.rb", "it 'x' do\nend\n"), std::vector<Seen>{});
}

// A declaration on the marker's own line is that test: after the marker, its arguments and the
// annotations there, outside their brackets. A marker line without one takes the next line's.
TEST(TestParseGeneric, ADeclarationOnTheMarkerLineIsTheTest) {
  const tp::TestSyntax junit = syntax_of("junit", "**/*.java", R"(@Test\b)", R"(\bassert\w*\s*\()", R"(@Disabled\b)");
  EXPECT_EQ(
      parse("NameTest.java",
            "class NameTest {\n"
            "  @Test public void parses() {\n    Name n = Name.get(\"a\");\n    assertEquals(\"a\", n.simple());\n  }\n"
            "  @Test(expected = IllegalArgumentException.class) public void refuses() {\n    Name.get(\"\");\n  }\n"
            "  @Test @Disabled(\"slow\") void later() { assertTrue(run()); }\n"
            "  @Test\n  @Disabled(\"flaky\")\n  public void onItsLine() {\n    assertNull(get());\n  }\n"
            "}\n",
            {junit}),
      (std::vector<Seen>{{"NameTest::parses", TestMark::None, 2, 5, 1},
                         {"NameTest::refuses", TestMark::None, 6, 8, 0},
                         {"NameTest::later", TestMark::Skip, 9, 9, 1},
                         {"NameTest::onItsLine", TestMark::Skip, 10, 14, 1}}));
  const tp::TestSyntax xunit = xunit_syntax();
  EXPECT_EQ(parse("CalcTests.cs",
                  "class CalcTests {\n  [Fact, Trait(\"kind\", \"unit\")] public void Adds() { Assert.Equal(2, Add(1, "
                  "1)); }\n}\n",
                  {xunit}),
            (std::vector<Seen>{{"CalcTests::Adds", TestMark::None, 2, 2, 1}}));
}

// Each test takes the last class declared before its line, however many the file declares
// (one spelt over two lines among them), and ends on the line of its closing brace; syntaxes read
// one after the other each keep their own patterns.
TEST(TestParseGeneric, ClassesAndEndsAcrossAFile) {
  tp::TestSyntax php = php_syntax();
  const std::string text =
      "<?php\n"                                                // 1
      "function testLoose() { $this->assertTrue(1); }\n"       // 2
      "class First {\n"                                        // 3
      "  function testOne() {\n"                               // 4
      "    $this->assertSame(1, 1);\n"                         // 5
      "    $this->assertSame(2, 2);\n"                         // 6
      "  }\n"                                                  // 7
      "}\n"                                                    // 8
      "final class\n"                                          // 9
      "  Second {\n"                                           // 10
      "  function testTwo() {\n"                               // 11
      "  }\n"                                                  // 12
      "  function testThree() { $this->assertNull(null); }\n"  // 13
      "}\n";
  const std::vector<Seen> want{{"testLoose", TestMark::None, 2, 2, 1},
                               {"First::testOne", TestMark::None, 4, 7, 2},
                               {"Second::testTwo", TestMark::None, 11, 12, 0},
                               {"Second::testThree", TestMark::None, 13, 13, 1}};
  EXPECT_EQ(parse("tests/FirstTest.php", text, {php}), want);
  // Another syntax's markers, read in the same process, find only what they mark.
  tp::TestSyntax only_three = php;
  only_three.test_markers = {R"(\bfunction\s+testThree\b)"};
  EXPECT_EQ(parse("tests/FirstTest.php", text, {only_three}),
            (std::vector<Seen>{{"Second::testThree", TestMark::None, 13, 13, 1}}));
  EXPECT_EQ(parse("tests/FirstTest.php", text, {php}), want) << "the first syntax's patterns are kept";
}

// The classes of the patterns are Unicode ones in every text: a file beyond ASCII (a letter
// and a no-break space the ASCII classes do not take) finds what its ASCII twin does, whether
// the patterns were compiled ahead or not, and on many threads at once.
TEST(TestParseGeneric, ClassesReadAsUnicodeInTextsBeyondAscii) {
  tp::TestSyntax php = php_syntax();
  const auto text = [](const std::string& letter, const std::string& space) {
    return "<?php\nclass Cafe" + letter + "Test {\n  function" + space + "testOne" + letter +
           "() {\n    $this->assertSame" + letter + "(1, 1);\n  }\n}\n";
  };
  const auto named = [](const std::string& letter) {
    return std::vector<Seen>{{"Cafe" + letter + "Test::testOne" + letter, TestMark::None, 3, 5, 1}};
  };
  EXPECT_EQ(parse("tests/CafeTest.php", text("", " "), {php}), named(""));
  const std::string beyond = text("\xC3\xA9", "\xC2\xA0");
  std::vector<std::vector<Seen>> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&, i] { seen[i] = parse("tests/CafeTest.php", beyond, {php}); });
  for (auto& t : threads) t.join();
  for (const auto& s : seen) EXPECT_EQ(s, named("\xC3\xA9")) << "read with the ASCII classes";
  tp::TestSyntax ahead = php;
  ahead.test_markers = {R"(\bfunction\s+test\w*\s*\(\s*\))"};
  tp::compile_patterns(ahead, true);
  tp::compile_patterns(ahead, false);
  EXPECT_EQ(parse("tests/CafeTest.php", beyond, {ahead}), named("\xC3\xA9")) << "compiled ahead";
  EXPECT_EQ(parse("tests/CafeTest.php", text("", " "), {ahead}), named("")) << "compiled ahead";
  const std::string many = beyond + "// " + many_chars() + "\n";
  ASSERT_TRUE(tp::needs_unicode_forms(many));
  EXPECT_EQ(parse("tests/CafeTest.php", many, {php}), named("\xC3\xA9")) << "with many characters beyond ASCII";
  // Texts each with other letters beyond ASCII, more of them than have forms of their own.
  for (char32_t c = 0x100; c < 0x100 + 24; ++c) {
    std::string letter;
    vintrel_core::text::append_utf8(letter, c);
    EXPECT_EQ(parse("tests/CafeTest.php", text(letter, "\xC2\xA0"), {php}), named(letter)) << "letter " << letter;
  }
}

// Tests nested in one another, each asserting once before the next: each holds its own
// assertion and those of the tests inside it, down to `kMostTestsAround` tests around one; a
// call nested deeper is text of the tests around it, its assertion theirs, and the test after
// the nest is read as ever. Every test held the text of all those inside it, and a file nested
// thousands deep took the square of its size.
TEST(TestParseNested, TestsInTestsHoldTheirsWithinTheBound) {
  const std::size_t most = vintrel_core::tuning::kMostTestsAround;
  const std::size_t deep = most + 8;
  struct Case {
    const char* what;
    const char* path;
    std::string open, assertion, close, after;
    std::vector<tp::TestSyntax> syntaxes;
  };
  const std::vector<Case> cases = {
      {"it in it",
       "src/a.test.js",
       "it('t{}', () => {\n",
       "  expect(x).toBe(1);\n",
       "});\n",
       "it('after', () => { expect(y).toBe(2); });\n",
       {}},
      {"a subtest in a subtest",
       "test/a.test.mjs",
       "t.test('t{}', async (t) => {\n",
       "  t.is(x, 1);\n",
       "});\n",
       "test('after', (t) => { t.is(y, 2); });\n",
       {}},
      {"a function in a function of a syntax",
       "tests/ATest.php",
       "function testT{}() {\n",
       "  $this->assertSame(1, $x);\n",
       "}\n",
       "function testAfter() { $this->assertTrue($y); }\n",
       {php_syntax()}},
  };
  for (const auto& c : cases) {
    std::string text;
    for (std::size_t k = 0; k < deep; ++k) {
      std::string open = c.open;
      open.replace(open.find("{}"), 2, std::to_string(k));
      text += open + c.assertion;
    }
    for (std::size_t k = 0; k < deep; ++k) text += c.close;
    text += c.after;
    const bool syntax = !c.syntaxes.empty();
    std::vector<Seen> want;
    for (std::size_t k = 0; k < most; ++k) {
      const auto line = static_cast<std::uint32_t>(2 * k + 1);
      const auto end = static_cast<std::uint32_t>(3 * deep - k);
      want.push_back({(syntax ? "testT" : "t") + std::to_string(k), TestMark::None, line, end,
                      static_cast<std::uint32_t>(deep - k)});
    }
    const auto last = static_cast<std::uint32_t>(3 * deep + 1);
    want.push_back({syntax ? "testAfter" : "after", TestMark::None, last, last, 1});
    EXPECT_EQ(parse(c.path, text, c.syntaxes), want)
        << c.what << ": each test holds the assertions of those inside it, and one nested within " << most
        << " tests is their text, no test of its own";
    const auto tests = tp::parse_tests(c.path, text, c.syntaxes);
    if (tests.size() != most + 1) continue;
    EXPECT_EQ(tests[most - 1].checks.size(), deep - most + 1)
        << c.what << ": the deepest test kept checks what those below it check";
    EXPECT_NE(tests[most - 1].body.find(std::to_string(deep - 1)), std::string::npos)
        << c.what << ": the deepest test kept holds the text of those below it";
  }
}

TEST(TestIndex, RepeatedNamesAreNumbered) {
  const auto index = tp::index_tests("a.test.ts",
                                     std::string("it('b', () => {})\nit('b', () => {})\n"
                                                 "it('b', () => {})\n"),
                                     {});
  ASSERT_EQ(index.tests().size(), 3u);
  EXPECT_EQ(index.tests()[1].name, "b#2");
  EXPECT_EQ(index.tests()[2].name, "b#3");
  EXPECT_EQ(index.tests()[2].path, "a.test.ts");
  EXPECT_NE(index.find("b#2"), nullptr);
  EXPECT_TRUE(tp::index_tests("a.test.ts", std::nullopt, {}).empty());
  EXPECT_TRUE(tp::index_tests("a.test.ts", std::string(), {}).empty());
}

}  // namespace

namespace {

// A syntax of C tests in the Unity style: test functions named test_…, TEST_ASSERT… macros.
tp::TestSyntax unity_syntax(std::vector<std::string> files) {
  tp::TestSyntax unity;
  unity.framework = "unity";
  unity.files = std::move(files);
  unity.test_markers = {R"(^\s*(?:static\s+)?void\s+test_\w+\s*\()"};
  unity.assertions = std::vector<std::string>{R"(\bTEST_ASSERT\w*\s*\()"};
  unity.skip = std::vector<std::string>{R"(\bTEST_IGNORE\w*\s*\()"};
  return unity;
}

// A syntax of Rust tests: #[test] functions, assert macros.
tp::TestSyntax rust_syntax() {
  tp::TestSyntax rust;
  rust.framework = "rust";
  rust.files = std::vector<std::string>{"**/*.rs"};
  rust.test_markers = {R"(#\[test\])"};
  rust.assertions = std::vector<std::string>{R"(\bassert(?:_eq|_ne)?!\s*\()"};
  return rust;
}

}  // namespace

// Strings, escapes, templates, raw strings, comments and regular expressions hold brackets,
// quotes and assertion words that are none: every test keeps its own extent and count, and the
// tests after them are still found.
TEST(TestParseLiterals, BracketsAndQuotesInLiteralsAreText) {
  struct Case {
    const char* what;
    const char* path;
    std::string text;
    std::vector<Seen> want;
  };
  const std::vector<tp::TestSyntax> syntaxes = {
      unity_syntax({"**/*.c", "**/*.cpp"}), rust_syntax(), [] {
        tp::TestSyntax java;
        java.framework = "junit";
        java.files = std::vector<std::string>{"**/*.java", "**/*.cs"};
        java.test_markers = {R"(@Test\b|\[Fact\])"};
        java.assertions = std::vector<std::string>{R"(\bassert\w*\s*\(|\bAssert\.\w+\s*\()"};
        return java;
      }()};
  const Case cases[] = {
      {"escaped quotes in JavaScript strings",
       "a.test.js",
       "describe('s', () => {\n"
       "  it('a', () => { expect(f('it\\'s (')).toBe(1) })\n"
       "  it('b', () => { expect(g(\"{\\\"one\\\":1}\")).toEqual({ one: 1 }) })\n"
       "  it('c', () => { expect(1).toBe(1) })\n"
       "})\n",
       {{"s > a", TestMark::None, 2, 2, 1}, {"s > b", TestMark::None, 3, 3, 1}, {"s > c", TestMark::None, 4, 4, 1}}},
      {"template literals with nested interpolations",
       "a.test.ts",
       "it('t', () => {\n"
       "  const s = `a ${ `b ${ x + \"}\" } ) c` } (`;\n"
       "  expect(s).toBe('x')\n"
       "})\n"
       "it('u', () => { expect(`it's ${'`'}`).toBe(1) })\n",
       {{"t", TestMark::None, 1, 4, 1}, {"u", TestMark::None, 5, 5, 1}}},
      {"regular expressions and comments",
       "a.test.js",
       "it('r', () => {\n"
       "  // don't ( close\n"
       "  expect(/['{(]\\//.test(s)).toBe(true) /* expect(x).toBe(2) ) */\n"
       "  const half = a / 2; const q = b / c; expect(half).toBe(q)\n"
       "})\n"
       "it('after', () => { expect(`expect(x).toBe(1)`).toBe('expect(y).toBe(2)') })\n",
       {{"r", TestMark::None, 1, 5, 2}, {"after", TestMark::None, 6, 6, 1}}},
      {"text between tags",
       "a.test.tsx",
       "it('j', () => {\n  render(<p>Don't {x}</p>)\n  expect(screen.getByText(/x/)).toBeTruthy()\n})\n"
       "it('k', () => { expect(1).toBe(1) })\n",
       {{"j", TestMark::None, 1, 4, 1}, {"k", TestMark::None, 5, 5, 1}}},
      {"assertions in Python strings and comments",
       "tests/test_a.py",
       "def test_a():\n"
       "    src = \"assert x\"  # assert y\n"
       "    assert run(src) == 'assert z'\n"
       "    doc = '''\n"
       "assert nothing\n"
       "'''\n"
       "\n"
       "def test_b():\n"
       "    assert f(r'\\d') == rb\"\\\"\"\n",
       {{"test_a", TestMark::None, 1, 6, 1}, {"test_b", TestMark::None, 8, 9, 1}}},
      {"Go raw strings whose lines start with a brace",
       "pkg/a_test.go",
       "package a\n"
       "func TestA(t *testing.T) {\n"
       "\tin := `{\n"
       "}`\n"
       "\tif f(in, '}') != 1 {\n"
       "\t\tt.Errorf(\"bad: %s\", \"t.Fatal(\")\n"
       "\t}\n"
       "}\n"
       "func TestB(t *testing.T) { t.Fatal(1) }\n",
       {{"TestA", TestMark::None, 2, 8, 1}, {"TestB", TestMark::None, 9, 10, 1}}},
      {"C strings and characters",
       "tests/parse.c",
       "static void test_object(void)\n"
       "{\n"
       "    TEST_ASSERT_EQUAL_STRING(\"{\\\"one\\\":1}\", print(\"{\\\"one\\\":1}\"));\n"
       "    TEST_ASSERT_EQUAL_INT('}', last('\\''));\n"
       "    puts(\"TEST_ASSERT(0)\"); /* TEST_ASSERT(1) */\n"
       "}\n"
       "static void test_next(void)\n"
       "{\n"
       "    TEST_ASSERT_TRUE(1'000 > 0);\n"
       "}\n",
       {{"test_object", TestMark::None, 1, 6, 2}, {"test_next", TestMark::None, 7, 10, 1}}},
      {"C++ raw strings",
       "tests/raw.cpp",
       "void test_raw() {\n  auto s = R\"x(})\" )x\";\n  TEST_ASSERT_EQUAL(1, f(s));\n}\n"
       "void test_after() { TEST_ASSERT(1); }\n",
       {{"test_raw", TestMark::None, 1, 4, 1}, {"test_after", TestMark::None, 5, 5, 1}}},
      {"Rust raw strings and lifetimes",
       "tests/lib.rs",
       "#[test]\n"
       "fn parses<'a>() {\n"
       "    let s: &'a str = r#\"}\" { \"#;\n"
       "    assert_eq!(parse(s), '}');\n"
       "}\n"
       "#[test]\n"
       "fn after() { assert!(true); }\n",
       {{"parses", TestMark::None, 1, 5, 1}, {"after", TestMark::None, 6, 7, 1}}},
      {"Java text blocks and C# verbatim strings",
       "src/ATest.java",
       "class ATest {\n"
       "  @Test\n"
       "  void a() {\n"
       "    String s = \"\"\"\n"
       "      } \" { assertEquals(\n"
       "      \"\"\";\n"
       "    assertEquals(s, x);\n"
       "  }\n"
       "  @Test\n"
       "  void b() { assertTrue(y); }\n"
       "}\n",
       {{"ATest::a", TestMark::None, 2, 8, 1}, {"ATest::b", TestMark::None, 9, 10, 1}}},
      {"C# verbatim strings",
       "tests/ATests.cs",
       "class ATests {\n"
       "  [Fact]\n"
       "  public void A() {\n"
       "    var p = @\"C:\\dir\\\" + \"\\\"}\";\n"
       "    Assert.Equal(p, q);\n"
       "  }\n"
       "  [Fact]\n"
       "  public void B() { Assert.True(z); }\n"
       "}\n",
       {{"ATests::A", TestMark::None, 2, 6, 1}, {"ATests::B", TestMark::None, 7, 8, 1}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.path, c.text, syntaxes), c.want) << c.what;
}

// Literals that open again and again without closing (templates within templates, escaped
// quotes, f-strings within f-strings) are read in linear time: past a bounded amount of reading
// the rest of the text is read as code, and the tests around are still found.
TEST(TestParseLiterals, LiteralsThatNeverCloseAreReadOnce) {
  const auto repeated = [](std::string_view piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
  };
  struct Case {
    const char* path;
    std::string text;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"a.test.js", "it('x', () => { expect(1).toBe(1) })\nconst s = " + repeated("`${", 20000) + "\n", {"x"}},
      {"a.test.js", "it('x', () => { expect(1).toBe(1) })\nconst s = " + repeated("`\\", 100000) + "\n", {"x"}},
      {"a.test.ts", "it('x', () => { expect(1).toBe(1) })\nconst r = " + repeated("/[", 100000) + "\n", {"x"}},
      {"tests/test_a.py", "def test_x():\n    assert 1\n\ns = f\"" + repeated("{f\"", 20000) + "\n", {"test_x"}},
      {"pkg/a_test.go",
       "package a\nfunc TestX(t *testing.T) {\n\tt.Fatal(1)\n}\nvar s = " + repeated("\"\\", 100000) + "\n",
       {"TestX"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> names;
    for (const auto& t : parse(c.path, c.text)) names.push_back(t.name);
    EXPECT_EQ(names, c.names) << c.path;
  }
}

// A pytest test is marked by the decorators directly above it, however many lines each takes:
// a skip above a parametrize spelt over several lines, an expected failure.
TEST(TestParsePytest, DecoratorsOverSeveralLinesMarkTheTest) {
  EXPECT_EQ(parse("tests/test_m.py",
                  "@pytest.mark.skip(reason='later')\n"
                  "@pytest.mark.parametrize(\n"
                  "    'a',\n"
                  "\n"
                  "    [1, 2],  # two\n"
                  ")\n"
                  "def test_skipped(a):\n"
                  "    assert a\n"
                  "\n"
                  "@pytest.mark.xfail(strict=True)\n"
                  "def test_expected_to_fail():\n"
                  "    assert 1 == 2\n"
                  "\n"
                  "def test_fails_inside():\n"
                  "    pytest.xfail('known')\n"
                  "\n"
                  "def test_plain():\n"
                  "    s = '@pytest.mark.skip'\n"
                  "    assert s\n"),
            (std::vector<Seen>{{"test_skipped", TestMark::Skip, 7, 8, 1},
                               {"test_expected_to_fail", TestMark::Xfail, 11, 12, 1},
                               {"test_fails_inside", TestMark::Xfail, 14, 15, 0},
                               {"test_plain", TestMark::None, 17, 19, 1}}));
}

// The assertions of the helpers a test calls, defined in its file, are the test's; a helper
// defined inside the test is counted once, and a helper that only calls another adds that
// one's assertions once.
// A test counts the assertions of the helpers it reaches first, so many at most, however long
// the chain of helpers that call one another (each test of such a file took all of them, and
// the file was read in time that grew with the cube of its size); a JavaScript helper whose
// block never closes ends before the next helper instead of taking in the helpers after it.
TEST(TestParseHelpers, HelpersReachedAreBounded) {
  const std::size_t most = vintrel_core::tuning::kMostHelpersReached;
  struct Case {
    const char* what;
    const char* path;
    std::string text;
    std::vector<std::uint32_t> want;
  };
  std::string js, py, go = "package a\n";
  for (std::size_t i = 0; i < most + 40; ++i) {
    const std::string n = std::to_string(i), next = std::to_string(i + 1);
    js += "function h" + n + "() { expect(" + n + ").toBe(1); h" + next + "(); }\n";
    py += "def h" + n + "():\n    assert " + n + "\n    h" + next + "()\n";
    go += "func h" + n + "(t *testing.T) {\n\tt.Fatal(" + n + ")\n\th" + next + "(t)\n}\n";
  }
  const auto count = static_cast<std::uint32_t>(most);
  const Case cases[] = {
      {"a JavaScript chain",
       "a.test.js",
       js + "it('a', () => { h0(); });\nit('b', () => { h30(); });\n",
       {count, count}},
      {"a pytest chain", "test_a.py", py + "def test_a():\n    h0()\n", {count}},
      {"a Go chain", "a_test.go", go + "func TestA(t *testing.T) {\n\th0(t)\n}\n", {count}},
      {"an open JavaScript helper",
       "a.test.js",
       "it('a', () => { f(); });\nit('b', () => { g(); });\nfunction f() {\n  expect(1).toBe(1);\n"
       "function g() { expect(2).toBe(2); expect(3).toBe(3); }\n",
       {1, 2}},
  };
  for (const auto& c : cases) {
    std::vector<std::uint32_t> got;
    for (const auto& t : tp::parse_tests(c.path, c.text, {})) got.push_back(t.assertions);
    EXPECT_EQ(got, c.want) << c.what;
  }
}

TEST(TestParseHelpers, AssertionsOfCalledHelpersCount) {
  struct Case {
    const char* what;
    const char* path;
    std::string text;
    std::vector<std::uint32_t> want;
  };
  const Case cases[] = {
      {"JavaScript functions and arrows",
       "a.test.ts",
       "function checkUser(u) {\n  expect(u.name).toBe('a')\n  expect(u.age).toBe(3)\n}\n"
       "const checkAll = (us) => { us.forEach(checkUser); checkUser(us[0]) }\n"
       "const same = (a, b) => expect(a).toEqual(b)\n"
       "it('user', () => { checkUser(u) })\n"
       "it('all', () => { checkAll([u]); checkUser(u) })\n"
       "it('same', () => { same(1, 1); same(2, 2) })\n"
       "it('inner', () => { function own() { expect(1).toBe(1) } own() })\n"
       "it('none', () => { render(u) })\n",
       {2, 2, 1, 1, 0}},
      {"pytest helpers",
       "tests/test_h.py",
       "def check(out):\n    assert out == 1\n    assert out > 0\n\n"
       "def test_uses():\n    check(run())\n\n"
       "def test_own():\n    assert run() == 1\n",
       {2, 1}},
      // Functions nested in a test are its own: no test of their own, none another test reaches.
      {"pytest nested functions",
       "tests/test_n.py",
       "def test_one():\n    def cli():\n        assert 1 == 1\n    def test():\n        pass\n    cli()\n\n"
       "def test_two():\n    cli()\n",
       {1, 0}},
      {"Go helpers",
       "pkg/h_test.go",
       "package h\nfunc check(t *testing.T, v int) {\n\tt.Helper()\n\tassert.Equal(t, 1, v)\n}\n"
       "func TestUses(t *testing.T) {\n\tcheck(t, run())\n}\n",
       {1}},
      {"C helpers",
       "tests/h.c",
       "static void check_item(const item *i)\n{\n    TEST_ASSERT_NOT_NULL(i);\n    TEST_ASSERT_EQUAL_INT(1, "
       "i->n);\n}\n"
       "static void test_items(void)\n{\n    check_item(first());\n    if (x) { check_item(second()); }\n}\n",
       {2}},
  };
  const std::vector<tp::TestSyntax> syntaxes = {unity_syntax({"**/*.c"})};
  for (const auto& c : cases) {
    std::vector<std::uint32_t> got;
    for (const auto& t : parse(c.path, c.text, syntaxes)) got.push_back(t.assertions);
    EXPECT_EQ(got, c.want) << c.what;
  }
}

// Each assertion of every runner's forms is one check of its test, a failure's message left out.
TEST(TestParseChecks, EachAssertionIsOneCheck) {
  struct Case {
    const char* path;
    const char* assertion;
  };
  const Case cases[] = {
      {"a.test.ts", "expect(ms).toBe(3600000)"},
      {"a.test.ts", "expect(ms).toBeDefined()"},
      {"a.test.ts", "expect(ms).not.toBe(0)"},
      {"a.test.ts", "expect(f).toThrow('bad')"},
      {"a.test.ts", "expect(f).toThrow()"},
      {"a.test.ts", "expect(o).toEqual(expect.anything())"},
      {"a.test.ts", "expect(v).toBeNull()"},
      {"a.test.ts", "expect(spy).toHaveBeenCalledWith(1)"},
      {"a.test.ts", "expect(spy).toHaveBeenCalled()"},
      {"a.test.ts", "assert(ok)"},
      {"a.test.ts", "assert.strictEqual(a, 1)"},
      {"a.test.ts", "assert.ok(a)"},
      {"test/a.ts", "t.is(out, 1)"},
      {"test/a.ts", "t.deepEqual(o, {a: [1]})"},
      {"test/a.ts", "await t.throwsAsync(f(), {message: 'x'})"},
      {"test/a.ts", "t.true(ok)"},
      {"test/a.ts", "t.snapshot(out)"},
      {"tests/test_a.py", "assert out == b\"x\""},
      {"tests/test_a.py", "assert out"},
      {"tests/test_a.py", "assert out is not None"},
      {"tests/test_a.py", "assert out is None"},
      {"tests/test_a.py", "assert 'x' in out, 'missing x'"},
      {"tests/test_a.py", "assert 'x' not in out"},
      {"tests/test_a.py", "assert len(out) > 0"},
      {"tests/test_a.py", "assert (\n        '[a|b]'\n        in out\n    )"},
      {"tests/test_a.py", "assert (out)"},
      {"tests/test_a.py", "self.assertEqual(out, 1)"},
      {"tests/test_a.py", "self.assertIsNotNone(out)"},
      {"tests/test_a.py", "self.assertTrue(out)"},
      {"tests/test_a.py", "with pytest.warns(DeprecationWarning, match='old'):"},
      {"pkg/a_test.go", "assert.Equal(t, 1, v)"},
      {"pkg/a_test.go", "assert.NotNil(t, v)"},
      {"pkg/a_test.go", "require.Truef(t, ok, \"x\")"},
      {"pkg/a_test.go", "t.Errorf(\"got %d\", v)"},
      {"pkg/a_test.go", "c.Assert(err, qt.IsNil)"},
      {"pkg/a_test.go", "qt.Check(t, got, qt.DeepEquals, want)"},
      {"tests/a.c", "TEST_ASSERT_EQUAL_INT(1, v);"},
      {"tests/a.c", "TEST_ASSERT_NOT_NULL(v);"},
      {"tests/a.c", "TEST_ASSERT_TRUE(v == 1);"},
      {"tests/a.c", "TEST_ASSERT(v);"},
  };
  const std::vector<tp::TestSyntax> syntaxes = {unity_syntax({"**/*.c"})};
  for (const auto& c : cases) {
    const std::string_view path = c.path;
    std::string text;
    if (path.ends_with(".py")) text = std::string("def test_x():\n    ") + c.assertion + "\n";
    else if (path.ends_with(".go"))
      text = std::string("package a\nfunc TestX(t *testing.T) {\n\t") + c.assertion + "\n}\n";
    else if (path.ends_with(".c")) text = std::string("void test_x(void) {\n    ") + c.assertion + "\n}\n";
    else text = std::string("it('x', () => {\n  ") + c.assertion + "\n})\n";
    const auto tests = tp::parse_tests(c.path, text, syntaxes);
    ASSERT_EQ(tests.size(), 1u) << c.assertion;
    EXPECT_EQ(tests[0].assertions, 1u) << c.assertion;
    EXPECT_EQ(tests[0].checks.size(), 1u) << c.assertion;
  }
}
