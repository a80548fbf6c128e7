// Migration texts in the forms real projects write them (templated and qualified DDL, routine
// bodies, the column methods of the frameworks, the string literals of each language, schema
// moves), each through the data-schema collector on a change made by the test: the operations
// the change gives, and its severity.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/tests/support/temp_repo.hpp"
#include "facts/collect/context_build.hpp"
#include "facts/context/context.hpp"
#include "facts/collectors/data_schema/data_schema.hpp"

namespace {

namespace ds = vintrel_facts::collectors::data_schema;
using vintrel_core::json::Value;
using vintrel_core::model::FactDraft;
using vintrel_core::model::SeverityHint;
using vintrel_facts::collect::build_context;
using vintrel_facts::context::Context;

// One migration file and what the collector must say about it. The rows below are filled by
// position, so a new or moved field means changing each of them.
struct Case {
  const char* why;  // what goes wrong when the case fails
  // Also the key by which the test finds the fact, so it must be unique: the cases share one
  // repository, and a second row with the same path would overwrite the first one's file.
  const char* path;
  // When set, the file is in both commits and the expected operations describe the edit between
  // the two texts, not the whole of the new one.
  std::optional<std::string> base;  // none: the file is added
  // The full text of the file in the second commit. It is a std::string, like the base, because
  // many rows build it with the helpers below.
  std::string head;
  // JSON text, compared in order and without digests. A null pointer asks for the key to be
  // absent; that is not the same as "[]", which would ask for an empty list.
  const char* operations;  // the fact's "operations", or nullptr for none
  // Checked for each row, including those that expect no operations.
  SeverityHint severity;
};

// Wraps statements in an EF Core migration class, so a row holds only the calls it is about. Down
// is left empty, so the operations expected can come only from Up.
std::string ef(std::string_view up) {
  return "public partial class M : Migration {\n  protected override void Up(MigrationBuilder migrationBuilder)\n  "
         "{\n" +
         std::string(up) + "\n  }\n  protected override void Down(MigrationBuilder migrationBuilder) { }\n}\n";
}

// Wraps statements in a Laravel migration, an anonymous class with an up method and no down.
std::string php(std::string_view up) {
  return "<?php\nreturn new class extends Migration {\n    public function up(): void\n    {\n" + std::string(up) +
         "\n    }\n};\n";
}

// Wraps statements in a Doctrine migration. The rows use the $schema parameter and $this->addSql,
// so the parameter's name must stay as it is here.
std::string doctrine(std::string_view up) {
  return "<?php\nfinal class Version1 extends AbstractMigration\n{\n    public function up(Schema $schema): void\n    "
         "{\n" +
         std::string(up) + "\n    }\n}\n";
}

// A PostgreSQL function whose last condition is the argument, so two calls give texts that differ
// only near the end of the body. The UPDATE alone is 120 characters long and pushes that
// difference beyond the first 200, the length at which the SQL reader cuts a raw statement;
// shortening it could make the case pass for the wrong reason.
std::string routine(std::string_view where) {
  // The comment in the body holds a lone apostrophe on purpose of the case: read as the start of a
  // string, it would swallow the statements after it. The semicolons between the dollar quotes
  // must not end the CREATE FUNCTION either.
  return "CREATE OR REPLACE FUNCTION purge_sessions() RETURNS void AS $$\n"
         "BEGIN\n"
         "  -- sessions past their time, and the guests' ones\n"
         "  UPDATE audit SET note = 'purge started at ' || now()::text || ' by the scheduled job of the sessions "
         "table' WHERE id = 1;\n"
         "  DELETE FROM sessions WHERE expires_at < now()" +
         std::string(where) +
         ";\n"
         "END;\n"
         "$$ LANGUAGE plpgsql;\n";
}

// In these rows a new file that only creates a table or adds columns is Info, as is an index
// rename; drops, table renames, column changes and raw "Sql" steps are Dangerous. Some methods
// stand for several columns: nullableNumericMorphs('owner') gives owner_id and owner_type. An
// edited file is compared by its effect: varchar(20) turned into varchar(50) in an ADD is an
// AlterColumn with the old type under "before", and two writings that yield the same columns give
// no operations, though the severity is still Dangerous.
const Case kCases[] = {
    {"a Go-templated schema qualifier and `if not exists` must not become the table's name",
     "db/migrations/001_webauthn.up.sql", std::nullopt,
     "create table if not exists {{ index .Options \"Namespace\" }}.webauthn_credentials (\n"
     "  id uuid primary key,\n  user_id uuid not null\n);\n"
     "drop index if exists {{ index .Options \"Namespace\" }}.oauth_clients_client_id_idx;\n"
     "CREATE INDEX IF NOT EXISTS credentials_user_id_idx ON \"{{ index .Options \"Namespace\" "
     "}}\".webauthn_credentials "
     "using btree (user_id);\n",
     R"j([{"op":"CreateTable","name":"webauthn_credentials","columns":["id uuid","user_id uuid"],"primaryKey":["id"]},
          {"op":"DropIndex","name":"oauth_clients_client_id_idx"},
          {"op":"CreateIndex","name":"credentials_user_id_idx","table":"webauthn_credentials","columns":["user_id"],"unique":false}])j",
     SeverityHint::Dangerous},
    {"a placeholder schema qualifier must be dropped from the name, not read as a table \"$\"",
     "db/migrations/V2__orders.sql", std::nullopt, "CREATE TABLE ${schema}.orders (id bigint, total numeric(10, 2));\n",
     R"j([{"op":"CreateTable","name":"orders","columns":["id bigint","total numeric(10, 2)"]}])j", SeverityHint::Info},
    {"a MySQL table rename without TO is a rename", "db/migrations/V3__backup.mysql.up.sql", std::nullopt,
     "ALTER TABLE webauthn_devices\n  RENAME _bkp_webauthn_devices;\n",
     R"j([{"op":"RenameTable","name":"webauthn_devices","newName":"_bkp_webauthn_devices"}])j",
     SeverityHint::Dangerous},  // the code still uses the old name
    {"a template standing for the whole name keeps the statement as written", "db/migrations/003_t.up.sql",
     std::nullopt, "CREATE TABLE IF NOT EXISTS {{.Table}} (id int);\n",
     R"j([{"op":"Sql","sql":"CREATE TABLE IF NOT EXISTS {{.Table}} (id int)"}])j", SeverityHint::Dangerous},
    {"an edit deep inside a function body must be an operation", "db/migrations/004_purge.sql",
     routine(" AND user_id IS NULL"), routine(""),
     R"j([{"op":"Sql","sql":"CREATE OR REPLACE FUNCTION purge_sessions() RETURNS void AS $$ … $$ LANGUAGE plpgsql",
           "body":["UPDATE audit SET note = 'purge started at ' || now()::text || ' by the scheduled job of the sessions table' WHERE id = 1",
                   "DELETE FROM sessions WHERE expires_at < now()"]}])j",
     SeverityHint::Dangerous},
    {"a column redefined in an edited migration is a change of that column, not a drop", "db/migrations/005_t.sql",
     std::string("ALTER TABLE t ADD c varchar(20);\n"), "ALTER TABLE t ADD c varchar(50);\n",
     R"j([{"op":"AlterColumn","table":"t","name":"c","type":"varchar(50)","before":{"type":"varchar(20)"}}])j",
     SeverityHint::Dangerous},
    {"numeric morphs and vector columns are column methods", "database/migrations/2025_01_01_000000_create_notes.php",
     std::nullopt,
     php("        Schema::create('notes', function (Blueprint $table) {\n"
         "            $table->id();\n"
         "            $table->nullableNumericMorphs('owner');\n"
         "            $table->vector('embedding', dimensions: 1536);\n"
         "        });"),
     R"j([{"op":"CreateTable","name":"notes","columns":["id id","owner_id unsignedBigInteger","owner_type string","embedding vector(1536)"],"primaryKey":["id"]}])j",
     SeverityHint::Info},
    {"morphs replaced by numeric morphs of the same columns is no drop",
     "database/migrations/2025_01_02_000000_comments.php",
     php("        Schema::table('comments', function (Blueprint $table) {\n"
         "            $table->unsignedBigInteger('commentable_id');\n"
         "            $table->string('commentable_type');\n"
         "        });"),
     php("        Schema::table('comments', function (Blueprint $table) {\n"
         "            $table->numericMorphs('commentable');\n"
         "        });"),
     nullptr, SeverityHint::Dangerous},
    {"Blueprint calls inside a closure handed to a helper are read",
     "database/migrations/2025_01_03_000000_drop_artist.php", std::nullopt,
     php("        Schema::table('songs', static function (Blueprint $table): void {\n"
         "            attempt_if(Schema::hasColumn('songs', 'artist_id'), static function () use ($table): void {\n"
         "                $table->dropColumn('artist_id');\n"
         "            });\n"
         "        });"),
     R"j([{"op":"DropColumn","table":"songs","name":"artist_id"}])j", SeverityHint::Dangerous},
    {"and inside a closure that a facade call of no schema change is handed (koel's "
     "drop_contributing_artist_id)",
     "database/migrations/2022_08_04_092531_drop_contributing_artist_id.php", std::nullopt,
     php("        Schema::table('songs', static function (Blueprint $table): void {\n"
         "            rescue_if(Schema::hasColumn('songs', 'contributing_artist_id'), static function () use ($table): "
         "void {\n"
         "                Schema::withoutForeignKeyConstraints(static function () use ($table): void {\n"
         "                    $table->dropForeign(['contributing_artist_id']);\n"
         "                    $table->dropColumn('contributing_artist_id');\n"
         "                });\n"
         "            });\n"
         "        });"),
     R"j([{"op":"DropForeignKey","name":"songs_contributing_artist_id_foreign","table":"songs"},
         {"op":"DropColumn","table":"songs","name":"contributing_artist_id"}])j",
     SeverityHint::Dangerous},
    {"a string length written as an expression is the column's length",
     "database/migrations/2025_01_04_000000_longer_names.php",
     php("        Schema::table('artists', function (Blueprint $table) {\n"
         "            $table->string('name', 255)->change();\n        });"),
     php("        Schema::table('artists', function (Blueprint $table) {\n"
         "            $table->string('name', (2 ** 16) - 32)->change();\n        });"),
     R"j([{"op":"AlterColumn","table":"artists","name":"name","type":"string((2 ** 16) - 32)","nullable":false}])j",
     SeverityHint::Dangerous},
    {"a Doctrine table named through a helper, and its renamed index", "migrations/Version20250103.php", std::nullopt,
     doctrine("        $entry = $schema->getTable($this->getTable('entry'));\n"
              "        $entry->renameIndex('idx_entry_uid', 'idx_entry_uid_v2');"),
     R"j([{"op":"RenameIndex","table":"entry","name":"idx_entry_uid","newName":"idx_entry_uid_v2"}])j",
     SeverityHint::Info},
    {"a Blueprint closure kept in a variable is read where the facade call uses it",
     "database/migrations/2025_01_05_000000_drop_restricted.php", std::nullopt,
     php("        $drop = fn (Blueprint $table) => $table->dropColumn('restricted');\n"
         "        Schema::table('pages', $drop);\n        Schema::table('books', $drop);"),
     R"j([{"op":"DropColumn","table":"pages","name":"restricted"},{"op":"DropColumn","table":"books","name":"restricted"}])j",
     SeverityHint::Dangerous},
    {"a column the head still adds, in one branch instead of two, is not dropped", "migrations/Version20250104.php",
     doctrine("        if ($this->isPlatformSqlite()) {\n"
              "            $this->addSql('ALTER TABLE timesheet ADD COLUMN timezone VARCHAR(64) DEFAULT NULL');\n"
              "        } else {\n"
              "            $this->addSql('ALTER TABLE timesheet ADD timezone VARCHAR(64) NOT NULL');\n        }"),
     doctrine("        $this->addSql('ALTER TABLE timesheet ADD timezone VARCHAR(64) NOT NULL');"), nullptr,
     SeverityHint::Dangerous},
    {"a Doctrine column kept in a variable and changed through its options", "migrations/Version20250105.php",
     std::nullopt,
     doctrine("        $projects = $schema->getTable('projects');\n"
              "        $column = $projects->getColumn('order_number');\n"
              "        $column->setOptions(['length' => 50, 'notnull' => false]);"),
     R"j([{"op":"AlterColumn","table":"projects","name":"order_number","length":"50","nullable":true}])j",
     SeverityHint::Dangerous},
    {"a Doctrine column changed through getColumn setters is a column change", "migrations/Version20250101.php",
     std::nullopt,
     doctrine("        $table = $schema->getTable('users');\n"
              "        $table->getColumn('language')->setLength(35)->setNotnull(true);"),
     R"j([{"op":"AlterColumn","table":"users","name":"language","length":"35","nullable":false}])j",
     SeverityHint::Dangerous},
    {"a nowdoc handed to addSql is SQL that the SQL reader reads", "migrations/Version20250102.php", std::nullopt,
     doctrine("        $this->addSql(<<<'SQL'\n"
              "            ALTER TABLE users ADD colour VARCHAR(7) DEFAULT '#fff' NOT NULL\n"
              "            SQL);"),
     R"j([{"op":"AddColumn","table":"users","name":"colour","type":"VARCHAR(7)","nullable":false}])j",
     SeverityHint::Info},
    {"an EF Core store type change inside CreateTable is a column change", "Data/Migrations/20250101_Embeddings.cs",
     ef("    migrationBuilder.CreateTable(name: \"Items\", columns: table => new\n    {\n"
        "        Id = table.Column<int>(type: \"integer\", nullable: false),\n"
        "        Embedding = table.Column<Vector>(type: \"vector(1536)\", nullable: false)\n"
        "    });"),
     ef("    migrationBuilder.CreateTable(name: \"Items\", columns: table => new\n    {\n"
        "        Id = table.Column<int>(type: \"integer\", nullable: false),\n"
        "        Embedding = table.Column<Vector>(type: \"vector(384)\", nullable: false)\n"
        "    });"),
     R"j([{"op":"ChangeTable","name":"Items","columns":["Id integer","Embedding vector(384)"],
           "columnsBefore":["Id integer","Embedding vector(1536)"]}])j",
     SeverityHint::Dangerous},
    {"a C# raw string handed to Sql is its SQL text", "Data/Migrations/20250102_Roles.cs", std::nullopt,
     ef("    migrationBuilder.Sql(\"\"\"\n        UPDATE \"Users\" SET \"Role\" = 'user'\n        WHERE \"Role\" IS "
        "NULL;\n        \"\"\");"),
     R"j([{"op":"Sql","sql":"UPDATE \"Users\" SET \"Role\" = 'user' WHERE \"Role\" IS NULL;"}])j",
     SeverityHint::Dangerous},
    {"interpolated and concatenated C# literals are read as one SQL text", "Data/Migrations/20250103_Purge.cs",
     std::nullopt,
     ef("    migrationBuilder.Sql($\"DELETE FROM {Table} \" +\n        @\"WHERE \"\"Expired\"\" = TRUE\");"),
     R"j([{"op":"Sql","sql":"DELETE FROM {Table} WHERE \"Expired\" = TRUE"}])j", SeverityHint::Dangerous},
    {"a move to another schema keeps the schema in both names", "Data/Migrations/20250104_Schema.cs", std::nullopt,
     ef("    migrationBuilder.EnsureSchema(name: \"jellyfin\");\n"
        "    migrationBuilder.RenameTable(name: \"Users\", schema: \"dbo\", newSchema: \"jellyfin\");"),
     R"j([{"op":"EnsureSchema","name":"jellyfin"},{"op":"RenameTable","name":"dbo.Users","newName":"jellyfin.Users"}])j",
     SeverityHint::Dangerous},
    // jellyfin's RemoveEasyPassword: tables leave "jellyfin" for the default schema.
    {"a renamed table without a new schema goes to the default schema", "Data/Migrations/20250105_Default.cs",
     std::nullopt,
     ef("    migrationBuilder.RenameTable(name: \"Users\", schema: \"jellyfin\", newName: \"Users\");\n"
        "    migrationBuilder.RenameTable(name: \"Devices\", schema: \"jellyfin\");\n"
        "    migrationBuilder.RenameTable(name: \"Client\", schema: \"dbo\", newName: \"Clients\", newSchema: "
        "\"dbo\");\n"
        "    migrationBuilder.RenameTable(name: \"Logs\", newName: \"Log\");"),
     R"j([{"op":"RenameTable","name":"jellyfin.Users","newName":"Users"},
          {"op":"RenameTable","name":"jellyfin.Devices","newName":"Devices"},
          {"op":"RenameTable","name":"dbo.Client","newName":"dbo.Clients"},
          {"op":"RenameTable","name":"Logs","newName":"Log"}])j",
     SeverityHint::Dangerous},
    {"the module's functions that upgrade calls are read with it", "alembic/versions/0002_trigrams.py", std::nullopt,
     "def setup_trigrams():\n    op.execute(\"CREATE EXTENSION IF NOT EXISTS pg_trgm\")\n"
     "    op.create_index(\"ix_name_gin\", table_name=\"recipe\", columns=[\"name\"], postgresql_using=\"gin\")\n\n\n"
     "def upgrade():\n    if get_db_type() == \"postgresql\":\n        setup_trigrams()\n\n\n"
     "def downgrade():\n    op.drop_index(\"ix_name_gin\", table_name=\"recipe\")\n",
     R"j([{"op":"Sql","sql":"CREATE EXTENSION IF NOT EXISTS pg_trgm"},
          {"op":"CreateIndex","name":"ix_name_gin","table":"recipe","columns":["name"],"unique":false}])j",
     SeverityHint::Dangerous},
    {"a Python f-string run by execute is SQL that the SQL reader reads", "alembic/versions/0001_age.py", std::nullopt,
     "def upgrade():\n    op.execute(f\"ALTER TABLE {SCHEMA}.users ADD COLUMN age int\")\n\n\ndef downgrade():\n    "
     "pass\n",
     R"j([{"op":"AddColumn","table":"users","name":"age","type":"int"}])j", SeverityHint::Info},
};

