// `vintrel facts` and `vintrel view skeleton` on test files changed as agents change them: the
// test-change facts name what a reviewer would, and the skeleton keeps their verdicts.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "cli/tests/change.hpp"
#include "core/json.hpp"
#include "core/tests/support/env_var.hpp"
#include "core/tests/support/json_values.hpp"
#include "core/tests/support/temp_repo.hpp"

namespace {

namespace fs = std::filesystem;
using vintrel_cli::testing::Change;
using vintrel_core::json::Value;
using vintrel_test::parse_json;
using vintrel_test::read_file;

using Files = std::map<std::string, std::string>;

// A repository with `base` on main and `head` on a branch, and the facts of the range.
struct Range : Change {
  Range(const Files& base, const Files& head) {
    for (const auto& [p, t] : base) repo.write(p, t);
    commit_base("change");
    for (const auto& [p, t] : head) repo.write(p, t);
    commit_head("head");
  }

  // The test-change facts of the range, by subject.
  std::map<std::string, Value> facts() const {
    const auto r = run({"facts"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::map<std::string, Value> out;
    const Value doc = parse_json(read_file(run_dir() / "facts.json"));
    for (const auto& f : doc["facts"])
      if (f["kind"] == "test-change") out.emplace(f["subject"].get<std::string>(), f);
    return out;
  }

  // The items of the skeleton's test-change evidence, as "severity text".
  std::vector<std::string> skeleton_items() const {
    const auto r = run({"view", "skeleton"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> out;
    for (const auto& e : parse_json(read_file(run_dir() / "skeleton.json")).value("evidence", Value::array()))
      if (e["id"] == "ev-test-changes")
        for (const auto& i : e["items"])
          out.push_back(i["severity"].get<std::string>() + " " + i["text"].get<std::string>());
    return out;
  }
};

std::string subjects(const std::map<std::string, Value>& facts) {
  std::string out;
  for (const auto& [s, f] : facts) out += s + " " + f["change"].get<std::string>() + "; ";
  return out;
}

// A repository profile that reads C tests in the Unity style.
const Files kUnity = {{".review/config.yml", "version: 1\nvintrel: x\nprofiles: [unity]\n"},
                      {".review/profiles/unity/profile.yml",
                       "name: unity\nversion: 0.1.0\ndescription: C tests\ndetect: ['tests/**/*.c']\nclassify:\n  "
                       "tests: ['tests/**/*.c']\n"
                       "testSyntax:\n  framework: unity\n  files: ['tests/**/*.c']\n"
                       "  testMarkers: ['^\\s*(?:static\\s+)?void\\s+test_\\w+\\s*\\(']\n"
                       "  assertions: ['\\bTEST_ASSERT\\w*\\s*\\(']\n"}};

// An escaped quote in a string ends no string: one test added above others is one added test,
// and a C test ends at its own brace, so that an assertion moved out of it shows.
TEST(FactsTestChanges, StringsWithEscapedQuotesKeepTheTestsApart) {
  std::string later;
  for (int i = 0; i < 5; ++i)
    later += "  it('keeps " + std::to_string(i) + "', () => { expect(f(" + std::to_string(i) + ")).toBe(1) })\n";
  Range js({{"src/a.test.js", "describe('a', () => {\n" + later + "})\n"}},
           {{"src/a.test.js",
             "describe('a', () => {\n  it('it\\'s', () => { expect(g('{\"one\":1}')).toBe(\"it\\\"s\") })\n" + later +
                 "})\n"}});
  const auto facts = js.facts();
  EXPECT_EQ(subjects(facts), "src/a.test.js::a > it\\'s added; ") << "one test added, the others kept";

  const std::string head_a = "static void test_a(void)\n{\n    TEST_ASSERT_EQUAL_STRING(\"{\\\"one\\\":1}\", out());\n";
  Files c_base = kUnity;
  c_base["tests/t.c"] =
      head_a + "    TEST_ASSERT_EQUAL_INT(2, n());\n}\n\nstatic void test_b(void)\n{\n    TEST_ASSERT_TRUE(ok());\n}\n";
  Range c(
      c_base,
      {{"tests/t.c",
        head_a +
            "}\n\nstatic void test_b(void)\n{\n    TEST_ASSERT_TRUE(ok());\n    TEST_ASSERT_EQUAL_INT(2, n());\n}\n"}});
  const auto c_facts = c.facts();
  ASSERT_TRUE(c_facts.count("tests/t.c::test_a")) << subjects(c_facts);
  const Value& a = c_facts.at("tests/t.c::test_a");
  EXPECT_EQ(a["data"]["assertionsBefore"], 2);
  EXPECT_EQ(a["data"]["assertionsRemoved"], 1) << "the assertion moved out of test_a";
  EXPECT_EQ(a["severityHint"], "dangerous");
}

// Verdicts a reviewer gives: an unrelated test is no rename, a weaker assertion weakens, a skip
// above a parametrize spelt over lines and an expected failure disable, assertions moved into a
// helper stay; the skeleton keeps each fact's severity.
TEST(FactsTestChanges, VerdictsAndTheirSeverityInTheSkeleton) {
  Range r({{"src/t.test.ts",
            "it('adds', () => { expect(sum(1, 2)).toBe(3) })\n"
            "it('expires', () => { expect(ttl()).toBe(3600000) })\n"
            "it('user', () => { expect(u.name).toBe('a'); expect(u.age).toBe(3) })\n"},
           {"tests/test_p.py",
            "@pytest.mark.parametrize(\n    'a',\n    [1, 2],\n)\ndef test_param(a):\n    assert f(a) == 1\n\n"
            "def test_known():\n    assert g() == 2\n\ndef test_out():\n    assert run() == b\"x\"\n"}},
          {{"src/t.test.ts",
            "it('multiplies', () => { expect(mul(2, 2)).toBe(4) })\n"
            "it('expires', () => { expect(ttl()).toBeDefined() })\n"
            "function checkUser(u) { expect(u.name).toBe('a'); expect(u.age).toBe(3) }\n"
            "it('user', () => { checkUser(u) })\n"
            "it.todo('later')\n"
            "it('empty', () => {})\n"},
           {"tests/test_p.py",
            "@pytest.mark.skip\n@pytest.mark.parametrize(\n    'a',\n    [1, 2],\n)\ndef test_param(a):\n    assert "
            "f(a) == 1\n\n"
            "@pytest.mark.xfail\ndef test_known():\n    assert g() == 2\n\ndef test_out():\n    assert run()\n"}});
  const auto facts = r.facts();
  EXPECT_EQ(subjects(facts),
            "src/t.test.ts::adds removed; src/t.test.ts::empty added; src/t.test.ts::expires modified; "
            "src/t.test.ts::later added; src/t.test.ts::multiplies added; src/t.test.ts::user modified; "
            "tests/test_p.py::test_known modified; tests/test_p.py::test_out modified; tests/test_p.py::test_param "
            "modified; ");
  const auto data = [&](const std::string& s, const char* key) {
    return facts.count(s) ? facts.at(s)["data"][key] : Value();
  };
  EXPECT_EQ(data("src/t.test.ts::expires", "assertionsWeakened"), 1);
  EXPECT_EQ(data("tests/test_p.py::test_out", "assertionsWeakened"), 1);
  EXPECT_EQ(data("tests/test_p.py::test_param", "stateAfter"), "skip");
  EXPECT_EQ(data("tests/test_p.py::test_known", "stateAfter"), "xfail");
  EXPECT_EQ(data("src/t.test.ts::user", "assertionsRemoved"), 0) << "its assertions moved into the helper it calls";
  // A weaker assertion alone (expires, test_out) leaves the test's change "info".
  const std::set<std::string> info = {"src/t.test.ts::multiplies", "src/t.test.ts::user", "src/t.test.ts::expires",
                                      "tests/test_p.py::test_out"};
  for (const auto& [s, f] : facts) EXPECT_EQ(f["severityHint"], info.contains(s) ? "info" : "dangerous") << s;

  const auto items = r.skeleton_items();
  const std::vector<std::string> want = {"high Test supprimé : adds",
                                         "high Test ajouté sans assertion : empty",
                                         "high 1 assertion(s) affaiblie(s) : expires",
                                         "high Test ajouté désactivé (todo) : later",
                                         "info Test ajouté : multiplies",
                                         "low Test modifié : user",
                                         "high Test désactivé (xfail) : test_known",
                                         "high 1 assertion(s) affaiblie(s) : test_out",
                                         "high Test désactivé (skip) : test_param"};
  EXPECT_EQ(items, want);
}

// A repository profile that reads JUnit tests.
const Files kJunit = {{".review/config.yml", "version: 1\nvintrel: x\nprofiles: [junit]\n"},
                      {".review/profiles/junit/profile.yml",
                       "name: junit\nversion: 0.1.0\ndescription: Java tests\ndetect: ['src/test/**/*.java']\n"
                       "classify:\n  tests: ['src/test/**/*.java']\n"
                       "testSyntax:\n  framework: junit\n  files: ['src/test/**/*.java']\n"
                       "  testMarkers: ['@Test\\b']\n"
                       "  assertions: ['\\bassert\\w*\\s*\\(']\n"}};

// An assertion rewritten is weaker only when it accepts strictly more than before: the same check
// in another form never counts, and a weaker one alone leaves the change "info".
TEST(FactsTestChanges, AnAssertionIsWeakenedOnlyWhenItAcceptsMore) {
  struct Pair {
    const char* file;  // "js", "py", "go" or "java"
    const char* name;
    const char* before;
    const char* after;
    int weakened;
  };
  const Pair pairs[] = {
      {"js", "matches", "expect(s).toMatch('x')", "assert(s.includes('x'))", 0},
      {"js", "strict", "assert.strictEqual(a, 1)", "expect(a).toBe(1)", 0},
      {"js", "exact", "expect(ttl()).toBe(3600000)", "expect(ttl()).toBeDefined()", 1},
      {"js", "negated", "expect(b).toBe(2)", "expect(b).not.toBe(3)", 1},
      {"js", "truthy", "expect(n).toBe(5)", "expect(n).toBeTruthy()", 1},
      {"js", "defined", "expect(n).toBeTruthy()", "expect(n).toBeDefined()", 1},
      {"py", "test_out", "assert run() == b\"x\"", "assert run()", 1},
      {"py", "test_plain", "self.assertEqual(out, 1)", "assert out == 1", 0},
      {"py", "test_stronger", "assert out is not None", "assert out == 3", 0},
      {"go", "TestRequire", "assert.Equal(t, 3, n)", "require.Equal(t, 3, n)", 0},
      {"go", "TestBound", "assert.Equal(t, 3, n)", "assert.True(t, n > 0)", 1},
      {"java", "isTrue", "assertEquals(true, x);", "assertThat(x).isTrue();", 0},
      {"java", "sameInstance", "assertSame(A, b);", "assertThat(b).isSameInstanceAs(A);", 0},
      {"java", "notNull", "assertEquals(3, n);", "assertNotNull(n);", 1},
  };
  const auto texts = [&](bool after) {
    Files out = kJunit;
    std::string js, py, go = "package w\n\n", java = "class WTest {\n";
    for (const auto& p : pairs) {
      const std::string a = after ? p.after : p.before;
      const std::string kind = p.file;
      if (kind == "js") js += "it('" + std::string(p.name) + "', () => { " + a + " })\n";
      else if (kind == "py") py += "def " + std::string(p.name) + "():\n    " + a + "\n\n";
      else if (kind == "go") go += "func " + std::string(p.name) + "(t *testing.T) {\n\t" + a + "\n}\n\n";
      else java += "  @Test\n  void " + std::string(p.name) + "() {\n    " + a + "\n  }\n";
    }
    out["src/w.test.ts"] = js;
    out["tests/test_w.py"] = py;
    out["pkg/w_test.go"] = go;
    out["src/test/java/WTest.java"] = java + "}\n";
    return out;
  };
  Range r(texts(false), texts(true));
  const auto facts = r.facts();
  const std::map<std::string, std::string> files = {{"js", "src/w.test.ts"},
                                                    {"py", "tests/test_w.py"},
                                                    {"go", "pkg/w_test.go"},
                                                    {"java", "src/test/java/WTest.java"}};
  for (const auto& p : pairs) {
    const std::string subject = files.at(p.file) + (std::string(p.file) == "java" ? "::WTest::" : "::") + p.name;
    SCOPED_TRACE(subject + ": " + p.before + " -> " + p.after);
    ASSERT_TRUE(facts.count(subject)) << subjects(facts);
    const Value& f = facts.at(subject);
    EXPECT_EQ(f["data"]["assertionsWeakened"], p.weakened);
    EXPECT_EQ(f["data"]["assertionsRemoved"], 0);
    EXPECT_EQ(f["severityHint"], "info");
  }
}

// A suite skipped under a condition, `describe.skipIf(cond)(…)`, keeps its tests, now skipped.
TEST(FactsTestChanges, ASuiteUnderSkipIfKeepsItsTests) {
  const std::string body =
      "  it('reads', () => { expect(read()).toBe(1) })\n"
      "  it('writes', () => { expect(write()).toBe(2) })\n})\n";
  Range r({{"tests/ssr.test.tsx", "describe('ssr', () => {\n" + body}},
          {{"tests/ssr.test.tsx", "describe.skipIf(!React.version.startsWith('18'))('ssr', () => {\n" + body}});
  const auto facts = r.facts();
  EXPECT_EQ(subjects(facts), "tests/ssr.test.tsx::ssr > reads modified; tests/ssr.test.tsx::ssr > writes modified; ");
  for (const auto& [s, f] : facts) EXPECT_EQ(f["data"]["stateAfter"], "skip") << s;
}

}  // namespace
