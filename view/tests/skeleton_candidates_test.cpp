#include <gtest/gtest.h>

#include "view/skeleton/doors.hpp"
#include "view/skeleton/doors/candidates.hpp"
#include "view/tests/doors_support.hpp"

using vintrel_test::compact;

namespace doors = vintrel_view::skeleton::doors;
using namespace vintrel_test;
using doors::Door;

namespace {

/// "side key w=weight [refs] label | kind | hint | path | table" per candidate.
std::vector<std::string> lines(const std::vector<Door>& list) {
  std::vector<std::string> out;
  for (const Door& d : list) {
    std::string refs;
    for (const auto& r : d.refs) refs += (refs.empty() ? "" : ",") + r;
    out.push_back(std::string(d.side) + " " + d.key + " w=" + std::to_string(d.weight) + " [" + refs + "] " + d.label +
                  " | " + d.kind + " | " + d.hint.value_or("-") + " | " + d.path.value_or("-") + " | " +
                  d.table.value_or("-"));
  }
  return out;
}

std::vector<std::string> api(std::string_view facts) {
  Change c(std::vector<FileDiff>{}, facts);
  std::vector<Door> list;
  doors::api_doors(list, c.of("api-contract"));
  return lines(list);
}

TEST(ApiDoors, OpenApiOperationsMergeBySlug) {
  EXPECT_EQ(
      api(R"([
    {"id":"F-a-1","kind":"api-contract","subject":"get  /users ","data":{"api":"openapi"},"source":{"path":"."}},
    {"id":"F-a-2","kind":"api-contract","subject":"GET /users","change":"removed","data":{"api":"openapi"},"source":{"path":"api.yaml"}}
  ])"),
      (std::vector<std::string>{"in openapi-get-users w=60 [F-a-1,F-a-2] Requête GET /users | endpoint · OpenAPI | "
                                "modifiée par la MR | api.yaml | -",
                                "out http-response w=60 [F-a-1,F-a-2] Réponse de l'API HTTP | réponse au client | - | "
                                "api.yaml | -"}));
}

TEST(ApiDoors, HintsAndWeightsOfOperations) {
  EXPECT_EQ(
      api(R"([
    {"id":"F-a-1","kind":"api-contract","subject":"Ping.call","change":"added","data":{"api":"grpc"}},
    {"id":"F-a-2","kind":"api-contract","subject":"Ping.stop","change":"removed","data":{"api":"grpc","breaking":true}},
    {"id":"F-a-3","kind":"api-contract","subject":"Ping","data":{"api":"grpc"}},
    {"id":"F-a-4","kind":"api-contract","subject":"pkg.","data":{"api":"grpc","heuristic":true}}
  ])"),
      (std::vector<std::string>{
          "in grpc-ping-call w=30 [F-a-1] Appel gRPC Ping.call | rpc · gRPC Ping | ajoutée par la MR | - | -",
          "in grpc-ping-stop w=90 [F-a-2] Appel gRPC Ping.stop | rpc · gRPC Ping | retirée par la MR · "
          "changement cassant | - | -",
          "out grpc-response w=90 [F-a-1,F-a-2,F-a-3,F-a-4] Réponse gRPC | réponse au client · gRPC | - | - | -"}));
}

TEST(ApiDoors, GraphqlFieldsTypesAndSchemaFiles) {
  EXPECT_EQ(api(R"([
    {"id":"F-a-1","kind":"api-contract","subject":"Mutation.createUser.input","data":{"api":"graphql"}},
    {"id":"F-a-2","kind":"api-contract","subject":"User.name","data":{"api":"graphql"}}
  ])"),
            (std::vector<std::string>{
                "in graphql-mutation-createuser w=40 [F-a-1] Mutation GraphQL createUser | endpoint · GraphQL "
                "Mutation.createUser | modifiée par la MR | - | -",
                "out graphql-response w=40 [F-a-1,F-a-2] Réponse GraphQL | réponse au client · GraphQL | types "
                "changés : User | - | -"}));
  // only type-level changes: one summary door
  EXPECT_EQ(api(R"([
    {"id":"F-a-1","kind":"api-contract","subject":"User","data":{"api":"graphql"}},
    {"id":"F-a-2","kind":"api-contract","subject":"Post","data":{"api":"graphql"}},
    {"id":"F-a-3","kind":"api-contract","subject":"schema.graphql","data":{"api":"graphql","type":"SCHEMA_FILE_CHANGED"}}
  ])"),
            (std::vector<std::string>{
                "in graphql-api w=40 [F-a-1,F-a-2,F-a-3] Requêtes GraphQL | endpoint · schéma GraphQL | éléments "
                "changés : User, Post, schema | - | -",
                "out graphql-response w=40 [F-a-1,F-a-2,F-a-3] Réponse GraphQL | réponse au client · GraphQL | types "
                "changés : User, Post, schema | - | -"}));
}

