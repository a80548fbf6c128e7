#include <gtest/gtest.h>

#include <cctype>

#include "view/skeleton/data.hpp"
#include "view/skeleton/data/migrations.hpp"
#include "view/tests/doors_support.hpp"

namespace data = vintrel_view::skeleton::data;
namespace mig = vintrel_view::skeleton::data::migrations;
using namespace vintrel_test;
using vintrel_core::json::to_compact;
namespace model = vintrel_view::model;

namespace {

std::vector<Value> diffs(std::vector<FileDiff> files, std::string_view facts);

const char* kOneFact = R"([{"id":"F-s-1","kind":"data-schema","subject":"db/schema.prisma","tool":"prisma",
  "data":{"tech":"  PostgreSQL ","family":"store"}}])";

TEST(DataSchema, GroupIdsAreSafeAndUnique) {
  data::Schema s;
  EXPECT_EQ(s.push_group("model", "User", model::EntityGroup{}), "model.User");
  EXPECT_EQ(s.push_group("model", "User", model::EntityGroup{}), "model.User-2");
  EXPECT_EQ(s.push_group("model", "User", model::EntityGroup{}), "model.User-3");
  EXPECT_EQ(s.push_group("model", "Ligne de commande é", model::EntityGroup{}), "model.Ligne-de-commande--");
  std::string long_name(80, 'n');
  std::string base = s.push_group("model", long_name, model::EntityGroup{});
  EXPECT_EQ(base.size(), 56u);
  EXPECT_EQ(s.push_group("model", long_name, model::EntityGroup{}), base + "-2");
  // the id is the group's last key
  EXPECT_EQ(keys_of(data::written(s.groups[0])), (std::vector<std::string>{"label", "change", "items", "id"}));
  EXPECT_EQ(data::safe_id("a/b:c_d-e.f"), "a-b:c_d-e.f");
}

// Every group id matches ^[A-Za-z0-9][A-Za-z0-9._:-]{0,63}$, whatever the prefix and name.
TEST(DataSchema, GroupIdsMatchTheIdPattern) {
  auto ok = [](const std::string& id) {
    if (id.empty() || id.size() > 64 || !std::isalnum(static_cast<unsigned char>(id[0]))) return false;
    return id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._:-") ==
           std::string::npos;
  };
  data::Schema s;
  for (const auto& [prefix, name] : std::vector<std::pair<std::string, std::string>>{
           {"", "User"}, {"-sql", "User"}, {"é", "x"}, {"model", std::string(70, 'z')}, {"use", ""}}) {
    for (int i = 0; i < 3; ++i) {
      std::string id = s.push_group(prefix, name, model::EntityGroup{});
      EXPECT_TRUE(ok(id)) << id;
    }
  }
  EXPECT_EQ(s.push_group("", "Order", model::EntityGroup{}), "x.Order");
  // a model step fact whose format is blank names its groups "model"
  auto got = diffs({}, R"([{"id":"F-s-1","kind":"data-schema","subject":"s.prisma","data":{"format":" ",
    "models":[{"kind":"model","name":"User"}]}}])");
  EXPECT_EQ(got[0]["groups"][0]["id"], "model.User");
}

TEST(DataSchema, GroupsAndChanges) {
  Change c(std::vector<FileDiff>{}, kOneFact);
  const auto& f = *c.of("data-schema")[0];
  // a group gets its id when it is pushed: the texts here are of groups not pushed yet
  auto text = [](model::EntityGroup g, data::TechAt at = data::TechAt::BeforeRole) {
    Value v = data::written(g, at);
    EXPECT_EQ(keys_of(v).back(), "id");
    v.erase("id");
    return to_compact(v);
  };
  EXPECT_EQ(text(data::data_group("", "", "added", {})), R"({"label":"objet","kind":"","change":"added","items":[]})");
  EXPECT_EQ(text(data::fact_group(f, "User", "model", "modified", {})),
            R"({"label":"User","kind":"model","change":"modified","items":[],"tech":"PostgreSQL","family":"store"})");
  Change odd(std::vector<FileDiff>{}, R"([{"id":"F-s-1","kind":"data-schema","data":{"tech":"  ","family":"Store"}}])");
  EXPECT_EQ(text(data::fact_group(*odd.of("data-schema")[0], "U", "k", "added", {})),
            R"({"label":"U","kind":"k","change":"added","items":[]})");
  // a usage group named by its subject writes its technology after its role
  model::EntityGroup named = data::data_group("u", "code", "added", {});
  named.role = model::EntityRole::Usage;
  named.tech = "redis";
  EXPECT_EQ(text(named, data::TechAt::AfterRole),
            R"({"label":"u","kind":"code","change":"added","items":[],"role":"usage","tech":"redis"})");

  auto items = [&f](std::vector<const char*> changes) {
    std::vector<model::EntityItem> out;
    for (const char* ch : changes)
      out.push_back(vintrel_view::skeleton::entities::entity_item("i", ch, std::nullopt, std::nullopt, f));
    return out;
  };
  struct Shared {
    std::vector<const char*> changes;
    std::string_view common;
  };
  for (const Shared& c : std::vector<Shared>{{{"added", "added", "added"}, "added"},
                                             {{"added", "removed"}, "modified"},
                                             {{"unchanged", "unchanged"}, "unchanged"},
                                             {{"removed"}, "removed"},
                                             {{"replaced"}, "modified"},
                                             {{}, "modified"}}) {
    EXPECT_EQ(data::common_change(items(c.changes)), c.common) << c.changes.size() << " items";
  }
  EXPECT_EQ(data::omitted_row(1, "unchanged", f).name, "… et 1 autre");
  EXPECT_EQ(data::omitted_row(3, "unchanged", f).name, "… et 3 autres");
}

