/*
 * Feeds small JSON facts and diffs to the builders that turn routes, API contracts, resources and
 * places in code into grouped items, then compares the results with expected text. A Change parses
 * the facts and hands them out by kind; the builders return or fill a list of entries, which are
 * flattened to one line each so that group, order and item content are checked together. Places
 * take a second path: they are read from JSON first, then matched against the diff to settle their
 * names and locations.
 */
#include <gtest/gtest.h>

#include <set>

#include "view/skeleton/doors.hpp"
#include "view/skeleton/entities.hpp"
#include "view/tests/doors_support.hpp"

namespace doors = vintrel_view::skeleton::doors;
namespace entities = vintrel_view::skeleton::entities;
using namespace vintrel_test;
using vintrel_core::json::to_compact;

namespace {

/// "key | label | kind | item" per entry, the item without its provenance.
std::vector<std::string> lines(std::vector<entities::Entry> entries) {
  std::vector<std::string> out;
  for (auto& e : entries) {
    Value item = entities::written(e.item);
    // Provenance is dropped so that the expected lines hold just what the builder decides for the
    // item. An erased key also keeps these tests from breaking when the provenance wording
    // changes.
    item.erase("prov");
    out.push_back(e.group_key + " | " + e.group_label + " | " + e.group_kind.value_or("-") + " | " + to_compact(item));
  }
  return out;
}

std::vector<std::string> routes(std::string_view facts) {
  Change c(std::vector<FileDiff>{}, facts);
  std::set<std::string> roots;
  // Roots are gathered over all route facts before any item is built, because the group label
  // depends on how many there are: one root gives "Routes", two give "Routes · apps/web" and so
  // on. A fact without a root adds nothing to the set.
  for (const auto* f : c.of("route")) {
    if (auto r = f->text("root")) roots.emplace(*r);
  }
  return lines(doors::route_items(c.of("route"), roots));
}

// An implicit sitemap has no file, so the side where it exists reads "servie par le routeur":
// after when added, before when removed. For /home the file path is trimmed and the differing
// groups and the deep link go into the note. /same shows what is left out: equal groups, an empty
// file list and a deep link that is not a string. The change "moved" is written as "modified", and
// /m gets no group note although its groups differ.
TEST(RouteItems, GroupsBeforeAfterAndNotes) {
  EXPECT_EQ(
      routes(R"j([
    {"id":"F-r-1","kind":"route","subject":"/sitemap.xml","change":"added","data":{"type":"sitemap","implicit":true,"router":"expo-router","root":"apps/mobile"}},
    {"id":"F-r-2","kind":"route","subject":"/sitemap.xml","change":"removed","data":{"type":"sitemap","implicit":true,"router":"expo-router","root":"apps/mobile"}},
    {"id":"F-r-3","kind":"route","subject":"/home","change":"modified","data":{"root":"apps/mobile","router":"expo-router","baseGroups":["(auth)"],"groups":["(tabs)"],"files":["  app/index.tsx  "],"deepLinks":["/profile"]}},
    {"id":"F-r-4","kind":"route","subject":"/same","change":"modified","data":{"root":"apps/mobile","baseGroups":["(a)"],"groups":["(a)"],"files":[],"deepLinks":[3]}},
    {"id":"F-r-5","kind":"route","subject":"/api/x","change":"removed","data":{"type":"api","root":"apps/mobile"}},
    {"id":"F-r-6","kind":"route","subject":"/l","change":"removed","data":{"type":"layout","root":"apps/mobile"}},
    {"id":"F-r-7","kind":"route","subject":"/m","change":"moved","data":{"root":"apps/mobile","baseGroups":["(a)"],"groups":["(b)"]}}
  ])j"),
      (std::vector<std::string>{
          R"x(expo-router:apps/mobile | Routes | expo-router | {"name":"/sitemap.xml","change":"added","before":null,"after":"servie par le routeur","note":"plan du site · la liste de toutes les routes devient visible"})x",
          R"x(expo-router:apps/mobile | Routes | expo-router | {"name":"/sitemap.xml","change":"removed","before":"servie par le routeur","after":null,"note":"plan du site · désactivé dans la configuration (sitemap: false)"})x",
          R"j(expo-router:apps/mobile | Routes | expo-router | {"name":"/home","change":"modified","before":null,"after":"app/index.tsx","note":"écran · groupe ((auth)) → ((tabs)) · lien /profile"})j",
          R"x(routeur:apps/mobile | Routes | routeur | {"name":"/same","change":"modified","before":null,"after":null,"note":"écran"})x",
          R"x(routeur:apps/mobile | Routes | routeur | {"name":"/api/x","change":"removed","before":null,"after":null,"note":"API · n'est plus atteignable après la MR"})x",
          R"x(routeur:apps/mobile | Routes | routeur | {"name":"/l","change":"removed","before":null,"after":null,"note":"mise en page"})x",
          R"x(routeur:apps/mobile | Routes | routeur | {"name":"/m","change":"modified","before":null,"after":null,"note":"écran"})x",
      }));
  // two app roots: the label names the root; no router and no root give "routeur:"
  EXPECT_EQ(
      routes(R"([
    {"id":"F-r-1","kind":"route","subject":"/","data":{"root":"apps/web","router":"next-app"}},
    {"id":"F-r-2","kind":"route","subject":"/","data":{"root":"apps/admin","router":"next-pages"}},
    {"id":"F-r-3","kind":"route","subject":""}
  ])"),
      (std::vector<std::string>{
          R"x(Next.js (app):apps/web | Routes · apps/web | Next.js (app) | {"name":"/","change":"modified","before":null,"after":null,"note":"écran"})x",
          R"x(Next.js (pages):apps/admin | Routes · apps/admin | Next.js (pages) | {"name":"/","change":"modified","before":null,"after":null,"note":"écran"})x",
          R"x(routeur: | Routes ·  | routeur | {"name":"élément","change":"modified","before":null,"after":null,"note":"écran"})x",
      }));
}

