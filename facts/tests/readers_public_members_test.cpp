// Public members of C-family and TypeScript files, and their comparison between the sides.
#include <gtest/gtest.h>

#include "facts/readers/public_members.hpp"
#include "facts/readers/reader.hpp"
#include "facts/tests/support/file_change.hpp"

namespace {

namespace pm = vintrel_facts::readers::public_members;
using namespace vintrel_facts::readers;
using pm::Member;
using vintrel_core::model::Change;
using vintrel_core::model::FactKind;
using vintrel_core::model::Format;

// Line numbers are 1-based and count the namespace line, so Code is on 3 and the nested Price on
// 18. The namespace itself never shows up in an owner.
TEST(PublicMembers, CFamilyPropertiesFieldsAndConstants) {
  // Several lines are here to yield nothing: a method, an event, a property without public, two
  // comment-like lines, a declaration inside a method body and a one-line enum. The Url value
  // holds // inside a string, ahead of the real trailing comment.
  const std::string cs =
      "namespace Shop.Models {\n"
      "public class OrderModel {\n"
      "    [Required, MaxLength(20)] public string Code { get; set; }\n"
      "    public decimal Total => Lines.Sum(l => l.Price);\n"
      "    public const int Max = 10;\n"
      "    public static readonly string Url = \"http://example.com/x\"; // a comment\n"
      "    public List<Dictionary<string, int>>   Lines { get; init; } = new();\n"
      "    public void Pay() { }\n"
      "    public event EventHandler Paid;\n"
      "    string Hidden { get; set; }\n"
      "    // public int Commented { get; set; }\n"
      "     * public int InBlock;\n"
      "    public int Compute() {\n"
      "        public int NotAMember = 1;\n"
      "    }\n"
      "    public enum Kind { A, B }\n"
      "    public class Line {\n"
      "        public int Price { get; private set; }\n"
      "    }\n"
      "    public int After;\n"
      "}\n}\n";
  const auto m = pm::extract_members("Shop/Models/OrderModel.cs", cs);
  std::vector<std::tuple<std::string, std::string, std::string, std::uint32_t>> got;
  for (const auto& x : m) got.emplace_back(x.owner, x.name, x.member_type, x.line);
  EXPECT_EQ(got, (std::vector<std::tuple<std::string, std::string, std::string, std::uint32_t>>{
                     {"OrderModel", "Code", "string", 3},
                     {"OrderModel", "Total", "decimal", 4},
                     {"OrderModel", "Max", "int", 5},
                     {"OrderModel", "Url", "string", 6},
                     {"OrderModel", "Lines", "List<Dictionary<string, int>>", 7},
                     {"OrderModel.Line", "Price", "int", 18},
                     {"OrderModel", "After", "int", 20}}));
}

// The parameters of a record's header count as its members, with no body needed.
TEST(PublicMembers, PositionalRecords) {
  // The attribute contains its own parentheses and the dictionary type its own comma, so a plain
  // split at the first ")" or at each "," would break both parameters. The default value is not
  // part of the type.
  const std::string one =
      "public record Point([property: JsonPropertyName(\"x\")] int X, Dictionary<string, int> Tags = null);\n"
      "public class After {\n  public int Y { get; set; }\n}\n";
  auto m = pm::extract_members("P.cs", one);
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0], (Member{"Point", "X", "int", 1}));
  EXPECT_EQ(m[1], (Member{"Point", "Tags", "Dictionary<string, int>", 1}));
  // No type stays open after a record without a body.
  EXPECT_EQ(m[2], (Member{"After", "Y", "int", 3}));

  const std::string three = "public record Point(\n    int X,\n    string Y);\n";
  auto m3 = pm::extract_members("P.cs", three);
  ASSERT_EQ(m3.size(), 2u);
  EXPECT_EQ(m3[0], (Member{"Point", "X", "int", 1}));
  EXPECT_EQ(m3[1], (Member{"Point", "Y", "string", 1}));

  auto s = pm::extract_members("P.cs", "public readonly record struct P(int A);\n");
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].owner, "P");
  // A list that never closes gives nothing.
  EXPECT_TRUE(pm::extract_members("P.cs", "public record Q(int A,\n").empty());
}

TEST(PublicMembers, UnicodeWordsAndBoundaries) {
  // Words are Unicode-aware: a type name goes on with letters past ASCII, and a keyword glued
  // to a letter (here "éclass") declares nothing.
  const std::string cs =
      "public class Café {\n  public int Prix { get; set; }\n}\n"
      "public éclass Wrong {\n  public int Z;\n}\n";
  EXPECT_EQ(pm::extract_members("C.cs", cs), (std::vector<Member>{{"Café", "Prix", "int", 2}}));
}

