/*
 * Pins down how schemas are compiled, how instances are judged and the exact text and location of
 * each reported violation. Small schemas go through compiled() straight to a validator, while
 * references between documents go through a Registry, a Parts object or a Store built from named
 * texts. Several tests judge the same input by two routes, such as whole against partly read or
 * eager against deferred, and require equal results. Others share one validator or store between
 * threads and count wrong answers in an atomic that is read after every thread is joined. Messages
 * are compared in full, so a change of wording in the validator shows up here.
 */
#include "core/schema.hpp"

#include "core/pattern.hpp"
#include "core/resources.hpp"
#include "core/schema/regex.hpp"
#include "core/tests/support/json_values.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <algorithm>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

using namespace vintrel_core;
using json::Value;
using vintrel_test::parse_json;
namespace fs = std::filesystem;

namespace {

// For schemas that are expected to compile, under the default options and with no registry. The
// result is dereferenced at the end, so tests that expect a refusal call schema::compile
// themselves and inspect its error.
schema::Validator compiled(std::string_view schema_text) {
  auto v = schema::compile(parse_json(schema_text));
  EXPECT_TRUE(v.ok()) << schema_text << ": " << (v.ok() ? "" : v.error().one_line());
  return *v;
}

// Returns pairs of name and text, the form Store::build takes. Each name is given the prefix
// schemas/ whatever the folder on disk, so a fixture looks like the entries the tests write by
// hand.
std::vector<std::pair<std::string, std::string>> fixture_files() {
  std::vector<std::pair<std::string, std::string>> files;
  const fs::path dir = fs::path(VINTREL_SOURCE_DIR) / "core" / "tests" / "fixtures" / "schemas";
  std::vector<fs::path> paths;
  for (const auto& e : fs::directory_iterator(dir)) paths.push_back(e.path());
  // A directory iterator gives its entries in no specified order; sorting makes the store receive
  // them in the same order on each machine.
  std::sort(paths.begin(), paths.end());
  for (const auto& p : paths) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    files.emplace_back("schemas/" + p.filename().string(), s.str());
  }
  return files;
}

// One store serves all the tests that use the fixtures. It deliberately mixes sound schemas with
// ones that cannot be parsed or compiled, and the sound ones must still work beside them.
const schema::Store& fixtures() {
  static const schema::Store store = schema::Store::build(fixture_files());
  return store;
}

}  // namespace