TEST(DataSchema, Locations) {
  std::vector<std::string> lines;
  for (int i = 0; i < 13; ++i) lines.push_back("+l");
  std::vector<FileDiff> files = {with_lines("a.sql", lines, DiffStatus::Modified, 40),
                                 with_lines("gone.sql", {"-x", "-y"}, DiffStatus::Deleted),
                                 with_lines("b.sql", {" a", " b", " c", " d", " e"})};
  Change c(std::move(files), "[]");
  auto text = [](std::optional<model::Loc> loc) { return to_compact(vintrel_core::records::take(*loc)); };
  EXPECT_EQ(text(data::file_at(c.diff_index(), "a.sql")), R"({"path":"a.sql","line":40})");
  EXPECT_FALSE(data::file_at(c.diff_index(), "gone.sql"));
  EXPECT_FALSE(data::file_at(c.diff_index(), "other.sql"));
  EXPECT_EQ(text(data::base_at(c.diff_index(), "gone.sql", 2)), R"({"path":"gone.sql","line":2,"side":"base"})");
  EXPECT_FALSE(data::base_at(c.diff_index(), "b.sql", 7));
  EXPECT_FALSE(data::base_at(c.diff_index(), "b.sql", std::nullopt));
}

TEST(DataSchema, CutLinksAtFourHundred) {
  struct Case {
    std::size_t links;
    std::size_t unchanged;
    std::optional<std::string> note;
  };
  std::vector<Case> cases = {{400, 0, std::nullopt},
                             {401, 10, "1 lien non montré"},
                             {402, 0, "2 liens non montrés"},
                             {1000, 0, "600 liens non montrés"}};
  for (const auto& c : cases) {
    data::Schema s;
    for (std::size_t i = 0; i < c.links; ++i) {
      model::EntityLink l;
      l.from.group = std::to_string(i);
      // the unchanged links come first so that the sort must move them
      l.change = i < c.unchanged ? model::ChangeKind::Unchanged : model::ChangeKind::Added;
      s.links.push_back(l);
    }
    s.cut_links();
    ASSERT_EQ(s.links.size(), 400u) << c.links;
    if (!c.note) {
      EXPECT_TRUE(s.notes.empty());
      continue;
    }
    ASSERT_EQ(s.notes.size(), 1u);
    EXPECT_EQ(s.notes[0].first, "Liens");
    EXPECT_EQ(s.notes[0].second, *c.note);
    if (c.unchanged) {
      // every changed link kept, then the unchanged ones but the last
      EXPECT_EQ(s.links[390].change, model::ChangeKind::Added);
      EXPECT_EQ(s.links[391].from.group, "0");
      EXPECT_EQ(s.links[399].from.group, std::to_string(c.unchanged - 2));
    }
  }
}

std::vector<Value> diffs(std::vector<FileDiff> files, std::string_view facts) {
  Change c(std::move(files), facts);
  vintrel_view::skeleton::Sections sections;
  data::entity_diffs(c.of("data-schema"), c.of("data-use"), c.diff_index(), sections);
  std::vector<Value> out;
  for (auto& d : sections.entityDiffs) out.push_back(vintrel_view::skeleton::entities::written(d));
  return out;
}

/// "id change" of each group of the one data entity diff.
std::vector<std::string> group_lines(const std::vector<Value>& list) {
  std::vector<std::string> out;
  if (list.empty()) return out;
  for (const Value& g : list[0]["groups"]) {
    out.push_back(g["id"].get<std::string>() + " " + g["change"].get<std::string>());
  }
  return out;
}

std::vector<std::string> link_lines(const std::vector<Value>& list) {
  std::vector<std::string> out;
  if (list.empty() || !list[0].contains("links")) return out;
  for (const Value& l : list[0]["links"]) {
    std::string from = l["from"]["group"].get<std::string>();
    if (l["from"].contains("item")) from += "/" + l["from"]["item"].get<std::string>();
    out.push_back(from + " -> " + l["to"]["group"].get<std::string>() + " " + l["change"].get<std::string>());
  }
  return out;
}

