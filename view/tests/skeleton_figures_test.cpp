// Metrics, screens, entity diffs (dependencies, contracts and their consumers) and the module
// graph of the skeleton.
#include <gtest/gtest.h>

#include "view/skeleton/consumers.hpp"
#include "view/skeleton/entities.hpp"
#include "view/tests/skeleton_support.hpp"

namespace sk = vintrel_view::skeleton;
using namespace sk::testing;

namespace {

// Gives back the first entry of the named list with this id, or null when none matches. A missing
// list is read as an empty array, so a skeleton without that section also gives null instead of
// failing inside the loop.
sk::Value find_id(const sk::Value& doc, const char* list, std::string_view id) {
  for (const auto& e : doc.value(list, sk::Value::array()))
    if (e["id"] == id) return e;
  return nullptr;
}

// Metric ids keep the fact's place in the input: F-m1 has no data and is left out, yet F-m2 still
// becomes m-2 and not m-1. Coverage of the changed lines adds one more metric under a fixed id.
TEST(SkeletonMetrics, MetricFactsAndCoverage) {
  const auto doc = skeleton_of("", R"([
    {"id":"F-m1","kind":"metric","subject":"A"},
    {"id":"F-m2","kind":"metric","subject":"B","data":{"head":120,"base":100,"unit":"ms","better":"lower","threshold":100,"exceeded":true}},
    {"id":"F-m3","kind":"metric","subject":"C","data":{"head":3.5,"name":"","unit":"abcdefghijklmnopqrst","better":"Higher","exceeded":true,"blocking":true}},
    {"id":"F-c0","kind":"coverage","subject":"changed-lines","data":{"percent":87.5}},
    {"id":"F-c1","kind":"coverage","subject":"changed-lines","data":{"percent":10}}])");
  // Five facts leave three entries: F-m1 drops out for want of a head value, and F-c1 because F-c0
  // already gave the coverage metric.
  ASSERT_EQ(doc["metrics"].size(), 3u);
  // Whole numbers in the fact come out as floating point (120 becomes 120.0). Exceeding the
  // threshold without a blocking flag gives the verdict "risk"; the next case adds the flag and
  // gets "breaks".
  EXPECT_EQ(
      compact(doc["metrics"][0]),
      R"({"id":"m-2","name":"B","base":100.0,"head":120.0,"prov":{"k":"calc","by":"vintrel","ref":"F-m2"},"unit":"ms","threshold":100.0,"better":"lower","verdict":"risk"})");
  // An empty name falls back to the generic label and not to the subject "C". The unit of 20
  // letters is cut to 11 plus the ellipsis, 12 characters in all. "Higher" with a capital is not
  // an accepted direction, so the member is left out.
  EXPECT_EQ(
      compact(doc["metrics"][1]),
      R"({"id":"m-3","name":"métrique","base":null,"head":3.5,"prov":{"k":"calc","by":"vintrel","ref":"F-m3"},"unit":"abcdefghijk…","verdict":"breaks"})");
  EXPECT_EQ(
      compact(doc["metrics"][2]),
      R"({"id":"m-coverage","name":"Couverture des lignes changées","base":null,"head":87.5,"unit":"%","better":"higher","prov":{"k":"calc","by":"vintrel","ref":"F-c0"}})");
  EXPECT_TRUE(reads_back(doc));
  // The first coverage fact decides even when it holds no percentage: the second one's 5 is not
  // taken in its place, and with no metric left the whole member is absent.
  const auto none = skeleton_of("", R"([{"id":"F","kind":"coverage","subject":"changed-lines"},
    {"id":"G","kind":"coverage","subject":"changed-lines","data":{"percent":5}}])");
  EXPECT_FALSE(none.contains("metrics"));
}

