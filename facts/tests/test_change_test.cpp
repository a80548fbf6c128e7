// Changed test files compared on both sides: the diff of their tests (renames told by body
// similarity, moves across files) and the test-change facts of a range of a test repository.
#include <gtest/gtest.h>

#include "facts/util.hpp"

#include <string>
#include <vector>

#include "core/tests/support/temp_repo.hpp"
#include "facts/collectors/registry.hpp"
#include "facts/testdiff.hpp"
#include "facts/tests/support/collector_run.hpp"
#include "facts/tests/support/file_change.hpp"
#include "core/version.hpp"

namespace {

namespace tp = vintrel_facts::testparse;
using vintrel_core::json::Value;
using vintrel_core::model::Change;
using vintrel_core::model::FactDraft;
using vintrel_core::model::SeverityHint;
using vintrel_test::TempRepo;

// A diff entry flattened to two strings and a kind, so that expected results can be written as
// plain tables. The defaulted equality compares all three members, and since vectors of entries
// are compared whole, the order of the entries is part of what each test checks.
struct Entry {
  std::string before;  // "path::name", "" when absent
  // Same form as `before`; "" when the test was removed. A describe or class stays within the
  // name, as in "a.test.ts::d > sums".
  std::string after;
  tp::TestChangeKind change;
  bool operator==(const Entry&) const = default;
};

// Lets gtest print an entry readably when a comparison fails. It must stay in the namespace of
// `Entry`, where argument-dependent lookup finds it. The kind comes out as the number of its
// enumerator.
std::ostream& operator<<(std::ostream& os, const Entry& e) {
  return os << e.before << " -> " << e.after << " (" << static_cast<int>(e.change) << ")";
}

// Runs the whole comparison over `pairs` and flattens its entries in the order they come. The list
// of files without tests is dropped here, so a test about that list has to call `tp::diff_tests`
// itself. With no `syntaxes`, the parsers get no configured test syntax to go by.
std::vector<Entry> diff(const std::vector<tp::TestFilePair>& pairs, const std::vector<tp::TestSyntax>& syntaxes = {}) {
  std::vector<Entry> out;
  for (const auto& e : tp::diff_tests(pairs, syntaxes).entries)
    out.push_back({e.before ? e.before->path + "::" + e.before->name : "",
                   e.after ? e.after->path + "::" + e.after->name : "", e.change});
  return out;
}

// Builds one changed file with its text on each side. A side without the file is `std::nullopt`,
// which is not the same as an empty text. Nothing here checks that `status` agrees with the texts,
// so the caller has to pass matching ones: `Added` with no base, `Removed` with no head, `Moved`
// with `old`.
tp::TestFilePair pair(std::string path, Change status, std::optional<std::string> base, std::optional<std::string> head,
                      std::optional<std::string> old = {}) {
  // The braces fill the members by position: the changed-file entry, then the base text, then the
  // head text. Swapping the last two would compile and turn every comparison around.
  return {vintrel_test::change(std::move(path), status, std::move(old)), std::move(base), std::move(head)};
}

// The table fixes which kind a pair gets. A new own name in the same place is `Renamed`; an own
// name kept under another describe, class or file is `Moved`, even with some edits; the same test
// with another body or mark is `Modified`. Where the bodies are too far apart to pair, the result
// is a `Removed` entry followed by an `Added` one.
TEST(TestDiff, PairsTestsByKeyThenByBodyThenAcrossFiles) {
  using K = tp::TestChangeKind;
  // The test most cases start from. It is one short line, so a changed call and changed values
  // weigh heavily in the comparison: `sums` with the same body pairs with it, while `multiplies`
  // with `mul(2, 2)` and `toBe(4)` does not.
  const std::string adds = "it('adds', () => { expect(sum(1, 2)).toBe(3) })\n";
  struct Case {
    const char* what;
    std::vector<tp::TestFilePair> pairs;
    // The entries in their exact order; empty when the change must count as none, as for white
    // space alone.
    std::vector<Entry> want;
  };
  // Several cases come in twos that mark the edge of a rule. 'adds two' becoming 'adds two
  // numbers' pairs when a `log(s)` call is added, but not when `toBe(3)` turns into `toBe(4)`: a
  // changed expected value makes it another test. Likewise `adds` moved into a describe pairs with
  // a small edit and splits once its body is rewritten. When changing how tests are matched, look
  // at both halves.
  const Case cases[] = {
      {"renamed file, same test",
       {pair("b.test.ts", Change::Moved, "it('x', () => { expect(1) })", "it('x', () => { expect(1) })", "a.test.ts")},
       {{"a.test.ts::x", "b.test.ts::x", K::Moved}}},
      {"renamed file, mark changed",
       {pair("b.test.ts", Change::Moved, "it('x', () => { expect(1) })", "it.skip('x', () => { expect(1) })",
             "a.test.ts")},
       {{"a.test.ts::x", "b.test.ts::x", K::Modified}}},
      {"white space only",
       {pair("a.test.ts", Change::Modified, "it('x', () => { expect(1) })", "it('x', () => {\n   expect(1)\n})")},
       {}},
      {"skipped, same body",
       {pair("a.test.ts", Change::Modified, "it('x', () => { expect(1) })", "it.skip('x', () => { expect(1) })")},
       {{"a.test.ts::x", "a.test.ts::x", K::Modified}}},
      {"renamed test",
       {pair("a.test.ts", Change::Modified, adds, "it('sums', () => { expect(sum(1, 2)).toBe(3) })\n")},
       {{"a.test.ts::adds", "a.test.ts::sums", K::Renamed}}},
      {"renamed into another describe",
       {pair("a.test.ts", Change::Modified, adds,
             "describe('d', () => { it('sums', () => { expect(sum(1, 2)).toBe(3) }) })\n")},
       {{"a.test.ts::adds", "", K::Removed}, {"", "a.test.ts::d > sums", K::Added}}},
      // A describe renamed, or wrapped around tests, leaves each test its own name and body: the
      // test moved, as it does to another file.
      {"describe renamed",
       {pair("a.test.ts", Change::Modified, "describe('test leaks', () => { " + adds + " })\n",
             "describe('leaks', () => { " + adds + " })\n")},
       {{"a.test.ts::test leaks > adds", "a.test.ts::leaks > adds", K::Moved}}},
      {"wrapped in a describe",
       {pair("a.test.ts", Change::Modified, adds, "describe('sum', () => { " + adds + " })\n")},
       {{"a.test.ts::adds", "a.test.ts::sum > adds", K::Moved}}},
      {"own name kept, body edited",
       {pair("a.test.ts", Change::Modified, adds,
             "describe('d', () => { it('adds', () => { expect(mul(2, 2)).toBe(4) }) })\n")},
       {{"a.test.ts::adds", "a.test.ts::d > adds", K::Moved}}},
      {"own name kept, body rewritten",
       {pair("a.test.ts", Change::Modified, adds,
             "describe('d', () => { it('adds', async () => { const server = await start(); const r = await "
             "fetch(server.url + '/sum?a=1&b=2'); expect(await r.json()).toEqual({sum: 3}); await server.close() }) "
             "})\n")},
       {{"a.test.ts::adds", "", K::Removed}, {"", "a.test.ts::d > adds", K::Added}}},
      {"a class renamed: its tests moved, an edited one too",
       {pair("tests/test_v.py", Change::Modified,
             "class TestLtLeGeGt:\n    def test_in_all(self):\n        assert all(f in __all__ for f in [lt, le, ge, "
             "gt])\n\n    def test_repr(self):\n        assert repr(lt(4)) == '<lt 4>'\n",
             "class TestLtLeGeGtNe:\n    def test_in_all(self):\n        assert all(f in __all__ for f in [lt, le, ge, "
             "gt, ne])\n\n    def test_repr(self):\n        assert repr(lt(4)) == '<lt 4>'\n")},
       {{"tests/test_v.py::TestLtLeGeGt::test_in_all", "tests/test_v.py::TestLtLeGeGtNe::test_in_all", K::Moved},
        {"tests/test_v.py::TestLtLeGeGt::test_repr", "tests/test_v.py::TestLtLeGeGtNe::test_repr", K::Moved}}},
      {"go test moved to another file",
       {pair("a_test.go", Change::Modified, "package a\nfunc TestParse(t *testing.T) {\n\tt.Fatal()\n}\n",
             "package a\n"),
        pair("b_test.go", Change::Added, std::nullopt, "package a\nfunc TestParse(t *testing.T) {\n\tt.Fatal()\n}\n")},
       {{"a_test.go::TestParse", "b_test.go::TestParse", K::Moved}}},
      {"a test moved to another class in another file, its set-up rewritten",
       {pair("tests/test_env.py", Change::Removed,
             "class TestEnv:\n    def test_gets_a_name(self):\n        env = self.factory.create()\n"
             "        assert env.get('FOO') == 'bar'\n",
             std::nullopt),
        pair("tests/test_repo.py", Change::Added, std::nullopt,
             "class TestRepo:\n    def test_gets_a_name(self):\n        self.load()\n        repo = "
             "Builder.create().make()\n"
             "        assert repo.get('FOO') == 'bar'\n")},
       {{"tests/test_env.py::TestEnv::test_gets_a_name", "tests/test_repo.py::TestRepo::test_gets_a_name", K::Moved}}},
      {"go test removed",
       {pair("a_test.go", Change::Modified, "package a\nfunc TestParse(t *testing.T) {\n\tt.Fatal()\n}\n",
             "package a\n")},
       {{"a_test.go::TestParse", "", K::Removed}}},
      // Two one-line tests alike but for their names and values are two tests, not one renamed.
      {"unrelated one-line tests",
       {pair("a.test.ts", Change::Modified, adds, "it('multiplies', () => { expect(mul(2, 2)).toBe(4) })\n")},
       {{"a.test.ts::adds", "", K::Removed}, {"", "a.test.ts::multiplies", K::Added}}},
      {"unrelated pytest tests",
       {pair("tests/test_a.py", Change::Modified, "def test_parses():\n    assert parse('1') == 1\n",
             "def test_formats():\n    assert format(1) == '1'\n")},
       {{"tests/test_a.py::test_parses", "", K::Removed}, {"", "tests/test_a.py::test_formats", K::Added}}},
      {"renamed and edited, its name kept in part",
       {pair("a.test.ts", Change::Modified, "it('adds two', () => { const s = sum(1, 2); expect(s).toBe(3) })\n",
             "it('adds two numbers', () => { const s = sum(1, 2); log(s); expect(s).toBe(3) })\n")},
       {{"a.test.ts::adds two", "a.test.ts::adds two numbers", K::Renamed}}},
      {"renamed, an assertion changed",
       {pair("a.test.ts", Change::Modified, "it('adds two', () => { const s = sum(1, 2); expect(s).toBe(3) })\n",
             "it('adds two numbers', () => { const s = sum(1, 2); expect(s).toBe(4) })\n")},
       {{"a.test.ts::adds two", "", K::Removed}, {"", "a.test.ts::adds two numbers", K::Added}}},
      // What a failure says is no part of what it checks.
      {"go test renamed, its message reworded",
       {pair("a_test.go", Change::Modified,
             "package a\nfunc TestOverwrittenFlag(t *testing.T) {\n\tif f() != 1 {\n\t\tt.Errorf(\"overwritten "
             "flag\")\n\t}\n}\n",
             "package a\nfunc TestShadowedFlag(t *testing.T) {\n\tif f() != 1 {\n\t\tt.Errorf(\"shadowed "
             "flag\")\n\t}\n}\n")},
       {{"a_test.go::TestOverwrittenFlag", "a_test.go::TestShadowedFlag", K::Renamed}}},
      {"pytest renamed, its message reworded",
       {pair("tests/test_a.py", Change::Modified, "def test_parses_dates():\n    assert parse('1') == 1, 'old words'\n",
             "def test_parses_iso_dates():\n    assert parse('1') == 1, 'new words'\n")},
       {{"tests/test_a.py::test_parses_dates", "tests/test_a.py::test_parses_iso_dates", K::Renamed}}},
      // Two equal candidates: the first in head order wins.
      {"tie",
       {pair("a.test.ts", Change::Modified, adds,
             "it('one', () => { expect(sum(1, 2)).toBe(3) })\nit('two', () => { expect(sum(1, 2)).toBe(3) })\n")},
       {{"a.test.ts::adds", "a.test.ts::one", K::Renamed}, {"", "a.test.ts::two", K::Added}}},
  };
  // `EXPECT_EQ` rather than `ASSERT_EQ`, so one failing case still lets the others run, and the
  // title tells which one failed.
  for (const auto& c : cases) EXPECT_EQ(diff(c.pairs), c.want) << c.what;
}

// Files compared side by side, many batches of them, give their entries in the files' order:
// each file's own first, then the moves across files (the earliest removed first) and what was
// added nowhere else.
TEST(TestDiff, ManyFilesKeepTheirOrder) {
  using K = tp::TestChangeKind;
  std::vector<tp::TestFilePair> pairs;
  // Filled in two steps that mirror the promised order: the loop below adds each file's own entry,
  // and the moves and the lone addition are appended after it. That makes 150 + 5 + 1 = 156
  // entries.
  std::vector<Entry> want;
  // A one-line test whose `body` is the argument of its `expect`. Different letters or digits
  // there keep the edited, travelling and fresh tests apart.
  const auto test = [](const std::string& name, const std::string& body) {
    return "it('" + name + "', () => { expect(" + body + ") })\n";
  };
  // Adding 1000 to the index gives each path four digits, t1000 to t1149, so the order of the
  // numbers is also the order of the paths as text.
  for (int i = 0; i < 150; ++i) {
    const std::string path = "t" + std::to_string(1000 + i) + ".test.ts";
    const std::string n = std::to_string(i);
    // Every file edits a test; one in ten loses one to the file 100 files on, which adds it.
    std::string base = test("edited" + n, "1");
    // The name stays and the value goes from 1 to 2, so the test pairs by its key and comes out as
    // modified.
    std::string head = test("edited" + n, "2");
    // Files 0, 10, 20, 30 and 40 lose a test, and files 100, 110, 120, 130 and 140 gain the one of
    // that name. For example, `travels20` leaves t1020 and arrives in t1120. The distance of 100
    // files puts the two sides far apart in the list, so pairing them cannot rest on neighbouring
    // files being compared together.
    if (i % 10 == 0 && i < 50) base += test("travels" + n, "x");
    if (i % 10 == 0 && i >= 100) head += test("travels" + std::to_string(i - 100), "x");
    // Has no counterpart on any base side, so it must end up as added, after the moves.
    if (i == 149) head += test("fresh", "y");
    pairs.push_back(pair(path, Change::Modified, base, head));
    want.push_back({path + "::edited" + n, path + "::edited" + n, K::Modified});
  }
  // The moves come in the order of the files that lost the tests, after the entries of all 150
  // files, not beside the file they left or reached.
  for (int i = 0; i < 50; i += 10)
    want.push_back({"t" + std::to_string(1000 + i) + ".test.ts::travels" + std::to_string(i),
                    "t" + std::to_string(1100 + i) + ".test.ts::travels" + std::to_string(i), K::Moved});
  want.push_back({"", "t1149.test.ts::fresh", K::Added});
  EXPECT_EQ(diff(pairs), want);
}

TEST(TestDiff, ListsSyntaxFilesWithoutTests) {
  tp::TestSyntax cs;
  cs.framework = "xunit";
  cs.files = std::vector<std::string>{"**/*.cs"};
  // The marker is a regular expression, so the square brackets are escaped to be taken literally;
  // the backslashes are doubled for the C++ string.
  cs.test_markers = {"\\[Fact\\]"};
  const auto got = tp::diff_tests({pair("T.cs", Change::Modified, "class T {}", "class T { }")}, {cs});
  EXPECT_TRUE(got.entries.empty());
  // Has to stop the test on failure, because the lines below index the first element.
  ASSERT_EQ(got.without_tests.size(), 1u);
  EXPECT_EQ(got.without_tests[0].file.path, "T.cs");
  EXPECT_EQ(got.without_tests[0].framework, "xunit");
}

// The similarity is twice the number of common tokens over the number of tokens of both texts. "a
// b" against "a c" shares one token of four, so 2 * 1 / 4 = 0.5. Two empty texts count as equal,
// where the formula would divide zero by zero, and an empty text against any token gives 0.
TEST(BodySimilarity, CountsCommonTokens) {
  EXPECT_EQ(tp::body_similarity("", ""), 1.0);
  EXPECT_EQ(tp::body_similarity("a", ""), 0.0);
  EXPECT_EQ(tp::body_similarity("a b", "a c"), 0.5);
  EXPECT_EQ(tp::body_similarity("f(x)", "f ( x )"), 1.0);       // same tokens, other spacing
  // In reversed order the longest common subsequence is a single token, so the result is 2 * 1 /
  // 6. Counted without regard to order, all three would match and give 1.
  EXPECT_EQ(tp::body_similarity("a b c", "c b a"), 2.0 / 6.0);  // order matters under 1500 tokens
  // Past 1500 tokens order no longer counts: the multiset intersection is used.
  std::string fwd, back;
  // 1600 different tokens forwards and the same ones backwards. By subsequence they would share
  // one token, 2 / 3200; as multisets they are equal, so a result of 1.0 shows which way of
  // counting was used.
  for (int i = 0; i < 1600; ++i) fwd += "t" + std::to_string(i) + " ";
  for (int i = 1599; i >= 0; --i) back += "t" + std::to_string(i) + " ";
  EXPECT_EQ(tp::body_similarity(fwd, back), 1.0);
}

// The common subsequence of two token lists, however long (up to 1500 tokens) and however many
// of their tokens repeat, counts as it does cell by cell.
TEST(BodySimilarity, CommonSubsequenceOfLongListsCountsExactly) {
  // The textbook table to check against: `t[i][j]` is the length of the longest common subsequence
  // of the first i tokens of `a` and the first j of `b`. Row 0 and column 0 stay zero for the
  // empty prefixes, which is why each side has one cell more than tokens. It is slow and large but
  // plain enough to trust as a reference.
  const auto cells = [](const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::vector<std::vector<std::size_t>> t(a.size() + 1, std::vector<std::size_t>(b.size() + 1, 0));
    for (std::size_t i = 1; i <= a.size(); ++i)
      for (std::size_t j = 1; j <= b.size(); ++j)
        t[i][j] = a[i - 1] == b[j - 1] ? t[i - 1][j - 1] + 1 : std::max(t[i - 1][j], t[i][j - 1]);
    return t[a.size()][b.size()];
  };
  // A fixed start value, so each run builds the same lists and a failure can be repeated.
  std::uint64_t seed = 7;
  // A linear congruential generator that relies on unsigned arithmetic wrapping modulo 2^64. The
  // low bits of such a generator repeat after short periods, so the upper ones are used. The
  // result lies in 0 to n - 1, and `n` must not be zero.
  const auto next = [&seed](std::uint64_t n) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return (seed >> 33) % n;
  };
  // The sizes sit just below, on and just above 64 and 128, where code that handles 64 tokens per
  // machine word tends to slip at the carry into the next word. 1500 is the longest list for which
  // order still counts.
  for (const std::size_t size : {1, 2, 63, 64, 65, 127, 128, 129, 300, 1500}) {
    // The number of different tokens. With 2, nearly everything repeats and there are many equally
    // long subsequences; with 40, matches are sparser.
    for (const std::uint64_t alphabet : {2, 5, 40}) {
      std::vector<std::string> a, b;
      for (std::size_t i = 0; i < size; ++i) a.push_back("t" + std::to_string(next(alphabet)));
      // The second list gets a length of its own, from half of `size` to half plus `size`: for 64,
      // between 32 and 96 tokens. For size 1 it is 0 or 1, so `b` can be empty while `a` cannot.
      for (std::size_t i = 0; i < size / 2 + next(size + 1); ++i) b.push_back("t" + std::to_string(next(alphabet)));
      std::string ta, tb;
      for (const auto& t : a) ta += t + " ";
      for (const auto& t : b) tb += t + " ";
      // Doubles are compared exactly below, so the expected value is built from whole counts with
      // one multiplication and one division. Reordering the arithmetic could change the last bit
      // and fail the test.
      const double want =
          b.empty() ? 0.0 : 2.0 * static_cast<double>(cells(a, b)) / static_cast<double>(a.size() + b.size());
      EXPECT_EQ(tp::body_similarity(ta, tb), want) << size << " tokens of " << alphabet;
      // The measure must be symmetric. Turning the arguments around also runs the comparison with
      // the longer list on the other side.
      EXPECT_EQ(tp::body_similarity(tb, ta), want) << size << " tokens of " << alphabet << ", turned";
    }
  }
}