// Puts all the cases through one pair of commits and one collector run, then checks them one by
// one. Each file must therefore give its own fact, whatever the other files in the same change
// contain.
TEST(DataSchemaWrittenForms, EachFormGivesItsOperations) {
  vintrel_test::TempRepo repo;
  // Gives the first commit a file of its own, so it does not depend on some row having a base
  // text.
  repo.write("README.md", "cases\n");
  // Files without a base text are left out of the first commit, which is what makes them additions
  // in the second.
  for (const Case& c : kCases)
    if (c.base) repo.write(c.path, *c.base);
  // Has to come before the head texts are written; otherwise both versions of an edited file would
  // fall into one commit and no edit would be seen.
  const std::string base = repo.commit("base");
  // Replaces the files that had a base and creates the rest. Nothing is deleted, so the change
  // consists of edits and additions only.
  for (const Case& c : kCases) repo.write(c.path, c.head);
  const std::string head = repo.commit("head");
  // Built from the commits, not from the texts in the table, so the rows also pass through the
  // reading of the change from git.
  auto ctx = build_context(vintrel_core::git::Git(repo.root()), {base, head, base}, {});
  // Fatal, since the context is dereferenced on the next line and no case can be checked without
  // it.
  ASSERT_TRUE(ctx.ok()) << ctx.error().text();
  // The facts must outlive the loop below, which keeps pointers into them.
  auto facts = ds::collect_facts(*ctx.value(), ctx.value()->changes);
  ASSERT_TRUE(facts.ok()) << facts.error().text();
  for (const Case& c : kCases) {
    // Adds the path and the reason to each failure reported in this pass. It lasts until the end
    // of the enclosing block, so it must stand inside the loop.
    SCOPED_TRACE(std::string(c.path) + ": " + c.why);
    // Stays null when no fact has the path of this case, which is reported below.
    const FactDraft* f = nullptr;
    // The loop variable must be a reference: the address taken here would otherwise point to a
    // copy that is gone after the pass.
    for (const auto& d : facts.value())
      if (d.subject == c.path) f = &d;
    // Reports the missing fact and goes on with the next case; a fatal check would hide the
    // results of all later rows.
    if (!f) {
      ADD_FAILURE() << "no fact";
      continue;
    }
    const Value& data = *f->data;
    // The key itself must be missing, so an empty list under "operations" fails here.
    if (!c.operations) {
      EXPECT_FALSE(data.contains("operations")) << data.dump(1);
    } else if (!data.contains("operations")) {
      // A separate branch, so the lookup below runs only when the key is there, and the message
      // shows the data that came instead.
      ADD_FAILURE() << "no operations: " << data.dump(1);
    } else {
      // A copy, because the fact is const and the next line removes keys from it.
      Value got = data["operations"];
      // The expected texts carry no digest, so leaving it in would make the comparison fail for
      // each operation that has one.
      for (auto& op : got) op.erase("digest");  // a digest only tells long texts apart
      // Compares the list as a whole: an operation too many, or the right ones in another order,
      // is a failure.
      EXPECT_EQ(got, Value::parse(c.operations)) << got.dump(1);
    }
    // Stands after the branches so that it also runs when the operations are absent or wrong, and
    // one pass can report both faults.
    EXPECT_EQ(f->severity_hint, c.severity) << data.dump(1);
  }
}

}  // namespace