TEST(DataModels, OrderIdsAndLinks) {
  auto got = diffs({with_lines("prisma/schema.prisma", {"+model A {", " b B", "+}"})}, R"([
    {"id":"F-s-1","kind":"data-schema","subject":"prisma/schema.prisma","tool":"prisma","data":{"format":"prisma",
      "models":[
        {"kind":"model","name":"A","line":1,"items":[
          {"name":"b","change":"modified","refs":{"before":[{"path":"prisma/schema.prisma","name":"X"},{"path":"p/y","name":"Y"}],
                                                  "after":[{"path":"p/y","name":"Y"},{"path":"p/z","name":"Z"},{"path":"nowhere","name":"Q"}]}}],
          "refs":{"after":[{"path":"p/y","name":"Y"}]}},
        {"kind":"model","name":"B","change":"removed","line":1},
        {"name":"NoKind"},
        {"kind":"model","name":"X","change":"added"}],
      "neighbours":[{"kind":"model","name":"Y","path":"p/y"},{"kind":"model","name":"Z","path":"p/z"}]}}
  ])");
  EXPECT_EQ(group_lines(got), (std::vector<std::string>{"prisma.A modified", "prisma.X added", "prisma.Y modified",
                                                        "prisma.Z modified", "prisma.B removed"}));
  EXPECT_EQ(link_lines(got),
            (std::vector<std::string>{"prisma.A/b -> prisma.Y modified", "prisma.A/b -> prisma.Z added",
                                      "prisma.A/b -> prisma.X removed", "prisma.A -> prisma.Y added"}));
  const Value& a = got[0]["groups"][0];
  EXPECT_EQ(keys_of(a), (std::vector<std::string>{"label", "kind", "change", "items", "place", "at", "id"}));
  EXPECT_EQ(a["place"], "prisma/schema.prisma");
  EXPECT_EQ(to_compact(a["at"]), R"({"path":"prisma/schema.prisma","line":1})");
  // a removed model is placed on the base side only
  EXPECT_EQ(to_compact(got[0]["groups"][4]["at"]), R"({"path":"prisma/schema.prisma","line":1,"side":"base"})");
}

TEST(DataModels, ItemsOmittedRowsAndFallbackPlace) {
  std::string long_name(130, 'c');
  auto got =
      diffs({with_lines("s.sql", {" a", " b", "+c", "+d"})},
            R"([
    {"id":"F-s-1","kind":"data-schema","subject":"s.sql","data":{"models":[
      {"kind":"table","name":"T","line":99,"place":"  main db ","omitted":5},
      {"kind":"table","name":"U","line":99,"omitted":2,"items":[
        {"name":"x","change":"added","line":3,"key":"primary","before":null,"after":{"t":1}},
        {"name":")" +
                long_name +
                R"(","change":"removed","line":4,"key":"weird","refs":{"after":[{"path":"s.sql","name":"T"}]}}]}]}}
  ])");
  const Value& t = got[0]["groups"][0];
  EXPECT_EQ(
      to_compact(t["items"]),
      R"([{"name":"… et 5 autres","change":"unchanged","prov":{"k":"calc","by":"vintrel","ref":"F-s-1"},"before":null,"after":null}])");
  EXPECT_EQ(t["place"], "main db");
  EXPECT_FALSE(t.contains("at"));
  const Value& u = got[0]["groups"][1];
  EXPECT_EQ(
      to_compact(u["items"][0]),
      R"({"name":"x","change":"added","prov":{"k":"calc","by":"vintrel","ref":"F-s-1"},"before":null,"after":"{\"t\":1}","key":"primary","at":{"path":"s.sql","line":3}})");
  EXPECT_FALSE(u["items"][1].contains("at"));
  EXPECT_FALSE(u["items"][1].contains("key"));
  EXPECT_EQ(u["items"][2]["name"], "… et 2 autres");
  EXPECT_EQ(u["items"][2]["change"], "modified");
  // the model's own line is not shown: it takes the place of its first changed item
  EXPECT_EQ(to_compact(u["at"]), R"({"path":"s.sql","line":3})");
  auto links = link_lines(got);
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0], "model.U/" + std::string(119, 'c') + "… -> model.T added");
}

// --- migration rows ---

std::string row_item(std::string_view op_json, std::string_view op_name) {
  Change c(std::vector<FileDiff>{},
           R"([{"id":"F-s-1","kind":"data-schema","subject":"db/migrations/0002_email.sql"}])");
  Value op = parse_json(op_json);
  vintrel_view::model::EntityItem typed = mig::Row::from_op(*c.of("data-schema")[0], op, op_name).item();
  Value item = vintrel_view::skeleton::entities::written(typed);
  item.erase("prov");
  return to_compact(item);
}

