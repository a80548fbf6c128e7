// The SQL reader on hand-written statements of each dialect and on the schemas that PostgreSQL
// (pg_dump), SQLite (.schema) and a SQL Server script print (see fixtures/data_schema/README.md).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tests/support/temp_repo.hpp"
#include "facts/collectors/data_schema/sql.hpp"

namespace {

namespace sql = vintrel_facts::collectors::data_schema::sql;
using vintrel_core::json::Value;

// The trailing slash is needed, because the tests append a bare fixture name such as "pg_dump.sql"
// straight to this string.
const std::string kDir = std::string(VINTREL_SOURCE_DIR) + "/facts/tests/fixtures/data_schema/";

// Gathers the steps of a script into one JSON array in the order the reader gives them, so a test
// can compare the whole result with a literal: a missing, extra or reordered step fails. A script
// without steps gives an empty array, which equals the parsed text "[]".
Value steps_of(std::string_view script) {
  Value out = Value::array();
  for (auto& s : sql::parse_script(script)) out.push_back(s);
  return out;
}

// One statement gives three steps here, the table first, then the foreign key, then the index. The
// inline PRIMARY KEY ends up in "primaryKey" of the table step. NOT NULL, the column's own UNIQUE
// and the CHECK leave no trace: only the named constraint uq becomes an index. Quotes are dropped
// from the qualified name, so "public"."users" is reported as public.users.
TEST(SqlReader, CreateTableGivesTheTableThenItsKeysAndIndexes) {
  const Value got = steps_of(
      R"j(CREATE TABLE "public"."users" (id serial PRIMARY KEY, email text NOT NULL UNIQUE, org_id int REFERENCES orgs(id) ON DELETE CASCADE, CONSTRAINT uq UNIQUE (email), CHECK (id > 0)))j");
  const Value want = Value::parse(R"j([
    {"op":"CreateTable","name":"public.users","columns":["id serial","email text","org_id int"],"primaryKey":["id"]},
    {"op":"AddForeignKey","table":"public.users","column":"org_id","principalTable":"orgs","onDelete":"CASCADE"},
    {"op":"CreateIndex","name":"uq","table":"public.users","columns":["email"],"unique":true}])j");
  // The failure message prints the steps that came out, indented, since the two values are long.
  EXPECT_EQ(got, want) << got.dump(1);
  // Key order is the step's own.
  EXPECT_EQ(got[0].dump(), want[0].dump());
  // These dumps are compared as text, so the order of the keys counts as well: for the foreign key
  // it is op, table, column, principalTable, onDelete.
  EXPECT_EQ(got[1].dump(), want[1].dump());
}