// Screens are numbered by their place among those written, unlike metrics. F-v4 has only a base
// although it is not a removal, so it is skipped, and F-v5 takes sc-4 without a gap.
TEST(SkeletonScreens, Sides) {
  const auto doc = skeleton_of("", R"([
    {"id":"F-v1","kind":"visual","subject":"home","change":"added","data":{"head":"shots/home.png","diffRatio":0.3}},
    {"id":"F-v2","kind":"visual","subject":"cart","data":{"base":"b.png","head":"h.png","source":"scenario s1","diffRatio":0.1234,"title":"  "}},
    {"id":"F-v3","kind":"visual","subject":"x","data":{"base":"b.png","head":"h.png","diffRatio":1.5,"screen":"Panier"}},
    {"id":"F-v4","kind":"visual","subject":"y","change":"modified","data":{"base":"b.png"}},
    {"id":"F-v5","kind":"visual","subject":"z","change":"added","data":{"base":"  ","head":"h.png"}}])");
  ASSERT_EQ(doc["screens"].size(), 4u);
  // An added screen has nothing to be compared with, so its ratio is written as 1.0 whatever the
  // fact says (here 0.3), and its base is marked absent.
  EXPECT_EQ(
      compact(doc["screens"][0]),
      R"({"id":"sc-1","title":"home","base":{"absent":true},"head":{"image":"shots/home.png"},"prov":{"k":"calc","by":"vintrel","ref":"F-v1"},"origin":"capture","diffRatio":1.0})");
  // The text rounds the ratio to one decimal of a percent (0.1234 gives 12.3 %), while the member
  // next to it keeps the exact number.
  EXPECT_EQ(doc["screens"][1]["meta"], "scenario s1 · 12.3 % de pixels changés");
  EXPECT_EQ(doc["screens"][1]["diffRatio"], 0.1234);
  EXPECT_EQ(doc["screens"][2]["title"], "Panier");
  // A ratio of 1.5 still shows in the text as 150.0 %, but the numeric member is dropped because
  // it lies outside 0 to 1.
  EXPECT_EQ(doc["screens"][2]["meta"], "150.0 % de pixels changés");
  EXPECT_FALSE(doc["screens"][2].contains("diffRatio"));
  EXPECT_EQ(doc["screens"][3]["id"], "sc-4");
  // This is F-v5: a base path of blanks counts as no base at all.
  EXPECT_EQ(compact(doc["screens"][3]["base"]), R"({"absent":true})");
  EXPECT_TRUE(reads_back(doc));
}

// A capture path has to stay below the run folder. The four heads are an absolute path, one that
// starts by climbing, one that climbs out midway, and one that does so with backslashes. The base
// is a good path each time, so the head alone decides.
TEST(SkeletonScreens, CapturesOutsideTheRunFolderAreRefused) {
  for (const char* path : {"/etc/passwd", "../other/run/shot.png", "shots/../../x.png", "a\\..\\b.png"}) {
    // The path goes into JSON text, where a backslash must be doubled, so that case is swapped for
    // a spelling with twice as many. Put in as it stands, the text would hold an invalid escape
    // and the test would fail in parsing, not on the path rule.
    const std::string facts =
        std::string(R"([{"id":"F-v","kind":"visual","subject":"s","data":{"base":"ok.png","head":")") +
        (std::string(path).find('\\') != std::string::npos ? "a\\\\..\\\\b.png" : path) + R"("}}])";
    const auto doc = skeleton_of("", facts);
    // One bad side drops the whole screen, not only that side, and the refusal is reported as a
    // blind spot so that the reader learns a capture is lacking.
    EXPECT_FALSE(doc.contains("screens")) << path;
    ASSERT_TRUE(doc.contains("blindSpots")) << path;
    EXPECT_EQ(doc["blindSpots"][0]["kind"], "visual") << path;
    EXPECT_NE(doc["blindSpots"][0]["reason"].get<std::string>().find("n'est pas un chemin du dossier du run"),
              std::string::npos);
  }
  // The caller's real-path check has the last word.
  Fixture f("", R"([{"id":"F-v","kind":"visual","subject":"s","data":{"base":"link/a.png","head":"b.png"}}])");
  // Both paths pass the check on their text, so only this callback can tell that the base leads
  // elsewhere, as a symbolic link would. It has to be set before build() runs; refusing the base
  // alone is enough to lose the screen.
  f.in.capture_inside_run = [](std::string_view p) { return p != "link/a.png"; };
  EXPECT_FALSE(f.build().contains("screens"));
}

