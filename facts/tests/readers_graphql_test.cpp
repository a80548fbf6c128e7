// graphql-inspector's marked result: finding it in the tool's output, reading its changes,
// locating them in the schemas of both sides, and the whole road with the real tool and the
// graphql profile's completion hook.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/exec.hpp"
#include "core/resources.hpp"
#include "core/tests/support/temp_repo.hpp"
#include "facts/readers/graphql_inspector.hpp"
#include "facts/readers/reader.hpp"
#include "facts/tests/support/analysis_tools.hpp"

namespace {

namespace gi = vintrel_facts::readers::graphql_inspector;
using namespace vintrel_facts::readers;
using contract::Change;
using vintrel_core::model::FactKind;
using vintrel_core::model::Format;
using vintrel_core::model::SeverityHint;
using vintrel_test::TempDir;

// The one entry of breakingChanges has none of the keys a change needs, so a parse that succeeds
// with a single change shows that a "changes" list is taken by itself and the list by criticality
// beside it is not even checked.
const std::string kResult =
    R"({"changes":[{"type":"FIELD_REMOVED","message":"Field 'age' was removed","criticality":{"level":"BREAKING","reason":"why"},"path":"User.age"}],)"
    R"("breakingChanges":[{"bad":1}]})";

TEST(GraphqlInspectorOutput, TheFirstMarkedLineHoldsTheResult) {
  // Plain text comes before the first marker and a second marked line follows with an empty list.
  // Were the last marked line taken, r would hold 0 changes and not 1.
  auto r = gi::parse_inspector("Detected the following changes (1)\n\n@@VINTREL_GRAPHQL_CHANGES@@" + kResult +
                               "\n@@VINTREL_GRAPHQL_CHANGES@@[]\n");
  ASSERT_TRUE(r.ok()) << r.error().text();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].type, "FIELD_REMOVED");
  EXPECT_EQ((*r)[0].level, "BREAKING");
  EXPECT_EQ((*r)[0].path, "User.age");
  EXPECT_EQ((*r)[0].reason, Value("why"));

  // Output with no marker is a valid empty result when it says that no changes were detected, here
  // behind a log prefix and with another line after it. Other unmarked text is an error, as the
  // next test shows.
  auto none = gi::parse_inspector("[log] No changes detected\nsomething else");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());

  // The three criticality lists, in their order, when "changes" is not a list.
  auto lists = gi::parse_inspector(
      R"({"changes":null,"breakingChanges":null,"dangerousChanges":[{"type":"A","message":"a","criticality":{"level":"DANGEROUS"}}],)"
      R"("nonBreakingChanges":[{"type":"B","message":"b","criticality":{"level":"NON_BREAKING"},"path":"T"}]})");
  // No marker is needed when the whole output is the JSON itself. A null list is passed over, and
  // the dangerous change comes before the non-breaking one.
  ASSERT_TRUE(lists.ok()) << lists.error().text();
  ASSERT_EQ(lists->size(), 2u);
  EXPECT_EQ((*lists)[0].type, "A");
  // A change without a "path" key is accepted and keeps an empty path, while an explicit null path
  // is refused in the next test.
  EXPECT_FALSE((*lists)[0].path);
  EXPECT_EQ((*lists)[1].type, "B");
}