// Four operations give four doors; five give one summary door.
TEST(ApiDoors, SummaryFromFiveOperations) {
  auto facts = [](int n) {
    std::string s = "[";
    for (int i = 0; i < n; ++i) {
      s += std::string(i ? "," : "") + R"({"id":"F-a-)" + std::to_string(i) +
           R"(","kind":"api-contract","subject":"POST /)" + std::string(1, char('a' + i)) +
           R"(","data":{"api":"openapi"}})";
    }
    return s + "]";
  };
  EXPECT_EQ(api(facts(4)).size(), 5u);
  auto five = api(facts(5));
  ASSERT_EQ(five.size(), 2u);
  EXPECT_EQ(five[0],
            "in openapi-api w=40 [F-a-0,F-a-1,F-a-2,F-a-3,F-a-4] Requêtes de l'API HTTP | endpoint · OpenAPI | "
            "5 opérations changées : /a, /b, /c… | - | -");
}

TEST(ApiDoors, PublicMembersAndOtherApis) {
  EXPECT_EQ(api(R"([
    {"id":"F-a-1","kind":"api-contract","subject":"parse","data":{"api":"public-members"}},
    {"id":"F-a-2","kind":"api-contract","subject":"orders","data":{}},
    {"id":"F-a-3","kind":"api-contract","subject":"a/b","data":{}}
  ])"),
            (std::vector<std::string>{
                "in api-orders w=40 [F-a-2] Requête orders | endpoint · api | modifiée par la MR | - | -",
                "out api-response w=40 [F-a-2,F-a-3] Réponse de l'API HTTP | réponse au client | - | - | -",
                "in public-members-parse w=40 [F-a-1] Appel de parse | API publique · API publique | modifiée "
                "par la MR | - | -",
                "out public-members-response w=40 [F-a-1] Valeur rendue à l'appelant | valeur de retour | - | - | -"}));
}

std::vector<std::string> routes(std::string_view facts) {
  Change c(std::vector<FileDiff>{}, facts);
  std::vector<Door> list;
  doors::route_doors(list, c.of("route"));
  doors::api_doors(list, c.of("api-contract"));
  return lines(list);
}