TEST(MigrationRows, FromOneOperation) {
  struct Case {
    std::string op;
    std::string name;
    std::string item;
  };
  std::vector<Case> cases = {
      {R"j({"column":"age"})j", "AddColumn",
       R"j({"name":"age","change":"added","before":null,"after":null,"note":"AddColumn · 0002_email.sql"})j"},
      {R"j({"column":"age","type":"text","nullable":false})j", "AddColumn",
       R"j({"name":"age","change":"added","before":null,"after":"text not null","note":"AddColumn · 0002_email.sql"})j"},
      {R"j({"column":"age"})j", "DropColumn",
       R"j({"name":"age","change":"removed","before":"column","after":null,"note":"DropColumn · 0002_email.sql"})j"},
      {R"j({"name":"ix_a"})j", "DropIndex",
       R"j({"name":"ix_a","change":"removed","before":"index","after":null,"note":"DropIndex · 0002_email.sql"})j"},
      {R"j({"name":"users"})j", "DropTable",
       R"j({"name":"DropTable","change":"removed","before":"table","after":null,"note":"DropTable · 0002_email.sql"})j"},
      {R"j({"name":"users","newName":"people"})j", "RenameTable",
       R"j({"name":"RenameTable","change":"modified","before":"users","after":"people","note":"RenameTable · 0002_email.sql"})j"},
      {R"j({"columns":["a","b"],"unique":true})j", "CreateIndex",
       R"j({"name":"a, b","change":"added","before":null,"after":"index unique (a, b)","note":"CreateIndex · 0002_email.sql","key":"unique"})j"},
      {R"j({"unique":"true"})j", "CreateIndex",
       R"j({"name":"CreateIndex","change":"added","before":null,"after":"index ()","note":"CreateIndex · 0002_email.sql","key":"index"})j"},
      {R"j({"column":"user_id","principalTable":"users","onDelete":"Cascade","name":"fk_u"})j", "AddForeignKey",
       R"j({"name":"fk_u","change":"added","before":null,"after":"FK → users, on delete Cascade","note":"AddForeignKey · 0002_email.sql","key":"foreign"})j"},
      {R"j({"column":"email","newName":"mail"})j", "RenameColumn",
       R"j({"name":"email","change":"modified","before":"email","after":"mail","note":"RenameColumn · 0002_email.sql"})j"},
      {R"j({"sql":"  UPDATE users SET a = 1;  "})j", "Sql",
       R"j({"name":"Sql","change":"modified","before":null,"after":null,"note":"UPDATE users SET a = 1;"})j"},
      {R"j({"name":"   "})j", "AddConstraint",
       R"j({"name":"élément","change":"modified","before":null,"after":null,"note":"AddConstraint · 0002_email.sql"})j"},
      {R"j({})j", "DropDropThing",
       R"j({"name":"DropDropThing","change":"removed","before":"thing","after":null,"note":"DropDropThing · 0002_email.sql"})j"},
  };
  for (const auto& c : cases) EXPECT_EQ(row_item(c.op, c.name), c.item) << c.op << " " << c.name;
  std::string sql(250, 's');
  Value long_note = parse_json(row_item(R"j({"sql":")j" + sql + R"j("})j", "Sql"));
  EXPECT_EQ(long_note["note"], std::string(199, 's') + "…");
}

// --- migration tables and queries ---

struct Op {
  std::string fact_subject;
  std::string ops;  // the JSON array of operations
  std::string tech = "";
};

std::string facts_of(const std::vector<Op>& facts) {
  std::string s = "[";
  for (std::size_t i = 0; i < facts.size(); ++i) {
    s += std::string(i ? "," : "") + R"({"id":"F-s-)" + std::to_string(i + 1) +
         R"(","kind":"data-schema","subject":")" + facts[i].fact_subject + R"(","data":{)" +
         (facts[i].tech.empty() ? "" : R"("tech":")" + facts[i].tech + R"(",)") + R"("operations":)" + facts[i].ops +
         "}}";
  }
  return s + "]";
}

/// The table and query groups, each "id change: item name/change/before/after; …".
std::vector<std::string> tables_of(const std::vector<Op>& facts) {
  auto got = diffs({}, facts_of(facts));
  std::vector<std::string> out;
  if (got.empty()) return out;
  for (const Value& g : got[0]["groups"]) {
    if (g["id"] == "files.schema") continue;
    std::string line = g["id"].get<std::string>() + " " + g["change"].get<std::string>() + ":";
    for (const Value& it : g["items"]) {
      line += " " + it["name"].get<std::string>() + "/" + it["change"].get<std::string>() + "/" +
              (it["before"].is_null() ? "-" : it["before"].get<std::string>()) + "/" +
              (it["after"].is_null() ? "-" : it["after"].get<std::string>());
      if (it.contains("key")) line += "/" + it["key"].get<std::string>();
      line += ";";
    }
    out.push_back(line);
  }
  return out;
}