// Each keyword's violation: its keyword, location, the values a hint needs, and its text.
TEST(SchemaViolations, KeywordsMessagesAndParams) {
  struct Case {
    const char* schema;
    const char* instance;
    const char* keyword;
    // A JSON Pointer into the instance, empty for the instance itself. In it a slash within a name
    // is written ~1 and a tilde ~0, so the property a/b~c is reported at /a~1b~0c.
    const char* at;
    // The shape depends on the keyword: one name for required, an array of the offending names for
    // additionalProperties, the limit for maxLength. For oneOf it lists the indexes of the
    // branches that matched, so [] means none did and [0,1] means the first two both did.
    const char* params;  // compact JSON
    const char* message;
  };
  // Each row must yield exactly one violation. The message may shorten what params keeps whole: an
  // enum of eight values prints the first five and counts the other 8 - 5 = 3, while its params
  // hold all eight. Keywords that apply a subschema, such as propertyNames or then, report the
  // inner keyword that failed.
  const Case cases[] = {
      {R"({"required":["views"]})", "{}", "required", "", R"("views")", R"("views" is a required property)"},
      {R"({"additionalProperties":false,"properties":{"a":{}}})", R"({"a":1,"extra":2})", "additionalProperties", "",
       R"(["extra"])", "Additional properties are not allowed ('extra' was unexpected)"},
      {R"({"additionalProperties":false})", R"({"x":1,"y":2})", "additionalProperties", "", R"(["x","y"])",
       "Additional properties are not allowed ('x', 'y' were unexpected)"},
      {R"({"patternProperties":{"^p":{}},"additionalProperties":false})", R"({"pa":1,"q":2})", "additionalProperties",
       "", R"(["q"])", "Additional properties are not allowed ('q' was unexpected)"},
      {R"({"const":{"a":[1,"x"]}})", "2", "const", "", R"({"a":[1,"x"]})", R"({"a":[1,"x"]} was expected)"},
      {R"({"enum":["a","b","c"]})", R"("z")", "enum", "", R"(["a","b","c"])", R"("z" is not one of "a", "b" or "c")"},
      {R"({"enum":[1]})", "2", "enum", "", "[1]", "2 is not one of 1"},
      {R"({"enum":[1,2,3,4,5,6,7,8]})", "0", "enum", "", "[1,2,3,4,5,6,7,8]",
       "0 is not one of 1, 2, 3, 4, 5 or 3 other candidates"},
      {R"({"type":"string"})", "5", "type", "", R"(["string"])", R"(5 is not of type "string")"},
      {R"({"type":["string","null"]})", "[1]", "type", "", R"(["string","null"])",
       R"([1] is not of types "string", "null")"},
      {R"({"maxLength":3})", R"("abcd")", "maxLength", "", "3", R"("abcd" is longer than 3 characters)"},
      {R"({"maxLength":1})", R"("ab")", "maxLength", "", "1", R"("ab" is longer than 1 character)"},
      {R"({"minLength":2})", R"("a")", "minLength", "", "2", R"("a" is shorter than 2 characters)"},
      {R"({"maxItems":1})", "[1,2]", "maxItems", "", "1", "[1,2] has more than 1 item"},
      {R"({"minItems":1})", "[]", "minItems", "", "1", "[] has less than 1 item"},
      {R"({"maxProperties":1})", R"({"a":1,"b":2})", "maxProperties", "", "1",
       R"({"a":1,"b":2} has more than 1 property)"},
      {R"({"minProperties":2})", R"({"a":1})", "minProperties", "", "2", R"({"a":1} has less than 2 properties)"},
      {R"({"maximum":3})", "3.5", "maximum", "", "3", "3.5 is greater than the maximum of 3"},
      {R"({"minimum":3})", "2", "minimum", "", "3", "2 is less than the minimum of 3"},
      {R"({"exclusiveMaximum":3})", "3", "exclusiveMaximum", "", "3", "3 is greater than or equal to the maximum of 3"},
      {R"({"exclusiveMinimum":0.5})", "0.5", "exclusiveMinimum", "", "0.5",
       "0.5 is less than or equal to the minimum of 0.5"},
      {R"({"pattern":"^\\d+$"})", R"("12a")", "pattern", "", R"("^\\d+$")", R"("12a" does not match "^\d+$")"},
      {R"({"format":"date-time"})", R"("2024-02-30T10:00:00Z")", "format", "", R"("date-time")",
       R"("2024-02-30T10:00:00Z" is not a "date-time")"},
      {R"({"format":"uri"})", R"("not a uri")", "format", "", R"("uri")", R"("not a uri" is not a "uri")"},
      {R"({"uniqueItems":true})", R"([1,{"a":1},1.0])", "uniqueItems", "", "true",
       R"([1,{"a":1},1.0] has non-unique elements)"},
      {R"({"multipleOf":2})", "7", "multipleOf", "", "2", "7 is not a multiple of 2"},
      {"false", R"({"a":1})", "falseSchema", "", "null", R"(False schema does not allow {"a":1})"},
      {R"({"anyOf":[{"type":"string"},{"type":"null"}]})", "1", "anyOf", "", "null",
       "1 is not valid under any of the schemas listed in the 'anyOf' keyword"},
      {R"({"oneOf":[{"type":"string"},{"type":"null"}]})", "1", "oneOf", "", "[]",
       "1 is not valid under any of the schemas listed in the 'oneOf' keyword"},
      {R"({"oneOf":[{"type":"number"},{"type":"integer"}]})", "1", "oneOf", "", "[0,1]",
       "1 is valid under more than one of the schemas listed in the 'oneOf' keyword"},
      {R"({"not":{"type":"integer"}})", "1", "not", "", R"({"type":"integer"})",
       R"(1 should not be valid under {"type":"integer"})"},
      {R"({"contains":{"const":1}})", "[2,3]", "contains", "", "null",
       "None of [2,3] are valid under the given schema"},
      {R"({"contains":{"const":1},"minContains":2})", "[1,3]", "minContains", "", "2",
       "[1,3] has less than 2 matching items"},
      {R"({"contains":{"const":1},"maxContains":1})", "[1,1]", "maxContains", "", "1",
       "[1,1] has more than 1 matching item"},
      {R"({"prefixItems":[{}],"items":false})", "[1,2,\"x\"]", "items", "", R"([2,"x"])",
       R"(Additional items are not allowed (2, "x" were unexpected))"},
      {R"({"prefixItems":[{}],"unevaluatedItems":false})", "[1,[2]]", "unevaluatedItems", "", "[[2]]",
       "Unevaluated items are not allowed ([2] was unexpected)"},
      {R"({"unevaluatedProperties":false,"allOf":[{"properties":{"a":{}}}]})", R"({"a":1,"b":2})",
       "unevaluatedProperties", "", R"(["b"])", "Unevaluated properties are not allowed ('b' was unexpected)"},
      {R"({"dependentRequired":{"a":["b"]}})", R"({"a":1})", "dependentRequired", "", R"("b")",
       R"("b" is a required property)"},
      {R"({"propertyNames":{"maxLength":2}})", R"({"abc":1})", "maxLength", "", "2",
       R"("abc" is longer than 2 characters)"},
      {R"({"properties":{"a":{"items":{"type":"string"}}}})", R"({"a":["x",3]})", "type", "/a/1", R"(["string"])",
       R"(3 is not of type "string")"},
      {R"({"properties":{"a/b~c":{"type":"string"}}})", R"({"a/b~c":1})", "type", "/a~1b~0c", R"(["string"])",
       R"(1 is not of type "string")"},
      {R"({"if":{"const":1},"then":{"maximum":0},"else":{"minimum":5}})", "2", "minimum", "", "5",
       "2 is less than the minimum of 5"},
      {R"({"dependentSchemas":{"a":{"required":["c"]}}})", R"({"a":1})", "required", "", R"("c")",
       R"("c" is a required property)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.schema) + " with " + c.instance);
    const auto v = compiled(c.schema).violations(parse_json(c.instance));
    // The message is evaluated only when the assertion fails, that is with no violation or with at
    // least two, so v[1] exists whenever it is read. It shows the first unexpected violation.
    ASSERT_EQ(v.size(), 1u) << (v.empty() ? "" : v[1].message);
    EXPECT_EQ(v[0].keyword, c.keyword);
    EXPECT_EQ(v[0].instance_location, c.at);
    // Comparing compact text, not values, also fixes the order of members and the way numbers are
    // written.
    EXPECT_EQ(json::to_compact(v[0].params), c.params);
    EXPECT_EQ(v[0].message, c.message);
  }
}

TEST(SchemaViolations, AHugeValueIsQuotedClipped) {
  // The two quotation marks bring the quoted form to exactly 1,000,000 characters.
  const std::string title(999'998, 'x');
  const auto v = compiled(R"({"maxLength":200})").violations(Value(title));
  ASSERT_EQ(v.size(), 1u);
  // The clipped form keeps 300 characters, the opening quote and 299 letters, then adds an
  // ellipsis, which is the three bytes E2 80 A6 in UTF-8. No closing quote follows, so a reader
  // can tell that the value goes on.
  EXPECT_EQ(v[0].message, "\"" + std::string(299, 'x') + "\xE2\x80\xA6 is longer than 200 characters")
      << v[0].message.size() << " bytes";
  // A value of 300 characters is quoted whole.
  const auto whole = compiled(R"({"maxLength":1})").violations(Value(std::string(298, 'y')));
  // The upper edge of what is left whole: 298 letters and two quotes make 300.
  EXPECT_EQ(whole[0].message, "\"" + std::string(298, 'y') + "\" is longer than 1 character");
}

TEST(SchemaViolations, EveryViolationInSchemaOrderWithLocations) {
  const auto v = compiled(R"({
    "$defs": {"short": {"type": "string", "maxLength": 2}},
    "type": "object",
    "required": ["a", "b"],
    "properties": {"s": {"$ref": "#/$defs/short"}, "n": {"minimum": 1, "multipleOf": 2}}
  })")
                     .violations(parse_json(R"({"s": "long", "n": 0.5})"));
  // Two missing names, then one violation for s, whose four letters exceed 2, then two for n,
  // since 0.5 is below 1 and is no multiple of 2. A failing keyword does not hide the ones after
  // it, even on the same value.
  ASSERT_EQ(v.size(), 5u);
  EXPECT_EQ(v[0].message, "\"a\" is a required property");
  EXPECT_EQ(v[1].message, "\"b\" is a required property");
  // A schema without an $id is given a fixed inline address, which then begins each of its
  // locations.
  EXPECT_EQ(v[0].schema_location, "urn:vintrel:inline-schema#/required");
  EXPECT_EQ(v[2].keyword, "maxLength");
  EXPECT_EQ(v[2].instance_location, "/s");
  // The location names the place where the keyword is written, behind the $ref, and not the path
  // through properties/s that led to it. The instance location still tells which value was at
  // fault.
  EXPECT_EQ(v[2].schema_location, "urn:vintrel:inline-schema#/$defs/short/maxLength");
  EXPECT_EQ(v[3].keyword, "minimum");
  EXPECT_EQ(v[4].keyword, "multipleOf");
  EXPECT_EQ(v[4].instance_location, "/n");
  EXPECT_EQ(v[4].schema_location, "urn:vintrel:inline-schema#/properties/n/multipleOf");
}

TEST(SchemaViolations, LengthsCountUnicodeScalarValues) {
  // With both limits at 3, a string passes only if it counts as exactly three characters, so
  // counting bytes would reject the first two strings below.
  const auto v = compiled(R"({"maxLength": 3, "minLength": 3})");
  EXPECT_TRUE(v.is_valid(Value("\xc3\xa9\xc3\xa9\xc3\xa9")));  // three é, six bytes
  // The literal is split before b because a hexadecimal escape takes every hex digit that follows:
  // \x80b would be read as one escape that does not fit a char. The joined text is six bytes, 1 +
  // 4 + 1, but three characters.
  EXPECT_TRUE(
      v.is_valid(Value("a\xf0\x9f\x98\x80"
                       "b")));  // an emoji counts once
  EXPECT_FALSE(v.is_valid(Value("\xc3\xa9\xc3\xa9")));
  EXPECT_FALSE(v.is_valid(Value("abcd")));
}

// A schema that cannot be run is refused when it is compiled, before any instance is seen, and the
// error says where the cause lies.
TEST(SchemaCompile, RefusesWhatItCannotRun) {
  struct Case {
    const char* schema;
    const char* error;
  };
  // Locations follow two patterns. A bad expression or a bad subschema is located at its own
  // place, such as /pattern or /properties/a, while an unresolved reference or an invalid keyword
  // value is named in the text and located at the schema that holds it. A reference to another
  // document is unresolvable here because no registry is passed.
  const Case cases[] = {
      {R"({"pattern": "(a"})", "invalid pattern \"(a\" at urn:vintrel:inline-schema#/pattern: missing ): (a"},
      {R"({"patternProperties": {"[": {}}})",
       "invalid pattern \"[\" at urn:vintrel:inline-schema#/patternProperties/[: missing ]: ["},
      {R"({"$ref": "#/$defs/nothing"})", "unresolvable reference #/$defs/nothing at urn:vintrel:inline-schema#"},
      {R"({"$ref": "https://example.com/elsewhere.json"})",
       "unresolvable reference https://example.com/elsewhere.json at urn:vintrel:inline-schema#"},
      {R"({"minLength": -1})", "invalid keyword minLength at urn:vintrel:inline-schema#"},
      {R"({"type": "text"})", "invalid keyword type at urn:vintrel:inline-schema#"},
      {R"({"properties": {"a": 5}})",
       "a schema must be an object or a boolean at urn:vintrel:inline-schema#/properties/a"},
  };
  for (const auto& c : cases) {
    auto v = schema::compile(parse_json(c.schema));
    ASSERT_FALSE(v.ok()) << c.schema;
    EXPECT_EQ(v.error().one_line(), c.error);
  }
}

TEST(SchemaCompile, ReferenceLoopsEndWithAViolation) {
  // A schema that refers to itself without consuming the instance.
  const auto loop =
      compiled(R"({"$defs": {"a": {"$ref": "#/$defs/b"}, "b": {"$ref": "#/$defs/a"}}, "$ref": "#/$defs/a"})");
  // a leads to b and b back to a with the instance still 1, so nothing in the data would ever end
  // the evaluation. Being cut off counts as a failure; treating it as success would accept any
  // value.
  EXPECT_FALSE(loop.is_valid(Value(1)));
  const auto v = loop.violations(Value(1));
  ASSERT_FALSE(v.empty());
  EXPECT_EQ(v.back().keyword, "$ref");

  // A recursive schema over a very deep instance stops at the evaluation limit, not the stack.
  json::ParseOptions deep;
  // The parser has a depth limit of its own, which must be raised above the 100,000 levels built
  // here, or the text would be refused before the validator saw it.
  deep.max_depth = 200000;
  auto nested = json::parse(std::string(100000, '[') + std::string(100000, ']'), deep);
  ASSERT_TRUE(nested.ok());
  const auto tree = compiled(R"({"type": "array", "items": {"$ref": "#"}})");
  EXPECT_FALSE(tree.is_valid(*nested));
  // The same recursive schema still accepts ordinary nesting, so the refusal above comes from
  // depth and not from the recursion itself.
  EXPECT_TRUE(tree.is_valid(parse_json("[[[]],[]]")));
}

TEST(SchemaCompile, TheNestingLimitCountsEvaluationsWhereverTheFramesLive) {
  // Two evaluations per level (the array, then its items' reference); the limit is 1000. Run on
  // the main thread and on a thread of its own, whose stack lies elsewhere.
  const auto tree = compiled(R"({"type": "array", "items": {"$ref": "#"}})");
  struct Case {
    std::size_t levels;
    bool valid;
  };
  // At two evaluations per level, 499 levels cost 998 and stay under the limit, while 501 cost
  // 1002 and pass it. 500 levels, which would land on 1000 itself, are left out. 2000 levels must
  // give the same orderly violation as 501.
  const Case cases[] = {{1, true}, {50, true}, {499, true}, {501, false}, {2000, false}};
  for (const Case& c : cases) {
    json::ParseOptions deep;
    // Leaves the parser room beyond the levels of the case, so that a refusal can only come from
    // the validator.
    deep.max_depth = c.levels + 2;
    auto nested = json::parse(std::string(c.levels, '[') + std::string(c.levels, ']'), deep);
    ASSERT_TRUE(nested.ok()) << c.levels;
    std::vector<schema::Violation> here, there;
    here = tree.violations(*nested);
    // Joined at once: there is written by the other thread and must not be read before that thread
    // has ended. The two runs do not overlap.
    std::thread([&] { there = tree.violations(*nested); }).join();
    for (const auto* v : {&here, &there}) {
      EXPECT_EQ(v->empty(), c.valid) << c.levels
                                     << " levels: " << (v->empty() ? std::string("no violation") : v->back().message);
      // EXPECT_EQ does not stop the test when it fails, so an unexpectedly empty list can reach
      // this point, and back() on an empty vector is undefined.
      if (!c.valid && !v->empty()) {
        EXPECT_EQ(v->back().keyword, "$ref") << c.levels << " levels";
        EXPECT_NE(v->back().message.find("nests too deep"), std::string::npos) << v->back().message;
      }
    }
  }
}

TEST(SchemaCompile, VeryDeepValuesAreComparedAndReportedWithoutRecursion) {
  // Deeper than any stack could hold one frame per level of.
  constexpr std::size_t kDepth = 1000000;
  json::ParseOptions deep;
  // The enclosing array, or the object that holds const, adds one level to the nested value,
  // giving 1,000,001, which this limit admits.
  deep.max_depth = kDepth + 2;
  const std::string nested = std::string(kDepth, '[') + std::string(kDepth, ']');
  auto pair = json::parse("[" + nested + "," + nested + "]", deep);
  ASSERT_TRUE(pair.ok());
  // The two items are equal but parsed from separate text, so finding the duplicate takes a
  // comparison down through all the levels. Building the message must cope with the same depth.
  const auto unique = compiled(R"({"uniqueItems": true})").violations(*pair);
  ASSERT_EQ(unique.size(), 1u);
  EXPECT_EQ(unique[0].keyword, "uniqueItems");

  // The same depth with a difference at the bottom, and against a deep `const`.
  auto other = json::parse("[" + nested + "," + std::string(kDepth, '[') + "1" + std::string(kDepth, ']') + "]", deep);
  ASSERT_TRUE(other.ok());
  // The items now differ only in the innermost array, empty in one and holding 1 in the other. A
  // comparison that gave up at some depth and called them equal would report a duplicate here.
  EXPECT_TRUE(compiled(R"({"uniqueItems": true})").is_valid(*other));
  auto schema = json::parse("{\"const\":" + nested + "}", deep);
  ASSERT_TRUE(schema.ok());
  schema::Registry r;
  // The schema was parsed above with the raised limit and enters through a registry, under an
  // address from which it is then compiled.
  r.add("https://vintrel.fr/schemas/deep.schema.json", std::move(*schema));
  auto same = r.compile("https://vintrel.fr/schemas/deep.schema.json");
  ASSERT_TRUE(same.ok());
  EXPECT_TRUE(same->is_valid((*pair)[1]));
  EXPECT_FALSE(same->is_valid((*other)[1]));
  EXPECT_EQ(same->violations((*other)[1]).size(), 1u);

  // Items that are not allowed are carried by the violation.
  for (const char* text :
       {R"({"prefixItems": [{}], "items": false})", R"({"prefixItems": [{}], "unevaluatedItems": false})"}) {
    SCOPED_TRACE(text);
    const auto extra = compiled(text).violations(*pair);
    ASSERT_EQ(extra.size(), 1u);
    // prefixItems covers the first of the two items, so exactly one is left over, and params must
    // hold that deep array itself rather than a text of it.
    ASSERT_EQ(extra[0].params.size(), 1u);
    EXPECT_TRUE(extra[0].params[0].is_array());
  }
}

TEST(SchemaCompile, SchemasFromOtherDocumentsResolveByAddress) {
  schema::Registry r;
  // The address is registered with an empty fragment at its end, yet the references below, written
  // without one, find it. The $anchor names the whole document, so #top leads to its root.
  r.add("https://vintrel.fr/schemas/common.schema.json#",
        parse_json(R"({"$defs": {"id": {"type": "string", "pattern": "^F-"}}, "$anchor": "top"})"));
  // common.schema.json is a relative reference and is completed against the $id of this schema,
  // which lies in the same folder. The registry is passed by address and supplies the other
  // document.
  auto v = schema::compile(parse_json(R"({"$id": "https://vintrel.fr/schemas/user.schema.json",
            "properties": {"id": {"$ref": "common.schema.json#/$defs/id"},
                           "top": {"$ref": "common.schema.json#top"}}})"),
                           {}, &r);
  ASSERT_TRUE(v.ok()) << v.error().one_line();
  EXPECT_TRUE(v->is_valid(parse_json(R"({"id": "F-1"})")));
  const auto errs = v->violations(parse_json(R"({"id": "X-1"})"));
  ASSERT_EQ(errs.size(), 1u);
  // The location carries the address of the document where pattern is written, not that of the
  // schema that was compiled.
  EXPECT_EQ(errs[0].schema_location, "https://vintrel.fr/schemas/common.schema.json#/$defs/id/pattern");
}

TEST(SchemaCompile, PartsOfADocument) {
  schema::Registry r;
  r.add("https://vintrel.fr/schemas/doc.schema.json",
        parse_json(
            R"({"$defs": {"item": {"type": "object", "required": ["id"], "properties": {"id": {"$ref": "#/$defs/id"}}},
                        "id": {"type": "string", "minLength": 2}}})"));
  // Compiles a subschema chosen by the fragment. Its own reference #/$defs/id still starts from
  // the root of the document; if it started from the part, it would find nothing, as item has no
  // $defs.
  auto item = r.compile("https://vintrel.fr/schemas/doc.schema.json#/$defs/item");
  ASSERT_TRUE(item.ok()) << item.error().one_line();
  EXPECT_TRUE(item->is_valid(parse_json(R"({"id": "ab"})")));
  const auto v = item->violations(parse_json(R"({"id": "a"})"));
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].instance_location, "/id");
  EXPECT_EQ(v[0].schema_location, "https://vintrel.fr/schemas/doc.schema.json#/$defs/id/minLength");
  // Three failures are told apart: a known document without the named part, an address that was
  // never added, and a bare file name, which is not an absolute address and is not completed here.
  EXPECT_EQ(r.compile("https://vintrel.fr/schemas/doc.schema.json#/$defs/none").error().one_line(),
            "no schema at https://vintrel.fr/schemas/doc.schema.json#/$defs/none");
  EXPECT_EQ(r.compile("https://vintrel.fr/schemas/other.schema.json").error().one_line(),
            "unknown schema https://vintrel.fr/schemas/other.schema.json");
  EXPECT_EQ(r.compile("doc.schema.json").error().one_line(), "invalid schema address doc.schema.json");
}

// One reference text written under two resources denotes the subschema of each one's own base,
// whether the document is compiled whole or by parts, the parts compiled one after the other
// into the form they share, from a document the caller no longer holds.
TEST(SchemaCompile, OneReferenceTextResolvesAgainstEachBase) {
  const char* const text = R"({
    "$id": "https://example.com/outer.json",
    "$defs": {"x": {"type": "string"}},
    "properties": {
      "a": {"$ref": "#/$defs/x"},
      "b": {"$id": "https://example.com/inner.json", "$defs": {"x": {"type": "integer"}}, "$ref": "#/$defs/x"},
      "c": {"$ref": "#/$defs/x"}
    }})";
  // Reduces a violation to one line of place, keyword and schema location. A violation at the root
  // has an empty place, so its line begins with a space, as the expected texts further down do.
  const auto where = [](const std::vector<schema::Violation>& vs) {
    std::vector<std::string> out;
    for (const auto& v : vs) out.push_back(v.instance_location + " " + v.keyword + " " + v.schema_location);
    return out;
  };
  const auto whole = compiled(text);
  EXPECT_TRUE(whole.is_valid(parse_json(R"({"a": "s", "b": 1, "c": "t"})")));
  // The $id inside b starts a new resource, so the same text #/$defs/x means a string under a and
  // c but an integer under b. The instance breaks all three, and the locations show which
  // definition was used.
  EXPECT_EQ(where(whole.violations(parse_json(R"({"a": 1, "b": "s", "c": 2})"))),
            (std::vector<std::string>{"/a type https://example.com/outer.json#/$defs/x/type",
                                      "/b type https://example.com/inner.json#/$defs/x/type",
                                      "/c type https://example.com/outer.json#/$defs/x/type"}));

  auto document = std::make_shared<const Value>(parse_json(text));
  // The only handle the test has on the document is moved in, so parts must keep it alive for the
  // compilations that follow.
  const schema::Parts parts(std::move(document));
  std::vector<std::pair<std::string, std::vector<std::string>>> seen;
  for (const char* member : {"a", "b", "c"}) {
    auto v = parts.at(std::string("/properties/") + member);
    ASSERT_TRUE(v.ok()) << member << ": " << v.error().one_line();
    // The value true is neither a string nor an integer, so every part fails with one type
    // violation, whose location reveals the definition its reference reached.
    seen.emplace_back(member, where(v->violations(parse_json(R"(true)"))));
    // An integer satisfies b alone, which checks the judgement as well as the reported location.
    EXPECT_EQ(v->is_valid(parse_json(R"(1)")), std::string(member) == "b") << member;
  }
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::vector<std::string>>>{
                      {"a", {" type https://example.com/outer.json#/$defs/x/type"}},
                      {"b", {" type https://example.com/inner.json#/$defs/x/type"}},
                      {"c", {" type https://example.com/outer.json#/$defs/x/type"}}}));
  // The missing part is reported under the fixed address used for parts, even though this document
  // declares an $id.
  EXPECT_EQ(parts.at("/properties/none").error().one_line(), "no schema at urn:vintrel:schema-parts#/properties/none");
}