TEST(RouteDoors, PagesLayoutsErrorsAndApiRoutes) {
  EXPECT_EQ(routes(R"j([
    {"id":"F-r-1","kind":"route","subject":"/users","change":"removed","severityHint":"dangerous","data":{"router":"next-app","files":[],"baseFiles":["app/users/page.tsx"]}},
    {"id":"F-r-2","kind":"route","subject":"/settings","change":"added","data":{"router":"expo-router","files":["app/settings.tsx"]}},
    {"id":"F-r-3","kind":"route","subject":"/(tabs)","data":{"type":"layout"}},
    {"id":"F-r-4","kind":"route","subject":"/oops","data":{"type":"error","router":"nuxt"}},
    {"id":"F-r-5","kind":"route","subject":"/missing","data":{"type":"not-found","router":"sveltekit"}},
    {"id":"F-r-6","kind":"route","subject":"/api/a","change":"added","data":{"type":"api"}},
    {"id":"F-r-7","kind":"route","subject":"/api/b","data":{"type":"api","files":["app/api/b.ts"]}},
    {"id":"F-a-1","kind":"api-contract","subject":"DELETE /x","change":"removed","data":{"api":"openapi","breaking":true}}
  ])j"),
            (std::vector<std::string>{
                "in page-users w=90 [F-r-1] Visite de /users | page · Next.js (app) | route retirée par la MR : "
                "n'est plus atteignable | app/users/page.tsx | -",
                "out screen-users w=90 [F-r-1] Écran /users | écran affiché | - | app/users/page.tsx | -",
                "in page-settings w=30 [F-r-2] Arrivée sur /settings | navigation · expo-router | route ajoutée "
                "par la MR | app/settings.tsx | -",
                "out screen-settings w=30 [F-r-2] Écran /settings | écran affiché | - | app/settings.tsx | -",
                "in layout-tabs w=40 [F-r-3] Visite des pages sous /(tabs) | mise en page · routeur | mise en "
                "page modifiée par la MR | - | -",
                "out screen-error-oops w=40 [F-r-4] Écran d'erreur /oops | écran affiché | - | - | -",
                "in unknown-missing w=40 [F-r-5] Adresse inconnue | page introuvable · SvelteKit | page "
                "introuvable modifiée par la MR | - | -",
                "out screen-not-found-missing w=40 [F-r-5] Écran page introuvable | écran affiché | - | - | -",
                "in api-api-a w=30 [F-r-6] Requête /api/a | endpoint · route API (routeur) | route ajoutée par la "
                "MR | - | -",
                // the API routes and the OpenAPI operation share one response door
                "out http-response w=90 [F-r-6,F-r-7,F-a-1] Réponse de l'API HTTP | réponse au client | - | "
                "app/api/b.ts | -",
                "in api-api-b w=40 [F-r-7] Requête /api/b | endpoint · route API (routeur) | route modifiée par "
                "la MR | app/api/b.ts | -",
                "in openapi-delete-x w=90 [F-a-1] Requête DELETE /x | endpoint · OpenAPI | retirée par la MR · "
                "changement cassant | - | -",
            }));
}

TEST(RouteDoors, LongSubjectIsClippedBeforeTheSlug) {
  std::string subject = "/" + std::string(100, 'a');
  auto got = routes(R"([{"id":"F-r-1","kind":"route","subject":")" + subject + R"("}])");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].substr(0, 3 + 5 + 44 + 1), "in page-" + std::string(44, 'a') + " ");
  EXPECT_NE(got[0].find("Visite de /" + std::string(88, 'a') + "…"), std::string::npos);
}

std::vector<std::string> table_lines(std::string_view facts) {
  Change c(std::vector<FileDiff>{}, facts);
  std::vector<Door> list;
  doors::table_doors(list, doors::tables(c.of("data-schema")));
  return lines(list);
}

TEST(TableDoors, ClassesWeightsAndHints) {
  EXPECT_EQ(table_lines(R"([
    {"id":"F-s-1","kind":"data-schema","subject":"m/1.sql","tool":"  ","data":{"operations":[
      {"op":"AddColumn","table":"users"},{"op":"CreateTable","name":"orders"},{"op":"AddIndex","name":"ix"},
      {"op":"CreateTable","name":"tmp"},{"op":"DropTable","name":"tmp"},
      {"op":"CreateTable","name":"carts"},{"op":"DropColumn","table":"carts"},
      {"op":"AddColumn","table":"   "}]}},
    {"id":"F-s-2","kind":"data-schema","subject":"m/2.sql","tool":"sql-reader","data":{"operations":[
      {"op":"AddColumn","table":"users"},{"op":"AddIndex","table":"users"},{"op":"AlterColumn","table":"users"},
      {"op":"RenameColumn","table":"users"}]}},
    {"id":"F-u-1","kind":"data-schema","subject":"src/db.ts","data":{"use":true,"operations":[{"op":"DropTable","name":"users"}]}}
  ])"),
            (std::vector<std::string>{
                "out table-tmp w=75 [F-s-1] Table tmp | écriture en base · CreateTable, DropTable | - | - | tmp",
                "in rows-users w=60 [F-s-1,F-s-2] Lignes déjà en base de users | lignes de table · migrées une fois "
                "| la MR y applique AddColumn, AddIndex, AlterColumn… | - | users",
                "out table-users w=60 [F-s-1,F-s-2] Table users | écriture en base · AddColumn, AddIndex, "
                "AlterColumn… | - | - | users",
                "out table-carts w=60 [F-s-1] Table carts | écriture en base · CreateTable, DropColumn | - | - | carts",
                "out table-orders w=30 [F-s-1] Table orders | écriture en base · CreateTable | - | - | orders"}));
}

