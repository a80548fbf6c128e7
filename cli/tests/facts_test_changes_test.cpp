// `vintrel facts` and `vintrel view skeleton` on test files changed as agents change them: the
// test-change facts name what a reviewer would, and the skeleton keeps their verdicts.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/tests/change.hpp"
#include "core/json.hpp"
#include "core/tests/support/env_var.hpp"
#include "core/tests/support/git_call_log.hpp"
#include "core/tests/support/json_values.hpp"
#include "core/tests/support/temp_repo.hpp"

namespace {

namespace fs = std::filesystem;
using vintrel_cli::testing::Change;
using vintrel_cli::testing::facts_in;
using vintrel_core::json::Value;
using vintrel_test::parse_json;
using vintrel_test::read_file;

using Files = std::map<std::string, std::string>;

// A repository with `base` on main and `head` on a branch, and the facts of the range.
struct Range : Change {
  // Both maps are only written, so a path that `head` leaves out keeps its base text, and this
  // type cannot express a deleted file. Callers rely on that: a profile given in `base` alone
  // still stands on the branch. For deletions, see read_change() below.
  Range(const Files& base, const Files& head) {
    for (const auto& [p, t] : base) repo.write(p, t);
    commit_base("change");
    for (const auto& [p, t] : head) repo.write(p, t);
    commit_head("head");
  }