// Works on the entity helpers directly, without a skeleton around them: first a single item, then
// the text form of values, then the grouping of entries into a diff.
TEST(SkeletonEntities, ItemsGroupsAndValues) {
  namespace en = sk::entities;
  sk::Fact fact;
  fact.id = "F-1";
  fact.tool = "t";
  // A blank name gets a placeholder, and absent values are written as null members instead of
  // being left out.
  auto it = en::item("  ", "added", nullptr, nullptr, fact);
  EXPECT_EQ(
      compact(it),
      R"({"name":"élément","change":"added","prov":{"k":"calc","by":"t","ref":"F-1"},"before":null,"after":null})");
  // Values are turned into text: a number as its digits, an object as compact JSON without the
  // blanks of its source. A JSON null and a null pointer both give null, not the word "null".
  const auto n42 = parse_json("42"), obj = parse_json(R"({"a": [1, 2]})"), nul = parse_json("null");
  EXPECT_EQ(en::value_text(&n42), "42");
  EXPECT_EQ(en::value_text(&obj), R"({"a":[1,2]})");
  EXPECT_TRUE(en::value_text(&nul).is_null());
  EXPECT_TRUE(en::value_text(nullptr).is_null());

  // An entry holds a group key, a label, an optional kind and the item. Entries with the same key
  // share a group even when others stand between them, and the first one sets the label and kind:
  // the later k1 entry's "other" is ignored for both.
  std::vector<en::Entry> entries;
  entries.push_back({"k1", " ", std::string(50, 'k'), en::entity_item("a", "added", std::nullopt, std::nullopt, fact)});
  entries.push_back({"k2", "L2", std::nullopt, en::entity_item("b", "removed", std::nullopt, std::nullopt, fact)});
  entries.push_back(
      {"k1", "other", std::string("other"), en::entity_item("c", "removed", std::nullopt, std::nullopt, fact)});
  // 75 items in one group, 38 removed and 37 added, to pass the limit of 60 items a group and to
  // mix the two kinds of change.
  for (int i = 0; i < 75; ++i)
    entries.push_back({"k3", "many", std::nullopt,
                       en::entity_item("x", i % 2 ? "added" : "removed", std::nullopt, std::nullopt, fact)});
  auto typed = en::entity_diff("ed-x", "infra", "X", std::move(entries));
  // The diff is optional, so this has to stop the test before the value is moved out below.
  ASSERT_TRUE(typed);
  sk::DrawnDiff drawn{std::move(*typed)};
  const auto d = en::written(drawn);
  const auto& g = d["groups"];
  // Group ids follow the order in which keys first appear: k1, k2, k3 become g1, g2, g3.
  EXPECT_EQ(g[0]["id"], "g1");
  EXPECT_EQ(g[0]["label"], "objet");
  // Items a (added) and c (removed) disagree, so their group reads "modified"; k2 holds only a
  // removal and keeps "removed".
  EXPECT_EQ(g[0]["change"], "modified");
  // The kind of 50 letters is cut to 39 plus the ellipsis, 40 characters.
  EXPECT_EQ(g[0]["kind"], std::string(39, 'k') + "…");
  EXPECT_EQ(g[1]["change"], "removed");
  EXPECT_FALSE(g[1].contains("kind"));
  EXPECT_EQ(g[2]["items"].size(), 60u);
  EXPECT_EQ(g[2]["change"], "modified");
  // No entries means no diff, not a diff with an empty group list.
  EXPECT_FALSE(en::entity_diff("ed", "d", "t", {}));
}