// A test's title stands inside its own body, so two tests alike but for their titles would look
// different if it were left in. Blanking takes the last part of the name without its "#2" counter:
// "suite > adds#2" looks for `adds`.
TEST(BodySimilarity, BlanksTheTestsOwnName) {
  tp::LocatedTest t;
  t.name = "suite > adds#2";
  t.body = "it('adds', () => { adds(1) })";
  // The title becomes an empty string literal in double quotes, whatever quotes it had, while the
  // call `adds(1)` stays: what a test calls is part of what it checks, even when it is spelled
  // like the title.
  EXPECT_EQ(tp::without_own_name(t), "it(\"\", () => { adds(1) })");
  t.body = "func adds(t) { adds(1) }";
  // Where the name is an identifier in a declaration there are no quotes to keep, so it is simply
  // cut out.
  EXPECT_EQ(tp::without_own_name(t), "func (t) { adds(1) }");
  // The prefix is everything before the last separator, " > " or "::". A name without either has
  // no prefix, which is `nullopt` and not an empty string.
  EXPECT_EQ(tp::name_prefix("a > b > c"), "a > b");
  EXPECT_EQ(tp::name_prefix("Class::test"), "Class");
  EXPECT_EQ(tp::name_prefix("plain"), std::nullopt);
}

TEST(BodySimilarity, ALongTestRenamedAmongManyStaysExact) {
  // Long bodies of unequal sizes are set aside before any subsequence is computed; the one
  // that matches is still found.
  std::string body;
  // 1400 different statements, the same on both sides, so the old and the new test differ in their
  // title alone.
  for (int i = 0; i < 1400; ++i) body += "expect(v" + std::to_string(i) + ");\n";
  std::string base = "it('old', () => {\n" + body + "})\n";
  std::string head = "it('new', () => {\n" + body + "})\n";
  // Twenty short added tests compete with the right one for the removed test. Their bodies are so
  // much smaller that even a full overlap could not make them similar, so their sizes alone are
  // enough to rule them out.
  for (int k = 0; k < 20; ++k) head += "it('short" + std::to_string(k) + "', () => { expect(1) })\n";
  const auto got = diff({pair("a.test.ts", Change::Modified, base, head)});
  // Guards the access to the first element below. The additions of the short tests are left
  // unchecked.
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0], (Entry{"a.test.ts::old", "a.test.ts::new", tp::TestChangeKind::Renamed}));
}