TEST(TableDoors, FourTablesAtMost) {
  std::string facts = R"([{"id":"F-s-1","kind":"data-schema","subject":"m.sql","data":{"operations":[)";
  for (char t : std::string("edcba"))
    facts += std::string(t == 'e' ? "" : ",") + R"({"op":"AddColumn","table":"t_)" + t + R"("})";
  facts += "]}}]";
  Change c(std::vector<FileDiff>{}, facts);
  auto list = doors::tables(c.of("data-schema"));
  std::vector<std::string> names;
  for (const auto& [n, t] : list) names.push_back(n);
  EXPECT_EQ(names, (std::vector<std::string>{"t_a", "t_b", "t_c", "t_d"}));
}

std::vector<std::string> file_lines(std::vector<FileDiff> files, std::string_view facts) {
  Change c(std::move(files), facts);
  std::vector<Door> list;
  doors::migrations_door(list, c.of("data-schema"));
  doors::file_doors(list, c.inputs());
  doors::capture_doors(list, c.of("visual"));
  doors::external_doors(list, c.of("dependency"));
  return lines(list);
}

TEST(FileDoors, MigrationsCommandsTasks) {
  EXPECT_EQ(
      file_lines({changed("db/migrations/20240101_add_users.sql", DiffStatus::Added, 12),
                  changed("scripts/seed.sh", DiffStatus::Deleted, 0, 1000),
                  changed("scripts/seed.test.sh", DiffStatus::Added, 3), changed("bin/gen.js", DiffStatus::Modified, 3),
                  changed("app/jobs/cleanup.rb", DiffStatus::Added, 150),
                  with_lines("deploy/cron.yaml", {" spec:", "+  - schedule:"})},
                 R"([
    {"id":"F-s-1","kind":"data-schema","subject":"db/migrations/20240101_add_users.sql","change":"added","tool":"sql"},
    {"id":"F-s-2","kind":"data-schema","subject":"db/Migrations/0002_add_users.sql","change":"added"},
    {"id":"F-s-3","kind":"data-schema","subject":"db/migrations/0003_old.sql","change":"modified"},
    {"id":"F-d-1","kind":"diff-composition","subject":"bin/gen.js","data":{"category":"generated"}},
    {"id":"F-d-2","kind":"diff-composition","subject":"scripts/seed.sh","data":{"category":"code"}},
    {"id":"F-d-3","kind":"diff-composition","subject":"scripts/seed.sh","data":{"category":"code"}}
  ])"),
      (std::vector<std::string>{
          "in migrations-run w=32 [F-s-1,F-s-2] Exécution des migrations | déploiement · 1 migration(s) | "
          "add_users | db/migrations/20240101_add_users.sql | -",
          "in cmd-scripts-seed-sh w=44 [F-d-3] Commande seed | commande · scripts/seed.sh | retiré par la MR "
          "| scripts/seed.sh | -",
          "in job-app-jobs-cleanup-rb w=23 [] Tâche cleanup | tâche de fond · app/jobs/cleanup.rb | ajouté "
          "par la MR | app/jobs/cleanup.rb | -",
          "in job-deploy-cron-yaml w=28 [] Tâche planifiée cron | tâche planifiée · deploy/cron.yaml | "
          "modifié par la MR | deploy/cron.yaml | -"}));
}

