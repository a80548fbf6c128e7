// Computed changes: the fact-based candidates, the code areas, the limit of twelve and the
// provenance of each change.
#include <gtest/gtest.h>

#include "view/skeleton/changes.hpp"
#include "view/tests/skeleton_support.hpp"

namespace sk = vintrel_view::skeleton;
using namespace sk::testing;

namespace {

std::vector<std::string> texts(const sk::Value& doc) {
  std::vector<std::string> out;
  if (!doc.contains("changes")) return out;
  for (const auto& c : doc["changes"]) out.push_back(c["text"]);
  return out;
}

TEST(SkeletonChanges, NothingToSay) { EXPECT_FALSE(skeleton_of("", "[]").contains("changes")); }

TEST(SkeletonChanges, ListText) {
  using sk::changes::list_text;
  EXPECT_EQ(list_text({}), "");
  EXPECT_EQ(list_text({"a", "b", "c"}), "a, b, c");
  EXPECT_EQ(list_text({"a", "b", "c", "d", "e"}), "a, b, c et 2 autre(s)");
}

TEST(SkeletonChanges, FactCandidates) {
  struct Case {
    const char* name;
    const char* facts;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"api verbs and breaking",
       R"([{"id":"F-a1","kind":"api-contract","subject":"A","change":"removed","data":{"breaking":true}},
           {"id":"F-a2","kind":"api-contract","subject":"B","change":"added"}])",
       {"Change le contrat d'API : retire A, ajoute B (1 changement(s) cassant(s))"}},
      {"api list",
       R"([{"id":"1","kind":"api-contract","subject":"A"},{"id":"2","kind":"api-contract","subject":"B"},
           {"id":"3","kind":"api-contract","subject":"C"},{"id":"4","kind":"api-contract","subject":"D"},
           {"id":"5","kind":"api-contract","subject":"E"}])",
       {"Change le contrat d'API : modifie A, B, C et 2 autre(s)"}},
      {"migrations",
       R"([{"id":"F-d1","kind":"data-schema","subject":"db/migrations/20240101120000_AddInvoice.sql","change":"added"},
           {"id":"F-d2","kind":"data-schema","subject":"db/migrations/20240102_AddUser.sql","data":{"added":3,"deleted":1}},
           {"id":"F-d3","kind":"data-schema","subject":"prisma/schema.prisma","data":{"models":[
              {"kind":"table","name":"users","change":"added"},{"kind":"table","name":"a","change":"removed"},
              {"kind":"table","name":"b","change":"removed"},{"kind":"user","name":"User","change":"modified"}]}},
           {"id":"F-d4","kind":"data-schema","subject":"db/migrations/20240103_AddUser.sql"},
           {"id":"F-d5","kind":"data-schema","subject":"db/schema.sql","change":"removed"}])",
       {"Ajoute la migration AddInvoice", "Modifie la migration AddUser (+3 −1)",
        "Ajoute table users ; supprime table a, table b ; modifie User (schema.prisma)",
        "Supprime le fichier de schéma schema.sql"}},
      {"an Alembic migration",
       R"([{"id":"F-d1","kind":"data-schema","change":"added",
            "subject":"backend/app/alembic/versions/fe56fa70289e_add_created_at_to_user_and_item.py"}])",
       {"Ajoute la migration add_created_at_to_user_and_item"}},
      {"routes",
       R"([{"id":"F-r1","kind":"route","subject":"/home","change":"added"},
           {"id":"F-r2","kind":"route","subject":"/old","change":"removed"},
           {"id":"F-r3","kind":"route","subject":"/x","change":"moved"}])",
       {"Routes : ajoute /home, retire /old, modifie /x"}},
      {"tests",
       R"([{"id":"1","kind":"test-change","subject":"s1","change":"removed","data":{"name":"login","stateAfter":"skipped"}},
           {"id":"2","kind":"test-change","subject":"logout","change":"removed"},
           {"id":"3","kind":"test-change","subject":"s3","data":{"name":"refresh","stateAfter":"only"}},
           {"id":"4","kind":"test-change","subject":"expiry","data":{"assertionsRemoved":2}},
           {"id":"5","kind":"test-change","subject":"fine","change":"added"}])",
       {"Supprime 2 tests, désactive 1 test, retire des assertions de 1 test : login, logout, refresh et 1 autre(s)"}},
      {"tests failing, and a key the collector does not write",
       R"([{"id":"1","kind":"test-change","subject":"ttl","data":{"name":"ttl","assertionsWeakened":1}},
           {"id":"2","kind":"test-change","subject":"known","data":{"name":"known","stateAfter":"xfail"}}])",
       {"Désactive 1 test : known"}},
      {"dependencies",
       R"([{"id":"1","kind":"dependency","subject":"react","change":"added","data":{"manifest":"package.json"}},
           {"id":"2","kind":"dependency","subject":"lodash","change":"modified","data":{"manifest":"web/package.json"}},
           {"id":"3","kind":"dependency","subject":"yarn.lock","data":{"lockfile":true}}])",
       {"Dépendances : ajoute react, met à jour lodash (package.json, web/package.json)"}},
      {"lockfiles only", R"([{"id":"3","kind":"dependency","subject":"yarn.lock","data":{"lockfile":true}}])", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(texts(skeleton_of("", c.facts)), c.expected) << c.name;
}

