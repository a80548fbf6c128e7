// The published answer schemas: their shape, and object-form blocks judged by our validator and
// by python3-jsonschema (which also checks the document against the 2020-12 meta-schema).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/exec.hpp"
#include "core/json.hpp"
#include "core/schema.hpp"
#include "view/answer/schema.hpp"

namespace vintrel_view::answer {
namespace {

namespace json = vintrel_core::json;

// Takes the value without checking the parse, so it is meant for text that must be valid JSON.
// Comparing parsed values keeps the spacing of the expected literals out of the checks.
Value parse(const char* text) { return json::parse(text).value(); }

// Walks the schema (depth-limited) and gathers the keywords and "$ref" targets met.
void walk(const Value& v, int depth, std::vector<std::string>& keys, std::vector<std::string>& refs) {
  // A fatal assertion leaves only the current call: the branch stops at depth 64, while the
  // callers go on with its siblings. References are gathered and not followed, so definitions that
  // refer to each other cannot make the walk loop.
  ASSERT_LT(depth, 64);
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      keys.push_back(it.key());
      if (it.key() == "$ref") refs.push_back(it.value().get<std::string>());
      // The keys under `properties` and `$defs` are names, not keywords. Only their values are
      // walked, otherwise a property named `title` would be taken for the banned keyword `title`.
      if (it.key() != "properties" && it.key() != "$defs") walk(it.value(), depth + 1, keys, refs);
      else
        for (const auto& sub : it.value()) walk(sub, depth + 1, keys, refs);
    }
  } else if (v.is_array()) {
    // Covers lists of schemas such as `oneOf`. The strings of `enum` and `required` pass through
    // here too and add nothing, being neither objects nor arrays.
    for (const auto& e : v) walk(e, depth + 1, keys, refs);
  }
}