TEST(FileDoors, WhatRunsAsAMigration) {
  EXPECT_EQ(file_lines({changed("app/alembic/versions/9c0a54914c78_add_max_length.py", DiffStatus::Added, 69)},
                       R"([{"id":"F-s-1","kind":"data-schema","change":"added","tool":"alembic",
                            "subject":"app/alembic/versions/9c0a54914c78_add_max_length.py"}])"),
            (std::vector<std::string>{"in migrations-run w=32 [F-s-1] Exécution des migrations | déploiement · 1 "
                                      "migration(s) | add_max_length | "
                                      "app/alembic/versions/9c0a54914c78_add_max_length.py | -"}))
      << "an added Alembic migration gave no door for its run";
  EXPECT_EQ(file_lines({changed("lib/db/migrations/meta/_journal.json", DiffStatus::Added, 13)},
                       R"([{"id":"F-s-1","kind":"data-schema","change":"added",
                            "subject":"lib/db/migrations/meta/_journal.json"}])"),
            std::vector<std::string>{})
      << "the journal Drizzle keeps beside its migrations was run as a migration";
}

TEST(FileDoors, FourCommandsMakeOneDoor) {
  auto got =
      file_lines({changed("scripts/a.sh", DiffStatus::Modified, 5), changed("scripts/b.sh", DiffStatus::Modified, 9),
                  changed("scripts/c.sh", DiffStatus::Modified, 9), changed("scripts/d.sh", DiffStatus::Modified, 1)},
                 R"([{"id":"F-d-1","kind":"diff-composition","subject":"scripts/a.sh"},
                            {"id":"F-d-2","kind":"diff-composition","subject":"scripts/d.sh"}])");
  EXPECT_EQ(got, (std::vector<std::string>{
                     "in commands w=28 [F-d-1,F-d-2] Commandes et scripts | commande · 4 fichiers | a.sh, b.sh, "
                     "c.sh… | scripts/c.sh | -"}));
}

TEST(FileDoors, CapturesAndExternalCalls) {
  EXPECT_EQ(file_lines({}, R"([
    {"id":"F-v-1","kind":"visual","subject":"home.png","data":{"title":"  ","screen":"Home","diffRatio":0}},
    {"id":"F-v-2","kind":"visual","subject":"cart.png","data":{"title":"Panier","diffRatio":0.2}},
    {"id":"F-v-3","kind":"visual","subject":"home-2.png","change":"added","data":{"screen":"Home"}},
    {"id":"F-p-1","kind":"dependency","subject":"axios","change":"added","tool":"npm"},
    {"id":"F-p-2","kind":"dependency","subject":"got","change":"removed"},
    {"id":"F-p-3","kind":"dependency","subject":"stripe","change":"added","data":{"lockfile":true}},
    {"id":"F-p-4","kind":"dependency","subject":"stripe","change":"modified"},
    {"id":"F-p-5","kind":"dependency","subject":"github.com/aws/aws-sdk-go-v2/service/s3","change":"added"}
  ])"),
            (std::vector<std::string>{
                "out screen-home w=45 [F-v-1,F-v-3] Écran home.png | écran affiché · capture | - | - | -",
                "out screen-panier w=45 [F-v-2] Écran Panier | écran affiché · capture | - | - | -",
                "out ext-appels-http-sortants w=40 [F-p-1,F-p-2] Appels HTTP sortants | appel externe · axios | "
                "axios ajouté par la MR | - | -",
                "out ext-aws-s3 w=35 [F-p-5] AWS S3 | appel externe · github.com/aws/aws-sdk-go-v2/service/s3 | "
                "github.com/aws/aws-sdk-go-v2/service/s3 ajouté par la MR | - | -"}));
}

}  // namespace