TEST(SkeletonConsumers, Line) {
  // The fact only points at the parsed value, so it must be read before the lambda returns and the
  // local goes away. When nothing can be read the result becomes an empty list, which the line
  // function also accepts.
  auto consumers = [](const char* json) {
    sk::Value data = parse_json(std::string(R"({"consumers":)") + json + "}");
    sk::Fact f;
    f.data = &data;
    return sk::read_consumers(f).value_or(std::vector<sk::ConsumerResult>{});
  };
  const char* two =
      R"([{"name":"web","status":"used","usages":[{"path":"src/api/client.ts","line":12},{"path":"lib/b.ts","line":4}]}])";
  EXPECT_EQ(sk::consumers_line(consumers(two)), "lu par client.ts:12, b.ts:4 (web)");
  const char* five =
      R"([{"name":"web","status":"used","usages":[{"path":"src/api/client.ts","line":12},{"path":"lib/b.ts","line":4},
     {"path":"c","line":1},{"path":"d","line":1},{"path":"e","line":1}]}])";
  // Two usages are spelled out by file name and line, without their folders; the rest are counted:
  // 5 - 2 = 3.
  EXPECT_EQ(sk::consumers_line(consumers(five)), "lu par client.ts:12, b.ts:4 +3 (web)");
  // One usage is known and shown, so the count of hidden ones is 0, but the consumer's list was
  // cut short. The "+0" stays to tell that there may be more.
  EXPECT_EQ(
      sk::consumers_line(consumers(
          R"([{"name":"web","status":"used","truncated":true,"usages":[{"path":"src/api/client.ts","line":12}]}])")),
      "lu par client.ts:12 +0 (web)");
  // Unused consumers share one phrase, and unread ones get their own. Of the linked requests only
  // "!4" appears, since the others have no label or are not objects. An unknown status, or a usage
  // without a line number, leaves no trace in the text.
  EXPECT_EQ(sk::consumers_line(
                consumers(R"([{"name":"a","status":"unused","usages":[]},{"name":"b","status":"unused","usages":[]},
      {"name":"c","status":"unavailable","usages":[],"mrs":[{"label":"!4","title":"t"},{"title":"no label"},3]},
      {"name":"bad","status":"maybe","usages":[]},{"name":"bad2","status":"used","usages":[{"path":"x"}]}])")),
            "aucun usage dans a, b · c non lu · MR liée : c !4");
  EXPECT_FALSE(sk::consumers_line({}));
}

TEST(SkeletonStructure, Dependencies) {
  // The four facts cover a dependency without a manifest, a lock file that carries only counts, a
  // change of version whose new value is an object, and a removal from another section of the same
  // manifest.
  const auto doc = skeleton_of("", R"([
    {"id":"F-1","kind":"dependency","subject":"left-pad","change":"moved"},
    {"id":"F-2","kind":"dependency","subject":"package-lock.json","data":{"lockfile":true,"added":3}},
    {"id":"F-3","kind":"dependency","subject":"react","change":"modified","before":"17.0.0","after":{"v":18},"data":{"manifest":"package.json","section":"dependencies"}},
    {"id":"F-4","kind":"dependency","subject":"jest","change":"removed","data":{"manifest":"package.json","section":"devDependencies"}}])");
  const auto d = find_id(doc, "entityDiffs", "ed-dependencies");
  // Without a manifest the group takes a generic label and has no kind. The unknown change "moved"
  // is read as "modified".
  EXPECT_EQ(
      compact(d["groups"][0]),
      R"({"id":"g1","label":"manifeste","change":"modified","items":[{"name":"left-pad","change":"modified","prov":{"k":"calc","by":"vintrel","ref":"F-1"},"before":null,"after":null}]})");
  // Only "added" is given; the two other counts are read as 0.
  EXPECT_EQ(compact(d["groups"][1]["items"][0]["note"]), R"~("3 ajouté(s), 0 retiré(s), 0 changé(s)")~");
  EXPECT_EQ(d["groups"][1]["kind"], "lockfile");
  EXPECT_EQ(d["groups"][2]["kind"], "dependencies");
  EXPECT_EQ(d["groups"][2]["items"][0]["after"], R"({"v":18})");
  // The summary counts one change per fact, the lock file included, and the provenance names the
  // first fact.
  const auto ev = find_id(doc, "evidence", "ev-dependencies");
  EXPECT_EQ(
      compact(ev),
      R"({"id":"ev-dependencies","kind":"dependency","title":"Dépendances","tool":"vintrel","status":"warn","summary":"4 changement(s) de dépendances","prov":{"k":"calc","by":"vintrel","ref":"F-1"}})");
  EXPECT_EQ(doc["domains"]["architecture"]["reason"], "La MR change : dépendances.");
  EXPECT_TRUE(reads_back(doc));
}

