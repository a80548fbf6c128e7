// `vintrel facts` and `vintrel view skeleton` on test files changed as agents change them: the
// test-change facts name what a reviewer would, and the skeleton keeps their verdicts.
#include <gtest/gtest.h>

#include <map>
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
  for (const auto& [s, f] : facts)
    EXPECT_EQ(f["severityHint"], s == "src/t.test.ts::multiplies" || s == "src/t.test.ts::user" ? "info" : "dangerous")
        << s;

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

}  // namespace