// Everything from a down marker on is left out, so the statements that undo a migration are not
// reported as changes it makes. The listed spellings show that case, leading spaces and the space
// after the dashes do not matter.
TEST(SqlReader, DownMarkersCutTheScript) {
  for (const char* marker :
       {"-- +goose Down", "-- +migrate Down", "-- +micrate down", "--migrate:down", "  -- +GOOSE DOWN"}) {
    // The statement after the marker is a DROP TABLE, so a marker that is not recognised shows up
    // as a second step. The script also starts with an up marker, which must cut nothing.
    const std::string script = std::string("-- +goose Up\nCREATE TABLE a (id int);\n") + marker + "\nDROP TABLE a;\n";
    // With the cut made, only the text between the up marker and the down marker is left, which is
    // the one CREATE TABLE.
    const Value got = steps_of(script);
    // A fatal check, because the next line reads the first element. It ends the whole test at the
    // first spelling that fails, and the message names that spelling.
    ASSERT_EQ(got.size(), 1u) << marker;
    EXPECT_EQ(got[0]["op"], "CreateTable") << marker;
  }
  // An up marker is a comment; "-- +goose Downgrade" is not a down marker.
  EXPECT_EQ(steps_of("-- +goose Downgrade\nDROP TABLE a;").size(), 1u);
  // A marker at a line start inside a string still cuts.
  EXPECT_EQ(steps_of("INSERT INTO t VALUES ('\n-- +goose Down\n');"),
            Value::parse(R"j([{"op":"Sql","sql":"INSERT INTO t VALUES ('"}])j"));
}

// A table of single statements and the steps each must give. To cover a new form, add a row; the
// loop below needs no change.
TEST(SqlReader, StatementsOfEachDialect) {
  // The expected steps are kept as JSON text and parsed in the loop; "[]" stands for a statement
  // that gives no step.
  struct Case {
    const char* sql;
    const char* steps;
  };
  // Rules the rows fix: an ALTER TABLE with several actions gives one step for each action, in
  // order. "nullable" is present on a column step only where the statement says NULL or NOT NULL.
  // CHANGE a b int gives a rename and then a change under the new name b, while CHANGE a a bigint
  // NULL gives the change alone. An index key that is an expression is reduced to its function
  // name, so lower(b) becomes "lower". An index without a name has no "name" key. ADD PRIMARY KEY
  // stays a raw "Sql" step, yet DROP PRIMARY KEY has an operation of its own.
  const Case cases[] = {
      {"BEGIN; COMMIT; SET search_path = x; PRAGMA foreign_keys = ON; USE db; START TRANSACTION;", "[]"},
      {"CREATE TABLE t (a int, b text, PRIMARY KEY (a, b))",
       R"j([{"op":"CreateTable","name":"t","columns":["a int","b text"],"primaryKey":["a","b"]}])j"},
      {"CREATE TABLE t (a int, CONSTRAINT pk PRIMARY KEY (a))",
       R"j([{"op":"CreateTable","name":"t","columns":["a int"],"primaryKey":["a"]}])j"},
      {"CREATE TABLE `t` (`a` int NOT NULL AUTO_INCREMENT, body text, KEY idx_a (a), FULLTEXT KEY ft (body), INDEX "
       "(a))",
       R"j([{"op":"CreateTable","name":"t","columns":["a int","body text"]},
           {"op":"CreateIndex","name":"idx_a","table":"t","columns":["a"],"unique":false},
           {"op":"CreateIndex","name":"ft","table":"t","columns":["body"],"unique":false},
           {"op":"CreateIndex","table":"t","columns":["a"],"unique":false}])j"},
      // Columns named as those elements are columns (supabase's storage.s3_multipart_uploads).
      {"CREATE TABLE t (id text, key text COLLATE \"C\" NOT NULL, index integer, period varchar(8), key2 int, "
       "\"key\" varchar(255))",
       R"j([{"op":"CreateTable","name":"t","columns":["id text","key text","index integer","period varchar(8)",
           "key2 int","key varchar(255)"]}])j"},
      {"CREATE UNIQUE INDEX CONCURRENTLY IF NOT EXISTS ix ON ONLY t USING btree (a, lower(b))",
       R"j([{"op":"CreateIndex","name":"ix","table":"t","columns":["a","lower"],"unique":true}])j"},
      {"DROP TABLE IF EXISTS a, b CASCADE", R"j([{"op":"DropTable","name":"a"},{"op":"DropTable","name":"b"}])j"},
      {"DROP INDEX ix ON t", R"j([{"op":"DropIndex","name":"ix","table":"t"}])j"},
      {"RENAME TABLE a TO b, c TO d", R"j([{"op":"RenameTable","name":"a","newName":"b"}])j"},
      {"ALTER TABLE t ADD COLUMN IF NOT EXISTS c varchar(20) NOT NULL DEFAULT 'x', DROP COLUMN d",
       R"j([{"op":"AddColumn","table":"t","name":"c","type":"varchar(20)","nullable":false},
           {"op":"DropColumn","name":"d","table":"t"}])j"},
      {"ALTER TABLE t ALTER COLUMN c SET DEFAULT 0", R"j([{"op":"AlterColumn","table":"t","name":"c"}])j"},
      {"ALTER TABLE t ALTER COLUMN c TYPE numeric(10, 2) USING c::numeric",
       R"j([{"op":"AlterColumn","table":"t","name":"c","type":"numeric(10, 2)"}])j"},
      {"ALTER TABLE t ALTER COLUMN c SET NOT NULL",
       R"j([{"op":"AlterColumn","table":"t","name":"c","nullable":false}])j"},
      {"ALTER TABLE t CHANGE a a bigint NULL",
       R"j([{"op":"AlterColumn","table":"t","name":"a","type":"bigint","nullable":true}])j"},
      {"ALTER TABLE t CHANGE a b int",
       R"j([{"op":"RenameColumn","table":"t","name":"a","newName":"b"},{"op":"AlterColumn","table":"t","name":"b","type":"int"}])j"},
      {"ALTER TABLE t MODIFY COLUMN c text NOT NULL",
       R"j([{"op":"AlterColumn","table":"t","name":"c","type":"text","nullable":false}])j"},
      {"ALTER TABLE t ADD PRIMARY KEY (id)", R"j([{"op":"Sql","sql":"ALTER TABLE t ADD PRIMARY KEY (id)"}])j"},
      {"ALTER TABLE t DROP PRIMARY KEY", R"j([{"op":"DropPrimaryKey","table":"t"}])j"},
      {"ALTER TABLE t RENAME TO u", R"j([{"op":"RenameTable","name":"t","newName":"u"}])j"},
      {"ALTER TABLE t RENAME a TO b", R"j([{"op":"RenameColumn","table":"t","name":"a","newName":"b"}])j"},
      {"ALTER TABLE t RENAME INDEX a TO b", R"j([{"op":"RenameIndex","table":"t","name":"a","newName":"b"}])j"},
      {"ALTER TABLE t DROP FOREIGN KEY fk_a, DROP KEY k, DROP CONSTRAINT IF EXISTS c",
       R"j([{"op":"DropForeignKey","name":"fk_a","table":"t"},{"op":"DropIndex","name":"k","table":"t"},
           {"op":"DropConstraint","name":"c","table":"t"}])j"},
      {"ALTER TABLE t ADD CONSTRAINT fk FOREIGN KEY (a, b) REFERENCES u (x, y) ON DELETE set  null",
       R"j([{"op":"AddForeignKey","name":"fk","table":"t","column":"a, b","principalTable":"u","onDelete":"SET NULL"}])j"},
      {"ALTER TABLE t ADD COLUMN org_id int REFERENCES orgs(id)",
       R"j([{"op":"AddColumn","table":"t","name":"org_id","type":"int"},
           {"op":"AddForeignKey","table":"t","column":"org_id","principalTable":"orgs"}])j"},
      {"ALTER TABLE t ADD UNIQUE KEY uk (a)",
       R"j([{"op":"CreateIndex","name":"uk","table":"t","columns":["a"],"unique":true}])j"},
      // A keyword glued to a word is no keyword: the boundaries read Unicode letters as word.
      {"ALTER TABLE t ADD uniqueé (a)", R"j([{"op":"AddColumn","table":"t","name":"uniqueé","type":"(a)"}])j"},
      {"ALTER TABLE t ADD c textnull", R"j([{"op":"AddColumn","table":"t","name":"c","type":"textnull"}])j"},
      {"ALTER TABLE t ADD c int éNULL", R"j([{"op":"AddColumn","table":"t","name":"c","type":"int éNULL"}])j"},
      {"ALTER TABLE t ADD COLUMN café text NOT NULL, ALTER COLUMN naïve\u00a0TYPE int",
       R"j([{"op":"AddColumn","table":"t","name":"café","type":"text","nullable":false},
           {"op":"AlterColumn","table":"t","name":"naïve","type":"int"}])j"},
      {"INSERT INTO t VALUES ('a;b')", R"j([{"op":"Sql","sql":"INSERT INTO t VALUES ('a;b')"}])j"},
  };
  // The checks in this loop are not fatal, so one run reports all the rows that fail.
  for (const auto& c : cases) {
    const Value got = steps_of(c.sql);
    // Both sides are compared as JSON values, so the line breaks and indentation inside the
    // expected literals have no effect.
    EXPECT_EQ(got, Value::parse(c.steps)) << c.sql << "\n" << got.dump();
  }
}