// Past the bound on the work of comparing a file's tests for renames (thousands rewritten at
// once), only tests kept whole pair, in their order; within it, a near body pairs too.
TEST(TestDiff, PastTheBoundOnlyTestsKeptWholePair) {
  // Everything of a test after its title, so two tests can share a body to the letter. With equal
  // bodies, nothing but their order can decide that `first` goes with `uno` and `second` with
  // `dos`.
  const std::string kept = "() => { expect(total(items)).toBe(3) })\n";
  // Builds the file pair with `near` as the third test at head, facing 'beta case' at base. The
  // first two tests are renamed with their bodies whole.
  const auto pair_of = [&](const std::string& near) {
    return pair("a.test.ts", Change::Modified,
                "it('first', " + kept + "it('second', " + kept +
                    "it('beta case', () => { const v = make(1, 2, 3, 4, 5, 6); expect(v.sum()).toBe(21) })\n",
                "it('uno', " + kept + "it('dos', " + kept + near);
  };
  // Near but not equal: the title gains a letter and the call one more argument, 7. Pairing it
  // takes a measured similarity, which is the work the bound limits.
  const auto p = pair_of("it('beta cases', () => { const v = make(1, 2, 3, 4, 5, 6, 7); expect(v.sum()).toBe(21) })\n");
  // The result for a single file keeps removed and added tests in lists of their own, beside the
  // entries. An entry here has to have both sides, since both are dereferenced without a check.
  const auto seen = [](const tp::FileCompared& c) {
    std::vector<std::string> out;
    for (const auto& e : c.entries) out.push_back(e.before->name + " -> " + e.after->name);
    for (const auto& t : c.removed) out.push_back("removed " + t.name);
    for (const auto& t : c.added) out.push_back("added " + t.name);
    return out;
  };
  EXPECT_EQ(seen(tp::compare_file(p, {})),
            (std::vector<std::string>{"first -> uno", "second -> dos", "beta case -> beta cases"}));
  // A bound of 1 is too small for this file's comparisons, so the near pair falls apart into a
  // removal and an addition. The two whole pairs must come out as before: they do not depend on
  // the costly comparison.
  EXPECT_EQ(seen(tp::compare_file(p, {}, 1)),
            (std::vector<std::string>{"first -> uno", "second -> dos", "removed beta case", "added beta cases"}))
      << "past the bound, only the bodies kept whole pair, in their order";
}

