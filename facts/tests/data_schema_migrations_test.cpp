// Migration dispatch, the EF Core reader and the reconciliation of a file's base and head steps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "facts/collectors/data_schema/migrations.hpp"

namespace {

namespace mig = vintrel_facts::collectors::data_schema::migrations;
using vintrel_core::json::Value;

// Turns a JSON array into the vector of steps that diff_steps takes. The elements are copied, so
// the parsed array need not outlive the loop.
std::vector<Value> list(const char* json) {
  std::vector<Value> out;
  for (auto& v : Value::parse(json)) out.push_back(v);
  return out;
}

// The way back: one JSON array can be compared in a single check and printed whole when it fails.
Value as_json(const std::vector<Value>& steps) {
  Value out = Value::array();
  for (const auto& s : steps) out.push_back(s);
  return out;
}

// The raw string needs the delimiter cs because the C# text contains a closing bracket followed by
// a quote, as in "nvarchar(max)", which would end a plain raw string. The leading line break is
// part of the text.
const char* kEfMigration = R"cs(
using Microsoft.EntityFrameworkCore.Migrations;

public partial class AddUsers : Migration
{
    protected override void Up(MigrationBuilder migrationBuilder)
    {
        migrationBuilder.CreateTable(
            name: "Users",
            columns: table => new
            {
                Id = table.Column<int>(type: "int", nullable: false)
                    .Annotation("SqlServer:Identity", "1, 1"),
                Name = table.Column<string>(type: "nvarchar(max)", nullable: true)
            },
            constraints: table =>
            {
                table.PrimaryKey("PK_Users", x => x.Id);
            });

        migrationBuilder.AddColumn<string>(
            name: "Email",
            table: "Users",
            type: "nvarchar(max)",
            nullable: true);

        migrationBuilder.AddColumn<int>(name: "Age", table: "Users", nullable: false);

        migrationBuilder.CreateIndex(
            name: "IX_Users_Name",
            table: "Users",
            columns: new[] { "Name", "Id" },
            unique: true);

        migrationBuilder.AddForeignKey(
            name: "FK_Users_Orgs", table: "Users", column: "OrgId",
            principalTable: "Orgs", onDelete: ReferentialAction.Cascade);

        migrationBuilder.Sql(@"UPDATE ""Users"" SET Age = 0");
    }

    protected override void Down(MigrationBuilder migrationBuilder)
    {
        migrationBuilder.DropTable(name: "Users");
    }
}
)cs";

TEST(EfCoreReader, ReadsTheCallsOfUpInOrder) {
  const auto m = mig::read_migration("Data/Migrations/20240101_AddUsers.cs", kEfMigration);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->format, "ef-core");
  // The type of Age comes from the generic argument, as the call has no type argument, and so it
  // stands after nullable. The chained Annotation call adds nothing to the Id column, the enum
  // value loses its prefix, and the doubled quotes of the verbatim SQL string become single ones.
  // DropTable is absent because it belongs to Down.
  const Value want = Value::parse(R"j([
    {"op":"CreateTable","name":"Users","columns":["Id int","Name nvarchar(max)"],"primaryKey":["Id"]},
    {"op":"AddColumn","name":"Email","table":"Users","type":"nvarchar(max)","nullable":true},
    {"op":"AddColumn","name":"Age","table":"Users","nullable":false,"type":"int"},
    {"op":"CreateIndex","name":"IX_Users_Name","table":"Users","columns":["Name","Id"],"unique":true},
    {"op":"AddForeignKey","name":"FK_Users_Orgs","table":"Users","column":"OrgId","principalTable":"Orgs","onDelete":"Cascade"},
    {"op":"Sql","sql":"UPDATE \"Users\" SET Age = 0"}])j");
  const Value got = as_json(m->steps);
  EXPECT_EQ(got, want) << got.dump(1);
  // The dumps also compare the order of the keys inside a step. The loop stops at the shorter
  // list, so a wrong number of steps does not index past the end.
  for (std::size_t i = 0; i < want.size() && i < got.size(); ++i) EXPECT_EQ(got[i].dump(), want[i].dump());
}

