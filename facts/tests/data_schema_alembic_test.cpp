// The Alembic operation reader: `op.` and batch calls of `upgrade` into migration steps, through
// the migration dispatch, on hand-written cases and on migrations that GNU Mailman ships.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "facts/collectors/data_schema/alembic.hpp"
#include "facts/collectors/data_schema/lex.hpp"
#include "facts/collectors/data_schema/migrations.hpp"

namespace {

namespace mig = vintrel_facts::collectors::data_schema::migrations;
namespace lex = vintrel_facts::collectors::data_schema::lex;
using vintrel_core::json::Value;

// The steps of a file whose `upgrade` body is `body`, as a JSON array; null without a result.
Value steps_of(const std::string& text) {
  const auto m = mig::read_migration("alembic/versions/1_x.py", text);
  // No result becomes a null Value, which is what the "null" rows of the table parse to. It is
  // kept apart from an array without steps.
  if (!m) return Value();
  // A fatal ASSERT cannot stand here because the function returns a value, so a wrong format is
  // reported and the steps are still compared.
  EXPECT_EQ(m->format, "alembic");
  // Starting from an explicit array makes a result with zero steps come out as [] and not as null,
  // so the two outcomes cannot be confused.
  Value out = Value::array();
  for (const auto& s : m->steps) out.push_back(s);
  return out;
}

// The body is pasted right after the def line, so each caller must indent it by four spaces
// itself. The downgrade that follows at column 0 holds a drop of 'never': a reader that ran past
// the end of the upgrade body would add that step and break the comparison, also in the cases that
// expect null.
Value upgrade(const std::string& body) {
  return steps_of("import sqlalchemy as sa\nfrom alembic import op\n\ndef upgrade():\n" + body +
                  "\n\ndef downgrade():\n    op.drop_table('never')\n");
}

// One row pairs a Python body with the steps it must give. Many rows use raw strings with the
// delimiter j, because text such as "id Integer()" holds a parenthesis followed by a quote, which
// would end a plain raw string early.
struct Case {
  const char* name;
  const char* body;
  // This is parsed before the comparison, so line breaks and spaces between its tokens do not
  // matter, while the order of the steps does.
  const char* steps;  // JSON array, or "null" for no result
};

// One call may give several steps: create_table comes first, then its foreign keys and indexes in
// argument order. A foreign key target loses its last part, so 'auth.users.id' gives the table
// auth.users, and ondelete is put in upper case. A name that is not a literal is handled per
// operation: create_table gives nothing, drop_table gives a step without a name, and add_column
// gives an empty table. When alter_column both renames and changes a column, RenameColumn comes
// first and AlterColumn then uses the new name, email becoming mail.
const Case kCases[] = {
    {"create table with a foreign key and a unique constraint",
     R"j(    op.create_table("posts", sa.Column("id", sa.Integer(), primary_key=True),
        sa.Column("author_id", sa.Integer(), sa.ForeignKey("users.id", ondelete="cascade")),
        sa.UniqueConstraint("author_id", name="uq_author")))j",
     R"j([{"op":"CreateTable","name":"posts","columns":["id Integer()","author_id Integer()"],"primaryKey":["id"]},
         {"op":"AddForeignKey","table":"posts","column":"author_id","principalTable":"users","onDelete":"CASCADE"},
         {"op":"CreateIndex","name":"uq_author","table":"posts","columns":["author_id"],"unique":true}])j"},
    {"primary key constraint, index, foreign key constraint, check constraint ignored",
     R"j(    op.create_table('m', sa.Column('a', sa.String(length=255)), sa.Column('b', sa.Integer),
        sa.PrimaryKeyConstraint('a', 'b', name='pk'), sa.Index('ix_m_b', 'b'),
        sa.ForeignKeyConstraint(['b'], ['auth.users.id'], name='fk_b', ondelete='SET NULL'),
        sa.CheckConstraint('b > 0')))j",
     R"j([{"op":"CreateTable","name":"m","columns":["a String(length=255)","b Integer"],"primaryKey":["a","b"]},
         {"op":"CreateIndex","name":"ix_m_b","table":"m","columns":["b"],"unique":false},
         {"op":"AddForeignKey","name":"fk_b","table":"m","column":"b","principalTable":"auth.users","onDelete":"SET NULL"}])j"},
    {"no primary key, a column without type",
     R"j(    op.create_table('t', sa.Column('u', sa.ForeignKey('users.id'))))j",
     R"j([{"op":"CreateTable","name":"t","columns":["u"]},
         {"op":"AddForeignKey","table":"t","column":"u","principalTable":"users"}])j"},
    {"create table with a variable name gives nothing", "    op.create_table(name, sa.Column('a', sa.Integer()))",
     "null"},
    {"drop table", R"j(    op.drop_table("users"))j", R"j([{"op":"DropTable","name":"users"}])j"},
    {"drop table of a variable", "    op.drop_table(name)", R"j([{"op":"DropTable"}])j"},
    {"commented-out call", "    # op.drop_table('users')\n    pass", "null"},
    {"comment at column 0 does not end the body", "    op.drop_table('a')\n# note\n    op.drop_table('b')",
     R"j([{"op":"DropTable","name":"a"},{"op":"DropTable","name":"b"}])j"},
    {"create index with op.f and unique",
     R"j(    op.create_index(op.f("ix_users_email"), "users", ["email"], unique=True))j",
     R"j([{"op":"CreateIndex","name":"ix_users_email","table":"users","columns":["email"],"unique":true}])j"},
    {"create index, unique=False", R"j(    op.create_index("ix", "users", ["a", "b"], unique=False))j",
     R"j([{"op":"CreateIndex","name":"ix","table":"users","columns":["a","b"],"unique":false}])j"},
    {"drop index", "    op.drop_index('ix', table_name='users')",
     R"j([{"op":"DropIndex","name":"ix","table":"users"}])j"},
    {"batch calls and a later use of the alias",
     "    with op.batch_alter_table(\"users\") as batch_op:\n        batch_op.drop_column(\"age\")\n"
     "        batch_op.alter_column(\"email\", new_column_name=\"mail\")\n    op.execute(x)\n"
     "    batch_op.create_index('ix_mail', ['mail'])\n    other.drop_column('age')",
     R"j([{"op":"DropColumn","table":"users","name":"age"},
         {"op":"RenameColumn","table":"users","name":"email","newName":"mail"},
         {"op":"Sql","sql":"x"},
         {"op":"CreateIndex","name":"ix_mail","table":"users","columns":["mail"],"unique":false}])j"},
    {"add column nullable by default", R"j(    op.add_column("users", sa.Column("age", sa.Integer())))j",
     R"j([{"op":"AddColumn","table":"users","name":"age","type":"Integer()","nullable":true}])j"},
    {"add column not nullable, primary key, variable table",
     "    op.add_column('u', sa.Column('a', sa.Integer(), nullable=False))\n"
     "    op.add_column('u', sa.Column('b', sa.Integer(), primary_key=True))\n"
     "    op.add_column(t, sa.Column('c', sa.Text(), sa.ForeignKey('x.id')))",
     R"j([{"op":"AddColumn","table":"u","name":"a","type":"Integer()","nullable":false},
         {"op":"AddColumn","table":"u","name":"b","type":"Integer()","nullable":false},
         {"op":"AddColumn","table":"","name":"c","type":"Text()","nullable":true},
         {"op":"AddForeignKey","table":"","column":"c","principalTable":"x"}])j"},
    {"alter column", R"j(    op.alter_column("users", "email", nullable=False))j",
     R"j([{"op":"AlterColumn","table":"users","name":"email","nullable":false}])j"},
    {"alter column with a new name and a type",
     R"j(    op.alter_column("users", "email", new_column_name="mail", type_=sa.String(50), nullable=True))j",
     R"j([{"op":"RenameColumn","table":"users","name":"email","newName":"mail"},
         {"op":"AlterColumn","table":"users","name":"mail","type":"String(50)","nullable":true}])j"},
    {"drop constraints by kind",
     "    op.drop_constraint('fk', 'users', type_='foreignkey')\n    op.drop_constraint('pk', 'users', 'primary')\n"
     "    op.drop_constraint('uq', 'users', type_='unique')\n    op.drop_constraint('ck', 'users', type_='check')\n"
     "    op.drop_constraint('c', 'users')",
     R"j([{"op":"DropForeignKey","name":"fk","table":"users"},{"op":"DropPrimaryKey","name":"pk","table":"users"},
         {"op":"DropUniqueConstraint","name":"uq","table":"users"},{"op":"DropConstraint","name":"ck","table":"users"},
         {"op":"DropConstraint","name":"c","table":"users"}])j"},
    {"create foreign key",
     R"j(    op.create_foreign_key("fk_p_u", "posts", "users", ["user_id"], ["id"], ondelete="CASCADE"))j",
     R"j([{"op":"AddForeignKey","name":"fk_p_u","table":"posts","column":"user_id","principalTable":"users","onDelete":"CASCADE"}])j"},
    {"create unique constraint", R"j(    op.create_unique_constraint("uq_email", "users", ["email"]))j",
     R"j([{"op":"CreateIndex","name":"uq_email","table":"users","columns":["email"],"unique":true}])j"},
    {"rename table", "    op.rename_table('a', 'b')", R"j([{"op":"RenameTable","name":"a","newName":"b"}])j"},
    {"execute: SQL text, sa.text, variable, none",
     "    op.execute('ALTER TABLE users DROP COLUMN age')\n    op.execute(sa.text(\"DROP TABLE t\"))\n"
     "    op.execute(my_sql)\n    op.execute()",
     R"j([{"op":"DropColumn","name":"age","table":"users"},{"op":"DropTable","name":"t"},
         {"op":"Sql","sql":"my_sql"},{"op":"Sql"}])j"},
    {"an execute holding a drop_table call", R"j(    op.execute("SELECT 1; -- op.drop_table('users')"))j",
     R"j([{"op":"Sql","sql":"SELECT 1"}])j"},
    {"other operations",
     "    op.create_check_constraint(\"ck_age\", \"users\", \"age > 0\")\n    op.bulk_insert(tbl, rows)\n"
     "    op.create_primary_key('pk', table_name='users', columns=['id'])",
     R"j([{"op":"Sql","sql":"op.create_check_constraint ck_age"},{"op":"Sql","sql":"op.bulk_insert"},
         {"op":"Sql","sql":"op.create_primary_key users"}])j"},
    {"a call inside a docstring is not run", "    \"\"\"op.drop_table('doc')\"\"\"", "null"},
    {"nor one inside a docstring of several lines, while a string handed to a call is read",
     "    \"\"\"Replaces the table.\n\n    op.drop_table('doc')\n    \"\"\"\n    op.execute(\n        \"\"\"\n"
     "        DROP TABLE old\n        \"\"\"\n    )",
     R"j([{"op":"DropTable","name":"old"}])j"},
};

