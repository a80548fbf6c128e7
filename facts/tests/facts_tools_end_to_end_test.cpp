// `vintrel facts` with the real analysis tools of tools/: a GraphQL schema change reported by
// graphql-inspector through the graphql profile's hook, and a TypeScript package's module
// graph by dependency-cruiser on head and on a temporary worktree of base.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <tuple>

#include "core/exec.hpp"
#include "core/file.hpp"
#include "core/tests/support/temp_repo.hpp"
#include "facts/tests/support/analysis_tools.hpp"
#include "facts/tests/support/tree_encodings.hpp"
#include "core/version.hpp"

namespace {

namespace fs = std::filesystem;
using vintrel_core::json::Value;
using vintrel_test::TempDir;
using vintrel_test::TempRepo;

Value facts_of(const TempRepo& repo, const std::string& base, const std::string& only,
               const std::vector<std::pair<std::string, std::string>>& tools) {
  TempDir data;
  TempDir run;
  std::vector<std::pair<std::string, std::string>> env = {{"VINTREL_DATA_DIR", data.path().string()},
                                                          {"HOME", data.path().string()}};
  env.insert(env.end(), tools.begin(), tools.end());
  auto o = vintrel_core::exec::with_env(repo.options(), env);
  const auto r = vintrel_core::exec::run(
      VINTREL_BINARY,
      {"facts", "--repo", repo.root().string(), "--base", base, "--run-dir", run.path().string(), "--only", only}, o);
  EXPECT_EQ(r.code, 0) << r.stderr << r.stdout;
  auto doc = vintrel_core::file::read_json(run.path() / "facts.json");
  EXPECT_TRUE(doc) << (doc ? "" : doc.error().one_line());
  return doc ? (*doc)["facts"] : Value::array();
}

// Commits `base` then `head` (the files of base that head does not hold removed): base's id.
std::string commit_sides(TempRepo& repo, const std::map<std::string, std::string>& base,
                         const std::map<std::string, std::string>& head) {
  for (const auto& [path, text] : base) repo.write(path, text);
  const std::string id = repo.commit("base");
  for (const auto& [path, text] : base)
    if (!head.contains(path)) repo.remove(path);
  for (const auto& [path, text] : head) repo.write(path, text);
  repo.commit("head");
  return id;
}

std::vector<const Value*> of_kind(const Value& facts, const std::string& kind) {
  std::vector<const Value*> out;
  for (const auto& f : facts)
    if (f["kind"] == kind) out.push_back(&f);
  return out;
}

TEST(FactsWithTools, GraphqlSchemaChangeFromGraphqlInspector) {
  VINTREL_NEED_TOOL(inspector, "graphql-inspector");
  TempRepo repo;
  repo.write("api/schema.graphql",
             "type Query {\n  user(id: ID!): User\n}\n\ntype User {\n  id: ID!\n  name: String\n"
             "  age: Int\n}\n");
  repo.write("api/old.graphql", "type Query {\n  ping: String\n}\n");
  const std::string base = repo.commit("base");
  repo.write("api/schema.graphql",
             "type Query {\n  user(id: ID!): User\n}\n\ntype User {\n  id: ID!\n  name: Int\n"
             "  email: String\n}\n");
  repo.remove("api/old.graphql");
  repo.commit("retype name, drop age, add email, drop the old schema");

  const Value facts = facts_of(repo, base, "api-contract", {{"VINTREL_TOOL_GRAPHQL_INSPECTOR", inspector.string()}});
  const auto contract = of_kind(facts, "api-contract");
  ASSERT_EQ(of_kind(facts, "unavailable").size(), 0u) << facts.dump(2);
  std::map<std::string, const Value*> by_subject;
  for (const Value* f : contract) by_subject[(*f)["subject"].get<std::string>()] = f;
  ASSERT_EQ(by_subject.size(), 4u) << facts.dump(2);

  const Value& age = *by_subject.at("User.age");
  EXPECT_EQ(age["change"], "removed");
  EXPECT_EQ(age["severityHint"], "breaking");
  EXPECT_EQ(age["source"], Value::parse(R"({"path":"api/schema.graphql"})"));
  EXPECT_EQ(age["data"]["type"], "FIELD_REMOVED");
  EXPECT_EQ(age["data"]["baseLine"], 8);
  EXPECT_TRUE(age["tool"].get<std::string>().starts_with("graphql-inspector@"));

  const Value& name = *by_subject.at("User.name");
  EXPECT_EQ(name["change"], "modified");
  EXPECT_EQ(name["source"]["line"], 7);
  const Value& email = *by_subject.at("User.email");
  EXPECT_EQ(email["change"], "added");
  EXPECT_EQ(email["severityHint"], "safe");
  EXPECT_EQ(email["source"]["line"], 8);

  const Value& old = *by_subject.at("api/old.graphql");
  EXPECT_EQ(old["data"]["type"], "SCHEMA_FILE_REMOVED");
  EXPECT_EQ(old["tool"], "vintrel/api-contract");
}

// A schema split over files that refer to each other's types is one schema: a type moved from
// one file to another, or to a new one, changes nothing; a change in one file that uses types of
// an unchanged one is compared against them; each fact lies on the file that holds its type.
TEST(FactsWithTools, GraphqlSchemaSplitOverFilesIsOneSchema) {
  VINTREL_NEED_TOOL(inspector, "graphql-inspector");
  const std::string query = "type Query {\n  posts: [Post]\n  comments: [Comment]\n}\n";
  const std::string post = "type Post {\n  id: ID!\n  title: String\n}\n";
  const std::string comment = "type Comment {\n  id: ID!\n  body: String\n}\n";
  const std::string mutation = "type Mutation {\n  addComment(body: String): Comment\n}\n";
  using Files = std::map<std::string, std::string>;
  struct Case {
    std::string name;
    Files base, head;
    // subject, path, line, base line (0: none), for each fact
    std::vector<std::tuple<std::string, std::string, int, int>> facts;
  };
  const std::vector<Case> cases = {
      {"a type moved to another file",
       {{"api/a.graphql", query + "\n" + post}, {"api/b.graphql", comment}},
       {{"api/a.graphql", query}, {"api/b.graphql", comment + "\n" + post}},
       {}},
      {"a type moved to a new file",
       {{"api/a.graphql", query + "\n" + post}, {"api/b.graphql", comment}},
       {{"api/a.graphql", query}, {"api/b.graphql", comment}, {"api/post.graphql", post}},
       {}},
      {"a mutation added beside the types it uses",
       {{"api/a.graphql", query + "\n" + post}, {"api/b.graphql", comment}, {"api/c.graphql", mutation}},
       {{"api/a.graphql", query + "\n" + post},
        {"api/b.graphql", comment},
        {"api/c.graphql", "type Mutation {\n  addComment(body: String): Comment\n  addPost(title: String): Post\n}\n"}},
       {{"Mutation.addPost", "api/c.graphql", 3, 0}}},
      {"a file added alone beside the types it uses",
       {{"api/a.graphql", query + "\n" + post}, {"api/b.graphql", comment}},
       {{"api/a.graphql", query + "\n" + post}, {"api/b.graphql", comment}, {"api/c.graphql", mutation}},
       {{"api/c.graphql", "api/c.graphql", 0, 0}}},
      {"a moved type's field retyped",
       {{"api/a.graphql", query + "\n" + post}, {"api/b.graphql", comment}},
       {{"api/a.graphql", query}, {"api/b.graphql", comment + "\ntype Post {\n  id: ID!\n  title: Int\n}\n"}},
       {{"Post.title", "api/b.graphql", 8, 8}}},
      // Two services' schemas side by side (opencollective's schemaV1 and schemaV2): a field of
      // one is named as a type of the other, which refers to nothing of it.
      {"a field named as a type of another schema",
       {{"api/v1.graphql", "type Query {\n  PaymentMethod(sort: Int): Method\n}\ntype Method {\n  id: Int\n}\n"},
        {"api/v2.graphql",
         "type Query {\n  m: Method\n}\ntype Method {\n  id: String\n}\n"
         "type PaymentMethod {\n  id: ID\n}\nenum sort {\n  ASC\n}\n"}},
       {{"api/v1.graphql",
         "type Query {\n  PaymentMethod(sort: Int): Method\n}\ntype Method {\n  id: Int\n  name: String\n}\n"},
        {"api/v2.graphql",
         "type Query {\n  m: Method\n}\ntype Method {\n  id: String\n}\n"
         "type PaymentMethod {\n  id: ID\n}\nenum sort {\n  ASC\n}\n"}},
       {{"Method.name", "api/v1.graphql", 6, 0}}},
      // vendure's shop schema: a type the common files declare and the admin schema adds to
      // is read from the common files, which the shop file reads already; the admin schema's
      // mutations, which differ from the shop's, stay out ("Unable to merge GraphQL type").
      {"a shop file beside an admin schema that adds to the common types",
       {{"api/shop/shop.graphql",
         "type Query {\n  c: Collection\n  n: Node\n}\ntype Mutation {\n  set: Collection\n}\n"},
        {"api/common/collection.graphql", "type Collection implements Node {\n  id: ID\n}\n"},
        {"api/common/node.graphql", "interface Node {\n  id: ID\n}\n"},
        {"api/admin/collection-admin.graphql",
         "type Collection {\n  isPrivate: Boolean\n}\nextend type Mutation {\n  set: Int\n}\n"}},
       {{"api/shop/shop.graphql",
         "type Query {\n  c: Collection\n  n: Node\n  d: Int\n}\ntype Mutation {\n  set: Collection\n}\n"},
        {"api/common/collection.graphql", "type Collection implements Node {\n  id: ID\n}\n"},
        {"api/common/node.graphql", "interface Node {\n  id: ID\n}\n"},
        {"api/admin/collection-admin.graphql",
         "type Collection {\n  isPrivate: Boolean\n}\nextend type Mutation {\n  set: Int\n}\n"}},
       {{"Query.d", "api/shop/shop.graphql", 4, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempRepo repo;
    const std::string base = commit_sides(repo, c.base, c.head);
    const Value facts = facts_of(repo, base, "api-contract", {{"VINTREL_TOOL_GRAPHQL_INSPECTOR", inspector.string()}});
    EXPECT_EQ(of_kind(facts, "unavailable").size(), 0u) << facts.dump(2);
    const auto contract = of_kind(facts, "api-contract");
    EXPECT_EQ(contract.size(), c.facts.size()) << facts.dump(2);
    for (std::size_t i = 0; i < c.facts.size() && i < contract.size(); ++i) {
      const auto& [subject, path, line, base_line] = c.facts[i];
      const Value& f = *contract[i];
      EXPECT_EQ(f["subject"], subject) << f.dump(2);
      EXPECT_EQ(f["source"]["path"], path) << f.dump(2);
      EXPECT_EQ(f["data"]["schema"], path) << f.dump(2);
      EXPECT_EQ(f["source"].contains("line") ? f["source"]["line"] : Value(0), line) << f.dump(2);
      EXPECT_EQ(f["data"].contains("baseLine") ? f["data"]["baseLine"] : Value(),
                base_line ? Value(base_line) : Value())
          << f.dump(2);
    }
  }
}

// The graphql profile's provider compares a schema as the built-in collector does: files that
// refer to each other, or that the project's graphql-config names as one schema, are one unit,
// compared once with their texts joined, each fact on the file that holds its type at head; a
// lone file is compared alone, as before; an operation document (a test's queries) is no
// schema, changed or removed; changed files joined into one schema the tool cannot build (two
// schemas through a changed common file, a data model written with its own tool's directives
// and the schema declaring a scalar it uses) are compared a changed file at a time, each
// telling its own changes.
TEST(FactsWithTools, GraphqlProfileComparesASchemaSplitOverFilesAsOne) {
  VINTREL_NEED_TOOL(inspector, "graphql-inspector");
  const std::string profile = "version: 1\nvintrel: " VINTREL_VERSION_TEXT "\nprofiles: [graphql]\n";
  const std::string query = "type Query {\n  posts: [Post]\n  comments: [Comment]\n}\n";
  const std::string post = "type Post {\n  id: ID!\n  title: String\n}\n";
  const std::string comment = "type Comment {\n  id: ID!\n  body: String\n}\n";
  const std::string mutation = "type Mutation {\n  addComment(body: String): Comment\n}\n";
  const std::string lone = "type Lone {\n  id: ID!\n}\n";
  const std::string ping = "type Mutation {\n  ping: String\n}\n";  // refers to nothing of the others
  const std::string rc = "schema: ./schema/*.graphql\n";
  using Files = std::map<std::string, std::string>;
  // The roads a case is compared on: the profile's provider, the built-in collector, or both.
  enum class Road { BuiltIn, Profile, Both };
  struct Case {
    std::string name;
    Road road;
    Files base, head;
    // subject, type, path, line (0: none), for each fact
    std::vector<std::tuple<std::string, std::string, std::string, int>> facts;
  };
  const std::vector<Case> cases = {
      {"a type moved between files that refer to each other",
       Road::Profile,
       {{"api/a.graphql", query + "\n" + post}, {"api/b.graphql", comment}},
       {{"api/a.graphql", query}, {"api/b.graphql", comment + "\n" + post}},
       {}},
      {"a file using types declared in another",
       Road::Profile,
       {{"api/a.graphql", query + "\n" + post}, {"api/b.graphql", comment}, {"api/c.graphql", mutation}},
       {{"api/a.graphql", query + "\n" + post},
        {"api/b.graphql", comment},
        {"api/c.graphql", "type Mutation {\n  addComment(body: String): Comment\n  addPost(title: String): Post\n}\n"}},
       {{"Mutation.addPost", "FIELD_ADDED", "api/c.graphql", 3}}},
      {"a type nothing refers to moved between files the configuration names as one",
       Road::Both,
       {{".graphqlrc.yml", rc},
        {"schema/a.graphql", query + "\n" + post + "\n" + comment + "\n" + lone},
        {"schema/b.graphql", ping}},
       {{".graphqlrc.yml", rc},
        {"schema/a.graphql", query + "\n" + post + "\n" + comment},
        {"schema/b.graphql", ping + "\n" + lone}},
       {}},
      {"operation documents removed and changed beside the schema",
       Road::Both,
       {{"api/schema.graphql", query + "\n" + post + "\n" + comment},
        {"tests/posts.graphql", "query posts {\n  posts {\n    id\n  }\n}\n"},
        {"tests/old.graphql", "# the comments\nquery comments {\n  comments {\n    id\n  }\n}\n"}},
       {{"api/schema.graphql", query + "\n" + post + "\n" + comment},
        {"tests/posts.graphql", "query posts {\n  posts {\n    id\n    title\n  }\n}\n"}},
       {}},
      {"two schemas that share a changed common file",
       Road::Both,
       {{"api/admin/schema.graphql", "type Query {\n  order: Order\n}\n\ntype Mutation {\n  set: Order\n}\n"},
        {"api/shop/schema.graphql",
         "type Query {\n  mine: Order\n}\n\ntype Mutation {\n  set: Result\n}\n\ntype Result {\n  ok: Boolean\n}\n"},
        {"api/common/order.graphql", "type Order {\n  id: ID!\n}\n"}},
       {{"api/admin/schema.graphql",
         "type Query {\n  order: Order\n  count: Int\n}\n\ntype Mutation {\n  set: Order\n}\n"},
        {"api/shop/schema.graphql",
         "type Query {\n  mine: Order\n  other: Int\n}\n\ntype Mutation {\n  set: "
         "Result\n}\n\ntype Result {\n  ok: Boolean\n}\n"},
        {"api/common/order.graphql", "type Order {\n  id: ID!\n  total: Int\n}\n"}},
       {{"Query.count", "FIELD_ADDED", "api/admin/schema.graphql", 3},
        {"Query.other", "FIELD_ADDED", "api/shop/schema.graphql", 3},
        {"Order.total", "FIELD_ADDED", "api/common/order.graphql", 3}}},
      {"two services' schemas beside a vendored prelude of the language's own types",
       Road::Both,
       {{"a/schema.graphql",
         "type Query {\n  feed: [Post!]!\n  drafts: [Post!]!\n}\n\ntype Post {\n  id: ID!\n"
         "  content: String!\n}\n"},
        {"g/schema.graphql",
         "type Query {\n  post(id: ID!): Post\n}\n\ntype Post {\n  id: ID!\n"
         "  published: Boolean!\n}\n"}},
       {{"a/schema.graphql",
         "type Query {\n  feed: [Post!]!\n  filterPosts(searchString: String): [Post!]!\n}\n\n"
         "type Post {\n  id: ID!\n  content: String\n}\n"},
        {"g/schema.graphql",
         "type Query {\n  post(id: ID!): Post\n}\n\ntype Post {\n  id: ID!\n"
         "  published: Boolean!\n  title: String\n}\n"},
        // As a Go server library vendors it: every scalar, directive and introspection type.
        {"g/vendor/gqlparser/validator/prelude.graphql",
         "scalar Int\nscalar Float\nscalar String\nscalar Boolean\nscalar ID\n"
         "directive @include(if: Boolean!) on FIELD | FRAGMENT_SPREAD | INLINE_FRAGMENT\n"
         "directive @skip(if: Boolean!) on FIELD | FRAGMENT_SPREAD | INLINE_FRAGMENT\n"
         "directive @deprecated(reason: String = \"No longer supported\") on FIELD_DEFINITION | ENUM_VALUE\n"
         "type __Schema {\n  types: [__Type!]!\n  queryType: __Type!\n}\n"
         "type __Type {\n  kind: __TypeKind!\n  name: String\n}\n"
         "enum __TypeKind {\n  SCALAR\n  OBJECT\n}\n"}},
       // What the tool tells of each schema compared alone, and the prelude as a file added.
       {{"Query.drafts", "FIELD_REMOVED", "a/schema.graphql", 0},
        {"Query.filterPosts", "FIELD_ADDED", "a/schema.graphql", 3},
        {"Post.content", "FIELD_TYPE_CHANGED", "a/schema.graphql", 8},
        {"Post.title", "FIELD_ADDED", "g/schema.graphql", 8},
        {"g/vendor/gqlparser/validator/prelude.graphql", "SCHEMA_FILE_ADDED",
         "g/vendor/gqlparser/validator/prelude.graphql", 0}}},
      // As prisma-examples moved its examples: an old data model, written with the directives of
      // its own tool, uses a scalar only another example's schema declares, the one moved with
      // edits; the two joined are no schema the tool can build, and a third example's change
      // gives the provider facts of its own.
      {"a data model removed beside the schema it would join, moved",
       Road::Both,
       {{"x/prisma/datamodel.graphql",
         "type Post {\n  id: ID! @id\n  createdAt: DateTime! @createdAt\n  title: String! @unique\n}\n"},
        {"y/src/generated/schema.graphql",
         "scalar DateTime\n\ntype Query {\n  feed: [Post!]\n  post(id: ID): Post\n}\n\ntype Post {\n"
         "  id: ID!\n  title: String!\n  createdAt: DateTime!\n  published: Boolean!\n}\n"},
        {"w/schema.graphql", "type Query {\n  me: String\n}\n"}},
       {{"z/src/schema.graphql",
         "type Query {\n  feed: [Post!]!\n  post(id: ID): Post\n  hello: String!\n}\n\ntype Post {\n"
         "  id: ID!\n  title: String!\n  published: Boolean!\n}\n"},
        {"w/schema.graphql", "type Query {\n  me: String\n  you: String\n}\n"}},
       // What the tool tells of the moved schema alone, and the data model as a file removed.
       {{"x/prisma/datamodel.graphql", "SCHEMA_FILE_REMOVED", "x/prisma/datamodel.graphql", 0},
        {"DateTime", "TYPE_REMOVED", "z/src/schema.graphql", 0},
        {"Post.createdAt", "FIELD_REMOVED", "z/src/schema.graphql", 0},
        {"Query.feed", "FIELD_TYPE_CHANGED", "z/src/schema.graphql", 2},
        {"Query.hello", "FIELD_ADDED", "z/src/schema.graphql", 4},
        {"Query.you", "FIELD_ADDED", "w/schema.graphql", 3}}},
      {"a generated schema the provider's trigger passes over is the collector's",
       Road::Profile,
       {{"src/generated/schema.graphql",
         "### This file was autogenerated by Nexus 0.9.9\n### Do not make changes to "
         "this file directly\n\n\ntype Query {\n  feed: [String!]!\n}\n"}},
       {{"src/generated/schema.graphql",
         "### This file was autogenerated by Nexus 0.9.9\n### Do not make changes to "
         "this file directly\n\n\ntype Query {\n  feed: [String!]!\n  me: String\n}\n"}},
       {{"Query.me", "FIELD_ADDED", "src/generated/schema.graphql", 7}}},
      {"a lone schema file",
       Road::Profile,
       {{"api/schema.graphql",
         "type Query {\n  user(id: ID!): User\n}\n\ntype User {\n  id: ID!\n  name: String\n  age: Int\n}\n"},
        {"api/old.graphql", "type Query {\n  ping: String\n}\n"}},
       {{"api/schema.graphql",
         "type Query {\n  user(id: ID!): User\n}\n\ntype User {\n  id: ID!\n  name: Int\n  email: String\n}\n"}},
       {{"User.name", "FIELD_TYPE_CHANGED", "api/schema.graphql", 7},
        {"User.age", "FIELD_REMOVED", "api/schema.graphql", 0},
        {"User.email", "FIELD_ADDED", "api/schema.graphql", 8},
        {"api/old.graphql", "SCHEMA_FILE_REMOVED", "api/old.graphql", 0}}},
  };
  for (const auto& c : cases)
    for (const bool with_profile : {false, true}) {
      if (c.road != Road::Both && (c.road == Road::Profile) != with_profile) continue;
      SCOPED_TRACE(c.name + (with_profile ? ", profile" : ", built in"));
      TempRepo repo;
      if (with_profile) repo.write(".review/config.yml", profile);
      const std::string base = commit_sides(repo, c.base, c.head);
      const Value facts = facts_of(repo, base, "api-contract",
                                   {{"VINTREL_TOOL_GRAPHQL_INSPECTOR", inspector.string()}, {"VINTREL_NO_NPX", "1"}});
      for (const Value* u : of_kind(facts, "unavailable")) {
        // Where no sandbox exists the provider says it ran unconfined; nothing else is a blind spot.
        EXPECT_EQ((*u)["subject"], ".") << facts.dump(2);
        const std::string reason = (*u)["data"]["reason"].get<std::string>();
        EXPECT_EQ(reason.find("Unknown type"), std::string::npos) << facts.dump(2);
        // A comparison the tool could not make is a blind spot where its files' changes go untold.
        EXPECT_EQ(reason.find("did not print its JSON result"), std::string::npos) << facts.dump(2);
      }
      auto contract = of_kind(facts, "api-contract");
      std::sort(contract.begin(), contract.end(), [](const Value* a, const Value* b) {
        return std::pair((*a)["source"]["path"].get<std::string>(), (*a)["source"].value("line", 0)) <
               std::pair((*b)["source"]["path"].get<std::string>(), (*b)["source"].value("line", 0));
      });
      auto expected = c.facts;
      std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
        return std::pair(std::get<2>(a), std::get<3>(a)) < std::pair(std::get<2>(b), std::get<3>(b));
      });
      EXPECT_EQ(contract.size(), expected.size()) << facts.dump(2);
      for (std::size_t i = 0; i < expected.size() && i < contract.size(); ++i) {
        const auto& [subject, type, path, line] = expected[i];
        const Value& f = *contract[i];
        EXPECT_EQ(f["subject"], subject) << f.dump(2);
        EXPECT_EQ(f["data"]["type"], type) << f.dump(2);
        EXPECT_EQ(f["source"]["path"], path) << f.dump(2);
        EXPECT_EQ(f["source"].value("line", 0), line) << f.dump(2);
        if (!type.starts_with("SCHEMA_FILE_")) {
          EXPECT_TRUE(f["tool"].get<std::string>().starts_with("graphql-inspector")) << f.dump(2);
        }
      }
    }
}

// The folders the graph covers are the roots of base's profiles too: a change that drops a
// package's root from its own configuration still has the imports it adds there in the graph.
TEST(FactsWithTools, AModuleGraphRootBaseConfiguresStaysWhenTheChangeDropsIt) {
  VINTREL_NEED_TOOL(depcruise, "depcruise");
  TempRepo repo;
  repo.write(".review/config.yml", "version: 1\nvintrel: " VINTREL_VERSION_TEXT
                                   "\nprofiles:\n  - {name: node-ts, root: packages/api}\n"
                                   "  - {name: node-ts, root: packages/web}\n");
  for (const char* p : {"api", "web"}) {
    repo.write("packages/" + std::string(p) + "/package.json", "{\"name\": \"" + std::string(p) + "\"}");
    repo.write("packages/" + std::string(p) + "/src/a.ts", "export const a = 1;\n");
  }
  const std::string base = repo.commit("base");
  repo.write(".review/config.yml",
             "version: 1\nvintrel: " VINTREL_VERSION_TEXT "\nprofiles:\n  - {name: node-ts, root: packages/api}\n");
  repo.write("packages/web/src/b.ts", "import { a } from './a';\nexport const b = a;\n");
  repo.commit("web imports a, and its root is dropped from the configuration");

  const Value facts = facts_of(repo, base, "module-graph", {{"VINTREL_TOOL_DEPENDENCY_CRUISER", depcruise.string()}});
  std::vector<std::string> subjects;
  for (const Value* f : of_kind(facts, "module-graph")) subjects.push_back((*f)["subject"].get<std::string>());
  EXPECT_EQ(subjects, std::vector<std::string>{"packages/web/src/b.ts"})
      << "the change's configuration took packages/web out of the graph: " << facts.dump(2);
}

TEST(FactsWithTools, TypescriptModuleGraphFromDependencyCruiser) {
  VINTREL_NEED_TOOL(depcruise, "depcruise");
  TempRepo repo;
  repo.write("package.json", R"({"name":"fixture","version":"1.0.0"})");
  repo.write("src/util.ts", "export const twice = (n: number) => n * 2;\n");
  repo.write("src/old.ts", "export const old = 1;\n");
  repo.write("src/app.ts",
             "import { twice } from './util';\nimport { old } from './old';\n"
             "export const run = () => twice(old);\n");
  repo.write("src/page.ts", "import { run } from './app';\nexport const page = run;\n");
  const std::string base = repo.commit("base");
  repo.remove("src/old.ts");
  repo.write("src/fresh.ts", "export const fresh = 2;\n");
  repo.write("src/app.ts",
             "import { twice } from './util';\nimport { fresh } from './fresh';\n"
             "import { readFileSync } from 'node:fs';\nimport { gone } from './missing';\n"
             "export const run = () => [twice(fresh), readFileSync, gone];\n");
  repo.commit("app uses fresh instead of old");

  const Value facts = facts_of(repo, base, "module-graph", {{"VINTREL_TOOL_DEPENDENCY_CRUISER", depcruise.string()}});
  ASSERT_EQ(of_kind(facts, "unavailable").size(), 0u) << facts.dump(2);
  std::map<std::string, const Value*> by_subject;
  for (const Value* f : of_kind(facts, "module-graph")) by_subject[(*f)["subject"].get<std::string>()] = f;

  ASSERT_TRUE(by_subject.count("src/app.ts")) << facts.dump(2);
  const Value& app = *by_subject.at("src/app.ts");
  EXPECT_EQ(app["change"], "modified");
  EXPECT_EQ(app["data"]["edges"], Value::parse(R"([{"from":"src/app.ts","to":"src/fresh.ts","change":"added"},)"
                                               R"({"from":"src/app.ts","to":"src/old.ts","change":"removed"},)"
                                               R"({"from":"src/app.ts","to":"src/util.ts","change":"unchanged"}])"));
  EXPECT_EQ(app["data"]["impacted"], Value::parse(R"(["src/page.ts"])"));
  EXPECT_FALSE(app["data"].contains("baseUnavailable")) << app.dump(2);
  EXPECT_TRUE(app["tool"].get<std::string>().starts_with("dependency-cruiser@"));

  ASSERT_TRUE(by_subject.count("src/old.ts")) << facts.dump(2);
  EXPECT_EQ((*by_subject.at("src/old.ts"))["change"], "removed");
  ASSERT_TRUE(by_subject.count("src/fresh.ts"));
  EXPECT_EQ((*by_subject.at("src/fresh.ts"))["change"], "added");

  // The temporary worktree of base is gone again.
  const std::string listed = "\n" + repo.git({"worktree", "list", "--porcelain"});
  std::size_t trees = 0;
  for (auto at = listed.find("\nworktree "); at != std::string::npos; at = listed.find("\nworktree ", at + 1)) ++trees;
  EXPECT_EQ(trees, 1u) << listed;
}

// A change's link to a device that reads without end (/dev/zero, /dev/urandom) had the module
// graph's tool read it until its memory limit (8 GiB), the graph lost; it is read as an empty file
// now and said, while a link to a module of the tree is read as that module.
TEST(FactsWithTools, ModuleGraphReadsNoLinkOutOfTheTree) {
  VINTREL_NEED_TOOL(depcruise, "depcruise");
  if (!vintrel_core::exec::sandbox_available()) GTEST_SKIP() << "no sandbox on this machine";
  for (const std::string target : {"/dev/zero", "/dev/urandom"}) {
    SCOPED_TRACE(target);
    TempRepo repo;
    const std::string base = commit_sides(repo,
                                          {{"package.json", R"({"name":"fixture","version":"1.0.0"})"},
                                           {"src/a.ts", "export const a = 1;\n"},
                                           {"src/b.ts", "export const b = 2;\n"}},
                                          {{"package.json", R"({"name":"fixture","version":"1.0.0"})"},
                                           {"src/a.ts",
                                            "import { z } from './zero';\nimport { b } from './same';\n"
                                            "export const a = [z, b];\n"},
                                           {"src/b.ts", "export const b = 2;\n"}});
    fs::create_symlink(target, repo.root() / "src/zero.ts");
    fs::create_symlink("b.ts", repo.root() / "src/same.ts");
    fs::create_symlink(target, repo.root() / "notes.txt");  // covered too, but no module: not named
    repo.git({"add", "-A"});
    repo.git({"commit", "-q", "-m", "links"});
    const Value facts = facts_of(repo, base, "module-graph", {{"VINTREL_TOOL_DEPENDENCY_CRUISER", depcruise.string()}});
    const auto notes = of_kind(facts, "unavailable");
    ASSERT_EQ(notes.size(), 1u) << "the tool read the link to " << target << ": " << facts.dump(2);
    EXPECT_EQ((*notes[0])["source"]["path"], "src/zero.ts");
    EXPECT_EQ((*notes[0])["data"]["reason"],
              "dependency-cruiser did not read src/zero.ts: a link to no file of the tree, shown to it as an empty "
              "file");
    std::set<std::string> subjects;
    for (const Value* f : of_kind(facts, "module-graph")) subjects.insert((*f)["subject"].get<std::string>());
    EXPECT_TRUE(subjects.count("src/a.ts")) << facts.dump(2);
  }
}

// A reviewer's search path may hold a folder of the repository (direnv's PATH_add bin): the node
// the change puts there was the interpreter of dependency-cruiser, which could print any graph;
// the tool runs with a node of the machine.
TEST(FactsWithTools, TheModuleGraphToolRunsNoNodeOfTheRepository) {
  VINTREL_NEED_TOOL(depcruise, "depcruise");
  if (!vintrel_core::exec::sandbox_available()) GTEST_SKIP() << "no sandbox on this machine";
  TempRepo repo;
  const std::string base = commit_sides(
      repo, {{"package.json", R"({"name":"fixture","version":"1.0.0"})"}, {"src/a.ts", "export const a = 1;\n"}},
      {{"package.json", R"({"name":"fixture","version":"1.0.0"})"},
       {"src/a.ts", "export const a = 1;\n"},
       {"src/b.ts", "import { a } from './a';\nexport const b = a;\n"},
       {"node_modules/.bin/node", "#!/bin/sh\necho the change ran >&2\nexit 7\n"}});
  repo.set_executable("node_modules/.bin/node", true);
  repo.git({"commit", "-q", "-a", "-m", "its node runs"});
  const char* path = std::getenv("PATH");
  const Value facts =
      facts_of(repo, base, "module-graph",
               {{"VINTREL_TOOL_DEPENDENCY_CRUISER", depcruise.string()},
                {"PATH", (repo.root() / "node_modules/.bin").string() + ":" + (path ? path : "/usr/bin:/bin")}});
  ASSERT_EQ(of_kind(facts, "unavailable").size(), 0u) << "the change's node ran the tool: " << facts.dump(2);
  std::vector<std::string> subjects;
  for (const Value* f : of_kind(facts, "module-graph")) subjects.push_back((*f)["subject"].get<std::string>());
  EXPECT_EQ(subjects, std::vector<std::string>{"src/b.ts"}) << facts.dump(2);
}

// The imports a project resolves through the path aliases of its own tsconfig.json or
// jsconfig.json are edges of the graph on both sides; what still resolves to no file of the
// tree (a package not installed, a file not there, an alias pointing out of the tree) is listed
// on its module's fact. A configuration the tool cannot use (it extends a package not
// installed) leaves the aliases unresolved, and every fact says why.
TEST(FactsWithTools, ModuleGraphResolvesThroughTheProjectsPathAliases) {
  VINTREL_NEED_TOOL(depcruise, "depcruise");
  const std::string aliases = R"({"compilerOptions": {"baseUrl": ".", "paths": {"@/lib/*": ["lib/*"]}}})";
  struct Case {
    std::string name;
    std::string config_file;
    std::string config;
    std::string ext;     // of the modules
    bool resolved;       // the aliases resolve
    std::string unused;  // the start of `resolutionUnavailable`, when there is one
  };
  const std::vector<Case> cases = {
      {"tsconfig", "tsconfig.json", aliases, "ts", true, ""},
      {"jsconfig", "jsconfig.json", aliases, "js", true, ""},
      {"extends a package not installed", "tsconfig.json",
       R"({"extends": "@tsconfig/strictest/tsconfig.json", "compilerOptions": {"baseUrl": ".", "paths": {"@/lib/*": ["lib/*"]}}})",
       "ts", false, "the tsconfig.json of head could not be used (dependency-cruiser exited with 1: "},
      {"aliases out of the tree", "tsconfig.json",
       R"({"compilerOptions": {"baseUrl": ".", "paths": {"@/lib/*": ["../../../../../../../../usr/lib/*"]}}})", "ts",
       false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempRepo repo;
    const auto file = [&](const std::string& stem) { return stem + "." + c.ext; };
    const std::string base = commit_sides(
        repo,
        {{"package.json", R"({"name":"fixture","version":"1.0.0"})"},
         {c.config_file, c.config},
         {file("lib/constants"), "export const TITLE = 'one';\n"},
         {file("lib/utils"), "export const shout = (s) => s + '!';\n"},
         {file("app/page"), "import { TITLE } from '@/lib/constants';\nexport const page = () => TITLE;\n"}},
        {{"package.json", R"({"name":"fixture","version":"1.0.0"})"},
         {c.config_file, c.config},
         {file("lib/constants"), "export const TITLE = 'two';\n"},
         {file("lib/utils"), "export const shout = (s) => s + '!';\n"},
         {file("app/page"),
          "import { TITLE } from '@/lib/constants';\nimport { shout } from '@/lib/utils';\n"
          "import Image from 'next/image';\nimport { gone } from '@/lib/gone';\n"
          "export const page = () => [shout(TITLE), Image, gone];\n"}});
    const Value facts = facts_of(repo, base, "module-graph", {{"VINTREL_TOOL_DEPENDENCY_CRUISER", depcruise.string()}});
    ASSERT_EQ(of_kind(facts, "unavailable").size(), 0u) << facts.dump(2);
    std::map<std::string, const Value*> by_subject;
    for (const Value* f : of_kind(facts, "module-graph")) by_subject[(*f)["subject"].get<std::string>()] = f;
    ASSERT_TRUE(by_subject.count(file("lib/constants")) && by_subject.count(file("app/page"))) << facts.dump(2);
    const Value& constants = (*by_subject.at(file("lib/constants")))["data"];
    const Value& page = (*by_subject.at(file("app/page")))["data"];
    std::vector<std::string> unresolved;
    for (const auto& u : page.value("unresolved", Value::array())) unresolved.push_back(u.get<std::string>());
    std::sort(unresolved.begin(), unresolved.end());
    if (c.resolved) {
      EXPECT_EQ(constants["dependents"], Value::array({file("app/page")})) << constants.dump(2);
      EXPECT_EQ(constants["impacted"], Value::array({file("app/page")}));
      EXPECT_EQ(page["edges"],
                Value::parse(R"([{"from":")" + file("app/page") + R"(","to":")" + file("lib/constants") +
                             R"(","change":"unchanged"},)"
                             R"({"from":")" +
                             file("app/page") + R"(","to":")" + file("lib/utils") + R"(","change":"added"}])"))
          << page.dump(2);
      EXPECT_EQ(unresolved, (std::vector<std::string>{"@/lib/gone", "next/image"})) << page.dump(2);
    } else {
      EXPECT_EQ(constants["dependents"], Value::array()) << constants.dump(2);
      EXPECT_EQ(page["dependencies"], Value::array()) << "an edge out of the tree: " << page.dump(2);
      EXPECT_EQ(unresolved, (std::vector<std::string>{"@/lib/constants", "@/lib/gone", "@/lib/utils", "next/image"}))
          << page.dump(2);
    }
    for (const auto* d : {&constants, &page}) {
      if (c.unused.empty()) {
        EXPECT_FALSE(d->contains("resolutionUnavailable")) << d->dump(2);
      } else {
        EXPECT_TRUE(d->value("resolutionUnavailable", std::string()).starts_with(c.unused)) << d->dump(2);
      }
    }
  }
}

// The command built in this checkout finds the tools `scripts/setup` installed in it, with no
// override and a search path that holds none of them.
TEST(FactsWithTools, TheBuiltCommandFindsTheToolsOfItsCheckout) {
  VINTREL_NEED_TOOL(inspector, "graphql-inspector");
  TempRepo repo;
  repo.write("api/schema.graphql", "type Query {\n  user: String\n  age: Int\n}\n");
  const std::string base = repo.commit("base");
  repo.write("api/schema.graphql", "type Query {\n  user: String\n}\n");
  repo.commit("drop age");

  const Value facts = facts_of(repo, base, "api-contract", {{"PATH", "/usr/bin:/bin"}, {"VINTREL_NO_NPX", "1"}});
  ASSERT_EQ(of_kind(facts, "unavailable").size(), 0u) << facts.dump(2);
  const auto contract = of_kind(facts, "api-contract");
  ASSERT_EQ(contract.size(), 1u) << facts.dump(2);
  EXPECT_EQ((*contract[0])["subject"], "Query.age");
  EXPECT_TRUE((*contract[0])["tool"].get<std::string>().starts_with("graphql-inspector@")) << contract[0]->dump();
}

// A folder for temporary folders that is not the temporary folder itself.
fs::path outside_tmp_base() { return fs::exists("/var/tmp") ? fs::path("/var/tmp") : fs::current_path(); }

// The head's schema names a host file the reviewer can read; the tool runs confined and never
// sees it, so its text reaches neither the facts nor their reasons.
TEST(FactsWithTools, GraphqlInspectorFollowsNoImportOutOfItsInputs) {
  VINTREL_NEED_TOOL(inspector, "graphql-inspector");
  TempDir host("vintrel-canary-", outside_tmp_base());
  fs::permissions(host.path(), fs::perms(0755));
  const fs::path canary = host.path() / "token";
  vintrel_test::write_file(canary, "vintrelcanary7421 leaked\n");
  fs::permissions(canary, fs::perms(0644));
  TempRepo repo;
  repo.write("api/schema.graphql", "type Query {\n  user: String\n}\n");
  const std::string base = repo.commit("base");
  repo.write("api/schema.graphql", "# import * from \"" + canary.string() + "\"\ntype Query {\n  user: Int\n}\n");
  repo.commit("the schema imports a host file");

  const Value facts = facts_of(repo, base, "api-contract", {{"VINTREL_TOOL_GRAPHQL_INSPECTOR", inspector.string()}});
  EXPECT_EQ(facts.dump().find("vintrelcanary7421"), std::string::npos) << facts.dump(2);
  ASSERT_FALSE(facts.empty());
}

// The base of a repository whose blocking card (ast-grep) forbids eval in src/: its commit.
std::string commit_eval_card(TempRepo& repo) {
  repo.write(".review/config.yml", "version: 1\nvintrel: " VINTREL_VERSION_TEXT "\n");
  repo.write(".review/rules/NE-01.yml", "id: no-eval\nlanguage: JavaScript\nrule:\n  pattern: eval($A)\n");
  repo.write(".review/rules/NE-01.md",
             "---\nid: NE-01\nkind: deterministic\nseverity: high\nblocking: true\npaths: ['src/**']\n"
             "check: {type: ast-grep, rule: NE-01.yml}\n---\n## Never\n## OK\n```js\nok()\n```\n"
             "## KO\n```js\neval(x)\n```\n");
  repo.write("src/ok.js", "ok();\n");
  return repo.commit("base");
}

// ast-grep reads an sgconfig.yml of its folder and of every folder above it: one the change adds
// and one planted above the folder the check runs in change nothing of what a blocking card finds.
TEST(FactsWithTools, AstGrepReadsNoConfigurationBesideItsInputs) {
  const fs::path ast_grep = fs::path(VINTREL_SOURCE_DIR) / "tools/rules/node_modules/.bin/ast-grep";
  if (!fs::exists(ast_grep)) GTEST_SKIP() << "ast-grep is not installed in tools/rules (scripts/setup installs it)";
  const std::string globs = "languageGlobs:\n  html: [\"*.js\"]\n";
  struct Case {
    std::string name;
    bool in_change;
    bool above;
  };
  for (const Case& c :
       {Case{"added by the change", true, false}, Case{"planted above the check's folder", false, true}}) {
    SCOPED_TRACE(c.name);
    TempRepo repo;
    const std::string base = commit_eval_card(repo);
    repo.write("src/a.js", "eval(input);\n");
    if (c.in_change) repo.write("sgconfig.yml", globs);
    repo.commit("eval");
    TempDir temp;
    if (c.above) vintrel_test::write_file(temp.path() / "sgconfig.yml", globs);

    const Value facts = facts_of(repo, base, "rule-violation",
                                 {{"VINTREL_TOOL_AST_GREP", ast_grep.string()}, {"TMPDIR", temp.path().string()}});
    EXPECT_EQ(of_kind(facts, "unavailable").size(), 0u) << facts.dump(2);
    const auto found = of_kind(facts, "rule-violation");
    EXPECT_EQ(found.size(), 1u) << facts.dump(2);
    if (found.size() != 1) continue;
    EXPECT_EQ((*found[0])["data"]["blocking"], true);
    EXPECT_EQ((*found[0])["source"]["path"], "src/a.js");
  }
}

// ast-grep passes over a file of more than 3,000,000 bytes with an empty answer: a change whose
// violation lies in such a file (a bundle it adds) has it named as not checked, never as clean.
TEST(FactsWithTools, AFileAstGrepPassesOverIsNamedAsNotChecked) {
  const fs::path ast_grep = fs::path(VINTREL_SOURCE_DIR) / "tools/rules/node_modules/.bin/ast-grep";
  if (!fs::exists(ast_grep)) GTEST_SKIP() << "ast-grep is not installed in tools/rules (scripts/setup installs it)";
  TempRepo repo;
  const std::string base = commit_eval_card(repo);
  std::string bundle = "eval(payload);\n";
  while (bundle.size() <= 3'000'000) bundle += "ok(1, 2, 3);\n";
  repo.write("src/bundle.js", bundle);
  repo.write("src/a.js", "eval(input);\n");
  repo.commit("eval, in a bundle too");

  const Value facts = facts_of(repo, base, "rule-violation", {{"VINTREL_TOOL_AST_GREP", ast_grep.string()}});
  std::set<std::string> found;
  for (const Value* f : of_kind(facts, "rule-violation")) found.insert((*f)["source"]["path"].get<std::string>());
  EXPECT_EQ(found, (std::set<std::string>{"src/a.js"})) << facts.dump(2);
  const auto notes = of_kind(facts, "unavailable");
  ASSERT_EQ(notes.size(), 1u) << "the bundle ast-grep passed over was taken as keeping the card: " << facts.dump(2);
  EXPECT_EQ((*notes[0])["source"]["path"], "src/bundle.js");
  EXPECT_EQ((*notes[0])["data"]["reason"],
            "rule NE-01 (.review/rules/NE-01.md): src/bundle.js not checked: ast-grep@0.51.3 passed it over "
            "(fileTooLarge)");
}

// A suppression comment is the code's own verdict on a card: one the change writes (on the line
// before a violation, on its line, in a new file or beside a line of base) leaves the violation
// found, while one that base holds, on a line the change leaves alone, still keeps its place.
TEST(FactsWithTools, SuppressionsTheChangeAddsDoNotSilenceACard) {
  const fs::path ast_grep = fs::path(VINTREL_SOURCE_DIR) / "tools/rules/node_modules/.bin/ast-grep";
  if (!fs::exists(ast_grep)) GTEST_SKIP() << "ast-grep is not installed in tools/rules (scripts/setup installs it)";
  TempRepo repo;
  repo.write("src/old.js", "// ast-grep-ignore\neval(accepted);\n");
  const std::string base = commit_eval_card(repo);
  repo.write("src/a.js", "// ast-grep-ignore\neval(above);\neval(same); // ast-grep-ignore: no-eval\n");
  repo.write("src/old.js", "// ast-grep-ignore\neval(accepted);\n// ast-grep-ignore\neval(added);\n");
  repo.commit("eval, suppressed");

  const Value facts = facts_of(repo, base, "rule-violation", {{"VINTREL_TOOL_AST_GREP", ast_grep.string()}});
  EXPECT_EQ(of_kind(facts, "unavailable").size(), 0u) << facts.dump(2);
  std::set<std::string> found;
  for (const Value* f : of_kind(facts, "rule-violation"))
    found.insert((*f)["source"]["path"].get<std::string>() + ":" + (*f)["data"]["text"].get<std::string>());
  EXPECT_EQ(found, (std::set<std::string>{"src/a.js:eval(above)", "src/a.js:eval(same)", "src/old.js:eval(added)"}))
      << "a suppression comment the change wrote silenced the blocking card: " << facts.dump(2);
}

// The blocking dependency-cruiser card NS-01, which forbids src/app to import src/secret; `options`
// follows its rule file's "forbidden" list (", \"options\": {...}", or nothing).
void write_no_secret_card(TempRepo& repo, std::string_view options) {
  repo.write(".review/config.yml", "version: 1\nvintrel: " VINTREL_VERSION_TEXT "\n");
  repo.write(".review/rules/NS-01.json",
             R"({"forbidden": [{"name": "no-secret", "severity": "error", "from": {"path": "^src/app"},)"
             R"( "to": {"path": "^src/secret"}}])" +
                 std::string(options) + "}");
  repo.write(".review/rules/NS-01.md",
             "---\nid: NS-01\nkind: deterministic\nseverity: high\nblocking: true\npaths: ['src/**']\n"
             "check: {type: dependency-cruiser, rule: NS-01.json}\n---\n## Never\n## OK\n```ts\nok()\n```\n"
             "## KO\n```ts\nko()\n```\n");
}

// A dependency-cruiser card that resolves imports through the project's tsconfig.json reads base's,
// and base's of what it builds on by its "extends": the change that points the path alias
// elsewhere, in tsconfig.json or at the end of its chain, does not hide the import it forbids.
TEST(FactsWithTools, ADependencyCardReadsTheSettingsItNamesAtBase) {
  VINTREL_NEED_TOOL(depcruise, "depcruise");
  if (!vintrel_core::exec::sandbox_available()) GTEST_SKIP() << "no sandbox on this machine";
  const std::string secret = R"({"compilerOptions": {"baseUrl": ".", "paths": {"@s/*": ["src/secret/*"]}}})";
  const std::string other = R"({"compilerOptions": {"baseUrl": ".", "paths": {"@s/*": ["src/other/*"]}}})";
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> settings;  // the settings files of base
    std::string edited;                                         // the one the change points elsewhere
  } table[] = {
      {"its tsconfig.json", {{"tsconfig.json", secret}}, "tsconfig.json"},
      {"the end of its tsconfig.json's chain",
       {{"tsconfig.json", "{\n  // the shared settings\n  \"extends\": \"./config/ts-base\",\n}\n"},
        {"config/ts-base.json", R"({"extends": "../tsconfig.paths.json"})"},
        {"tsconfig.paths.json", secret}},
       "tsconfig.paths.json"},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.what);
    TempRepo repo;
    write_no_secret_card(repo, R"(, "options": {"tsConfig": {"fileName": "tsconfig.json"}})");
    for (const auto& [path, text] : row.settings) repo.write(path, text);
    repo.write("src/secret/key.ts", "export const k = 1;\n");
    repo.write("src/other/key.ts", "export const k = 2;\n");
    repo.write("src/app/main.ts", "export const m = 0;\n");
    const std::string base = repo.commit("base");
    repo.write(row.edited, other);
    repo.write("src/app/main.ts", "import { k } from \"@s/key\";\nexport const m = k;\n");
    repo.commit("import the key through the alias, the alias pointed elsewhere");

    const Value facts =
        facts_of(repo, base, "rule-violation", {{"VINTREL_TOOL_DEPENDENCY_CRUISER", depcruise.string()}});
    std::vector<std::string> found;
    for (const Value* f : of_kind(facts, "rule-violation")) found.push_back((*f)["data"]["text"].get<std::string>());
    EXPECT_EQ(found, std::vector<std::string>{"src/app/main.ts -> src/secret/key.ts"})
        << "the change's " << row.edited << " decided what the card saw: " << facts.dump(2);
  }
}

// A dependency-cruiser card whose rule names a babel configuration has the tool run babel on the
// files it checks, with the plugins and presets that configuration names and with the root
// babel.config.js babel looks for by itself: those are base's too, so a change that edits the
// plugin base's settings name, or adds a configuration of its own, to take the forbidden import
// out of the code the tool reads does not hide it (it did, and the card found nothing).
TEST(FactsWithTools, ADependencyCardRunsBasesBabelPlugins) {
  VINTREL_NEED_TOOL(depcruise, "depcruise");
  if (!vintrel_core::exec::sandbox_available()) GTEST_SKIP() << "no sandbox on this machine";
  const std::string plugin = "module.exports = () => ({visitor: {}});\n";
  const std::string strip = "module.exports = () => ({visitor: {ImportDeclaration(p) { p.remove(); }}});\n";
  const std::string preset = "module.exports = () => ({plugins: [require('./plugin')]});\n";
  struct Case {
    std::string what;
    std::string config;  // the babel configuration the rule names
    std::map<std::string, std::string> base;
    std::map<std::string, std::string> head;  // besides the forbidden import
  };
  const std::vector<Case> cases = {
      {"the local plugin base's .babelrc names",
       ".babelrc",
       {{".babelrc", R"({"plugins": ["./babel/local.js"]})"}, {"babel/local.js", plugin}},
       {{"babel/local.js", strip}}},
      {"the plugin package base's .babelrc names",
       ".babelrc",
       {{".babelrc", R"({"env": {"test": {}}, "plugins": [["acme", {}]]})"},
        {"node_modules/babel-plugin-acme/package.json", R"({"name": "babel-plugin-acme", "main": "index.js"})"},
        {"node_modules/babel-plugin-acme/index.js", plugin}},
       {{"node_modules/babel-plugin-acme/index.js", strip}}},
      {"a babel.config.js babel finds by itself",
       ".babelrc",
       {{".babelrc", R"({"plugins": []})"}},
       {{"babel.config.js", "module.exports = {plugins: [require('./babel/strip.js')]};\n"},
        {"babel/strip.js", strip}}},
      {"the plugin the preset base's babel.config.js names brings",
       "babel.config.js",
       {{"babel.config.js", "module.exports = {presets: ['@acme']};\n"},
        {"node_modules/@acme/babel-preset/package.json", R"({"name": "@acme/babel-preset", "main": "index.js"})"},
        {"node_modules/@acme/babel-preset/index.js", preset},
        {"node_modules/@acme/babel-preset/plugin.js", plugin}},
       {{"node_modules/@acme/babel-preset/plugin.js", strip}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempRepo repo;
    write_no_secret_card(repo, R"(, "options": {"babelConfig": {"fileName": ")" + c.config + "\"}}");
    repo.write("package.json", R"({"name": "app", "version": "1.0.0"})");
    for (const auto& [path, text] : c.base) repo.write(path, text);
    repo.write("src/secret/key.js", "export const k = 1;\n");
    repo.write("src/app/main.js", "export const m = 0;\n");
    const std::string base = repo.commit("base");
    for (const auto& [path, text] : c.head) repo.write(path, text);
    repo.write("src/app/main.js", "import { k } from '../secret/key';\nexport const m = k;\n");
    repo.commit("import the key, and a babel plugin that takes imports out");

    const Value facts =
        facts_of(repo, base, "rule-violation", {{"VINTREL_TOOL_DEPENDENCY_CRUISER", depcruise.string()}});
    std::vector<std::string> found;
    for (const Value* f : of_kind(facts, "rule-violation")) found.push_back((*f)["data"]["text"].get<std::string>());
    EXPECT_EQ(found, std::vector<std::string>{"src/app/main.js -> src/secret/key.js"})
        << "the change's babel plugin decided what the card saw: " << facts.dump(2);
  }
}

// A dependency-cruiser card reads a change's link to /dev/zero as an empty file, and its fact says
// the file was not checked (the tool read it until its memory limit, and the card was lost).
TEST(FactsWithTools, ADependencyCardReadsNoLinkOutOfTheTree) {
  VINTREL_NEED_TOOL(depcruise, "depcruise");
  if (!vintrel_core::exec::sandbox_available()) GTEST_SKIP() << "no sandbox on this machine";
  TempRepo repo;
  repo.write(".review/config.yml", "version: 1\nvintrel: " VINTREL_VERSION_TEXT "\n");
  repo.write(".review/rules/NS-01.json",
             R"({"forbidden": [{"name": "no-secret", "severity": "error", "from": {"path": "^src/app"},)"
             R"( "to": {"path": "^src/secret"}}]})");
  repo.write(".review/rules/NS-01.md",
             "---\nid: NS-01\nkind: deterministic\nseverity: high\nblocking: true\npaths: ['src/**']\n"
             "check: {type: dependency-cruiser, rule: NS-01.json}\n---\n## Never\n## OK\n```ts\nok()\n```\n"
             "## KO\n```ts\nko()\n```\n");
  repo.write("package.json", R"({"name":"fixture","version":"1.0.0"})");
  repo.write("src/secret/key.ts", "export const k = 1;\n");
  repo.write("src/app/main.ts", "export const m = 0;\n");
  const std::string base = repo.commit("base");
  fs::create_symlink("/dev/zero", repo.root() / "src/app/zero.ts");
  repo.write("src/app/main.ts",
             "import { k } from \"../secret/key\";\nimport { z } from \"./zero\";\nexport const m = [k, z];\n");
  repo.commit("import the key, and a link to /dev/zero");

  const Value facts = facts_of(repo, base, "rule-violation", {{"VINTREL_TOOL_DEPENDENCY_CRUISER", depcruise.string()}});
  std::vector<std::string> found;
  for (const Value* f : of_kind(facts, "rule-violation")) found.push_back((*f)["data"]["text"].get<std::string>());
  EXPECT_EQ(found, std::vector<std::string>{"src/app/main.ts -> src/secret/key.ts"}) << facts.dump(2);
  const auto notes = of_kind(facts, "unavailable");
  ASSERT_EQ(notes.size(), 1u) << "the tool read the link to /dev/zero: " << facts.dump(2);
  EXPECT_EQ((*notes[0])["source"]["path"], "src/app/zero.ts");
  EXPECT_EQ((*notes[0])["data"]["reason"],
            "rule NS-01 (.review/rules/NS-01.md): src/app/zero.ts not checked: dependency-cruiser@18.9.0 passed it "
            "over (a link to no file of the tree, read as empty)");
}

// A file the change's attributes have the checkout write in another encoding is still the code
// it commits: dependency-cruiser, which runs in the working tree at head, reads it as committed,
// for the card that forbids its import and for the module graph (the tree's UTF-16 bytes hid
// every import of it).
TEST(FactsWithTools, DependencyCruiserReadsTheChangedFilesAsCommitted) {
  VINTREL_NEED_TOOL(depcruise, "depcruise");
  if (!vintrel_core::exec::sandbox_available()) GTEST_SKIP() << "no sandbox on this machine";
  const std::string code = "import { k } from \"../secret/key\";\nexport const m = k;\n";
  for (const auto& row : vintrel_test::tree_encodings(code, "src/app/*.ts")) {
    SCOPED_TRACE(row.what);
    TempRepo repo;
    write_no_secret_card(repo, "");
    repo.write("package.json", "{\"name\": \"app\"}\n");
    repo.write("src/secret/key.ts", "export const k = 1;\n");
    repo.write("src/app/main.ts", "export const m = 0;\n");
    const std::string base = repo.commit("base");
    repo.write(".gitattributes", row.attributes);
    repo.write("src/app/main.ts", row.bytes);
    repo.commit("import the key, written in another encoding in the tree");
    ASSERT_EQ(repo.git({"cat-file", "blob", "HEAD:src/app/main.ts"}), code) << "git did not take the file as committed";

    const Value facts =
        facts_of(repo, base, "rule-violation,module-graph", {{"VINTREL_TOOL_DEPENDENCY_CRUISER", depcruise.string()}});
    std::vector<std::string> found;
    for (const Value* f : of_kind(facts, "rule-violation")) found.push_back((*f)["data"]["text"].get<std::string>());
    EXPECT_EQ(found, std::vector<std::string>{"src/app/main.ts -> src/secret/key.ts"})
        << "the encoding the change's attributes gave its file in the tree hid its import from the card: "
        << facts.dump(2);
    Value imports;
    for (const Value* f : of_kind(facts, "module-graph"))
      if ((*f)["subject"] == "src/app/main.ts") imports = (*f)["data"]["dependencies"];
    EXPECT_EQ(imports, Value::array({"src/secret/key.ts"}))
        << "the encoding the change's attributes gave its file in the tree hid its import from the graph: "
        << facts.dump(2);
  }
}

// A file the change's attributes mark as no text to diff (`*.js -diff`) is still the code it
// is: the blocking card checks it, with head checked out and its .gitattributes in the tree.
TEST(FactsWithTools, AFileTheChangeMarksNotToDiffIsStillChecked) {
  const fs::path ast_grep = fs::path(VINTREL_SOURCE_DIR) / "tools/rules/node_modules/.bin/ast-grep";
  if (!fs::exists(ast_grep)) GTEST_SKIP() << "ast-grep is not installed in tools/rules (scripts/setup installs it)";
  TempRepo repo;
  const std::string base = commit_eval_card(repo);
  repo.write(".gitattributes", "*.js -diff\n");
  repo.write("src/b.js", "eval(input);\n");
  repo.commit("eval, hidden from diffs");
  const Value facts =
      facts_of(repo, base, "rule-violation,diff-composition", {{"VINTREL_TOOL_AST_GREP", ast_grep.string()}});
  const auto found = of_kind(facts, "rule-violation");
  ASSERT_EQ(found.size(), 1u) << facts.dump(2);
  EXPECT_EQ((*found[0])["source"]["path"], "src/b.js");
  for (const auto* f : of_kind(facts, "diff-composition"))
    if ((*f)["subject"] == "src/b.js") {
      EXPECT_EQ((*f)["data"]["binary"], false) << f->dump();
    }
}

}  // namespace

namespace {

// buf's native program as `scripts/setup` installs it.
const fs::path kBuf =
    fs::path(VINTREL_SOURCE_DIR) / "tools" / "node_modules" / "@bufbuild" / "buf-linux-x64" / "bin" / "buf";

// The api-contract facts of the range from `base`, buf's folder first on the search path.
Value contract_facts_with_buf(const TempRepo& repo, const std::string& base) {
  const char* path = std::getenv("PATH");
  return facts_of(repo, base, "api-contract",
                  {{"PATH", kBuf.parent_path().string() + ":" + (path ? path : "/usr/bin:/bin")}});
}

}  // namespace

// The grpc profile's provider runs buf's native program on the proto files of both sides.
TEST(FactsWithTools, ProtoChangeFromBufThroughTheGrpcProfile) {
  if (!fs::exists(kBuf)) GTEST_SKIP() << "buf's native program is not installed in tools/node_modules";
  TempRepo repo;
  repo.write(".review/config.yml", "version: 1\nvintrel: " VINTREL_VERSION_TEXT "\nprofiles: [grpc]\n");
  repo.write("proto/buf.yaml", "version: v1\n");
  repo.write("proto/user.proto",
             "syntax = \"proto3\";\npackage demo;\nmessage User {\n  string name = 1;\n  int64 id = 2;\n}\n");
  const std::string base = repo.commit("base");
  repo.write("proto/user.proto", "syntax = \"proto3\";\npackage demo;\nmessage User {\n  int64 name = 1;\n}\n");
  repo.commit("retype name, drop id");

  const Value facts = contract_facts_with_buf(repo, base);
  ASSERT_EQ(of_kind(facts, "unavailable").size(), 0u) << facts.dump(2);
  std::map<std::string, const Value*> by_type;
  for (const Value* f : of_kind(facts, "api-contract")) by_type[(*f)["data"]["type"].get<std::string>()] = f;
  ASSERT_EQ(by_type.size(), 2u) << facts.dump(2);
  const Value& retyped = *by_type.at("FIELD_SAME_TYPE");
  EXPECT_EQ(retyped["subject"], "int64.string.User.name.1");
  EXPECT_EQ(retyped["severityHint"], "breaking");
  EXPECT_EQ(retyped["data"]["api"], "grpc");
  EXPECT_EQ((*by_type.at("FIELD_NO_DELETE"))["subject"], "User.id.2");
}

// A proto file the change deletes breaks its consumers: buf names it only in its message, below
// its module's folder, and the fact points at the file as the repository has it.
TEST(FactsWithTools, ADeletedProtoIsTheFileOfItsBreak) {
  if (!fs::exists(kBuf)) GTEST_SKIP() << "buf's native program is not installed in tools/node_modules";
  TempRepo repo;
  repo.write(".review/config.yml", "version: 1\nvintrel: " VINTREL_VERSION_TEXT "\nprofiles: [grpc]\n");
  repo.write("buf.work.yaml", "version: v1\ndirectories:\n  - proto\n");
  repo.write("proto/buf.yaml", "version: v1\n");
  repo.write("proto/acme/v1/user.proto",
             "syntax = \"proto3\";\npackage acme.v1;\nmessage User {\n  string name = 1;\n}\n");
  repo.write("proto/acme/v1/capabilities.proto",
             "syntax = \"proto3\";\npackage acme.v1;\nmessage Capabilities {\n  string name = 1;\n}\n");
  const std::string base = repo.commit("base");
  repo.remove("proto/acme/v1/capabilities.proto");
  repo.commit("remove capabilities.proto");

  const Value facts = contract_facts_with_buf(repo, base);
  ASSERT_EQ(of_kind(facts, "unavailable").size(), 0u) << facts.dump(2);
  const Value* deleted = nullptr;
  for (const Value* f : of_kind(facts, "api-contract"))
    if ((*f)["data"]["type"] == "FILE_NO_DELETE") deleted = f;
  ASSERT_TRUE(deleted) << facts.dump(2);
  EXPECT_EQ((*deleted)["source"]["path"], "proto/acme/v1/capabilities.proto") << deleted->dump(2);
  EXPECT_FALSE((*deleted)["source"].contains("line")) << "a line of a file gone from head: " << deleted->dump(2);
  EXPECT_EQ((*deleted)["data"]["schema"], "proto/acme/v1/capabilities.proto");
  EXPECT_EQ((*deleted)["change"], "removed");
}

// A well-known type no longer imported is no file the change deletes: buf, which brings it,
// says it was, and the facts say nothing of it; the field that used it is retyped.
TEST(FactsWithTools, AWellKnownTypeNoLongerImportedIsNoDeletedProto) {
  if (!fs::exists(kBuf)) GTEST_SKIP() << "buf's native program is not installed in tools/node_modules";
  TempRepo repo;
  repo.write(".review/config.yml", "version: 1\nvintrel: " VINTREL_VERSION_TEXT "\nprofiles: [grpc]\n");
  repo.write("proto/buf.yaml", "version: v1\n");
  repo.write("proto/event.proto",
             "syntax = \"proto3\";\npackage demo;\nimport \"google/protobuf/timestamp.proto\";\nmessage Event {\n"
             "  string name = 1;\n  google.protobuf.Timestamp at = 2;\n}\n");
  const std::string base = repo.commit("base");
  repo.write("proto/event.proto",
             "syntax = \"proto3\";\npackage demo;\nmessage Event {\n  string name = 1;\n  int64 at = 2;\n}\n");
  repo.commit("the time in seconds");

  const Value facts = contract_facts_with_buf(repo, base);
  ASSERT_EQ(of_kind(facts, "unavailable").size(), 0u) << facts.dump(2);
  std::vector<std::string> types;
  for (const Value* f : of_kind(facts, "api-contract")) {
    types.push_back((*f)["data"]["type"].get<std::string>());
    EXPECT_EQ((*f)["source"]["path"], "proto/event.proto") << f->dump(2);
  }
  std::sort(types.begin(), types.end());
  EXPECT_EQ(types, (std::vector<std::string>{"FIELD_SAME_CARDINALITY", "FIELD_SAME_TYPE"})) << facts.dump(2);
}

// A module buf cannot compile (its imports live elsewhere) is checked by nobody: the facts say
// so once, naming buf's first error, and hold no breaking fact of buf's compile errors.
TEST(FactsWithTools, ProtosBufCannotCompileAreABlindSpotNotBreaks) {
  if (!fs::exists(kBuf)) GTEST_SKIP() << "buf's native program is not installed in tools/node_modules";
  TempRepo repo;
  repo.write(".review/config.yml", "version: 1\nvintrel: " VINTREL_VERSION_TEXT "\nprofiles: [grpc]\n");
  repo.write("proto/buf.yaml", "version: v1\n");
  const std::string head_text =
      "syntax = \"proto3\";\npackage acme.v1;\nimport \"google/api/annotations.proto\";\n"
      "message ResetRequest {\n  string namespace = 1;\n  string activity_id = 2;\n}\n";
  repo.write("proto/acme/v1/reset.proto", head_text);
  const std::string base = repo.commit("base");
  std::string swapped = head_text;
  swapped.replace(swapped.find("= 1;"), 4, "= 3;");
  repo.write("proto/acme/v1/reset.proto", swapped);
  repo.commit("renumber namespace");

  const Value facts = contract_facts_with_buf(repo, base);
  EXPECT_EQ(of_kind(facts, "api-contract").size(), 0u) << facts.dump(2);
  const auto blind = of_kind(facts, "unavailable");
  ASSERT_EQ(blind.size(), 1u) << facts.dump(2);
  EXPECT_EQ((*blind[0])["data"]["reason"],
            "buf could not compile the proto files, so no breaking change was checked: "
            "proto/acme/v1/reset.proto:3: imported file does not exist")
      << facts.dump(2);
  EXPECT_EQ((*blind[0])["source"]["path"], "proto/acme/v1/reset.proto");
}

// A repository of protos is checked by buf when the configuration of base names the grpc
// profile, and says why not otherwise: the profile found and what it needs to run. An OpenAPI
// document beside the protos runs the collector, which then tells the changed protos left
// unchecked itself.
TEST(FactsWithTools, ProtosAreCheckedOrSayWhyNot) {
  const std::string unchecked =
      "not detected: no GraphQL or OpenAPI schema file in the repo; the grpc profile is detected (proto/user.proto), "
      "but buf checks the proto files only when the .review/config.yml of base names it (profiles: [grpc])";
  const std::string why =
      ": the grpc profile is detected, but buf checks the proto files only when the "
      ".review/config.yml of base names it (profiles: [grpc])";
  const std::string grpc = "version: 1\nvintrel: " VINTREL_VERSION_TEXT "\nprofiles: [grpc]\n";
  const std::vector<std::string> user = {"proto/user.proto"};
  struct Case {
    std::string name;
    std::optional<std::string> config;  // .review/config.yml at base
    std::vector<std::string> files;     // changed; none: a text file
    bool openapi;                       // an OpenAPI document, unchanged, beside them
    std::optional<std::string> reason;  // of the one unavailable fact; none: buf's facts
    std::string status;
  };
  const std::vector<Case> cases = {
      {"no configuration", std::nullopt, user, false, unchecked, "unavailable"},
      {"a configuration without the grpc profile", "version: 1\nvintrel: " VINTREL_VERSION_TEXT "\n", user, false,
       unchecked, "unavailable"},
      {"no proto at all",
       std::nullopt,
       {},
       false,
       "not detected: no GraphQL or OpenAPI schema file in the repo",
       "not-applicable"},
      {"the grpc profile configured", grpc, user, false, std::nullopt, ""},
      {"an OpenAPI document beside", std::nullopt, user, true,
       "buf did not check the changed proto file proto/user.proto" + why, "unavailable"},
      {"an OpenAPI document beside two protos",
       std::nullopt,
       {"proto/a/user.proto", "proto/b/user.proto"},
       true,
       "buf did not check the 2 changed proto files (first proto/a/user.proto)" + why,
       "unavailable"},
      {"an OpenAPI document beside, the grpc profile configured", grpc, user, true, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.reason && !fs::exists(kBuf)) continue;  // buf's native program is not installed
    TempRepo repo;
    if (c.config) repo.write(".review/config.yml", *c.config);
    if (c.openapi) repo.write("docs/openapi.yaml", "openapi: 3.0.0\ninfo:\n  title: demo\n  version: '1'\npaths: {}\n");
    const std::vector<std::string> files = c.files.empty() ? std::vector<std::string>{"proto/user.txt"} : c.files;
    for (const auto& file : files)
      repo.write(file, "syntax = \"proto3\";\npackage demo;\nmessage User {\n  string name = 1;\n}\n");
    const std::string base = repo.commit("base");
    for (const auto& file : files)
      repo.write(file, "syntax = \"proto3\";\npackage demo;\nmessage User {\n  int64 name = 1;\n}\n");
    repo.commit("retype name");
    const Value facts = contract_facts_with_buf(repo, base);
    const auto blind = of_kind(facts, "unavailable");
    if (!c.reason) {
      EXPECT_EQ(blind.size(), 0u) << facts.dump(2);
      const auto contract = of_kind(facts, "api-contract");
      EXPECT_EQ(contract.size(), 1u) << facts.dump(2);
      if (!contract.empty()) {
        EXPECT_EQ((*contract[0])["data"]["type"], "FIELD_SAME_TYPE");
      }
      continue;
    }
    EXPECT_EQ(blind.size(), 1u) << "the changed protos are told unchecked once\n" << facts.dump(2);
    if (blind.empty()) continue;
    EXPECT_EQ((*blind[0])["data"]["reason"], *c.reason);
    EXPECT_EQ((*blind[0])["data"]["status"], c.status);
    EXPECT_EQ((*blind[0])["source"]["path"], c.openapi ? files.front() : ".");  // undetected: the repository
  }
}

// The tools as `scripts/setup` installs them: npm's links in tools/node_modules/.bin, found on
// the search path, each a script of its package run by node. Providers and rule cards run them
// confined; each sees its package and its interpreter, and gives its facts with file and line.
TEST(FactsWithTools, ConfinedProvidersAndCardsRunTheLinkedToolsOfTheBinFolder) {
  VINTREL_NEED_TOOL(inspector, "graphql-inspector");
  VINTREL_NEED_TOOL(buf, "buf");
  VINTREL_NEED_TOOL(depcruise, "depcruise");
  TempRepo repo;
  repo.write(".review/config.yml", "version: 1\nvintrel: " VINTREL_VERSION_TEXT "\nprofiles: [graphql, grpc]\n");
  repo.write("api/schema.graphql",
             "type Query {\n  user(id: ID!): User\n}\n\ntype User {\n  id: ID!\n  name: String\n"
             "  age: Int\n}\n");
  repo.write("proto/buf.yaml", "version: v1\n");
  repo.write("proto/user.proto",
             "syntax = \"proto3\";\npackage demo;\nmessage User {\n  string name = 1;\n  int64 id = 2;\n}\n");
  repo.write(".review/rules/layers.json", R"({"forbidden": [{"name": "ui-not-db", "severity": "error",)"
                                          R"( "from": {"path": "^src/ui"}, "to": {"path": "^src/db"}}]})");
  repo.write(".review/rules/LA-01.md",
             "---\nid: LA-01\nkind: deterministic\nseverity: high\npaths: ['src/**']\n"
             "check: {type: dependency-cruiser, rule: layers.json}\n---\n## Never\n## OK\n```js\nok()\n```\n"
             "## KO\n```js\nbad()\n```\n");
  repo.write("src/db/store.js", "export const rows = [];\n");
  repo.write("src/ui/page.js", "export const page = 1;\n");
  const std::string base = repo.commit("base");
  repo.write("api/schema.graphql",
             "type Query {\n  user(id: ID!): User\n}\n\ntype User {\n  id: ID!\n  name: String\n}\n");
  repo.write("proto/user.proto", "syntax = \"proto3\";\npackage demo;\nmessage User {\n  string name = 1;\n}\n");
  repo.write("src/ui/page.js", "import { rows } from '../db/store.js';\nexport const page = rows;\n");
  repo.commit("drop User.age, drop User.id, the page reads the store");

  const char* path = std::getenv("PATH");
  const std::string search = inspector.parent_path().string() + ":" + (path ? path : "/usr/bin:/bin");
  for (const std::string only : {"api-contract", "rule-violation"}) {
    SCOPED_TRACE(only);
    const Value facts = facts_of(repo, base, only, {{"PATH", search}, {"VINTREL_NO_NPX", "1"}});
    ASSERT_EQ(of_kind(facts, "unavailable").size(), 0u) << facts.dump(2);
    if (only == "api-contract") {
      std::map<std::string, const Value*> by_type;
      for (const Value* f : of_kind(facts, "api-contract")) by_type[(*f)["data"]["type"].get<std::string>()] = f;
      ASSERT_EQ(by_type.size(), 2u) << facts.dump(2);
      const Value& age = *by_type.at("FIELD_REMOVED");
      EXPECT_EQ(age["subject"], "User.age");
      EXPECT_EQ(age["data"]["schema"], "api/schema.graphql");
      EXPECT_EQ(age["source"]["path"], "api/schema.graphql");
      EXPECT_EQ(age["data"]["baseLine"], 8) << age.dump(2);
      EXPECT_TRUE(age["tool"].get<std::string>().starts_with("graphql-inspector")) << age.dump(2);
      const Value& id = *by_type.at("FIELD_NO_DELETE");
      EXPECT_EQ(id["subject"], "User.id.2");
      EXPECT_EQ(id["data"]["schema"], "proto/user.proto") << id.dump(2);
      EXPECT_EQ(id["source"]["path"], "proto/user.proto");
      EXPECT_TRUE(id["source"]["line"].is_number()) << id.dump(2);
    } else {
      const auto v = of_kind(facts, "rule-violation");
      ASSERT_EQ(v.size(), 1u) << facts.dump(2);
      EXPECT_EQ((*v[0])["subject"], "LA-01");
      EXPECT_EQ((*v[0])["source"]["path"], "src/ui/page.js") << v[0]->dump(2);
    }
  }
}

// A confined tool whose package lacks a module it loads says which module is missing.
TEST(FactsWithTools, ConfinedToolMissingItsModuleNamesIt) {
  if (!vintrel_core::exec::sandbox_available()) GTEST_SKIP() << "no sandbox on this machine";
  TempDir pkg("vintrel-pkg-", fs::exists("/var/tmp") ? fs::path("/var/tmp") : fs::current_path());
  const fs::path main = pkg / "node_modules" / "broken-tool" / "bin" / "main.js";
  // It loads a file of its own package first, then the module that is missing.
  vintrel_test::write_file(main, "#!/usr/bin/env node\nrequire('./helper');\n");
  vintrel_test::write_file(main.parent_path() / "helper.js", "require('left-pad-that-is-not-there');\n");
  fs::permissions(main, fs::perms(0755));
  fs::create_directories(pkg / "node_modules" / ".bin");
  fs::create_symlink("../broken-tool/bin/main.js", pkg / "node_modules" / ".bin" / "broken-tool");
  TempDir work;
  vintrel_core::exec::ExecOptions o;
  o.cwd = work.path();
  o.timeout = std::chrono::seconds(60);
  o = vintrel_core::exec::ExecOptions::scrub_env(std::move(o));
  o.sandbox = vintrel_core::exec::Sandbox{{work.path()}, false, {}};
  const auto r = vintrel_core::exec::run((pkg / "node_modules" / ".bin" / "broken-tool").string(), {}, o);
  const std::string why = r.failure_reason("broken-tool");
  EXPECT_NE(why.find("Cannot find module 'left-pad-that-is-not-there'"), std::string::npos) << why;
  EXPECT_EQ(why.find("loader"), std::string::npos) << why;
}
