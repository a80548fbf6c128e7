// The data-schema detection against the collection it stands for, on changes whose head holds
// no data file: the detection reads as little as it can and must still say yes exactly when the
// collection gives a fact. Also the base texts it keeps for the collection that follows, and the
// base texts of a large change read by their ids.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/tests/support/temp_repo.hpp"
#include "facts/collect/context_build.hpp"
#include "facts/context/context.hpp"
#include "facts/collectors/data_schema/changed.hpp"
#include "facts/collectors/data_schema/data_schema.hpp"
#include "facts/collectors/registry.hpp"
#include "core/version.hpp"

namespace {

namespace ds = vintrel_facts::collectors::data_schema;
using vintrel_facts::collect::build_context;
using vintrel_facts::context::Context;

std::unique_ptr<Context> context(vintrel_test::TempRepo& repo, const std::string& base) {
  auto ctx = build_context(vintrel_core::git::Git(repo.root()), {base, repo.head(), base}, {});
  if (!ctx.ok()) throw std::runtime_error(ctx.error().text());
  return std::move(ctx).value();
}

// `n` plain source files, edited at head when `edited`: enough of them make the base texts be
// read by their ids.
void plain_files(vintrel_test::TempRepo& repo, int n, bool edited) {
  for (int i = 0; i < n; ++i)
    repo.write("src/plain/f" + std::to_string(i) + ".ts",
               "export const a" + std::to_string(i) + " = " + (edited ? "2" : "1") + ";\nexport const b = 0;\n");
}

const std::string kCdkTable =
    "const t = new dynamodb.Table(this, 'Orders', {\n"
    "  partitionKey: { name: 'id', type: dynamodb.AttributeType.STRING },\n"
    "});\n";

struct Case {
  std::string name;
  std::vector<std::pair<std::string, std::string>> base;
  std::vector<std::pair<std::string, std::optional<std::string>>> head;  // none: removed
  int plain = 0;                                                         // plain files edited too
  bool detected = false;
};

TEST(DataSchemaDetection, SaysYesExactlyWhenTheCollectionGivesAFact) {
  const std::string lines = "export const a = 1;\nexport const b = 2;\nexport const c = 3;\nexport const d = 4;\n";
  const std::vector<Case> cases = {
      {"a use only base shows, in a renamed file",
       {{"src/store.ts", "import { createClient } from 'redis';\n" + lines}},
       {{"src/store.ts", std::nullopt}, {"lib/store.ts", lines}},
       120,
       true},
      {"a use only head shows, in a renamed file",
       {{"src/q.ts", lines}},
       {{"src/q.ts", std::nullopt}, {"lib/q.ts", "import { Kafka } from 'kafkajs';\n" + lines}},
       0,
       true},
      {"a removed migration",
       {{"db/migrations/001.sql", "CREATE TABLE a (id int);\n"}},
       {{"db/migrations/001.sql", std::nullopt}},
       3,
       true},
      {"a migration moved out of the data folders",
       {{"db/migrations/001.sql", "CREATE TABLE a (id int);\nCREATE TABLE b (id int);\n"}},
       {{"db/migrations/001.sql", std::nullopt},
        {"old/001.sql", "CREATE TABLE a (id int);\nCREATE TABLE b (id int);\n"}},
       0,
       true},
      {"a configured file removed",
       {{".review/config.yml", "version: 1\nvintrel: \"" VINTREL_VERSION_TEXT
                               "\"\ncollectors:\n  data-schema:\n    files: [\"docs/erd/**\"]\n"},
        {"docs/erd/model.txt", "users\n"}},
       {{"docs/erd/model.txt", std::nullopt}},
       0,
       true},
      {"plain code only", {}, {}, 120, false},
      {"uses in tests, documentation and generated code only",
       {{"tests/db.test.ts", "export {};\n"}, {"docs/db.md", "x\n"}, {"src/gen.ts", "export {};\n"}},
       {{"tests/db.test.ts", "import { Pool } from 'pg';\n"},
        {"docs/db.md", "import { Pool } from 'pg';\n"},
        {"src/gen.ts", "// @generated\nimport { Pool } from 'pg';\n"}},
       110,
       false},
      {"a DynamoDB table declared in CDK code",
       {{"infra/stack.ts", "export {};\n"}},
       {{"infra/stack.ts", kCdkTable}},
       0,
       true},
      {"a DynamoDB table removed from CDK code, among many files",
       {{"infra/stack.ts", kCdkTable}},
       {{"infra/stack.ts", "export {};\n"}},
       120,
       true},
      {"a DynamoDB table moved unchanged to another file",
       {{"infra/a.ts", kCdkTable}, {"infra/b.ts", "export {};\n"}},
       {{"infra/a.ts", "export {};\n"}, {"infra/b.ts", kCdkTable}},
       0,
       false},
  };
  const auto* collector = vintrel_facts::collectors::find("data-schema");
  ASSERT_TRUE(collector);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vintrel_test::TempRepo repo;
    repo.write("README.txt", "r\n");
    for (const auto& [path, text] : c.base) repo.write(path, text);
    plain_files(repo, c.plain, false);
    const std::string base = repo.commit("base");
    for (const auto& [path, text] : c.head) {
      if (text) repo.write(path, *text);
      else repo.remove(path);
    }
    plain_files(repo, c.plain, true);
    repo.commit("head");
    auto ctx = context(repo, base);
    auto facts = ds::collect_facts(*ctx, ctx->changes);
    ASSERT_TRUE(facts.ok()) << facts.error().text();
    EXPECT_EQ(!facts->empty(), c.detected);
    auto detected = collector->detect(*ctx);
    ASSERT_TRUE(detected.ok()) << detected.error().text();
    EXPECT_EQ(*detected, c.detected);
  }
}