// Covers the limits of a raw "Sql" step and the inputs that have no statement or no proper end.
TEST(SqlReader, LongAndUnterminatedStatements) {
  // Long enough to pass the limit whatever surrounds it: 23 characters before the value, 300 in it
  // and 2 after it make 325 once the blank line is folded to a space.
  const std::string values(300, 'x');
  const Value got = steps_of("INSERT INTO t VALUES\n\n('" + values + "')");
  // Must hold before the first element is read below.
  ASSERT_EQ(got.size(), 1u);
  const std::string text = got[0]["sql"].get<std::string>();
  // The text of a raw step is cut to 200, so long data statements do not swell the result.
  EXPECT_EQ(text.size(), 200u);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test. It also shows that the two newlines before the parenthesis came out as a single space.
  EXPECT_EQ(text.rfind("INSERT INTO t VALUES ('x", 0), 0u);
  // No text means no step, not a "Sql" step with an empty text.
  EXPECT_TRUE(steps_of("").empty());
  // The same holds for a script made only of comments, in either the line or the block style.
  EXPECT_TRUE(steps_of("-- nothing\n/* at all */").empty());
  // An unbalanced body runs to the end of the statement.
  EXPECT_EQ(steps_of("CREATE TABLE t (a int, b int"),
            Value::parse(R"j([{"op":"CreateTable","name":"t","columns":["a int","b int"]}])j"));
}

