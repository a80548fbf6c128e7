// `vintrel facts --only data-schema` on a repository whose change adds an Alembic migration of
// GNU Mailman and a Laravel migration stub, moves a Prisma starter schema to its fuller form,
// adds a protobuf well-known type and a DynamoDB table in Terraform.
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

// Builds a temporary repository with a base commit and a head commit, runs `facts` limited to
// data-schema on it, then checks facts.json for five files, one per schema format. Each block
// looks its fact up by the path the file was written under, so the path in the change and the path
// asked for must stay the same text. Fixture contents come from the source tree through
// VINTREL_SOURCE_DIR, while the Terraform table is written inline.
std::string fixture(const std::string& name) {
  return read_file(fs::path(VINTREL_SOURCE_DIR) / "facts/tests/fixtures/data_schema" / name);
}

// The data-schema fact of `facts` about `subject`.
const Value* fact_of(const Value& facts, std::string_view subject) {
  // The result can be null, so callers assert it before they read through the pointer.
  return vintrel_cli::testing::fact_of(facts, "data-schema", subject);
}

TEST(DataSchemaFrameworks, FactsOfFrameworkMigrationsAndSchemas) {
  Change fx;
  fx.repo.write("prisma/schema.prisma", fixture("prisma/base.prisma"));
  fx.repo.write("README.md", "x\n");
  // Must come after the two writes above and before the ones below: the Prisma schema is thus
  // modified by the change, while the other four files are added.
  fx.base_ref = fx.repo.commit("base");
  fx.repo.write("prisma/schema.prisma", fixture("prisma/with-auth.prisma"));
  fx.repo.write("mailman/database/alembic/versions/2bb9b382198_workflow_state_table.py",
                fixture("alembic/2bb9b382198_workflow_state_table.py"));
  fx.repo.write("database/migrations/2024_01_01_000000_create_sessions_table.php", fixture("laravel/sessions.stub"));
  fx.repo.write("proto/google/protobuf/timestamp.proto", fixture("protobuf/timestamp.proto"));
  // The key name and its type stand in two places, `hash_key` and the `attribute` block; the last
  // expectation of the test wants them joined as `pk (S)`.
  fx.repo.write("infra/tables.tf",
                "resource \"aws_dynamodb_table\" \"users\" {\n  name     = \"users\"\n  hash_key = \"pk\"\n"
                "  attribute {\n    name = \"pk\"\n    type = \"S\"\n  }\n}\n");
  fx.repo.commit("auth, sessions, workflow state, timestamps, users table");
  const fs::path run = fx.run_dir();
  const auto r = fx.run({"facts"}, {"--only", "data-schema"});
  // Stops the test here on a failed run, since everything below reads the facts.json of that run.
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  const Value facts = parse_json(read_file(run / "facts.json"))["facts"];

  const Value* alembic = fact_of(facts, "mailman/database/alembic/versions/2bb9b382198_workflow_state_table.py");
  ASSERT_TRUE(alembic) << facts.dump(1);
  EXPECT_EQ(alembic->at("data")["format"], "alembic");
  // Compares the whole array, so an extra operation, a missing column or another column order
  // fails. The two key columns are expected both among the columns and in `primaryKey`.
  EXPECT_EQ(alembic->at("data")["operations"], Value::parse(R"j([{"op":"CreateTable","name":"workflowstate",
      "columns":["name SAUnicode()","token SAUnicode()","step SAUnicode()","data SAUnicode()"],"primaryKey":["name","token"]}])j"));

  const Value* laravel = fact_of(facts, "database/migrations/2024_01_01_000000_create_sessions_table.php");
  ASSERT_TRUE(laravel);
  EXPECT_EQ(laravel->at("data")["format"], "laravel");
  EXPECT_EQ(laravel->at("data")["operations"][0]["op"], "CreateTable");
  EXPECT_EQ(laravel->at("data")["operations"][0]["name"], "sessions");
  // Only the first of the three operations is pinned by name; the count catches one that is lost
  // or added.
  EXPECT_EQ(laravel->at("data")["operations"].size(), 3u);

  const Value* prisma = fact_of(facts, "prisma/schema.prisma");
  ASSERT_TRUE(prisma);
  EXPECT_EQ(prisma->at("data")["format"], "prisma");
  EXPECT_EQ(prisma->at("data")["tech"], "SQLite");  // the datasource's provider
  // The models are searched as text, so the test does not depend on where a name sits in them. The
  // quotes in the searched names keep `"Account"` from matching inside a longer name.
  const std::string prisma_models = prisma->at("data")["models"].dump();
  for (const char* name : {"\"Account\"", "\"Session\"", "\"createdById\""})
    EXPECT_NE(prisma_models.find(name), std::string::npos) << name << "\n" << prisma_models;

  const Value* proto = fact_of(facts, "proto/google/protobuf/timestamp.proto");
  ASSERT_TRUE(proto);
  EXPECT_EQ(proto->at("data")["format"], "protobuf");
  EXPECT_NE(proto->at("data")["models"].dump().find("Timestamp"), std::string::npos);

  const Value* tf = fact_of(facts, "infra/tables.tf");
  ASSERT_TRUE(tf) << facts.dump(1);
  EXPECT_EQ(tf->at("data")["format"], "terraform");
  EXPECT_EQ(tf->at("data")["tech"], "DynamoDB");
  EXPECT_NE(tf->at("data")["models"].dump().find("pk (S)"), std::string::npos) << tf->at("data").dump(1);
}

}  // namespace