// An API item is grouped by its api, else its schema, else under "API". The verdict needs a
// boolean true, so "yes" gives none, and a blank message gives no note. Resources are grouped by
// type, else resourceType, else "ressources". A before value that is an object is written as
// compact JSON text, while a string is trimmed.
TEST(ApiAndResourceItems, GroupsNotesAndVerdicts) {
  Change c(std::vector<FileDiff>{}, R"([
    {"id":"F-a-1","kind":"api-contract","subject":"GET /orders","data":{"api":"orders","message":"   ","breaking":"yes"}},
    {"id":"F-a-2","kind":"api-contract","subject":"Order","change":"removed","data":{"schema":"orders","breaking":true,"message":" type removed "}},
    {"id":"F-a-3","kind":"api-contract","subject":"x","change":"unchanged"},
    {"id":"F-i-1","kind":"infra","subject":"aws_s3_bucket.a","change":"modified","before":{"acl":"private"},"data":{"type":"aws_s3_bucket"}},
    {"id":"F-i-2","kind":"infra","subject":"q","change":"added","after":"  arn:q  ","data":{"resourceType":"AWS::SQS::Queue"}},
    {"id":"F-i-3","kind":"infra","subject":"z"}
  ])");
  std::vector<entities::Entry> api;
  // The API and resource builders fill a list passed in by the caller, unlike the route builder,
  // which returns its own.
  doors::api_items(c.of("api-contract"), api);
  EXPECT_EQ(
      lines(api),
      (std::vector<std::string>{
          R"x(orders | orders | API | {"name":"GET /orders","change":"modified","before":null,"after":null})x",
          R"x(orders | orders | API | {"name":"Order","change":"removed","before":null,"after":null,"note":"type removed","verdict":"breaks"})x",
          R"x(API | API | API | {"name":"x","change":"unchanged","before":null,"after":null})x",
      }));
  std::vector<entities::Entry> res;
  doors::resource_items(c.of("infra"), res);
  EXPECT_EQ(
      lines(res),
      (std::vector<std::string>{
          R"x(aws_s3_bucket | aws_s3_bucket | ressource | {"name":"aws_s3_bucket.a","change":"modified","before":"{\"acl\":\"private\"}","after":null})x",
          R"x(AWS::SQS::Queue | AWS::SQS::Queue | ressource | {"name":"q","change":"added","before":null,"after":"arn:q"})x",
          R"x(ressources | ressources | ressource | {"name":"z","change":"modified","before":null,"after":null})x",
      }));
}

TEST(PlaceItems, ReadingNamesAndLocations) {
  struct Case {
    std::string json;
    bool reads;
  };
  std::vector<Case> cases = {{R"({"path":"a","line":3})", true},
                             {R"({"path":"a","line":0})", true},
                             {R"({"path":"a","line":12.5})", false},
                             {R"({"path":"a","line":-1})", false},
                             {R"({"path":3,"line":1})", false},
                             {R"({"line":1})", false},
                             {R"x([1])x", false}};
  for (const auto& c : cases) EXPECT_EQ(doors::read_place(parse_json(c.json)).has_value(), c.reads) << c.json;

  Change c({with_lines("src/a/db.ts", {" x", " y", "+z"}), with_lines("src/c/db.ts", {"-gone"})},
           R"x([{"id":"F-u-1","kind":"data-schema","subject":"redis","data":{"use":true}}])x");
  Value places = parse_json(R"([{"path":"src/a/db.ts","line":3,"change":"added"},{"path":"src/b/db.ts","line":3},
                                 {"path":"src/c/db.ts","line":1,"change":"removed"},{"path":"src/a/db.ts","line":9,"change":"oops"}])");
  std::vector<doors::Place> list;
  // The result is dereferenced without a check, so each place listed above must be one that
  // read_place accepts.
  for (const Value& p : places) list.push_back(*doors::read_place(p));
  std::vector<std::string> got;
  for (auto& typed : doors::place_items(list, *c.of("data-use")[0], c.diff_index())) {
    Value item = vintrel_view::skeleton::entities::written(typed);
    // The location is printed if the item has one, so an expected line without it also proves that
    // no link was written.
    got.push_back(item["name"].get<std::string>() + " " + item["change"].get<std::string>() +
                  (item.contains("at") ? " " + to_compact(item["at"]) : ""));
  }
  // A name is the file name and line, db.ts:1, unless two places would share it: db.ts:3 occurs
  // under src/a and src/b, so both take the full path. Only the first place gets a location, as
  // its line is in the new side of the diff; the others are in a file outside the diff, on a
  // removed line, or past the lines shown. A place without a change reads "unchanged", and the
  // unknown "oops" becomes "modified".
  EXPECT_EQ(got, (std::vector<std::string>{R"x(src/a/db.ts:3 added {"path":"src/a/db.ts","line":3})x",
                                           "src/b/db.ts:3 unchanged", "db.ts:1 removed", "db.ts:9 modified"}));
}

}  // namespace