// Members of a document left unread are read when a part or a reference first reaches them,
// and judge as the document read whole; one never reached is never read, so a fault in its
// text shows only where it is reached. One that declares what the document's index must know
// from the start, an $id or an anchor, fails the part that reaches it.
TEST(SchemaCompile, PartsReadTheirUnreadMembersWhenFirstReached) {
  const std::string item = R"({"type": "object", "required": ["id"], "properties": {"id": {"$ref": "#/$defs/id"}}})";
  const std::string id = R"({"type": "string", "pattern": "^[a-z]+-[0-9]{1,3}$"})";
  const std::string whole_text = R"({"properties": {"items": {"type": "array", "items": {"$ref": "#/$defs/item"}},
      "other": {"$ref": "#/$defs/broken"}, "named": {"$ref": "#/$defs/named"}},
    "$defs": {"item": )" + item + R"(, "id": )" +
                                 id + R"(, "broken": {"type": "string"}, "named": true}})";
  // The same document with a null in place of each definition. Those nulls mark where the separate
  // texts belong.
  const auto outline = std::make_shared<const Value>(parse_json(R"({"properties": {"items": {"type": "array",
      "items": {"$ref": "#/$defs/item"}}, "other": {"$ref": "#/$defs/broken"}, "named": {"$ref": "#/$defs/named"}},
    "$defs": {"item": null, "id": null, "broken": null, "named": null}})"));
  const schema::Parts whole(parse_json(whole_text));
  // Pairs a pointer with the text that stands there. One text is cut off and another declares an
  // anchor, but neither prevents the object from being built, nor the parts that do not lead to
  // them from compiling.
  const schema::Parts unread(outline, {{"/$defs/item", item},
                                       {"/$defs/id", id},
                                       {"/$defs/broken", R"({"type": "str)"},
                                       {"/$defs/named", R"({"$anchor": "here", "type": "string"})"}});
  const auto where = [](const std::vector<schema::Violation>& vs) {
    std::vector<std::string> out;
    for (const auto& v : vs) out.push_back(v.instance_location + " " + v.keyword + " " + v.schema_location);
    return out;
  };
  const Value doc = parse_json(R"([{"id": "ab-12"}, {"id": "AB-1"}, {"id": "ab-1234"}, {}, {"id": 3}])");
  // The first pointer reaches item and, through it, id, so the later ones find texts already read.
  // The last pointer goes on inside a member that the outline holds as null, so resolving it has
  // to continue into the separate text.
  for (const char* pointer : {"/properties/items", "/$defs/item", "/$defs/id", "/$defs/item/properties/id"}) {
    auto a = whole.at(pointer);
    auto b = unread.at(pointer);
    ASSERT_TRUE(a.ok() && b.ok()) << pointer << ": " << (b.ok() ? "" : b.error().one_line());
    EXPECT_TRUE(unread.holds(pointer)) << pointer;
    // The array suits the items part, the other parts get a single object. That /$defs/id expects
    // a string does no harm: both sides must then report the same type violation.
    const Value& instance = std::string_view(pointer) == "/properties/items" ? doc : doc[0];
    EXPECT_EQ(where(b->violations(instance)), where(a->violations(instance))) << pointer;
    EXPECT_EQ(where(b->violations(doc[1])), where(a->violations(doc[1]))) << pointer;
  }
  ASSERT_TRUE(unread.at("/properties/items").ok());
  // One violation each for the last four items: AB-1 has capitals, ab-1234 has four digits where
  // three are allowed, {} lacks id, and 3 is not a string. The pattern does not apply to a number,
  // so the last counts once.
  EXPECT_EQ(where(unread.at("/properties/items")->violations(doc)).size(), 4u);
  EXPECT_FALSE(unread.holds("/$defs/none"));
  // Answering this takes looking inside the text of item, where no property has that name, and not
  // just at the outline.
  EXPECT_FALSE(unread.holds("/$defs/item/properties/none"));
  EXPECT_EQ(unread.at("/$defs/none").error().one_line(), "no schema at urn:vintrel:schema-parts#/$defs/none");

  // The text that does not parse, and the member with an anchor, fail where they are reached;
  // the parts compiled before them stay as they were.
  EXPECT_FALSE(unread.at("/properties/other").ok());
  // A new object in which the cut-off text is replaced by a valid one, so the anchor is the one
  // cause of failure left.
  const schema::Parts anchored(outline, {{"/$defs/item", item},
                                         {"/$defs/id", id},
                                         {"/$defs/named", R"({"$anchor": "here", "type": "string"})"},
                                         {"/$defs/broken", "{}"}});
  auto before = anchored.at("/$defs/item");
  ASSERT_TRUE(before.ok());
  auto named = anchored.at("/properties/named");
  ASSERT_FALSE(named.ok());
  EXPECT_EQ(named.error().one_line(), "a part of the schema read when first reached declares $id or an anchor");
  // The validator obtained before the failure still rejects the capitals of AB-1, so a later part
  // that fails leaves it in working order.
  EXPECT_FALSE(before->is_valid(doc[1]));

  // What is to be left unread must be a null of the document.
  const schema::Parts misplaced(outline, {{"/properties/items", item}});
  // The constructor reports nothing itself; the error comes out of at(), and for a part other than
  // the one misplaced. Here the pointer exists but holds an object, and in the next case it does
  // not exist at all. Both get the same error.
  EXPECT_EQ(misplaced.at("/$defs/item").error().one_line(), "no null member at /properties/items");
  const schema::Parts missing(outline, {{"/$defs/elsewhere", item}});
  EXPECT_EQ(missing.at("/$defs/item").error().one_line(), "no null member at /$defs/elsewhere");
}

