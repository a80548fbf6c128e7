// The PHP migration reader: Laravel facade calls and Blueprint closures, Doctrine migrations,
// on hand-written cases and on the migration stubs that Laravel ships.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "facts/collectors/data_schema/lex.hpp"
#include "facts/collectors/data_schema/migrations.hpp"
#include "facts/collectors/data_schema/php.hpp"

namespace {

namespace mig = vintrel_facts::collectors::data_schema::migrations;
namespace php = vintrel_facts::collectors::data_schema::php;
using vintrel_core::json::Value;

// [framework, steps] of a PHP file, or null without a result.
Value read(const std::string& text) {
  // The path is the same for each case, and the Doctrine bodies pass through here too, so the
  // framework in the result has to come from the text and not from the file name.
  const auto m = mig::read_migration("database/migrations/2024_01_01_000000_x.php", text);
  // A null Value stands for "no migration found". It differs from a result with an empty step
  // list, which would come out as a framework name followed by [], so the cases can tell the two
  // apart.
  if (!m) return Value();
  Value steps = Value::array();
  // The steps keep the reader's order, and the expected JSON is an array, so a case fails when the
  // right steps come in the wrong order.
  for (const auto& s : m->steps) steps.push_back(s);
  return Value::array({std::string(m->format), steps});
}

// Wraps statements in an anonymous class so that a case holds nothing but the body of up(). The
// wrapper's down() drops a table called 'never'. No expected result contains that name, so a
// reader that strays past the end of up() fails the cases that go through here.
Value up(const std::string& body) {
  return read("<?php\nreturn new class extends Migration {\n  public function up(): void\n  {\n" + body +
              "\n  }\n  public function down(): void\n  {\n    Schema::drop('never');\n  }\n};\n");
}

// Builds one facade call whose closure gets a Blueprint as $table. The table is fixed to 'posts',
// which is why the default index names in the cases built from this begin with posts_. The facade
// argument is the method name: "create" collects columns into one CreateTable step, while "table"
// gives separate AddColumn steps.
std::string blueprint(const char* facade, const std::string& statements) {
  return std::string("    Schema::") + facade + "('posts', function (Blueprint $table) {\n" + statements + "\n    });";
}

// One row of a case table: PHP statements for the body of up() and the JSON that read() must give
// for them.
struct Case {
  const char* name;
  // A std::string and not a literal pointer, because many rows build their body with blueprint()
  // and some add more text to its result.
  std::string body;
  const char* result;  // [framework, steps] or null
};

// Under "create", a column becomes "name type" inside CreateTable and its nullable flag is not
// shown; under "table" it becomes an AddColumn step that carries nullable. Indexes and foreign
// keys are steps of their own in both. A numeric second argument of string() joins the type, so
// string('email', 100) gives string(100), but the quoted '20' and decimal's 8, 2 are left out.
// constrained() without an argument takes the table from the column, user_id giving users, and
// references() without on() gives a foreign key without principalTable.
const Case kLaravel[] = {
    {"drop, through a connection, in comments",
     "    Schema::dropIfExists('a');\n    // Schema::drop('b');\n    /* Schema::drop('c'); */\n"
     "    Schema::connection('other')->drop('d');\n    $s = 'Schema::drop(\"e\")';",
     R"j(["laravel",[{"op":"DropTable","name":"a"},{"op":"DropTable","name":"d"},{"op":"DropTable","name":"e"}]])j"},
    {"rename and dropColumns",
     "    Schema::rename($from, 'b');\n    Schema::rename('x');\n    Schema::dropColumns('u', ['a', 'b']);\n"
     "    Schema::dropColumns('u', 'c');",
     R"j(["laravel",[{"op":"RenameTable","name":"$from","newName":"b"},{"op":"RenameTable","name":"x"},
         {"op":"DropColumn","table":"u","name":"a"},{"op":"DropColumn","table":"u","name":"b"},{"op":"DropColumn","table":"u","name":"c"}]])j"},
    {"raw statements",
     "    DB::statement('ALTER TABLE users DROP COLUMN age');\n    DB::statement($sql);\n    DB::unprepared();\n"
     "    DB::statement(<<<SQL\n      DROP TABLE x\n    SQL);",
     R"j(["laravel",[{"op":"DropColumn","name":"age","table":"users"},{"op":"Sql","sql":"$sql"},{"op":"Sql"},
         {"op":"DropTable","name":"x"}]])j"},
    // Calls a closure makes run while the builder calls it, before the Blueprint's own commands
    // (pterodactyl's migrations alter columns with DB::statement inside Schema::table).
    {"a facade call inside a closure", "    Schema::table('a', function ($t) { Schema::drop('b'); });",
     R"j(["laravel",[{"op":"DropTable","name":"b"}]])j"},
    {"raw statements inside closures, before the closure's columns",
     blueprint("table",
               "      $table->string('threads')->nullable();\n"
               "      DB::statement('ALTER TABLE `posts` MODIFY `secret` TINYTEXT NOT NULL');\n"
               "      $table = DB::getQueryGrammar()->wrapTable('posts');\n"
               "      DB::statement('ALTER TABLE ' . $table . ' CHANGE `next_run` `next_run` TIMESTAMP NULL;');") +
         "\n    Schema::create('jobs', fn (Blueprint $t) => DB::unprepared('DROP TABLE old_jobs'));",
     R"j(["laravel",[{"op":"AlterColumn","table":"posts","name":"secret","type":"TINYTEXT","nullable":false},
         {"op":"Sql","sql":"'ALTER TABLE ' . $table . ' CHANGE `next_run` `next_run` TIMESTAMP NULL;'"},
         {"op":"AddColumn","table":"posts","name":"threads","type":"string","nullable":true},
         {"op":"DropTable","name":"old_jobs"},{"op":"CreateTable","name":"jobs","columns":[]}]])j"},
    {"laravel with no recognised call", "    $x = Schema::hasTable('a');", "null"},
    {"id under create", blueprint("create", "      $table->id();"),
     R"j(["laravel",[{"op":"CreateTable","name":"posts","columns":["id id"],"primaryKey":["id"]}]])j"},
    {"string with a length, nullable and unique under table",
     blueprint("table", "      $table->string('email', 100)->nullable()->unique();"),
     R"j(["laravel",[{"op":"AddColumn","table":"posts","name":"email","type":"string(100)","nullable":true},
         {"op":"CreateIndex","name":"posts_email_unique","table":"posts","columns":["email"],"unique":true}]])j"},
    {"the same under create", blueprint("create", "      $table->string('email', 100)->nullable()->unique();"),
     R"j(["laravel",[{"op":"CreateTable","name":"posts","columns":["email string(100)"]},
         {"op":"CreateIndex","name":"posts_email_unique","table":"posts","columns":["email"],"unique":true}]])j"},
    {"foreign ids",
     blueprint("table",
               "      $table->foreignId('user_id')->constrained()->cascadeOnDelete();\n"
               "      $table->foreignId('a_id')->constrained('accounts')->onDelete('set null');\n"
               "      $table->unsignedBigInteger('owner')->references('id');"),
     R"j(["laravel",[{"op":"AddColumn","table":"posts","name":"user_id","type":"foreignId","nullable":false},
         {"op":"AddForeignKey","table":"posts","column":"user_id","principalTable":"users","onDelete":"CASCADE"},
         {"op":"AddColumn","table":"posts","name":"a_id","type":"foreignId","nullable":false},
         {"op":"AddForeignKey","table":"posts","column":"a_id","principalTable":"accounts","onDelete":"SET NULL"},
         {"op":"AddColumn","table":"posts","name":"owner","type":"unsignedBigInteger","nullable":false},
         {"op":"AddForeignKey","table":"posts","column":"owner"}]])j"},
    {"changes",
     blueprint("table",
               "      $table->string('s')->nullable()->constrained()->index()->change();\n"
               "      $table->decimal('d', 8, 2);\n      $table->string('q', '20');"),
     R"j(["laravel",[{"op":"AlterColumn","table":"posts","name":"s","type":"string","nullable":true},
         {"op":"CreateIndex","name":"posts_s_index","table":"posts","columns":["s"],"unique":false},
         {"op":"AddColumn","table":"posts","name":"d","type":"decimal","nullable":false},
         {"op":"AddColumn","table":"posts","name":"q","type":"string","nullable":false}]])j"},
    {"timestamps, morphs, foreignIdFor",
     blueprint("table",
               "      $table->timestamps()->index();\n      $table->morphs('taggable');\n"
               "      $table->nullableUuidMorphs('owner');\n      $table->morphs();\n"
               "      $table->foreignIdFor(\\App\\Models\\BlogPost::class);\n      $table->string();"),
     R"j(["laravel",[{"op":"AddColumn","table":"posts","name":"created_at","type":"timestamp","nullable":true},
         {"op":"CreateIndex","name":"posts_created_at_index","table":"posts","columns":["created_at"],"unique":false},
         {"op":"AddColumn","table":"posts","name":"updated_at","type":"timestamp","nullable":true},
         {"op":"AddColumn","table":"posts","name":"taggable_id","type":"unsignedBigInteger","nullable":false},
         {"op":"AddColumn","table":"posts","name":"taggable_type","type":"string","nullable":false},
         {"op":"AddColumn","table":"posts","name":"owner_id","type":"uuid","nullable":true},
         {"op":"AddColumn","table":"posts","name":"owner_type","type":"string","nullable":true},
         {"op":"AddColumn","table":"posts","name":"morph_id","type":"unsignedBigInteger","nullable":false},
         {"op":"AddColumn","table":"posts","name":"morph_type","type":"string","nullable":false},
         {"op":"AddColumn","table":"posts","name":"blog_post_id","type":"foreignId","nullable":false},
         {"op":"AddColumn","table":"posts","name":"","type":"string","nullable":false}]])j"},
    {"commands",
     blueprint(
         "table",
         "      $table->dropForeign(['user_id']);\n      $table->dropForeign('posts_user_id_foreign');\n"
         "      $table->dropPrimary();\n      $table->dropColumn(['a', 'b'], 'c');\n      $table->dropColumns('z');\n"
         "      $table->renameColumn('from', 'to');\n      $table->primary(['x']);\n"
         "      $table->unique(['a', 'b']);\n      $table->foreign('u_id', 'fk_u')->references('id')->on('users');\n"
         "      $table->dropConstrainedForeignId('team_id');\n      $table->dropTimestamps();\n"
         "      if ($x) { $table->dropColumn('guarded'); }"),
     R"j(["laravel",[{"op":"DropForeignKey","name":"posts_user_id_foreign","table":"posts"},
         {"op":"DropForeignKey","name":"posts_user_id_foreign","table":"posts"},
         {"op":"DropPrimaryKey","name":"posts__primary","table":"posts"},
         {"op":"DropColumn","table":"posts","name":"a"},{"op":"DropColumn","table":"posts","name":"b"},
         {"op":"DropColumn","table":"posts","name":"c"},
         {"op":"RenameColumn","table":"posts","name":"from","newName":"to"},
         {"op":"CreateIndex","name":"posts_a_b_unique","table":"posts","columns":["a","b"],"unique":true},
         {"op":"AddForeignKey","name":"fk_u","table":"posts","column":"u_id","principalTable":"users"},
         {"op":"DropForeignKey","name":"posts_team_id_foreign","table":"posts"},
         {"op":"DropColumn","table":"posts","name":"team_id"},
         {"op":"DropColumn","table":"posts","name":"created_at"},{"op":"DropColumn","table":"posts","name":"updated_at"},
         {"op":"DropColumn","table":"posts","name":"guarded"}]])j"},
    // MySQL prefix indexes as Laravel 5 apps write them (freescout's customers table): Laravel
    // names the index after each expression's text.
    {"indexes on raw expressions",
     blueprint("create",
               "      $table->string('first_name');\n"
               "      $table->index([DB::raw('first_name(191)'), \\DB::raw(\"last_name(191)\"), 'age']);\n"
               "      $table->unique([Illuminate\\Support\\Facades\\DB::raw('email(80)')], 'uq');\n"
               "      $table->index([DB::raw($expr)]);\n      $table->dropIndex([DB::raw('old(10)')]);"),
     R"j(["laravel",[{"op":"CreateTable","name":"posts","columns":["first_name string"]},
         {"op":"CreateIndex","name":"posts_first_name(191)_last_name(191)_age_index","table":"posts",
          "columns":["first_name(191)","last_name(191)","age"],"unique":false},
         {"op":"CreateIndex","name":"uq","table":"posts","columns":["email(80)"],"unique":true},
         {"op":"CreateIndex","name":"posts__index","table":"posts","columns":[],"unique":false},
         {"op":"DropIndex","name":"posts_old(10)_index","table":"posts"}]])j"},
    {"statements in and after control structures",
     blueprint(
         "table",
         "      if ($a) {\n        $table->string('a');\n      } elseif ($b) {\n        $table->text('b');\n"
         "      } else if ($c) { $table->integer('c'); } else {\n        { $table->date('d'); }\n      }\n"
         "      if ($e) $table->dropColumn('e');\n      else $table->dropColumn('f');\n"
         "      if ($g):\n        $table->dropIndex('g');\n      endif;\n"
         "      try { $table->dropUnique('h'); } catch (\\Throwable $t) { $table->dropPrimary('i'); } finally {}\n"
         "      do { $table->json('j'); } while (false);\n      while ($k) { $table->year('k'); }\n"
         "      for ($i = 0; $i < 1; $i++) { $table->uuid('l'); }\n"
         "      $table->rename('articles');\n      $table->rename($name);\n      $table->rename();"),
     R"j(["laravel",[{"op":"AddColumn","table":"posts","name":"a","type":"string","nullable":false,"alternative":"if ($a)"},
         {"op":"AddColumn","table":"posts","name":"b","type":"text","nullable":false,"alternative":"elseif ($b)"},
         {"op":"AddColumn","table":"posts","name":"c","type":"integer","nullable":false,"alternative":"elseif ($c)"},
         {"op":"AddColumn","table":"posts","name":"d","type":"date","nullable":false,"alternative":"else of if ($a)"},
         {"op":"DropColumn","table":"posts","name":"e","alternative":"if ($e)"},
         {"op":"DropColumn","table":"posts","name":"f","alternative":"else of if ($e)"},
         {"op":"DropIndex","name":"g","table":"posts"},{"op":"DropIndex","name":"h","table":"posts"},
         {"op":"DropPrimaryKey","name":"i","table":"posts"},
         {"op":"AddColumn","table":"posts","name":"j","type":"json","nullable":false},
         {"op":"AddColumn","table":"posts","name":"k","type":"year","nullable":false},
         {"op":"AddColumn","table":"posts","name":"l","type":"uuid","nullable":false},
         {"op":"RenameTable","name":"posts","newName":"articles"},{"op":"RenameTable","name":"posts","newName":"$name"},
         {"op":"RenameTable","name":"posts"}]])j"},
    {"foreach loops: literal lists bound to their variable, others read once",
     blueprint("create",
               "      foreach (['title', 'slug'] as $column) {\n        $table->string($column)->unique();\n      }\n"
               "      foreach (['a' => 'x'] as $key => $type) { $table->string($key); }\n"
               "      foreach ($this->columns as $c) { $table->text($c); }\n"
               "      foreach (['n1', 'n2'] as $n) $table->integer($n . '_count');\n"
               "      foreach (['o'] as $col) { $table->string($column); $table->string($col); }"),
     R"j(["laravel",[{"op":"CreateTable","name":"posts","columns":["title string","slug string","$key string",
         "$c text","n1_count integer","n2_count integer","$column string","o string"]},
         {"op":"CreateIndex","name":"posts_title_unique","table":"posts","columns":["title"],"unique":true},
         {"op":"CreateIndex","name":"posts_slug_unique","table":"posts","columns":["slug"],"unique":true}]])j"},
    {"primary command under create, arrow function body",
     "    Schema::create('t', fn (Blueprint $table) => $table->primary(['tenant_id', 'id']));",
     R"j(["laravel",[{"op":"CreateTable","name":"t","columns":[],"primaryKey":["tenant_id","id"]}]])j"},
};