TEST(SkeletonChanges, SevenMigrations) {
  std::string facts = "[";
  for (int i = 1; i <= 7; ++i)
    facts += std::string(i > 1 ? "," : "") + R"({"id":"F-d)" + std::to_string(i) +
             R"(","kind":"data-schema","change":"added","subject":"db/migrations/00)" + std::to_string(i) + R"(_m)" +
             std::to_string(i) + R"(.sql"})";
  facts += R"(,{"id":"F-dup","kind":"data-schema","subject":"other/migrations/001_m1.sql"}])";
  const auto doc = skeleton_of("", facts);
  const auto t = texts(doc);
  ASSERT_EQ(t.size(), 6u);
  EXPECT_EQ(t[0], "Ajoute la migration m1");
  EXPECT_EQ(t[5], "Touche aussi 2 autre(s) migration(s) ou fichier(s) de schéma");
  EXPECT_EQ(compact(doc["changes"][5]["prov"]), R"({"k":"calc","by":"vintrel","ref":"F-d6","refs":["F-d7"]})");
}

TEST(SkeletonChanges, ValueKeysLocationsAndReadBack) {
  const std::string diff = modified_file_diff("api/openapi.yaml", 1, 2) + added_file_diff("package.json", {"{}"});
  const auto doc = skeleton_of(diff, R"([
    {"id":"F-a","kind":"api-contract","subject":"GET /x","tool":"oasdiff","source":{"path":"api/openapi.yaml","line":99}},
    {"id":"F-dep","kind":"dependency","subject":"react","change":"added","data":{"manifest":"package.json"}}])");
  ASSERT_EQ(doc["changes"].size(), 2u);
  // Line 99 is not shown: the first change of the file stands for it.
  EXPECT_EQ(
      compact(doc["changes"][0]),
      R"({"id":"ch-1","text":"Change le contrat d'API : modifie GET /x","asked":false,"verdict":"unknown","computed":true,"prov":{"k":"calc","by":"oasdiff","ref":"F-a"},"at":{"path":"api/openapi.yaml","line":2}})");
  EXPECT_EQ(compact(doc["changes"][1]["at"]), R"({"path":"package.json","line":1})");
  EXPECT_TRUE(reads_back(doc));
}

TEST(SkeletonChanges, FirstChangeLoc) {
  auto files = vintrel_core::diff::parse(
      "diff --git a/gone.ts b/gone.ts\ndeleted file mode 100644\nindex 1111111..0000000\n--- a/gone.ts\n"
      "+++ /dev/null\n@@ -1,2 +0,0 @@\n-a\n-b\n" +
      modified_file_diff("m.ts", 2, 0));
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(compact(*sk::changes::first_change_loc(files[0])), R"({"path":"gone.ts","line":1,"side":"base"})");
  EXPECT_EQ(compact(*sk::changes::first_change_loc(files[1])), R"({"path":"m.ts","line":2,"side":"base"})");
}

