/*
 * Checks how file-based routes are found in a repository and how a change to them is reported. The
 * first tests feed plain lists of paths, manifest texts and config texts to the route functions,
 * with no repository behind them. The RouteCollector tests build a temporary git repository,
 * commit a base and a head, open a context over that range, and compare the facts that come out.
 * Most of those checks read facts by position, so they depend on the order of the facts as well as
 * their content. Commit order matters too: what is written before the base commit is the old
 * state, and later writes are the change.
 */
#include "facts/collectors/route.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>

#include "core/tests/support/temp_repo.hpp"
#include "facts/collectors/route_expo.hpp"
#include "facts/collectors/route_model.hpp"
#include "facts/tests/support/collector_run.hpp"
#include "core/version.hpp"

namespace {

namespace route = vintrel_facts::collectors::route;
namespace model = vintrel_core::model;
using route::RouterAt;
using route::RouterKind;
using vintrel_core::json::Value;
using vintrel_test::code_fixture;

// Only a manifest whose folder holds some router's route folder is read: no other can make its
// app a router's.
TEST(RouteManifests, ReadOnlyBesideARouteFolder) {
  // Apart from the root's, each line pairs a manifest with one path beside it that may or may not
  // give it a route folder. The near misses are "lib/src/a.ts" (src without routes), "docs/pages"
  // (a file, so nothing lies under it) and "apps/appx/app.json" (it starts with "app" but is not
  // inside "app/"). "vendor/v" does have a real "app/" folder and is still left out.
  const std::vector<std::string> files = {"package.json",           "app/index.tsx",
                                          "lib/package.json",       "lib/src/a.ts",
                                          "web/package.json",       "web/src/routes/+page.svelte",
                                          "docs/package.json",      "docs/pages",
                                          "shop/package.json",      "shop/app/pages/x.vue",
                                          "vendor/v/package.json",  "vendor/v/app/a.tsx",
                                          "apps/m/package.json",    "apps/m/src/app/page.tsx",
                                          "apps/appx/package.json", "apps/appx/app.json"};
  // The result keeps the order of the input: "web" comes before "shop" and "apps/m" comes last, as
  // listed above. The sorted run below therefore gives the same four manifests in another order.
  EXPECT_EQ(route::package_manifests(files),
            (std::vector<std::string>{"package.json", "web/package.json", "shop/package.json", "apps/m/package.json"}));
  EXPECT_TRUE(route::package_manifests({"a.ts", "pages/x.tsx"}).empty());
  // In byte order, as git lists files, the route folders are looked up instead of gathered.
  auto sorted = files;
  // In byte order '-' and '.' come before '/', so "app-old/a.tsx" and "app.json" both sort just
  // ahead of where "apps/appx/app/" would stand. A lookup that stops at the nearest entry without
  // checking the whole folder prefix would take one of them for a route folder.
  sorted.push_back("apps/appx/app-old/a.tsx");  // a neighbour of a route folder, not one
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(route::package_manifests(sorted),
            (std::vector<std::string>{"apps/m/package.json", "package.json", "shop/package.json", "web/package.json"}));
}

// A manifest's router is the package it declares, whether it names it plainly or spells it with
// escapes; a package named elsewhere than among its dependencies, or only as part of another
// name, is none.
TEST(RouteManifests, TheRouterAManifestDeclares) {
  const std::vector<std::string> files = {"a/package.json", "a/app/page.tsx", "b/package.json", "b/app/page.tsx",
                                          "c/package.json", "c/app/page.tsx", "d/package.json", "d/app/page.tsx",
                                          "e/package.json", "e/app/page.tsx"};
  const std::map<std::string, std::optional<std::string>> manifests = {
      {"a/package.json", R"({"dependencies": {"next": "16.0.0"}})"},
      {"b/package.json", R"({"devDependencies": {"\u006eext": "16.0.0"}})"},
      {"c/package.json", R"({"description": "made with next", "dependencies": {"nextra": "4"}})"},
      {"d/package.json", R"({"name": "next", "dependencies": {}})"},
      {"e/package.json", R"({"dependencies": {"next": )"}};
  route::DeclaredByText declared;
  const auto got = route::routers_in(files, &manifests, &declared);
  // The route folder decides which Next.js router it is: both apps hold only "app/", so neither
  // gets NextPages.
  const std::set<RouterAt> want = {{RouterKind::NextApp, "a"}, {RouterKind::NextApp, "b"}};
  EXPECT_EQ(got, want);
}

// Without a manifest to read, a router's configuration file beside its route folder makes its
// app one, out of the vendored folders; a configuration file without its route folder, or a name
// that only starts like one, makes none.
TEST(RouteManifests, TheRouterAConfigurationFileMakes) {
  // Reading the near misses: "z" has a configuration file but no route folder,
  // "svelte.configure.js" only shares a beginning with the real name, "nuxt.config" has no
  // extension, and "next.config.ts.bak" is a folder. App "x" has both "app/" and "pages/" beside
  // one configuration file, so it counts as two routers.
  const std::vector<std::string> files = {
      "svelte.config.js",      "src/routes/+page.svelte", "n/nuxt.config.ts",          "n/pages/index.vue",
      "x/next.config.mjs",     "x/app/page.tsx",          "x/pages/about.tsx",         "vendor/y/next.config.js",
      "vendor/y/app/page.tsx", "z/svelte.config.ts",      "s/svelte.configure.js",     "s/src/routes/a.svelte",
      "w/nuxt.config",         "w/app/pages/a.vue",       "q/next.config.ts.bak/a.ts", "q/app/page.tsx"};
  const std::set<RouterAt> want = {
      {RouterKind::Sveltekit, ""}, {RouterKind::Nuxt, "n"}, {RouterKind::NextApp, "x"}, {RouterKind::NextPages, "x"}};
  // With a null pointer for the manifests, only the file names are left to decide, which is the
  // path this test is after.
  EXPECT_EQ(route::routers_in(files, nullptr), want);
}

TEST(RouteSegments, ParametersAndTheirNames) {
  // In a pattern ':' marks a parameter of one segment, '*' one that takes the rest of the path,
  // and a trailing '?' an optional one. A matcher after '=' is dropped, so "[[lang=locale]]"
  // becomes ":lang?". Brackets whose content is not a name, such as "[a b]", stay as literal text.
  const std::pair<const char*, const char*> cases[] = {
      {"[[...slug]]", "*slug?"},
      {"[...all]", "*all"},
      {"[[lang]]", ":lang?"},
      {"[[lang=locale]]", ":lang?"},
      {"post-[id]", "post-:id"},
      {"[id=integer]", ":id"},
      {"[a]-[b]", ":a-:b"},
      {"plain", "plain"},
      {"[]", "[]"},
      // Word characters beyond ASCII are word characters too; other characters are not.
      {"[données]", ":données"},
      {"[[...名前]]", "*名前?"},
      {"[名前=x]", ":名前"},
      {"[a·b]", "[a·b]"},
      {"é-[id]", "é-:id"},
      {"[a b]", "[a b]"},
  };
  // The input is streamed into the failure message because the loop gives each case the same line
  // number.
  for (const auto& [in, want] : cases) EXPECT_EQ(route::route_segment(in), want) << in;
  // These calls take a finished pattern, not a file name: the marks '*', ':' and '?' are stripped
  // and the names come back in path order.
  EXPECT_EQ(route::param_names("/docs/*slug?"), (std::vector<std::string>{"slug"}));
  EXPECT_EQ(route::param_names("/shop/:cat/item-:id"), (std::vector<std::string>{"cat", "id"}));
  // A bare '*' catches the rest of the path without naming it, so it adds no parameter.
  EXPECT_EQ(route::param_names("/blog/*"), std::vector<std::string>{});
  // A name stops where the file's suffix starts; one segment may hold several.
  EXPECT_EQ(route::param_names("/profile/%40:user.json"), std::vector<std::string>{"user"});
  EXPECT_EQ(route::param_names("/:from-:to"), (std::vector<std::string>{"from", "to"}));
  EXPECT_EQ(route::join_root("", "app"), "app");
  EXPECT_EQ(route::join_root("apps/web", "app"), "apps/web/app");
}

// "type pattern [groups]" of every route of `files` under one router at the root; the same
// whether the files come in byte order (as git lists them) or not.
std::vector<std::string> routes_of(RouterKind kind, std::vector<std::string> files) {
  // Takes the list as an argument so that the given order and the sorted order go through the same
  // formatting.
  const auto lines = [kind](const std::vector<std::string>& listed) {
    std::vector<std::string> out;
    // The rows come out grouped by route folder, then by type (page before layout before api),
    // then by pattern. That is why "page / src/app" ends the Next.js list below instead of
    // standing first. The expected lists rely on this order.
    for (const auto& [key, entry] : route::routes_at(listed, {RouterAt{kind, ""}})) {
      // The route folder follows the pattern, then the groups and the files. For example, "page
      // /settings/:id app (tabs) app/(tabs)/settings/[id].tsx" is a page in folder "app" inside
      // the group "tabs".
      std::string line = std::string(route::display_name(key.type)) + " " + key.pattern + " " + key.folder;
      for (const auto& g : entry.groups) line += " (" + g + ")";
      for (const auto& f : entry.files) line += " " + f;
      out.push_back(line);
    }
    return out;
  };
  // Neighbours of the route folders, in none of them.
  for (const char* near : {"app-old/x.tsx", "app.tsx", "pages-x/y.tsx", "src/routes-old/+page.svelte"})
    files.push_back(near);
  // `files` already holds the neighbours here. None of them appears in an expected list, so a
  // caller's comparison fails if one is taken for a route.
  const auto as_given = lines(files);
  std::sort(files.begin(), files.end());
  // Runs for each list a caller passes, so each file name rule below is checked in both orders.
  // The as-given result is the one returned.
  EXPECT_EQ(lines(files), as_given);
  return as_given;
}

TEST(RouteFiles, EachRoutersFileNameRules) {
  // "about.tsx" and "about.web.tsx" are platform variants of one page and merge into one row. A
  // group is dropped from a page's pattern but kept in a layout's: "/settings/:id" against
  // "/(tabs)". Without it, the layout of a group could not be told from the layout of the folder
  // above. The HTML shell, tests, type declarations and the readme give no row.
  EXPECT_EQ(
      routes_of(RouterKind::ExpoRouter,
                {"app/(tabs)/settings/[id].tsx", "app/(tabs)/_layout.tsx", "app/users+api.ts", "app/api/index+api.ts",
                 "app/+html.tsx", "app/about.web.tsx", "app/about.tsx", "app/_sitemap.tsx", "app/+not-found.tsx",
                 "app/x.test.tsx", "app/__tests__/y.tsx", "app/types.d.ts", "app/readme.md"}),
      (std::vector<std::string>{
          "page /about app app/about.tsx app/about.web.tsx",
          "page /settings/:id app (tabs) app/(tabs)/settings/[id].tsx",
          "layout /(tabs) app (tabs) app/(tabs)/_layout.tsx",
          "not-found /* app app/+not-found.tsx",
          "api /api app app/api/index+api.ts",
          "api /users app app/users+api.ts",
          "sitemap /_sitemap app app/_sitemap.tsx",
      }));
  // "app" and "src/app" are both read as route folders of the same root. A slot such as "@modal"
  // and the "(.)" mark leave the pattern, so the photo page is "/photo/:id". The "_components"
  // folder, "loading.tsx" and a "route" file with the extension .mdx give no row.
  EXPECT_EQ(routes_of(RouterKind::NextApp, {"app/blog/[slug]/page.tsx", "app/(marketing)/about/page.mdx",
                                            "app/@modal/(.)photo/[id]/page.tsx", "app/_components/x/page.tsx",
                                            "app/api/users/route.ts", "app/docs/[[...slug]]/page.tsx", "app/layout.tsx",
                                            "app/loading.tsx", "app/x/route.mdx", "src/app/page.tsx"}),
            (std::vector<std::string>{
                "page /about app (marketing) app/(marketing)/about/page.mdx",
                "page /blog/:slug app app/blog/[slug]/page.tsx",
                "page /docs/*slug? app app/docs/[[...slug]]/page.tsx",
                "page /photo/:id app app/@modal/(.)photo/[id]/page.tsx",
                "layout / app app/layout.tsx",
                "api /api/users app app/api/users/route.ts",
                "page / src/app src/app/page.tsx",
            }));
  // Position decides the type here. "pages/404.tsx" is the not-found page, while
  // "pages/blog/404.tsx" is an ordinary page at "/blog/404". Likewise only files inside
  // "pages/api/" are api routes, and "pages/api.ts" is a page.
  EXPECT_EQ(routes_of(RouterKind::NextPages,
                      {"pages/_app.tsx", "pages/404.tsx", "pages/_document.tsx", "pages/api/users/[id].ts",
                       "pages/api.ts", "pages/blog/index.tsx", "pages/blog/404.tsx"}),
            (std::vector<std::string>{
                "page /api pages pages/api.ts",
                "page /blog pages pages/blog/index.tsx",
                "page /blog/404 pages pages/blog/404.tsx",
                "layout / pages pages/_app.tsx",
                "not-found /* pages pages/404.tsx",
                "api /api/users/:id pages pages/api/users/[id].ts",
            }));
  // A page file whose whole name is a group, "(admin).vue", gives no row, while "app/pages" and
  // "pages" are both read.
  EXPECT_EQ(
      routes_of(RouterKind::Nuxt, {"pages/users/[id].vue", "app/pages/index.vue", "pages/(admin).vue"}),
      (std::vector<std::string>{"page / app/pages app/pages/index.vue", "page /users/:id pages pages/users/[id].vue"}));
  // The "@" part of a file name picks a layout and does not change the URL: "+page@.svelte" in
  // "(app)/sink" is "/sink". It is not accepted in front of ".server.ts", so "(app)/x" gives no
  // row. A "+page.ts" or "+page.server.ts" is enough to make a page without any .svelte file
  // beside it.
  EXPECT_EQ(routes_of(RouterKind::Sveltekit,
                      {"src/routes/blog/[slug]/+page.svelte", "src/routes/api/items/+server.ts",
                       "src/routes/[[lang=locale]]/+page.ts", "src/routes/+error.svelte", "src/routes/lib/util.ts",
                       "src/routes/+page.server.ts", "src/routes/(app)/sink/+page@.svelte",
                       "src/routes/(app)/(create)/+layout@(app).svelte", "src/routes/(app)/x/+page@(app).server.ts"}),
            (std::vector<std::string>{
                "page / src/routes src/routes/+page.server.ts",
                "page /:lang? src/routes src/routes/[[lang=locale]]/+page.ts",
                "page /blog/:slug src/routes src/routes/blog/[slug]/+page.svelte",
                "page /sink src/routes (app) src/routes/(app)/sink/+page@.svelte",
                "layout /(app)/(create) src/routes (app) (create) src/routes/(app)/(create)/+layout@(app).svelte",
                "api /api/items src/routes src/routes/api/items/+server.ts",
                "error / src/routes src/routes/+error.svelte",
            }));
}

TEST(RouteExpoConfig, SchemesAsWritten) {
  using Contents = std::vector<std::pair<std::string, std::string>>;
  using S = std::vector<std::string>;
  EXPECT_EQ(route::schemes_in(Contents{{"app.json", R"({"expo":{"scheme": "myapp"}})"}}), S{"myapp"});
  // "https" is dropped although it is written in the list, since a web scheme is not one the app
  // owns. The text is neither a full module nor JSON, so schemes must be found in plain text and
  // not by parsing a document.
  EXPECT_EQ(route::schemes_in(Contents{{"app.config.ts", "scheme: ['myapp', 'myapp-dev', 'https']"}}),
            (S{"myapp", "myapp-dev"}));
  // The second "a" is skipped and the list ends at three schemes, so "d" is left out. The repeated
  // entry does not use up one of the three places.
  EXPECT_EQ(route::schemes_in(Contents{{"app.json", R"("scheme": ["a","b","a","c","d"])"}}), (S{"a", "b", "c"}));
  EXPECT_EQ(route::schemes_in(Contents{{"app.json", R"("scheme": " myapp ")"}}), S{"myapp"});
  for (const char* bad : {R"("scheme": "my app")", R"("scheme": "2fa")", R"("scheme": "")"})
    EXPECT_EQ(route::schemes_in(Contents{{"app.json", bad}}), S{}) << bad;
  // The scheme of app.config.ts comes first although app.json is listed first, so the order of the
  // result is not simply that of the files.
  EXPECT_EQ(route::schemes_in(Contents{{"app.json", R"("scheme": "a")"}, {"app.config.ts", "scheme: 'b'"}}),
            (S{"b", "a"}));
  EXPECT_EQ(route::config_candidates(RouterAt{RouterKind::ExpoRouter, "apps/mobile"}).front(), "apps/mobile/app.json");
}

std::string expo_app_json() {
  std::string json = code_fixture("expo-template-tabs/app.json");
  // The 12 is the length of "helloworld" with its two quotes. If the fixture stops holding that
  // text, find returns npos and replace throws std::out_of_range, so the tests using it fail here
  // and not later on a missing deep link.
  json.replace(json.find("\"helloworld\""), 12, "\"myapp\"");
  return json;
}

void write_expo_template(vintrel_test::TempRepo& repo, const std::string& root) {
  // The slash is added only to a root that is not empty. Otherwise the paths would start with '/'
  // and not be relative to the repository.
  const std::string at = root.empty() ? "" : root + "/";
  repo.write(at + "package.json", code_fixture("expo-template-tabs/package.json"));
  repo.write(at + "app.json", expo_app_json());
  for (const char* f : {"app/_layout.tsx", "app/modal.tsx", "app/+html.tsx", "app/+not-found.tsx",
                        "app/(tabs)/_layout.tsx", "app/(tabs)/index.tsx", "app/(tabs)/two.tsx"})
    repo.write(at + f, code_fixture(std::string("expo-template-tabs/") + f));
}

const model::FactDraft* fact_for(const std::vector<model::FactDraft>& facts, std::string_view subject) {
  // The pointer returned points into the caller's vector, so it is valid only while that vector
  // lives and is not changed. The first match wins, and callers must check for null before reading
  // it.
  for (const auto& f : facts)
    if (f.subject == subject) return &f;
  return nullptr;
}

// The Expo tabs template: a new settings tab and its deep link.
TEST(RouteCollector, ExpoTemplateGainsASettingsTab) {
  vintrel_test::TempRepo repo;
  write_expo_template(repo, "");
  const std::string base = repo.commit("the tabs template");
  repo.write("app/(tabs)/settings.tsx", code_fixture("expo-template-tabs/app/(tabs)/two.tsx"));
  // Only a comment is appended: the layout's route stays the same and its content differs, which
  // is what should make it Modified.
  repo.write("app/(tabs)/_layout.tsx", code_fixture("expo-template-tabs/app/(tabs)/_layout.tsx") + "// settings tab\n");
  const std::string head = repo.commit("a settings tab");
  auto ctx = vintrel_test::range_context(repo.root(), base, head);
  EXPECT_TRUE(*vintrel_facts::collectors::find("route")->detect(*ctx));
  const auto got = vintrel_test::collect_range(*ctx, "route");
  EXPECT_EQ(got.ok, true);
  // Exactly two facts: the routes the change did not touch, including the template's other tab and
  // its modal, must stay silent.
  ASSERT_EQ(got.facts.size(), 2u);
  const auto* settings = fact_for(got.facts, "/settings");
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(settings->change, model::Change::Added);
  EXPECT_EQ(settings->severity_hint, model::SeverityHint::Info);
  EXPECT_EQ(settings->before, Value(nullptr));
  EXPECT_EQ(settings->after, Value("app/(tabs)/settings.tsx"));
  EXPECT_EQ(settings->tool, "vintrel/route@" VINTREL_VERSION_TEXT);
  EXPECT_EQ(vintrel_core::json::to_compact(*settings->data),
            R"({"router":"expo-router","root":"app","type":"page","pattern":"/settings",)"
            R"("files":["app/(tabs)/settings.tsx"],"baseFiles":[],"params":[],"groups":["tabs"],)"
            R"("baseGroups":[],"deepLinks":["myapp:///settings"]})");
  const auto* layout = fact_for(got.facts, "/(tabs)");
  ASSERT_NE(layout, nullptr);
  EXPECT_EQ(layout->change, model::Change::Modified);
  // A layout is not a place a link can open, so the key must be missing altogether, not just hold
  // an empty list.
  EXPECT_FALSE(layout->data->contains("deepLinks"));
}

TEST(RouteCollector, SitemapOfANestedAppComesFromItsOwnRoot) {
  vintrel_test::TempRepo repo;
  repo.write("README.md", "monorepo\n");
  const std::string base = repo.commit("empty");
  // A new app without any configuration file serves its sitemap; its source is its own app.json.
  repo.write("apps/mobile/package.json", code_fixture("expo-template-tabs/package.json"));
  repo.write("apps/mobile/app/index.tsx", code_fixture("expo-template-tabs/app/(tabs)/index.tsx"));
  const std::string mid = repo.commit("a mobile app");
  auto ctx = vintrel_test::range_context(repo.root(), base, mid);
  auto got = vintrel_test::collect_range(*ctx, "route");
  // One route file gives two facts: its own page, and the sitemap that no file in the repository
  // declares, marked "implicit" below.
  ASSERT_EQ(got.facts.size(), 2u);
  EXPECT_EQ(got.facts[0].subject, "/");
  EXPECT_EQ(got.facts[1].subject, "/_sitemap");
  EXPECT_EQ(got.facts[1].change, model::Change::Added);
  EXPECT_EQ(got.facts[1].severity_hint, model::SeverityHint::Dangerous);
  EXPECT_EQ(got.facts[1].source.path, "apps/mobile/app.json");
  EXPECT_EQ((*got.facts[1].data)["root"], "apps/mobile/app");
  EXPECT_EQ((*got.facts[1].data)["implicit"], true);

  // Turning the sitemap off in the app's config removes it.
  repo.write("apps/mobile/app.config.ts", "export default { scheme: 'mob', web: { sitemap: false } };\n");
  const std::string head = repo.commit("no sitemap");
  // The range now starts at `mid`, so the app itself is old and only the config file is new. The
  // index page must not show up again.
  ctx = vintrel_test::range_context(repo.root(), mid, head);
  got = vintrel_test::collect_range(*ctx, "route");
  ASSERT_EQ(got.facts.size(), 1u);
  EXPECT_EQ(got.facts[0].subject, "/_sitemap");
  EXPECT_EQ(got.facts[0].change, model::Change::Removed);
  // No file ever stood for the implicit sitemap, so even a removal has null before, and after
  // names the config file that switched it off.
  EXPECT_EQ(got.facts[0].before, Value(nullptr));
  EXPECT_EQ(got.facts[0].after, Value("apps/mobile/app.config.ts"));
  EXPECT_EQ((*got.facts[0].data)["reason"], "sitemap: false in the expo-router config: /_sitemap is no longer served");
  // The scheme "mob" first appears in the same commit that turns the sitemap off, so the link can
  // only have been built from head's config.
  EXPECT_EQ((*got.facts[0].data)["deepLinks"], Value::array({"mob:///_sitemap"}));
}

TEST(RouteCollector, NextTemplatePageAndTheCap) {
  vintrel_test::TempRepo repo;
  repo.write("package.json", R"({"dependencies":{"next":"16.0.0","react":"19.0.0"}})");
  repo.write("next.config.ts", code_fixture("create-next-app/next.config.ts"));
  repo.write("app/layout.tsx", code_fixture("create-next-app/app/layout.tsx"));
  repo.write("app/page.tsx", code_fixture("create-next-app/app/page.tsx"));
  repo.write("app/blog/[id]/page.tsx", "export default function P() { return null }\n");
  const std::string base = repo.commit("the app template");
  repo.write("app/page.tsx", code_fixture("create-next-app/app/page.tsx") + "\n");
  // The removed page and the new one have the same content, which git could pair as a rename. The
  // route facts go by pattern, so one rename is expected as two facts, "/blog/:id" and
  // "/posts/:id".
  repo.remove("app/blog");
  repo.write("app/posts/[id]/page.tsx", "export default function P() { return null }\n");
  const std::string head = repo.commit("home page edit, blog renamed");
  auto ctx = vintrel_test::range_context(repo.root(), base, head);
  auto got = vintrel_test::collect_range(*ctx, "route");
  // The layout was not edited and gives no fact. The three that remain come in order of subject,
  // which the checks by index below need.
  ASSERT_EQ(got.facts.size(), 3u);
  EXPECT_EQ(got.facts[0].subject, "/");
  EXPECT_EQ(got.facts[0].change, model::Change::Modified);
  EXPECT_EQ((*got.facts[0].data)["root"], "app");
  EXPECT_EQ((*got.facts[0].data)["files"], Value::array({"app/page.tsx"}));
  EXPECT_EQ((*got.facts[0].data)["baseFiles"], Value::array({"app/page.tsx"}));
  EXPECT_EQ(got.facts[1].subject, "/blog/:id");
  EXPECT_EQ(got.facts[1].severity_hint, model::SeverityHint::Dangerous);
  EXPECT_EQ((*got.facts[1].data)["params"], Value::array({"id"}));
  EXPECT_EQ(got.facts[2].subject, "/posts/:id");
  EXPECT_EQ(got.facts[2].change, model::Change::Added);

  // 350 new pages against a cap of 300 leave 300 route facts plus one closing fact of kind
  // Unavailable, 301 in all, with 350 - 300 = 50 named in its reason. The run still counts as ok,
  // so a caller learns of the cut only from that last fact.
  for (int i = 0; i < 350; ++i) repo.write("app/many/p" + std::to_string(i) + "/page.tsx", "export default 1\n");
  const std::string many = repo.commit("350 pages");
  ctx = vintrel_test::range_context(repo.root(), head, many);
  got = vintrel_test::collect_range(*ctx, "route");
  ASSERT_EQ(got.facts.size(), 301u);
  EXPECT_EQ(got.facts.back().kind, model::FactKind::Unavailable);
  EXPECT_EQ((*got.facts.back().data)["reason"], "50 more route change(s) not listed (cap 300)");
  EXPECT_EQ(got.ok, true);
}

// A change that keeps every file but makes a manifest declare a router: base had none, and the
// app's routes come with the change.
TEST(RouteCollector, AManifestThatTakesUpARouterBringsItsRoutes) {
  vintrel_test::TempRepo repo;
  repo.write("web/package.json", R"({"dependencies":{"react":"19.0.0"}})");
  repo.write("web/app/page.tsx", "export default function P() { return null }\n");
  repo.write("web/app/about/page.tsx", "export default function A() { return null }\n");
  const std::string base = repo.commit("a react app");
  repo.write("web/package.json", R"({"dependencies":{"next":"16.0.0","react":"19.0.0"}})");
  const std::string head = repo.commit("next.js taken up");
  auto ctx = vintrel_test::range_context(repo.root(), base, head);
  // Compares addresses, not contents: base_files() must point to the very list head_files()
  // returns. This is the case where comparing the two file lists alone would find no change, so
  // the routes must come from the routers differing.
  ASSERT_EQ(ctx->base_files(), &ctx->head_files()) << "the change keeps the files: base's are head's";
  const auto got = vintrel_test::collect_range(*ctx, "route");
  ASSERT_EQ(got.facts.size(), 2u);
  EXPECT_EQ(got.facts[0].subject, "/");
  EXPECT_EQ(got.facts[1].subject, "/about");
  for (const auto& f : got.facts) EXPECT_EQ(f.change, model::Change::Added) << f.subject;
}

// The build reads head's manifests ahead; base's are head's texts where the change left them,
// read at base where it touched them (changed, removed) or head has none: the routers found
// from that read are those found by reading them again, and the read is taken once.
TEST(RouteCollector, ManifestsReadAheadGiveTheRoutersOfAReadOfTheirOwn) {
  vintrel_test::TempRepo repo;
  // Each app covers one case: "web" has its manifest changed, "shop" has it left alone, and "old"
  // loses it while its page file stays. For "old", then, only the missing manifest can make the
  // router disappear at head.
  repo.write("web/package.json", R"({"dependencies":{"react":"19.0.0"}})");
  repo.write("web/app/page.tsx", "export default function P() { return null }\n");
  repo.write("shop/package.json", R"({"dependencies":{"nuxt":"3.0.0"}})");
  repo.write("shop/pages/index.vue", "<template/>\n");
  repo.write("old/package.json", R"({"dependencies":{"next":"15.0.0"}})");
  repo.write("old/app/page.tsx", "export default function O() { return null }\n");
  const std::string base = repo.commit("three apps");
  repo.write("web/package.json", R"({"dependencies":{"next":"16.0.0","react":"19.0.0"}})");
  repo.write("web/app/about/page.tsx", "export default function A() { return null }\n");
  repo.remove("old/package.json");
  const std::string head = repo.commit("next.js taken up, a page added, an app's manifest gone");
  auto ctx = vintrel_test::range_context(repo.root(), base, head);
  // The order of these two calls matters. The first uses up the read made ahead and the second has
  // to read the manifests itself, so their being equal shows that both ways agree. The pair holds
  // base's routers first, then head's.
  const auto ahead = route::routers(*ctx);
  const auto again = route::routers(*ctx);
  EXPECT_FALSE(ctx->read_made_ahead("route: package manifests").has_value()) << "the read ahead was not taken";
  EXPECT_EQ(ahead, again);
  const std::set<RouterAt> at_base = {{RouterKind::NextApp, "old"}, {RouterKind::Nuxt, "shop"}};
  const std::set<RouterAt> at_head = {{RouterKind::NextApp, "web"}, {RouterKind::Nuxt, "shop"}};
  EXPECT_EQ(ahead.first, at_base) << "base's manifests are not base's texts";
  EXPECT_EQ(ahead.second, at_head);

  // What the build read ahead is what a read of the same asks reads.
  auto other = vintrel_test::range_context(repo.root(), base, head);
  // Needs a fresh context, since the read can be taken only once and the first context has already
  // given it away.
  auto made = other->read_made_ahead("route: package manifests");
  ASSERT_TRUE(made.has_value()) << "the build read no manifests ahead";
  const auto& [asks, read] = *made;
  ASSERT_EQ(asks.size(), 1u);
  EXPECT_EQ(asks[0].first, head);
  // Only head is asked for, and only for manifests that exist there, so "old/package.json" is not
  // in the list.
  EXPECT_EQ(asks[0].second, (std::vector<std::string>{"shop/package.json", "web/package.json"}));
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read.value(), other->files_at_each(asks).value());
  EXPECT_EQ(read.value()[0].at("web/package.json"), R"({"dependencies":{"next":"16.0.0","react":"19.0.0"}})");
}

// The route facts of base..head of `repo`, one line each: the route, added or modified, and its
// files.
std::vector<std::string> route_lines(const vintrel_test::TempRepo& repo, const std::string& base,
                                     const std::string& head) {
  // Any change other than Added is printed as "modified", so this suits ranges that add or edit
  // routes. Only head's files are printed, not the base's.
  auto ctx = vintrel_test::range_context(repo.root(), base, head);
  const auto got = vintrel_test::collect_range(*ctx, "route");
  std::vector<std::string> lines;
  for (const auto& f : got.facts)
    lines.push_back(f.subject + (f.change == model::Change::Added ? " added " : " modified ") +
                    vintrel_core::json::to_compact((*f.data)["files"]));
  return lines;
}

// Nuxt serves the pages of a folder "index" (the children of its parent's index page, as in
// Elk's account pages) at the parent's URL: "@[account]/index/media.vue" is "/@:account/media".
TEST(RouteCollector, NuxtChildrenOfAnIndexPageAreServedBelowItsParent) {
  vintrel_test::TempRepo repo;
  repo.write("package.json", R"({"devDependencies":{"nuxt":"^3.15.0"}})");
  repo.write("app/pages/[[server]]/@[account]/index.vue", "<template><NuxtPage /></template>\n");
  repo.write("app/pages/[[server]]/@[account]/index/index.vue", "<template><div>posts</div></template>\n");
  const std::string base = repo.commit("an account page with its posts");
  repo.write("app/pages/[[server]]/@[account]/index/media.vue", "<template><div>media</div></template>\n");
  repo.write("app/pages/[[server]]/@[account]/index/index.vue", "<template><div>all posts</div></template>\n");
  const std::string head = repo.commit("a media tab, the posts tab edited");
  // "index.vue" and "index/index.vue" lead to the same pattern, so they are two files of one
  // route: editing the second makes that route modified, and both are listed. If "index" counted
  // as a segment, the media tab would end in "/index/media" and the posts would be a route of
  // their own.
  EXPECT_EQ(route_lines(repo, base, head),
            (std::vector<std::string>{
                R"(/:server?/@:account modified ["app/pages/[[server]]/@[account]/index.vue",)"
                R"("app/pages/[[server]]/@[account]/index/index.vue"])",
                R"(/:server?/@:account/media added ["app/pages/[[server]]/@[account]/index/media.vue"])",
            }))
      << "a folder \"index\" is no segment of the URL Nuxt serves";
}

// An intercepting route of Next.js serves the URL it intercepts, counted in URL segments (slots
// and groups are none): "feed/@modal/(..)photo/[id]" one level up from "/feed", "(...)" from
// the root, "(.)" at its own level.
TEST(RouteCollector, NextInterceptingRoutesServeTheUrlTheyIntercept) {
  vintrel_test::TempRepo repo;
  repo.write("package.json", R"({"dependencies":{"next":"16.0.0"}})");
  repo.write("app/feed/page.tsx", "export default function Feed() { return null }\n");
  repo.write("app/photo/[id]/page.tsx", "export default function Photo() { return null }\n");
  repo.write("app/(shop)/cart/page.tsx", "export default function Cart() { return null }\n");
  repo.write("app/login/page.tsx", "export default function Login() { return null }\n");
  const std::string base = repo.commit("a feed, photos, a cart and a login page");
  const char* modal = "export default function Modal() { return null }\n";
  repo.write("app/feed/@modal/(..)photo/[id]/page.tsx", modal);
  // The folder's URL is "/cart/items", as "(shop)" and "@modal" do not count. Two "(..)" lead up
  // to the root, which gives "/photo/:id". Counting folders instead would stop inside "cart".
  repo.write("app/(shop)/cart/items/@modal/(..)(..)photo/[id]/page.tsx", modal);
  repo.write("app/feed/(group)/deep/(...)login/page.tsx", modal);
  repo.write("app/feed/@modal/(.)share/page.tsx", modal);
  const std::string head = repo.commit("modals that intercept photos, the login and a share page");
  // Only "/feed/share" is new. The login and photo URLs already had a page at base, so the
  // intercepting files join those routes and make them modified, with the files listed in path
  // order.
  EXPECT_EQ(route_lines(repo, base, head),
            (std::vector<std::string>{
                R"(/feed/share added ["app/feed/@modal/(.)share/page.tsx"])",
                R"(/login modified ["app/feed/(group)/deep/(...)login/page.tsx","app/login/page.tsx"])",
                R"(/photo/:id modified ["app/(shop)/cart/items/@modal/(..)(..)photo/[id]/page.tsx",)"
                R"("app/feed/@modal/(..)photo/[id]/page.tsx","app/photo/[id]/page.tsx"])",
            }))
      << "an intercepting route is told by the URL it intercepts";
}

TEST(RouteCollector, NotDetectedWithoutARouteFolder) {
  vintrel_test::TempRepo repo;
  // The manifest does declare Next.js, so it is the missing route folder that must prevent
  // detection. "src/pages.ts" is a file with a similar name, not a folder.
  repo.write("package.json", R"({"dependencies":{"next":"16.0.0"}})");
  repo.write("node_modules/next/package.json", R"({"dependencies":{"next":"1"}})");
  repo.write("src/pages.ts", "x\n");
  const std::string base = repo.commit("no route folder");
  // The range runs from a commit to itself: detection depends on what the repository holds, so no
  // change is needed.
  auto ctx = vintrel_test::range_context(repo.root(), base, base);
  const auto* c = vintrel_facts::collectors::find("route");
  EXPECT_FALSE(*c->detect(*ctx));
  EXPECT_EQ(c->undetected_reason(),
            "no file-based router (expo-router, Next.js, Nuxt, SvelteKit) with its route folder");
}

}  // namespace
