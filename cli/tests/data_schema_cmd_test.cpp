// `vintrel facts` and `vintrel view skeleton` on a repository whose change edits SQL migrations,
// adds an EF Core migration, changes a GraphQL schema and moves one of its types, and starts
// using a cache: the data-schema facts, and the data domain of the skeleton built from them.
#include <gtest/gtest.h>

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

const char* kEfMigration = R"cs(using Microsoft.EntityFrameworkCore.Migrations;
public partial class AddEmail : Migration
{
    protected override void Up(MigrationBuilder migrationBuilder)
    {
        migrationBuilder.AddColumn<string>(name: "Email", table: "Users", nullable: true);
        migrationBuilder.CreateIndex(name: "IX_Users_Email", table: "Users", column: "Email", unique: true);
    }
    protected override void Down(MigrationBuilder migrationBuilder)
    {
        migrationBuilder.DropColumn(name: "Email", table: "Users");
    }
}
)cs";

struct Fixture : Change {
  Fixture() {
    repo.write("db/migrations/001_init.sql",
               "-- +goose Up\nCREATE TABLE users (id serial PRIMARY KEY, name text);\n"
               "-- +goose Down\nDROP TABLE users;\n");
    repo.write("api/schema.graphql",
               "type Query {\n  user(id: ID!): User\n}\n\ntype User {\n  id: ID!\n  name: String\n}\n\n"
               "type Address {\n  city: String\n}\n");
    repo.write("db/pool.ts", "import { Pool } from 'pg';\nexport const pool = new Pool();\n");
    base_ref = base = repo.commit("base");
    repo.write("db/migrations/001_init.sql",
               "-- +goose Up\nCREATE TABLE users (id serial PRIMARY KEY, name text, email text);\n"
               "-- +goose Down\nDROP TABLE users;\n");
    repo.write("db/migrations/002_orders.sql",
               "-- +goose Up\nCREATE TABLE orders (id serial PRIMARY KEY, user_id int REFERENCES users(id));\n"
               "-- +goose Down\nDROP TABLE orders;\n");
    repo.write("Data/Migrations/20240201_AddEmail.cs", kEfMigration);
    repo.write(
        "api/schema.graphql",
        "type Query {\n  user(id: ID!): User\n  users: [User!]!\n}\n\ntype User {\n  id: ID!\n  name: String\n}\n");
    repo.write("api/address.graphql", "type Address {\n  city: String\n}\n");
    repo.write("db/pool.ts", "import { Pool } from 'pg';\nexport const pool = new Pool({ max: 4 });\n");
    repo.write("src/cache.ts", "import Redis from 'ioredis';\nexport const cache = new Redis();\n");
    repo.commit("orders, e-mail and a cache");
  }
};

// The data-schema fact of `facts` about `subject`.
const Value* fact_of(const Value& facts, std::string_view subject) {
  return vintrel_cli::testing::fact_of(facts, "data-schema", subject);
}