TEST(AnswerSchema, Definitions) {
  Value defs = Value::object();
  // This call fills `defs` as well as returning the reference, so it has to come before the checks
  // on the definitions.
  EXPECT_EQ(schema::block_ref(defs), parse(R"({"$ref":"#/$defs/AnswerBlock"})"));
  EXPECT_EQ(defs.size(), 32u);
  const Value& block = defs["AnswerBlock"];
  // Fatal because the lines below index into `oneOf` up to 14.
  ASSERT_EQ(block["oneOf"].size(), 16u);
  // The kinds are found by position, in the same order as `kValid`: 3 is `code`, 7 `values`, 12
  // `scene`, 13 `expected`, 14 `likelihood`. A kind inserted before the end shifts these indexes.
  const Value& code = block["oneOf"][3];
  EXPECT_EQ(code["properties"]["kind"], parse(R"({"type":"string","const":"code"})"));
  EXPECT_EQ(code["required"], parse(R"(["kind","path","from","to"])"));
  // `side` carries a default and is therefore not among the required members above.
  EXPECT_EQ(code["properties"]["side"], parse(R"({"$ref":"#/$defs/AnswerSide","default":"head"})"));
  EXPECT_EQ(code["additionalProperties"], false);
  // Only `kind` is required because a block that names a case can have its texts filled from the
  // view.
  EXPECT_EQ(block["oneOf"][13]["required"], parse(R"(["kind"])"));
  EXPECT_EQ(block["oneOf"][7]["properties"]["prov"]["description"],
            "What proves the values; `exec` cites the execution X-n.");
  // The upper bound is told in the description alone, as `maximum` is one of the keywords banned
  // below.
  EXPECT_EQ(block["oneOf"][14]["properties"]["level"],
            parse(R"({"type":"integer","minimum":0,"description":"The notch of `scale` reached: 0, 1 or 2."})"));
  EXPECT_NE(block["oneOf"][12]["description"].get<std::string>().find("2 to 16\nevents"), std::string::npos);
  EXPECT_EQ(defs["AnswerPromise"]["required"], parse(R"(["text"])"));
  // The two are `text` and `criterion`. The label and source that resolution adds are not offered
  // to the writer of a block, so a block giving a label is refused in `kInvalid`.
  EXPECT_EQ(defs["AnswerPromise"]["properties"].size(), 2u);
  EXPECT_EQ(defs["AnswerScreen"]["required"], parse(R"(["title","expected","got"])"));
  EXPECT_EQ(defs["AnswerNote"]["properties"]["tone"], parse(R"({"$ref":"#/$defs/AnswerTone"})"));
  EXPECT_EQ(
      defs["AnswerSide"],
      parse(
          R"({"type":"string","enum":["base","head"],"description":"`base` is the code before the MR, `head` the code after it (the default)."})"));
  for (const char* absent : {"AnswerSnapshot", "AnswerSnapLine", "AnswerSnapRow", "AnswerCriterionSource",
                             "AnswerSource", "AnswerCriterionOrigin"})
    EXPECT_FALSE(defs.contains(absent)) << absent;

  // The walk starts on the map of definitions itself, so the definition names are gathered along
  // with the keywords; none of them equals a banned word.
  std::vector<std::string> keys, refs;
  walk(defs, 0, keys, refs);
  for (const auto& k : keys)
    for (const char* banned :
         {"title", "examples", "minLength", "maxLength", "minItems", "maxItems", "maximum", "pattern", "snapshot"})
      EXPECT_NE(k, banned);
  // Cuts the prefix to get the definition's name: `#/$defs/AnswerTone` gives `AnswerTone`. A
  // reference left without its definition fails here.
  for (const auto& r : refs) EXPECT_TRUE(defs.contains(r.substr(std::string("#/$defs/").size()))) << r;
  // Publishing again adds nothing.
  const Value before = defs;
  schema::block_ref(defs);
  EXPECT_EQ(defs, before);
}

// Object-form blocks of every kind, and shapes the published schema refuses though the reader
// takes them (a snapshot, a criterion label, a number where a text goes).
const char* const kValid[] = {
    R"({"kind":"text","text":"a"})",
    R"({"kind":"points","items":[{"text":"a","mark":"ok"},{"text":"b","mark":null}]})",
    R"({"kind":"callout","tone":"decide","title":null,"text":"a"})",
    R"({"kind":"code","path":"a.ts","side":"base","from":1,"to":2,"focus":[1],"caption":"c"})",
    R"({"kind":"diff","path":"a.ts","from":1,"to":2})",
    R"({"kind":"annotated","path":"a.ts","from":1,"to":2,"notes":[{"line":1,"text":"n","tone":"ko"}]})",
    R"({"kind":"flow","steps":[{"label":"a","detail":"d","tone":"info","ref":"R-1"},{"label":"b"}]})",
    R"({"kind":"values","before":{"label":"1"},"after":{"label":"2","tone":"ok"},"expected":{"label":"3","criterion":"C1"},"context":"x","prov":{"k":"exec","ref":"X-1"}})",
    R"({"kind":"compare","columns":["a","b"],"rows":[{"label":"r","cells":[{"text":"1"},{"text":"2","tone":"neutral"}]}]})",
    R"({"kind":"graph","nodes":[{"id":"a","label":"A","kind":"data","change":"added"}],"edges":[{"from":"a","to":"a","style":"new"}]})",
    R"({"kind":"refs","items":[{"ref":"R-1","why":"w"}]})",
    R"({"kind":"suggestion","path":"a.ts","from":1,"to":1,"replacement":["x"]})",
    R"({"kind":"scene","lanes":[{"id":"A","label":"a","tone":"warn"}],"columns":["t"],"events":[{"lane":"A","col":0,"text":"e"}],"outcome":"o"})",
    R"({"kind":"expected","behavior":"b","expected":{"text":"e","criterion":"C"},"got":{"text":"g"},"response":{"expected":"1","got":"2"},"screen":{"capture":"S","title":"t","field":{"label":"l","value":"v"},"expected":{"message":"m","detail":"d","action":"a"},"got":{"message":"m"},"assumed":["got"]}})",
    R"({"kind":"likelihood","needs":"si","guards":["g"],"where":"w","level":1,"scale":["a","b","c"],"tries":{"count":3,"label":"l"}})",
    R"({"kind":"terms","items":[{"term":"t","def":"d","at":"a.ts:1"}]})",
};
// Each block breaks one point: a member not published, a wrong type, a null where only absence
// gives the default, an unknown kind, no kind, and a line below zero. A null `title` or `mark` in
// `kValid` is accepted, so null is judged member by member.
const char* const kInvalid[] = {
    R"({"kind":"code","path":"a.ts","from":1,"to":2,"snapshot":{}})",
    R"({"kind":"expected","expected":{"text":"e","label":"l"}})",
    R"({"kind":"text","text":1})",
    R"({"kind":"code","path":"a.ts","side":null,"from":1,"to":2})",
    R"({"kind":"chart"})",
    R"({"text":"a"})",
    R"({"kind":"annotated","path":"a.ts","from":1,"to":2,"notes":[{"line":-1,"text":"n","tone":"ko"}]})",
};

TEST(AnswerSchema, OurValidatorJudgesBlocks) {
  auto v = vintrel_core::schema::compile(schema::block_document());
  // Fatal because `v` is dereferenced in the loops below.
  ASSERT_TRUE(v.ok()) << v.error().message();
  for (const char* b : kValid) EXPECT_TRUE(v->is_valid(parse(b))) << b;
  for (const char* b : kInvalid) EXPECT_FALSE(v->is_valid(parse(b))) << b;
}

// A missing module prints a marker and exits with 0, which lets the test skip instead of fail. A
// schema that breaks the meta-schema makes `check_schema` raise, so the script ends with a
// non-zero code. The verdicts are printed as one JSON array in the order of the documents.
constexpr const char* kPeer = R"(
import json, sys
try:
    from jsonschema import Draft202012Validator
except ImportError:
    print("no-jsonschema"); sys.exit(0)
data = json.load(sys.stdin)
Draft202012Validator.check_schema(data["schema"])
v = Draft202012Validator(data["schema"])
print(json.dumps([v.is_valid(d) for d in data["docs"]]))
)";

TEST(AnswerSchema, PythonJsonschemaAgrees) {
  Value input = Value::object();
  input["schema"] = schema::block_document();
  input["docs"] = Value::array();
  std::vector<bool> want;
  // The comma keeps both pushes in the one loop body, so `docs` and `want` stay in step; the
  // verdicts are matched by index alone.
  for (const char* b : kValid) input["docs"].push_back(parse(b)), want.push_back(true);
  for (const char* b : kInvalid) input["docs"].push_back(parse(b)), want.push_back(false);
  vintrel_core::exec::ExecOptions o;
  // `python3 -c` puts the working directory on its import path, so running in the temporary
  // directory keeps the source tree's files from being imported.
  o.cwd = std::filesystem::temp_directory_path();
  o.stdin = json::to_compact(input);
  const auto ran = vintrel_core::exec::run("python3", {"-c", kPeer}, o);
  // Must come before the exit code check, since the script also exits with 0 when the module is
  // absent.
  if (ran.stdout.find("no-jsonschema") != std::string::npos) GTEST_SKIP() << "python3-jsonschema is not installed";
  ASSERT_TRUE(ran.code && *ran.code == 0) << ran.stderr;
  const Value got = json::parse(ran.stdout).value();
  // Fatal so that the loop does not index past a shorter list of verdicts.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i].get<bool>(), want[i]) << input["docs"][i].dump();
}

}  // namespace
}  // namespace vintrel_view::answer