namespace {

doors::DoorsMap map_of(std::vector<FileDiff> files, std::string_view facts) {
  Change c(std::move(files), facts);
  return doors::doors_map(c.inputs());
}

// Without an entry door nothing is written, whatever else was found.
TEST(DoorsMap, GateNeedsAnEntryDoor) {
  struct Case {
    std::string what;
    std::string facts;
  };
  std::vector<Case> cases = {
      {"only a screen capture", R"([{"id":"F-v-1","kind":"visual","subject":"home","change":"added"}])"},
      {"only a created table",
       R"([{"id":"F-s-1","kind":"data-schema","subject":"db/schema.sql","data":{"operations":[{"op":"CreateTable","name":"t"}]}}])"},
      {"only an external call", R"([{"id":"F-p-1","kind":"dependency","subject":"axios","change":"added"}])"},
  };
  for (const auto& c : cases) {
    auto m = map_of({changed("src/app.ts")}, c.facts);
    EXPECT_TRUE(m.subjects.empty() && m.doors.empty() && m.boxes.empty()) << c.what;
  }
  auto m = map_of({changed("src/app.ts")}, R"([{"id":"F-r-1","kind":"route","subject":"/"}])");
  EXPECT_EQ(m.doors.size(), 2u);
  EXPECT_EQ(m.subjects.size(), 1u);
}

TEST(DoorsMap, DoorObjectsSubjectsAndIds) {
  auto m =
      map_of({changed("src/app/page.tsx", DiffStatus::Added, 3), changed("db/schema.sql", DiffStatus::Modified, 2)},
             R"([
    {"id":"F-r-1","kind":"route","subject":"/","tool":" next ","data":{"files":["src/app/page.tsx"]}},
    {"id":"F-s-1","kind":"data-schema","subject":"db/schema.sql","data":{"operations":[{"op":"AddColumn","table":"users"}]}}
  ])");
  EXPECT_EQ(
      compact(m.subjects),
      R"([{"id":"s-calc-src-app-page","label":"Écran /","kind":"screen","path":"src/app/page.tsx","layer":"src/app","change":"added","computed":true},)"
      R"({"id":"s-calc-db-schema","label":"schema","kind":"module","path":"db/schema.sql","layer":"db","change":"modified","computed":true},)"
      R"({"id":"s-calc-table-users","label":"Table users","kind":"table","layer":"Données","change":"modified","computed":true}])");
  EXPECT_EQ(compact(m.boxes),
            R"([{"id":"bx-calc-src-app","label":"src/app","subjects":["s-calc-src-app-page"],"computed":true},)"
            R"({"id":"bx-calc-db","label":"db","subjects":["s-calc-db-schema"],"computed":true},)"
            R"({"id":"bx-calc-tables","label":"Tables en base","subjects":["s-calc-table-users"],"computed":true}])");
  EXPECT_EQ(
      compact(m.doors),
      R"([{"id":"d-calc-in-rows-users","side":"in","label":"Lignes déjà en base de users","kind":"lignes de table · migrées une fois","prov":{"k":"calc","by":"vintrel","ref":"F-s-1"},"computed":true,"subject":"s-calc-table-users","hint":"la MR y applique AddColumn"},)"
      R"({"id":"d-calc-in-page-x","side":"in","label":"Visite de /","kind":"page · routeur","prov":{"k":"calc","by":"next","ref":"F-r-1"},"computed":true,"subject":"s-calc-src-app-page","hint":"route modifiée par la MR"},)"
      R"({"id":"d-calc-out-table-users","side":"out","label":"Table users","kind":"écriture en base · AddColumn","prov":{"k":"calc","by":"vintrel","ref":"F-s-1"},"computed":true,"subject":"s-calc-table-users"},)"
      R"({"id":"d-calc-out-screen-x","side":"out","label":"Écran /","kind":"écran affiché","prov":{"k":"calc","by":"next","ref":"F-r-1"},"computed":true,"subject":"s-calc-src-app-page"}])");
}

TEST(DoorsMap, BlankHintIsLeftOut) {
  // a migration file without a name: the migrations door's hint is blank
  auto m = map_of({}, R"([{"id":"F-s-1","kind":"data-schema","subject":"db/migrations/.sql","change":"added"}])");
  ASSERT_EQ(m.doors.size(), 1u);
  EXPECT_EQ(m.doors[0]["id"], "d-calc-in-migrations-run");
  EXPECT_FALSE(m.doors[0].contains("hint"));
  auto c = map_of({changed("scripts/x.sh", DiffStatus::Modified, 1)}, "[]");
  ASSERT_EQ(c.doors.size(), 1u);
  EXPECT_EQ(c.doors[0]["hint"], "modifié par la MR");
  EXPECT_EQ(c.doors[0]["subject"], "s-calc-scripts-x");
}

}  // namespace
