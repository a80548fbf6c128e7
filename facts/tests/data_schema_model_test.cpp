// The neutral schema model and its comparison: merging, item order, moved models, reference
// resolution, neighbours, the capped fact data and the shown form of details.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "facts/collectors/data_schema/models.hpp"
#include "facts/collectors/data_schema/schema.hpp"

namespace {

namespace ds = vintrel_facts::collectors::data_schema;
using ds::models::Change;
using ds::models::Model;
using ds::schema::SchemaFile;
using vintrel_core::json::Value;

Model model(std::string name, std::vector<std::pair<std::string, std::string>> items, std::string_view kind = "type",
            std::vector<std::string> item_refs = {}) {
  Model m;
  m.name = std::move(name);
  m.kind = kind;
  m.line = 1;
  std::uint32_t line = 2;
  for (auto& [n, d] : items) {
    // The reference is used before the next push, which may move the items in memory.
    auto& it = m.push_entity(n, d, line++);
    if (!item_refs.empty()) {
      ds::models::push_distinct(it.refs, item_refs.front());
      item_refs.erase(item_refs.begin());
    }
  }
  return m;
}

std::vector<std::string> item_order(const ds::models::ModelDiff& d) {
  std::vector<std::string> out;
  // A removed item has no after side, so its name comes from before.
  for (const auto& i : d.items) out.push_back((i.after ? i.after : i.before)->name);
  return out;
}

TEST(SchemaModel, RefsListsStayDistinctAndCapped) {
  std::vector<std::string> refs;
  // The numbers run from T0 to T54 and then repeat T0 to T4. The cap keeps the first 50 distinct
  // names, so the last one is T49.
  for (int i = 0; i < 60; ++i) ds::models::push_distinct(refs, "T" + std::to_string(i % 55));
  ds::models::push_distinct(refs, "");
  EXPECT_EQ(refs.size(), 50u);
  EXPECT_EQ(refs.front(), "T0");
  EXPECT_EQ(refs.back(), "T49");
  EXPECT_EQ(ds::models::qualified_name("", "C"), "C");
  EXPECT_EQ(ds::models::qualified_name("a.b", "C"), "a.b.C");
  // The lowest values are kept first: with room for two, both zeros win, at indexes 1 and 3. The
  // result lists indexes in rising order, and all of them when there is room enough.
  EXPECT_EQ(ds::models::keep({3, 0, 2, 0}, 2), (std::vector<std::size_t>{1, 3}));
  EXPECT_EQ(ds::models::keep({3, 0, 2}, 5), (std::vector<std::size_t>{0, 1, 2}));
  // The order of refs does not count as a difference.
  EXPECT_TRUE(ds::models::same_refs({"A", "B"}, {"B", "A"}));
  EXPECT_FALSE(ds::models::same_refs({"A", "B"}, {"A", "C"}));
}

TEST(SchemaModel, ItemOrderKeepsRemovedItemsAfterTheirSurvivor) {
  const std::vector<Model> base = {model("M", {{"a", "1"}, {"b", "1"}, {"c", "1"}, {"d", "1"}})};
  const std::vector<Model> head = {model("M", {{"a", "1"}, {"d", "2"}, {"e", "1"}})};
  const auto diffs = ds::models::diff_models(base, head);
  ASSERT_EQ(diffs.size(), 1u);
  // Items b and c are gone in head and follow a, the last item before them that survives. Then
  // come d, whose detail changed, and the new e.
  EXPECT_EQ(item_order(diffs[0]), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  EXPECT_EQ(diffs[0].items[1].change, Change::Removed);
  EXPECT_EQ(diffs[0].items[3].change, Change::Modified);
  EXPECT_EQ(diffs[0].items[4].change, Change::Added);
  EXPECT_EQ(diffs[0].change, Change::Modified);

  const std::vector<Model> b2 = {model("M", {{"x", ""}, {"a", ""}})}, h2 = {model("M", {{"a", ""}})};
  const auto first_gone = ds::models::diff_models(b2, h2);
  // No surviving item stands before x, so it goes to the front.
  EXPECT_EQ(item_order(first_gone[0]), (std::vector<std::string>{"x", "a"}));
}

TEST(SchemaModel, MergesDeclarationsAndExtensions) {
  Model ext = model("User", {{"email", "String"}});
  ext.extension = true;
  ext.line = 9;
  Model def = model("User", {{"email", "Int"}, {"id", "ID"}});
  def.line = 20;
  const std::vector<Model> both = {ext, def};
  const auto merged = ds::models::merge_models(both);
  ASSERT_EQ(merged.size(), 1u);
  // The line comes from the definition although the extension is first in the list, so that the
  // model points to where it is defined.
  EXPECT_EQ(merged[0].line, 20u);
  EXPECT_FALSE(merged[0].no_definition);
  ASSERT_EQ(merged[0].items.size(), 2u);
  EXPECT_EQ(merged[0].items[0]->detail, "String");  // the first of a name wins

  // A model that a file only extends is modified, never added or removed.
  const auto appears = ds::models::diff_models({}, {ext});
  EXPECT_EQ(appears[0].change, Change::Modified);
  EXPECT_EQ(ds::models::diff_models({ext}, {})[0].change, Change::Modified);
  // An extension without items brings nothing to compare, so not even a modification is reported.
  Model bare = model("User", {});
  bare.extension = true;
  EXPECT_EQ(ds::models::diff_models({}, {bare})[0].change, Change::Unchanged);
  // New and deleted files.
  EXPECT_EQ(ds::models::diff_models({}, {def})[0].change, Change::Added);
  EXPECT_EQ(ds::models::diff_models({def}, {})[0].change, Change::Removed);
}

TEST(SchemaDiff, AModelMovedBetweenFilesIsAMove) {
  std::vector<SchemaFile> files(2);
  // The values are the path, the head models and then the base models. An empty base list belongs
  // to a changed file that had no models, while std::nullopt is used further down for files that
  // are not compared.
  files[0] = {"api/a.graphql",
              {model("Keep", {{"x", "Int"}})},
              std::vector<Model>{model("Keep", {{"x", "Int"}}), model("User", {{"id", "ID"}})},
              "graphql",
              false};
  files[1] = {"api/b.graphql", {model("User", {{"id", "ID"}})}, std::vector<Model>{}, "graphql", false};
  // This edits the files in place and so has to run before add_files, which takes them as they
  // then are.
  ds::schema::carry_moved_models(files);
  ds::schema::Schema s;
  s.add_files(files);
  EXPECT_FALSE(s.file_data("api/a.graphql", nullptr));  // no "removed" in a
  EXPECT_FALSE(s.file_data("api/b.graphql", nullptr));  // no "added" in b: unchanged
  // Both files stay in the schema as nodes even though neither has data to show.
  for (const auto& n : s.nodes()) EXPECT_EQ(n.diff.change, Change::Unchanged) << n.path << " " << n.diff.name;

  // Moved and edited: compared in its new file as modified.
  std::vector<SchemaFile> edited(2);
  edited[0] = {"a.graphql", {}, std::vector<Model>{model("User", {{"id", "ID"}})}, "graphql", false};
  edited[1] = {"b.graphql", {model("User", {{"id", "ID!"}})}, std::vector<Model>{}, "graphql", false};
  ds::schema::carry_moved_models(edited);
  ds::schema::Schema t;
  t.add_files(edited);
  EXPECT_FALSE(t.file_data("a.graphql", nullptr));
  // The base version of User has moved to b.graphql, so the item there shows both ID and ID!, and
  // the old file reports no removal.
  auto d = t.file_data("b.graphql", nullptr);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->data["models"][0]["change"], "modified");
  EXPECT_EQ(d->data["models"][0]["items"][0]["before"], "ID");
  EXPECT_EQ(d->data["models"][0]["items"][0]["after"], "ID!");
  // A changed type of an existing field is a risk, unlike the fields that are merely added in the
  // neighbour test below.
  EXPECT_TRUE(d->risk);
}

TEST(SchemaDiff, ResolvesReferencesByScopeThenNearness) {
  auto in = [](std::string ns, std::string name) {
    Model m = model(std::move(name), {{"f", ""}});
    m.namespace_ = std::move(ns);
    return m;
  };
  // Nodes are numbered in the order of files and of models within them: C is 0, a.D is 1, the T
  // beside it is 2, the T in p/x is 3 and the D without a namespace is 4. The checks below use
  // these numbers.
  std::vector<SchemaFile> files = {
      {"p/q/ref.proto", {in("a.b", "C")}, std::nullopt, "graphql", false},
      {"p/q/near.proto", {in("a", "D"), in("", "T")}, std::nullopt, "graphql", false},
      {"p/x/far.proto", {in("", "T")}, std::nullopt, "graphql", false},
      {"z/other.proto", {in("", "D")}, std::nullopt, "graphql", false},
  };
  ds::schema::Schema s;
  s.add_files(files);
  using ds::schema::Side;
  // a.b.C.D, a.b.D, a.D (found), D.
  EXPECT_EQ(s.resolve(0, "D", Side::Head), 1u);
  // A leading dot skips the search through the scopes, so the name is looked up from the root and
  // a.D is passed over.
  EXPECT_EQ(s.resolve(0, ".D", Side::Head), 4u);
  EXPECT_EQ(s.resolve(0, "T", Side::Head), 2u);  // the same folder wins over p/x
  EXPECT_FALSE(s.resolve(0, std::string(201, 'D'), Side::Head));
  EXPECT_FALSE(s.resolve(0, "Nope", Side::Head));
  // Two files in the root folder count as sharing one folder, so they are nearer to each other
  // than to a file in a subfolder, which shares none with them.
  EXPECT_EQ(ds::schema::shared_dirs("", ""), 1u);
  EXPECT_EQ(ds::schema::shared_dirs("a/b", "a/c"), 1u);
  EXPECT_EQ(ds::schema::shared_dirs("", "a"), 0u);
}

TEST(SchemaDiff, NeighboursAreSharedByAllFilesAndCapped) {
  // 45 unchanged models referred to by a changed field each; 40 are listed in all.
  SchemaFile changed{"api/q.graphql", {}, std::vector<Model>{}, "graphql", false};
  Model query = model("Query", {}, "query");
  // The copy is taken before any field is pushed, so all 45 fields count as added.
  Model base_query = query;
  std::vector<Model> targets;
  for (int i = 0; i < 45; ++i) {
    const std::string t = "T" + std::to_string(i);
    auto& it = query.push_entity("f" + std::to_string(i), t, 1);
    ds::models::push_distinct(it.refs, t);
    targets.push_back(model(t, {{"id", "ID"}}));
  }
  changed.head = {query};
  changed.base = std::vector<Model>{base_query};
  SchemaFile context{"api/types.graphql", targets, std::nullopt, "graphql", false};
  const std::vector<SchemaFile> changed_files = {changed}, context_files = {context};
  ds::schema::Schema s;
  s.add_files(changed_files);
  // Both sets must be in the schema before neighbours are collected, as the references lead from
  // the changed file into the context file.
  s.add_files(context_files);
  const auto nb = s.neighbours();
  ASSERT_EQ(nb.size(), 1u);
  const auto& n = nb.at("api/q.graphql");
  EXPECT_EQ(n.nodes.size(), 40u);
  // The 45 targets less the 40 listed leave 5.
  EXPECT_EQ(n.omitted, 5u);
  const auto d = s.file_data("api/q.graphql", &n);
  ASSERT_TRUE(d);
  // The neighbours appear in the data because they are passed in; with a null pointer, as in the
  // next test, the key is absent.
  EXPECT_EQ(d->data["neighbours"].size(), 40u);
  EXPECT_EQ(d->data["neighbours"][0]["path"], "api/types.graphql");
  EXPECT_EQ(d->data["neighboursOmitted"], 5);
  EXPECT_FALSE(d->risk);  // only added fields
  const Value& f0 = d->data["models"][0]["items"][0];
  // The reference is stored resolved, with the path and name of its target, and not as the type
  // was written.
  EXPECT_EQ(f0["refs"]["after"][0], Value::parse(R"({"path":"api/types.graphql","name":"T0"})"));
}

TEST(SchemaDiff, CapsModelsAndItems) {
  std::vector<Model> head;
  // One model more than the cap of 200, all of them added because the base list is empty.
  for (int i = 0; i < 201; ++i) head.push_back(model("M" + std::to_string(i), {{"a", "x"}}));
  const std::vector<SchemaFile> f = {SchemaFile{"f.graphql", head, std::vector<Model>{}, "graphql", false}};
  ds::schema::Schema s;
  s.add_files(f);
  auto d = s.file_data("f.graphql", nullptr);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->data["models"].size(), 200u);
  EXPECT_EQ(d->data["truncated"], true);
  EXPECT_FALSE(d->data.contains("neighbours"));