TEST(EfCoreReader, KeysOfAnAnonymousObjectAndFilesWithoutUp) {
  const auto m = mig::read_ef_core(R"cs(void Up(MigrationBuilder migrationBuilder) {
    migrationBuilder.CreateTable(name: "M", columns: table => new { A = table.Column<int>(), B = table.Column<Guid>() },
      constraints: table => { table.PrimaryKey("PK_M", x => new { x.A, x.B }); });
    migrationBuilder.CreateTable(name: "N", columns: table => new { A = table.Column<int>() });
  })cs");
  ASSERT_TRUE(m);
  // A key made of several columns is an anonymous object; its members lose the "x." and keep their
  // order. Table N has no constraints, so its step has no primaryKey instead of an empty one. The
  // column types come from the generic arguments.
  EXPECT_EQ(as_json(m->steps), Value::parse(R"j([
    {"op":"CreateTable","name":"M","columns":["A int","B Guid"],"primaryKey":["A","B"]},
    {"op":"CreateTable","name":"N","columns":["A int"]}])j"));
  EXPECT_FALSE(
      mig::read_ef_core("class X { void Down(MigrationBuilder b) { migrationBuilder.DropTable(name: \"x\"); } }"));
  // An Up without calls gives no migration, not one with an empty list of steps.
  EXPECT_FALSE(mig::read_ef_core("void Up() { }"));
  // The 250 characters exceed the clip length, so 200 of them remain in the step.
  const std::string long_sql = "migrationBuilder.Sql(\"" + std::string(250, 'x') + "\");";
  const auto s = mig::read_ef_core("void Up() { " + long_sql + " }");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->steps[0]["sql"].get<std::string>().size(), 200u);
}

TEST(EfCoreReader, ArgumentValues) {
  EXPECT_EQ(mig::ef_value("\"Users\""), "Users");
  // An enum value keeps just the part after its last dot.
  EXPECT_EQ(mig::ef_value("ReferentialAction.SetNull"), "SetNull");
  EXPECT_EQ(mig::ef_value("new[] { \"A\", \"B\" }"), Value::parse(R"(["A","B"])"));
  EXPECT_EQ(mig::ef_value("new string[] { }"), Value::array());
  // The words become JSON booleans, not strings.
  EXPECT_EQ(mig::ef_value("true"), true);
  EXPECT_EQ(mig::ef_value("false"), false);
}

TEST(MigrationDispatch, RoutesByPathEnding) {
  EXPECT_EQ(mig::read_migration("db/001.sql", "CREATE TABLE a (id int);")->format, "sql");
  // An .up file goes to the SQL reader like an .sql file.
  EXPECT_EQ(mig::read_migration("db/001.up", "DROP TABLE a;")->format, "sql");
  // An empty script, or one of comments, records no migration.
  EXPECT_FALSE(mig::read_migration("db/001.sql", "-- only a comment\n"));
  // Python and PHP go to their framework readers: a PHP file without an `up` method gives none.
  EXPECT_EQ(mig::read_migration("migrations/versions/1_a.py", "def upgrade():\n    op.drop_table('a')\n")->format,
            "alembic");
  EXPECT_EQ(mig::read_migration("database/migrations/x.php", "<?php function up() { Schema::drop('a'); }")->format,
            "laravel");
  EXPECT_FALSE(mig::read_migration("database/migrations/x.php", "<?php Schema::drop('a');"));
  // The path decides, not the content: SQL text in a .cs file goes to the EF Core reader, which
  // finds no Up in it.
  EXPECT_FALSE(mig::read_migration("Migrations/x.cs", "CREATE TABLE a (id int);"));
}

