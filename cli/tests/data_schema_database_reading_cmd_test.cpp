// `vintrel facts --only data-schema`, then `vintrel view skeleton`, on migrations read as their
// database reads them: the SQL a framework hands its connection, strings and comments that end
// where the database ends them, no operation taken from a comment or a docstring, exclusive
// branches not added together, code beside migrations that is none, a framework's bookkeeping,
// generated copies, and migrations named by their folder where their file's name is fixed.
#include <gtest/gtest.h>

#include "cli/tests/data_schema_case.hpp"

namespace {

using vintrel_cli::testing::DataSchemaCase;

// Wraps a body in the text of a whole Alembic revision. Both arguments are pasted verbatim under
// their `def` lines, so each must bring its own four-space indent and hold at least one statement,
// or the result is no valid Python. The default downgrade does nothing; the 3c_merge.py case
// passes `op.drop_table("merged")` there with an upgrade of `pass`, and expects severity info and
// no operations, which shows that only the upgrade counts. Each text carries the same revision id
// "1a" and no parent, even where one case holds two such files, so expectations tell the files
// apart by path alone.
std::string alembic(std::string_view upgrade, std::string_view downgrade = "    pass\n") {
  return "\"\"\"a revision\n\nRevision ID: 1a\n\"\"\"\nfrom alembic import op\nimport sqlalchemy as sa\n\n"
         "revision = \"1a\"\ndown_revision = None\n\n\ndef upgrade():\n" +
         std::string(upgrade) + "\n\ndef downgrade():\n" + std::string(downgrade);
}

// Wraps a body in an anonymous Laravel migration class. The body is pasted verbatim inside `up()`:
// it indents itself by eight spaces, ends its own statements with semicolons and needs no final
// newline, since the closing brace is added on a new line. There is no `down()`, so an operation
// that appears in a fact can only come from the body given. The imports cover the facades that the
// cases call, while a body using `app('db')` needs none of them. It builds its result from
// literals and its argument alone, so the namespace-scope constant below can call it during static
// initialization.
std::string laravel(std::string_view up) {
  return "<?php\n\nuse Illuminate\\Database\\Migrations\\Migration;\nuse Illuminate\\Database\\Schema\\Blueprint;\n"
         "use Illuminate\\Support\\Facades\\DB;\nuse Illuminate\\Support\\Facades\\Schema;\n\n"
         "return new class extends Migration {\n    public function up(): void\n    {\n" +
         std::string(up) + "\n    }\n};\n";
}

// Wraps a body in an EF Core migration whose `Down` drops a table named "Down". That drop is bait:
// the case lists its operations in full and they are compared as a whole array, so a reader that
// also took steps from `Down` would yield an extra DropTable and fail, and the info severity
// expected there would be put to the test too. The body is pasted verbatim into `Up`, so it must
// call the parameter by its name, `migrationBuilder`, and end its last statement itself; the
// newline before the closing brace is added here. The class is called AddIndex whatever the body
// does.
std::string ef_core(std::string_view up) {
  return "using Microsoft.EntityFrameworkCore.Migrations;\n\nnamespace App.Migrations\n{\n"
         "    public partial class AddIndex : Migration\n    {\n"
         "        protected override void Up(MigrationBuilder migrationBuilder)\n        {\n" +
         std::string(up) +
         "\n        }\n\n        protected override void Down(MigrationBuilder migrationBuilder)\n"
         "        {\n            migrationBuilder.DropTable(name: \"Down\");\n        }\n    }\n}\n";
}

// Three if/else pairs of which a database runs one branch each. In model_has_roles the branches
// set keys of three and two columns; joined, they would make a five-column key that repeats
// role_id and model_type. The case expects the else key, role_id and model_type, beside the column
// that only the if branch adds, with both conditions listed under "alternatives". For roles it
// expects one index, that of the else branch. The artists table is dropped in one branch and loses
// a column in the other, so both operations are kept, each labelled with its condition. The
// primary key of roles comes from `bigIncrements` alone.
const std::string kCreatePermissionTables = laravel(R"php(        $teams = config('permission.teams');
        $columnNames = config('permission.column_names');

        Schema::create('roles', static function (Blueprint $table) use ($teams, $columnNames): void {
            $table->bigIncrements('id');
            $table->string('name');

            if ($teams || config('permission.testing')) { // permission.testing is a fix for sqlite testing
                $table->unique([$columnNames['team_foreign_key'], 'name', 'guard_name']);
            } else {
                $table->unique(['name', 'guard_name']);
            }
        });

        Schema::create('model_has_roles', static function (Blueprint $table) use ($columnNames, $teams): void {
            $table->string('model_type');

            if ($teams) {
                $table->unsignedBigInteger($columnNames['team_foreign_key']);
                $table->primary([$columnNames['team_foreign_key'], 'role_id', 'model_type']);
            } else {
                $table->primary(['role_id', 'model_type']);
            }
        });

        if (DB::getDriverName() === 'sqlite') {
            Schema::dropIfExists('artists');
        } else {
            Schema::table('artists', static function (Blueprint $table): void {
                $table->dropColumn('id');
            });
        })php");

// Each row gives name, base, head and expected facts, then optionally moves, removed files and
// skeleton texts; an empty `{}` holds the place of a skipped one, as before
// "tools/migrations/run.go", which the head removes. An empty base makes each head file an added
// one. A listed array must match whole and in order, while keys left out go unchecked. The `R"j(`
// texts are JSON, so `it\\'s` in them means `it\'s`, the same text the C++ literal writes to the
// file. The JPEG bytes need their explicit length of 11: without it the string would end at the
// first NUL, after four bytes.
std::vector<DataSchemaCase> cases() {
  return {
      {"an Alembic migration that runs its SQL on its connection",
       {},
       {{"alembic/versions/1a_drop_email.py",
         alembic("    conn = op.get_bind()\n    conn.execute(sa.text(\"ALTER TABLE users DROP COLUMN email\"))\n"
                 "    op.get_bind().execute(sa.text(\"DROP TABLE audit_log\"))\n")}},
       {{"alembic/versions/1a_drop_email.py",
         R"j({"severity":"dangerous","read":null,"format":"alembic","operations":[
             {"op":"DropColumn","name":"email","table":"users"},{"op":"DropTable","name":"audit_log"}]})j"}}},
      {"a Laravel migration that runs its SQL on a named connection and on its PDO",
       {},
       {{"database/migrations/2024_01_01_000000_drop_sessions.php",
         laravel("        DB::connection('mysql')->statement('DROP TABLE sessions');\n"
                 "        DB::getPdo()->exec('ALTER TABLE users DROP COLUMN api_token');")}},
       {{"database/migrations/2024_01_01_000000_drop_sessions.php",
         R"j({"severity":"dangerous","read":null,"format":"laravel","operations":[
             {"op":"DropTable","name":"sessions"},{"op":"DropColumn","name":"api_token","table":"users"}]})j"}}},
      {"migrations of read frameworks whose schema statements no reader took are unread; an upgrade that does "
       "nothing is not",
       {},
       {{"alembic/versions/2b_cursor.py",
         alembic("    cursor = op.get_bind().connection.cursor()\n    cursor.execute(\"DROP TABLE legacy\")\n")},
        {"database/migrations/2024_01_02_000000_drop_legacy.php",
         laravel("        app('db')->statement('DROP TABLE legacy');")},
        {"alembic/versions/3c_merge.py", alembic("    pass\n", "    op.drop_table(\"merged\")\n")}},
       {{"alembic/versions/2b_cursor.py",
         R"j({"severity":"dangerous","read":false,"framework":"Alembic","operations":null,
             "reason":"no operation was read from this Alembic migration, yet its text holds schema statements"})j"},
        {"database/migrations/2024_01_02_000000_drop_legacy.php",
         R"j({"severity":"dangerous","read":false,"framework":"Laravel",
             "reason":"no operation was read from this Laravel migration, yet its text holds schema statements"})j"},
        {"alembic/versions/3c_merge.py", R"j({"severity":"info","read":null,"operations":null})j"}}},
      {"an E'' string ends where PostgreSQL ends it, whatever the database",
       {},
       {{"db/migrations/0002_e_strings.sql",
         "INSERT INTO notes (body) VALUES (E'it\\'s; DROP TABLE e_victim; --');\n"
         "CREATE TABLE kept (id integer PRIMARY KEY, owner_id integer REFERENCES owners (id));\n"
         "ALTER TABLE kept ADD COLUMN a integer, ADD COLUMN b text;\n"}},
       {{"db/migrations/0002_e_strings.sql",
         R"j({"severity":"dangerous","tech":"Base SQL","operations":[
             {"op":"Sql","sql":"INSERT INTO notes (body) VALUES (E'it\\'s; DROP TABLE e_victim; --')"},
             {"op":"CreateTable","name":"kept","columns":["id integer","owner_id integer"],"primaryKey":["id"]},
             {"op":"AddForeignKey","table":"kept","column":"owner_id","principalTable":"owners"},
             {"op":"AddColumn","table":"kept","name":"a","type":"integer"},
             {"op":"AddColumn","table":"kept","name":"b","type":"text"}]})j"}}},
      {"a backslash escapes in MySQL's strings",
       {},
       {{"db/mysql/migrations/0003_note.sql",
         "INSERT INTO s (a) VALUES ('It\\'s here');\nALTER TABLE s ADD COLUMN note text NOT NULL;\n"
         "INSERT INTO s (a) VALUES ('and here');\n"}},
       {{"db/mysql/migrations/0003_note.sql",
         R"j({"severity":"dangerous","tech":"MySQL","operations":[
             {"op":"Sql","sql":"INSERT INTO s (a) VALUES ('It\\'s here')"},
             {"op":"AddColumn","table":"s","name":"note","type":"text","nullable":false},
             {"op":"Sql","sql":"INSERT INTO s (a) VALUES ('and here')"}]})j"}}},
      {"PostgreSQL's and SQL Server's block comments nest, MySQL's do not",
       {},
       {{"db/postgresql/migrations/0004_nested.sql",
         "/* outer /* nested */ DROP TABLE nested_victim; */\nCREATE TABLE kept_too (id integer);\n"},
        {"db/sqlserver/migrations/0004_nested.sql",
         "/* outer /* nested */ DROP TABLE nested_victim; */\nCREATE TABLE kept_too (id int);\n"},
        {"db/mysql/migrations/0004_flat.sql", "/* one /* comment */ DROP TABLE flat_victim;\n"}},
       {{"db/postgresql/migrations/0004_nested.sql",
         R"j({"severity":"info","tech":"PostgreSQL","operations":[
             {"op":"CreateTable","name":"kept_too","columns":["id integer"]}]})j"},
        {"db/sqlserver/migrations/0004_nested.sql",
         R"j({"severity":"info","tech":"SQL Server","operations":[
             {"op":"CreateTable","name":"kept_too","columns":["id int"]}]})j"},
        {"db/mysql/migrations/0004_flat.sql",
         R"j({"severity":"dangerous","tech":"MySQL","operations":[{"op":"DropTable","name":"flat_victim"}]})j"}}},
      {"no EF Core operation from a comment; index columns of a collection expression",
       {},
       {{"Data/Migrations/20240101000000_AddIndex.cs",
         ef_core("            // migrationBuilder.DropTable(name: \"CommentVictim\");\n"
                 "            /* migrationBuilder.DropColumn(name: \"Kept\", table: \"Items\"); */\n"
                 "            migrationBuilder.CreateIndex(\n"
                 "                name: \"IX_MediaStreamInfos_StreamType_ItemId\",\n"
                 "                table: \"MediaStreamInfos\",\n"
                 "                columns: [\"StreamType\", \"ItemId\"]);")}},
       {{"Data/Migrations/20240101000000_AddIndex.cs",
         R"j({"severity":"info","format":"ef-core","operations":[{"op":"CreateIndex",
             "name":"IX_MediaStreamInfos_StreamType_ItemId","table":"MediaStreamInfos",
             "columns":["StreamType","ItemId"]}]})j"}}},
      {"no Alembic operation from a docstring",
       {},
       {{"alembic/versions/4d_note.py",
         alembic("    \"\"\"Keeps the table: op.drop_table(\"docstring_victim\") is not run.\"\"\"\n"
                 "    op.add_column(\"items\", sa.Column(\"note\", sa.Text(), nullable=True))\n")}},
       {{"alembic/versions/4d_note.py",
         R"j({"severity":"info","operations":[
             {"op":"AddColumn","table":"items","name":"note","type":"Text()","nullable":true}]})j"}}},
      {"exclusive branches of a Laravel migration are not added together",
       {},
       {{"database/migrations/2025_09_21_062502_create_permission_tables.php", kCreatePermissionTables}},
       {{"database/migrations/2025_09_21_062502_create_permission_tables.php",
         R"j({"severity":"dangerous","format":"laravel","operations":[
             {"op":"CreateTable","name":"roles","columns":["id bigIncrements","name string"],"primaryKey":["id"]},
             {"op":"CreateIndex","name":"roles_name_guard_name_unique","table":"roles",
              "columns":["name","guard_name"],"unique":true},
             {"op":"CreateTable","name":"model_has_roles",
              "columns":["model_type string","$columnNames['team_foreign_key'] unsignedBigInteger"],
              "primaryKey":["role_id","model_type"],"alternatives":["if ($teams)","else of if ($teams)"]},
             {"op":"DropTable","name":"artists","alternative":"if (DB::getDriverName() === 'sqlite')"},
             {"op":"DropColumn","table":"artists","name":"id",
              "alternative":"else of if (DB::getDriverName() === 'sqlite')"}]})j"}}},
      {"folders name SQL Server and Oracle",
       {},
       {{"db/migration/oracle/V1__init.sql", "CREATE TABLE t (id int);\n"},
        {"db/migration/postgresql/V1__init.sql", "CREATE TABLE t (id int);\n"},
        {"db/migration/sqlserver/V1__init.sql", "CREATE TABLE t (id int);\n"},
        {"db/mssql/migrations/V1__init.sql", "CREATE TABLE t (id int);\n"}},
       {{"db/migration/oracle/V1__init.sql", R"j({"tech":"Oracle"})j"},
        {"db/migration/postgresql/V1__init.sql", R"j({"tech":"PostgreSQL"})j"},
        {"db/migration/sqlserver/V1__init.sql", R"j({"tech":"SQL Server"})j"},
        {"db/mssql/migrations/V1__init.sql", R"j({"tech":"SQL Server"})j"}}},
      {"code, documents and binary files beside migrations are none of them",
       {{"tools/migrations/run.go", "package migrations\n\nfunc Run() {}\n"}},
       {{"mealie/services/migrations/chowdown.py",
         "from mealie.services.migrations._migration_base import BaseMigrator\n\n\nclass ChowdownMigrator("
         "BaseMigrator):\n    def _migrate(self) -> None:\n        self.session.execute(\"DROP TABLE x\")\n"},
        {"Jellyfin.Server/Migrations/MigrationOptions.cs",
         "using Microsoft.EntityFrameworkCore;\n\nnamespace Jellyfin.Server.Migrations;\n\n"
         "public class MigrationOptions\n{\n    public Guid[] Applied { get; set; }\n}\n"},
        {"alembic/env.py",
         "from alembic import context\n\n\ndef run_migrations_online():\n    context.run_migrations()\n"},
        {"app/migrations/__init__.py", "\n"},
        {"db/migrations/README.md", "# How to write a migration\n"},
        {"tests/data/migrations/nextcloud/full.jpg", std::string("\xff\xd8\xff\xe0\0\x10JFIF\0", 11)},
        {"app/migrations/0002_remove_kind.py",
         "from django.db import migrations\n\n\nclass Migration(migrations.Migration):\n"
         "    operations = [migrations.RemoveField(model_name=\"check\", name=\"kind\")]\n"},
        {"alembic/versions/5e_add.py", alembic("    op.add_column(\"t\", sa.Column(\"c\", sa.Integer()))\n")}},
       {{"mealie/services/migrations/chowdown.py", "null"},
        {"Jellyfin.Server/Migrations/MigrationOptions.cs", "null"},
        {"alembic/env.py", "null"},
        {"app/migrations/__init__.py", "null"},
        {"db/migrations/README.md", "null"},
        {"tests/data/migrations/nextcloud/full.jpg", "null"},
        {"tools/migrations/run.go", "null"},
        {"app/migrations/0002_remove_kind.py", R"j({"severity":"dangerous","read":false,"framework":"Django"})j"},
        {"alembic/versions/5e_add.py", R"j({"severity":"info","format":"alembic"})j"}},
       {},
       {"tools/migrations/run.go"}},
      {"the rows Rails keeps of its migrations are no change of data; generated copies are no schema file",
       {{"db/structure.sql",
         "CREATE TABLE users (id bigint);\n\nINSERT INTO \"schema_migrations\" (version) VALUES\n('20240101000000');\n"
         "\n"},
        {"prisma/schema.prisma", "model User {\n  id Int @id\n}\n"},
        {"node_modules/.prisma/client/schema.prisma", "model User {\n  id Int @id\n}\n"},
        {"src/generated/schema.prisma", "model User {\n  id Int @id\n}\n"}},
       {{"db/structure.sql",
         "CREATE TABLE users (id bigint);\n\nINSERT INTO \"schema_migrations\" (version) VALUES\n"
         "('20240102000000'),\n('20240101000000');\n\n"},
        {"prisma/schema.prisma", "model User {\n  id Int @id\n  name String\n}\n"},
        {"node_modules/.prisma/client/schema.prisma", "model User {\n  id Int @id\n  name String\n}\n"},
        {"src/generated/schema.prisma", "model User {\n  id Int @id\n  name String\n}\n"}},
       {{"db/structure.sql", R"j({"severity":"info","operations":null})j"},
        {"prisma/schema.prisma", R"j({"format":"prisma"})j"},
        {"node_modules/.prisma/client/schema.prisma", "null"},
        {"src/generated/schema.prisma", "null"}}},
      {"a migration is named by its folder where its file's name is fixed, and db/migrate holds migrations",
       {},
       {{"prisma/migrations/20260518184939_add_sheet_and_extend_scheduled_event/migration.sql",
         "-- AlterTable\nALTER TABLE \"Event\" ADD COLUMN \"sheet\" TEXT;\n"},
        {"prisma/migrations/20260519090000_add_reminders/migration.sql",
         "-- CreateTable\nCREATE TABLE \"Reminder\" (\"id\" TEXT NOT NULL);\n"},
        {"db/migrate/20240105120000_add_kind.rb",
         "class AddKind < ActiveRecord::Migration[7.1]\n  def change\n    add_column :checks, :kind, :string\n"
         "  end\nend\n"}},
       {{"prisma/migrations/20260518184939_add_sheet_and_extend_scheduled_event/migration.sql",
         R"j({"severity":"info"})j"}},
       {},
       {},
       {"Ajoute la migration 20260518184939_add_sheet_and_extend_scheduled_event",
        "Ajoute la migration 20260519090000_add_reminders", "Ajoute la migration add_kind"}},
  };
}

// Runs the rows in turn within one test. The helper builds a new Change for each row, so no files
// or facts carry over from one row to the next and their order does not matter. A failed ASSERT in
// the helper returns from the helper only, so the loop goes on and one run reports the failures of
// several rows; the row's name, traced there, tells which one a message belongs to. Only the last
// row lists skeleton texts, so it alone also runs `view skeleton`. It expects the Prisma
// migrations to be named with their timestamps, but the Rails file 20240105120000_add_kind.rb as
// add_kind.
TEST(DataSchemaDatabaseReading, MigrationsReadAsTheDatabaseReadsThem) {
  for (const auto& c : cases()) vintrel_cli::testing::check_data_schema_case(c);
}

}  // namespace
