// DynamoDB tables of Terraform files, CloudFormation templates and CDK programs, and the table
// model they share.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "core/json.hpp"
#include "facts/collectors/data_schema/cdk.hpp"
#include "facts/collectors/data_schema/cloudformation.hpp"
#include "facts/collectors/data_schema/data_schema.hpp"
#include "facts/collectors/data_schema/dynamodb.hpp"
#include "facts/collectors/data_schema/lex.hpp"
#include "facts/collectors/data_schema/terraform.hpp"

namespace {

namespace ds = vintrel_facts::collectors::data_schema;
using ds::models::Model;
using vintrel_core::json::Value;

// [[name, line, [[item, detail, line, key?]...]]...]; every model is a "table DynamoDB".
Value shape(const std::vector<Model>& models) {
  // Turns the parsed models into JSON so that a whole result can be compared with one expected
  // text. Name, detail, line and key take part; anything else a model holds goes unchecked here.
  Value out = Value::array();
  for (const auto& m : models) {
    // This check does not stop the function, so a wrong kind is reported and the table still
    // appears in the comparison that follows.
    EXPECT_EQ(m.kind, "table DynamoDB");
    Value items = Value::array();
    // An item without a key ends in null, as in ["billing_mode","PAY_PER_REQUEST",3,null]. The
    // null keeps each item at four places, so the expected texts must write it out.
    for (const auto& i : m.items)
      items.push_back(
          Value::array({i.name, i.detail, i.line, i.key ? Value(std::string(ds::models::key_name(*i.key))) : Value()}));
    out.push_back(Value::array({m.name, m.line, items}));
  }
  return out;
}

// One input for a reader. The text is a std::string because some cases build it by concatenation.
// The expected side is a plain pointer, so give it a literal and not the c_str() of a temporary,
// which would dangle.
struct Case {
  const char* name;
  std::string text;
  // Mostly the JSON that shape() gives for the text; the long-projection test below puts the
  // detail of one index here instead.
  const char* tables;
};

TEST(DynamoDbModel, FinishedOrdersItemsAndNumbersNames) {
  std::vector<Model> models;
  // Repeats of one name are numbered from 2, so the three "orders" become "orders", "orders (2)"
  // and "orders (3)". The fourth model is no repeat of another given name, so it keeps "orders
  // (2)" as it came.
  for (const char* n : {"orders", "orders", "orders", "orders (2)"})
    models.push_back(ds::dynamodb::table_model(n, "x", 1));
  models[0].push_entity("setting", "", 1);
  models[0].push_entity("ix", "", 2).key = ds::models::Key::Index;
  models[0].push_entity("sk", "", 3).key = ds::models::Key::Sort;
  models[0].push_entity("pk1", "", 4).key = ds::models::Key::Partition;
  models[0].push_entity("pk2", "", 5).key = ds::models::Key::Partition;
  const auto done = ds::dynamodb::finished(models);
  // The expected texts use the raw string delimiter j because they contain a parenthesis followed
  // by a quote, as in "orders (2)", which would end a raw string without a delimiter.
  EXPECT_EQ(shape(done),
            Value::parse(R"j([["orders",1,[["pk1","",4,"partition"],["pk2","",5,"partition"],["sk","",3,"sort"],
      ["ix","",2,"index"],["setting","",1,null]]],["orders (2)",1,[]],["orders (3)",1,[]],["orders (2)",1,[]]])j"));
  EXPECT_TRUE(ds::dynamodb::finished({}).empty());
  EXPECT_EQ(ds::dynamodb::index_definition("global", {"pk (S)", "sk (N)"}, "ALL"),
            "global \u00b7 pk (S), sk (N) \u00b7 ALL");
  // A part that is missing takes its separator with it: no keys gives two parts and not an empty
  // middle one, and with no projection either the scope stands alone.
  EXPECT_EQ(ds::dynamodb::index_definition("global", {}, "ALL"), "global \u00b7 ALL");
  EXPECT_EQ(ds::dynamodb::index_definition("local", {}, std::nullopt), "local");
  // Line breaks and tabs count as spaces: the run between a and b shrinks to one space, and the
  // ends are trimmed.
  EXPECT_EQ(ds::lex::squash_spaces(" a\n\t b "), "a b");
}