TEST(DiffSteps, ReconcilesBaseAndHeadSteps) {
  // The name is the failure message; base, head and ops are JSON arrays of steps, with ops as the
  // expected result.
  struct Case {
    const char* name;
    const char* base;
    const char* head;
    const char* ops;
  };
  // Equal steps cancel first, one for one: two equal CreateIndex steps against one leave a single
  // removal, which turns into DropIndex with its other fields kept. CreateTable steps for the same
  // table pair up by name, and a difference in columns or key gives a ChangeTable. A removed
  // AddColumn gives no drop while head still adds that column, and a removed RenameColumn gives
  // nothing. Drops come before the added steps.
  const Case cases[] = {
      {"a new file gives all its steps", "[]",
       R"([{"op":"CreateTable","name":"t","columns":["a int"]},{"op":"AddColumn","table":"t","name":"b"}])",
       R"([{"op":"CreateTable","name":"t","columns":["a int"]},{"op":"AddColumn","table":"t","name":"b"}])"},
      {"a table that gains a column is one ChangeTable with columnsBefore",
       R"([{"op":"CreateTable","name":"t","columns":["a int"],"primaryKey":["a"]}])",
       R"([{"op":"CreateTable","name":"t","columns":["a int","b text"],"primaryKey":["a"]}])",
       R"([{"op":"ChangeTable","name":"t","columns":["a int","b text"],"primaryKey":["a"],"columnsBefore":["a int"]}])"},
      {"a re-declared table with the same columns and key gives nothing",
       R"([{"op":"CreateTable","name":"t","columns":["a int"]},{"op":"Sql","sql":"x"}])",
       R"([{"op":"Sql","sql":"x"},{"op":"CreateTable","name":"t","columns":["a int"]}])", "[]"},
      {"a removed AddColumn is dropped before the added steps",
       R"([{"op":"AddColumn","table":"t","name":"a"},{"op":"AddColumn","table":"t","name":"b"}])",
       R"([{"op":"AddColumn","table":"t","name":"a"},{"op":"AlterColumn","table":"t","name":"c"}])",
       R"([{"op":"DropColumn","table":"t","name":"b"},{"op":"AlterColumn","table":"t","name":"c"}])"},
      {"steps cancel as a multiset",
       R"([{"op":"CreateIndex","table":"t","columns":["a"]},{"op":"CreateIndex","table":"t","columns":["a"]}])",
       R"([{"op":"CreateIndex","table":"t","columns":["a"]}])", R"([{"op":"DropIndex","table":"t","columns":["a"]}])"},
      {"a column added twice and then once is still added, not dropped",
       R"([{"op":"AddColumn","table":"t","name":"a","nullable":true},{"op":"AddColumn","table":"t","name":"a","nullable":false}])",
       R"([{"op":"AddColumn","table":"t","name":"a","nullable":false}])", "[]"},
      {"inverses of the other removals",
       R"([{"op":"CreateTable","name":"t","columns":[]},{"op":"CreateIndex","name":"i","table":"t","columns":["a"],"unique":false},
           {"op":"AddForeignKey","table":"t","column":"a","principalTable":"u"},{"op":"RenameColumn","table":"t","name":"a","newName":"b"}])",
       "[]",
       R"([{"op":"DropTable","name":"t","columns":[]},{"op":"DropIndex","name":"i","table":"t","columns":["a"],"unique":false},
           {"op":"DropForeignKey","table":"t","column":"a","principalTable":"u"}])"},
      {"a key that appears is a change", R"([{"op":"CreateTable","name":"t","columns":["a int"]}])",
       R"([{"op":"CreateTable","name":"t","columns":["a int"],"primaryKey":["a"]}])",
       R"([{"op":"ChangeTable","name":"t","columns":["a int"],"primaryKey":["a"],"columnsBefore":["a int"]}])"},
  };
  for (const auto& c : cases) {
    const Value got = as_json(mig::diff_steps(list(c.base), list(c.head)));
    EXPECT_EQ(got, Value::parse(c.ops)) << c.name << "\n" << got.dump();
    // The key order is compared after the values match, so the two lists have the same length here
    // and a failure is not reported twice.
    if (got == Value::parse(c.ops)) {
      for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].dump(), Value::parse(c.ops)[i].dump()) << c.name;
      }
    }
  }
}

}  // namespace