TEST(MigrationTables, CreateAlterDropAndRename) {
  struct Case {
    std::string what;
    std::vector<Op> facts;
    std::vector<std::string> expected;
  };
  std::vector<Case> cases = {
      {"created then dropped, across two facts",
       {{"m/1.sql", R"([{"op":"CreateTable","name":"t","columns":["id int"]}])"},
        {"m/2.sql", R"([{"op":"DropTable","name":"t"}])"}},
       {}},
      {"dropped, then ignored, then revived",
       {{"m/1.sql",
         R"([{"op":"DropTable","name":"old"},{"op":"AddColumn","table":"old","column":"x"},
             {"op":"CreateTable","name":"old","columns":["id uuid","name"],"primaryKey":["id"]}])"}},
       {"table.old added: id/added/-/uuid/primary; name/added/-/-;"}},
      {"dropped table keeps its drop row",
       {{"m/1.sql", R"([{"op":"DropTable","name":"old"},{"op":"AddColumn","table":"old","column":"x"}])"}},
       {"table.old removed: DropTable/removed/table/-;"}},
      {"renamed: labelled by the old name, later operations follow the new name",
       {{"m/1.sql", R"([{"op":"RenameTable","name":"users","newName":"people"}])"},
        {"m/2.sql", R"([{"op":"AddColumn","table":"people","column":"age","type":"int"}])"}},
       {"table.users modified: RenameTable/modified/users/people; age/added/-/int;"}},
      {"created then renamed: the new name, no rename row",
       {{"m/1.sql",
         R"([{"op":"CreateTable","name":"a","columns":["id"]},{"op":"RenameTable","name":"a","newName":"b"}])"}},
       {"table.b added: id/added/-/-;"}},
      {"an earlier AddColumn merges with the declared column",
       {{"m/1.sql", R"([{"op":"AddColumn","table":"t","column":"x","type":"int"}])"},
        {"m/2.sql", R"([{"op":"CreateTable","name":"t","columns":["x text","y"]}])"}},
       {"table.t added: x/added/-/text; y/added/-/-;"}},
      {"added and dropped column leaves no row; dropped then added is modified",
       {{"m/1.sql",
         R"([{"op":"AddColumn","table":"t","column":"a","type":"int"},{"op":"DropColumn","table":"t","column":"a"},
             {"op":"DropColumn","table":"t","column":"b","type":"int"},{"op":"AddColumn","table":"t","column":"b","type":"bigint"},
             {"op":"AddColumn","table":"t","column":"c"},{"op":"RenameColumn","table":"t","column":"c","newName":"d"}])"}},
       {"table.t modified: b/modified/int/bigint; d/added/-/-;"}},
      // Added nullable, filled, then made NOT NULL without its type: the column is not null, and
      // keeps its type; a column that only loses NULL says so.
      {"a column made not null after it was filled",
       {{"m/1.py",
         R"j([{"op":"AddColumn","table":"t","name":"new_id","type":"UUID","nullable":true},
             {"op":"AlterColumn","table":"t","name":"new_id","nullable":false},
             {"op":"AlterColumn","table":"t","name":"title","nullable":false},
             {"op":"AlterColumn","table":"t","name":"body","type":"Text"},
             {"op":"AlterColumn","table":"t","name":"body","nullable":true}])j"}},
       {"table.t modified: new_id/added/-/UUID not null; title/modified/-/not null; "
        "body/modified/-/Text null;"}},
      {"change of a whole table",
       {{"m/1.sql",
         R"([{"op":"ChangeTable","name":"t","columnsBefore":["a int","b int","gone text"],"columns":["a int","b bigint","c"]}])"}},
       {"table.t modified: a/unchanged/int/int; b/modified/int/bigint; c/added/-/-; gone/removed/text/-;"}},
      {"an index created and dropped leaves no row",
       {{"m/1.sql",
         R"([{"op":"CreateIndex","table":"t","name":"ix_t","columns":["a"]},{"op":"DropIndex","name":"ix_t"}])"}},
       {"table.t modified:"}},
      {"an index named only by its name finds its table; an unknown one is a query",
       {{"m/1.sql",
         R"([{"op":"RenameIndex","table":"t","name":"ix_old","newName":"ix_t"},{"op":"DropIndex","name":"ix_t"},
             {"op":"DropIndex","name":"ix_none"}])"}},
       {"table.t modified: ix_old/removed/index/-;", "queries.SQL removed: ix_none/removed/index/-;"}},
      {"a blank table is routed by the name",
       {{"m/1.sql", R"([{"op":"CreateTable","table":"  ","name":"t","columns":["id"]}])"}},
       {"table.t added: id/added/-/-;"}},
  };
  for (const auto& c : cases) EXPECT_EQ(tables_of(c.facts), c.expected) << c.what;
}

