// The embedded view schema, the schema stage with its hints, the units of diagnostics and the
// parts of the schema checked on their own.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/tests/support/json_values.hpp"
#include "view/schema.hpp"
#include "view/validate.hpp"

namespace vintrel_view {
namespace {

using vintrel_core::json::Value;
using vintrel_test::parse_json;

Value fixture(const std::string& name) {
  std::ifstream in(std::string(VINTREL_SOURCE_DIR) + "/view/tests/fixtures/validate/" + name);
  std::stringstream s;
  s << in.rdbuf();
  return parse_json(s.str());
}

// Runs the schema stage without the rules, so a change that would also break a rule adds nothing
// to the findings the cases search.
std::vector<diagnostics::Diagnostic> schema_of(const Value& doc) {
  return schema::stage(schema::view_validator(), doc, "");
}

TEST(ViewSchema, Shape) {
  const Value& s = schema::view_schema();
  // The vectors are compared element by element, so the order of the keywords is pinned as well as
  // their names. The sizes below are pinned too: adding a property or a definition to the schema
  // means changing 28 or 43 here.
  EXPECT_EQ(vintrel_test::keys_of(s),
            (std::vector<std::string>{"$schema", "$id", "title", "description", "type", "required",
                                      "additionalProperties", "properties", "$defs"}));
  EXPECT_EQ(s["$id"], "https://vintrel.fr/schemas/view.schema.json");
  EXPECT_EQ(s["title"], "vintrel view document (vintrel-view/1)");
  EXPECT_EQ(s["properties"].size(), 28u);
  EXPECT_EQ(s["$defs"].size(), 43u);
  const auto defs = vintrel_test::keys_of(s["$defs"]);
  EXPECT_EQ(defs.front(), "id");
  EXPECT_EQ(defs.back(), "executionSide");
  for (const auto& [name, def] : s["$defs"].items()) EXPECT_TRUE(def.contains("description")) << name;
  EXPECT_EQ(
      s["$defs"]["behavior"]["description"],
      "One input and its outputs before and after the MR. Executed (prov.k exec) when base and head actually ran; "
      "otherwise calc or ai, said honestly.");
}

// The schema its readers are given is the one the embedded store reads to compile the view's
// validator: the text is read once for both.
TEST(ViewSchema, ReadersAndTheValidatorShareOneReading) {
  const auto& registry = vintrel_core::schema::embedded_store().registry();
  const auto read = registry.document(vintrel_core::schema::schema_uri("view"));
  ASSERT_TRUE(read);
  // Addresses are compared, not contents: a second reading would give an equal schema at another
  // address and would pass a comparison by value.
  EXPECT_EQ(&schema::view_schema(), read.get()) << "the view schema was read a second time";
  (void)schema::view_validator();
  // Asked again once the validator has been obtained, the registry must still hand out the same
  // document, so compiling did not replace it.
  EXPECT_EQ(registry.document(vintrel_core::schema::schema_uri("view")), read);
}

// The cases below start from the same fixture. As it gives no finding in either stage, what they
// find comes from their own change.
TEST(ViewSchema, MinimalViewIsClean) { EXPECT_TRUE(validate::validate(fixture("minimal_view.json"), {}).empty()); }

// One change to the minimal view and the finding it must cause. Just the end of the message is
// given, since messages can begin with the offending value, which may be long: the eight views,
// for instance.
struct StageCase {
  const char* name;
  const char* pointer;  // where the change goes, "" for the root
  const char* value;    // the new value; nullptr removes the member
  const char* path;
  const char* message_end;
  const char* hint;  // nullptr: no hint
};

Value changed(const StageCase& c) {
  Value doc = fixture("minimal_view.json");
  // Assigning through the pointer also creates a member the fixture lacks, such as /extra. Removal
  // goes through the parent, because erase acts on the object that holds the member: for /views
  // the parent is the root and the erased key is "views".
  const Value::json_pointer p(c.pointer);
  if (c.value) doc[p] = parse_json(c.value);
  else doc[p.parent_pointer()].erase(p.back());
  return doc;
}

TEST(ViewSchema, StageMessagesAndHints) {
  // 161 characters, one over the limit of 160; the added quotes make it JSON text and do not
  // count. It is a named variable because the case keeps its c_str(), which must stay valid until
  // the loop ends.
  const std::string long_title = "\"" + std::string(161, 'x') + "\"";
  const StageCase cases[] = {
      {"missing views", "/views", nullptr, "/", "\"views\" is a required property",
       "Add the required property \"views\"."},
      {"long title", "/title", long_title.c_str(), "/title", "is longer than 160 characters",
       "Write shorter: at most 160 characters."},
      {"unknown member", "/extra", "1", "/", "('extra' was unexpected)", "Remove extra: the schema does not allow it."},
      {"eight views", "/views",
       R"([{"id":"a","slot":"checks","blocks":[{"kind":"brief"}]},{"id":"b","slot":"checks","blocks":[{"kind":"brief"}]},
           {"id":"c","slot":"checks","blocks":[{"kind":"brief"}]},{"id":"d","slot":"checks","blocks":[{"kind":"brief"}]},
           {"id":"e","slot":"checks","blocks":[{"kind":"brief"}]},{"id":"f","slot":"checks","blocks":[{"kind":"brief"}]},
           {"id":"g","slot":"checks","blocks":[{"kind":"brief"}]},{"id":"h","slot":"checks","blocks":[{"kind":"brief"}]}])",
       "/views", "has more than 7 items", "At most 7 items."},
      {"empty title", "/title", "\"\"", "/title", "is shorter than 1 character", "At least 1 character(s)."},
      {"no views", "/views", "[]", "/views", "has less than 1 item", "At least 1 item(s)."},
      {"wrong format", "/format", "\"vintrel-view/2\"", "/format", "\"vintrel-view/1\" was expected",
       "The only allowed value is \"vintrel-view/1\"."},
      {"unknown status", "/files/0/status", "\"gone\"", "/files/0/status",
       "is not one of \"added\", \"removed\", \"modified\", \"renamed\" or \"outside\"",
       "Use one of [\"added\",\"removed\",\"modified\",\"renamed\",\"outside\"]."},
      {"bad id", "/views/0/id", "\"-x\"", "/views/0/id", "does not match \"^[A-Za-z0-9][A-Za-z0-9._:-]{0,63}$\"",
       "Match the pattern ^[A-Za-z0-9][A-Za-z0-9._:-]{0,63}$."},
      {"risk that is no note id", "/brief/risks", R"(["X-1"])", "/brief/risks/0", "does not match \"^R-[0-9]+$\"",
       "Write the id of a note of this view (R-n): put the note in notes first, then cite its id (pattern "
       "^R-[0-9]+$)."},
      {"wrong type", "/run/repo", "3", "/run/repo", "3 is not of type \"string\"",
       "Use the JSON type the schema gives for this property."},
      {"negative line", "/brief/first", R"([{"label":"x","at":{"path":"src/pay.ts","line":0}}])",
       "/brief/first/0/at/line", "0 is less than the minimum of 1", nullptr},
      {"extra view without title", "/views/0/slot", "\"extra\"", "/views/0", "\"title\" is a required property",
       "Add the required property \"title\"."},
      {"block kind that needs a ref", "/views/0/blocks/0/kind", "\"axis\"", "/views/0/blocks/0",
       "\"ref\" is a required property", "Add the required property \"ref\"."},
      {"criterion source of no shape", "/criteria",
       R"([{"id":"c","label":"l","text":"t","status":"met","source":{"kind":"other"}}])", "/criteria/0/source",
       "is not valid under any of the schemas listed in the 'oneOf' keyword",
       "Match exactly one of the allowed shapes (see the property descriptions in the schema of criteria: the contract "
       "tool with section \"criteria\", or vintrel contract --section criteria --schema)."},
      {"empty thread source object", "/threads", R"([{"question":"q","by":"me","sources":[{}]}])",
       "/threads/0/sources/0", "is not valid under any of the schemas listed in the 'oneOf' keyword", nullptr},
  };
  for (const auto& c : cases) {
    const auto ds = schema_of(changed(c));
    bool found = false;
    for (const auto& d : ds) {
      // One change may give several findings, so the list is searched for the expected path and
      // message ending, and findings that do not match are passed over.
      if (d.path != c.path || !d.message.ends_with(c.message_end)) continue;
      found = true;
      EXPECT_EQ(d.rule, "SCHEMA");
      EXPECT_EQ(d.severity, diagnostics::Severity::Error);
      // A null hint in a case means the hint is not compared; the path, the message, the rule and
      // the severity still are.
      if (c.hint) {
        EXPECT_EQ(d.hint, c.hint) << c.name;
      }
    }
    EXPECT_TRUE(found) << c.name << ": " << (ds.empty() ? "no diagnostic" : ds[0].path + " " + ds[0].message);
  }
}