  // The test-change facts of the range, by subject.
  std::map<std::string, Value> facts() const {
    // The program is run afresh on each call, so tests keep the result in a local. The status
    // check is an EXPECT because gtest's fatal ASSERT forms need a function that returns void;
    // after a failed run the code still goes on to read the file.
    const auto r = run({"facts"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::map<std::string, Value> out;
    // The parsed document gets a name so that it outlives the loop over a part of it.
    const Value doc = parse_json(read_file(run_dir() / "facts.json"));
    // Facts of other kinds are passed over. emplace() keeps the first fact of a subject, so a
    // second one with the same subject would not show in the map.
    for (const auto& f : doc["facts"])
      if (f["kind"] == "test-change") out.emplace(f["subject"].get<std::string>(), f);
    return out;
  }

  // The items of the skeleton's test-change evidence, as "severity text".
  std::vector<std::string> skeleton_items() const {
    // This reads skeleton.json from the same run directory as facts(). The tests that use both
    // call facts() first, as read_change() also does with the two commands.
    const auto r = run({"view", "skeleton"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> out;
    // A skeleton with no evidence list yields an empty result here, and the comparison in the
    // calling test then reports it. The items stay in the order of the document, so a test that
    // compares the whole vector checks their order too.
    for (const auto& e : parse_json(read_file(run_dir() / "skeleton.json")).value("evidence", Value::array()))
      if (e["id"] == "ev-test-changes")
        for (const auto& i : e["items"])
          out.push_back(i["severity"].get<std::string>() + " " + i["text"].get<std::string>());
    return out;
  }
};

// One line for comparing and for failure messages. The map sorts by subject, so the text does not
// depend on the order in facts.json, and each entry ends with "; ", the last one included: two
// facts read as "a added; b removed; ".
std::string subjects(const std::map<std::string, Value>& facts) {
  std::string out;
  for (const auto& [s, f] : facts) out += s + " " + f["change"].get<std::string>() + "; ";
  return out;
}

// A repository profile that reads JUnit tests.
const Files kJunit = {{".review/config.yml", "version: 1\nvintrel: x\nprofiles: [junit]\n"},
                      {".review/profiles/junit/profile.yml",
                       "name: junit\nversion: 0.1.0\ndescription: Java tests\ndetect: ['src/test/**/*.java']\n"
                       "classify:\n  tests: ['src/test/**/*.java']\n"
                       "testSyntax:\n  framework: junit\n  files: ['src/test/**/*.java']\n"
                       "  testMarkers: ['@Test\\b']\n"
                       "  assertions: ['\\bassert\\w*\\s*\\(']\n"}};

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
  // Five one-line tests, "keeps 0" to "keeps 4", are the same on both sides. They follow the new
  // test in head, so a string read as ending too early there would disturb how they are read.
  std::string later;
  for (int i = 0; i < 5; ++i)
    later += "  it('keeps " + std::to_string(i) + "', () => { expect(f(" + std::to_string(i) + ")).toBe(1) })\n";
  // Once C++ has read the literals, the new test has a title with an escaped single quote, an
  // argument with double quotes and braces inside single quotes, and an expected value with an
  // escaped double quote.
  Range js({{"src/a.test.js", "describe('a', () => {\n" + later + "})\n"}},
           {{"src/a.test.js",
             "describe('a', () => {\n  it('it\\'s', () => { expect(g('{\"one\":1}')).toBe(\"it\\\"s\") })\n" + later +
                 "})\n"}});
  const auto facts = js.facts();
  // The whole text is compared, so a fact for one of the five kept tests would fail it as well.
  // The subject joins suite and title with " > " and keeps the backslash of the title as the
  // source spells it.
  EXPECT_EQ(subjects(facts), "src/a.test.js::a > it\\'s added; ") << "one test added, the others kept";

  // The opening of test_a is shared by both sides. Its string holds braces and escaped quotes,
  // which must not count when the end of the function is looked for.
  const std::string head_a = "static void test_a(void)\n{\n    TEST_ASSERT_EQUAL_STRING(\"{\\\"one\\\":1}\", out());\n";
  Files c_base = kUnity;
  // In base, test_a has two assertions, the string one and the integer one, and test_b has one.
  c_base["tests/t.c"] =
      head_a + "    TEST_ASSERT_EQUAL_INT(2, n());\n}\n\nstatic void test_b(void)\n{\n    TEST_ASSERT_TRUE(ok());\n}\n";
  // The integer assertion now stands in test_b. The file still holds three assertions in all, so
  // the loss shows only when each function's end is found correctly: test_a goes from 2 to 1.
  Range c(
      c_base,
      {{"tests/t.c",
        head_a +
            "}\n\nstatic void test_b(void)\n{\n    TEST_ASSERT_TRUE(ok());\n    TEST_ASSERT_EQUAL_INT(2, n());\n}\n"}});
  const auto c_facts = c.facts();
  // A missing subject must stop the test here, because at() on the next line would throw.
  ASSERT_TRUE(c_facts.count("tests/t.c::test_a")) << subjects(c_facts);
  const Value& a = c_facts.at("tests/t.c::test_a");
  EXPECT_EQ(a["data"]["assertionsBefore"], 2);
  EXPECT_EQ(a["data"]["assertionsRemoved"], 1) << "the assertion moved out of test_a";
  EXPECT_EQ(a["severityHint"], "dangerous");
}

// Verdicts a reviewer gives: an unrelated test is no rename, an assertion rewritten is neither
// lost nor weakened, a skip above a parametrize spelt over lines and an expected failure disable,
// assertions moved into a helper stay; the skeleton gives each case its item.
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
  // The order is that of the map, by path and then by name, not the order of the tests in their
  // files. "adds" must appear as removed and "multiplies" as added; a rename would fold the two
  // into one entry.
  EXPECT_EQ(subjects(facts),
            "src/t.test.ts::adds removed; src/t.test.ts::empty added; src/t.test.ts::expires modified; "
            "src/t.test.ts::later added; src/t.test.ts::multiplies added; src/t.test.ts::user modified; "
            "tests/test_p.py::test_known modified; tests/test_p.py::test_out modified; tests/test_p.py::test_param "
            "modified; ");
  // A subject that is absent gives a null value, so the EXPECT that asked for it fails with a
  // message and the checks after it still run.
  const auto data = [&](const std::string& s, const char* key) {
    return facts.count(s) ? facts.at(s)["data"][key] : Value();
  };
  for (const auto& [s, f] : facts) EXPECT_FALSE(f["data"].contains("assertionsWeakened")) << s;
  // The skip mark stands above a decorator that spans four lines, so it is found only if the whole
  // stack of decorators is taken as part of the test.
  EXPECT_EQ(data("tests/test_p.py::test_param", "stateAfter"), "skip");
  EXPECT_EQ(data("tests/test_p.py::test_known", "stateAfter"), "xfail");
  // The body of "user" goes from two expect() calls to none. The count of lost assertions is 0
  // only if those in checkUser(), which it calls, are credited to it.
  EXPECT_EQ(data("src/t.test.ts::user", "assertionsRemoved"), 0) << "its assertions moved into the helper it calls";
  // An assertion rewritten (expires, test_out) leaves the test's change "info".
  const std::set<std::string> info = {"src/t.test.ts::multiplies", "src/t.test.ts::user", "src/t.test.ts::expires",
                                      "tests/test_p.py::test_out"};
  for (const auto& [s, f] : facts) EXPECT_EQ(f["severityHint"], info.contains(s) ? "info" : "dangerous") << s;

  const auto items = r.skeleton_items();
  // The items follow the order of the facts above. A "dangerous" fact shows as "high"; an "info"
  // fact shows as "low" for a modified test and as "info" for an added one. The texts are compared
  // letter by letter, accents and spaces included, and name the test without its file.
  const std::vector<std::string> want = {"high Test supprimé : adds",
                                         "high Test ajouté sans assertion : empty",
                                         "low Test modifié : expires",
                                         "high Test ajouté désactivé (todo) : later",
                                         "info Test ajouté : multiplies",
                                         "low Test modifié : user",
                                         "high Test désactivé (xfail) : test_known",
                                         "low Test modifié : test_out",
                                         "high Test désactivé (skip) : test_param"};
  EXPECT_EQ(items, want);
}

// An assertion rewritten, as many as before, is no assertion lost: the change is "info" and a test
// modified, whatever each form accepts.
TEST(FactsTestChanges, AnAssertionRewrittenIsNoAssertionLost) {
  // One rewrite: a test called `name` whose single assertion is `before` in base and `after` in
  // head. `file` is a key that picks both the wrapping in texts() and the path in `files`, so a
  // new key needs a branch and an entry there.
  struct Pair {
    const char* file;  // "js", "py", "go" or "java"
    const char* name;
    const char* before;
    const char* after;
  };
  // The pairs go both ways, to looser checks (assertEquals to assertNotNull) and to stricter ones
  // (not None to == 3), and across assertion styles. The verdict must be the same for each of
  // them.
  const Pair pairs[] = {
      {"js", "matches", "expect(s).toMatch('x')", "assert(s.includes('x'))"},
      {"js", "strict", "assert.strictEqual(a, 1)", "expect(a).toBe(1)"},
      {"js", "exact", "expect(ttl()).toBe(3600000)", "expect(ttl()).toBeDefined()"},
      {"js", "negated", "expect(b).toBe(2)", "expect(b).not.toBe(3)"},
      {"js", "truthy", "expect(n).toBe(5)", "expect(n).toBeTruthy()"},
      {"js", "defined", "expect(n).toBeTruthy()", "expect(n).toBeDefined()"},
      {"py", "test_out", "assert run() == b\"x\"", "assert run()"},
      {"py", "test_plain", "self.assertEqual(out, 1)", "assert out == 1"},
      {"py", "test_stronger", "assert out is not None", "assert out == 3"},
      {"go", "TestRequire", "assert.Equal(t, 3, n)", "require.Equal(t, 3, n)"},
      {"go", "TestBound", "assert.Equal(t, 3, n)", "assert.True(t, n > 0)"},
      {"java", "isTrue", "assertEquals(true, x);", "assertThat(x).isTrue();"},
      {"java", "sameInstance", "assertSame(A, b);", "assertThat(b).isSameInstanceAs(A);"},
      {"java", "notNull", "assertEquals(3, n);", "assertNotNull(n);"},
  };
  // Builds one side of the change, with one file per language holding all of its pairs. For the js
  // pair "matches", the base side gives it('matches', () => { expect(s).toMatch('x') }) on one
  // line.
  const auto texts = [&](bool after) {
    // The profile files are on both sides with the same text, so they add nothing to the change.
    // The config lists junit alone, yet facts are expected for the other three languages too.
    Files out = kJunit;
    std::string js, py, go = "package w\n\n", java = "class WTest {\n";
    for (const auto& p : pairs) {
      const std::string a = after ? p.after : p.before;
      const std::string kind = p.file;
      // The last branch takes every key that is not js, py or go, so a misspelt key would end up
      // in the Java class.
      if (kind == "js") js += "it('" + std::string(p.name) + "', () => { " + a + " })\n";
      else if (kind == "py") py += "def " + std::string(p.name) + "():\n    " + a + "\n\n";
      else if (kind == "go") go += "func " + std::string(p.name) + "(t *testing.T) {\n\t" + a + "\n}\n\n";
      else java += "  @Test\n  void " + std::string(p.name) + "() {\n    " + a + "\n  }\n";
    }
    out["src/w.test.ts"] = js;
    out["tests/test_w.py"] = py;
    out["pkg/w_test.go"] = go;
    // The class opened where `java` was declared is closed here, after its last method.
    out["src/test/java/WTest.java"] = java + "}\n";
    return out;
  };
  Range r(texts(false), texts(true));
  const auto facts = r.facts();
  // These paths must stay the same as those texts() writes, since the subjects below are built
  // from them.
  const std::map<std::string, std::string> files = {{"js", "src/w.test.ts"},
                                                    {"py", "tests/test_w.py"},
                                                    {"go", "pkg/w_test.go"},
                                                    {"java", "src/test/java/WTest.java"}};
  for (const auto& p : pairs) {
    // A Java subject also carries its class, as in src/test/java/WTest.java::WTest::isTrue, while
    // a Go one is just pkg/w_test.go::TestRequire.
    const std::string subject = files.at(p.file) + (std::string(p.file) == "java" ? "::WTest::" : "::") + p.name;
    SCOPED_TRACE(subject + ": " + p.before + " -> " + p.after);
    // A pair without a fact ends the test here, so later pairs are not looked at in that run. The
    // trace above names the pair in the failure message.
    ASSERT_TRUE(facts.count(subject)) << subjects(facts);
    const Value& f = facts.at(subject);
    EXPECT_FALSE(f["data"].contains("assertionsWeakened"));
    EXPECT_EQ(f["data"]["assertionsRemoved"], 0);
    EXPECT_EQ(f["severityHint"], "info");
  }
  // The prefix holds both the severity and the kind of change, so an item that says added, removed
  // or disabled fails. The item is printed to show which test it was.
  for (const auto& item : r.skeleton_items()) EXPECT_TRUE(item.starts_with("low Test modifié : ")) << item;
}

// Files that may be gone on one side: none for a file absent there.
using SideFiles = std::map<std::string, std::optional<std::string>>;

// What a change reads as through `vintrel facts` and `vintrel view skeleton`: its test-change
// facts ("subject change severity before->after"), the items of the skeleton's test changes
// ("severity text[ @ path:line[ base]]"), its files ("status path[ from old] +added -removed")
// and its computed changes ("text[ @ path:line[ base]]").
struct Reading {
  std::vector<std::string> facts, items, files, changes;
};

std::string at_text(const Value& item) {
  if (!item.contains("at")) return "";
  const Value& at = item["at"];
  return " @ " + at["path"].get<std::string>() + ":" + std::to_string(at["line"].get<int>()) +
         (at.contains("side") ? " " + at["side"].get<std::string>() : "");
}

// Unlike Range, this can delete files and also reads the skeleton's files and changes. Each call
// builds its own repository, so cases cannot affect one another.
Reading read_change(const SideFiles& base, const SideFiles& head) {
  Change c;
  for (const auto& [p, t] : base)
    if (t) c.repo.write(p, *t);
  c.commit_base("change");
  // A file set to nullopt is removed, and one that `head` does not name stays as it was in base.
  // That is why composer.json and the profiles are given on the base side alone.
  for (const auto& [p, t] : head) {
    if (t) c.repo.write(p, *t);
    else c.repo.remove(p);
  }
  c.commit_head("head");
  Reading out;
  const auto f = c.run({"facts"});
  EXPECT_EQ(f.status, 0) << f.err;
  // A side on which the test does not exist has no count and shows as "-". An added test with one
  // assertion thus reads "-->1", which is "-", "->" and "1", and a removed one reads "1->-".
  const auto count = [](const Value& v) { return v.is_null() ? std::string("-") : std::to_string(v.get<int>()); };
  const Value facts = parse_json(read_file(c.run_dir() / "facts.json"));
  // The facts are kept in the order of facts.json, not sorted as in Range::facts(), so the
  // expected lists check that order as well.
  for (const auto& fact : facts["facts"])
    if (fact["kind"] == "test-change")
      out.facts.push_back(fact["subject"].get<std::string>() + " " + fact["change"].get<std::string>() + " " +
                          fact["severityHint"].get<std::string>() + " " + count(fact["data"]["assertionsBefore"]) +
                          "->" + count(fact["data"]["assertionsAfter"]));
  const auto k = c.run({"view", "skeleton"});
  EXPECT_EQ(k.status, 0) << k.err;
  const Value doc = parse_json(read_file(c.run_dir() / "skeleton.json"));
  for (const auto& e : doc.value("evidence", Value::array()))
    if (e["id"] == "ev-test-changes")
      for (const auto& i : e["items"])
        out.items.push_back(i["severity"].get<std::string>() + " " + i["text"].get<std::string>() + at_text(i));
  // The totals are counted from the hunks' own lines: each comparison adds 1 or 0, and a context
  // line adds to neither. A file without hunks reads "+0 -0".
  for (const auto& file : doc["files"]) {
    std::size_t added = 0, removed = 0;
    for (const auto& h : file.value("hunks", Value::array()))
      for (const auto& l : h["lines"]) {
        added += l["t"] == "+";
        removed += l["t"] == "-";
      }
    out.files.push_back(file["status"].get<std::string>() + " " + file["path"].get<std::string>() +
                        (file.contains("oldPath") ? " from " + file["oldPath"].get<std::string>() : "") + " +" +
                        std::to_string(added) + " -" + std::to_string(removed));
  }
  for (const auto& ch : doc.value("changes", Value::array()))
    out.changes.push_back(ch["text"].get<std::string>() + at_text(ch));
  return out;
}

// A composer project: the php profile reads its tests.
const SideFiles kComposer = {{"composer.json", "{\"name\": \"acme/dotenv\"}\n"}};

// `files` is a copy, so the shared constant passed in is left alone. Where both maps have a path,
// the text from `more` wins.
SideFiles with(SideFiles files, const SideFiles& more) {
  for (const auto& [p, t] : more) files[p] = t;
  return files;
}

std::string php_class(const std::string& name, const std::string& methods) {
  return "<?php\n\nnamespace Dotenv\\Tests;\n\nuse PHPUnit\\Framework\\TestCase;\n\nfinal class " + name +
         " extends TestCase\n{\n" + methods + "}\n";
}

// The moved copy of this test calls EntryParser::parse instead of Parser::parse, so the two must
// be paired although their texts differ.
const std::string kQuoted =
    "    public function testParsesQuotedValue()\n    {\n        $output = Parser::parse('FOO=\"bar\"');\n"
    "        self::assertSame(['FOO' => 'bar'], $output);\n    }\n";
const std::string kEmpty =
    "    public function testParsesEmptyValue()\n    {\n        self::assertSame(['FOO' => ''], "
    "Parser::parse('FOO='));\n    }\n";

// Real shapes of change, each read as a reviewer reads it: a test that stands in head is never
// removed, a rewritten check is no weakening, each item points at its test, and the view shows
// each file as the facts pair it.
TEST(FactsTestChanges, ShapesOfChangeReadAsAReviewerReadsThem) {
  struct Case {
    // Used as the trace, so that a failure names its case.
    const char* what;
    SideFiles base, head;
    // Because an empty list means no check, a case cannot use one to say that nothing is expected.
    Reading want;  // an empty list is not looked at
  };
  const std::string go_head =
      "package hcl\n\nimport (\n\t\"testing\"\n\n\t\"github.com/stretchr/testify/assert\"\n"
      "\t\"github.com/stretchr/testify/require\"\n)\n\n";
  // In the first case the +6 is three import lines and three testify calls, and the −10 is the
  // reflect import and three ifs of three lines each. That text uses a typographic minus sign,
  // while the file lists use a plain hyphen.
  const Case cases[] = {
      {"ifs swapped for testify's assertions: the same checks",
       {{"hcl/codec_test.go",
         "package hcl\n\nimport (\n\t\"reflect\"\n\t\"testing\"\n)\n\nfunc TestCodec_Decode(t *testing.T) {\n"
         "\tv := map[string]any{}\n\terr := Decode([]byte(original), v)\n\tif err != nil {\n\t\tt.Fatal(err)\n\t}\n\n"
         "\tif !reflect.DeepEqual(decoded, v) {\n\t\tt.Fatalf(\"decoded value does not match\\nactual: %#v\", v)\n"
         "\t}\n}\n\nfunc TestCodec_Invalid(t *testing.T) {\n\terr := Decode([]byte(`invalid`), nil)\n"
         "\tif err == nil {\n\t\tt.Fatal(\"expected decoding to fail\")\n\t}\n}\n"}},
       {{"hcl/codec_test.go",
         go_head +
             "func TestCodec_Decode(t *testing.T) {\n\tv := map[string]any{}\n\terr := Decode([]byte(original), v)\n"
             "\trequire.NoError(t, err)\n\n\tassert.Equal(t, decoded, v)\n}\n\nfunc TestCodec_Invalid(t *testing.T) "
             "{\n\terr := Decode([]byte(`invalid`), nil)\n\trequire.Error(t, err)\n}\n"}},
       {{"hcl/codec_test.go::TestCodec_Decode modified info 2->2",
         "hcl/codec_test.go::TestCodec_Invalid modified info 1->1"},
        {"low Test modifié : TestCodec_Decode @ hcl/codec_test.go:10",
         "low Test modifié : TestCodec_Invalid @ hcl/codec_test.go:18"},
        {},
        {"Modifie les tests de codec (+6 −10) @ hcl/codec_test.go:5"}}},
      {"AVA's serial tests and its assertions",
       {{"test/retry.ts",
         "import test from 'ava';\n\ntest('retries once', async t => {\n\tconst n = await retry(1);\n\tt.is(n, "
         "1);\n});\n\n"
         "test('gives up', async t => {\n\tawait t.throwsAsync(retry(9));\n});\n"}},
       {{"test/retry.ts",
         "import test from 'ava';\n\ntest.serial('retries once', async t => {\n\tconst n = await retry(1);\n"
         "\tt.is(n, 1);\n});\n\ntest.serial('gives up', async t => {\n\tawait t.throwsAsync(retry(9));\n});\n\n"
         "test('stops on abort', async t => {\n\tt.deepEqual(await retry(0), []);\n});\n"}},
       {{"test/retry.ts::gives up modified info 1->1", "test/retry.ts::retries once modified info 1->1",
         "test/retry.ts::stops on abort added info -->1"},
        {"low Test modifié : gives up @ test/retry.ts:8", "low Test modifié : retries once @ test/retry.ts:3",
         "info Test ajouté : stops on abort @ test/retry.ts:12"},
        {},
        {}}},
      {"a test moved to another test file, its class with it",
       with(kComposer, {{"tests/ParserTest.php", php_class("ParserTest", kQuoted + "\n" + kEmpty)}}),
       {{"tests/ParserTest.php", php_class("ParserTest", kEmpty)},
        {"tests/EntryParserTest.php", php_class("EntryParserTest",
                                                "    public function testParsesQuotedValue()\n    {\n        $output = "
                                                "EntryParser::parse('FOO=\"bar\"');\n"
                                                "        self::assertSame(['FOO' => 'bar'], $output);\n    }\n")}},
       {{"tests/EntryParserTest.php::EntryParserTest::testParsesQuotedValue moved info 1->1"},
        {"low Test modifié : EntryParserTest::testParsesQuotedValue @ tests/EntryParserTest.php:9"},
        {},
        {}}},
      {"a class renamed, one of its tests edited",
       {{"tests/test_validators.py",
         "import pytest\n\n\nclass TestLtLeGeGt:\n    \"\"\"\n    Tests for `Lt, Le, Ge, Gt`.\n    \"\"\"\n\n"
         "    def test_in_all(self):\n        assert all(\n            f.__name__ in __all__ for f in [lt, le, ge, "
         "gt]\n"
         "        )\n\n    @pytest.mark.parametrize(\"v\", [lt, le, ge, gt])\n    def test_repr(self, v):\n"
         "        assert repr(v(4)) == f\"<Validator for x {v.__name__} 4>\"\n"}},
       {{"tests/test_validators.py",
         "import pytest\n\n\nclass TestLtLeGeGtNe:\n    \"\"\"\n    Tests for `Lt, Le, Ge, Gt, Ne`.\n    \"\"\"\n\n"
         "    def test_in_all(self):\n        assert all(\n            f.__name__ in __all__\n"
         "            for f in [lt, le, ge, gt, ne]\n        )\n\n"
         "    @pytest.mark.parametrize(\"v\", [lt, le, ge, gt, ne])\n    def test_repr(self, v):\n"
         "        assert repr(v(4)) == f\"<Validator for x {v.__name__} 4>\"\n"}},
       {{"tests/test_validators.py::TestLtLeGeGtNe::test_in_all moved info 1->1",
         "tests/test_validators.py::TestLtLeGeGtNe::test_repr moved info 1->1"},
        {"low Test modifié : TestLtLeGeGtNe::test_in_all @ tests/test_validators.py:9",
         "low Test modifié : TestLtLeGeGtNe::test_repr @ tests/test_validators.py:16"},
        {},
        {}}},
      {"a file moved while most of it was rewritten",
       {{"src/AdapterInterface.php",
         "<?php\n\nnamespace Dotenv\\Adapter;\n\ninterface AdapterInterface\n{\n    /**\n     * Read an environment "
         "variable.\n     */\n    public function read(string $name);\n\n    /**\n     * Write to an environment "
         "variable.\n     */\n    public function write(string $name, string $value);\n\n    /**\n     * Delete an "
         "environment variable.\n     */\n    public function delete(string $name);\n}\n"}},
       {{"src/AdapterInterface.php", std::nullopt},
        {"src/WriterInterface.php",
         "<?php\n\nnamespace Dotenv\\Repository\\Adapter;\n\ninterface WriterInterface\n{\n    /**\n     * Write to an "
         "environment variable, if possible.\n     *\n     * @param non-empty-string $name\n     */\n    public "
         "function "
         "write(string $name, string $value);\n\n    /**\n     * Delete an environment variable, if possible.\n     *\n"
         "     * @param non-empty-string $name\n     */\n    public function delete(string $name);\n}\n"}},
       {{}, {}, {"renamed src/WriterInterface.php from src/AdapterInterface.php +8 -9"}, {}}},
      {"JUnit tests marked on their own line",
       with(SideFiles(kJunit.begin(), kJunit.end()), {{"src/test/java/NameTest.java",
                                                       "import org.junit.Test;\n\nclass NameTest {\n  @Test public "
                                                       "void parsesNames() {\n    Name n = Name.get(\"a.b\");\n"
                                                       "    assertEquals(\"b\", n.simple());\n  }\n\n  @Test(expected "
                                                       "= IllegalArgumentException.class) public void "
                                                       "refusesEmpty() {\n    Name.get(\"\");\n  }\n}\n"}}),
       {{"src/test/java/NameTest.java",
         "import org.junit.Test;\n\nclass NameTest {\n  @Test public void parsesNames() {\n    Name n = "
         "Name.get(\"a.b\");\n"
         "    assertEquals(\"b\", n.simple());\n    assertEquals(\"a\", n.enclosing());\n  }\n\n  @Test(expected = "
         "IllegalArgumentException.class) public void refusesEmpty() {\n    Name.get(\"\");\n  }\n}\n"}},
       {{"src/test/java/NameTest.java::NameTest::parsesNames modified info 1->2"}, {}, {}, {}}},
      {"a removed test and the counts of its area",
       {{"pkg/validators.py", "def lt(v):\n    return v\n"},
        {"pkg/validators.pyi", "def lt(v: int) -> int: ...\n"},
        {"tests/test_validators.py",
         "from pkg.validators import lt\n\n\ndef test_lt():\n    assert lt(1) == 1\n\n\ndef test_gone():\n"
         "    assert lt(2) == 2\n"}},
       {{"pkg/validators.py", "def lt(v):\n    return v\n\n\ndef ne(v):\n    return v\n"},
        {"pkg/validators.pyi", "def lt(v: int) -> int: ...\ndef ne(v: int) -> int: ...\n"},
        {"tests/test_validators.py", "from pkg.validators import lt, ne\n\n\ndef test_lt():\n    assert lt(1) == 1\n"}},
       {{"tests/test_validators.py::test_gone removed dangerous 1->-"},
        {"high Test supprimé : test_gone @ tests/test_validators.py:8 base"},
        {},
        {"Supprime 1 test : test_gone @ tests/test_validators.py:8 base",
         "Modifie validators et ses tests (3 fichiers, +6 −5) @ pkg/validators.py:3"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Reading got = read_change(c.base, c.head);
    if (!c.want.facts.empty()) {
      EXPECT_EQ(got.facts, c.want.facts);
    }
    if (!c.want.items.empty()) {
      EXPECT_EQ(got.items, c.want.items);
    }
    if (!c.want.files.empty()) {
      EXPECT_EQ(got.files, c.want.files);
    }
    // In the last case the three files add 4, 1 and 1 lines and only the test file loses any: its
    // old import and the four lines of test_gone with the blanks before it. That makes +6 −5,
    // placed at the first added line, 3, of pkg/validators.py.
    if (!c.want.changes.empty()) {
      EXPECT_EQ(got.changes, c.want.changes);
    }
  }
}

// A suite skipped under a condition, `describe.skipIf(cond)(…)`, keeps its tests, now skipped.
TEST(FactsTestChanges, ASuiteUnderSkipIfKeepsItsTests) {
  // The body is shared by both sides and also closes the suite, so only the opening line differs.
  const std::string body =
      "  it('reads', () => { expect(read()).toBe(1) })\n"
      "  it('writes', () => { expect(write()).toBe(2) })\n})\n";
  // The condition has its own parentheses and a quoted '18' ahead of the suite's name, which comes
  // in the second call. Taking the first string as the name would change the subjects.
  Range r({{"tests/ssr.test.tsx", "describe('ssr', () => {\n" + body}},
          {{"tests/ssr.test.tsx", "describe.skipIf(!React.version.startsWith('18'))('ssr', () => {\n" + body}});
  const auto facts = r.facts();
  // The tests' own lines are untouched, yet both count as modified because their state changed.
  // Had the suite been lost or renamed, they would show as removed, added or moved.
  EXPECT_EQ(subjects(facts), "tests/ssr.test.tsx::ssr > reads modified; tests/ssr.test.tsx::ssr > writes modified; ");
  for (const auto& [s, f] : facts) EXPECT_EQ(f["data"]["stateAfter"], "skip") << s;
}

// The texts of the changed test files come with the patch: none is asked of git again, on a
// change of a few files as on one of many (whose other texts the run drops as they come), and
// the tests are compared from them. A test file renamed unchanged, which the patch does not
// give, is read once.
TEST(FactsTestChanges, TheTestTextsThePatchGaveAreNotReadAgain) {
  // Writes a suite of `tests` numbered cases that call a function named after it, with `tail` put
  // in before the closing line. With 0 cases, the suite holds the tail alone.
  const auto suite = [](const std::string& name, int tests, const std::string& tail = "") {
    std::string out = "describe('" + name + "', () => {\n";
    for (int i = 0; i < tests; ++i)
      out += "  it('case " + std::to_string(i) + "', () => { expect(" + name + "(" + std::to_string(i) + ")).toBe(" +
             std::to_string(i * 2) + ") })\n";
    return out + tail + "})\n";
  };
  const std::string added_test = "  it('added', () => { expect(1).toBe(1) })\n";
  const std::string fresh =
      "  it('splits', () => { expect(parse('a,b')).toEqual(['a', 'b']) })\n"
      "  it('empty', () => { expect(parse('')).toEqual([]) })\n";
  // The small and the large change must give the same result, so everything below is built anew
  // for each size.
  for (const int others : {3, 80}) {
    SCOPED_TRACE(std::to_string(others) + " other files");
    Change c;
    c.write({{"tests/kept.test.ts", suite("kept", 6)},
             {"tests/gone.test.ts", suite("gone", 2)},
             {"tests/moved.test.ts", suite("moved", 12)},
             {"tests/same.test.ts", suite("same", 3)}});
    for (int i = 0; i < others; ++i)
      c.repo.write("src/f" + std::to_string(i) + ".ts", "export const v = " + std::to_string(i) + ";\n");
    c.commit_base();
    c.write({{"tests/kept.test.ts", suite("kept", 6, added_test)}, {"tests/new.test.ts", suite("fresh", 0, fresh)}});
    c.repo.git({"rm", "-q", "tests/gone.test.ts"});
    c.repo.git({"mv", "tests/moved.test.ts", "tests/moved_away.test.ts"});
    // The renamed file also gains a test, so that its text is part of the patch. The twelve cases
    // it keeps leave both sides nearly the same, and they are expected as moved.
    c.repo.write("tests/moved_away.test.ts", suite("moved", 12, added_test));
    // Renamed with no edit, so the patch has no lines of it.
    c.repo.git({"mv", "tests/same.test.ts", "tests/same_away.test.ts"});
    // Each of the other files gets a new number, so all of them belong to the change.
    for (int i = 0; i < others; ++i)
      c.repo.write("src/f" + std::to_string(i) + ".ts", "export const v = " + std::to_string(i + 1) + ";\n");
    c.commit_head();
    // Gives the id of the blob at a path in a revision. The line end that git prints is cut off,
    // since the id is compared as a whole with the logged ones and would otherwise never match.
    const auto id = [&](const std::string& rev, const std::string& path) {
      std::string out = c.repo.git({"rev-parse", rev + ":" + path});
      while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
      return out;
    };
    // Both sides of the edited and of the renamed and edited file, and the one side that exists
    // for the deleted and the new one.
    const std::vector<std::string> patched = {id(c.base, "tests/kept.test.ts"),       id(c.head, "tests/kept.test.ts"),
                                              id(c.base, "tests/gone.test.ts"),       id(c.base, "tests/moved.test.ts"),
                                              id(c.head, "tests/moved_away.test.ts"), id(c.head, "tests/new.test.ts")};

    // The log starts once the repository is built and the ids are known, and is emptied right
    // after the run, so it is the run's requests that are checked.
    vintrel_test::GitCallLog log(vintrel_test::GitCallLog::Inputs::Kept);
    const auto r = c.run({"facts"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto asked = log.take_asked();
    for (const auto& blob : patched)
      EXPECT_EQ(std::count(asked.begin(), asked.end(), blob), 0)
          << "the batch reader was asked for the test text " << blob << ", which the patch gave";
    // Both sides of this rename have the same content and so the same blob id, which means one
    // read is enough for both. No read at all would pass too.
    const std::string same = id(c.head, "tests/same_away.test.ts");
    EXPECT_LE(std::count(asked.begin(), asked.end(), same), 1) << "the unchanged rename was read twice";

    // The test-change facts, as "file change" with how many there are.
    std::map<std::string, int> told;
    // The counter of a new key starts at 0, so each fact adds one under its file and kind of
    // change.
    for (const auto& f : facts_in(c.run_dir()))
      if (f["kind"] == "test-change")
        ++told[f["data"]["file"].get<std::string>() + " " + f["change"].get<std::string>()];
    // The six unchanged tests of kept.test.ts have no fact, only the one added. Moved tests are
    // listed under the new path, twelve and three of them, and removed ones under the old path.
    // This guards against a run that avoids the reads by leaving tests out.
    const std::map<std::string, int> want = {
        {"tests/gone.test.ts removed", 2},      {"tests/kept.test.ts added", 1}, {"tests/moved_away.test.ts added", 1},
        {"tests/moved_away.test.ts moved", 12}, {"tests/new.test.ts added", 2},  {"tests/same_away.test.ts moved", 3}};
    EXPECT_EQ(told, want) << "the tests compared from the texts the patch gave";
  }
}

}  // namespace