// A dump builds a table in pieces, and the steps follow that. The tables carry no "primaryKey",
// since each key arrives later through ALTER TABLE and stays a raw step. The unique constraint
// users_email_key becomes a unique index.
TEST(SqlReader, ReadsWhatPgDumpPrints) {
  const Value got = steps_of(vintrel_test::read_file(kDir + "pg_dump.sql"));
  // Order is part of the expectation, as the steps follow the statements of the dump. The two
  // AlterColumn steps on id have neither a type nor "nullable", the same shape that SET DEFAULT
  // gives in the dialect cases. Statements on sequences have no operation of their own and are
  // kept as text on one line.
  const Value want = Value::parse(R"j([
    {"op":"Sql","sql":"SELECT pg_catalog.set_config('search_path', '', false)"},
    {"op":"CreateTable","name":"public.memberships","columns":["user_id integer","org_id bigint","role text"]},
    {"op":"CreateTable","name":"public.orgs","columns":["id bigint","name text","created_at timestamp with time zone"]},
    {"op":"Sql","sql":"CREATE SEQUENCE public.orgs_id_seq START WITH 1 INCREMENT BY 1 NO MINVALUE NO MAXVALUE CACHE 1"},
    {"op":"Sql","sql":"ALTER SEQUENCE public.orgs_id_seq OWNED BY public.orgs.id"},
    {"op":"CreateTable","name":"public.users","columns":["id integer","email character varying(320)","org_id bigint","bio text","last_seen timestamp with time zone"]},
    {"op":"Sql","sql":"CREATE SEQUENCE public.users_id_seq AS integer START WITH 1 INCREMENT BY 1 NO MINVALUE NO MAXVALUE CACHE 1"},
    {"op":"Sql","sql":"ALTER SEQUENCE public.users_id_seq OWNED BY public.users.id"},
    {"op":"AlterColumn","table":"public.orgs","name":"id"},
    {"op":"AlterColumn","table":"public.users","name":"id"},
    {"op":"Sql","sql":"ALTER TABLE public.memberships ADD CONSTRAINT memberships_pkey PRIMARY KEY (user_id, org_id)"},
    {"op":"Sql","sql":"ALTER TABLE public.orgs ADD CONSTRAINT orgs_pkey PRIMARY KEY (id)"},
    {"op":"CreateIndex","name":"users_email_key","table":"public.users","columns":["email"],"unique":true},
    {"op":"Sql","sql":"ALTER TABLE public.users ADD CONSTRAINT users_pkey PRIMARY KEY (id)"},
    {"op":"CreateIndex","name":"users_lower_email","table":"public.users","columns":["lower"],"unique":true},
    {"op":"CreateIndex","name":"users_org","table":"public.users","columns":["org_id","id"],"unique":false},
    {"op":"AddForeignKey","name":"memberships_user_id_fkey","table":"public.memberships","column":"user_id","principalTable":"public.users","onDelete":"SET NULL"},
    {"op":"AddForeignKey","name":"users_org_id_fkey","table":"public.users","column":"org_id","principalTable":"public.orgs","onDelete":"CASCADE"}])j");
  EXPECT_EQ(got, want) << got.dump(1);
}

