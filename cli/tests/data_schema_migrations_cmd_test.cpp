// `vintrel facts --only data-schema` on changes to migrations: a migration no reader reads says so
// and is dangerous, a rename is dangerous, and the label of a migration names the database its
// folder or its own tree's Prisma schema is for.
#include <gtest/gtest.h>

#include "cli/tests/data_schema_case.hpp"

namespace {

namespace fs = std::filesystem;
using vintrel_cli::testing::DataSchemaCase;
using vintrel_test::read_file;

// Runs a table of repository changes through one shared check, each case pairing files with the
// data-schema fact expected for some of their paths. The cases go from migrations that are
// recognised but not read, through ones whose operations are read, to the choice of the database
// label. The test itself holds no logic: a new situation is covered by adding an entry to the
// table. Larger inputs come from the fixture folder, while short ones are written in place.
std::string fixture(const std::string& name) {
  return read_file(fs::path(VINTREL_SOURCE_DIR) / "facts/tests/fixtures/data_schema" / name);
}

// An entry gives its title, the files of the base, the files the change writes, the expected JSON
// by path and, in the case with a move, pairs of old and new paths. The order matters because the
// entries are brace-initialised without field names.
std::vector<DataSchemaCase> cases() {
  const std::string prisma = fixture("umami/schema.prisma");
  // Appends a model to the base schema, so the Prisma file itself changes in the last case while
  // its provider line stays as it was. The model maps to `session_recording`, the table that the
  // Prisma migration of that case creates.
  const std::string prisma_head =
      prisma + "\nmodel Recording {\n  id String @id @db.Uuid\n\n  @@map(\"session_recording\")\n}\n";
  // The last case shows how a label is chosen. `db/clickhouse/...` gets ClickHouse from its
  // folder, and `prisma/migrations/...` gets PostgreSQL from the schema at the top of its tree.
  // `db/migrations/01_init.sql` has neither, so it stays `Base SQL` although a Prisma schema
  // exists elsewhere in the repository. In the cases before it, a migration with `"read":false` is
  // expected to be dangerous whatever it does, whereas the Alembic migration that does nothing is
  // read and stays `info`.
  return {
      {"a Django migration removing a field goes to no reader",
       {{"api/migrations/__init__.py", ""}},
       {{"api/migrations/0007_remove_check_kind.py", fixture("django/0007_remove_check_kind.py")}},
       {{"api/migrations/0007_remove_check_kind.py",
         R"({"severity":"dangerous","read":false,"framework":"Django",
             "reason":"no reader reads Django migrations: its operations were not read","operations":null})"}}},
      {"an Ecto migration dropping three tables",
       {},
       {{"priv/repo/migrations/20240105120000_drop_legacy_tables.exs",
         fixture("ecto/20240105120000_drop_legacy_tables.exs")}},
       {{"priv/repo/migrations/20240105120000_drop_legacy_tables.exs",
         R"({"severity":"dangerous","read":false,"framework":"Ecto"})"}}},
      {"a TypeORM migration renaming a column",
       {},
       {{"src/migrations/1704460800000-RenameUserName.ts", fixture("typeorm/1704460800000-RenameUserName.ts")}},
       {{"src/migrations/1704460800000-RenameUserName.ts",
         R"({"severity":"dangerous","read":false,"framework":"TypeORM"})"}}},
      {"a Rails migration, known by its folder alone, and a code file under migrations of no framework, which is "
       "plain code",
       {},
       {{"db/migrate/20240105120000_remove_kind.rb",
         "class RemoveKind < Migration[7.1]\n  def change\n"
         "    remove_column :checks, :kind, :string\n  end\nend\n"},
        {"tools/migrations/run.go", "package migrations\n\nfunc Run() {}\n"}},
       {{"db/migrate/20240105120000_remove_kind.rb", R"({"severity":"dangerous","read":false,"framework":"Rails"})"},
        {"tools/migrations/run.go", "null"}}},
      {"what a reader read keeps its rules: an Alembic migration that does nothing, a blank file, a move",
       {{"alembic/versions/1a_noop.py", "def upgrade():\n    pass\n"},
        {"app/migrations/0001_initial.py", fixture("django/0007_remove_check_kind.py")}},
       {{"alembic/versions/1a_noop.py", "\"\"\"noop\"\"\"\ndef upgrade():\n    pass\n"},
        {"app/migrations/__init__.py", "\n"}},
       {{"alembic/versions/1a_noop.py", R"({"severity":"info","read":null})"},
        {"app/migrations/__init__.py", "null"},
        {"core/migrations/0001_initial.py",
         R"({"severity":"info","read":null,"from":"app/migrations/0001_initial.py"})"}},
       {{"app/migrations/0001_initial.py", "core/migrations/0001_initial.py"}}},
      {"renames in SQL break the code deployed before them",
       {},
       {{"db/migrations/003_rename.sql",
         "ALTER TABLE users RENAME TO members;\nALTER TABLE orders RENAME COLUMN total TO amount;\n"}},
       {{"db/migrations/003_rename.sql",
         R"({"severity":"dangerous","read":null,"operations":[{"op":"RenameTable","name":"users","newName":"members"},
             {"op":"RenameColumn","table":"orders","name":"total","newName":"amount"}]})"}}},
      {"a folder naming an engine labels its files; a Prisma provider labels its own tree only",
       {{"prisma/schema.prisma", prisma},
        {"db/clickhouse/schema.sql", "CREATE TABLE umami.website_event (id UUID);\n"}},
       {{"prisma/schema.prisma", prisma_head},
        {"db/clickhouse/migrations/10_add_session_recording.sql", fixture("umami/10_add_session_recording.sql")},
        {"db/clickhouse/schema.sql",
         "CREATE TABLE umami.website_event (id UUID);\n" + fixture("umami/10_add_session_recording.sql")},
        {"db/migrations/01_init.sql", "CREATE TABLE session (id uuid);\n"},
        {"prisma/migrations/10_add_session_recording/migration.sql", "CREATE TABLE session_recording (id uuid);\n"}},
       {{"db/clickhouse/migrations/10_add_session_recording.sql", R"({"severity":"info","tech":"ClickHouse"})"},
        {"db/clickhouse/schema.sql", R"({"severity":"info","tech":"ClickHouse"})"},
        {"db/migrations/01_init.sql", R"({"severity":"info","tech":"Base SQL"})"},
        {"prisma/migrations/10_add_session_recording/migration.sql", R"({"severity":"info","tech":"PostgreSQL"})"}}},
  };
}

TEST(DataSchemaMigrations, UnreadRenamedAndLabelledMigrations) {
  // Every case goes through the same check, so an entry must carry all its own files and cannot
  // count on those of an earlier one.
  for (const auto& c : cases()) vintrel_cli::testing::check_data_schema_case(c);
}

}  // namespace