// Key types come from the attribute blocks: pk has type S and reads "pk (S)", sk has a block
// without a type and reads "sk ()", x has no block and stays bare. An index without a name takes
// its block type as name. A table name that is an expression falls back to the resource label and
// is kept as a "name" item, while a ttl with enabled = false leaves no item. Each line number is
// where the attribute or block starts, counted from 1, so a line added to a text shifts the
// numbers after it.
const Case kTerraform[] = {
    {"keys, settings, indexes",
     "resource \"aws_dynamodb_table\" \"t\" {\n  name = \"users\"\n  billing_mode = \"PAY_PER_REQUEST\"\n  hash_key = "
     "\"pk\"\n"
     "  range_key = \"sk\"\n  attribute {\n    name = \"pk\"\n    type = \"S\"\n  }\n  attribute {\n    name = "
     "\"sk\"\n  }\n"
     "  ttl {\n    attribute_name = \"exp\"\n    enabled = var.ttl_on\n  }\n  point_in_time_recovery {}\n"
     "  global_secondary_index {\n    hash_key = \"sk\"\n    projection_type = \"ALL\"\n  }\n"
     "  local_secondary_index {\n    name = \"lsi\"\n    range_key = \"x\"\n  }\n  dynamic \"replica\" {\n    for_each "
     "= var.regions\n  }\n"
     "  deletion_protection_enabled = true\n  tags = { a = \"b\" }\n}\n",
     R"j([["users",1,[["hash_key","pk (S)",4,"partition"],["range_key","sk ()",5,"sort"],
         ["global_secondary_index","global \u00b7 sk () \u00b7 ALL",18,"index"],["lsi","local \u00b7 x",22,"index"],
         ["billing_mode","PAY_PER_REQUEST",3,null],["ttl","exp, enabled = var.ttl_on",13,null],
         ["point_in_time_recovery","",17,null],["replica","var.regions",26,null],["deletion_protection_enabled","true",29,null]]]])j"},
    {"name from an expression, ttl off, duplicate names, comments",
     "# aws_dynamodb_table\nresource \"aws_dynamodb_table\" \"by_label\" {\n  name = var.table_name\n  ttl {\n    "
     "enabled = false\n  }\n}\n"
     "resource \"aws_dynamodb_table\" \"b\" {\n  name = \"${var.env}-x\"\n}\n"
     "/* resource \"aws_dynamodb_table\" \"c\" { name = \"no\" } */\n"
     "resource \"aws_dynamodb_table\" \"d\" { name = \"users\" }\nresource \"aws_dynamodb_table\" \"e\" {\n  name = "
     "\"users\"\n}\n",
     R"j([["by_label",2,[["name","var.table_name",3,null]]],["b",8,[["name","\"${var.env}-x\"",9,null]]],
         ["users",12,[]],["users (2)",13,[]]])j"},
    {"only a comment names the resource type", "# aws_dynamodb_table\nresource \"aws_s3_bucket\" \"b\" {}\n", "[]"},
    {"an unclosed resource takes the rest, a later header still counts",
     "resource \"aws_dynamodb_table\" \"a\" {\n  hash_key = \"id\"\nresource \"aws_dynamodb_table\" \"b\" {\n  "
     "hash_key = \"k\"\n}\n",
     R"j([["a",1,[["hash_key","id",2,"partition"]]],["b",3,[["hash_key","k",4,"partition"]]]])j"},
    {"a multi-line value keeps its first line",
     "resource \"aws_dynamodb_table\" \"a\" {\n  billing_mode = lookup(\n    var.m,\n  \"x\")\n  hash_key = "
     "\"id\"\n}\n",
     R"j([["a",1,[["hash_key","id",5,"partition"],["billing_mode","lookup(",2,null]]]])j"},
};

TEST(TerraformReader, TablesOfResources) {
  for (const Case& c : kTerraform) {
    SCOPED_TRACE(c.name);
    // Both sides are compared as JSON values, so line breaks and indentation between the elements
    // of an expected text do not matter.
    EXPECT_EQ(shape(ds::terraform::parse(c.text)), Value::parse(c.tables));
  }
  // One resource more than the reader keeps: of t0 to t200 the first 200 stay in file order, so
  // the last one is t199 and t200 is dropped.
  std::string many;
  for (int i = 0; i < 201; ++i) many += "resource \"aws_dynamodb_table\" \"t" + std::to_string(i) + "\" {}\n";
  const auto tables = ds::terraform::parse(many);
  ASSERT_EQ(tables.size(), 200u);
  EXPECT_EQ(tables.back().name, "t199");
  // A literal is a value that can be used as it stands. A string with an escaped quote and a
  // signed number do not count as one, while bare digits do.
  EXPECT_EQ(ds::terraform::literal("\"a\\\"b\""), std::nullopt);
  EXPECT_EQ(ds::terraform::literal("42"), "42");
  EXPECT_EQ(ds::terraform::literal("-1"), std::nullopt);
}