// A repository whose change removes a storage use from a renamed file among `plain` files.
std::string removed_use(vintrel_test::TempRepo& repo, const std::string& use, int plain) {
  const std::string lines = "export const a = 1;\nexport const b = 2;\nexport const c = 3;\n";
  repo.write("src/store.ts", use + lines);
  plain_files(repo, plain, false);
  const std::string base = repo.commit("base");
  repo.remove("src/store.ts");
  repo.write("lib/store.ts", lines);
  plain_files(repo, plain, true);
  repo.commit("head");
  return base;
}

TEST(DataSchemaDetection, TheCollectionAfterADetectionReadsItsOwnRepository) {
  const auto* collector = vintrel_facts::collectors::find("data-schema");
  vintrel_test::TempRepo redis, mongo;
  const std::string redis_base = removed_use(redis, "import { createClient } from 'redis';\n", 120);
  const std::string mongo_base = removed_use(mongo, "import { MongoClient } from 'mongodb';\n", 120);
  auto first = context(redis, redis_base);
  auto second = context(mongo, mongo_base);
  // The detection of the first keeps its base texts; the second context has the same paths.
  ASSERT_TRUE(*collector->detect(*first));
  auto other = collector->collect(*second, second->changes);
  ASSERT_TRUE(other.ok());
  ASSERT_EQ(other->facts.size(), 1u);
  EXPECT_EQ(other->facts[0].subject, "MongoDB");

  ASSERT_TRUE(*collector->detect(*first));
  auto same = collector->collect(*first, first->changes);
  ASSERT_TRUE(same.ok());
  auto fresh = ds::collect_facts(*context(redis, redis_base), first->changes);
  ASSERT_TRUE(fresh.ok());
  EXPECT_EQ(same->facts, *fresh);
  ASSERT_EQ(fresh->size(), 1u);
  EXPECT_EQ((*fresh)[0].subject, "Redis");
  EXPECT_EQ((*(*fresh)[0].data)["places"][0]["change"], "removed");
}

TEST(DataSchemaDetection, BaseTextsByIdAreTheTextsAtBase) {
  vintrel_test::TempRepo repo;
  plain_files(repo, 130, false);
  repo.write("src/moved.ts", "export const moved = 1;\nexport const kept = 2;\n");
  repo.write("src/gone.ts", "export const gone = 1;\n");
  repo.write("src/same.ts", "export const same = 1;\n");
  repo.write("src/caf\xc3\xa9.ts", "export const caf\xc3\xa9 = 1;\n");
  repo.write("assets/logo.bin", std::string("\x89PNG\0\x01\x02", 7));
  const std::string base = repo.commit("base");
  plain_files(repo, 130, true);
  repo.remove("src/moved.ts");
  repo.write("lib/moved.ts", "export const moved = 1;\nexport const kept = 2;\n");
  repo.remove("src/gone.ts");
  repo.write("src/caf\xc3\xa9.ts", "export const caf\xc3\xa9 = 2;\n");
  repo.write("assets/logo.bin", std::string("\x89PNG\0\x03\x04", 7));
  repo.commit("head");
  auto ctx = context(repo, base);
  std::vector<std::string> paths;
  for (int i = 0; i < 130; ++i) paths.push_back("src/plain/f" + std::to_string(i) + ".ts");
  // A rename's base path, a removed file, a file the change leaves alone, a name beyond ASCII,
  // a binary file, and a path base lacks.
  for (std::string p :
       {"src/moved.ts", "src/gone.ts", "src/same.ts", "src/caf\xc3\xa9.ts", "assets/logo.bin", "src/never.ts"})
    paths.push_back(p);
  auto by_id = ds::changed::ChangeTexts::read_base(*ctx, paths, nullptr);
  ASSERT_TRUE(by_id.ok()) << by_id.error().text();
  auto by_path = ctx->files_at(ctx->base, paths);
  ASSERT_TRUE(by_path.ok());
  EXPECT_EQ(*by_id.value(), by_path.value());
  EXPECT_EQ((*by_id.value()).at("src/gone.ts"), "export const gone = 1;\n");
  EXPECT_FALSE((*by_id.value()).at("src/never.ts"));
}