TEST(SchemaCompile, FormatCanBeAnAnnotationOnly) {
  schema::CompileOptions annotate;
  annotate.format = schema::FormatMode::Annotate;
  auto lax = schema::compile(parse_json(R"({"format": "date-time"})"), annotate);
  ASSERT_TRUE(lax.ok());
  EXPECT_TRUE(lax->is_valid(Value("yesterday")));
  // The same schema under the default options rejects the value, so formats are enforced unless
  // Annotate is asked for.
  EXPECT_FALSE(compiled(R"({"format": "date-time"})").is_valid(Value("yesterday")));
  EXPECT_TRUE(compiled(R"({"format": "date-time"})").is_valid(Value("2026-12-19T02:38:17.123Z")));
}

TEST(SchemaCompile, OneValidatorServesManyThreads) {
  const auto v = compiled(R"({"type": "object", "properties": {"n": {"type": "integer", "maximum": 10}},
                             "patternProperties": {"^x": {"pattern": "^[a-z]+$"}}})");
  // Workers count wrong answers instead of asserting, and the total is checked once after the
  // joins.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is copied because the loop goes on changing it while the thread runs; the rest is captured
    // by reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        const Value good = {{"n", i % 10}, {"xa", "abc"}};
        const Value bad = {{"n", 11 + t}, {"xb", "ABC"}};
        // n runs from 11 to 18 across the threads, above the maximum of 10, and ABC fails the
        // pattern under ^x, hence two violations. The good value keeps n between 0 and 9.
        if (!v.is_valid(good) || v.violations(bad).size() != 2) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