TEST(SkeletonStructure, ContractConsumers) {
  // Long enough to push the last usage line past its limit of 400 characters.
  const std::string usage500(500, 'u');
  // The diff puts api.yaml in view so that the usages of F-a1 can be located in it. The consumers
  // of F-a3 are a string instead of a list, so that fact adds nothing to the evidence.
  const auto doc = skeleton_of(modified_file_diff("api.yaml", 0, 1),
                               R"~([
    {"id":"F-a1","kind":"api-contract","subject":"GET /a","source":{"path":"api.yaml","line":2},"data":{"breaking":true,"consumers":[
       {"name":"web","status":"used","usages":[{"path":"src/a.ts","line":3,"text":"fetch(a)"},{"path":"src/b.ts","line":4}],"mrs":[{"label":"!7","title":"Bump"}]},
       {"name":"app","status":"unavailable","usages":[],"reason":"clone failed"}]}},
    {"id":"F-a2","kind":"api-contract","subject":"GET /b","data":{"consumers":[
       {"name":"app","status":"unavailable","usages":[]},
       {"name":"web","status":"used","usages":[{"path":"src/c.ts","line":1,"text":")~" +
                                   usage500 + R"~("}],"mrs":[{"label":"!7","title":"again"}],"truncated":true}]}},
    {"id":"F-a3","kind":"api-contract","subject":"GET /c","data":{"consumers":"none"}}])~");
  const auto ev = find_id(doc, "evidence", "ev-contract");
  EXPECT_EQ(ev["status"], "fail");
  // The usages are a.ts:3, b.ts:4 and c.ts:1, all in web: 3 usages in 1 repository. The app
  // consumer could not be read in either fact but counts once.
  EXPECT_EQ(ev["summary"], "3 usage(s) dans 1 dépôt(s) consommateur(s), 1 changement(s) cassant(s) lu(s), 1 non lu(s)");
  EXPECT_EQ(compact(ev["prov"]), R"({"k":"calc","by":"vintrel/consumers","ref":"F-a1","refs":["F-a2"]})");
  // The items come in a fixed order: one for the unread consumer, one for the linked request,
  // three for the usages. Request !7 is named by both facts and is listed once, with the first
  // title seen.
  ASSERT_EQ(ev["items"].size(), 5u);
  EXPECT_EQ(compact(ev["items"][0]), R"({"text":"app non lu : clone failed","severity":"medium"})");
  EXPECT_EQ(compact(ev["items"][1]), R"({"text":"MR liée dans web : !7 Bump","severity":"info"})");
  EXPECT_EQ(
      compact(ev["items"][2]),
      R"~({"text":"GET /a lu par web src/a.ts:3 : fetch(a)","severity":"high","at":{"path":"api.yaml","line":2}})~");
  // 399 characters of the usage line, then "…".
  EXPECT_EQ(ev["items"][4]["text"], "GET /b lu par web src/c.ts:1 : " + std::string(399 - 31, 'u') + "…");
  EXPECT_TRUE(reads_back(doc));
  // Consumers that were read and found unused still give evidence, with zero counts and status
  // "info". The parts about breaking changes and unread consumers are left out of the summary, as
  // is the item list.
  const auto quiet = find_id(
      skeleton_of(
          "",
          R"([{"id":"F","kind":"api-contract","subject":"s","data":{"consumers":[{"name":"a","status":"unused","usages":[]}]}}])"),
      "evidence", "ev-contract");
  EXPECT_EQ(
      compact(quiet),
      R"~({"id":"ev-contract","kind":"contract","title":"Consommateurs du contrat","tool":"vintrel/consumers","status":"info","summary":"0 usage(s) dans 0 dépôt(s) consommateur(s)","prov":{"k":"calc","by":"vintrel/consumers","ref":"F","refs":[]}})~");
}