TEST(SkeletonChanges, CodeAreas) {
  struct Case {
    const char* name;
    std::string diff;
    std::vector<std::string> expected;
  };
  std::string nine;
  for (int i = 0; i < 7; ++i) nine += modified_file_diff("src/api/f" + std::to_string(i) + ".ts", 0, 1);
  nine += modified_file_diff("root1.ts", 0, 1) + modified_file_diff("root2.ts", 0, 1);
  std::string seven;
  for (int i = 0; i < 7; ++i) seven += modified_file_diff("s/u" + std::to_string(i) + ".ts", 0, 7 - i);
  const Case cases[] = {
      {"unit with tests",
       modified_file_diff("src/auth/token.ts", 3, 12) +
           added_file_diff("test/auth/token.test.ts", std::vector<std::string>(30, "t")),
       {"Modifie token et ses tests (+42 −3)"}},
      {"tests only", modified_file_diff("test/foo.test.ts", 0, 5), {"Modifie les tests de foo (+5 −0)"}},
      {"tests only added",
       added_file_diff("test/foo.test.ts", {"1", "2", "3", "4", "5"}),
       {"Ajoute les tests de foo (+5 −0)"}},
      {"same name",
       modified_file_diff("a/index.ts", 0, 1) + modified_file_diff("b/index.ts", 1, 2),
       {"Modifie index (2 fichiers, +3 −1)"}},
      {"folders",
       nine,
       {"Modifie le dossier src/api (7 fichiers, +7 −0)",
        "Modifie les fichiers à la racine du dépôt (2 fichiers, +2 −0)"}},
      {"rest",
       seven,
       {"Modifie u0 (+7 −0)", "Modifie u1 (+6 −0)", "Modifie u2 (+5 −0)", "Modifie u3 (+4 −0)", "Modifie u4 (+3 −0)",
        "Modifie u5 (+2 −0)", "Modifie aussi 1 autre fichier (+1 −0)"}},
      {"equal weights by key",
       modified_file_diff("beta.ts", 0, 1) + modified_file_diff("alpha.ts", 0, 1),
       {"Modifie alpha (+1 −0)", "Modifie beta (+1 −0)"}},
      {"config and docs",
       modified_file_diff("docs/guide.md", 0, 1) + modified_file_diff("README.md", 0, 2) +
           modified_file_diff("a.yml", 0, 1) + modified_file_diff("b.json", 0, 1) + modified_file_diff("c.toml", 0, 1) +
           modified_file_diff(".eslintrc", 0, 1) + modified_file_diff("Makefile", 0, 1) +
           modified_file_diff("yarn.lock", 0, 9) + modified_file_diff("gen/x.ts", 0, 9),
       {"Modifie la configuration : a.yml, b.json, c.toml et 2 autre(s) (+5 −0)",
        "Modifie la documentation : guide.md, README.md (+3 −0)"}},
  };
  for (const auto& c : cases) EXPECT_EQ(texts(skeleton_of(c.diff, "")), c.expected) << c.name;
}

TEST(SkeletonChanges, AreaProvenanceAndCoveredFiles) {
  const std::string diff = modified_file_diff("src/a.ts", 0, 2) + modified_file_diff("routes/page.tsx", 0, 1) +
                           modified_file_diff("package.json", 0, 1);
  const auto doc = skeleton_of(diff, R"([
    {"id":"F-dc-0","kind":"diff-composition","subject":"elsewhere.ts","data":{"category":"code"}},
    {"id":"F-dc-1","kind":"diff-composition","subject":"src/a.ts","data":{"category":"code"}},
    {"id":"F-dc-2","kind":"diff-composition","subject":"src/a.ts","data":{"category":"code"}},
    {"id":"F-r","kind":"route","subject":"/page","data":{"files":["routes/page.tsx"]}},
    {"id":"F-d","kind":"dependency","subject":"x","data":{"manifest":"package.json"}}])");
  const auto t = texts(doc);
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[2], "Modifie a (+2 −0)");
  // The last composition fact of the file is cited.
  EXPECT_EQ(compact(doc["changes"][2]["prov"]), R"({"k":"calc","by":"git diff","ref":"F-dc-2"})");
}