// A variable assigned from createTable() or getTable() stands for that table in later calls.
// Columns and keys on a created table go into its CreateTable step; on a table from getTable(),
// addColumn() gives AddColumn and setPrimaryKey() gives no step. An unknown variable such as
// $other still gives AddColumn, without a table. 'notnull' is turned round, so false becomes
// nullable true. A numeric length of 255 gives string(255), while a quoted '255' keeps its quotes
// in the type. An index without a name stays nameless, where a Laravel index gets a derived one.
const Case kDoctrine[] = {
    {"created table with columns and primary key",
     "    $table = $schema->createTable('users');\n    $table->addColumn('id', 'integer');\n"
     "    $table->addColumn('email', Types::STRING, ['length' => 255]);\n    $table->setPrimaryKey(['id']);",
     R"j(["doctrine",[{"op":"CreateTable","name":"users","columns":["id integer","email string(255)"],"primaryKey":["id"]}]])j"},
    {"existing tables through variables and chains",
     "    $t = $schema->getTable('users');\n    $t->addColumn('age', 'integer', ['notnull' => false]);\n"
     "    $schema->getTable('users')->addColumn('n', 'integer', ['length' => '255']);\n    $t->addColumn($name, 'x');\n"
     "    $t->addColumn('solo');\n    $other->addColumn('o', 'string');\n    $t->setPrimaryKey(['id']);\n"
     "    $t->changeColumn('age', ['notnull' => true]);\n    $t->renameColumn('a', 'b');\n    $t->dropColumn('c');",
     R"j(["doctrine",[{"op":"AddColumn","table":"users","name":"age","type":"integer","nullable":true},
         {"op":"AddColumn","table":"users","name":"n","type":"integer('255')","nullable":false},
         {"op":"AddColumn","table":"users","name":"solo","nullable":false},
         {"op":"AddColumn","name":"o","type":"string","nullable":false},
         {"op":"AlterColumn","table":"users","name":"age","nullable":false},
         {"op":"RenameColumn","table":"users","name":"a","newName":"b"},
         {"op":"DropColumn","table":"users","name":"c"}]])j"},
    {"indexes and foreign keys",
     "    $t = $schema->getTable('posts');\n    $t->addUniqueIndex(['email'], 'uniq_email');\n    $t->addIndex(['a', "
     "'b']);\n"
     "    $t->addForeignKeyConstraint('users', ['user_id'], ['id'], ['onDelete' => 'cascade'], 'fk_user');\n"
     "    $t->addForeignKeyConstraint($schema->getTable('users'), ['a'], ['id']);\n"
     "    $t->addForeignKeyConstraint($users, ['b'], ['id']);\n    $t->dropIndex('ix');",
     R"j(["doctrine",[{"op":"CreateIndex","name":"uniq_email","table":"posts","columns":["email"],"unique":true},
         {"op":"CreateIndex","table":"posts","columns":["a","b"],"unique":false},
         {"op":"AddForeignKey","name":"fk_user","table":"posts","column":"user_id","principalTable":"users","onDelete":"CASCADE"},
         {"op":"AddForeignKey","table":"posts","column":"a","principalTable":"users"},
         {"op":"AddForeignKey","table":"posts","column":"b"},
         {"op":"DropIndex","name":"ix","table":"posts"}]])j"},
    // wallabag's migrations call helpers of their own that share names with table methods.
    {"the migration's own methods are no table methods",
     "    $this->renameIndex('entry', 'user_starred', ['user_id', 'is_starred']);\n"
     "    $this->dropIndex('entry', 'is_archived', 'IDX_entry_archived');\n"
     "    $this  ->  addColumn('x', 'integer');\n    $schema->getTable('entry')->dropIndex('IDX_entry_uid');",
     R"j(["doctrine",[{"op":"DropIndex","name":"IDX_entry_uid","table":"entry"}]])j"},
    {"drop table, addSql, other schema variable",
     "    $schema->dropTable('legacy');\n    $schema->dropTable($name);\n    $this->addSql('CREATE TABLE t (id "
     "INT)');\n"
     "    $this->addSql($sql);\n    $db->createTable('no');",
     R"j(["doctrine",[{"op":"DropTable","name":"legacy"},{"op":"CreateTable","name":"t","columns":["id INT"]},
         {"op":"Sql","sql":"$sql"}]])j"},
};