// Facts become nodes in input order, 40 at most, each with a unique id made from its subject.
// Edges name subjects and are translated to those ids.
TEST(SkeletonGraph, Modules) {
  std::string facts = "[";
  // The text starts as "[", so a size above 1 means an object is already there and a comma is due.
  auto add = [&](const std::string& json) { facts += (facts.size() > 1 ? "," : "") + json; };
  add(R"({"id":"F-1","kind":"module-graph","subject":"src/app/page.tsx","change":"added","tool":"depcruise","data":{"dependents":[1,2,3],"edges":[{"from":"src/app/page.tsx","to":"@scope/pkg","change":"added"},{"from":"src/app/page.tsx","to":"@scope/pkg"},{"from":"@scope/pkg","to":"src/app/page.tsx","change":"modified"},{"from":"src/app/page.tsx","to":"m41"}]}})");
  add(R"({"id":"F-2","kind":"module-graph","subject":"@scope/pkg","change":"moved"})");
  add(R"({"id":"F-3","kind":"module-graph","subject":"éàü","change":"unchanged"})");
  add(R"({"id":"F-4","kind":"module-graph","subject":"a/b","data":{"path":"  "}})");
  add(R"({"id":"F-5","kind":"module-graph","subject":"a-b","data":{"path":"src/a-b.ts"}})");
  add(R"({"id":"F-6","kind":"module-graph","subject":"./lib/a.ts"})");
  add(R"({"id":"F-7","kind":"module-graph","subject":")" + std::string(100, 'q') + R"("})");
  // These bring the facts to 45. The cut after 40 makes m41 the first module without a node, and
  // it is the target of the last edge of F-1.
  for (int i = 8; i <= 45; ++i)
    add(R"({"id":"F-)" + std::to_string(i) + R"(","kind":"module-graph","subject":"m)" + std::to_string(i) + R"("})");
  facts += "]";
  const auto doc = skeleton_of("", facts);
  ASSERT_EQ(doc["graphs"].size(), 1u);
  const auto& g = doc["graphs"][0];
  ASSERT_EQ(g["nodes"].size(), 40u);
  std::vector<std::string> ids;
  for (const auto& n : g["nodes"]) ids.push_back(n["id"]);
  EXPECT_EQ(ids[0], "src-app-page.tsx");
  EXPECT_EQ(ids[1], "scope-pkg");
  // The subject has no character an id may hold, so its position gives the id.
  EXPECT_EQ(ids[2], "n3");
  EXPECT_EQ(ids[3], "a-b");
  // "a-b" is already the id of "a/b" just before, so the fifth fact falls back to its position as
  // well.
  EXPECT_EQ(ids[4], "n5");
  EXPECT_EQ(ids[5], "lib-a.ts");
  // The 100 letters are cut to 60, without an ellipsis.
  EXPECT_EQ(ids[6], std::string(60, 'q'));
  EXPECT_EQ(compact(g["nodes"][0]),
            R"~({"id":"src-app-page.tsx","label":"src/app/page.tsx","change":"added","sub":"3 dépendant(s)"})~");
  EXPECT_EQ(g["nodes"][1]["change"], "modified");
  // The path in the fact's data is preferred as label, but here it is blank, so the subject is
  // used; the next node has a real path and shows it.
  EXPECT_EQ(g["nodes"][3]["label"], "a/b");
  EXPECT_EQ(g["nodes"][4]["label"], "src/a-b.ts");
  EXPECT_EQ(g["nodes"][4]["sub"], "0 dépendant(s)");
  // Four edges leave two. The repeat is dropped and the first one's "added" stands, the edge to
  // m41 has no node to end on, and "modified" is not a change an edge can have, so it is written
  // as "unchanged".
  EXPECT_EQ(
      compact(g["edges"]),
      R"([{"from":"src-app-page.tsx","to":"scope-pkg","change":"added"},{"from":"scope-pkg","to":"src-app-page.tsx","change":"unchanged"}])");
  EXPECT_EQ(compact(g["prov"]), R"({"k":"calc","by":"depcruise","ref":"F-1"})");
  EXPECT_EQ(doc["domains"]["architecture"]["status"], "changed");
  EXPECT_TRUE(reads_back(doc));
}