// Among several composition facts of one file, interleaved with other files' facts, the first
// gives its category and the last is cited.
TEST(SkeletonChanges, FirstCompositionFactCategorisesLastIsCited) {
  struct Case {
    const char* name;
    const char* facts;
    const char* text;
    const char* prov;
  };
  const Case cases[] = {
      {"docs first",
       R"([{"id":"F-1","kind":"diff-composition","subject":"src/a.ts","data":{"category":"docs"}},
           {"id":"F-2","kind":"diff-composition","subject":"src/b.ts","data":{"category":"code"}},
           {"id":"F-3","kind":"diff-composition","subject":"src/a.ts","data":{"category":"code"}}])",
       "Modifie la documentation : a.ts (+2 −0)", R"({"k":"calc","by":"git diff","ref":"F-3"})"},
      {"first without a category: the classifier's",
       R"([{"id":"F-1","kind":"diff-composition","subject":"src/a.ts","data":{}},
           {"id":"F-2","kind":"diff-composition","subject":"src/a.ts","data":{"category":"docs"}}])",
       "Modifie a (+2 −0)", R"({"k":"calc","by":"git diff","ref":"F-2"})"},
      {"another kind with the same subject is not a composition fact",
       R"([{"id":"F-1","kind":"zone","subject":"src/a.ts","data":{"zone":"default"}},
           {"id":"F-2","kind":"diff-composition","subject":"src/a.ts","data":{"category":"code"}},
           {"id":"F-3","kind":"zone","subject":"src/a.ts","data":{"zone":"default"}}])",
       "Modifie a (+2 −0)", R"({"k":"calc","by":"git diff","ref":"F-2"})"},
  };
  for (const auto& c : cases) {
    const auto doc = skeleton_of(modified_file_diff("src/a.ts", 0, 2), c.facts);
    ASSERT_TRUE(doc.contains("changes")) << c.name;
    EXPECT_EQ(doc["changes"][0]["text"], c.text) << c.name;
    EXPECT_EQ(compact(doc["changes"][0]["prov"]), c.prov) << c.name;
  }
}

TEST(SkeletonChanges, AChangeWithoutFactsCitesNoFactOfAnotherFile) {
  const auto doc = skeleton_of(modified_file_diff("src/a.ts", 0, 2), R"([
    {"id":"F-dc-1","kind":"diff-composition","subject":"other.ts","data":{"category":"code"}}])");
  EXPECT_EQ(compact(doc["changes"][0]["prov"]), R"({"k":"calc","by":"git diff"})");
}

TEST(SkeletonChanges, RefsLoseConsecutiveDuplicatesAndStopAtTwenty) {
  std::string facts =
      R"([{"id":"F-a","kind":"api-contract","subject":"A"},{"id":"F-a","kind":"api-contract","subject":"A"},{"id":"F-b","kind":"api-contract","subject":"B"}])";
  EXPECT_EQ(compact(skeleton_of("", facts)["changes"][0]["prov"]),
            R"({"k":"calc","by":"vintrel","ref":"F-a","refs":["F-b"]})");
  facts = "[";
  for (int i = 0; i < 25; ++i)
    facts += std::string(i ? "," : "") + R"({"id":"F-)" + std::to_string(i) + R"(","kind":"route","subject":"/r"})";
  facts += "]";
  const auto prov = skeleton_of("", facts)["changes"][0]["prov"];
  EXPECT_EQ(prov["ref"], "F-0");
  EXPECT_EQ(prov["refs"].size(), 20u);
}

TEST(SkeletonChanges, AtMostTwelve) {
  std::string diff;
  for (int i = 0; i < 8; ++i) diff += modified_file_diff("u" + std::to_string(i) + ".ts", 0, 1);
  std::string facts = "[";
  for (int i = 0; i < 7; ++i)
    facts += std::string(i ? "," : "") + R"({"id":"F-)" + std::to_string(i) + R"(","kind":"data-schema","subject":"s)" +
             std::to_string(i) + R"(.prisma"})";
  facts += "]";
  const auto doc = skeleton_of(diff, facts);
  ASSERT_EQ(doc["changes"].size(), 12u);
  EXPECT_EQ(doc["changes"][11]["id"], "ch-12");
}

}  // namespace