TEST(GraphqlInspectorOutput, OutputsThatAreNoResult) {
  // This message is shared by outputs that are JSON but not of the expected form: a list by
  // criticality that is an object, a null path, a missing level, an element that is no object, a
  // bare string.
  const std::string shape =
      "not a graphql-inspector result: changes need type, message, criticality.level and a "
      "string path";
  struct Case {
    // The excerpt after the colon is trimmed first and cut second. Two spaces, 250 letters and two
    // spaces give exactly 200 letters; cutting first would leave 198. A marker with nothing behind
    // it counts as no result, not as an empty list.
    std::string text;
    std::string want;
  } cases[] = {
      {"  " + std::string(250, 'x') + "  ",
       "graphql-inspector did not print its JSON result (an --onComplete hook printing "
       "@@VINTREL_GRAPHQL_CHANGES@@<json>): " +
           std::string(200, 'x')},
      // A marker that does not begin its line is not the hook's.
      {"  @@VINTREL_GRAPHQL_CHANGES@@[]",
       "graphql-inspector did not print its JSON result (an --onComplete hook printing "
       "@@VINTREL_GRAPHQL_CHANGES@@<json>): @@VINTREL_GRAPHQL_CHANGES@@[]"},
      {"@@VINTREL_GRAPHQL_CHANGES@@",
       "graphql-inspector did not print its JSON result (an "
       "--onComplete hook printing @@VINTREL_GRAPHQL_CHANGES@@<json>): "
       "@@VINTREL_GRAPHQL_CHANGES@@"},
      {R"({"dangerousChanges":{}})", shape},
      {R"([{"type":"T","message":"m","criticality":{"level":"BREAKING"},"path":null}])", shape},
      {R"([{"type":"T","message":"m","criticality":{}}])", shape},
      {R"([1])", shape},
      {R"("text")", shape},
  };
  for (const auto& c : cases) {
    auto r = gi::parse_inspector(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().text(), c.want);
  }
}

TEST(GraphqlInspectorLines, TypesAndFieldsOfASchema) {
  const std::string schema =
      "type Query {\n  user(id: ID!): User\n}\n\n"
      "type User {\n  id: ID!\n  name: String\n}\n"
      "extend type Account {\n  plan: String\n}\n"
      "type Usery {\n  age: Int\n}\n";
  EXPECT_EQ(gi::element_line(schema, "User"), 5u);
  EXPECT_EQ(gi::element_line(schema, "User.name"), 7u);
  EXPECT_EQ(gi::element_line(schema, "Account"), 9u);
  // A field not found before the type's closing brace gives the type's line.
  EXPECT_EQ(gi::element_line(schema, "User.age"), 5u);
  EXPECT_EQ(gi::element_line(schema, "Usery.age"), 13u);
  // The path names an argument, and the line given is that of its field: the search goes no deeper
  // than type and field.
  EXPECT_EQ(gi::element_line(schema, "Query.user.id"), 2u);
  EXPECT_FALSE(gi::element_line(schema, "Missing"));
  EXPECT_FALSE(gi::element_line(schema, "Us.er"));
}

// The lines of a schema read once for every change are those a search of the whole text gives,
// on the forms that make such a search hard: the first of two declarations (a field of the
// block that extends the type lies there), names that are the prefix of another, keywords and
// "@" before the name, letters beyond ASCII, a body on the declaration's own line, and names
// that are not one word.
TEST(GraphqlInspectorLines, EveryChangeOfOneTextFindsTheLineOfItsElement) {
  const std::string schema =
      "type Node {\n  id: ID!\n  idx: Int\n}\n"                     // 1-4
      "  extend   type Node {\n  extra: Int\n}\n"                   // 5-7
      "interface Nodes { id: ID! }\n"                               // 8
      "directive @auth(role: String) on FIELD_DEFINITION\n"         // 9
      "input Größe {\n  maß: Float\n  maßstab: Int\n}\n"            // 10-13
      "enum Color {\n  RED\n  RED_DARK\n}\n"                        // 14-17
      "union Thing = Node | Color\n"                                // 18
      "scalar Date\n"                                               // 19
      "type Query {\n  node(id: ID!): Node\n  nodes: [Node]\n}\n";  // 20-23
  struct Case {
    std::string path;
    std::optional<std::uint32_t> line;
  };
  const std::vector<Case> cases = {
      {"Node", 1},
      {"Node.idx", 3},
      {"Node.id", 2},
      {"Node.extra", 6},
      {"Node.nothing", 1},
      {"Nodes", 8},
      {"Nodes.id", 8},
      {"auth", 9},
      {"Größe", 10},
      {"Größe.maßstab", 12},
      {"Größe.maß", 11},
      {"Color.RED_DARK", 16},
      {"Color.RED", 15},
      {"Thing", 18},
      {"Date", 19},
      {"Query.nodes", 22},
      {"Query.node.id", 21},
      {"No", std::nullopt},
      {"Grö", std::nullopt},
      {"@auth", 9},
      {"Node.", 2},
      {"Query.no des", 20},
      {"", 9},
  };
  std::vector<gi::InspectorChange> changes;
  // Each change gets the same type, one that is neither an addition nor a removal, so that convert
  // looks for its element on both sides.
  for (const auto& c : cases) changes.push_back({"FIELD_DESCRIPTION_CHANGED", "described", "NON_BREAKING", c.path, {}});
  // Base and head are the same text, so line and baseLine must agree with each other and with a
  // separate element_line call for each path. The index loop below relies on convert returning one
  // result per change, in order.
  const auto converted = gi::convert("schema.graphql", schema, schema, changes);
  ASSERT_EQ(converted.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(gi::element_line(schema, cases[i].path), cases[i].line) << cases[i].path;
    EXPECT_EQ(converted[i].line, cases[i].line) << cases[i].path;
    const Value base = converted[i].data["baseLine"];
    // A base line that was not found is JSON null, which has to become nullopt before a number is
    // read from it.
    EXPECT_EQ(base.is_null() ? std::nullopt : std::optional<std::uint32_t>(base.get<std::uint32_t>()), cases[i].line)
        << cases[i].path;
  }
}