namespace {

// A stand-in for the Alembic operation reader: "k=v" pieces have a keyword; each call gives a
// step with its name, its batch table and its first value.
vintrel_facts::collectors::data_schema::lex::Arg split_arg(std::string_view piece) {
  vintrel_facts::collectors::data_schema::lex::Arg a;
  const auto eq = piece.find('=');
  // The first character that cannot belong to a lower-case keyword. In table_name="orders" it is
  // the equals sign at index 10, so the piece has a keyword; in a piece that starts with "sa." it
  // is the dot, so the whole piece is a value.
  const auto name_end = piece.find_first_not_of("abcdefghijklmnopqrstuvwxyz_");
  // A bare name such as users holds neither an equals sign nor another character, so both searches
  // give npos and compare equal. Without the first test it would become its own keyword.
  if (eq != std::string_view::npos && name_end == eq) {
    a.keyword = std::string(piece.substr(0, eq));
    a.value = std::string(piece.substr(eq + 1));
  } else {
    a.value = std::string(piece);
  }
  return a;
}

// The signature has to fit the hook in AlembicOps; the syntax is not needed here and stays
// unnamed.
void record_op(std::string_view op, const std::vector<vintrel_facts::collectors::data_schema::lex::Arg>& args,
               const std::optional<std::string>& batch, std::vector<Value>& steps,
               vintrel_facts::collectors::data_schema::lex::Syntax) {
  Value s = Value::object();
  s["op"] = std::string(op);
  // Outside a batch block there is no table, and the step holds a JSON null. Both branches are
  // written as Value so that the conditional has one type.
  s["batch"] = batch ? Value(*batch) : Value();
  // The test for an empty list comes first, as args[0] needs at least one argument.
  s["first"] = args.empty() ? Value() : Value(args[0].value);
  steps.push_back(std::move(s));
}

TEST(AlembicReader, ReadsTheCallsOfUpgradeWithTheirBatchTables) {
  const mig::AlembicOps hooks{split_arg, record_op};
  // The text holds calls that must not be recorded: one in a comment, one on an object that is
  // neither op nor a batch name, and one in downgrade. The batch table is given once by position
  // and once as table_name, under two different names after "as".
  const char* text = R"py(
from alembic import op
import sqlalchemy as sa

def upgrade():
    op.create_table('users', sa.Column('id', sa.Integer()))  # op.drop_table('no')
    with op.batch_alter_table('users') as batch_op:
        batch_op.add_column(sa.Column('email', sa.String()))

    with op.batch_alter_table(table_name="orders") as b:
        b.drop_column('total')
    other.add_column('ignored')
    op.execute("UPDATE users SET x = 1")

def downgrade():
    op.drop_table('users')
)py";
  const auto m = mig::read_alembic(text, hooks);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->format, "alembic");
  // A batch name stands for its table, so b.drop_column gets "orders". The execute call comes
  // after the block has ended and has no batch again.
  EXPECT_EQ(as_json(m->steps), Value::parse(R"j([
    {"op":"create_table","batch":null,"first":"'users'"},
    {"op":"add_column","batch":"users","first":"sa.Column('email', sa.String())"},
    {"op":"drop_column","batch":"orders","first":"'total'"},
    {"op":"execute","batch":null,"first":"\"UPDATE users SET x = 1\""}])j"));
  EXPECT_FALSE(mig::read_alembic("def downgrade():\n    op.drop_table('a')\n", hooks));
  // An upgrade without operations counts as no migration, like a file without upgrade.
  EXPECT_FALSE(mig::read_alembic("def upgrade():\n    pass\n", hooks));
  // Until the operation reader is plugged in, a Python migration gives none.
  EXPECT_FALSE(mig::read_alembic(text, mig::AlembicOps{}));
}

}  // namespace
