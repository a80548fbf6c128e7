// The Prisma and protobuf schema readers: blocks and declarations into models and items, on
// hand-written cases and on files that the T3 app starter and Protocol Buffers ship.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "core/json.hpp"
#include "facts/collectors/data_schema/data_schema.hpp"
#include "facts/collectors/data_schema/prisma.hpp"
#include "facts/collectors/data_schema/protobuf.hpp"

namespace {

namespace ds = vintrel_facts::collectors::data_schema;
using ds::models::Model;
using vintrel_core::json::Value;

// A compact form of the models: [kind, name, line, place?, [[name, detail, line, key?, refs]...]]
Value shape(const std::vector<Model>& models) {
  // Keeps the order of models and items, so the cases also fix the order in which the parsers
  // report them.
  Value out = Value::array();
  for (const auto& m : models) {
    Value items = Value::array();
    for (const auto& i : m.items) {
      Value refs = Value::array();
      for (const auto& r : i.refs) refs.push_back(r);
      items.push_back(Value::array(
          {i.name, i.detail, i.line, i.key ? Value(std::string(ds::models::key_name(*i.key))) : Value(), refs}));
    }
    // Uses qualified() rather than name, so package and enclosing messages show, as in
    // shop.users.User.Address. The place is null unless set; in the Prisma rows, @@map(name:
    // "posts") sets it to "posts".
    Value entry =
        Value::array({std::string(m.kind), m.qualified(), m.line, m.place ? Value(*m.place) : Value(), items});
    out.push_back(entry);
  }
  return out;
}

// Schema text and the JSON that shape() must give for its models. It serves both the Prisma and
// the protobuf table.
struct Case {
  const char* name;
  const char* text;
  const char* models;
};

// @relation(fields: [authorId]) marks both the relation field and authorId as foreign. Being
// listed in @@id makes a field primary, and that wins: x is named by a relation and by @@id([x])
// and ends up primary, while authorId in @@unique stays foreign. Block attributes are also items,
// under their own text. A field whose brackets stay open continues on the next line, joined with
// one space and numbered by its first line. Generators give no model, and a datasource leaves out
// url.
const Case kPrisma[] = {
    {"fields, keys and references",
     "model User {\n  id Int @id @default(autoincrement())\n  email   String  @unique\n  posts Post[]\n  bio String? "
     "// note\n}\n",
     R"j([["model","User",1,null,[["id","Int @id @default(autoincrement())",2,"primary",["Int"]],
         ["email","String @unique",3,"unique",["String"]],["posts","Post[]",4,null,["Post"]],["bio","String?",5,null,["String"]]]]])j"},
    {"relation fields become foreign, block attributes",
     "model Post {\n  authorId Int\n  author User @relation(fields: [authorId], references: [id])\n  a Int\n  b Int\n"
     "  @@id([a, b])\n  @@unique([a, authorId])\n  @@index([b])\n  @@map(name: \"posts\")\n}\n",
     R"j([["model","Post",1,"posts",[["authorId","Int",2,"foreign",["Int"]],
         ["author","User @relation(fields: [authorId], references: [id])",3,"foreign",["User"]],
         ["a","Int",4,"primary",["Int"]],["b","Int",5,"primary",["Int"]],
         ["@@id([a, b])","",6,"primary",[]],["@@unique([a, authorId])","",7,"unique",[]],
         ["@@index([b])","",8,"index",[]],["@@map(name: \"posts\")","",9,null,[]]]]])j"},
    {"a field in the primary key and a relation is primary",
     "model M {\n  r R @relation(fields: [x], references: [id])\n  x Int\n  @@id([x])\n}\n",
     R"j([["model","M",1,null,[["r","R @relation(fields: [x], references: [id])",2,"foreign",["R"]],
         ["x","Int",3,"primary",["Int"]],["@@id([x])","",4,"primary",[]]]]])j"},
    {"attributes over several lines", "model A {\n  id Int @default(dbgenerated(\n    \"gen()\"\n  ))\n}\n",
     R"j([["model","A",1,null,[["id","Int @default(dbgenerated( \"gen()\" ))",2,null,["Int"]]]]])j"},
    {"enum, datasource, generator",
     "generator client {\n  provider = \"prisma-client-js\"\n}\ndatasource db {\n  provider = \"postgresql\"\n  url = "
     "env(\"X\")\n}\n"
     "enum Role {\n  ADMIN\n  USER\n}\n",
     R"j([["datasource","db",4,null,[["provider","\"postgresql\"",5,null,[]]]],
         ["enum","Role",8,null,[["ADMIN","",9,null,[]],["USER","",10,null,[]]]]])j"},
    {"a datasource aligned by the formatter, and one without spaces",
     "datasource db {\n  provider     = \"postgresql\"\n  url          = env(\"X\")\n  relationMode = \"prisma\"\n"
     "  schemas\t\t= [\"a\", \"b\"]\n}\ndatasource two {\n  provider=\"mysql\"\n  extensions ==  [citext]\n}\n",
     R"j([["datasource","db",1,null,[["provider","\"postgresql\"",2,null,[]],["relationMode","\"prisma\"",4,null,[]],
         ["schemas","[\"a\", \"b\"]",5,null,[]]]],
         ["datasource","two",7,null,[["provider","\"mysql\"",8,null,[]],["extensions","[citext]",9,null,[]]]]])j"},
    {"a one-line block runs to the next closing line", "model A {}\nmodel B {\n  x Int\n}\n",
     R"j([["model","A",1,null,[["model","B {",2,null,["B"]],["x","Int",3,null,["Int"]]]]])j"},
    {"unclosed block, comment holding a header", "/* model X {\n*/\nview V {\n  a Int\n",
     R"j([["view","V",3,null,[["a","Int",4,null,["Int"]]]]])j"},
    {"unbalanced brackets join the rest", "model A {\n  a Int @default((\n  b Int\n}\nmodel B {\n}\n",
     R"j([["model","A",1,null,[["a","Int @default(( b Int } model B { }",2,null,["Int"]]]]])j"},
};

TEST(PrismaReader, BlocksIntoModels) {
  for (const Case& c : kPrisma) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shape(ds::prisma::parse(c.text)), Value::parse(c.models));
  }
}