  // 250 items of which 201 changed: 200 changed ones shown in model order, 50 omitted.
  Model base = model("Big", {}), big = model("Big", {});
  // Items i0 to i200 change and i201 to i249 do not. Changed items are kept first and cut at 200,
  // so i200 is left out although it changed. The omitted count covers both kinds: 250 less 200 is
  // 50.
  for (int i = 0; i < 250; ++i) {
    const std::string n = "i" + std::to_string(i);
    base.push_entity(n, "old", 1);
    big.push_entity(n, i < 201 ? "new" : "old", 1);
  }
  const std::vector<SchemaFile> g = {SchemaFile{"g.graphql", {big}, std::vector<Model>{base}, "graphql", false}};
  ds::schema::Schema t;
  t.add_files(g);
  d = t.file_data("g.graphql", nullptr);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->data["truncated"], true);
  const Value& m = d->data["models"][0];
  EXPECT_EQ(m["items"].size(), 200u);
  EXPECT_EQ(m["omitted"], 50);
  // The item at index 199 being i199 shows that the cut kept the order of the model.
  EXPECT_EQ(m["items"][199]["name"], "i199");
  // Nothing changed: no data.
  const std::vector<SchemaFile> h = {SchemaFile{"h.graphql", {base}, std::vector<Model>{base}, "graphql", false}};
  ds::schema::Schema u;
  u.add_files(h);
  EXPECT_FALSE(u.file_data("h.graphql", nullptr));
}