// Each body goes through the dispatch and not straight to the Alembic reader, so a row also covers
// the choice of format.
TEST(AlembicOps, ReadsEachOperationIntoItsSteps) {
  for (const Case& c : kCases) {
    // All rows share one EXPECT line, so the trace is what tells which row failed; the non-fatal
    // check lets the remaining rows run.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(upgrade(c.body), Value::parse(c.steps));
  }
}

// These texts skip the upgrade() helper because the def line itself is under test.
TEST(AlembicOps, FindsUpgradeAndNothingElse) {
  // A body on the same line as the def is not read, which gives null and not an empty list.
  EXPECT_EQ(steps_of("def upgrade(): op.drop_table('a')\n"), Value());
  // A return annotation between the parameter list and the colon does not hide the function.
  EXPECT_EQ(steps_of("def upgrade() -> None:\n    op.drop_table('a')\n"),
            Value::parse(R"j([{"op":"DropTable","name":"a"}])j"));
  // The whole function name must match; sharing the prefix "upgrade" is not enough.
  EXPECT_EQ(steps_of("def upgrade_data():\n    op.drop_table('a')\n"), Value());
  EXPECT_EQ(steps_of("def downgrade():\n    op.drop_table('a')\n"), Value());
  // Unbalanced brackets end at the end of the text, not in a crash.
  EXPECT_EQ(steps_of("def upgrade():\n    op.drop_table('a'\n"), Value::parse(R"j([{"op":"DropTable","name":"a"}])j"));
  // A parameter list that never closes leaves no body to read, unlike the unclosed call above,
  // which still gives its step.
  EXPECT_EQ(steps_of("def upgrade(:\n"), Value());
}