TEST(DataSchemaCommand, FactsOfMigrationsSchemasAndUsesReachTheSkeleton) {
  Fixture fx;
  const auto r = fx.run({"facts"}, {"--only", "data-schema", "--json"});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  const Value doc = parse_json(read_file(fx.run_dir() / "facts.json"));
  const Value& facts = doc["facts"];

  // The edited migration: its table gains a column, one ChangeTable with what it had before.
  const Value* init = fact_of(facts, "db/migrations/001_init.sql");
  ASSERT_TRUE(init) << facts.dump(1);
  EXPECT_EQ(init->at("change"), "modified");
  EXPECT_EQ(init->at("data")["format"], "sql");
  EXPECT_EQ(init->at("data")["operations"],
            Value::parse(R"([{"op":"ChangeTable","name":"users","columns":["id serial","name text","email text"],
                             "primaryKey":["id"],"columnsBefore":["id serial","name text"]}])"));
  // The SQL database the changed code beside it uses.
  EXPECT_EQ(init->at("data")["tech"], "PostgreSQL");
  EXPECT_EQ(init->at("data")["family"], "store");
  EXPECT_EQ(init->at("severityHint"), "dangerous");  // a line was deleted

  // A new migration: all its Up steps; the Down section is not read.
  const Value* orders = fact_of(facts, "db/migrations/002_orders.sql");
  ASSERT_TRUE(orders);
  EXPECT_EQ(orders->at("data")["operations"].size(), 2u);
  EXPECT_EQ(orders->at("data")["operations"][0]["op"], "CreateTable");
  EXPECT_EQ(orders->at("data")["operations"][1]["op"], "AddForeignKey");
  EXPECT_EQ(orders->at("severityHint"), "info");

  const Value* ef = fact_of(facts, "Data/Migrations/20240201_AddEmail.cs");
  ASSERT_TRUE(ef);
  EXPECT_EQ(ef->at("data")["format"], "ef-core");
  EXPECT_EQ(ef->at("data")["operations"],
            Value::parse(R"([{"op":"AddColumn","name":"Email","table":"Users","nullable":true,"type":"string"},
                             {"op":"CreateIndex","name":"IX_Users_Email","table":"Users","column":"Email","unique":true}])"));

  // The schema: the query gains a field; Address moved to its own file is neither removed nor
  // added, so the new file yields no fact.
  const Value* schema = fact_of(facts, "api/schema.graphql");
  ASSERT_TRUE(schema);
  EXPECT_EQ(schema->at("data")["format"], "graphql");
  EXPECT_EQ(schema->at("data")["tech"], "GraphQL");
  EXPECT_EQ(schema->at("data")["family"], "api");
  const Value& models = schema->at("data")["models"];
  ASSERT_EQ(models.size(), 1u) << models.dump(1);
  EXPECT_EQ(models[0]["name"], "Query");
  EXPECT_EQ(models[0]["change"], "modified");
  EXPECT_EQ(models[0]["items"][1]["name"], "users");
  EXPECT_EQ(models[0]["items"][1]["change"], "added");
  EXPECT_EQ(models[0]["items"][1]["after"], "[User!]!");
  EXPECT_EQ(models[0]["items"][1]["refs"]["after"][0], Value::parse(R"({"path":"api/schema.graphql","name":"User"})"));
  EXPECT_EQ(schema->at("severityHint"), "info");  // only an added field
  EXPECT_FALSE(fact_of(facts, "api/address.graphql"));

  // The cache the changed code starts to use.
  const Value* redis = fact_of(facts, "Redis");
  ASSERT_TRUE(redis);
  EXPECT_EQ(redis->at("data"), Value::parse(R"({"use":true,"tech":"Redis","family":"cache",
      "places":[{"path":"src/cache.ts","line":1,"change":"added"}]})"));
  EXPECT_EQ(redis->at("source"), Value::parse(R"({"path":"src/cache.ts","line":1})"));
  const Value* pg = fact_of(facts, "PostgreSQL");
  ASSERT_TRUE(pg);
  EXPECT_EQ(pg->at("data")["places"], Value::parse(R"([{"path":"db/pool.ts","line":1,"change":"unchanged"}])"));

  // The skeleton draws the data domain from these facts.
  const auto s = fx.run({"view", "skeleton"});
  ASSERT_EQ(s.status, 0) << s.err << s.out;
  const Value skeleton = parse_json(read_file(fx.run_dir() / "skeleton.json"));
  const Value* data = nullptr;
  for (const Value& d : skeleton["entityDiffs"])
    if (d["id"] == "ed-data-schema") data = &d;
  ASSERT_TRUE(data) << skeleton.dump(1).substr(0, 4000);
  EXPECT_EQ(data->at("domain"), "data");
  const std::string groups = data->at("groups").dump();
  for (const char* label : {"Query", "users", "orders", "Redis"})
    EXPECT_NE(groups.find(label), std::string::npos) << label << "\n" << groups;
}

TEST(DataSchemaCommand, ARepositoryWithoutDataIsNotDetected) {
  Change fx;
  fx.repo.write("src/a.ts", "export const a = 1;\n");
  fx.base_ref = fx.repo.commit("base");
  fx.repo.write("src/a.ts", "export const a = 2;\n");
  fx.repo.commit("edit");
  const fs::path run = fx.run_dir();
  const auto r = fx.run({"facts"}, {"--only", "data-schema"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Value doc = parse_json(read_file(run / "facts.json"));
  ASSERT_EQ(doc["facts"].size(), 1u) << doc.dump(1);
  EXPECT_EQ(doc["facts"][0]["kind"], "unavailable");
  EXPECT_EQ(doc["facts"][0]["data"]["reason"],
            "not detected: no data file recognised in this repository (schema, migration), nor storage "
            "technology in the changed code");
}

}  // namespace