// Raw SQL goes through the same step model: 'ALTER TABLE users DROP COLUMN age' gives DropColumn,
// while SQL joined from several parts stays a Sql step holding the PHP expression. The
// "alternative" text appears on steps from an if that has another branch. A lone if ($x) adds
// none, and the last else is named after the first condition, as in "else of if ($a)", even when
// an elseif stands between them.
TEST(PhpMigrations, LaravelFacadeCallsAndBlueprintClosures) {
  // Rows are independent, as each goes through a fresh read(). In the foreach row, a literal list
  // is unrolled with its variable bound: ['n1', 'n2'] with $n . '_count' gives n1_count and
  // n2_count. A key and value list, or a list that is not literal, is read once with the
  // variable's name kept, as in "$key string". The binding ends with the loop, so a later
  // string($column) gives "$column string".
  for (const Case& c : kLaravel) {
    // Adds the row's name to failure messages. Without it, a failure in this loop would show two
    // JSON values but not which row they belong to.
    SCOPED_TRACE(c.name);
    // Both sides are JSON values, so the line breaks and indentation in the raw literals do not
    // matter. A row whose result is "null" parses to the same null Value that read() returns
    // without a migration. EXPECT_EQ lets the loop go on, so one run reports all failing rows.
    EXPECT_EQ(up(c.body), Value::parse(c.result));
  }
}