TEST(GraphqlInspectorFacts, RemovalsAreFoundAtBaseAndAdditionsAtHead) {
  const std::string base = "type User {\n  id: ID!\n  age: Int\n}\n";
  const std::string head = "type User {\n  id: ID!\n}\n\ntype Pet {\n  id: ID!\n}\n";
  const std::vector<gi::InspectorChange> changes = {
      {"FIELD_REMOVED", "Field 'age' was removed", "BREAKING", "User.age", std::nullopt},
      {"TYPE_ADDED", "Type 'Pet' was added", "NON_BREAKING", "Pet", std::nullopt},
      {"FIELD_DESCRIPTION_CHANGED", "described", "WHATEVER", "User.id", Value(1)},
      {"SCHEMA_CHANGED", "no path here", "DANGEROUS", std::nullopt, std::nullopt},
  };
  const auto out = gi::convert(std::string("api/schema.graphql"), base, head, changes);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].change, Change::Removed);
  // A removed element has no head line; its place is kept in the data as baseLine. For an addition
  // it is the other way round: baseLine is present but null.
  EXPECT_FALSE(out[0].line);
  EXPECT_EQ(out[0].data.at("baseLine"), 3);
  EXPECT_EQ(out[1].change, Change::Added);
  EXPECT_EQ(out[1].line, 5u);
  EXPECT_TRUE(out[1].data.at("baseLine").is_null());
  EXPECT_EQ(out[2].line, 2u);
  EXPECT_EQ(out[2].data.at("baseLine"), 2);
  // Without a path the message names the operation.
  EXPECT_EQ(out[3].operation, "no path here");

  const FactDraft removed = contract::change_fact(out[0], "graphql-inspector");
  // The hint follows the criticality level: BREAKING, NON_BREAKING and DANGEROUS give Breaking,
  // Safe and Dangerous, and a level that is not known, such as WHATEVER, gives Info without being
  // refused.
  EXPECT_EQ(removed.severity_hint, SeverityHint::Breaking);
  EXPECT_EQ(removed.source.path, "api/schema.graphql");
  const FactDraft added = contract::change_fact(out[1], "graphql-inspector");
  EXPECT_EQ(added.severity_hint, SeverityHint::Safe);
  EXPECT_EQ(added.data->at("breaking"), false);
  EXPECT_EQ(contract::change_fact(out[2], "g").severity_hint, SeverityHint::Info);
  EXPECT_EQ(contract::change_fact(out[3], "g").severity_hint, SeverityHint::Dangerous);
}