TEST(MigrationTables, ForeignKeysAndLinks) {
  auto got = diffs({}, facts_of({{"m/1.sql", R"([
      {"op":"CreateTable","name":"orders","columns":["id int","user_id int"]},
      {"op":"RenameTable","name":"users","newName":"people"},
      {"op":"AddForeignKey","table":"orders","column":"user_id","principalTable":"users","name":"fk_user"},
      {"op":"AddForeignKey","table":"orders","column":"shop_id","principalTable":"people"},
      {"op":"AddForeignKey","table":"orders","column":"x","principalTable":"nowhere"},
      {"op":"AddForeignKey","table":"lines","column":"order_id","principalTable":"orders","name":"fk_o"},
      {"op":"DropForeignKey","table":"lines","name":"fk_o"}
    ])"}}));
  EXPECT_EQ(group_lines(got),
            (std::vector<std::string>{"table.orders added", "table.users modified", "table.lines modified"}));
  EXPECT_EQ(link_lines(got), (std::vector<std::string>{"table.orders/user_id -> table.users added",
                                                       "table.orders/shop_id -> table.users added"}));
  const Value& orders = got[0]["groups"][0]["items"];
  EXPECT_EQ(orders[1]["after"], "int · FK → users");
  EXPECT_EQ(orders[1]["key"], "foreign");
  // a foreign key merged into its column and dropped by name leaves the column without it
  EXPECT_EQ(tables_of({{"m/1.sql", R"([
      {"op":"AddColumn","table":"lines","column":"order_id","type":"int"},
      {"op":"AddForeignKey","table":"lines","column":"order_id","principalTable":"orders","name":"fk_o"},
      {"op":"DropForeignKey","table":"lines","name":"fk_o"}])"}}),
            (std::vector<std::string>{"table.lines modified: order_id/added/-/int;"}));
}

// SQLite migrations change a table by rebuilding it, as drizzle-kit writes them: a new table
// made under another name, the old one dropped, the new one renamed to its name. The name is then
// two tables': the one dropped and its replacement. A link starts from the group of its own table
// (an item of it), and leads to the table standing under the name; the ops after the rename
// are the replacement's.
TEST(MigrationTables, ATableRebuiltUnderItsNameKeepsItsLinksAndIndexes) {
  const std::vector<Op> facts = {{"m/0005.sql", R"([
      {"op":"AddColumn","table":"chats","column":"state","type":"text"},
      {"op":"CreateTable","name":"__new_votes","columns":["chat_id text","vote integer"]},
      {"op":"AddForeignKey","table":"__new_votes","column":"chat_id","principalTable":"chats"},
      {"op":"DropTable","name":"votes"},
      {"op":"RenameTable","name":"__new_votes","newName":"votes"},
      {"op":"CreateTable","name":"__new_chats","columns":["id text","state text"]},
      {"op":"DropTable","name":"chats"},
      {"op":"RenameTable","name":"__new_chats","newName":"chats"},
      {"op":"CreateIndex","name":"chats_state_idx","table":"chats","columns":["state"],"unique":false}])"}};
  EXPECT_EQ(tables_of(facts), (std::vector<std::string>{
                                  "table.chats removed: DropTable/removed/table/-;",
                                  "table.votes added: chat_id/added/-/text · FK → chats/foreign; "
                                  "vote/added/-/integer;",
                                  "table.votes-2 removed: DropTable/removed/table/-;",
                                  "table.chats-2 added: id/added/-/text; state/added/-/text; "
                                  "chats_state_idx/added/-/index (state)/index;",
                              }))
      << "the index created on the rebuilt table was lost on the table dropped under its name";
  const auto got = diffs({}, facts_of(facts));
  EXPECT_EQ(link_lines(got), (std::vector<std::string>{"table.votes/chat_id -> table.chats-2 added"}))
      << "a link of the rebuilt table started from the dropped one, whose items it is not";
  // What the document's rules ask of every link: its item is one of its group.
  for (const Value& l : got[0]["links"]) {
    bool found = false;
    for (const Value& g : got[0]["groups"])
      if (g["id"] == l["from"]["group"])
        for (const Value& it : g["items"]) found = found || it["name"] == l["from"]["item"];
    EXPECT_TRUE(found) << l.dump();
  }
}

TEST(MigrationQueries, PerTechnologyInByteOrder) {
  EXPECT_EQ(tables_of({{"m/1.sql", R"([{"op":"Sql","sql":"select 1"},{"op":"Sql","name":"seed"}])", "PostgreSQL"},
                       {"m/2.sql", R"([{"op":"AddColumn","column":"x"},7])"}}),
            (std::vector<std::string>{"queries.PostgreSQL modified: Sql/modified/-/-; seed/modified/-/-;",
                                      "queries.SQL modified: x/added/-/-; ?/modified/-/-;"}));
  auto got = diffs({}, facts_of({{"m/2.sql", R"([{"op":"AddColumn","column":"x"}])"}}));
  const Value& q = got[0]["groups"][0];
  EXPECT_EQ(keys_of(q), (std::vector<std::string>{"label", "kind", "change", "items", "role", "id"}));
  EXPECT_EQ(q["label"], "Requêtes des migrations");
  EXPECT_EQ(q["kind"], "SQL");
  EXPECT_EQ(q["change"], "added");
}

std::string many(const char* op_template, std::size_t n) {
  std::string s = "[";
  for (std::size_t i = 0; i < n; ++i) {
    char buf[160];
    std::snprintf(buf, sizeof buf, op_template, static_cast<unsigned>(i));
    s += std::string(i ? "," : "") + buf;
  }
  return s + "]";
}

TEST(MigrationTables, CutAtTwoHundredTablesAndRows) {
  struct Case {
    std::size_t tables;
    std::size_t groups;
    std::optional<std::string> note;
  };
  for (const auto& c : std::vector<Case>{
           {200, 200, std::nullopt}, {201, 200, "1 table non montrée"}, {203, 200, "3 tables non montrées"}}) {
    // the first table is created: the cut drops it before the modified ones
    std::string ops = many(R"({"op":"AddColumn","table":"t%u","column":"c"})", c.tables);
    ops.insert(1, R"({"op":"CreateTable","name":"t0"},)");
    auto got = diffs({}, facts_of({{"m/1.sql", ops}}));
    const Value& groups = got[0]["groups"];
    std::size_t tables = 0;
    for (const Value& g : groups) tables += g["kind"] == "table";
    EXPECT_EQ(tables, c.groups) << c.tables;
    bool t0 = false;
    for (const Value& g : groups) t0 = t0 || g["label"] == "t0";
    EXPECT_EQ(t0, !c.note) << c.tables;
    // the cut's note is the one item of the schema-files group, which exists only then
    const Value& files = groups.back();
    EXPECT_EQ(files["id"] == "files.schema", c.note.has_value());
    if (c.note) {
      EXPECT_EQ(files["items"].back()["name"], "Tables");
      EXPECT_EQ(files["items"].back()["note"], *c.note);
    }
  }
  for (std::size_t rows : {200u, 201u}) {
    // one unchanged row first, then added rows: a cut shows the changed rows first
    std::string list = "[" + std::string(R"({"op":"ChangeTable","name":"t","columnsBefore":["u"],"columns":["u"]})");
    for (std::size_t i = 1; i < rows; ++i)
      list += R"(,{"op":"AddColumn","table":"t","column":"c)" + std::to_string(i) + R"("})";
    list += "]";
    auto got = diffs({}, facts_of({{"m/1.sql", list}}));
    const Value& items = got[0]["groups"][0]["items"];
    if (rows == 200) {
      EXPECT_EQ(items.size(), 200u);
      EXPECT_EQ(items[0]["name"], "u");
    } else {
      ASSERT_EQ(items.size(), 201u);
      EXPECT_EQ(items[0]["name"], "c1");
      EXPECT_EQ(items[199]["name"], "c200");
      EXPECT_EQ(items[200]["name"], "… et 1 autre");
      EXPECT_EQ(items[200]["change"], "added");
    }
  }
}

// --- schema files and data usages ---

TEST(DataEntityDiff, SchemaFilesAndNotes) {
  EXPECT_TRUE(diffs({}, "[]").empty());
  auto got = diffs({with_lines("db/a.sql", {"+x"})}, R"([
    {"id":"F-s-1","kind":"data-schema","subject":"db/a.sql"},
    {"id":"F-s-2","kind":"data-schema","subject":"db/b.sql","change":"modified","data":{"added":120,"deleted":4,"truncated":true,"from":" db/old.sql "}},
    {"id":"F-s-3","kind":"data-schema","subject":"db/c.prisma","data":{"models":[{"kind":"model","name":"M"}],"neighboursOmitted":1,"schemasUnread":3}},
    {"id":"F-s-4","kind":"data-schema","subject":"db/d.prisma","data":{"models":[{"kind":"model","name":"N"}]}}
  ])");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(keys_of(got[0]), (std::vector<std::string>{"id", "domain", "title", "groups"}));
  const Value& files = got[0]["groups"].back();
  EXPECT_EQ(keys_of(files), (std::vector<std::string>{"label", "kind", "change", "items", "role", "id"}));
  std::vector<std::string> notes;
  for (const Value& it : files["items"]) {
    notes.push_back(it["name"].get<std::string>() + " " + it["change"].get<std::string>() + " " +
                    (it["before"].is_null() ? "-" : it["before"].get<std::string>()) + " " +
                    it["note"].get<std::string>() + (it.contains("at") ? " at" : ""));
  }
  EXPECT_EQ(notes, (std::vector<std::string>{
                       "db/a.sql modified - +0 −0 lignes at",
                       "db/b.sql modified db/old.sql +120 −4 lignes · trop de changements pour tout montrer",
                       "db/c.prisma unchanged - 1 modèle lié non montré · 3 autres fichiers de schéma non lus"}));
  EXPECT_EQ(files["change"], "modified");
}

TEST(DataEntityDiff, UsageGroups) {
  auto got = diffs({with_lines("src/a/db.ts", {" x", " y", "+z"})}, R"([
    {"id":"F-s-1","kind":"data-schema","subject":"schema.prisma","data":{"tech":"Prisma","models":[{"kind":"model","name":"M"}]}},
    {"id":"F-u-1","kind":"data-schema","subject":"Prisma","data":{"use":true,"tech":"Prisma","places":[{"path":"src/a/db.ts","line":3}]}},
    {"id":"F-u-2","kind":"data-schema","subject":"redis","data":{"use":true,"omitted":4,"places":[
       {"path":"src/a/db.ts","line":3,"change":"added"},{"path":"src/b/db.ts","line":3,"change":"removed"},{"path":"src/c/db.ts","line":9},
       {"path":"src/d.ts"},{"path":"src/e.ts","line":-1},{"path":"src/f.ts","line":1.5}]}},
    {"id":"F-u-3","kind":"data-schema","subject":"redis","data":{"use":true,"places":[{"path":"x.ts","line":1,"change":"added"}]}},
    {"id":"F-u-4","kind":"data-schema","subject":"mongo","data":{"use":true,"places":[{"path":"x.ts"}]}}
  ])");
  // F-u-1 is unchanged and shows a technology a model group already shows: it is left out
  EXPECT_EQ(group_lines(got),
            (std::vector<std::string>{"model.M modified", "use.redis modified", "use.redis-2 added"}));
  const Value& redis = got[0]["groups"][1];
  EXPECT_EQ(keys_of(redis), (std::vector<std::string>{"label", "kind", "change", "items", "role", "tech", "id"}));
  std::vector<std::string> names;
  for (const Value& it : redis["items"]) {
    names.push_back(it["name"].get<std::string>() + " " + it["change"].get<std::string>() +
                    (it.contains("at") ? " at" : ""));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"src/a/db.ts:3 added at", "src/b/db.ts:3 removed", "db.ts:9 unchanged",
                                             "… et 4 autres unchanged"}));
  // only data-use facts: no links, no schema files
  auto only = diffs(
      {},
      R"([{"id":"F-u-1","kind":"data-schema","subject":"redis","data":{"use":true,"places":[{"path":"a","line":1}]}}])");
  EXPECT_EQ(group_lines(only), (std::vector<std::string>{"use.redis unchanged"}));
  EXPECT_FALSE(only[0].contains("links"));
}

}  // namespace

