// The GraphQL SDL reader, on hand-written definitions and on a schema together with the form
// graphql-js prints of it (see fixtures/data_schema/README.md).
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/tests/support/temp_repo.hpp"
#include "facts/collectors/data_schema/graphql.hpp"

namespace {

namespace ds = vintrel_facts::collectors::data_schema;
using ds::models::Model;

// The build has to define VINTREL_SOURCE_DIR as a string; the closing slash lets a file name be
// appended directly.
const std::string kDir = std::string(VINTREL_SOURCE_DIR) + "/facts/tests/fixtures/data_schema/";

// The result points into ms, so the vector must outlive it and stay unchanged. The first model
// with the name wins, and null means there is none, which the checks on Q and F below rely on.
const Model* find(const std::vector<Model>& ms, std::string_view name) {
  for (const auto& m : ms)
    if (m.name == name) return &m;
  return nullptr;
}

TEST(GraphqlReader, RootTypesFieldsAndArguments) {
  const auto ms = ds::graphql::read_graphql("type Query {\n  user(id: ID!): User\n}\ntype User { id: ID! }");
  ASSERT_EQ(ms.size(), 2u);
  EXPECT_EQ(ms[0].kind, "query");
  // Lines count from 1: the Query type opens the text and gets 1, and its field, after the first
  // line break, gets 2.
  EXPECT_EQ(ms[0].line, 1u);
  ASSERT_EQ(ms[0].items.size(), 1u);
  EXPECT_EQ(ms[0].items[0].name, "user");
  // The detail is the field without its name. The refs put argument types before the result type,
  // and a built-in scalar such as ID counts as a reference too.
  EXPECT_EQ(ms[0].items[0].detail, "(id: ID!): User");
  EXPECT_EQ(ms[0].items[0].refs, (std::vector<std::string>{"ID", "User"}));
  EXPECT_EQ(ms[0].items[0].line, 2u);
  EXPECT_EQ(ms[1].kind, "type");

  // A schema block moves the query root; the other roots keep their defaults.
  const auto rooted = ds::graphql::read_graphql(
      "schema @x(a: 1) { query: Root }\ntype Root { a: Int }\ntype Query { b: Int }\ntype Mutation { c: Int }");
  // The directive before the block has an argument with a colon of its own, which must not be
  // taken for a root. Once the block names Root as query, a type called Query is a plain type.
  EXPECT_EQ(find(rooted, "Root")->kind, "query");
  EXPECT_EQ(find(rooted, "Query")->kind, "type");
  EXPECT_EQ(find(rooted, "Mutation")->kind, "mutation");
}

TEST(GraphqlReader, ExtensionsUnionsInterfacesEnumsAndDefaults) {
  const auto ms = ds::graphql::read_graphql(R"(
extend type User @key(fields: "id") { email: String }
union SearchResult = User | Post
type A implements B & C { x: Int }
type D implements B, C { x: Int }
type E implements B C
enum Color { RED GREEN @deprecated(reason: "no") }
input Page { limit: Int = 10, tags: [String!] = [
  "a",
  "b"
], offset: Int = -1 }
query Q($id: ID!) { user(id: $id) { email } }
fragment F on User { id }
"""described""" scalar Date
)");
  const Model* user = find(ms, "User");
  ASSERT_TRUE(user);
  EXPECT_TRUE(user->extension);
  ASSERT_EQ(user->items.size(), 1u);
  EXPECT_EQ(user->items[0].detail, "String");
  const Model* search = find(ms, "SearchResult");
  ASSERT_EQ(search->items.size(), 2u);
  EXPECT_EQ(search->items[1].name, "Post");
  // A union member is an item that refers to the type of its own name, so the union itself keeps
  // empty refs.
  EXPECT_EQ(search->items[1].refs, std::vector<std::string>{"Post"});
  EXPECT_EQ(search->items[1].detail, "");
  EXPECT_TRUE(search->refs.empty());
  // The interfaces may be separated by an ampersand, a comma or just a blank; the refs come out
  // the same.
  for (const char* n : {"A", "D", "E"}) EXPECT_EQ(find(ms, n)->refs, (std::vector<std::string>{"B", "C"})) << n;
  const Model* color = find(ms, "Color");
  ASSERT_EQ(color->items.size(), 2u);
  EXPECT_EQ(color->items[1].name, "GREEN");
  EXPECT_EQ(color->items[1].detail, "");
  const Model* page = find(ms, "Page");
  ASSERT_EQ(page->items.size(), 3u);
  EXPECT_EQ(page->items[0].detail, "Int = 10");
  // The line breaks inside the default value become single blanks, so a changed layout alone does
  // not change the detail.
  EXPECT_EQ(page->items[1].detail, R"([String!] = [ "a", "b" ])");
  EXPECT_EQ(page->items[2].detail, "Int = -1");
  EXPECT_TRUE(find(ms, "Date"));
  EXPECT_FALSE(find(ms, "Q"));
  EXPECT_FALSE(find(ms, "F"));
  // Eight models remain once the query and the fragment are left out: User, SearchResult, A, D, E,
  // Color, Page and Date.
  EXPECT_EQ(ms.size(), 8u);
  EXPECT_TRUE(ds::graphql::read_graphql("").empty());
  EXPECT_TRUE(ds::graphql::read_graphql("# only a comment\n").empty());
}

// The models of one side merged by kind and name, as the comparison sees them, without lines.
std::map<std::string, std::string> merged_view(const std::vector<Model>& ms) {
  std::map<std::string, std::string> out;
  // Comparing the list with itself merges it and leaves no item removed, so the after pointer read
  // below is set for the items. The map then sorts by name, which hides the order of declarations.
  for (const auto& d : ds::models::diff_models(ms, ms)) {
    std::string s = d.kind + " refs:";
    for (const auto& r : d.head_refs) s += " " + r;
    for (const auto& i : d.items) {
      s += "\n  " + i.after->name + " = " + i.after->detail + " ->";
      for (const auto& r : i.after->refs) s += " " + r;
    }
    out[d.name] = s;
  }
  return out;
}

TEST(GraphqlReader, ASchemaAndItsPrintedFormGiveTheSameModel) {
  const auto written = ds::graphql::read_graphql(vintrel_test::read_file(kDir + "schema.graphql"));
  const auto printed = ds::graphql::read_graphql(vintrel_test::read_file(kDir + "schema.printed.graphql"));
  ASSERT_FALSE(written.empty());
  EXPECT_EQ(merged_view(written), merged_view(printed));
  EXPECT_EQ(find(written, "Root")->kind, "query");
  const auto view = merged_view(printed);
  EXPECT_EQ(view.at("User"),
            "type refs: Node Timestamped\n  id = ID! -> ID\n  email = String! -> String\n"
            "  createdAt = String -> String\n"
            "  orders = (first: Int = 10, status: [Status!] = [PAID, SHIPPED], after: String): [Order!]! "
            "-> Int Status String Order\n  nickname = String -> String");
}

}  // namespace