const Case kCloudFormation[] = {
    {"block and flow key schemas, settings, indexes",
     "AWSTemplateFormatVersion: '2010-09-09'\nResources:\n  Orders:\n    Type: AWS::DynamoDB::Table\n    "
     "DeletionPolicy: Retain\n"
     "    Properties:\n      TableName: \"orders\"\n      BillingMode: PAY_PER_REQUEST  # cheap\n"
     "      AttributeDefinitions:\n        - AttributeName: pk\n          AttributeType: S\n        - {AttributeName: "
     "sk, AttributeType: N}\n"
     "      KeySchema:\n        - {AttributeName: sk, KeyType: RANGE}\n        - KeyType: HASH\n        - "
     "AttributeName: pk\n          KeyType: HASH\n"
     "      TimeToLiveSpecification:\n        AttributeName: exp\n        Enabled: true\n"
     "      GlobalSecondaryIndexes:\n        - IndexName: bySk\n          KeySchema:\n            - AttributeName: "
     "sk\n              KeyType: HASH\n"
     "          Projection:\n            ProjectionType: ALL\n        - Projection:\n            ProjectionType: "
     "KEYS_ONLY\n"
     "      BillingMode: PROVISIONED\n  Other:\n    Type: AWS::S3::Bucket\n",
     R"j([["orders",3,[["HASH","pk (S)",16,"partition"],["RANGE","sk (N)",14,"sort"],
         ["bySk","global \u00b7 sk (N) \u00b7 ALL",22,"index"],["GlobalSecondaryIndexes","global \u00b7 KEYS_ONLY",3,"index"],
         ["BillingMode","PAY_PER_REQUEST",8,null],["TimeToLiveSpecification","exp",19,null],["DeletionPolicy","Retain",5,null]]]])j"},
    {"table names that are not literal",
     "Resources:\n  A:\n    Type: \"AWS::DynamoDB::Table\"\n    Properties:\n      TableName: !Sub '${Env}-a'\n"
     "  B:\n    Type: AWS::DynamoDB::Table\n    Properties:\n      TableName:\n        Fn::Join: x\n",
     R"j([["A",2,[["TableName","!Sub '${Env}-a'",5,null]]],["B",6,[["TableName","Fn::Join: x",10,null]]]])j"},
    {"comments, header with a value, first line",
     "# Type: AWS::DynamoDB::Table\nType: AWS::DynamoDB::Table\nR: x\n  Type: AWS::DynamoDB::Table\n", "[]"},
};

TEST(CloudFormationReader, TablesOfTemplates) {
  for (const Case& c : kCloudFormation) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shape(ds::cloudformation::parse(c.text)), Value::parse(c.tables));
  }
  // The key ends at the colon that a space follows, so the double colon inside AWS::Region stays
  // part of it. A key with a space in it and a line that starts a list entry are refused.
  const auto kv = ds::cloudformation::key_value("AWS::Region: x");
  ASSERT_TRUE(kv);
  EXPECT_EQ(kv->first, "AWS::Region");
  EXPECT_FALSE(ds::cloudformation::key_value("a b: x"));
  EXPECT_FALSE(ds::cloudformation::key_value("- a: x"));
}