TEST(ViewSchema, ExecutionSides) {
  // The named side and the recorded runs must agree: "base" takes a base run and refuses an added
  // head, and "both" is refused with a head alone. In the last item side and run do agree; what
  // sets it apart is the id, x-1 instead of X-1.
  const std::pair<const char*, bool> cases[] = {
      {R"({"id":"X-1","label":"l","command":"c","side":"base","base":{"exitCode":0,"stdout":"","durationMs":1}})",
       true},
      {R"({"id":"X-1","label":"l","command":"c","side":"base","base":{"exitCode":0,"stdout":"","durationMs":1},"head":{"exitCode":0,"stdout":"","durationMs":1}})",
       false},
      {R"({"id":"X-1","label":"l","command":"c","side":"base"})", false},
      {R"({"id":"X-1","label":"l","command":"c","side":"both","head":{"exitCode":0,"stdout":"","durationMs":1}})",
       false},
      {R"({"id":"x-1","label":"l","command":"c","side":"head","head":{"exitCode":0,"stdout":"","durationMs":1}})",
       false},
  };
  // The item is judged against its definition alone, so no surrounding view is needed; the last
  // argument is the location the findings are reported under.
  for (const auto& [item, valid] : cases)
    EXPECT_EQ(schema::check_part("/$defs/execution", parse_json(item), "/executions/0").empty(), valid) << item;
}