TEST(PublicMembers, TypescriptPropertiesOfDeclarations) {
  // Left out are the function-typed onSave, the member named default, the private and static
  // members of Store, and the constant inside the method body. Store is not exported, yet its
  // public name still counts.
  const std::string ts =
      "export interface User {\n"
      "  id: string;\n"
      "  nickname?: string | null,\n"
      "  onSave: (u: User) => void;\n"
      "  default: number;\n"
      "  readonly   tags :  Array<string>  ; // trailing\n"
      "  nested: { deep: number };\n"
      "}\n"
      "class Store {\n"
      "  private secret: string;\n"
      "  static count: number;\n"
      "  public name: string;\n"
      "  method() {\n"
      "    const o = { inner: 1 };\n"
      "  }\n"
      "}\n";
  const auto m = pm::extract_members("src/user.ts", ts);
  std::vector<std::tuple<std::string, std::string, std::string>> got;
  for (const auto& x : m) got.emplace_back(x.owner, x.name, x.member_type);
  // The optional mark turns into a type: "nickname?: string | null" reads as "string | null |
  // undefined", so making a member optional shows as a type change. An inline object type stays
  // whole as the type of nested, and deep is no member of its own.
  EXPECT_EQ(got, (std::vector<std::tuple<std::string, std::string, std::string>>{
                     {"User", "id", "string"},
                     {"User", "nickname", "string | null | undefined"},
                     {"User", "tags", "Array<string>"},
                     {"User", "nested", "{ deep: number }"},
                     {"Store", "name", "string"}}));
}

TEST(PublicMembers, ChangesBetweenTheSides) {
  const std::vector<Member> base = {
      {"A", "x", "int", 3}, {"A", "y", "string", 4}, {"A", "gone", "bool", 5}, {"A", "x", "long", 9}};
  const std::vector<Member> head = {{"A", "y", "string", 10}, {"A", "x", "int", 3}, {"A", "fresh", "Date", 4}};
  const auto c = pm::member_changes(base, head, "m.cs");
  // The changes found among the head members come in head order, x before fresh, and the removed
  // ones follow.
  ASSERT_EQ(c.size(), 3u);
  // x counts once per side, as its later declaration: long at base, int at head.
  EXPECT_EQ(c[0].operation, "A.x");
  EXPECT_EQ(c[0].change, Change::Modified);
  EXPECT_EQ(c[0].detail, "public member A.x changed type from long to int");
  EXPECT_EQ(c[0].data.at("typeBefore"), "long");
  EXPECT_EQ(c[1].operation, "A.fresh");
  EXPECT_EQ(c[1].change, Change::Added);
  EXPECT_FALSE(c[1].breaking);
  EXPECT_EQ(c[1].detail, "public member fresh (Date) added to A");
  EXPECT_EQ(c[2].change, Change::Removed);
  EXPECT_EQ(c[2].detail, "public member gone (bool) removed from A");
  // A removed member has no line at head, so the line stays empty and the base position travels in
  // the data as baseLine 5.
  EXPECT_FALSE(c[2].line);
  EXPECT_EQ(c[2].data, Value::parse(R"({"type":"MEMBER_REMOVED","member":"gone","owner":"A",)"
                                    R"("memberType":"bool","heuristic":true,"baseLine":5})"));
}

TEST(PublicMembers, FrontEndComparesRenamedFilesAndSortsByPath) {
  ReaderContext ctx = bare_reader_ctx("/w", FactKind::ApiContract);
  // The move ties b/Old.cs at base to b/New.cs at head. The two versions of M are then compared
  // with each other, and int to long gives one Modified fact under the new path rather than a
  // removal and an addition.
  ctx.changes = {vintrel_test::change("b/New.cs", Change::Moved, "b/Old.cs")};
  auto report = [](std::string path, std::string text, Side side) {
    ReaderInput in;
    in.path = std::move(path);
    in.text = std::move(text);
    in.side = side;
    return in;
  };
  // The inputs arrive with the b files first, while the facts must come out with a/X.cs first. X
  // has no base side, so its B counts as a member that is new.
  const auto r = read_reports({report("b/Old.cs", "public class M {\n  public int A { get; set; }\n}\n", Side::Base),
                               report("b/New.cs", "public class M {\n  public long A { get; set; }\n}\n", Side::Head),
                               report("a/X.cs", "public class X {\n  public int B;\n}\n", Side::Head)},
                              ctx, Format::PublicMembers);
  ASSERT_EQ(r.facts.size(), 2u);
  EXPECT_EQ(r.facts[0].subject, "X.B");
  EXPECT_EQ(r.facts[0].source.path, "a/X.cs");
  EXPECT_EQ(r.facts[0].tool, "vintrel/public-members");
  EXPECT_EQ(r.facts[1].subject, "M.A");
  EXPECT_EQ(r.facts[1].change, Change::Modified);
  EXPECT_EQ(r.facts[1].source.path, "b/New.cs");
  EXPECT_EQ(r.facts[1].data->at("api"), "public-members");
}

}  // namespace