// ---------------------------------------------------------------- the registry of schema files

TEST(SchemaRegistry, AddressOfAName) {
  // A bare name gains both the base address and the suffix, a file name gains the base alone, and
  // a full address is returned unchanged.
  EXPECT_EQ(schema::schema_uri("fact"), "https://vintrel.fr/schemas/fact.schema.json");
  EXPECT_EQ(schema::schema_uri("fact.schema.json"), "https://vintrel.fr/schemas/fact.schema.json");
  EXPECT_EQ(schema::schema_uri("https://example.org/x.json"), "https://example.org/x.json");
}

TEST(SchemaRegistry, UnknownSchemaIsOneViolation) {
  const auto errs = schema::validate("nosuch", Value::object());
  ASSERT_EQ(errs.size(), 1u);
  // The root is written / in this form of error, whereas a Violation has an empty instance
  // location for it.
  EXPECT_EQ(errs[0].path, "/");
  EXPECT_EQ(errs[0].message, "unknown schema https://vintrel.fr/schemas/nosuch.schema.json");
  EXPECT_EQ(schema::embedded("nosuch"), nullptr);
  // The third argument is the label that opens the message. The heading names the schema by its
  // short file name, and each violation follows on an indented line.
  auto r = schema::assert_valid("nosuch", Value::object(), "thing.json");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), error::Error::Kind::Usage);
  EXPECT_EQ(r.error().text(),
            "thing.json does not match nosuch.schema.json:\n"
            "  / unknown schema https://vintrel.fr/schemas/nosuch.schema.json");
}