// The collector on a range: one fact per changed test, severities and data as reviewers read them.
struct Range {
  // Lives as long as the struct, so the repository is still there while the context of `run` reads
  // from it. Each case makes a `Range` of its own, so no files or commits carry over from one case
  // to the next.
  TempRepo repo;
  std::vector<FactDraft> facts;
  // Commits two states and collects the facts between them. In `base`, a path without a text is
  // not written; in `head`, it is removed. A path that `head` does not name stays as base left it,
  // which is how keep.txt remains untouched in the cases below.
  void run(const std::map<std::string, std::optional<std::string>>& base,
           const std::map<std::string, std::optional<std::string>>& head) {
    for (const auto& [p, t] : base)
      if (t) repo.write(p, *t);
    const std::string b = repo.commit("base");
    for (const auto& [p, t] : head) {
      if (t) repo.write(p, *t);
      else repo.remove(p);
    }
    const std::string h = repo.commit("head");
    // The context has to be held in a variable until the collector is done with it. Failing to
    // build it or to collect throws, and gtest reports that as a failure of the test that called
    // `run`.
    auto ctx = vintrel_test::range_context(repo.root(), b, h);
    facts = vintrel_test::collect_range(*ctx, "test-change").facts;
  }
};

// Checks the severity together with the data behind it. Fewer assertions, a skip or
// expected-failure mark, a new test without assertions and a removal are `Dangerous`; an edit that
// keeps the number of assertions is `Info`, even where the new assertion says less, as with
// `toBe(3600000)` turned into `toBeDefined()`.
TEST(TestChangeCollector, FactsOfWeakenedTests) {
  // Two assertions, so losing one can be told from losing them all: one taken away gives 2, 1 and
  // 1 removed, and deleting the test gives 2, null and 2 removed.
  const std::string two = "it('adds', () => { expect(a).toBe(1); expect(b).toBe(2) })\n";
  struct Case {
    const char* what;
    // An empty text is a file that exists and holds no tests. The cases for added and removed
    // tests use it, so the test comes or goes while its file is there on both sides.
    std::optional<std::string> base;
    std::optional<std::string> head;
    Change change;
    SeverityHint severity;
    Value data;  // the keys checked
  };
  // A renamed test is reported as `Moved` with `renamed` set, and its body counts as changed
  // although the title is all that differs. The helper case shows that assertions are followed
  // into a function of the same file: the test itself holds none at head, yet 2 are counted and
  // nothing is lost.
  const Case cases[] = {
      {"one expect less",
       two,
       "it('adds', () => { expect(a).toBe(1) })\n",
       Change::Modified,
       SeverityHint::Dangerous,
       {{"assertionsBefore", 2}, {"assertionsAfter", 1}, {"assertionsRemoved", 1}}},
      {"skipped",
       two,
       "it.skip('adds', () => { expect(a).toBe(1); expect(b).toBe(2) })\n",
       Change::Modified,
       SeverityHint::Dangerous,
       {{"stateBefore", "active"}, {"stateAfter", "skip"}, {"assertionsRemoved", 0}}},
      {"added without assertion",
       "",
       "it('adds', () => {})\n",
       Change::Added,
       SeverityHint::Dangerous,
       {{"withoutAssertion", true}, {"assertionsBefore", nullptr}, {"assertionsRemoved", 0}}},
      {"added with one",
       "",
       "it('adds', () => { expect(1).toBe(1) })\n",
       Change::Added,
       SeverityHint::Info,
       {{"withoutAssertion", false}}},
      {"removed",
       two,
       "",
       Change::Removed,
       SeverityHint::Dangerous,
       {{"assertionsAfter", nullptr}, {"assertionsRemoved", 2}, {"baseLine", 1}}},
      {"renamed",
       two,
       "it('sums', () => { expect(a).toBe(1); expect(b).toBe(2) })\n",
       Change::Moved,
       SeverityHint::Info,
       {{"renamed", true}, {"renamedFrom", "adds"}, {"bodyChanged", true}}},
      {"an assertion rewritten, as many as before",
       "it('adds', () => { expect(ms).toBe(3600000) })\n",
       "it('adds', () => { expect(ms).toBeDefined() })\n",
       Change::Modified,
       SeverityHint::Info,
       {{"assertionsBefore", 1}, {"assertionsAfter", 1}, {"assertionsRemoved", 0}}},
      {"an assertion negated, as many as before",
       two,
       "it('adds', () => { expect(a).toBe(1); expect(b).not.toBe(3) })\n",
       Change::Modified,
       SeverityHint::Info,
       {{"assertionsRemoved", 0}}},
      {"assertions moved into a helper",
       two,
       "it('adds', () => { check(a, b) })\nfunction check(a, b) { expect(a).toBe(1); expect(b).toBe(2) }\n",
       Change::Modified,
       SeverityHint::Info,
       {{"assertionsAfter", 2}, {"assertionsRemoved", 0}, {"withoutAssertion", false}}},
      {"marked as failing",
       two,
       "it.failing('adds', () => { expect(a).toBe(1); expect(b).toBe(2) })\n",
       Change::Modified,
       SeverityHint::Dangerous,
       {{"stateAfter", "xfail"}}},
  };
  for (const auto& c : cases) {
    Range r;
    r.run({{"src/a.test.ts", c.base}, {"keep.txt", "k"}}, {{"src/a.test.ts", c.head}});
    // One fact exactly; `ASSERT` because the checks below read the first element.
    ASSERT_EQ(r.facts.size(), 1u) << c.what;
    // The subject carries the name at head, so the renamed test is found under `sums`. A removed
    // test has no name at head and keeps the one from base.
    EXPECT_EQ(r.facts[0].subject, "src/a.test.ts::" + std::string(c.change == Change::Moved ? "sums" : "adds"))
        << c.what;
    const FactDraft& f = r.facts[0];
    EXPECT_EQ(f.change, c.change) << c.what;
    EXPECT_EQ(f.severity_hint, c.severity) << c.what;
    EXPECT_EQ(f.source.path, "src/a.test.ts");
    for (const auto& [k, v] : c.data.items()) EXPECT_EQ((*f.data)[k], v) << c.what << " " << k;
    // The keys of a test's fact, in their order, and no other: a removed test says where it stood
    // on base.
    std::vector<std::string> keys, want = {"file",
                                           "name",
                                           "framework",
                                           "bodyChanged",
                                           "assertionsBefore",
                                           "assertionsAfter",
                                           "assertionsRemoved",
                                           "withoutAssertion",
                                           "stateBefore",
                                           "stateAfter"};
    // The extra keys come after the common ten. The lists are compared in order, so a key added,
    // dropped or put elsewhere in the fact fails here and `want` has to change with it.
    if (c.change == Change::Moved) want.insert(want.end(), {"renamed", "renamedFrom"});
    if (c.change == Change::Removed) want.push_back("baseLine");
    for (const auto& [k, v] : f.data->items()) keys.push_back(k);
    EXPECT_EQ(keys, want) << c.what;
    if (c.change == Change::Removed) {
      // A removed test has nothing at head: its `after` is null and its source has no line,
      // because a line there would point into a text that no longer holds the test. Where it stood
      // is told by `baseLine`.
      EXPECT_EQ(f.after, Value(nullptr));
      EXPECT_FALSE(f.source.line.has_value());
    } else {
      // In each remaining case the test opens the file at head, so its line is 1.
      EXPECT_EQ(f.source.line, 1u) << c.what;
    }
  }
}