// The literal tableName wins over the construct id, 'users' over 'Users', and an id that is a
// template string is kept as source text, backticks included. Enum members shrink to their last
// part, so ddb.BillingMode.PAY_PER_REQUEST reads PAY_PER_REQUEST. A plain Table counts under the
// name it was imported by, here T; dynamodb.Table counts even without an import, other.Table does
// not. An index call joins the table last assigned to its variable before the call: "early" comes
// one line before u gets its table and is dropped, as is "lost", whose u never gets one.
const Case kCdk[] = {
    {"namespace import, props, index calls",
     "import * as ddb from 'aws-cdk-lib/aws-dynamodb';\nconst t = new ddb.Table(this, 'Users', {\n  tableName: "
     "'users',\n"
     "  partitionKey: { name: 'pk', type: ddb.AttributeType.STRING },\n  sortKey: {name: 'sk', type: "
     "AttributeType.NUMBER},\n"
     "  billingMode: ddb.BillingMode.PAY_PER_REQUEST,\n  removalPolicy: cdk.RemovalPolicy.DESTROY,\n  ...common,\n  "
     "stream: x,\n"
     "  pointInTimeRecoverySpecification: { pointInTimeRecoveryEnabled: true },\n"
     "  globalSecondaryIndexes: [{ indexName: 'g1', partitionKey: { name: 'sk', type: ddb.AttributeType.NUMBER } "
     "}],\n});\n"
     "t.addGlobalSecondaryIndex({ indexName: 'g2', partitionKey: { name: 'a' }, projectionType: ddb.ProjectionType.ALL "
     "});\n"
     "t.addLocalSecondaryIndex(props);\nu.addGlobalSecondaryIndex({ indexName: 'lost' });\n",
     R"j([["users",2,[["partitionKey","pk (STRING)",4,"partition"],["sortKey","sk (NUMBER)",5,"sort"],
         ["g1","global \u00b7 sk (NUMBER)",11,"index"],["g2","global \u00b7 a \u00b7 ALL",13,"index"],
         ["addLocalSecondaryIndex","props",14,"index"],
         ["billingMode","PAY_PER_REQUEST",6,null],["removalPolicy","DESTROY",7,null],["...common","",8,null],
         ["pointInTimeRecoveryEnabled","true",10,null]]]])j"},
    {"named imports, aliases, unknown names",
     "import { Table as T, TableV2, Billing } from \"aws-cdk-lib/aws-dynamodb\";\nnew T(this, `t-${env}`, { billing: "
     "Billing.onDemand() });\n"
     "new TableV2(this, 'V', { partitionKey });\nnew Table(this, 'NotImported');\nnew other.Table(this, 'NotNs');\n"
     "new cdk.aws_dynamodb.Table(this, 'Chain', props);\nnew dynamodb.Table(this, 'Bare');\n",
     R"j([["`t-${env}`",2,[["billing","onDemand",2,null]]],["V",3,[["partitionKey","partitionKey",3,"partition"]]],
         ["Chain",6,[["props","props",6,null]]],["Bare",7,[]]])j"},
    {"index calls attach to the latest assignment before them",
     "const t = new dynamodb.Table(this, 'A');\nt.addGlobalSecondaryIndex({ indexName: 'one' });\n"
     "let u;\nu.addGlobalSecondaryIndex({ indexName: 'early' });\nu = new dynamodb.Table(this, 'B');\n"
     "const v = \"new dynamodb.Table(this, 'InString')\";\n",
     R"j([["A",1,[["one","global",2,"index"]]],["B",5,[]],["InString",6,[]]])j"},
};

TEST(CdkReader, TablesOfPrograms) {
  for (const Case& c : kCdk) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shape(ds::cdk::parse(c.text)), Value::parse(c.tables));
  }
}