TEST(ViewSchema, UnitOf) {
  // How much of the path is kept depends on the section. An item of a list keeps two segments, a
  // block inside a view four (/views/1/blocks/4), and a single object such as brief or nature just
  // one. Paths that stop earlier stay whole, and the empty path becomes "/".
  const std::pair<const char*, const char*> cases[] = {
      {"/behaviors/3/input/door", "/behaviors/3"},
      {"/views/1/blocks/4/items/0", "/views/1/blocks/4"},
      {"/views/1/tab", "/views/1"},
      {"/views/1", "/views/1"},
      {"/views", "/views"},
      {"/domains/data/status", "/domains/data"},
      {"/domains", "/domains"},
      {"/brief/text", "/brief"},
      {"/behaviors", "/behaviors"},
      {"/title", "/title"},
      {"/", "/"},
      {"", "/"},
      {"/nature/tags/0", "/nature"},
      {"/threads/0/sources/1", "/threads/0"},
  };
  for (const auto& [path, unit] : cases) EXPECT_EQ(schema::unit_of(path), unit) << path;
}

TEST(ViewSchema, ItemDefinitionsMatchTheSchema) {
  // Every array section refers to its item definition, and only those sections have one.
  for (const auto& [name, prop] : schema::view_schema()["properties"].items()) {
    // The definition's name cannot be derived from the section's name: threads are described by
    // "qa", boxes by "box". A new array section therefore needs its own entry in item_def, or the
    // assertion below fails.
    const auto def = schema::item_def(name);
    if (prop.contains("items")) {
      ASSERT_TRUE(def) << name;
      EXPECT_EQ(prop["items"]["$ref"], "#/$defs/" + std::string(*def)) << name;
      EXPECT_TRUE(schema::part("/$defs/" + std::string(*def))) << name;
    } else {
      EXPECT_FALSE(def) << name;
    }
  }
}