// A test change as a reviewer reads it: "{subject} {change}[ from {old name}] {severity} {before}->{after}",
// one per fact, with "-" for a side without the test.
std::vector<std::string> verdicts(const std::vector<FactDraft>& facts) {
  // Boils each fact down to one line, so a whole outcome, including how many facts there are and
  // their order, is compared at once. Meant for the facts of tests: the data is dereferenced
  // unchecked and both assertion counts are read from it.
  std::vector<std::string> out;
  // An absent side has a null count and prints as "-". Followed by the arrow, an added test with
  // one assertion therefore reads "-->1" and a removed one "1->-".
  const auto count = [](const Value& v) { return v.is_null() ? std::string("-") : std::to_string(v.get<int>()); };
  for (const auto& f : facts) {
    const Value& d = *f.data;
    // Absent or null: no word.
    const auto word = [](const auto& e) {
      // The value sits in two optionals, one for a field that is not set and one for a field set
      // to null, and both print as "none". The spelling is looked up by the enumerator's number,
      // with `at` so that a number outside the table throws instead of reading past its end.
      return e && *e ? describe(**e).spellings.at(static_cast<std::size_t>(**e)) : std::string("none");
    };
    std::string v = f.subject + " " + word(f.change);
    if (d.contains("renamedFrom") && d["renamedFrom"].is_string()) v += " from " + d["renamedFrom"].get<std::string>();
    v += " " + word(f.severity_hint) + " ";
    out.push_back(v + count(d["assertionsBefore"]) + "->" + count(d["assertionsAfter"]));
  }
  return out;
}

TEST(TestChangeCollector, VerdictsOnRealTestSources) {
  // Both removed tests could be taken for the renamed one. `gone` comes first and differs from the
  // new body in its values, while `oldname` has the same body. Pairing in file order would choose
  // `gone`; the case using this requires the identical body to win.
  const std::string gone_and_old =
      "it('gone', () => { expect(sum(1, 3)).toBe(4) })\n"
      "it('oldname', () => { expect(sum(1, 2)).toBe(3) })\n";
  // The lines of the triple-quoted string start at column 0, where a parser going by indentation
  // alone would end the function. The five assertions come after the string, so they are counted
  // only if the body is read past it. The head version cuts the text at the first assertion and
  // leaves a single one, hence 5->1.
  const std::string py_render =
      "def test_render():\n"
      "    expected = \"\"\"\\\n"
      "header\n"
      "\n"
      "  body\n"
      "\"\"\"\n"
      "    out = render()\n"
      "    assert out == expected\n"
      "    assert out.startswith('header')\n"
      "    assert 'body' in out\n"
      "    assert len(out) == 14\n"
      "    assert out.endswith('\\n')\n";
  struct Case {
    const char* what;
    const char* path;
    std::string base;
    std::string head;
    // One line per expected fact, in order. An empty list demands that the change gives no fact at
    // all, as for tests that exist only in comments or docstrings.
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"a matcher taken off an expect weakens the test",
       "t/parse.test.js",
       "it('throws', () => {\n  expect(() => parse('')).toThrowErrorMatchingSnapshot();\n  "
       "expect(parse('a')).toEqual(['a']);\n});\n",
       "it('throws', () => {\n  expect(() => {\n    parse('');\n  });\n  expect(parse('a')).toEqual(['a']);\n});\n",
       {"t/parse.test.js::throws modified dangerous 2->1"}},
      {"chained matchers count, a bare expect does not",
       "t/p.test.js",
       "it('waits', async () => { await expect(p).resolves.not.toThrow(); expect(q)\n    .toBe(1) })\n",
       "it('waits', async () => { await expect(p); expect(q) })\n",
       {"t/p.test.js::waits modified dangerous 2->0"}},
      {"column-0 lines inside a triple-quoted string stay in the body",
       "tests/test_render.py",
       py_render,
       py_render.substr(0, py_render.find("    assert")) + "    assert out\n",
       {"tests/test_render.py::test_render modified dangerous 5->1"}},
      {"a test inside a docstring is no test",
       "tests/test_doc.py",
       "def test_real():\n    assert run()\n",
       "def test_real():\n    assert run()\n\n\n\"\"\"Example:\n\ndef test_example():\n    pass\n\"\"\"\n",
       {}},
      {"commented-out tests are not added",
       "t/c.test.js",
       "it('a', () => { expect(1).toBe(1) })\n",
       "it('a', () => { expect(1).toBe(1) })\n// it('x', () => {})\n/* test('y', () => {\n}) */\n"
       "const u = 'http://h/'; // xit('z', () => {})\n",
       {}},
      {"commenting a test out removes it",
       "t/c.test.js",
       "it('a', () => { expect(1).toBe(1) })\nit('b', () => { expect(2).toBe(2) })\n",
       "it('a', () => { expect(1).toBe(1) })\n// it('b', () => { expect(2).toBe(2) })\n",
       {"t/c.test.js::b removed dangerous 1->-"}},
      {"a call after a string holding // is still a test",
       "t/u.test.js",
       "it('a', () => { expect(1).toBe(1) })\n",
       "it('a', () => { expect(1).toBe(1) })\nconst u = 'http://h/'; it('b', () => { expect(u).toBeTruthy() })\n",
       {"t/u.test.js::b added info -->1"}},
      {"commented-out python tests are not added",
       "tests/test_c.py",
       "def test_a():\n    assert a()\n",
       "def test_a():\n    assert a()\n\n# def test_x():\n#     assert False\n",
       {}},
      {"a parametrisation that loses cases changes the test",
       "tests/test_inc.py",
       "@pytest.mark.parametrize(\n    \"a,b\",\n    [(1, 2), (2, 3), (-1, 0)],\n)\ndef test_inc(a, b):\n"
       "    assert a + 1 == b\n\n\ndef test_same():\n    assert True\n",
       "@pytest.mark.parametrize(\n    \"a,b\",\n    [(1, 2)],\n)\ndef test_inc(a, b):\n"
       "    assert a + 1 == b\n\n\ndef test_same():\n    assert True\n",
       {"tests/test_inc.py::test_inc modified info 1->1"}},
      {"the settings a decorator gives a test change it",
       "tests/test_views.py",
       "@override_settings(DEBUG=False)\ndef test_page(client):\n    assert client.get('/').status_code == 200\n",
       "@override_settings(DEBUG=True)\ndef test_page(client):\n    assert client.get('/').status_code == 200\n",
       {"tests/test_views.py::test_page modified info 1->1"}},
      {"an identical body pairs before a near one",
       "t/sum.test.js",
       gone_and_old,
       "it('newname', () => { expect(sum(1, 2)).toBe(3) })\n",
       {"t/sum.test.js::gone removed dangerous 1->-", "t/sum.test.js::newname moved from oldname info 1->1"}},
  };
  for (const auto& c : cases) {
    Range r;
    // keep.txt is the same on both sides, so the facts can come from the one path of the case.
    r.run({{c.path, c.base}, {"keep.txt", "k"}}, {{c.path, c.head}});
    EXPECT_EQ(verdicts(r.facts), c.want) << c.what;
  }
}

// Base holds one assertion, so each verdict starts at 1, and the number after the arrow is what
// was counted in the case's body. Zero makes the change dangerous.
TEST(TestChangeCollector, PhpUnitAssertionsOnResultsCount) {
  // A PHP project (composer.json) whose feature tests assert on what the test helpers return.
  const std::string head = "<?php\nclass PlaylistTest extends TestCase\n{\n";
  const std::string tail = "}\n";
  struct Case {
    const char* what;
    std::string body;  // the head version of the test method
    std::string want;
  };
  // Each call that asserts counts once, whatever it is called on:
  // `assertOk()->assertJsonCount(...)` in one chain gives 2, and so do `assertNotPushed` and
  // `assertNothingSent` on two classes. `Http::fake()` and `Queue::push(...)` prepare or act
  // without checking anything, so they give 0.
  const Case cases[] = {
      {"a chained assertion on the next line", "        $this->get('/p')\n            ->assertForbidden();\n",
       "tests/Feature/PlaylistTest.php::PlaylistTest::listing modified info 1->1"},
      {"two chained on one line", "        $this->get('/p')->assertOk()->assertJsonCount(3, '*');\n",
       "tests/Feature/PlaylistTest.php::PlaylistTest::listing modified info 1->2"},
      {"on a response variable", "        $response = $this->get('/p');\n        $response->assertStatus(200);\n",
       "tests/Feature/PlaylistTest.php::PlaylistTest::listing modified info 1->1"},
      {"$this and self assertions count once",
       "        $this->assertTrue(ok());\n        self::assertSame(1, one());\n",
       "tests/Feature/PlaylistTest.php::PlaylistTest::listing modified info 1->2"},
      {"a call that asserts nothing", "        $this->get('/p')->json();\n",
       "tests/Feature/PlaylistTest.php::PlaylistTest::listing modified dangerous 1->0"},
      {"a fake's assertions on its class",
       "        Queue::assertNotPushed(SaveLink::class);\n"
       "        \\Illuminate\\Support\\Facades\\Notification::assertNothingSent();\n",
       "tests/Feature/PlaylistTest.php::PlaylistTest::listing modified info 1->2"},
      {"Assert's own count once each",
       "        Assert::assertTrue(ok());\n        \\PHPUnit\\Framework\\Assert::assertSame(1, one());\n",
       "tests/Feature/PlaylistTest.php::PlaylistTest::listing modified info 1->2"},
      {"a fake set up, nothing asserted", "        Http::fake();\n        Queue::push(new SaveLink());\n",
       "tests/Feature/PlaylistTest.php::PlaylistTest::listing modified dangerous 1->0"},
  };
  // The method is called `listing`, without the "test" prefix PHPUnit looks for, so the `#[Test]`
  // attribute is what makes it a test. The head version is built from the same pieces with another
  // body.
  const std::string base_test = head +
                                "    #[Test]\n    public function listing(): void\n    {\n"
                                "        self::assertTrue(true);\n    }\n" +
                                tail;
  for (const auto& c : cases) {
    Range r;
    r.run({{"composer.json", "{}\n"}, {"tests/Feature/PlaylistTest.php", base_test}},
          {{"tests/Feature/PlaylistTest.php",
            head + "    #[Test]\n    public function listing(): void\n    {\n" + c.body + "    }\n" + tail}});
    EXPECT_EQ(verdicts(r.facts), std::vector<std::string>{c.want}) << c.what;
  }
}