// Covers which receivers count. Calls on $schema and on table variables are read, and so is
// $this->addSql(), but $this->dropIndex() and $this->addColumn() give no step because they belong
// to the migration class itself, even with spaces around the arrow. $db->createTable() is ignored
// as well.
TEST(PhpMigrations, DoctrineMigrations) {
  // Arguments that are not literals are handled by call: dropTable($name) and addColumn($name,
  // 'x') give no step, addSql($sql) gives a Sql step with the text $sql, and a foreign key to the
  // variable $users is kept without principalTable. $schema->getTable('users') in that place does
  // name the table.
  for (const Case& c : kDoctrine) {
    SCOPED_TRACE(c.name);
    // Uses the same up() wrapper as the Laravel rows, whose up() has no $schema parameter, so the
    // reader has to go by the name $schema in the body.
    EXPECT_EQ(up(c.body), Value::parse(c.result));
  }
}

// The edges of finding up(), followed by direct checks of the two helpers that the rows above
// exercise only through whole migrations.
TEST(PhpMigrations, FindsUpAndHelpers) {
  // A drop in down() alone gives no result, since down() describes the way back.
  EXPECT_EQ(read("<?php class A { public function down() { Schema::drop('a'); } }"), Value());
  // A declaration that ends in a semicolon has no body to read, so it gives null rather than an
  // empty migration.
  EXPECT_EQ(read("<?php class A { public function up(); }"), Value());
  // The method name has to match as a whole: upgrade() begins with "up" but is a different method.
  EXPECT_EQ(read("<?php class A { public function upgrade() { Schema::drop('a'); } }"), Value());
  // Text that breaks off before the closing braces is read up to its end, so the drop still
  // counts.
  EXPECT_EQ(read("<?php class A { public function up() { Schema::drop('a');"),
            Value::parse(R"j(["laravel",[{"op":"DropTable","name":"a"}]])j"));
  // The value comes back as source text with its quotes, so a caller can tell the string 'x' from
  // a number or a constant. The key matches without its quotes, whether they are single or double.
  EXPECT_EQ(php::option_value("['a' => 1, \"b\" => 'x']", "b"), "'x'");
  // The long array() form is read like the bracket form.
  EXPECT_EQ(php::option_value("array('a' => 1)", "a"), "1");
  // Option keys are compared with case, so 'A' does not answer for "a".
  EXPECT_FALSE(php::option_value("['A' => 1]", "a"));
  // A variable in place of an array literal has no keys to look up, so the result is empty rather
  // than a guess.
  EXPECT_FALSE(php::option_value("$opts", "a"));
  // The name is table, columns and kind joined with underscores, then put in lower case with '-'
  // and '.' turned into '_': my-app.Posts, A, b and unique give my_app_posts_a_b_unique.
  EXPECT_EQ(php::default_index_name("my-app.Posts", {"A", "b"}, "unique"), "my_app_posts_a_b_unique");
  // With no columns, the separators on both sides of the empty list remain, hence two underscores.
  // The dropPrimary() call without an argument in the Laravel rows relies on the same name.
  EXPECT_EQ(php::default_index_name("posts", {}, "primary"), "posts__primary");
}