// The steps differ from those of the dump although the schema is meant to be the same. Primary
// keys stand in the table steps, names have no schema, bigserial is kept as written where the dump
// has bigint, and last_seen is a separate AddColumn instead of a column of users.
TEST(SqlReader, ReadsTheMigrationThatMadeTheDump) {
  const Value got = steps_of(vintrel_test::read_file(kDir + "migration_pg.sql"));
  const Value want = Value::parse(R"j([
    {"op":"CreateTable","name":"orgs","columns":["id bigserial","name text","created_at timestamptz"],"primaryKey":["id"]},
    {"op":"CreateTable","name":"users","columns":["id serial","email varchar(320)","org_id bigint","bio text"],"primaryKey":["id"]},
    {"op":"AddForeignKey","table":"users","column":"org_id","principalTable":"orgs","onDelete":"CASCADE"},
    {"op":"CreateIndex","name":"users_lower_email","table":"users","columns":["lower"],"unique":true},
    {"op":"CreateIndex","name":"users_org","table":"users","columns":["org_id","id"],"unique":false},
    {"op":"CreateTable","name":"memberships","columns":["user_id integer","org_id bigint","role text"],"primaryKey":["user_id","org_id"]},
    {"op":"AddForeignKey","table":"memberships","column":"user_id","principalTable":"users","onDelete":"SET NULL"},
    {"op":"AddColumn","table":"users","name":"last_seen","type":"timestamptz"}])j");
  EXPECT_EQ(got, want) << got.dump(1);
}

// SQLite allows a column without a type: such a column is given by its name alone, as "name" and
// "seq" in sqlite_sequence, SQLite's own bookkeeping table, which is reported like any other. A
// key over two columns keeps both, as in orderitems.
TEST(SqlReader, ReadsWhatSqliteSchemaPrints) {
  const Value got = steps_of(vintrel_test::read_file(kDir + "sqlite_schema.sql"));
  const Value want = Value::parse(R"j([
    {"op":"CreateTable","name":"orgs","columns":["id INTEGER","name TEXT"],"primaryKey":["id"]},
    {"op":"CreateTable","name":"sqlite_sequence","columns":["name","seq"]},
    {"op":"CreateTable","name":"users","columns":["id INTEGER","email TEXT","org_id INTEGER","last_seen TEXT"],"primaryKey":["id"]},
    {"op":"AddForeignKey","table":"users","column":"org_id","principalTable":"orgs","onDelete":"CASCADE"},
    {"op":"CreateIndex","name":"users_org","table":"users","columns":["org_id"],"unique":false},
    {"op":"CreateTable","name":"orderitems","columns":["orderid INTEGER","sku TEXT"],"primaryKey":["orderid","sku"]}])j");
  EXPECT_EQ(got, want) << got.dump(1);
}

// Brackets are removed from the names of tables, columns and indexes but kept in types, so a
// column reads "Email [nvarchar](256)". GO, which separates batches, leaves no step, and the EXEC
// call is kept as a raw step.
TEST(SqlReader, ReadsASqlServerScriptWithBracketsAndGo) {
  const Value got = steps_of(vintrel_test::read_file(kDir + "sqlserver.sql"));
  const Value want = Value::parse(R"j([
    {"op":"CreateTable","name":"dbo.Users","columns":["Id [int]","Email [nvarchar](256)","OrgId [int]"],"primaryKey":["Id"]},
    {"op":"CreateIndex","name":"IX_Users_OrgId","table":"dbo.Users","columns":["OrgId"],"unique":false},
    {"op":"AddForeignKey","name":"FK_Users_Orgs","table":"dbo.Users","column":"OrgId","principalTable":"dbo.Orgs","onDelete":"CASCADE"},
    {"op":"AlterColumn","table":"dbo.Users","name":"Email","type":"[nvarchar](320)","nullable":false},
    {"op":"Sql","sql":"EXEC sys.sp_addextendedproperty @name=N'MS_Description', @value=N'People' , @level0type=N'SCHEMA',@level0name=N'dbo'"}])j");
  EXPECT_EQ(got, want) << got.dump(1);
}