// The package applies to the whole file, even when it is declared last. A nested message or enum
// becomes a model of its own after its parent, and a oneof adds its name to the detail of its
// fields. Options and reserved ranges give no items. A statement cut off by a closing brace, such
// as int32 b = 2 without a semicolon, is dropped, while an unclosed message is kept. Messages
// inside a service or an extend block give no model.
const Case kProto[] = {
    {"fields, options, maps, nesting and oneof",
     "syntax = \"proto3\";\nmessage User {\n  string name = 1;\n  repeated Post posts = 2 [deprecated = true];\n"
     "  map<string, int32> scores = 3;\n  oneof contact { string email = 4; string phone = 5; }\n"
     "  message Address {\n    enum Kind { HOME = 0; NEG = -1; }\n    option (x) = 1;\n    reserved 2, 15;\n  }\n}\n"
     "package shop.users;\n",
     R"j([["message","shop.users.User",2,null,[["name","string = 1",3,null,["string"]],
         ["posts","repeated Post = 2",4,null,["repeated","Post"]],
         ["scores","map<string, int32> = 3",5,null,["map","string","int32"]],
         ["email","string = 4 (oneof contact)",6,null,["string"]],["phone","string = 5 (oneof contact)",6,null,["string"]]]],
         ["message","shop.users.User.Address",7,null,[]],
         ["enum","shop.users.User.Address.Kind",8,null,[["HOME","0",8,null,[]],["NEG","-1",8,null,[]]]]])j"},
    {"enum options and services",
     "enum Status {\n  STATUS_UNKNOWN = 0;\n  ACTIVE = 1;\n  option allow_alias = true;\n}\n"
     "service Users {\n  rpc Get(GetRequest) returns (GetResponse);\n  rpc List(stream Req) returns (stream Resp) { "
     "option (a) = { b: 1 }; }\n"
     "  message Inner { int32 x = 1; }\n}\nextend Foo { message E { int32 y = 1; } }\n",
     R"j([["enum","Status",1,null,[["STATUS_UNKNOWN","0",2,null,[]],["ACTIVE","1",3,null,[]]]],
         ["service","Users",6,null,[["Get","(GetRequest) returns (GetResponse)",7,null,["GetRequest","returns","GetResponse"]],
         ["List","(stream Req) returns (stream Resp)",8,null,["stream","Req","returns","Resp"]]]]])j"},
    {"unbalanced braces and an unfinished statement",
     "}\nmessage A {\n  int32 a = 1;\n  int32 b = 2\n}\nmessage B {\n  int32 c = 3;\n",
     R"j([["message","A",2,null,[["a","int32 = 1",3,null,["int32"]]]],["message","B",6,null,[["c","int32 = 3",7,null,["int32"]]]]])j"},
};