// Reads a stub from the source tree. VINTREL_SOURCE_DIR comes from the build and is wrapped in
// std::string so that + joins strings instead of adding to a pointer.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(VINTREL_SOURCE_DIR) + "/facts/tests/fixtures/data_schema/laravel/" + name);
  std::stringstream s;
  s << in.rdbuf();
  // A file that cannot be opened leaves the stream empty without throwing, so this check is what
  // reports a missing fixture, by name. It has to be EXPECT, because the ASSERT macros return
  // without a value and do not compile in a function that returns a string.
  EXPECT_FALSE(s.str().empty()) << name;
  return s.str();
}

// Whole stub files go straight to read() without the up() wrapper, so the reader has to find up()
// in the files' own class text.
TEST(PhpMigrations, ReadsLaravelStubs) {
  // The primary key here is a string column, which ends up in primaryKey just as id() does. The
  // indexes follow the CreateTable step, in column order.
  EXPECT_EQ(read(fixture("sessions.stub")), Value::parse(R"j(["laravel",[
    {"op":"CreateTable","name":"sessions","columns":["id string","user_id foreignId","ip_address string(45)","user_agent text",
     "payload text","last_activity integer"],"primaryKey":["id"]},
    {"op":"CreateIndex","name":"sessions_user_id_index","table":"sessions","columns":["user_id"],"unique":false},
    {"op":"CreateIndex","name":"sessions_last_activity_index","table":"sessions","columns":["last_activity"],"unique":false}]])j"));
  // The {{table}} placeholder is kept as the table name and passes into the derived index name
  // unchanged, as lowering the case and replacing '-' and '.' do not touch braces.
  EXPECT_EQ(read(fixture("failed_jobs.stub")), Value::parse(R"j(["laravel",[
    {"op":"CreateTable","name":"{{table}}","columns":["id id","uuid string","connection text","queue text","payload longText",
     "exception longText","failed_at timestamp"],"primaryKey":["id"]},
    {"op":"CreateIndex","name":"{{table}}_uuid_unique","table":"{{table}}","columns":["uuid"],"unique":true}]])j"));
  // A stub without a recognised step gives null. The check in fixture() matters here, as it
  // reports a missing file even if the empty text also reads as null.
  EXPECT_EQ(read(fixture("migration.update.stub")), Value());
}

}  // namespace