namespace {

// The notes of the cuts become the last items of the schema-files group.
TEST(DataEntityDiff, CutLinksBecomeASchemaFilesItem) {
  std::string items;
  for (int i = 0; i < 450; ++i) {
    items += std::string(i ? "," : "") + R"({"name":"f)" + std::to_string(i) +
             R"(","change":"added","refs":{"after":[{"path":"s.prisma","name":"B"}]}})";
  }
  auto got = diffs({}, R"([{"id":"F-s-1","kind":"data-schema","subject":"s.prisma","data":{"format":"prisma","models":[
      {"kind":"model","name":"A","items":[)" +
                           items + R"(]},{"kind":"model","name":"B"}]}}])");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["links"].size(), 400u);
  const Value& files = got[0]["groups"].back();
  EXPECT_EQ(files["id"], "files.schema");
  ASSERT_EQ(files["items"].size(), 1u);
  EXPECT_EQ(files["items"][0]["name"], "Liens");
  EXPECT_EQ(files["items"][0]["note"], "50 liens non montrés");
  EXPECT_EQ(files["items"][0]["change"], "unchanged");
  EXPECT_EQ(files["change"], "unchanged");
}

}  // namespace

namespace {

// Two models of one file with one name both get a group; references go to the first.
TEST(DataModels, RepeatedModelsLinkToTheFirst) {
  auto got = diffs({}, R"([{"id":"F-s-1","kind":"data-schema","subject":"a.proto","data":{"format":"protobuf","models":[
      {"kind":"message","name":"M"},{"kind":"message","name":"M"},
      {"kind":"message","name":"N","refs":{"after":[{"path":"a.proto","name":"M"}],"before":[{"path":"a.proto","name":"M"},"junk"]}}]}}])");
  EXPECT_EQ(group_lines(got),
            (std::vector<std::string>{"protobuf.M modified", "protobuf.M-2 modified", "protobuf.N modified"}));
  EXPECT_EQ(link_lines(got), (std::vector<std::string>{"protobuf.N -> protobuf.M unchanged"}));
  EXPECT_EQ(got[0]["groups"][0]["place"], "a.proto");
}

}  // namespace
