// The data-schema collector on changes made by the test: which changed files yield a fact,
// how migrations of both sides become operations and severities, detection, storage uses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/tests/support/temp_repo.hpp"
#include "facts/collect/context_build.hpp"
#include "facts/context/context.hpp"
#include "facts/collectors/data_schema/data_schema.hpp"
#include "facts/collectors/registry.hpp"
#include "core/version.hpp"

namespace {

namespace ds = vintrel_facts::collectors::data_schema;
using vintrel_core::json::Value;
using vintrel_core::model::FactDraft;
using vintrel_facts::collect::build_context;
using vintrel_facts::context::Context;

// Builds the collector's input from the commits of `repo`, with `base` as the old side and HEAD as
// the new one, so a test must commit its edits before it calls this. A failed build throws, which
// ends the test with the error's text instead of leaving it to run on a missing context.
std::unique_ptr<Context> context(vintrel_test::TempRepo& repo, const std::string& base) {
  // git prints the hash followed by a newline; the cut at 40 keeps just the hexadecimal digits of
  // the commit id.
  const std::string head = repo.git({"rev-parse", "HEAD"}).substr(0, 40);
  auto ctx = build_context(vintrel_core::git::Git(repo.root()), {base, head, base}, {});
  if (!ctx.ok()) throw std::runtime_error(ctx.error().text());
  return std::move(ctx).value();
}

// Runs the collector over the whole change and returns its drafts by value. The context is
// destroyed when this returns, so the drafts outlive the texts they were made from. An error
// result throws, so an empty vector means that the collection succeeded and found nothing.
std::vector<FactDraft> collect(vintrel_test::TempRepo& repo, const std::string& base) {
  auto ctx = context(repo, base);
  auto facts = ds::collect_facts(*ctx, ctx->changes);
  if (!facts.ok()) throw std::runtime_error(facts.error().text());
  return std::move(facts).value();
}

// Searches linearly and returns the first fact with this subject, or null when there is none,
// which tests use to check that a file gave no fact. The pointer leads into `facts`, so that
// vector must stay alive and unchanged while it is used; a call on a temporary vector would leave
// it dangling.
const FactDraft* fact(const std::vector<FactDraft>& facts, std::string_view subject) {
  for (const auto& f : facts)
    if (f.subject == subject) return &f;
  // Reaching the end is a normal answer here, not an error: several expectations rely on it.
  return nullptr;
}

// Dereferences both the pointer and the fact's data without a check, so callers first assert that
// the fact exists. The reference is valid as long as the vector that holds the fact.
const Value& data(const FactDraft* f) { return *f->data; }

// Covers four kinds of change in one commit: a schema edited in comments alone, a schema with a
// real edit, a deleted migration and plain source code. Two of them should give a fact.
TEST(DataSchemaCollector, WhichChangedFilesYieldAFact) {
  vintrel_test::TempRepo repo;
  repo.write("api/schema.graphql", "type User {\n  id: ID!\n}\n");
  repo.write("db/schema.rb", "ActiveRecord::Schema.define do\nend\n");
  repo.write("db/migrations/old.sql", "CREATE TABLE a (id int);\n");
  repo.write("src/app.ts", "export const a = 1;\n");
  const std::string base = repo.commit("base");
  // The file's text differs from base and git lists it as changed, yet the declared type is the
  // same, so no fact is expected.
  repo.write("api/schema.graphql", "# the users\ntype User {\n  id: ID!\n}\n");  // comments only
  repo.write("db/schema.rb", "ActiveRecord::Schema.define do\n  create_table :x\nend\n");
  repo.remove("db/migrations/old.sql");
  repo.write("src/app.ts", "export const a = 2;\n");
  repo.commit("head");
  const auto facts = collect(repo, base);
  EXPECT_FALSE(fact(facts, "api/schema.graphql"));
  EXPECT_FALSE(fact(facts, "src/app.ts"));
  const FactDraft* rb = fact(facts, "db/schema.rb");
  ASSERT_TRUE(rb);
  // Compares the whole object, so a further key such as `operations` or `models` would fail too.
  // The one added line is `create_table :x`.
  EXPECT_EQ(data(rb), Value::parse(R"({"added":1,"deleted":0})"));
  EXPECT_EQ(rb->severity_hint, vintrel_core::model::SeverityHint::Info);
  const FactDraft* gone = fact(facts, "db/migrations/old.sql");
  ASSERT_TRUE(gone);
  // The deleted file held one line, hence `deleted` 1. Its CREATE TABLE is not turned into an
  // operation; the removal of the migration itself is what makes the fact dangerous.
  EXPECT_EQ(data(gone), Value::parse(R"({"added":0,"deleted":1})"));
  EXPECT_EQ(gone->severity_hint, vintrel_core::model::SeverityHint::Dangerous);
  // Closes the list: the two facts above are the whole result, so an extra fact under an
  // unexpected subject is caught as well.
  EXPECT_EQ(facts.size(), 2u);
}

// All three migrations exist on both sides, so their operations must come from comparing the two
// texts, not from reading the head text alone.
TEST(DataSchemaCollector, EditedMigrationsGiveTheirOperationsAndSeverity) {
  vintrel_test::TempRepo repo;
  repo.write("db/migrations/001.sql", "CREATE TABLE t (a int, b int);\nALTER TABLE t ADD c int;\n");
  repo.write("db/migrations/002.sql", "CREATE TABLE u (a int);\n");
  repo.write("db/migrations/003.sql", "CREATE TABLE v (a int, b text);\n");
  const std::string base = repo.commit("base");
  // Column `b` goes from the CREATE TABLE while the ALTER TABLE stays as it was. The expected
  // result is a single ChangeTable with `a int` after and `a int`, `b int` before; the unchanged
  // ALTER adds no operation. Losing a column makes it dangerous.
  repo.write("db/migrations/001.sql", "CREATE TABLE t (a int);\nALTER TABLE t ADD c int;\n");
  // Spacing, line breaks and a trailing SQL comment change, the statement does not. The file still
  // yields a fact because its lines changed, but one without `operations` or `tech`.
  repo.write("db/migrations/002.sql", "CREATE   TABLE u (\n  a   int\n);\n-- reformatted\n");
  // The CREATE TABLE is the same on both sides and drops out, which leaves the appended ALTER as
  // one AddColumn. Adding a column is rated Info.
  repo.write("db/migrations/003.sql", "CREATE TABLE v (a int, b text);\nALTER TABLE v ADD d int;\n");
  repo.commit("head");
  const auto facts = collect(repo, base);
  const FactDraft* removed_column = fact(facts, "db/migrations/001.sql");
  ASSERT_TRUE(removed_column);
  EXPECT_EQ(data(removed_column)["operations"],
            Value::parse(R"([{"op":"ChangeTable","name":"t","columns":["a int"],"columnsBefore":["a int","b int"]}])"));
  EXPECT_EQ(data(removed_column)["tech"], "Base SQL");
  EXPECT_EQ(removed_column->severity_hint, vintrel_core::model::SeverityHint::Dangerous);
  const FactDraft* reformatted = fact(facts, "db/migrations/002.sql");
  ASSERT_TRUE(reformatted);
  EXPECT_FALSE(data(reformatted).contains("operations"));
  EXPECT_FALSE(data(reformatted).contains("tech"));
  const FactDraft* added = fact(facts, "db/migrations/003.sql");
  ASSERT_TRUE(added);
  EXPECT_EQ(data(added)["operations"], Value::parse(R"([{"op":"AddColumn","table":"v","name":"d","type":"int"}])"));
  EXPECT_EQ(added->severity_hint, vintrel_core::model::SeverityHint::Info);
}

// Compares paths that hold the same SQL, so a difference between their facts can come from the
// path alone. Files taken as down migrations or designer files keep their fact but get no
// operations.
TEST(DataSchemaCollector, DownMigrationsDesignerFilesAndMovesGiveNoOperationsOfTheirOwn) {
  vintrel_test::TempRepo repo;
  repo.write("db/migrations/keep.sql", "CREATE TABLE k (a int);\n");
  repo.write("README.md", "x\n");
  const std::string base = repo.commit("base");
  // One text for all five SQL files: if V2__init.sql shows operations and U2__init.sql does not,
  // the cause is the name.
  const std::string sql = "CREATE TABLE t (a int);\n";
  for (const char* p : {"db/migrations/V2__init.sql", "db/migrations/U2__init.sql", "db/migrations/2_down.sql",
                        "db/migrations/V3.down.sql", "db/migrations/down/4.sql"})
    repo.write(p, sql);
  repo.write("Data/Migrations/1_Init.Designer.cs",
             "void Up(MigrationBuilder b) { migrationBuilder.DropTable(name: \"x\"); }\n");
  // Moves the file without touching its text, so git can pair the two paths and the change carries
  // the old one.
  repo.git({"mv", "db/migrations/keep.sql", "db/migrations/moved.sql"});
  repo.commit("head");
  const auto facts = collect(repo, base);
  const FactDraft* up = fact(facts, "db/migrations/V2__init.sql");
  ASSERT_TRUE(up);
  // The control for the loop below: it shows that the shared SQL does give operations when the
  // file counts as an up migration.
  EXPECT_TRUE(data(up).contains("operations"));
  for (const char* p : {"db/migrations/U2__init.sql", "db/migrations/2_down.sql", "db/migrations/V3.down.sql",
                        "db/migrations/down/4.sql", "Data/Migrations/1_Init.Designer.cs"}) {
    // The path is streamed into each message, since a bare failure inside the loop would not say
    // which name was taken wrongly.
    const FactDraft* f = fact(facts, p);
    ASSERT_TRUE(f) << p;
    EXPECT_FALSE(data(f).contains("operations")) << p;
  }
  const FactDraft* moved = fact(facts, "db/migrations/moved.sql");
  ASSERT_TRUE(moved);
  // The fact is filed under the new path and keeps the old one in `from`.
  EXPECT_EQ(data(moved)["from"], "db/migrations/keep.sql");
  EXPECT_FALSE(data(moved).contains("operations"));  // read from its previous path: nothing new
  EXPECT_EQ(moved->change, vintrel_core::model::Change::Moved);
}

// Storage facts are grouped by technology, with one place for each file that uses it. A place
// tells whether the use was added, removed or left unchanged by the commit, and the list of places
// is capped.
TEST(DataSchemaCollector, StorageUsesOfChangedFiles) {
  vintrel_test::TempRepo repo;
  repo.write("src/keep.ts", "import { Pool } from 'pg';\nimport Redis from 'redis';\n");
  repo.write("src/gone.ts", "import Redis from 'redis';\n");
  // The import sits on the second line and the later edit touches the first, so these 25 files are
  // changed while their Redis use is not.
  for (int i = 0; i < 25; ++i) repo.write("src/k" + std::to_string(i) + ".py", "x = 1\nimport redis\n");
  const std::string base = repo.commit("base");
  repo.write("src/keep.ts", "import { Pool } from 'pg';\nexport const x = 1;\n");  // Redis dropped
  repo.remove("src/gone.ts");
  for (int i = 0; i < 25; ++i) repo.write("src/k" + std::to_string(i) + ".py", "x = 2\nimport redis\n");
  repo.write("src/new.ts", "import mongoose from 'mongoose';\n");
  repo.commit("head");
  const auto facts = collect(repo, base);
  const FactDraft* redis = fact(facts, "Redis");
  ASSERT_TRUE(redis);
  const Value& places = data(redis)["places"];
  // Redis has 27 places: 25 unchanged Python files and the two files that lost the import. The
  // list stops at 20.
  ASSERT_EQ(places.size(), 20u);
  // The two changed places are kept first, then unchanged ones in their order.
  std::vector<std::string> removed;
  // Sorted by path alone, src/keep.ts would come last, because the digits in src/k0.py to
  // src/k24.py sort before the `e` of keep. A plain cut at 20 would lose it, so finding it here
  // proves that changed places go first.
  for (const auto& p : places)
    if (p["change"] == "removed") removed.push_back(p["path"]);
  EXPECT_EQ(removed, (std::vector<std::string>{"src/gone.ts", "src/keep.ts"}));
  // 27 places less the 20 listed leave 7. The count keeps the cap visible in the fact.
  EXPECT_EQ(data(redis)["omitted"], 7);
  const FactDraft* pg = fact(facts, "PostgreSQL");
  ASSERT_TRUE(pg);
  // A use that did not change is still reported, because the file around it did. The line number
  // is the position of the import.
  EXPECT_EQ(data(pg)["places"], Value::parse(R"([{"path":"src/keep.ts","line":1,"change":"unchanged"}])"));
  const FactDraft* mongoose = fact(facts, "Mongoose");
  ASSERT_TRUE(mongoose);
  EXPECT_EQ(data(mongoose)["places"][0]["change"], "added");
  EXPECT_EQ(mongoose->severity_hint, vintrel_core::model::SeverityHint::Info);
}

// A text file is no schema by its name or content, so the fact for docs/erd/model.txt can come
// from the configured pattern alone. docs/other.txt changes in the same commit and serves as the
// control.
TEST(DataSchemaCollector, ConfiguredFilesYieldFacts) {
  vintrel_test::TempRepo repo;
  // The version macro is a string literal that the compiler joins with its neighbours, so the
  // configuration names the version being built. It is part of the base commit and stays the same
  // at head.
  repo.write(".review/config.yml", "version: 1\nvintrel: \"" VINTREL_VERSION_TEXT
                                   "\"\ncollectors:\n  data-schema:\n    files: [\"docs/erd/**\"]\n");
  repo.write("docs/erd/model.txt", "users\n");
  repo.write("docs/other.txt", "x\n");
  const std::string base = repo.commit("base");
  repo.write("docs/erd/model.txt", "users\norders\n");
  repo.write("docs/other.txt", "y\n");
  repo.commit("head");
  const auto facts = collect(repo, base);
  // Asserted rather than expected, because the next lines index into the vector.
  ASSERT_EQ(facts.size(), 1u);
  EXPECT_EQ(facts[0].subject, "docs/erd/model.txt");
  EXPECT_EQ(data(&facts[0]), Value::parse(R"({"added":1,"deleted":0})"));
}

// When a schema file changes, unchanged schemas around it are read to resolve the types it names.
// This checks the limit on that reading, the count of files left out and the neighbour found
// within the limit.
TEST(DataSchemaCollector, UnchangedSchemaFilesAroundTheChangeAreReadWithinABudget) {
  vintrel_test::TempRepo repo;
  repo.write("api/query.graphql", "type Query {\n  a: Int\n}\n");
  // 410 unchanged files beside it: 400 are read, 10 are counted as unread.
  for (int i = 0; i < 410; ++i) {
    // The longest name, such as api/t/t409.graphql, takes 18 characters and a terminator, so 32
    // bytes suffice. The zero padding makes the order of paths the order of numbers, which puts
    // t007 eighth.
    char name[32];
    std::snprintf(name, sizeof name, "api/t/t%03d.graphql", i);
    // The type's name is not padded: api/t/t007.graphql declares T7. A neighbour must therefore be
    // found by what the file declares, not by its file name.
    repo.write(name, "type T" + std::to_string(i) + " {\n  id: ID!\n}\n");
  }
  const std::string base = repo.commit("base");
  // The new field `t` is the change, and its type T7 is declared outside the changed file.
  repo.write("api/query.graphql", "type Query {\n  a: Int\n  t: T7\n}\n");
  repo.commit("head");
  const auto facts = collect(repo, base);
  const FactDraft* q = fact(facts, "api/query.graphql");
  ASSERT_TRUE(q);
  // 410 unchanged files less the 400 that are read.
  EXPECT_EQ(data(q)["schemasUnread"], 10);
  // The type the new field names, found in an unchanged file, is drawn beside it.
  ASSERT_EQ(data(q)["neighbours"].size(), 1u);
  EXPECT_EQ(data(q)["neighbours"][0]["name"], "T7");
  EXPECT_EQ(data(q)["neighbours"][0]["path"], "api/t/t007.graphql");
  // Item 0 is the old field `a` and item 1 the added field `t`. Its reference stands under
  // `after`, the head side, and points to the declaring file and type.
  EXPECT_EQ(data(q)["models"][0]["items"][1]["refs"]["after"][0],
            Value::parse(R"({"path":"api/t/t007.graphql","name":"T7"})"));
  EXPECT_EQ(q->severity_hint, vintrel_core::model::SeverityHint::Info);
}

// What one fact says of a change, for comparing: severity, technology, the migration's
// operations and the schema items that changed ("model.item change"); null without a fact.
Value summary(const FactDraft* f) {
  // A missing fact becomes JSON null, which equals the parsed text `null` in a case's
  // expectations. Presence and absence can thus be checked by the same comparison.
  if (!f) return Value();
  Value s = Value::object();
  // Two words are enough for these cases: a severity other than Dangerous reads as `info`.
  s["severity"] = f->severity_hint == vintrel_core::model::SeverityHint::Dangerous ? "dangerous" : "info";
  const Value& d = *f->data;
  // Keys are copied when the fact has them and left out otherwise. An expected summary must leave
  // them out too, so an unexpected `tech` or `operations` fails the comparison.
  if (d.contains("tech")) s["tech"] = d["tech"];
  if (d.contains("operations")) s["operations"] = d["operations"];
  if (d.contains("models")) {
    Value items = Value::array();
    for (const auto& m : d["models"])
      for (const auto& i : m["items"])
        if (i["change"] != "unchanged")
          items.push_back(m["name"].get<std::string>() + "." + i["name"].get<std::string>() + " " +
                          i["change"].get<std::string>());
    // Set whenever the fact has models, even if none of their items changed; the summary then
    // holds an empty array, which is not equal to one without the key.
    s["items"] = std::move(items);
  }
  return s;
}

using Files = std::vector<std::pair<std::string, std::string>>;

// One row of the table test. A file listed in `base` but not in `head` stays as it was. Summaries
// are JSON texts, and the absence of a fact is written as the text `null`, not as a null pointer.
// Facts with subjects that a row does not list go unchecked.
struct MigrationCase {
  const char* name;
  Files base;                                              // written before the base commit
  Files head;                                              // written on top of it before the head commit
  std::vector<std::pair<std::string, const char*>> facts;  // subject, summary (null: no fact)
};

// Wraps statements in a complete Laravel migration class. `up` must bring its own indentation and
// end with a newline, as the closing brace follows directly. The `down` method is empty, so every
// operation found comes from `up`.
std::string laravel(const std::string& up) {
  return "<?php\n\nuse Illuminate\\Database\\Migrations\\Migration;\nuse Illuminate\\Database\\Schema\\Blueprint;\n"
         "use Illuminate\\Support\\Facades\\DB;\nuse Illuminate\\Support\\Facades\\Schema;\n\n"
         "return new class extends Migration\n{\n    public function up(): void\n    {\n" +
         up + "    }\n\n    public function down(): void\n    {\n    }\n};\n";
}

// These strings are built at start-up, and kMigrationCases joins them into its rows. Within one
// source file such constants are initialised in order of definition, so they must stay above the
// table.
const std::string kDataSource = "datasource db {\n  provider = \"postgresql\"\n  url      = env(\"DATABASE_URL\")\n}\n";
// Differs from kDataSource by a longer key, `directUrl`, and by the padding before the equals
// signs that it brings. The provider is the same, so going from one to the other is expected to
// give no fact.
const std::string kAlignedDataSource =
    "datasource db {\n  provider  = \"postgresql\"\n  url       = env(\"DATABASE_URL\")\n  directUrl = "
    "env(\"DIRECT_URL\")\n}\n";
// Starts with a newline so that a blank line separates it from the datasource it is appended to.
// Its two fields are the items `User.id` and `User.email` in the summaries.
const std::string kUserModel =
    "\nmodel User {\n  id    Int    @id @default(autoincrement())\n  email String @unique\n}\n";

// Builds a table resource with two `dynamic` blocks, `attribute` and `replica`. The first argument
// becomes the `for_each` of the second block; `more` is placed before the resource's closing
// brace, so a block given there belongs to the same resource.
std::string dynamodb_module(const std::string& replica_for_each, const std::string& more) {
  return "resource \"aws_dynamodb_table\" \"this\" {\n  name     = var.name\n  hash_key = var.hash_key\n\n"
         "  dynamic \"attribute\" {\n    for_each = var.attributes\n    content {\n      name = attribute.value.name\n"
         "      type = attribute.value.type\n    }\n  }\n\n  dynamic \"replica\" {\n    for_each = " +
         replica_for_each + "\n    content {\n      region_name = replica.value.region_name\n    }\n  }\n" + more +
         "}\n";
}

// Operations are compared in order. A statement under a guard counts as run, and a foreach over
// literals is unrolled: `votes` and `avatar` give two DropColumn steps. An unnamed foreign key
// gets Laravel's name, here playlists_user_id_foreign. The body of a created function is listed as
// text only, since creating it does not run it. A DO block runs at once, so its statements also
// become operations: `old_mood` gives a DropTable, while `legacy`, inside an EXECUTE string, stays
// text.
const MigrationCase kMigrationCases[] = {
    {"a Laravel driver guard before a statement",
     {},
     {{"database/migrations/2024_05_01_000000_drop_playlist_owner.php",
       laravel(
           "        Schema::table('playlists', static function (Blueprint $table): void {\n"
           "            if (DB::getDriverName() !== 'sqlite') {\n                $table->dropForeign(['user_id']);\n"
           "            }\n\n            $table->dropColumn('user_id');\n        });\n")}},
     {{"database/migrations/2024_05_01_000000_drop_playlist_owner.php",
       R"j({"severity":"dangerous","tech":"Base SQL","operations":[
           {"op":"DropForeignKey","name":"playlists_user_id_foreign","table":"playlists"},
           {"op":"DropColumn","table":"playlists","name":"user_id"}]})j"}}},
    {"a Laravel foreach over literals, then a rename of the table",
     {},
     {{"database/migrations/2024_05_02_000000_slim_users.php",
       laravel("        Schema::table('users', function (Blueprint $table) {\n"
               "            foreach (['votes', 'avatar'] as $column) {\n"
               "                if (Schema::hasColumn('users', $column)) {\n                    "
               "$table->dropColumn($column);\n"
               "                }\n            }\n            $table->rename('members');\n        });\n")}},
     {{"database/migrations/2024_05_02_000000_slim_users.php",
       R"j({"severity":"dangerous","tech":"Base SQL","operations":[
           {"op":"DropColumn","table":"users","name":"votes"},{"op":"DropColumn","table":"users","name":"avatar"},
           {"op":"RenameTable","name":"users","newName":"members"}]})j"}}},
    {"a Laravel statement run inside a Blueprint closure",
     {},
     {{"database/migrations/2016_01_17_005834_modify_api_keys.php",
       laravel("        Schema::table('api_keys', function (Blueprint $table) {\n"
               "            DB::statement('ALTER TABLE `api_keys` MODIFY `secret` TINYTEXT NOT NULL');\n"
               "        });\n")}},
     {{"database/migrations/2016_01_17_005834_modify_api_keys.php",
       R"j({"severity":"dangerous","tech":"Base SQL","operations":[
           {"op":"AlterColumn","table":"api_keys","name":"secret","type":"TINYTEXT","nullable":false}]})j"}}},
    {"a Prisma datasource realigned by the formatter, and the migration beside it",
     {{"prisma/schema.prisma", kDataSource + kUserModel}},
     {{"prisma/schema.prisma", kAlignedDataSource + kUserModel},
      {"prisma/migrations/20240501000000_user_name/migration.sql",
       "-- AlterTable\nALTER TABLE \"User\" ADD COLUMN \"name\" TEXT;\n"}},
     {{"prisma/schema.prisma", "null"},
      {"prisma/migrations/20240501000000_user_name/migration.sql",
       R"j({"severity":"info","tech":"PostgreSQL","operations":[{"op":"AddColumn","table":"User","name":"name","type":"TEXT"}]})j"}}},
    {"an aligned Prisma datasource names its provider",
     {},
     {{"prisma/schema.prisma", kAlignedDataSource + kUserModel}},
     {{"prisma/schema.prisma",
       R"j({"severity":"info","tech":"PostgreSQL","items":["db.provider added","User.id added","User.email added"]})j"}}},
    {"a dollar-quoted function body is one statement",
     {},
     {{"db/migrations/002_purge.sql",
       "CREATE FUNCTION purge_audit() RETURNS void AS $$\nBEGIN\n  DELETE FROM audit WHERE at < now();\n"
       "  DROP TABLE IF EXISTS audit_tmp;\n  ALTER TABLE audit DROP COLUMN note;\nEND;\n$$ LANGUAGE plpgsql;\n"
       "CREATE INDEX audit_at ON audit (at);\n"}},
     {{"db/migrations/002_purge.sql",
       R"j({"severity":"dangerous","tech":"Base SQL","operations":[
           {"op":"Sql","sql":"CREATE FUNCTION purge_audit() RETURNS void AS $$ … $$ LANGUAGE plpgsql",
            "body":["DELETE FROM audit WHERE at < now()","DROP TABLE IF EXISTS audit_tmp","ALTER TABLE audit DROP COLUMN note"]},
           {"op":"CreateIndex","name":"audit_at","table":"audit","columns":["at"],"unique":false}]})j"}}},
    {"a tagged dollar quote holding a plain one",
     {},
     {{"db/migrations/003_mood.sql",
       "DO $migrate$\nBEGIN\n  EXECUTE $$DROP TABLE legacy$$;\n  DROP TABLE old_mood;\nEND\n$migrate$;\n"
       "CREATE TABLE person (id serial PRIMARY KEY, mood text);\n"}},
     {{"db/migrations/003_mood.sql",
       R"j({"severity":"dangerous","tech":"Base SQL","operations":[
           {"op":"Sql","sql":"DO $migrate$ … $migrate$","body":["EXECUTE $$DROP TABLE legacy$$","DROP TABLE old_mood"]},
           {"op":"DropTable","name":"old_mood"},
           {"op":"CreateTable","name":"person","columns":["id serial","mood text"],"primaryKey":["id"]}]})j"}}},
    {"the foreign keys a schema tool adds in DO blocks",
     {},
     {{"drizzle/0001_teams.sql",
       "CREATE TABLE IF NOT EXISTS \"team_members\" (\n\t\"id\" serial PRIMARY KEY NOT NULL,\n\t\"user_id\" integer "
       "NOT NULL,"
       "\n\t\"team_id\" integer NOT NULL\n);\n--> statement-breakpoint\n"
       "DO $$ BEGIN\n ALTER TABLE \"team_members\" ADD CONSTRAINT \"team_members_user_id_users_id_fk\" FOREIGN KEY "
       "(\"user_id\") REFERENCES \"public\".\"users\"(\"id\") ON DELETE no action ON UPDATE no action;\n"
       "EXCEPTION\n WHEN duplicate_object THEN null;\nEND $$;\n"}},
     {{"drizzle/0001_teams.sql",
       R"j({"severity":"dangerous","tech":"Base SQL","operations":[
           {"op":"CreateTable","name":"team_members","columns":["id serial","user_id integer","team_id integer"],"primaryKey":["id"]},
           {"op":"Sql","sql":"DO $$ … $$","body":["ALTER TABLE \"team_members\" ADD CONSTRAINT \"team_members_user_id_users_id_fk\" FOREIGN KEY (\"user_id\") REFERENCES \"public\".\"users\"(\"id\") ON DELETE no action ON UPDATE no action","EXCEPTION WHEN duplicate_object THEN null"]},
           {"op":"AddForeignKey","name":"team_members_user_id_users_id_fk","table":"team_members","column":"user_id",
            "principalTable":"public.users","onDelete":"NO ACTION"}]})j"}}},
    {"a Terraform dynamic block added after another",
     {{"infra/dynamodb.tf", dynamodb_module("var.replica_regions", "")}},
     {{"infra/dynamodb.tf",
       dynamodb_module("var.replica_regions",
                       "\n  dynamic \"ttl\" {\n    for_each = var.ttl_enabled ? [1] : []\n    content {\n"
                       "      attribute_name = var.ttl_attribute_name\n      enabled        = true\n    }\n  }\n")}},
     {{"infra/dynamodb.tf", R"j({"severity":"info","tech":"DynamoDB","items":["this.ttl added"]})j"}}},
    {"the second Terraform dynamic block changed",
     {{"infra/dynamodb.tf", dynamodb_module("var.replica_regions", "")}},
     {{"infra/dynamodb.tf", dynamodb_module("local.replicas", "")}},
     {{"infra/dynamodb.tf", R"j({"severity":"dangerous","tech":"DynamoDB","items":["this.replica modified"]})j"}}},
};

// Each row gets a repository of its own, so files of one case cannot serve as context for the
// next.
TEST(DataSchemaCollector, MigrationTextsGiveTheirStepsAndSeverity) {
  for (const MigrationCase& c : kMigrationCases) {
    // Adds the row's name to every failure in this pass of the loop.
    SCOPED_TRACE(c.name);
    vintrel_test::TempRepo repo;
    // Gives the base commit a file even in rows whose `base` list is empty.
    repo.write("README.md", "x\n");
    for (const auto& [path, text] : c.base) repo.write(path, text);
    const std::string base = repo.commit("base");
    // Head texts are written over the base ones, so a path in both lists is an edit and a path in
    // `head` alone is an addition.
    for (const auto& [path, text] : c.head) repo.write(path, text);
    repo.commit("head");
    const auto facts = collect(repo, base);
    for (const auto& [subject, expected] : c.facts) {
      // May be null here without an assertion: both `summary` and the message below handle it.
      const FactDraft* f = fact(facts, subject);
      // The comparison uses the short summary, but a failure prints the fact's full data, which
      // shows what the collector really read.
      EXPECT_EQ(summary(f), Value::parse(expected))
          << subject << ": " << (f ? vintrel_core::json::to_compact(*f->data) : std::string("no fact"));
    }
  }
}

// The data-schema facts of the change of `built` on a context that reads every text on request.
std::vector<FactDraft> facts_read_on_request(const Context& built) {
  // Takes over the change and its settings field by field, but not the texts that `built` has
  // already read. A new Context field that influences the facts must be copied here too, or the
  // two results would differ for a reason that has nothing to do with reading ahead.
  Context by_hand(built.git);
  by_hand.base = built.base;
  by_hand.head = built.head;
  by_hand.changes = built.changes;
  by_hand.trusted = built.trusted;
  by_hand.judging = built.judging;
  by_hand.config = built.config;
  by_hand.classifier = built.classifier;
  // Passes the copy's own list of changes, so context and changes belong together as they do in a
  // normal run.
  auto facts = ds::collect_facts(by_hand, by_hand.changes);
  if (!facts.ok()) throw std::runtime_error(facts.error().text());
  return std::move(facts).value();
}

// The texts a run reads ahead, against a context of the same change that reads every text on
// request: the base texts of files that show no storage use, are neither data, schema nor
// configured files are not held, and the facts and the detection stay the same.
TEST(DataSchemaCollector, BaseTextsNoCollectionReadsAreNotHeldAndChangeNoFact) {
  // Three exports without an import of a storage library and without a schema: the text of a file
  // whose base side the collector does not need.
  const std::string lines = "export const a = 1;\nexport const b = 2;\nexport const c = 3;\n";
  // Declares a table but has no import line. Added at head, it makes the file matter for its
  // schema alone, which is a different reason to keep the base text than a storage use.
  const std::string table =
      "const t = new dynamodb.Table(this, 'Orders', {\n"
      "  partitionKey: { name: 'id', type: dynamodb.AttributeType.STRING },\n"
      "});\n";
  // The paths whose base texts must stay, with why.
  const std::vector<std::pair<std::string, std::string>> kept = {
      {"src/base_use.ts", "a use only base shows"},
      {"src/head_use.ts", "a use only head shows"},
      {"src/old_name.ts", "a file renamed, with a use at head"},
      {"db/migrations/0002_add.sql", "a migration"},
      {"infra/table.ts", "a table only head declares"},
      {"conf/setup.sql", "a configured file"},
  };
  // Below and above the count from which base texts get a reader of their own.
  for (const int plain : {100, 300}) {
    // Names the size in failures, since the two passes run the same checks and differ only in the
    // number of plain files.
    SCOPED_TRACE(std::to_string(plain) + " plain files");
    vintrel_test::TempRepo repo;
    repo.write(".review/config.yml", "version: 1\nvintrel: \"" VINTREL_VERSION_TEXT
                                     "\"\ncollectors:\n  data-schema:\n    files: [\"conf/**\"]\n");
    repo.write("src/base_use.ts", "import Redis from 'redis';\n" + lines);
    repo.write("src/head_use.ts", lines);
    // The extra fourth line sets this file apart from the plain ones. At head its 80 bytes return
    // in src/new_name.ts below one 33-byte import line, so the two are similar enough to be paired
    // as a rename.
    repo.write("src/old_name.ts", lines + "export const d = 4;\n");
    repo.write("db/migrations/0002_add.sql", "CREATE TABLE a (id int);\n");
    repo.write("infra/table.ts", lines);
    repo.write("conf/setup.sql", "CREATE TABLE c (id int);\n");
    for (int i = 0; i < plain; ++i) repo.write("src/plain/f" + std::to_string(i) + ".ts", lines);
    const std::string base = repo.commit("base");
    // The use disappears at head, so the head text alone gives no hint that the base text is
    // needed.
    repo.write("src/base_use.ts", lines);
    repo.write("src/head_use.ts", "import { Pool } from 'pg';\n" + lines);
    repo.remove("src/old_name.ts");
    repo.write("src/new_name.ts", "import mongoose from 'mongoose';\n" + lines + "export const d = 4;\n");
    repo.write("db/migrations/0002_add.sql", "CREATE TABLE a (id int);\nALTER TABLE a ADD COLUMN b int;\n");
    repo.write("infra/table.ts", lines + table);  // no use, a table
    repo.write("conf/setup.sql", "CREATE TABLE c (id int);\nDROP TABLE c;\n");
    // The plain files must change as well, otherwise they would not be part of the change and
    // their base texts would not come into question.
    for (int i = 0; i < plain; ++i)
      repo.write("src/plain/f" + std::to_string(i) + ".ts", lines + "export const e" + std::to_string(i) + " = 5;\n");
    repo.commit("head");

    auto built = context(repo, base);
    // Guards the point of the test: had nothing been read ahead, the comparison further down would
    // set two on-request readings against each other and prove nothing.
    ASSERT_TRUE(built->base_blobs()) << "the texts were not read ahead";
    // A reference into `built`, which therefore has to outlive the checks on it.
    const auto& held = built->base_contents();
    ASSERT_TRUE(held.ok()) << held.error();
    for (const auto& [path, why] : kept) {
      // Base texts are filed under the path at base, so the renamed file is looked up as
      // src/old_name.ts.
      const auto it = held.value().find(path);
      ASSERT_NE(it, held.value().end()) << path << " (" << why << ") is not among the base texts";
      // The held text is compared with git's own output for the base commit. An entry without a
      // text would fail here too.
      EXPECT_EQ(it->second, repo.git({"show", base + ":" + path})) << path << " (" << why << ") lost its base text";
    }
    // A plain file must still be listed, but with an empty value. That differs from a missing
    // entry: the path is known and its text was deliberately not held.
    for (int i = 0; i < plain; ++i) {
      const std::string path = "src/plain/f" + std::to_string(i) + ".ts";
      const auto it = held.value().find(path);
      ASSERT_NE(it, held.value().end()) << path << " is not among the base texts";
      EXPECT_FALSE(it->second) << path << " shows no use and no schema, yet its base text is held";
    }

    // Computed from a context without held texts, this is the reference that the facts of `built`
    // must equal.
    const auto want = facts_read_on_request(*built);
    const auto facts = ds::collect_facts(*built, built->changes);
    ASSERT_TRUE(facts.ok()) << facts.error().text();
    EXPECT_EQ(facts.value(), want) << "the facts changed with the base texts dropped";
    // Checks the reference list itself. Without this, two equally empty lists would pass the
    // comparison above.
    for (const char* subject :
         {"Redis", "PostgreSQL", "Mongoose", "db/migrations/0002_add.sql", "infra/table.ts", "conf/setup.sql"})
      EXPECT_TRUE(fact(want, subject)) << "the change was meant to give a fact of " << subject;
    // Detection reads the same context after texts were dropped, so it is checked separately from
    // the facts.
    const auto detected = ds::detect_facts(*built, built->changes);
    ASSERT_TRUE(detected.ok()) << detected.error().text();
    EXPECT_TRUE(detected.value());
  }
}

// A repository whose configuration asks its diffs for copies: the change pairs none (the rename
// threshold given to git turns them off), so a file both sides have that shows no use keeps no
// base text for a file that only head has.
TEST(DataSchemaCollector, ConfiguredCopiesPairNoFileWithOneBothSidesHave) {
  const std::string lines = "export const a = 1;\nexport const b = 2;\nexport const c = 3;\nexport const d = 4;\n";
  vintrel_test::TempRepo repo;
  // Set in the repository's own configuration, where every git diff run in it picks it up unless
  // an option overrides it.
  repo.git({"config", "diff.renames", "copies"});
  repo.write("src/origin.ts", lines);
  for (int i = 0; i < 100; ++i) repo.write("src/plain/f" + std::to_string(i) + ".ts", lines);
  const std::string base = repo.commit("base");
  // By default git considers as the source of a copy only files changed in the same diff. This
  // edit is what makes src/origin.ts a candidate.
  repo.write("src/origin.ts", lines + "export const e = 5;\n");
  // Holds all of the origin's base text below one import, so a diff that looks for copies would
  // pair it.
  repo.write("src/copy.ts", "import Redis from 'redis';\n" + lines);
  for (int i = 0; i < 100; ++i)
    repo.write("src/plain/f" + std::to_string(i) + ".ts", lines + "// " + std::to_string(i) + "\n");
  repo.commit("head");
  // Confirms that the set-up works before the collector is judged. The paths written here contain
  // no capital C, so one in the output must be the status letter of a copy.
  ASSERT_NE(repo.git({"diff", "--name-status", base, "HEAD"}).find("C"), std::string::npos)
      << "git itself pairs no copy here";

  auto built = context(repo, base);
  const auto copy =
      std::find_if(built->changes.begin(), built->changes.end(), [](const auto& c) { return c.path == "src/copy.ts"; });
  ASSERT_NE(copy, built->changes.end());
  // Without an old path, src/copy.ts counts as a new file, and no base text is looked up for it.
  ASSERT_FALSE(copy->old_path) << "the change pairs a copy: a base text read by it may be dropped ahead";
  const auto& held = built->base_contents();
  ASSERT_TRUE(held.ok()) << held.error();
  // Asserted first because `at` throws for a missing key. The entry must exist, and the next line
  // requires that it holds no text.
  ASSERT_TRUE(held.value().contains("src/origin.ts"));
  EXPECT_FALSE(held.value().at("src/origin.ts")) << "a base text that no collector reads is held";
  const auto facts = ds::collect_facts(*built, built->changes);
  ASSERT_TRUE(facts.ok()) << facts.error().text();
  EXPECT_EQ(facts.value(), facts_read_on_request(*built)) << "the facts changed with the base texts dropped";
  const FactDraft* redis = fact(facts.value(), "Redis");
  ASSERT_TRUE(redis);
  // The use is `added`, as for a new file: nothing is compared with the text of src/origin.ts.
  EXPECT_EQ(data(redis)["places"], Value::parse(R"([{"path":"src/copy.ts","line":1,"change":"added"}])"));
}

// A read error must come out as an error, not as an empty list of facts or as "nothing detected",
// which would look like a change without data-schema relevance.
TEST(DataSchemaCollector, AFailedReadFailsTheCollectionAndTheDetection) {
  vintrel_test::TempRepo repo;
  repo.write("src/a.ts", "export const a = 1;\n");
  const std::string base = repo.commit("base");
  repo.write("src/a.ts", "import Redis from 'redis';\n");
  repo.commit("head");
  const auto built = context(repo, base);
  // A context whose git cannot read: nothing was read beside its build.
  auto ctx = std::make_unique<Context>(vintrel_core::git::Git(repo.root() / "missing-folder"));
  // The commits and the list of changes come from the working context. The collector therefore
  // knows which files to look at, and the failure arises when it reads their texts.
  ctx->base = built->base;
  ctx->head = built->head;
  ctx->changes = built->changes;
  const auto* collector = vintrel_facts::collectors::find("data-schema");
  // Tests the result object, not the facts in it: false means that the collection failed.
  EXPECT_FALSE(collector->collect(*ctx, ctx->changes));
  // With an empty list of head files no schema can be found by its path, so detection has to turn
  // to the changed texts, where the read fails. Again the result is tested, not the answer inside
  // it.
  ctx->set_head_files({});
  EXPECT_FALSE(collector->detect(*ctx));
}

// Detection tells whether the collector applies to a change. The first two blocks use it through
// the registry, the last lines check the path rules it shares with the collection.
TEST(DataSchemaCollector, Detection) {
  const auto* collector = vintrel_facts::collectors::find("data-schema");
  ASSERT_TRUE(collector);
  {
    vintrel_test::TempRepo repo;
    repo.write("prisma/schema.prisma", "model A { id Int @id }\n");
    repo.write("a.txt", "a\n");
    const std::string base = repo.commit("base");
    // The commit changes a plain text file only. The schema lies untouched in the repository, and
    // its presence at head is enough.
    repo.write("a.txt", "b\n");
    repo.commit("head");
    auto ctx = context(repo, base);
    // The star before `collector` unwraps the result, so this checks the answer and not merely
    // that detection succeeded.
    EXPECT_TRUE(*collector->detect(*ctx));
  }
  {
    vintrel_test::TempRepo repo;
    repo.write("a.ts", "export const a = 1;\n");
    const std::string base = repo.commit("base");
    repo.write("a.ts", "import Redis from 'redis';\n");
    repo.commit("head");
    auto ctx = context(repo, base);
    EXPECT_TRUE(*collector->detect(*ctx));  // a storage use in the changed code
    repo.write("a.ts", "export const a = 3;\n");
    repo.commit("again");
    // HEAD~1 is the commit that contains the Redis import, so this context spans just the commit
    // that removes it and has no use on its head side.
    auto plain = context(repo, repo.git({"rev-parse", "HEAD~1"}).substr(0, 40));
    EXPECT_TRUE(*collector->detect(*plain));  // the use removed is a use too
  }
  // Both a folder and a file called `down` count, whatever the case of the letters.
  EXPECT_TRUE(ds::is_down_migration("DB/Down/1.SQL"));
  EXPECT_TRUE(ds::is_down_migration("m/down.sql"));
  EXPECT_FALSE(ds::is_down_migration("m/V2__x.sql"));
  // A leading `u` is not enough: U2__init.sql above is a down migration, whereas this name merely
  // starts with the same letter.
  EXPECT_FALSE(ds::is_down_migration("m/update__x.sql"));
  // The format follows from the file's extension, with no look at its content.
  EXPECT_EQ(ds::schema_kind("a/b.graphqls")->format, "graphql");
  EXPECT_EQ(ds::schema_kind("main.tf")->format, "terraform");
  // Unlike the rule for down migrations, this one respects case: the extension in capitals gives
  // no kind. A name without an extension gives none either.
  EXPECT_FALSE(ds::schema_kind("schema.GRAPHQL"));
  EXPECT_FALSE(ds::schema_kind("Makefile"));
}

}  // namespace