// The lexer helpers are checked directly here, since the steps alone would not show how an
// argument was split or which form of list was accepted.
TEST(AlembicOps, ArgumentsAndLists) {
  // The four arguments cover a plain literal, a comparison whose == must not be taken for a
  // keyword's equals sign, a keyword with spaces around the sign, and a starred argument that
  // still counts as one entry.
  const auto args = lex::call_args("'a', x == 1, name = 'n', *rest", lex::Syntax::Python);
  // This is fatal because the lines below index into the vector.
  ASSERT_EQ(args.size(), 4u);
  EXPECT_FALSE(args[1].keyword);
  EXPECT_EQ(args[1].value, "x == 1");
  EXPECT_EQ(args[2].keyword, "name");
  // The value keeps its quotes, so a caller can still tell the literal 'n' from a variable n.
  EXPECT_EQ(args[2].value, "'n'");
  namespace al = vintrel_facts::collectors::data_schema::alembic;
  // No argument has the keyword "other", so the lookup falls back to position 1.
  EXPECT_EQ(al::arg(args, 1, "other"), "x == 1");
  // Position 0 holds 'a', yet the result is 'n': a matching keyword wins over the position.
  EXPECT_EQ(al::arg(args, 0, "name"), "'n'");
  // Without a position only the keyword can match, and its absence gives an empty optional.
  EXPECT_FALSE(al::arg(args, std::nullopt, "missing"));
  using L = std::vector<std::string>;
  // The variable b is dropped without a placeholder, so three items give two strings and an index
  // into the result need not match one in the source.
  EXPECT_EQ(lex::string_list("['a', b, \"c\"]", lex::Syntax::Python), (L{"a", "c"}));
  // The trailing comma of a one-element tuple adds no empty entry.
  EXPECT_EQ(lex::string_list("('a',)", lex::Syntax::Python), (L{"a"}));
  // A bare string reads as a list of one, whereas an empty text gives an empty list.
  EXPECT_EQ(lex::string_list("'x'", lex::Syntax::Python), (L{"x"}));
  EXPECT_EQ(lex::string_list("", lex::Syntax::Python), L{});
  EXPECT_EQ(lex::string_list("array('a')", lex::Syntax::Php), (L{"a"}));
  // The PHP form is matched only with the parenthesis directly after the word array.
  EXPECT_EQ(lex::string_list("array ('a')", lex::Syntax::Php), L{});
  // Adjacent literals joined by the PHP dot become one entry, not two.
  EXPECT_EQ(lex::string_list("'a' . 'b'", lex::Syntax::Php), (L{"ab"}));
  // Parentheses alone do not make a list in PHP, while in Python the tuple above is read as one.
  EXPECT_EQ(lex::string_list("('a')", lex::Syntax::Php), L{});
  // Only the outermost module prefix is removed; the sa. inside the argument stays.
  EXPECT_EQ(al::column_type("postgresql.ARRAY(sa.Integer())"), "ARRAY(sa.Integer())");
}

