/*
 * Each test compares what the GraphQL schema reader returns for small in-memory texts with a full
 * expected value, so the order of groups, indices and paths counts as well as their content. The
 * grouping tests pass base and head texts and get back indices into the list of files they passed
 * in. The configuration tests turn a config text into lists of path patterns, and such lists are
 * what the unit test then hands to units, once as the base side and once as the head side. Nothing
 * here touches a repository: where texts have to be read, a lambda supplies them.
 */
#include "facts/readers/graphql_schema.hpp"

#include <gtest/gtest.h>

#include "facts/tests/support/file_change.hpp"

namespace {

namespace gs = vintrel_facts::readers::graphql_schema;
using vintrel_core::model::Change;
using vintrel_facts::changes::FileChange;

// A changed GraphQL file is compared with the files that declare what it uses, and what those
// use, on either side; changed files that read each other are compared together; files that
// each declare what they use (two services' schemas) are not; of several files that declare a
// name, those nearest to its user are read (an admin schema and a shop schema sharing common
// types stay apart).
TEST(GraphqlSchemaGroups, AChangedFileIsComparedWithTheFilesItNeeds) {
  // The position of a File in its case is the index that the expected groups use. An empty base or
  // head declares nothing on that side, which is how a case writes a file that the change adds.
  struct File {
    std::string path;
    std::string base, head;
    // Only a changed file can start a group. An unchanged one appears solely in the second list of
    // a group, and only when a changed file needs it, directly or through others.
    bool changed;
  };
  struct Case {
    std::string name;
    std::vector<File> files;
    // Each group is written as its changed files, then all the files to read for them, changed
    // ones included, both in ascending order. An unchanged file may serve several groups: in the
    // admin and shop case, index 4 (the common Order) is in {0, 2, 4} and in {1, 3, 4}, and
    // sharing it does not join the two.
    std::vector<gs::SchemaGroup> groups;
  };
  const std::string post = "type Post { id: ID }\n";
  // In the first case a.graphql (0) uses Post, which post.graphql (1) declares, while nothing uses
  // Date, so the group reads {0, 1} and leaves 2 out. In the second case the head of file 0 uses
  // the Post that file 1 declares at head; both are changed, so they form one group. In the case
  // of two schemas with the same names, neither head declares User, so nothing links them. In the
  // last case, admin and shop are equally near to the common files, and the tie goes to the lower
  // index, 2.
  const std::vector<Case> cases = {
      {"a query of types declared elsewhere",
       {{"a.graphql", "type Query { p: Post }\n", "type Query { p: Post q: Int }\n", true},
        {"post.graphql", post, post, false},
        {"date.graphql", "scalar Date\n", "scalar Date\n", false}},
       {{{0}, {0, 1}}}},
      {"a type moved out of a file into a new one",
       {{"a.graphql", "type Query { p: Post }\n" + post, "type Query { p: Post }\n", true},
        {"post.graphql", "", post, true}},
       {{{0, 1}, {0, 1}}}},
      {"a chain of needs",
       {{"a.graphql", "type A { b: B }\n", "type A { b: B x: Int }\n", true},
        {"b.graphql", "type B { c: C }\n", "type B { c: C }\n", false},
        {"c.graphql", "type C { id: ID }\n", "type C { id: ID }\n", false}},
       {{{0}, {0, 1, 2}}}},
      {"two schemas that declare the same names",
       {{"one.graphql", "type Query { u: User }\ntype User { id: ID }\n", "type Query { u: User }\n" + post, true},
        {"two.graphql", "type Query { u: User }\ntype User { n: String }\n", "type Query { u: User }\n", true}},
       {{{0}, {0}}, {{1}, {1}}}},
      {"extensions and directives",
       {{"me.graphql", "extend type Query { me: String @auth }\n", "extend type Query { me: Int @auth }\n", true},
        {"base.graphql", "type Query { ok: Boolean }\ndirective @auth on FIELD_DEFINITION\n",
         "type Query { ok: Boolean }\ndirective @auth on FIELD_DEFINITION\n", false}},
       {{{0}, {0, 1}}}},
      {"names in comments, descriptions and fields are not uses",
       {{"a.graphql", "# uses Post\n\"\"\"A Post\"\"\"\ntype Query { \"Post\" type: String input: Int }\n",
         "type Query { type: String }\n", true},
        {"post.graphql", post, post, false}},
       {{{0}, {0}}}},
      {"the names of fields, arguments, enum values and values are no uses",
       {{"a.graphql",
         "type Query {\n  Post(sort: Order = Date): Int @auth(role: Admin)\n}\n"
         "enum Order { Date }\ninput In { Post: Int = Admin }\ndirective @auth(role: String) on FIELD_DEFINITION\n",
         "type Query {\n  Post(sort: Order = Date): Int @auth(role: Admin)\n  x: Int\n}\n"
         "enum Order { Date }\ninput In { Post: Int = Admin }\ndirective @auth(role: String) on FIELD_DEFINITION\n",
         true},
        {"post.graphql", post, post, false},
        {"other.graphql", "scalar Date\ntype Admin { id: ID }\ntype sort { id: ID }\n",
         "scalar Date\ntype Admin { id: ID }\ntype sort { id: ID }\n", false}},
       {{{0}, {0}}}},
      {"types referred to by lists, interfaces, unions, arguments and directives",
       {{"a.graphql", "type Query { s: [Search!]! }\n",
         "type Query { s: [Search!]! n(k: Key = 1): Node @cache(max: 1) }\n"
         "type Post implements Node & Named { id: ID }\nunion Search = | Post | User\n",
         true},
        {"search.graphql", "union Search = User\n", "scalar Unused\n", false},
        {"user.graphql", "type User { id: ID }\n", "type User { id: ID }\n", false},
        {"node.graphql", "interface Node { id: ID }\ninterface Named { id: ID }\n",
         "interface Node { id: ID }\ninterface Named { id: ID }\n", false},
        {"key.graphql", "scalar Key\ndirective @cache(max: Int) on FIELD_DEFINITION\n",
         "scalar Key\ndirective @cache(max: Int) on FIELD_DEFINITION\n", false}},
       {{{0}, {0, 1, 2, 3, 4}}}},
      {"an admin schema and a shop schema sharing common types",
       {{"api/admin/order.graphql", "extend type Query { order: Order }\n",
         "extend type Query { order: Order x: Int }\n", true},
        {"api/shop/order.graphql", "extend type Query { mine: Order }\n", "extend type Query { mine: Int }\n", true},
        {"api/admin/query.graphql", "type Query { a: Int }\n", "type Query { a: Int }\n", false},
        {"api/shop/query.graphql", "type Query { s: Int }\n", "type Query { s: Int }\n", false},
        {"api/common/order.graphql", "type Order { id: ID }\n", "type Order { id: ID }\n", false}},
       {{{0}, {0, 2, 4}}, {{1}, {1, 3, 4}}}},
      {"a shop file reads the common types beside those it reads, not the admin schema's additions",
       {{"api/shop/shop.graphql", "type Query { c: Collection n: Node }\n",
         "type Query { c: Collection n: Node x: Int }\n", true},
        {"api/common/collection.graphql", "type Collection implements Node { id: ID }\n",
         "type Collection implements Node { id: ID }\n", false},
        {"api/common/node.graphql", "interface Node { id: ID }\n", "interface Node { id: ID }\n", false},
        {"api/admin/collection-admin.graphql", "type Collection { isPrivate: Boolean }\n",
         "type Collection { isPrivate: Boolean }\n", false}},
       {{{0}, {0, 1, 2}}}},
      {"the language's own scalars, directives and introspection types need no file declaring them",
       {{"a/schema.graphql", "type Query { p: Post }\ntype Post { id: ID! title: String }\n",
         "type Query { p: Post }\ntype Post { id: ID! title: String @deprecated }\n", true},
        {"g/schema.graphql", "type Query { n: Int }\n", "type Query { n: Float f: Boolean @skip(if: true) }\n", true},
        {"vendor/validator/prelude.graphql", "",
         "scalar Int\nscalar Float\nscalar String\nscalar Boolean\nscalar ID\n"
         "directive @skip(if: Boolean!) on FIELD\ndirective @deprecated(reason: String) on FIELD_DEFINITION\n"
         "type __Schema { types: [__Type!]! }\ntype __Type { name: String }\n",
         true}},
       {{{0}, {0}}, {{1}, {1}}, {{2}, {2}}}},
      {"a common file of two schemas reads the first one's",
       {{"api/common/zone.graphql", "type Zone { id: ID }\n", "type Zone { id: ID c: Country }\n", true},
        {"api/common/country.graphql", "extend type Query { c: Country }\ntype Country { id: ID }\n",
         "extend type Query { c: Country }\ntype Country { id: ID }\n", false},
        {"api/admin/query.graphql", "type Query { a: Int }\n", "type Query { a: Int }\n", false},
        {"api/shop/query.graphql", "type Query { s: Int }\n", "type Query { s: Int }\n", false}},
       {{{0}, {0, 1, 2}}}},
  };
  for (const auto& c : cases) {
    // Each inner vector holds the base text first and the head text second. The views point into
    // the strings of cases, which outlives the call, so nothing is copied and nothing dangles.
    std::vector<std::vector<std::string_view>> texts;
    std::vector<std::string> paths;
    std::vector<bool> changed;
    // The three vectors are filled together so that one index means the same file in all of them;
    // skipping a file in one would shift every expected index after it.
    for (const auto& f : c.files) {
      texts.push_back({f.base, f.head});
      paths.push_back(f.path);
      changed.push_back(f.changed);
    }
    // The paths matter only where several files declare a name. For api/admin/order.graphql, Query
    // is declared in both api/admin/query.graphql and api/shop/query.graphql, and the one in its
    // own folder is read.
    const auto groups = gs::schema_groups(texts, paths, changed);
    EXPECT_EQ(groups.size(), c.groups.size()) << c.name;
    // A wrong number of groups is reported above without ending the test, so the loop stops at the
    // shorter of the two lists to keep both indexings in range.
    for (std::size_t g = 0; g < groups.size() && g < c.groups.size(); ++g) {
      EXPECT_EQ(groups[g].changed, c.groups[g].changed) << c.name << ", group " << g;
      EXPECT_EQ(groups[g].files, c.groups[g].files) << c.name << ", group " << g;
    }
  }
}

// The schemas a graphql-config names: its `schema` and each project's, a text or a list; what
// names no file of the tree is left out, and a text that is no config names nothing.
TEST(GraphqlSchemaConfig, NamesTheSchemasOfTheConfigAndItsProjects) {
  using Schemas = std::vector<std::vector<std::string>>;
  // The file name is part of the input because it decides the format: "schema: a.graphql" is good
  // YAML, yet under a .json name it yields no schema.
  struct Case {
    std::string name, file, text;
    // One inner list stands for one schema. Two projects give two lists, and a list in a single
    // schema entry stays together as one.
    Schemas schemas;
  };
  const std::vector<Case> cases = {
      {"a glob in YAML",
       ".graphqlrc.yml",
       "schema: ./schema/*.graphql\ndocuments: src/**/*.ts\n",
       {{"schema/*.graphql"}}},
      {"a list in JSON",
       ".graphqlrc.json",
       R"({"schema": ["a.graphql", "b/**/*.gql"]})",
       {{"a.graphql", "b/**/*.gql"}}},
      {"projects",
       "graphql.config.yml",
       "projects:\n  admin:\n    schema: admin/*.graphql\n  shop:\n    schema: [shop/a.graphql, shop/b.graphql]\n",
       {{"admin/*.graphql"}, {"shop/a.graphql", "shop/b.graphql"}}},
      {"pointers that name no file of the tree",
       ".graphqlrc",
       "schema:\n  - https://api.example.com/graphql\n  - /abs/schema.graphql\n  - ../up.graphql\n  - '!x.graphql'\n"
       "  - {http://x: {headers: {}}}\n  - local.graphql\n",
       {{"local.graphql"}}},
      {"no schema", ".graphqlrc.yml", "documents: src/**/*.graphql\n", {}},
      {"not YAML", ".graphqlrc.yml", "schema: [\n", {}},
      {"not JSON", ".graphqlrc.json", "schema: a.graphql\n", {}},
      {"not a mapping", ".graphqlrc", "- a.graphql\n", {}},
  };
  // A text that fails to parse gives the same empty list as a config without a schema; the caller
  // gets no error to handle.
  for (const auto& c : cases) EXPECT_EQ(gs::config_schemas(c.file, c.text), c.schemas) << c.name;

  // The first config graphql-config looks for is the one read.
  EXPECT_EQ(gs::first_config_schemas({{".graphqlrc.yml", "schema: b.graphql\n"},
                                      {"graphql.config.json", R"({"schema": "a.graphql"})"},
                                      {".graphqlrc", std::nullopt}}),
            (Schemas{{"a.graphql"}}));
  // An absent config is passed as nullopt and is skipped. Above, graphql.config.json wins although
  // the YAML file is listed before it, so precedence comes from the file name and not from the
  // position in this list.
  EXPECT_TRUE(gs::first_config_schemas({{".graphqlrc", std::nullopt}}).empty());
}

// Changed files that refer to nothing of each other are one unit when the configuration of
// either side names them as one schema: a type moved between them, a Query beside a Mutation.
TEST(GraphqlSchemaUnits, FilesTheConfigurationNamesAsOneAreOneUnit) {
  const FileChange a = vintrel_test::change("schema/a.graphql", Change::Modified),
                   b = vintrel_test::change("schema/b.graphql", Change::Modified),
                   other = vintrel_test::change("other/c.graphql", Change::Modified);
  // The vector holds pointers to the locals above, which must stay alive while it is used. Its
  // order gives the indices 0, 1 and 2 that the groups below refer to.
  const std::vector<const FileChange*> changed = {&a, &b, &other};
  const std::vector<std::string> tracked = {"schema/a.graphql", "schema/b.graphql", "other/c.graphql"};
  // This stands in for reading the tree: it appends one text for each path, in the order of the
  // paths, and an empty one where there is nothing, so texts and paths stay aligned. Lone is in
  // a.graphql at base and in b.graphql at head, a move that no reference between the files
  // reveals.
  const auto read = [](const std::vector<std::string>& base_paths, const std::vector<std::string>& head_paths,
                       std::vector<std::optional<std::string>>& base_texts,
                       std::vector<std::optional<std::string>>& head_texts) {
    for (const auto& p : base_paths) base_texts.push_back(p == "schema/a.graphql" ? "type Lone { id: ID }\n" : "");
    for (const auto& p : head_paths) head_texts.push_back(p == "schema/b.graphql" ? "type Lone { id: ID }\n" : "");
  };
  const auto m = vintrel_core::glob::Matcher::lenient({"**/*.graphql"});
  const auto files = gs::members(changed, &tracked, &tracked, m, read);
  // An assertion that ends the test, since the checks below rely on these three indices.
  ASSERT_EQ(files.size(), 3u);
  using Groups = std::vector<std::vector<std::size_t>>;
  const auto changed_of = [](const std::vector<gs::Unit>& units) {
    Groups out;
    for (const auto& u : units) out.push_back(u.group.changed);
    return out;
  };
  // Without a configuration nothing uses Lone, so even the moved type leaves each file a unit of
  // its own.
  EXPECT_EQ(changed_of(gs::units(files, {}, {})), (Groups{{0}, {1}, {2}}));
  EXPECT_EQ(changed_of(gs::units(files, {{"schema/*.graphql"}}, {})), (Groups{{0, 1}, {2}}));
  // The config of one side is enough to join files, and plain paths work as the glob above does.
  EXPECT_EQ(changed_of(gs::units(files, {}, {{"schema/a.graphql", "schema/b.graphql"}})), (Groups{{0, 1}, {2}}));
  // Being named in the same configuration is not enough: two schemas of one file each keep the
  // files apart.
  EXPECT_EQ(changed_of(gs::units(files, {{"schema/a.graphql"}, {"schema/b.graphql"}}, {})), (Groups{{0}, {1}, {2}}));
  const auto named = gs::units(files, {{"schema/*.graphql"}}, {});
  EXPECT_TRUE(named[0].whole);
  EXPECT_TRUE(named[0].joined());
  // Joining adds nothing for the file that is empty on the side read, so the result is exactly the
  // one declaration.
  EXPECT_EQ(gs::joined(files, named[0].group.files, true), "type Lone { id: ID }\n");
}

// An operation document defines operations or fragments and nothing of a schema; a text that
// declares or extends anything of a schema is one, whatever else it holds.
TEST(GraphqlSchemaUnits, OperationDocumentsAreNoSchema) {
  // The word "type" counts only where it opens a definition: in a comment, a string, a description
  // or as the field in "{ id type }" it leaves the document an operation. Likewise a field called
  // query does not turn a type into one. A text with neither kind of definition, such as an empty
  // one, gives false, so false does not mean that a schema was found.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"query posts($first: Int) {\n  posts(first: $first) { id }\n}\n", true},
      {"# a comment with type Query\nmutation add { addPost(title: \"type X\") { id } }\n", true},
      {"\"\"\"type Post\"\"\"\nfragment F on Post { id type }\nquery { ...F }\n", true},
      {"{ posts { id } }\n", true},
      {"subscription s { posted { id } }\n", true},
      {"type Query { query: String mutation: Int }\n", false},
      {"schema { query: Query }\n", false},
      {"extend type Query { x: Int }\n", false},
      {"\"\"\"The root\"\"\"\ntype Query { a: Int }\nquery q { a }\n", false},
      {"scalar Date\n", false},
      {"", false},
      {"# nothing but a comment\n", false},
  };
  for (const auto& [text, operations] : cases) EXPECT_EQ(gs::operations_only(text), operations) << text;
}

}  // namespace