// Whether a path is a data file is told without the globs for most paths: the answer must be the
// globs' for every path, whether one of them matches it or only comes close.
TEST(DataSchemaDetection, DataFilesAreTheOnesTheGlobsMatch) {
  const std::vector<std::string> data = {"svc/alembic/env.py",
                                         "app/migrations/0001_initial.py",
                                         "Data/Migrations/1_Init.cs",
                                         "db/migration/V1__a.sql",
                                         "db/migrate/001_create.rb",
                                         "db/changelog/master.xml",
                                         "conf/evolutions/default/1.sql",
                                         "drizzle/0000_init.sql",
                                         "src/drizzle/meta/0000.sql",
                                         "src/drizzle/schema.ts",
                                         "schema.prisma",
                                         "docs/model.dbml",
                                         "cql/keys.cql",
                                         "dbschema/default.esdl",
                                         "Model.edmx",
                                         "db/schema.sql",
                                         "structure.sql",
                                         "db/schema.rb",
                                         "User.hbm.xml",
                                         "config/User.orm.yml",
                                         "x/User.dcm.yaml",
                                         "Model.xcdatamodeld/contents",
                                         "ios/A.xcdatamodeld/A 2.xcdatamodel/contents",
                                         "firestore.indexes.json",
                                         "api/schema.graphqls",
                                         "q.gql",
                                         "proto/a/v1/a.proto",
                                         "e.avsc",
                                         "e.avdl",
                                         "t.thrift",
                                         "s.fbs",
                                         "c.capnp",
                                         ".prisma",
                                         "caf\xc3\xa9/a.prisma",
                                         "d\xc3\xa9j\xc3\xa0/migrations/1.sql",
                                         "bad\xff/x.proto",
                                         "\xe2/schema.sql"};
  const std::vector<std::string> close = {"src/migration.ts",
                                          "migrations",
                                          "drizzle.config.ts",
                                          "drizzle/schema.js",
                                          "docs/schema.md",
                                          "lib/a.rb",
                                          "db/schema.rbs",
                                          "src/graphql/index.ts",
                                          "evolutions.sql",
                                          "evolutions/a.txt",
                                          "structure.sqlite",
                                          "a.prismatic",
                                          "User.orm",
                                          "User.hbm.json",
                                          "xcdatamodeld/contents",
                                          "Migration/a.cs",
                                          "alembic.ini",
                                          "src/changelogs/a.md",
                                          "db/migrations.rb",
                                          "a.graphql.ts",
                                          "firestore.rules",
                                          "caf\xc3\xa9/a.txt",
                                          "bad\xff/x.txt",
                                          "",
                                          "/",
                                          "a/",
                                          ".",
                                          "a..sql."};
  const auto& globs = ds::data_file_globs();
  for (const auto* list : {&data, &close})
    for (const auto& p : *list) {
      SCOPED_TRACE(p);
      EXPECT_EQ(globs.matches(p), list == &data);
      EXPECT_EQ(ds::is_data_file(p), list == &data);
    }
}

// The tree at head is looked through for a data file that the change does not touch.
TEST(DataSchemaDetection, AnUnchangedDataFileAnywhereInTheTreeIsFound) {
  const auto* collector = vintrel_facts::collectors::find("data-schema");
  ASSERT_TRUE(collector);
  const std::vector<std::pair<std::string, bool>> cases = {
      {"services/keys/cql/keys.cql", true},
      {"conf/evolutions/default/1.sql", true},
      {"ios/Model.xcdatamodeld/contents", true},
      {"app/src/drizzle.config.ts", false},
      {"docs/schema.md", false},
  };
  for (const auto& [path, found] : cases) {
    SCOPED_TRACE(path);
    vintrel_test::TempRepo repo;
    repo.write(path, "x\n");
    repo.write("README.txt", "r\n");
    const std::string base = repo.commit("base");
    repo.write("README.txt", "s\n");
    repo.commit("head");
    auto ctx = context(repo, base);
    auto detected = collector->detect(*ctx);
    ASSERT_TRUE(detected.ok()) << detected.error().text();
    EXPECT_EQ(*detected, found);
  }
}

}  // namespace