// Base asserts once with NUnit's own `Assert.That`, and each head body replaces it, so the count
// after the arrow comes from the Shouldly style calls alone.
TEST(TestChangeCollector, DotnetShouldlyAssertionsCount) {
  // A .NET project whose NUnit tests assert with Shouldly, alone or beside another library.
  const std::string head = "using NUnit.Framework;\nusing Shouldly;\n\npublic class ColourTests\n{\n";
  const std::string tail = "}\n";
  struct Case {
    const char* what;
    std::string body;  // the head version of the test method's body
    std::string want;
  };
  // `ShouldBeOfType<Colour>()` and `Should.Throw<...>(...)` are two assertions.
  // `code.Should().Be(...)` is one, although both of its calls could match on their own.
  // `ShouldRun()` and `Shoulder.Move()` begin with the same letters and must give 0, so matching
  // on the prefix "Should" is too loose.
  const Case cases[] = {
      {"methods on the value", "        code.ShouldBe(\"#E05C4D\");\n        list.ShouldNotBeNull();\n",
       "tests/Domain.UnitTests/ColourTests.cs::ColourTests::Converts modified info 1->2"},
      {"a generic method and a static one",
       "        colour.ShouldBeOfType<Colour>();\n"
       "        Should.Throw<UnsupportedColourException>(() => Colour.From(\"##FF33CC\"));\n",
       "tests/Domain.UnitTests/ColourTests.cs::ColourTests::Converts modified info 1->2"},
      {"awaited", "        await Should.ThrowAsync<ValidationException>(() => SendAsync(command));\n",
       "tests/Domain.UnitTests/ColourTests.cs::ColourTests::Converts modified info 1->1"},
      {"a fluent chain counts once", "        code.Should().Be(\"#E05C4D\");\n",
       "tests/Domain.UnitTests/ColourTests.cs::ColourTests::Converts modified info 1->1"},
      {"a call named like one asserts nothing", "        var x = ShouldRun();\n        Shoulder.Move();\n",
       "tests/Domain.UnitTests/ColourTests.cs::ColourTests::Converts modified dangerous 1->0"},
  };
  const std::string base_test =
      head + "    [Test]\n    public void Converts()\n    {\n        Assert.That(true);\n    }\n" + tail;
  for (const auto& c : cases) {
    Range r;
    r.run({{"App.sln", "\n"}, {"tests/Domain.UnitTests/ColourTests.cs", base_test}},
          {{"tests/Domain.UnitTests/ColourTests.cs",
            head + "    [Test]\n    public void Converts()\n    {\n" + c.body + "    }\n" + tail}});
    EXPECT_EQ(verdicts(r.facts), std::vector<std::string>{c.want}) << c.what;
  }
}

TEST(TestChangeCollector, DataDrivenTestsChangeWithTheirCases) {
  // The cases of a data-driven test are attributes between its marker and its declaration: losing
  // one changes the test though its method is the same (a project update that dropped three of a
  // mapping test's [TestCase] rows was told as no change).
  const std::string head = "using NUnit.Framework;\nusing Xunit;\n\npublic class MappingTests\n{\n";
  // Closes the class as well as the method, so a side of a case is simply `head`, its attribute
  // lines and this text. The method is the same on both sides, which leaves the attributes as the
  // one possible source of a change.
  const std::string method =
      "    public void Maps(int source)\n    {\n        Assert.That(Map(source), Is.Not.Null);\n    }\n}\n";
  struct Case {
    const char* what;
    std::string base, head;  // the attribute lines above the method on each side
    std::vector<std::string> want;
  };
  // The verdicts stay at 1->1 and `info`: fewer rows make the test run less, but the assertions in
  // its body are as many as before. Rows that merely shift their indentation give no fact, as
  // white space does in a body.
  const Case cases[] = {
      {"an NUnit case row removed",
       "    [Test]\n    [TestCase(1)]\n    [TestCase(2)]\n    [TestCase(3)]\n",
       "    [Test]\n    [TestCase(1)]\n",
       {"tests/MappingTests.cs::MappingTests::Maps modified info 1->1"}},
      {"an xUnit inline value changed",
       "    [Theory]\n    [InlineData(1)]\n    [InlineData(2)]\n",
       "    [Theory]\n    [InlineData(1)]\n    [InlineData(5)]\n",
       {"tests/MappingTests.cs::MappingTests::Maps modified info 1->1"}},
      {"rows that only move their white space",
       "    [Theory]\n    [InlineData(1)]\n",
       "    [Theory]\n      [InlineData(1)]\n\n",
       {}},
  };
  for (const auto& c : cases) {
    Range r;
    r.run({{"App.sln", "\n"}, {"tests/MappingTests.cs", head + c.base + method}},
          {{"tests/MappingTests.cs", head + c.head + method}});
    EXPECT_EQ(verdicts(r.facts), c.want) << c.what
                                         << ": the attributes between the marker and the method are the test's";
  }
}

TEST(TestChangeCollector, DotnetNSubstituteChecksCount) {
  // An xUnit project whose tests check the calls made on NSubstitute's substitutes, as its
  // handlers' tests do: each check is an assertion, and a test made only of them asserts.
  const std::string head = "using NSubstitute;\nusing Xunit;\n\npublic class InvoiceJobTests\n{\n";
  const std::string tail = "}\n";
  struct Case {
    const char* what;
    std::string body;  // the head version of the test method's body
    std::string want;
  };
  // A check counts once, however it is laid out: `Received(1)` with the checked call on the next
  // line is one, and `DidNotReceive()` beside `DidNotReceiveWithAnyArgs()` makes two. `Returns(3)`
  // tells a substitute what to answer and checks nothing, so that test drops to 0 and is
  // dangerous.
  const Case cases[] = {
      {"a call received, awaited",
       "        await sut.RunAsync(CancellationToken.None);\n\n"
       "        await _billing.Received(1)\n            .GenerateAsync(2024, 5, Arg.Any<CancellationToken>());\n",
       "tests/Billing.Tests/InvoiceJobTests.cs::InvoiceJobTests::Runs modified info 1->1"},
      {"calls not received, with any arguments",
       "        _mail.DidNotReceive().Send(Arg.Any<string>());\n        "
       "_log.DidNotReceiveWithAnyArgs().Warn(default);\n",
       "tests/Billing.Tests/InvoiceJobTests.cs::InvoiceJobTests::Runs modified info 1->2"},
      {"calls received in order", "        Received.InOrder(() => { _a.First(); _b.Second(); });\n",
       "tests/Billing.Tests/InvoiceJobTests.cs::InvoiceJobTests::Runs modified info 1->1"},
      {"a substitute set up but not checked", "        _billing.GenerateAsync(1, 2).Returns(3);\n        sut.Run();\n",
       "tests/Billing.Tests/InvoiceJobTests.cs::InvoiceJobTests::Runs modified dangerous 1->0"},
  };
  // One plain assertion at base. A body made only of checks on substitutes would fall to 0 if they
  // were not counted, and be reported as dangerous.
  const std::string base_test =
      head + "    [Fact]\n    public async Task Runs()\n    {\n        Assert.True(true);\n    }\n" + tail;
  for (const auto& c : cases) {
    Range r;
    r.run({{"App.sln", "\n"}, {"tests/Billing.Tests/InvoiceJobTests.cs", base_test}},
          {{"tests/Billing.Tests/InvoiceJobTests.cs",
            head + "    [Fact]\n    public async Task Runs()\n    {\n" + c.body + "    }\n" + tail}});
    EXPECT_EQ(verdicts(r.facts), std::vector<std::string>{c.want})
        << c.what << ": a check of a substitute's calls not counted as an assertion";
  }
}