TEST(GraphqlInspectorFacts, FrontEndReadsTheSchemaFromTheTreeOnly) {
  TempDir root;
  TempDir outside;
  vintrel_test::write_file(root.path() / "api/schema.graphql", "type User {\n  id: ID!\n}\n");
  vintrel_test::write_file(outside.path() / "secret.graphql", "\n\ntype User {\n  id: ID!\n}\n");
  ReaderContext ctx = bare_reader_ctx(root.path().string(), FactKind::ApiContract);
  const std::string out =
      "@@VINTREL_GRAPHQL_CHANGES@@"
      R"([{"type":"FIELD_ADDED","message":"m","criticality":{"level":"NON_BREAKING"},"path":"User.id"}])";
  // path only labels the captured output, while file names the schema the report speaks of, and it
  // is file that becomes the source of the fact.
  auto facts_of = [&](const std::string& file) {
    ReaderInput in;
    in.path = "<stdout of graphql-inspector>";
    in.text = out;
    in.file = file;
    return read_reports({in}, ctx, Format::GraphqlInspector).facts;
  };
  auto inside = facts_of("api/schema.graphql");
  ASSERT_EQ(inside.size(), 1u);
  EXPECT_EQ(inside[0].source.path, "api/schema.graphql");
  EXPECT_EQ(inside[0].source.line, 2u);
  EXPECT_EQ(inside[0].tool, "graphql-inspector");
  // A reported file outside the tree is neither read nor named.
  for (const std::string& file : {(outside.path() / "secret.graphql").string(),
                                  std::string("../") + outside.path().filename().string() + "/secret.graphql"}) {
    auto f = facts_of(file);
    ASSERT_EQ(f.size(), 1u) << file;
    EXPECT_EQ(f[0].source.path, ".") << file;
    EXPECT_FALSE(f[0].source.line) << file;
  }
}

// The real tool with the graphql profile's hook: a removed field, a retyped one and an added one.
TEST(GraphqlInspectorFacts, RealToolWithTheProfilesHook) {
  VINTREL_NEED_TOOL(inspector, "graphql-inspector");
  const auto hook_text = vintrel_core::resources::find("profiles/graphql/on-complete.cjs");
  ASSERT_TRUE(hook_text);
  TempDir dir;
  vintrel_test::write_file(dir.path() / "on-complete.cjs", *hook_text);
  const std::string base =
      "type Query {\n  user(id: ID!): User\n}\n\ntype User {\n  id: ID!\n  name: String\n  age: Int\n}\n";
  const std::string head =
      "type Query {\n  user(id: ID!): User\n}\n\ntype User {\n  id: ID!\n  name: Int\n  email: String\n}\n";
  vintrel_test::write_file(dir.path() / "old.graphql", base);
  vintrel_test::write_file(dir.path() / "new.graphql", head);
  vintrel_core::exec::ExecOptions o;
  o.cwd = dir.path();
  const auto run = vintrel_core::exec::run(
      inspector.string(),
      {"diff", "old.graphql", "new.graphql", "--onComplete", (dir.path() / "on-complete.cjs").string()}, o);
  ASSERT_FALSE(run.error) << run.stderr;
  auto changes = gi::parse_inspector(run.stdout);
  ASSERT_TRUE(changes.ok()) << changes.error().text();
  const auto out = gi::convert(std::string("schema.graphql"), base, head, *changes);
  std::vector<std::tuple<std::string, Change, bool, std::optional<std::uint32_t>>> got;
  for (const auto& c : out) got.emplace_back(c.operation, c.change, c.breaking, c.line);
  EXPECT_EQ(got, (std::vector<std::tuple<std::string, Change, bool, std::optional<std::uint32_t>>>{
                     {"User.age", Change::Removed, true, std::nullopt},
                     {"User.name", Change::Modified, true, 7u},
                     {"User.email", Change::Added, false, 8u}}))
      << run.stdout;
  EXPECT_EQ(out[0].data.at("baseLine"), 8);

  // Identical schemas: the tool says so and nothing is reported.
  const auto same = vintrel_core::exec::run(
      inspector.string(),
      {"diff", "old.graphql", "old.graphql", "--onComplete", (dir.path() / "on-complete.cjs").string()}, o);
  auto nothing = gi::parse_inspector(same.stdout);
  ASSERT_TRUE(nothing.ok()) << nothing.error().text() << same.stdout;
  EXPECT_TRUE(nothing->empty());
}

}  // namespace