// VINTREL_SOURCE_DIR must be a string literal or C string defined by the build, which keeps the
// lookup independent of the working directory.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(VINTREL_SOURCE_DIR) + "/facts/tests/fixtures/data_schema/alembic/" + name);
  std::stringstream s;
  s << in.rdbuf();
  // A file that cannot be opened raises nothing by itself and just leaves the stream empty, so
  // this check is what names the missing fixture.
  EXPECT_FALSE(s.str().empty()) << name;
  return s.str();
}

TEST(AlembicOps, ReadsMailmanMigrations) {
  // The primary key spans two of the four columns, and its names are listed apart from the column
  // texts.
  EXPECT_EQ(steps_of(fixture("2bb9b382198_workflow_state_table.py")), Value::parse(R"j([
    {"op":"CreateTable","name":"workflowstate","columns":["name SAUnicode()","token SAUnicode()","step SAUnicode()","data SAUnicode()"],
     "primaryKey":["name","token"]}])j"));
  // The UPDATE stays an Sql step with its text, whereas the table above has a DROP TABLE text
  // turned into a DropTable step.
  EXPECT_EQ(steps_of(fixture("9735f5e5dbdb_add_archive_rendering_mode.py")), Value::parse(R"j([
    {"op":"AddColumn","table":"mailinglist","name":"archive_rendering_mode","type":"Integer()","nullable":true},
    {"op":"Sql","sql":"UPDATE mailinglist SET archive_rendering_mode = 1"}])j"));
  // The AlterColumn step holds just the nullable change, with no type, and the four steps must
  // come in this order.
  EXPECT_EQ(steps_of(fixture("d4fbb4fd34ca_header_match_order.py")), Value::parse(R"j([
    {"op":"AddColumn","table":"headermatch","name":"position","type":"Integer()","nullable":true},
    {"op":"CreateIndex","name":"ix_headermatch_position","table":"headermatch","columns":["position"],"unique":false},
    {"op":"CreateIndex","name":"ix_headermatch_mailing_list_id","table":"headermatch","columns":["mailing_list_id"],"unique":false},
    {"op":"AlterColumn","table":"headermatch","name":"mailing_list_id","nullable":false}])j"));
}

}  // namespace
