// Every framework reader on hostile inputs: unbalanced brackets, very deep nesting, a compiled
// one-line bundle and a 50 MB text end with a partial result, never a crash or a hang.
#include <gtest/gtest.h>

#include <string>

#include "facts/collectors/data_schema/data_schema.hpp"
#include "facts/collectors/data_schema/migrations.hpp"
#include "facts/collectors/data_schema/prisma.hpp"
#include "facts/collectors/data_schema/protobuf.hpp"

namespace {

namespace ds = vintrel_facts::collectors::data_schema;
namespace mig = ds::migrations;

std::string repeat(std::string_view piece, std::size_t bytes) {
  std::string out;
  out.reserve(bytes + piece.size());
  while (out.size() < bytes) out += piece;
  return out;
}

TEST(FrameworkReadersAdversarial, UnbalancedAndDeepInputs) {
  const std::string open_parens(10000, '(');
  const std::string open_braces(10000, '{');
  // Alembic: a call never closed, then one nested 10,000 deep.
  const auto a = mig::read_migration("alembic/versions/x.py",
                                     "def upgrade():\n    op.drop_table('a')\n    op.execute(" + open_parens + "\n");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->steps.size(), 2u);
  EXPECT_EQ(a->steps[0]["op"], "DropTable");
  // PHP: an `up` body never closed, a closure nested 10,000 deep.
  const auto p =
      mig::read_migration("database/migrations/x.php",
                          "<?php function up() { Schema::drop('a'); Schema::table('b', function ($t) " + open_braces);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->steps[0]["name"], "a");
  EXPECT_FALSE(mig::read_migration("database/migrations/x.php", "<?php function up(" + open_parens));
  // Prisma: a field whose attribute list never closes swallows the rest into one item.
  const auto models = ds::prisma::parse("model A {\n  a Int @default(" + open_parens + "\n  b Int\n}\n");
  ASSERT_EQ(models.size(), 1u);
  EXPECT_EQ(models[0].items.size(), 1u);
  // protobuf: braces never closed, options nested 10,000 deep.
  const auto proto = ds::protobuf::parse("message A { int32 a = 1 [" + std::string(10000, '[') + "; int32 b = 2; }");
  ASSERT_EQ(proto.size(), 1u);
  EXPECT_TRUE(proto[0].items.empty());
}

TEST(FrameworkReadersAdversarial, FiftyMegabyteTexts) {
  constexpr std::size_t k50MB = 50u << 20;
  const auto alembic = mig::read_migration("alembic/versions/x.py",
                                           "def upgrade():\n" + repeat("    op.drop_column('t', 'c')\n", k50MB));
  ASSERT_TRUE(alembic);
  EXPECT_GT(alembic->steps.size(), 1000000u);
  const auto php = mig::read_migration(
      "database/migrations/x.php",
      "<?php function up() {\n" + repeat("  $t = $schema->getTable('u'); $t->dropColumn('c');\n", k50MB) + "}");
  ASSERT_TRUE(php);
  EXPECT_EQ(php->format, "doctrine");
  for (const char* path : {"a.prisma", "a.proto", "a.tf", "a.yaml"}) {
    SCOPED_TRACE(path);
    const auto kind = ds::schema_kind(path);
    ASSERT_TRUE(kind && kind->parser);
    const auto read = kind->parser(repeat(
        "model M { x Int [ ( } message N { int32 y = 1; resource \"aws_dynamodb_table\" Type: AWS::DynamoDB::Table\n",
        k50MB));
    EXPECT_TRUE(read);
  }
}

}  // namespace
