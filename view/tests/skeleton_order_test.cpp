// The key orders of the skeleton's bytes: each names every key of its record (a field added to
// the view model without a place in the skeleton's order fails here, not in a user's run), and a
// record written in the skeleton's order reads back through the view model as the same record.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "view/model.hpp"
#include "view/skeleton/order.hpp"

namespace order = vintrel_view::skeleton::order;
namespace model = vintrel_view::model;
namespace records = vintrel_core::records;
using vintrel_core::json::Value;

namespace {

// A codec is held as a function, not as a reference, because asking for an order can throw: the
// call has to happen inside the test's try block, not while the list is built.
struct Named {
  const char* name;
  std::function<const records::Codec&()> codec;
};

const std::vector<Named>& all_orders() {
  // Each lambda spells out its reference return type. Without it the lambda would return a copy,
  // and the const reference that std::function hands on would refer to a dead temporary. A new
  // order has to be added here by hand to be checked, with one entry for each placement where the
  // order takes a placement argument.
  static const std::vector<Named> list = {
      {"file", []() -> const records::Codec& { return order::file(); }},
      {"run", []() -> const records::Codec& { return order::run(); }},
      {"change", []() -> const records::Codec& { return order::change(); }},
      {"door", []() -> const records::Codec& { return order::door(); }},
      {"evidence after prov", []() -> const records::Codec& { return order::evidence(order::ItemsAt::AfterProv); }},
      {"evidence before prov", []() -> const records::Codec& { return order::evidence(order::ItemsAt::BeforeProv); }},
      {"blind spot", []() -> const records::Codec& { return order::blind_spot(); }},
      {"note", []() -> const records::Codec& { return order::note(); }},
      {"metric after head", []() -> const records::Codec& { return order::metric(order::ProvAt::AfterHead); }},
      {"metric last", []() -> const records::Codec& { return order::metric(order::ProvAt::Last); }},
      {"screen", []() -> const records::Codec& { return order::screen(); }},
      {"entity item", []() -> const records::Codec& { return order::entity_item(); }},
      {"entity group", []() -> const records::Codec& { return order::entity_group(); }},
      {"entity diff", []() -> const records::Codec& { return order::entity_diff(); }},
      {"view", []() -> const records::Codec& { return order::view(); }},
  };
  return list;
}

TEST(SkeletonOrder, EveryOrderNamesEveryKeyOfItsRecord) {
  for (const Named& n : all_orders()) {
    // The throw is caught for each entry, so one mismatched order doesn't hide the ones after it.
    try {
      (void)n.codec();
    } catch (const std::logic_error& e) {
      ADD_FAILURE() << "the skeleton's order of " << n.name << " does not match its view record: " << e.what()
                    << " (place the field in view/skeleton/order.cpp)";
    }
  }
}

// Writes `record` through `codec` and reads the text back as the view model reads it.
template <class T>
void expect_round_trip(const char* name, const records::Codec& codec, const T& record, const char* want) {
  const Value written = codec.write(&record);
  // The text itself is compared because the read below accepts the same fields in different orders
  // and so couldn't show a misplaced key.
  EXPECT_EQ(vintrel_core::json::to_compact(written), want) << name << ": the skeleton's key order";
  auto back = model::Family::read<T>(written);
  // The next check takes the value of the result, so a failed read has to stop here.
  ASSERT_TRUE(back.ok()) << name << " does not read back: " << back.error().message;
  EXPECT_TRUE(back.value() == record) << name << " reads back as another record";
  std::string compact;
  // The codec has a second path that goes straight to text. It must give the same bytes as the
  // path through a Value, so both are held against one expected string.
  codec.write_compact(&record, compact);
  EXPECT_EQ(compact, want) << name << ": the compact text and the value differ";
}

TEST(SkeletonOrder, RecordsWrittenInTheSkeletonsOrderReadBackTheSame) {
  model::File f;
  f.path = "src/b.ts";
  f.old_path = "src/a.ts";
  f.status = model::FileStatus::Renamed;
  f.zone = "red";
  f.lang = "typescript";
  model::DiffLine line;
  line.t = model::LineType::Added;
  line.code = "x";
  line.n = 3;
  line.cov = model::Coverage::Uncovered;
  f.hunks = std::vector<model::Hunk>{{"@@ -1 +1 @@", {line}}};
  // The four numbers are shown, total, added and deleted, in that order: 3 added and 1 deleted
  // make the total of 4, of which the one line above is shown.
  f.truncated = model::Truncated{1, 4, 3, 1};
  expect_round_trip("file", order::file(), f,
                    R"({"path":"src/b.ts","status":"renamed","oldPath":"src/a.ts","zone":"red","lang":"typescript",)"
                    R"("hunks":[{"header":"@@ -1 +1 @@","lines":[{"t":"+","code":"x","n":3,"cov":"uncovered"}]}],)"
                    R"("truncated":{"shown":1,"total":4,"added":3,"deleted":1}})");

  model::Run run;
  run.repo = "shop";
  run.base = "b";
  run.head = "h";
  run.author = "ana";
  run.forge = model::Forge{"!12", "https://forge.example/12"};
  expect_round_trip(
      "run", order::run(), run,
      R"({"repo":"shop","base":"b","head":"h","author":"ana","forge":{"label":"!12","url":"https://forge.example/12"}})");

  model::Evidence ev;
  ev.id = "ev-lint";
  ev.kind = model::EvidenceKind::Lint;
  ev.title = "Règles";
  ev.tool = "eslint";
  ev.status = model::EvidenceStatus::Warn;
  // The three empty optionals leave no key at all in the expected text, whereas the metric without
  // a base further down is written with "base":null.
  ev.items =
      std::vector<model::EvidenceItem>{{"r : m", model::ItemSeverity::Low, std::nullopt, std::nullopt, std::nullopt}};
  ev.prov.k = model::ProvKind::Calc;
  expect_round_trip("evidence before prov", order::evidence(order::ItemsAt::BeforeProv), ev,
                    R"({"id":"ev-lint","kind":"lint","title":"Règles","tool":"eslint","status":"warn",)"
                    R"("items":[{"text":"r : m","severity":"low"}],"prov":{"k":"calc"}})");
  // Same record and same fields as above, except that items and prov trade places; both texts must
  // read back as an equal record.
  expect_round_trip("evidence after prov", order::evidence(order::ItemsAt::AfterProv), ev,
                    R"({"id":"ev-lint","kind":"lint","title":"Règles","tool":"eslint","status":"warn",)"
                    R"("prov":{"k":"calc"},"items":[{"text":"r : m","severity":"low"}]})");

  model::Metric m;
  m.id = "m-1";
  m.name = "taille";
  // base is not set, and the expected texts still carry it as null between name and head.
  m.head = records::Number(Value(2.5));
  m.unit = "ko";
  m.better = model::Better::Lower;
  m.prov = model::Prov{model::ProvKind::Calc, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  expect_round_trip(
      "metric after head", order::metric(order::ProvAt::AfterHead), m,
      R"({"id":"m-1","name":"taille","base":null,"head":2.5,"prov":{"k":"calc"},"unit":"ko","better":"lower"})");
  // Only prov moves: here it closes the record, above it sits between head and unit.
  expect_round_trip(
      "metric last", order::metric(order::ProvAt::Last), m,
      R"({"id":"m-1","name":"taille","base":null,"head":2.5,"unit":"ko","better":"lower","prov":{"k":"calc"}})");
}

TEST(SkeletonOrder, EntityItemsKeepTheirNullSides) {
  model::EntityItem item;
  item.name = "id";
  item.change = model::ChangeKind::Added;
  item.prov = model::Prov{model::ProvKind::Calc, "vintrel", "F-1", std::nullopt, std::nullopt};
  // The outer optional is set while the inner one is empty. It must come out as "before":null and
  // read back in that same state, or the equality check in expect_round_trip fails.
  item.before = std::optional<std::string>();  // present, null
  item.after = std::optional<std::string>("int");
  item.note = "n";
  item.key = model::EntityKey::Primary;
  expect_round_trip("entity item", order::entity_item(), item,
                    R"({"name":"id","change":"added","prov":{"k":"calc","by":"vintrel","ref":"F-1"},"before":null,)"
                    R"("after":"int","note":"n","key":"primary"})");
}

TEST(SkeletonOrder, SpelledFindsTheValueOfAText) {
  // The fallback differs from the expected value here and in the next check, so a lookup that gave
  // up and returned the fallback would fail.
  EXPECT_EQ(order::spelled("removed", model::ChangeKind::Modified), model::ChangeKind::Removed);
  EXPECT_EQ(order::spelled("pending", model::BlindSpotStatus::Unavailable), model::BlindSpotStatus::Pending);
  EXPECT_EQ(order::spelled("gone", model::ChangeKind::Modified), model::ChangeKind::Modified)
      << "a text the vocabulary does not spell gives the value asked for";
}

}  // namespace