TEST(SchemaRegistry, ValidatesAgainstFilesAcrossReferences) {
  const auto& s = fixtures();
  ASSERT_NE(s.find("sample"), nullptr);
  EXPECT_TRUE(s.validate("sample", parse_json(R"({"name": "ok", "kind": "a", "at": "2026-01-02T03:04:05Z",
                                         "link": "https://example.org/x", "tags": ["x"]})"))
                  .empty());
  EXPECT_TRUE(s.assert_valid("sample.schema.json", parse_json(R"({"name": "ok", "kind": "b"})"), "doc").ok());

  // The third way of naming the same schema, by its full address, after the bare name and the file
  // name used above.
  const auto errs = s.validate("https://vintrel.fr/schemas/sample.schema.json",
                               parse_json(R"({"name": "much too long", "kind": "c", "at": "2026-13-01T00:00:00Z",
                                     "link": "no uri", "tags": ["x", "Y", "z"], "more": 1})"));
  // The order is part of the comparison. For tags, the bad item at index 1 comes before the
  // complaint about the array's length of 3, and the name has 13 characters where 8 are allowed.
  const std::vector<schema::SchemaError> expected = {
      {"/", "Additional properties are not allowed ('more' was unexpected)"},
      {"/name", "\"much too long\" is longer than 8 characters"},
      {"/kind", "\"c\" is not one of \"a\" or \"b\""},
      {"/at", "\"2026-13-01T00:00:00Z\" is not a \"date-time\""},
      {"/link", "\"no uri\" is not a \"uri\""},
      {"/tags/1", "\"Y\" does not match \"^[a-z]+$\""},
      {"/tags", "[\"x\",\"Y\",\"z\"] has more than 2 items"},
  };
  EXPECT_EQ(errs, expected);
}

TEST(SchemaRegistry, AssertValidReportsOneLinePerViolation) {
  auto r =
      fixtures().assert_valid("sample", parse_json(R"({"link": 5, "kind": "a"})"), "sample.json (about to be written)");
  // The label is copied as given, parentheses included, and the violation at the root comes before
  // the one inside link.
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), error::Error::Kind::Usage);
  EXPECT_EQ(r.error().text(),
            "sample.json (about to be written) does not match sample.schema.json:\n"
            "  / \"name\" is a required property\n"
            "  /link 5 is not of type \"string\"");
}