// A projection beyond the length a string keeps inline (an expression, a parameter) reaches the
// index definition whole, from each of the three readers.
TEST(DynamoDbReaders, LongProjectionsAreKeptWhole) {
  // At 32 characters this is longer than the inline buffer of the common std::string
  // implementations, so its text lives on the heap.
  const std::string projection = "var.orders_index_projection_type";
  const std::string expected = "global \u00b7 sk \u00b7 " + projection;
  EXPECT_EQ(ds::dynamodb::index_definition("global", {"sk"}, projection), expected);
  EXPECT_EQ(ds::dynamodb::index_definition("local", {}, std::string(300, 'p')),
            "local \u00b7 " + std::string(300, 'p'));
  // In these cases the last field is the detail expected for the index byOrder. The cdk case has
  // its own projection, props.ordersIndexProjection, which must stay whole although
  // ddb.ProjectionType.ALL is cut to ALL in the cases above.
  const Case cases[] = {
      {"terraform",
       "resource \"aws_dynamodb_table\" \"t\" {\n  global_secondary_index {\n    name = \"byOrder\"\n"
       "    hash_key = \"sk\"\n    projection_type = " +
           projection + "\n  }\n}\n",
       "global \u00b7 sk \u00b7 var.orders_index_projection_type"},
      {"cloudformation",
       "Resources:\n  T:\n    Type: AWS::DynamoDB::Table\n    Properties:\n      GlobalSecondaryIndexes:\n"
       "        - IndexName: byOrder\n          KeySchema:\n            - AttributeName: sk\n              KeyType: "
       "HASH\n"
       "          Projection:\n            ProjectionType: " +
           projection + "\n",
       "global \u00b7 sk \u00b7 var.orders_index_projection_type"},
      {"cdk",
       "import * as ddb from 'aws-cdk-lib/aws-dynamodb';\nconst t = new ddb.Table(this, 'T', {});\n"
       "t.addGlobalSecondaryIndex({ indexName: 'byOrder', partitionKey: { name: 'sk' }, projectionType: "
       "props.ordersIndexProjection });\n",
       "global \u00b7 sk \u00b7 props.ordersIndexProjection"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Copied into a std::string so that == compares the characters; on two const char* it would
    // compare addresses.
    const std::string name = c.name;
    // The case name chooses the reader, and a name that is neither of the first two goes to the
    // CDK reader, so a new case needs its name spelled exactly.
    const auto models = name == "terraform"        ? ds::terraform::parse(c.text)
                        : name == "cloudformation" ? ds::cloudformation::parse(c.text)
                                                   : ds::cdk::parse(c.text);
    ASSERT_EQ(models.size(), 1u);
    // Points into models, which outlives it within this round of the loop.
    const ds::models::Item* index = nullptr;
    for (const auto& i : models[0].items)
      if (i.name == "byOrder") index = &i;
    // Must stop the test here, since the next line reads through the pointer. On failure it prints
    // all that the reader found.
    ASSERT_TRUE(index) << vintrel_core::json::to_compact(shape(models));
    EXPECT_EQ(index->detail, c.tables);
  }
}

// The checks look at table counts and not at time, so a reader that became slow shows as a test
// that takes long or does not end.
TEST(DynamoDbReaders, AdversarialInputsEndQuickly) {
  // Deep nesting, unbalanced brackets and a large file end in a partial result, never a hang.
  const std::string deep(10000, '{');
  EXPECT_EQ(ds::terraform::parse("resource \"aws_dynamodb_table\" \"a\" {\n" + deep).size(), 1u);
  EXPECT_EQ(ds::cdk::parse("new dynamodb.Table(this, 'A', " + deep).size(), 1u);
  std::string yaml = "Resources:\n  A:\n    Type: AWS::DynamoDB::Table\n";
  // The indent climbs from 6 to 65 spaces and then falls back to 6, over and over, so the reader
  // meets both deep nesting and sudden returns to a shallow level.
  for (int i = 0; i < 10000; ++i) yaml += std::string(6 + static_cast<std::size_t>(i % 60), ' ') + "- k: v\n";
  EXPECT_EQ(ds::cloudformation::parse(yaml).size(), 1u);
  std::string big;
  big.reserve(50u << 20);
  while (big.size() < (50u << 20)) big += "new dynamodb.Table(this, 'T', { partitionKey: { name: 'pk' } });\n";
  // The text is at least 50 MiB and declares far more tables than this, but the result stops at
  // 200, the same limit as in the Terraform reader.
  EXPECT_EQ(ds::cdk::parse(big).size(), 200u);
  // A compiled bundle on one line.
  std::string bundle = "var d=require(\"aws-cdk-lib/aws-dynamodb\");";
  for (int i = 0; i < 2000; ++i) bundle += "var t" + std::to_string(i) + "=new d.Table(this,\"x\",{a:(b[c]}));";
  EXPECT_EQ(ds::cdk::parse(bundle).size(), 200u);
}

// Reads from the source tree at run time, so the build must define VINTREL_SOURCE_DIR. A missing
// file gives an empty string, which is reported with the fixture's name while the caller goes on
// with the empty text.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(VINTREL_SOURCE_DIR) + "/facts/tests/fixtures/data_schema/cdk/" + name);
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_FALSE(s.str().empty()) << name;
  return s.str();
}

TEST(CdkReader, ReadsTheModuleReadmeExamples) {
  // The line numbers expected here point into the fixture files, so a line added to or taken from
  // a fixture moves them.
  EXPECT_EQ(shape(ds::cdk::parse(fixture("readme_pitr.ts"))), Value::parse(R"j([["Table",1,[
      ["partitionKey","pk (STRING)",2,"partition"],["pointInTimeRecoveryEnabled","true",8,null]]]])j"));
  EXPECT_EQ(shape(ds::cdk::parse(fixture("readme_gsi.ts"))), Value::parse(R"j([["Table",1,[
      ["partitionKey","pk (STRING)",2,"partition"],["gsi1","global \u00b7 pk (STRING)",4,"index"],
      ["gsi2","global \u00b7 pk (STRING)",11,"index"],["multi-attribute-gsi2","global \u00b7 sk (STRING)",17,"index"]]]])j"));
}

TEST(DynamoDbReaders, KindTableSendsInfrastructureFiles) {
  for (const char* path :
       {"infra/main.tf", "infra/main.tofu", "template.yaml", "t.yml", "lib/stack.ts", "bin/app.mjs"}) {
    SCOPED_TRACE(path);
    const auto kind = ds::schema_kind(path);
    // Stops before the next line reads through an empty kind. It asks for some parser and does not
    // check which one the path gets.
    ASSERT_TRUE(kind && kind->parser);
    EXPECT_TRUE(kind->iac);
  }
}

}  // namespace