TEST(SkeletonGraph, DuplicateSubjectsAndClashingIdsGiveUniqueNodes) {
  // F-2 repeats the subject of F-1 and gives no second node, so the first change, "unchanged", is
  // kept. The edge finds n3 by its subject although that fact comes later.
  const auto doc = skeleton_of("", R"([
    {"id":"F-1","kind":"module-graph","subject":"a","change":"unchanged","data":{"edges":[{"from":"a","to":"n3","change":"added"}]}},
    {"id":"F-2","kind":"module-graph","subject":"a","change":"added"},
    {"id":"F-3","kind":"module-graph","subject":"n3"},
    {"id":"F-4","kind":"module-graph","subject":"é"}])");
  const auto& g = doc["graphs"][0];
  std::vector<std::string> ids;
  for (const auto& n : g["nodes"]) ids.push_back(n["id"]);
  // The last subject has no slug. It is the fourth fact but the third node, and it gets n4: the
  // number counts facts, the dropped duplicate included.
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "n3", "n4"}));
  EXPECT_EQ(g["nodes"][0]["change"], "unchanged");
  EXPECT_EQ(compact(g["edges"]), R"([{"from":"a","to":"n3","change":"added"}])");
  // "n3" as a slug is taken first, so the subject without a slug at position 3 gets another id.
  const auto clash = skeleton_of("", R"([
    {"id":"F-1","kind":"module-graph","subject":"n2"},
    {"id":"F-2","kind":"module-graph","subject":"///"}])");
  EXPECT_EQ(clash["graphs"][0]["nodes"][0]["id"], "n2");
  // The second fact would fall back to n2, which the first holds as its slug, so a suffix is
  // added.
  EXPECT_EQ(clash["graphs"][0]["nodes"][1]["id"], "n2-1");
}

// With neither a path nor a subject to show, the node's id serves as label so that it is not
// blank.
TEST(SkeletonGraph, BlankSubjectGetsItsIdAsLabel) {
  const auto doc = skeleton_of("", R"([{"id":"F-1","kind":"module-graph","subject":"  ","data":{"path":" "}}])");
  EXPECT_EQ(compact(doc["graphs"][0]["nodes"][0]),
            R"~({"id":"n1","label":"n1","change":"modified","sub":"0 dépendant(s)"})~");
}

// A graph whose modules are all unchanged still settles the architecture domain: it reads
// "unchanged" with a reason and a source.
TEST(SkeletonGraph, AllUnchanged) {
  const auto doc = skeleton_of("", R"([{"id":"F-1","kind":"module-graph","subject":"a","change":"unchanged"}])");
  EXPECT_EQ(
      compact(doc["domains"]["architecture"]),
      R"({"status":"unchanged","reason":"Aucun module ni dépendance entre modules ne change.","prov":{"k":"calc","by":"vintrel","ref":"F-1"}})");
}

}  // namespace