// Calls the two helpers directly, so a fault in them shows here without a whole statement around
// it.
TEST(SqlReader, CleansIdentifiersAndTypes) {
  EXPECT_EQ(sql::clean_ident(R"j("public"."users")j"), "public.users");
  // Spaces around the dot go away together with the brackets, so both ways of writing a qualified
  // name give one form that can be compared.
  EXPECT_EQ(sql::clean_ident("[dbo] . [Users]"), "dbo.Users");
  // The type ends where a constraint keyword starts, even with no space before it: the closing
  // parenthesis is not part of a word. In textnull, among the cases above, the letter before null
  // is, so there the type runs on.
  EXPECT_EQ(sql::column_type("varchar(20)not null"), "varchar(20)");
  // A type of several words is kept whole, its runs of spaces are folded to one, and it stops at
  // DEFAULT.
  EXPECT_EQ(sql::column_type("  timestamp   with time zone DEFAULT now()"), "timestamp with time zone");
  // With no constraint after it, the whole text is the type.
  EXPECT_EQ(sql::column_type("int"), "int");
}

// PostgreSQL forms of lemmy's migrations: a list of indexes dropped at once, a constraint's
// deferral beside other actions (which read as a column named "CONSTRAINT", turning the whole
// statement into one "Sql" step), and unique constraints that treat nulls as equal.
TEST(SqlReader, PostgresListsDeferralsAndNullsNotDistinct) {
  // The same pair as in the dialect cases: a statement and its steps as JSON text.
  struct Case {
    const char* sql;
    const char* steps;
  };
  // In a DROP INDEX list each name gives its own step, and the ON form adds the table. An ALTER
  // CONSTRAINT action becomes a raw step with "ALTER TABLE mod_ban" put before it, so it can be
  // read alone while its neighbours keep their own operations. After UNIQUE, the word nulls
  // belongs to the null rule only when DISTINCT or NOT DISTINCT follows; in UNIQUE nulls (a) it is
  // the name of the index.
  const Case cases[] = {
      {"DROP INDEX idx_a, \"idx_b\";", R"j([{"op":"DropIndex","name":"idx_a"},{"op":"DropIndex","name":"idx_b"}])j"},
      {"DROP INDEX IF EXISTS public.c, d CASCADE;",
       R"j([{"op":"DropIndex","name":"public.c"},{"op":"DropIndex","name":"d"}])j"},
      {"DROP INDEX i ON t;", R"j([{"op":"DropIndex","name":"i","table":"t"}])j"},
      {"ALTER TABLE mod_ban\n    ALTER COLUMN instance_id SET NOT NULL,\n"
       "    ALTER CONSTRAINT mod_ban_instance_id_fkey NOT DEFERRABLE,\n    ADD CONSTRAINT k UNIQUE (a, b);",
       R"j([{"op":"AlterColumn","table":"mod_ban","name":"instance_id","nullable":false},
           {"op":"Sql","sql":"ALTER TABLE mod_ban ALTER CONSTRAINT mod_ban_instance_id_fkey NOT DEFERRABLE"},
           {"op":"CreateIndex","name":"k","table":"mod_ban","columns":["a","b"],"unique":true}])j"},
      {"ALTER TABLE p ADD CONSTRAINT p_unique UNIQUE nulls NOT DISTINCT (person_id, post_id), "
       "ADD CONSTRAINT u2 UNIQUE NULLS DISTINCT (a);",
       R"j([{"op":"CreateIndex","name":"p_unique","table":"p","columns":["person_id","post_id"],"unique":true},
           {"op":"CreateIndex","name":"u2","table":"p","columns":["a"],"unique":true}])j"},
      {"ALTER TABLE t ADD UNIQUE nulls (a);",
       R"j([{"op":"CreateIndex","name":"nulls","table":"t","columns":["a"],"unique":true}])j"},
  };
  for (const Case& c : cases) {
    const Value got = steps_of(c.sql);
    // The message shows the statement and what came out of it, enough to tell which row failed.
    EXPECT_EQ(got, Value::parse(c.steps)) << c.sql << "\n" << got.dump();
  }
}

}  // namespace