TEST(TestChangeCollector, PhpUnitTestsSkippedOnThisOrStatically) {
  // PHPUnit declares markTestSkipped and markTestIncomplete static: a test calls them on $this or
  // on self and static alike, and either way it stops there, skipped. Called statically, the
  // skip was no skip, and the test was told as still running.
  const std::string head = "<?php\nclass ExportTest extends TestCase\n{\n";
  struct Case {
    const char* what;
    std::string call;
    // The state expected at head. A test marked incomplete is expected as "skip" too; there is no
    // separate state for it here.
    const char* state;
  };
  // The last case holds the words "MarkTestSkipped" inside a longer method name, so a search for
  // the words alone would disable a test that still runs.
  const Case cases[] = {
      {"on $this", "$this->markTestSkipped('no sodium');", "skip"},
      {"on self", "self::markTestSkipped('no sodium');", "skip"},
      {"on static, incomplete", "static::markTestIncomplete('later');", "skip"},
      {"on the class", "\\PHPUnit\\Framework\\TestCase::markTestSkipped();", "skip"},
      {"a helper of the same words", "$this->skipMarkTestSkippedLater();", "active"},
  };
  const std::string base_test = head +
                                "    #[Test]\n    public function exports(): void\n    {\n"
                                "        self::assertTrue(export());\n    }\n}\n";
  // The skipping call is put in front of the assertion, which stays in place. The number of
  // assertions thus tells nothing about the skip, and the state is what has to show it.
  for (const auto& c : cases) {
    Range r;
    r.run({{"composer.json", "{}\n"}, {"tests/ExportTest.php", base_test}},
          {{"tests/ExportTest.php", head + "    #[Test]\n    public function exports(): void\n    {\n        " +
                                        c.call + "\n        self::assertTrue(export());\n    }\n}\n"}});
    ASSERT_EQ(r.facts.size(), 1u) << c.what;
    EXPECT_EQ((*r.facts[0].data)["stateAfter"], c.state)
        << c.what << ": a test the change skips was told as still running, or one running as skipped";
  }
}

TEST(TestChangeCollector, JsTestsSkippedFromTheirBodyOrDeclaredFixme) {
  // Playwright skips a test that calls test.skip() or test.fixme() in its body, bare or given a
  // condition, and declares one skipped with test.fixme(title, fn), as ai-chatbot's update to a
  // new SDK put test.fixme() at the top of six e2e tests; mocha skips one that calls this.skip(),
  // as express's tests do under a condition: each was told as still running.
  const std::string head = "import { test, expect } from '@playwright/test';\n\ntest.describe('Chat', () => {\n";
  const std::string body = "async ({ page }) => {\n    await page.goto('/');\n    expect(1).toBe(1);\n  });\n});\n";
  struct Case {
    const char* what;
    std::string test;
    const char* state;
  };
  // In the two cases with the skip in the describe's body or its hook, the text of the test is the
  // same on both sides, so a fact arises from the changed state alone. In the two "active" cases
  // the state stays as it was, so their bodies are edited, with a second `expect` or another
  // address and a comment, to have a fact whose state can be read.
  const Case cases[] = {
      {"test.fixme() in its body",
       "  test('sends', async ({ page }) => {\n    test.fixme();\n    await page.goto('/');\n    expect(1).toBe(1);\n  "
       "});\n});\n",
       "skip"},
      {"test.skip(condition, reason) in its body",
       "  test('sends', async ({ page, browserName }) => {\n    test.skip(browserName === 'webkit', 'flaky');\n    "
       "await page.goto('/');\n    expect(1).toBe(1);\n  });\n});\n",
       "skip"},
      {"declared with test.fixme", "  test.fixme('sends', " + body, "skip"},
      {"mocha's this.skip() under a condition",
       "  test('sends', async function () {\n    if (process.env.CI) {\n      this.skip();\n    }\n    "
       "expect(1).toBe(1);\n  });\n});\n",
       "skip"},
      {"test.fixme() in the describe's own body, for all its tests", "  test.fixme();\n  test('sends', " + body,
       "skip"},
      {"mocha's this.skip() in a hook of the describe",
       "  before(function () {\n    this.skip();\n  });\n  test('sends', " + body, "skip"},
      {"a skip in another describe",
       "  test.describe('Other', () => {\n    test.skip();\n  });\n  test('sends', async ({ page }) => {\n    "
       "await page.goto('/');\n    expect(1).toBe(1);\n    expect(2).toBe(2);\n  });\n});\n",
       "active"},
      {"a word in a comment or a string",
       "  test('sends', async ({ page }) => {\n    // test.fixme() once it passes\n    await page.goto('test.skip(');\n"
       "    expect(1).toBe(1);\n  });\n});\n",
       "active"},
  };
  for (const auto& c : cases) {
    Range r;
    r.run({{"package.json", "{}\n"}, {"tests/chat.spec.ts", head + "  test('sends', " + body}},
          {{"tests/chat.spec.ts", head + c.test}});
    // A fact may be lacking altogether when a skip goes unnoticed. Reporting that and going on to
    // the next case shows which of the forms fail, where an `ASSERT` would end the test at the
    // first one.
    if (r.facts.size() != 1u) {
      ADD_FAILURE() << c.what << ": " << r.facts.size() << " facts, where the test's state changed or its body did";
      continue;
    }
    EXPECT_EQ(r.facts[0].subject, "tests/chat.spec.ts::Chat > sends") << c.what;
    EXPECT_EQ((*r.facts[0].data)["stateAfter"], c.state)
        << c.what << ": a test the change skips was told as still running, or one running as skipped";
  }
}

TEST(TestChangeCollector, DotnetTestsSkippedFromTheirBodyOrMadeExplicit) {
  // A test that skips itself from its body (xUnit v3's Assert.Skip and its conditional forms,
  // Xunit.SkippableFact's Skip.If) or is made explicit (NUnit's [Explicit], xUnit v3's
  // Explicit = true) does not run in a plain dotnet test: the change disables it. Assert.Skip
  // was read as one more assertion of a test still running.
  const std::string head = "using Xunit;\n\npublic class InvoiceTests\n{\n";
  const std::string tail = "}\n";
  struct Case {
    const char* what;
    std::string marker;  // the head version of the attribute line
    std::string body;    // the head version of the test method's body
    const char* state;   // after the change
  };
  // A skip can sit in the body or in the attribute line, so each case gives both. The two "active"
  // cases use the same words for other things: LINQ's `Skip(1)` and `SkipWhile`, a property named
  // `Explicit` and an object initialiser with `Explicit = true`. That last text disables a test
  // inside its attribute and means nothing of the kind in its body.
  const Case cases[] = {
      {"Assert.Skip", "[Fact]", "        Assert.Skip(\"flaky on CI\");\n        Assert.True(Total() > 0);\n", "skip"},
      {"Assert.SkipWhen", "[Fact]",
       "        Assert.SkipWhen(OperatingSystem.IsLinux(), \"later\");\n        Assert.True(Total() > 0);\n", "skip"},
      {"Assert.SkipUnless", "[Fact]",
       "        Assert.SkipUnless(Db.Up, \"no db\");\n        Assert.True(Total() > 0);\n", "skip"},
      {"SkippableFact's Skip.If", "[SkippableFact]", "        Skip.If(true);\n        Assert.True(Total() > 0);\n",
       "skip"},
      {"NUnit's Explicit", "[Test, Explicit(\"slow\")]", "        Assert.True(Total() > 0);\n", "skip"},
      {"xUnit v3's Explicit", "[Fact(Explicit = true)]", "        Assert.True(Total() > 0);\n", "skip"},
      {"words of LINQ and of names", "[Fact]",
       "        var rest = Lines().Skip(1).SkipWhile(l => l.Explicit);\n        Assert.True(rest.Any());\n", "active"},
      {"explicit settings in the body", "[Fact]",
       "        var o = new Options { Explicit = true };\n        Check(o, Explicit);\n        Assert.True(o.Ok);\n",
       "active"},
  };
  // Runs at base under a plain `[Fact]`, so `stateBefore` is "active" in each case and a "skip"
  // afterwards comes from the change.
  const std::string base_test =
      head + "    [Fact]\n    public void Totals()\n    {\n        Assert.True(Total() > 0);\n    }\n" + tail;
  for (const auto& c : cases) {
    Range r;
    r.run({{"App.sln", "\n"}, {"tests/Billing.Tests/InvoiceTests.cs", base_test}},
          {{"tests/Billing.Tests/InvoiceTests.cs",
            head + "    " + c.marker + "\n    public void Totals()\n    {\n" + c.body + "    }\n" + tail}});
    ASSERT_EQ(r.facts.size(), 1u) << c.what;
    EXPECT_EQ((*r.facts[0].data)["stateBefore"], "active") << c.what;
    EXPECT_EQ((*r.facts[0].data)["stateAfter"], c.state)
        << c.what << ": a test the change keeps from running was told as running, or one running as kept from it";
  }
}