TEST(SchemaDiff, ExcerptsShowWhereLongDetailsDiffer) {
  std::string b(300, 'a'), a(300, 'a');
  // The two details have the same length and differ at index 250 alone, beyond what an excerpt
  // taken from the start would show.
  a[250] = 'b';
  const std::vector<SchemaFile> f = {
      SchemaFile{"f.graphql", {model("M", {{"x", a}})}, std::vector<Model>{model("M", {{"x", b}})}, "graphql", false}};
  ds::schema::Schema s;
  s.add_files(f);
  const auto d = s.file_data("f.graphql", nullptr);
  ASSERT_TRUE(d);
  const std::string before = d->data["models"][0]["items"][0]["before"];
  const std::string after = d->data["models"][0]["items"][0]["after"];
  // Both begin 20 characters before the first difference, at character 230.
  EXPECT_EQ(before, "…" + std::string(70, 'a'));
  EXPECT_EQ(after, "…" + std::string(20, 'a') + "b" + std::string(49, 'a'));

  // A long parenthesised list keeps its closing clause.
  const std::string list = "(" + std::string(250, 'x') + ") NOT NULL";
  const std::string shown = ds::schema::excerpt(list, 0);
  // The text has 261 characters, too many to show whole. The cut falls inside the brackets, so the
  // 10 characters after the list, which hold the constraint, remain.
  EXPECT_EQ(shown.substr(shown.size() - 10), ") NOT NULL");
  EXPECT_EQ(shown.find("…") != std::string::npos, true);
  // A text that fits is returned as it is, without an ellipsis.
  EXPECT_EQ(ds::schema::excerpt("short", 0), "short");
}

}  // namespace