TEST(SchemaRegistry, RepeatedViolationsAreReportedOnce) {
  const auto files =
      std::vector<std::pair<std::string, std::string>>{{"schemas/twice.schema.json",
                                                        R"({"$id": "https://vintrel.fr/schemas/twice.schema.json",
           "allOf": [{"required": ["a"]}, {"required": ["a"]}, {"required": ["b"]}]})"}};
  const auto s = schema::Store::build(files);
  const std::vector<schema::SchemaError> expected = {{"/", "\"a\" is a required property"},
                                                     {"/", "\"b\" is a required property"}};
  // Entries with the same path and message are merged, although they come from two branches of
  // allOf. The raw list keeps a, a and b, and merging leaves a and b in their first order.
  EXPECT_EQ(s.validate("twice", Value::object()), expected);
  EXPECT_EQ(s.violations("twice", Value::object()).size(), 3u);  // the details keep all three
  EXPECT_EQ(expected[0].display(), "/ \"a\" is a required property");

  // Only the schema base is cut from the address in the heading: a schema under another
  // address is named in full, so that it cannot pass for an embedded one.
  const auto elsewhere = schema::Store::build(
      {{"schemas/x.schema.json", R"({"$id": "https://example.org/schemas/x.schema.json", "type": "object"})"},
       {"schemas/y.schema.json", R"({"$id": "http://vintrel.fr/schemas/y.schema.json", "type": "object"})"}});
  EXPECT_EQ(elsewhere.assert_valid("https://example.org/schemas/x.schema.json", Value(1), "x").error().text(),
            "x does not match https://example.org/schemas/x.schema.json:\n  / 1 is not of type \"object\"");
  // This address differs from the schema base in its scheme alone, http against https, which is
  // enough for it to be named in full.
  EXPECT_EQ(elsewhere.assert_valid("http://vintrel.fr/schemas/y.schema.json", Value(1), "y").error().text(),
            "y does not match http://vintrel.fr/schemas/y.schema.json:\n  / 1 is not of type \"object\"");
}

TEST(SchemaRegistry, SchemasThatDoNotCompileOrParse) {
  const auto& s = fixtures();
  // A schema that fails to compile gives one violation at the root that carries the compile error;
  // the instance itself is not judged.
  const auto bad = s.validate("nomatch", parse_json(R"({"x": "y"})"));
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_EQ(bad[0].path, "/");
  EXPECT_EQ(bad[0].message,
            "schema https://vintrel.fr/schemas/nomatch.schema.json does not compile: invalid pattern "
            "\"(unclosed\" at https://vintrel.fr/schemas/nomatch.schema.json#/properties/x/pattern: "
            "missing ): (unclosed");
  // The reference sits under property x, which the empty object does not have. It is reported all
  // the same, because references are resolved while compiling and not when an instance reaches
  // them.
  const auto dangling = s.validate("dangling", Value::object());
  ASSERT_EQ(dangling.size(), 1u);
  EXPECT_EQ(dangling[0].message,
            "schema https://vintrel.fr/schemas/dangling.schema.json does not compile: unresolvable "
            "reference missing.schema.json at https://vintrel.fr/schemas/dangling.schema.json#/properties/x");
  // A file that does not parse is left out.
  EXPECT_EQ(s.validate("broken", Value::object())[0].message,
            "unknown schema https://vintrel.fr/schemas/broken.schema.json");
  // Files that are not schemas are not registered.
  const auto other =
      schema::Store::build({{"schemas/readme.json", R"({"$id": "https://vintrel.fr/schemas/readme.json"})"}});
  // The $id is a usable address, but the file name does not end in .schema.json, and the name
  // decides whether a text is registered.
  EXPECT_EQ(other.find("https://vintrel.fr/schemas/readme.json"), nullptr);
}

TEST(SchemaRegistry, AnAddressThatCannotBeUsedStopsTheWholeRegistry) {
  // Building succeeds even though one $id is relative and so cannot serve as an address. The error
  // is held back and comes out when a schema is asked for.
  const auto s = schema::Store::build({
      {"schemas/good.schema.json", R"({"$id": "https://vintrel.fr/schemas/good.schema.json"})"},
      {"schemas/odd.schema.json", R"({"$id": "odd.schema.json"})"},
  });
  const auto errs = s.validate("good", Value::object());
  ASSERT_EQ(errs.size(), 1u);
  // The schema asked for is sound by itself; the message names the address of the other file that
  // stopped the registry.
  EXPECT_EQ(errs[0].message,
            "schema https://vintrel.fr/schemas/good.schema.json does not compile: schema registry: "
            "invalid schema address odd.schema.json");
}

// The document of an address, as compilations read it: a text added deferred is read once,
// whoever asks first.
TEST(SchemaRegistry, ADocumentIsReadOnceForItsReadersAndItsCompilations) {
  const std::vector<std::pair<std::string, std::string_view>> files = {
      {"schemas/item.schema.json", R"({"$id": "https://vintrel.fr/schemas/item.schema.json", "type": "object"})"},
      {"schemas/broken.schema.json", R"({"type": )"}};
  const auto store = schema::Store::deferred(files);
  const auto& registry = store.registry();
  const auto item = registry.document("https://vintrel.fr/schemas/item.schema.json");
  ASSERT_TRUE(item);
  EXPECT_EQ((*item)["type"], "object");
  EXPECT_FALSE(store.validate("item", Value(1)).empty());
  // Compares pointers, not contents: after a validation has compiled the schema, the registry must
  // still hand out the very object the first reader got.
  EXPECT_EQ(registry.document("https://vintrel.fr/schemas/item.schema.json"), item);
  // A text that does not parse and an address that is unknown look alike to a reader, both giving
  // null.
  EXPECT_EQ(registry.document("https://vintrel.fr/schemas/broken.schema.json"), nullptr);
  EXPECT_EQ(registry.document("https://vintrel.fr/schemas/none.schema.json"), nullptr);
  schema::Registry given;
  given.add("https://example.org/x.json", parse_json(R"({"type": "string"})"));
  ASSERT_TRUE(given.document("https://example.org/x.json"));
  EXPECT_EQ((*given.document("https://example.org/x.json"))["type"], "string");
}

TEST(SchemaRegistry, EmbeddedStoreIsBuiltOnceAcrossThreads) {
  // Sized before the threads start, so each one writes to a slot of its own with no lock and the
  // vector never reallocates.
  std::vector<const schema::Store*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { seen[i] = &schema::embedded_store(); });
  for (auto& t : threads) t.join();
  for (const auto* p : seen) EXPECT_EQ(p, seen[0]);
}

TEST(SchemaRegistry, EveryEmbeddedSchemaCompilesUnderTheBase) {
  for (const auto& path : resources::list("schemas/")) {
    if (!path.ends_with(".schema.json")) continue;
    SCOPED_TRACE(path);
    auto doc = json::parse(*resources::find(path));
    ASSERT_TRUE(doc.ok());
    const std::string file = path.substr(path.rfind('/') + 1);
    // The $id has to be the base followed by the file name, since that is the address schema_uri
    // forms when a schema is asked for by name.
    EXPECT_EQ((*doc)["$id"], std::string(schema::kSchemaBase) + file);
    EXPECT_EQ((*doc)["$schema"], "https://json-schema.org/draft/2020-12/schema");
    // The store reads a schema only once a reference needs it: until then, its address must be
    // all it registers.
    std::vector<std::string> registering;
    // Held in a std::function so that the lambda can call itself. The path in at serves the
    // failure message, so its parts are not escaped as a JSON Pointer would be.
    const std::function<void(const Value&, const std::string&)> walk = [&](const Value& v, const std::string& at) {
      if (v.is_object()) {
        // The $id at the root is the one exception, recognised by the empty path. Any object with
        // such a member is noted, without telling keywords from property names, so a schema that
        // described a property called $id would also be caught.
        for (const char* key : {"$id", "$anchor", "$dynamicAnchor"})
          if (v.contains(key) && !(at.empty() && std::string_view(key) == "$id")) registering.push_back(at + "/" + key);
        for (auto it = v.begin(); it != v.end(); ++it) walk(*it, at + "/" + it.key());
      } else if (v.is_array()) {
        for (std::size_t i = 0; i < v.size(); ++i) walk(v[i], at + "/" + std::to_string(i));
      }
    };
    walk(*doc, "");
    EXPECT_TRUE(registering.empty()) << registering.front();
    // Run with an empty object just to obtain the compile error as text. Many schemas may rightly
    // reject {}, so the list is not asserted on; the check is that a validator exists.
    const auto errs = schema::validate(file, Value::object());
    EXPECT_NE(schema::embedded(file), nullptr) << (errs.empty() ? "" : errs[0].message);
  }
}

TEST(SchemaRegistry, TheEighteenSchemasAreEmbedded) {
  std::vector<std::string> names;
  // The 13 stands for the 12 characters of .schema.json and the slash. For
  // schemas/fact.schema.json the size is 24 and the slash is at 7, so 24 - 7 - 13 = 4 characters
  // are taken, giving fact.
  for (const auto& path : resources::list("schemas/"))
    if (path.ends_with(".schema.json"))
      names.push_back(path.substr(path.rfind('/') + 1, path.size() - path.rfind('/') - 13));
  std::sort(names.begin(), names.end());
  // An exact list in sorted order, so a schema that is added, removed or renamed has to be entered
  // here too.
  EXPECT_EQ(names, (std::vector<std::string>{"baseline", "brief", "config", "contract-changes", "decision", "fact",
                                             "finding", "graph", "metrics", "pack", "packs-lock", "profile",
                                             "profiles-lock", "qa", "rule", "view", "visual-manifest", "zones"}));
  // The brief and the findings are the view's own shapes.
  struct Case {
    const char* schema;
    const char* value;
    bool valid;
  } cases[] = {
      {"brief", R"({"text":"Refuse les cartes expirées.","prov":{"k":"ai","by":"agent"}})", true},
      {"brief", R"({"text":"x","prov":{"k":"ai"},"risks":["X-1"]})", false},
      {"finding",
       R"([{"id":"R-1","severity":"high","claim":"Le jeton expire.","status":"proposed","prov":{"k":"ai","by":"agent"}}])",
       true},
      {"finding", R"([{"id":"R-1","severity":"grave","claim":"c","status":"proposed","prov":{"k":"ai","by":"agent"}}])",
       false},
      {"profiles-lock", R"({"cypress":"0.1.0"})", true},
      {"profiles-lock", R"({"Cypress":"0.1.0"})", false},
  };
  for (const auto& c : cases) {
    const auto errs = schema::validate(c.schema, *json::parse(c.value));
    // The pairs are near misses: the two profiles-lock values differ in one capital letter, so the
    // rejection must come from the rule on key names. The first message is added when there is
    // one, which explains a valid case that was refused.
    EXPECT_EQ(errs.empty(), c.valid) << c.schema << " " << c.value << (errs.empty() ? "" : ": " + errs[0].message);
  }
}

// A store whose schemas are read when first compiled judges as one that reads them all first:
// across references to other files and to parts of them, from a schema given as a value, for
// a file that does not parse, and when threads compile schemas that share one file.
TEST(SchemaRegistry, SchemasReadWhenFirstNeededJudgeAsSchemasReadAtOnce) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"schemas/item.schema.json", R"({"$id": "https://vintrel.fr/schemas/item.schema.json", "type": "object",
          "properties": {"n": {"$ref": "#/$defs/n"}}, "$defs": {"n": {"type": "integer", "maximum": 9}}})"},
      {"schemas/list.schema.json", R"({"$id": "https://vintrel.fr/schemas/list.schema.json", "type": "array",
          "items": {"$ref": "item.schema.json"}})"},
      {"schemas/pick.schema.json", R"({"$id": "https://vintrel.fr/schemas/pick.schema.json",
          "$ref": "item.schema.json#/$defs/n"})"},
      {"schemas/lost.schema.json", R"({"$id": "https://vintrel.fr/schemas/lost.schema.json",
          "$ref": "broken.schema.json"})"},
      {"schemas/broken.schema.json", R"({"$id": "https://vintrel.fr/schemas/broken.schema.json", )"},
  };
  // These are views into the strings of files, which must outlive every store made from them,
  // since a deferred store reads its texts later.
  std::vector<std::pair<std::string, std::string_view>> texts(files.begin(), files.end());
  const auto eager = schema::Store::build(files);
  const auto deferred = schema::Store::deferred(texts);
  struct Case {
    const char* schema;
    const char* instance;
  };
  // The limit of 9 on n is reached in three ways: directly by item, through list for each element,
  // and through pick, which refers to the definition alone. So 12 and 10 fail, while 3 and 4 pass.
  // The last two names cover a broken target and an unknown schema.
  const Case cases[] = {
      {"item", R"({"n": 3})"}, {"item", R"({"n": 12})"}, {"list", R"([{"n": 1}, {"n": "x"}])"},
      {"list", R"({"n": 1})"}, {"pick", "10"},           {"pick", "4"},
      {"lost", "{}"},          {"nosuch", "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.schema) + " " + c.instance);
    // Compares whole lists, so the order and wording of the errors must match as well as the
    // verdict.
    EXPECT_EQ(eager.validate(c.schema, parse_json(c.instance)), deferred.validate(c.schema, parse_json(c.instance)));
  }
  // Whether the broken file was left out or found broken when read, no reference reaches it.
  const auto lost = deferred.validate("lost", Value::object());
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_NE(lost[0].message.find("unresolvable reference broken.schema.json"), std::string::npos) << lost[0].message;
  // A schema given as a value resolves to the files, which come before it: a file keeps its
  // address even where the value names a part of itself alike.
  const Value inline_schema = parse_json(R"({"$id": "https://example.org/mine.json", "type": "object",
      "properties": {"a": {"$ref": "https://vintrel.fr/schemas/list.schema.json"},
                     "b": {"$id": "https://vintrel.fr/schemas/item.schema.json", "type": "string"}}})");
  for (const auto* store : {&eager, &deferred}) {
    auto v = schema::compile(inline_schema, {}, &store->registry());
    ASSERT_TRUE(v.ok()) << v.error().one_line();
    // Had the reference from list to item led to b, which claims the same address, {"n": 2} would
    // fail for not being a string. In the next check 20 fails against the maximum of 9 in the
    // file.
    EXPECT_TRUE(v->is_valid(parse_json(R"({"a": [{"n": 2}]})")));
    EXPECT_FALSE(v->is_valid(parse_json(R"({"a": [{"n": 20}]})")));
  }
  // Threads compiling two schemas that both read item.schema.json read it once, and alike.
  const auto shared = schema::Store::deferred(texts);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // Odd threads compile list and even ones pick, so both compilations may need
      // item.schema.json at the same moment. 10 breaks the maximum of 9 once by either route,
      // hence exactly one violation.
      const char* name = t % 2 ? "list" : "pick";
      const Value good = parse_json(t % 2 ? R"([{"n": 1}])" : "1");
      const Value bad = parse_json(t % 2 ? R"([{"n": 10}])" : "10");
      if (!shared.validate(name, good).empty() || shared.validate(name, bad).size() != 1) ++wrong;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}