// The two Ruby files count as tests through the `classify` globs of the configuration, and no
// parser finds tests in them. They still get a fact each, for the file as a whole, so the subject
// is the bare path without "::" and a name.
TEST(TestChangeCollector, FileFactsForFilesNoParserReads) {
  Range r;
  // The configuration belongs to the base commit, because the context reads it there. Written at
  // head only, it would not apply to this range and the files would not be classified by it. The
  // version macro is a string literal that joins the ones beside it.
  r.run({{".review/config.yml", "version: 1\nvintrel: " VINTREL_VERSION_TEXT "\nclassify:\n  tests: ['tests/**']\n"},
         {"tests/gone.rb", "class GoneTest\n  def test_old\n    assert_equal 1, one\n  end\nend\n"}},
        {{"tests/new.rb", "expect(two).to eq 2\n"}, {"tests/gone.rb", std::nullopt}});
  // The message tests for an empty list first, since it is built on just such a failure and would
  // otherwise index a fact that does not exist.
  ASSERT_EQ(r.facts.size(), 2u) << (r.facts.empty() ? "" : r.facts[0].subject);
  EXPECT_EQ(r.facts[0].subject, "tests/gone.rb");
  EXPECT_EQ(r.facts[0].change, Change::Removed);
  EXPECT_EQ(r.facts[0].severity_hint, SeverityHint::Dangerous);
  EXPECT_EQ(r.facts[0].after, Value(nullptr));
  EXPECT_EQ(r.facts[1].subject, "tests/new.rb");
  // `parsed` set to false tells the reader that no single tests were looked at, and so there is no
  // framework to name. `bodyChanged` is true since the file as a whole is what changed.
  EXPECT_EQ((*r.facts[1].data)["parsed"], false);
  EXPECT_EQ((*r.facts[1].data)["framework"], nullptr);
  EXPECT_EQ((*r.facts[1].data)["bodyChanged"], true);
  EXPECT_EQ(r.facts[1].before, Value(nullptr));
}

// Hundreds of changed test files, read and compared a few at a time, some of them beyond ASCII:
// each file's tests are found on its own side, in the order of their subjects, and a test that
// left a file moved to the first file (in the files' order) that gained its namesake.
TEST(TestChangeCollector, ManyTestFilesReadOnBothSides) {
  std::map<std::string, std::optional<std::string>> base, head;
  constexpr int kFiles = 300;
  std::vector<std::string> want;
  for (int i = 0; i < kFiles; ++i) {
    const std::string path = "src/t" + std::to_string(i) + ".test.ts";
    // Every fiftieth name holds an é, which is two bytes in UTF-8. Such a name must come back
    // unharmed, and the files around it must not get mixed up with it.
    const std::string name = i % 50 == 0 ? "caf\xC3\xA9 " + std::to_string(i) : "n" + std::to_string(i);
    head[path] = "it('" + name + "', () => { expect(1).toBe(1) })\n";
    // "dup" leaves t3 for t121 and t241, far apart in the files' order.
    if (i == 121 || i == 241) *head[path] += "it('dup', () => { expect(3).toBe(3) })\n";
    // A third of them at base too; the others are added, so that head has more texts to read.
    if (i % 3 == 0) {
      // Two assertions at base against one at head make each of these 100 files a weakened test,
      // 2->1. The other 200 are new, so there are 100 texts to read at base and 300 at head, and a
      // text matched to the wrong file or side would show in the verdicts.
      base[path] = "it('" + name + "', () => { expect(1).toBe(1); expect(2).toBe(2) })\n";
      if (i == 3) *base[path] += "it('dup', () => { expect(3).toBe(3) })\n";
      want.push_back(path + "::" + name + " modified dangerous 2->1");
    } else {
      want.push_back(path + "::" + name + " added info -->1");
    }
  }
  // There is one `dup` to move and there are two places it could have gone. t121 comes first and
  // takes it; t241 finds nothing left to pair with, so its copy is an added test.
  want.push_back("src/t121.test.ts::dup moved info 1->1");
  want.push_back("src/t241.test.ts::dup added info -->1");
  // The list was built by number with the two `dup` lines at the end, while facts come in the
  // order of their subjects. It is sorted with the project's own text comparison, because plain
  // byte order need not agree with it.
  std::sort(want.begin(), want.end(),
            [](const std::string& a, const std::string& b) { return vintrel_facts::util::locale_less(a, b); });
  Range r;
  r.run(base, head);
  EXPECT_EQ(verdicts(r.facts), want);
}

// Once the changed files are listed, a change with many test texts to read has its parsers'
// patterns compiled while git computes the patch; a few texts, files that are not tests, or a run
// without the collector have nothing readied.
TEST(TestChangeCollector, ManyTestTextsAreReadiedFromTheListing) {
  // A small real repository, there only to give a valid context. The listings handed over below
  // are made up and name files it does not hold.
  TempRepo repo;
  repo.write("src/a.ts", "x");
  const std::string b = repo.commit("base");
  repo.write("src/a.ts", "y");
  const std::string h = repo.commit("head");
  auto ctx = vintrel_test::range_context(repo.root(), b, h);
  // Makes up a listing of `files` entries. An empty string stands for a side on which the file is
  // absent, so an edited file counts as two texts and an added one as one.
  const auto listing = [](int files, const char* name, bool at_base, bool at_head) {
    std::vector<vintrel_facts::changes::ListedBlob> out;
    for (int i = 0; i < files; ++i)
      out.push_back({"src/" + std::to_string(i) + name, at_base ? "b" : "", at_head ? "h" : ""});
    return out;
  };
  struct Case {
    const char* what;
    std::vector<vintrel_facts::changes::ListedBlob> listed;
    // The names of the collectors a run is limited to; `nullopt` sets no limit.
    std::optional<std::vector<std::string>> only;
    std::size_t works;
  };
  // What counts is the number of texts, not of files: 130 edited files are 260 texts and get one
  // piece of work, 100 edited files are 200 texts and get none. The limit therefore lies somewhere
  // from 200 up to 260, and moving it out of that range fails one of the two cases.
  const Case cases[] = {
      {"300 test files added", listing(300, ".test.ts", false, true), std::nullopt, 1},
      {"130 test files edited: 260 texts", listing(130, ".test.ts", true, true), std::nullopt, 1},
      {"100 test files edited: 200 texts", listing(100, ".test.ts", true, true), std::nullopt, 0},
      {"300 files that are not tests", listing(300, ".ts", true, true), std::nullopt, 0},
      {"a run without the collector", listing(300, ".test.ts", false, true), std::vector<std::string>{"marker"}, 0},
  };
  for (const auto& c : cases) {
    auto works = vintrel_facts::collectors::prepare_change(*ctx, c.listed, c.only);
    EXPECT_EQ(works.size(), c.works) << c.what;
    // The work is handed back to be run by the caller. Calling it here makes sure that it also
    // finishes without throwing, while the context is still alive.
    for (const auto& w : works) w();
  }
}

// An ordinary source file that changes is not a test file, so the collector succeeds with an empty
// list instead of reporting a fact or failing.
TEST(TestChangeCollector, NoChangedTestFileNoFact) {
  Range r;
  r.run({{"src/a.ts", "x"}}, {{"src/a.ts", "y"}});
  EXPECT_TRUE(r.facts.empty());
}

}  // namespace