// The outline the parts are compiled from is the schema with each definition unread (null), and
// each definition, read when first reached, judges as the schema read whole does.
TEST(ViewSchema, PartsReadFromTheOutlineJudgeAsTheWholeSchema) {
  Value expected = schema::view_schema();
  // Taking def by reference changes the copy in place: the names of the definitions remain and
  // their contents become null. The comparison that follows then also shows that the outline
  // alters nothing outside $defs.
  for (auto& [name, def] : expected["$defs"].items()) def = nullptr;
  EXPECT_EQ(schema::view_outline(), expected);
  const vintrel_core::schema::Parts whole(schema::view_schema());
  // One value for most JSON types, then two objects with some plausible members, so that
  // definitions are tried with values of the wrong type as well as with objects whose members are
  // incomplete or malformed.
  const std::vector<Value> values = {parse_json("{}"),
                                     parse_json("[]"),
                                     parse_json("\"x\""),
                                     parse_json("1"),
                                     parse_json("null"),
                                     parse_json(R"({"id": "a", "kind": "x", "text": 3})"),
                                     parse_json(R"({"id": "-bad", "ref": "R-x"})")};
  // Puts the violations into one text, in order, with the schema location included. Two readings
  // that refuse the same value through different keywords would therefore differ.
  const auto seen = [](const std::vector<vintrel_core::schema::Violation>& vs) {
    std::string out;
    for (const auto& v : vs) out += v.instance_location + " " + v.schema_location + " " + v.message + "\n";
    return out;
  };
  for (const auto& [name, def] : schema::view_schema()["$defs"].items()) {
    const std::string pointer = "/$defs/" + name;
    const auto part = schema::part(pointer);
    ASSERT_TRUE(part) << pointer;
    auto read_whole = whole.at(pointer);
    ASSERT_TRUE(read_whole.ok()) << pointer;
    for (const auto& v : values) EXPECT_EQ(seen(part->violations(v)), seen(read_whole->violations(v))) << pointer;
  }
}

TEST(ViewSchema, Parts) {
  EXPECT_EQ(schema::item_def("threads"), "qa");
  EXPECT_EQ(schema::item_def("boxes"), "box");
  EXPECT_FALSE(schema::item_def("brief"));
  EXPECT_EQ(schema::part("/$defs/behavior"), schema::part("/$defs/behavior"));
  EXPECT_FALSE(schema::part("/$defs/nothing"));

  // An unknown pointer gives a finding instead of an empty list, so a misspelled part cannot pass
  // for a valid value. The finding sits at the given location, and an empty location is written
  // "/".
  const auto none = schema::check_part("/$defs/nothing", parse_json("{}"), "/x");
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].path, "/x");
  EXPECT_EQ(none[0].message, "no schema at /$defs/nothing");
  EXPECT_EQ(schema::check_part("/$defs/nothing", parse_json("{}"), "")[0].path, "/");

  // A part need not be a whole definition: a pointer to a top-level property works, and so does
  // one to a property inside a definition, as with the text of the brief below.
  const auto title = schema::check_part("/properties/title", parse_json("\"\""), "/title");
  ASSERT_EQ(title.size(), 1u);
  EXPECT_EQ(title[0].path, "/title");
  EXPECT_EQ(title[0].hint, "At least 1 character(s).");
  EXPECT_TRUE(schema::check_part("/$defs/brief/properties/text", parse_json("\"ok\""), "/brief/text").empty());

  // With an empty location there is no section to name, so the hint points to the view's schema as
  // a whole. The criterion source case above, at /criteria/0/source, gets a hint that names its
  // section.
  const auto figure = schema::check_part("/$defs/figure", parse_json(R"({"kind":"none"})"), "");
  ASSERT_EQ(figure.size(), 1u);
  EXPECT_EQ(figure[0].hint,
            "Match exactly one of the allowed shapes (see the property descriptions in the view's schema: "
            "the contract tool, or vintrel contract --schema).");

  const auto behavior = schema::check_part("/$defs/behavior", parse_json(R"({"id":"b-1"})"), "/behaviors/0");
  ASSERT_FALSE(behavior.empty());
  // Missing members are reported at the object that lacks them, so the findings share its path and
  // the hint tells them apart. The id is given here, which makes "subject" the first one asked
  // for.
  for (const auto& d : behavior) EXPECT_EQ(d.path, "/behaviors/0");
  EXPECT_EQ(behavior[0].hint, "Add the required property \"subject\".");
}

}  // namespace
}  // namespace vintrel_view