TEST(ProtobufReader, DeclarationsIntoModels) {
  for (const Case& c : kProto) {
    SCOPED_TRACE(c.name);
    // References are the words of the type in order, so repeated, map, stream and returns stand
    // among them beside the type names.
    EXPECT_EQ(shape(ds::protobuf::parse(c.text)), Value::parse(c.models));
  }
}

// Guards the depth limit with input nested far beyond it.
TEST(ProtobufReader, DeepNestingStopsAtFifteenOpenBlocks) {
  std::string text;
  // No message is closed, so when Mn begins, n blocks are already open around it.
  for (int i = 0; i < 10000; ++i) text += "message M" + std::to_string(i) + " {\n";
  const auto models = ds::protobuf::parse(text);
  // M0 to M15 make sixteen models: M15 begins with fifteen blocks open and is the last one
  // reported. The assertion stops the test here, as back() on an empty vector is undefined.
  ASSERT_EQ(models.size(), 16u);
  // Compares just the last three characters, so the test does not depend on how enclosing messages
  // show in the name.
  EXPECT_EQ(models.back().name.rfind("M15"), models.back().name.size() - 3);
}

// The subfolder is part of the name here, as Prisma and protobuf fixtures share this helper.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(VINTREL_SOURCE_DIR) + "/facts/tests/fixtures/data_schema/" + name);
  std::stringstream s;
  s << in.rdbuf();
  // Reports a file that could not be read by name, instead of leaving a puzzling mismatch in the
  // parsed models.
  EXPECT_FALSE(s.str().empty()) << name;
  return s.str();
}

// Goes through schema_kind(), which picks the reader from a path, so the link between file name
// and parser is tested as well as the parsing.
TEST(SchemaReaders, ReadShippedFilesThroughTheKindTable) {
  const auto prisma = ds::schema_kind("prisma/schema.prisma");
  // Both the table entry and its parser must be present, because the parser is called directly
  // below.
  ASSERT_TRUE(prisma && prisma->parser);
  EXPECT_EQ(prisma->format, "prisma");
  const auto starter = prisma->parser(fixture("prisma/with-auth.prisma"));
  ASSERT_TRUE(starter);
  std::vector<std::string> names;
  for (const auto& m : *starter) names.push_back(std::string(m.kind) + " " + m.name);
  EXPECT_EQ(names, (std::vector<std::string>{"datasource db", "model Post", "model Account", "model Session",
                                             "model User", "model VerificationToken"}));
  // Wraps one model in a list so that shape() can be used on it. In post[0][4][4], 0 is the model,
  // 4 its items and the last 4 the fifth field; a further index of 3 picks the key.
  const Value post = shape({(*starter)[1]});
  EXPECT_EQ(post[0][4][4],
            Value::parse(
                R"j(["createdBy","User @relation(fields: [createdById], references: [id])",24,"foreign",["User"]])j"));
  EXPECT_EQ(post[0][4][5][3], "foreign");  // createdById, named by the relation
  EXPECT_EQ(shape({(*starter)[0]}),
            Value::parse(R"j([["datasource","db",9,null,[["provider","\"sqlite\"",10,null,[]]]]])j"));

  // The path serves just for the lookup; the text comes from the fixture.
  const auto proto = ds::schema_kind("api/v1/x.proto");
  ASSERT_TRUE(proto && proto->parser);
  const auto api = proto->parser(fixture("protobuf/api.proto"));
  ASSERT_TRUE(api);
  // Has to stop the test on a wrong size, as the next lines index into the list.
  ASSERT_EQ(api->size(), 3u);
  EXPECT_EQ((*api)[0].qualified(), "google.protobuf.Api");
  // Reads the detail of the second field of the first message: model 0, items at 4, item 1, detail
  // at 1.
  EXPECT_EQ(shape({(*api)[0]})[0][4][1][1], "repeated Method = 2");
  const auto ts = proto->parser(fixture("protobuf/timestamp.proto"));
  ASSERT_TRUE(ts);
  // The high line numbers show that lines before the message and between its fields are counted
  // though they give no items, so a reported line leads to the right place in the real file.
  EXPECT_EQ(shape(*ts), Value::parse(R"j([["message","google.protobuf.Timestamp",136,null,
      [["seconds","int64 = 1",140,null,["int64"]],["nanos","int32 = 2",146,null,["int32"]]]]])j"));
}

}  // namespace
