// `vintrel facts` on the layouts of real projects that the structure collectors must read as they
// are: Rails-style locale files under their own language key, a route folder that moves, test
// assertions rewritten in an equivalent form, a lockfile of the first format.
#include <gtest/gtest.h>

#include <string>

#include "cli/tests/change.hpp"
#include "core/json.hpp"
#include "core/tests/support/json_values.hpp"
#include "core/tests/support/temp_repo.hpp"

namespace {

using vintrel_cli::testing::Change;
using vintrel_cli::testing::Files;
using vintrel_core::json::Value;

// A repository with `base` on main and `head` on a branch, and the facts of `kind` of the range.
struct Range : Change {
  Range(const Files& base, const Files& head) {
    write(base);
    commit_base("change");
    write(head);
    commit_head("head");
  }
  Value facts(const std::string& kind) const {
    const auto r = run({"facts"}, {"--only", kind});
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    Value out = Value::array();
    for (const auto& f : vintrel_cli::testing::facts_in(run_dir()))
      if (f["kind"] == kind || f["kind"] == "unavailable") out.push_back(f);
    return out;
  }
};

TEST(StructureFacts, ALocaleFileUnderItsOwnLanguageKeyHoldsTheKeysBelowIt) {
  Range r(
      {{"config/locales/defaults/en.yml", "en:\n  greeting: Hello\n  farewell: Goodbye\n"},
       {"config/locales/defaults/de.yml", "de:\n  greeting: Hallo\n  farewell: Auf Wiedersehen\n"},
       {"config/locales/defaults/fr.yml", "fr:\n  greeting: Bonjour\n  farewell: Au revoir\n"}},
      {{"config/locales/defaults/en.yml", "en:\n  greeting: Hello\n  farewell: Goodbye\n  thanks: Thanks\n"},
       {"config/locales/defaults/de.yml", "de:\n  greeting: Hallo\n  farewell: Auf Wiedersehen\n  thanks: Danke\n"}});
  const Value facts = r.facts("parity");
  const Value* group = vintrel_cli::testing::fact_of(facts, "parity", "config/locales/defaults/{locale}.yml");
  ASSERT_TRUE(group) << facts.dump(1);
  const Value& data = group->at("data");
  EXPECT_EQ(data["keys"], 3) << data.dump(1);  // greeting, farewell, thanks; never "en.greeting"
  EXPECT_EQ(data["newlyMissing"], 1) << data.dump(1);
  for (const auto& f : data["files"]) {
    SCOPED_TRACE(f.dump());
    if (f["path"] == "config/locales/defaults/fr.yml") EXPECT_EQ(f["missing"], Value::array({"thanks"}));
    else EXPECT_EQ(f.value("missingCount", 0), 0);
  }
}

// Rails nests a text's plural forms below its key, each language with the forms it needs: English
// one and other, Russian also few and many, Japanese other alone.
TEST(StructureFacts, ALanguagesOwnPluralFormsAreNotMissingElsewhere) {
  Range r({{"config/locales/en.yml", "en:\n  title: Posts\n"},
           {"config/locales/ru.yml", "ru:\n  title: \"\\u041F\"\n"},
           {"config/locales/ja.yml", "ja:\n  title: \"\\u6295\"\n"}},
          {{"config/locales/en.yml",
            "en:\n  title: Posts\n  comments:\n    one: \"%{count} comment\"\n"
            "    other: \"%{count} comments\"\n"},
           {"config/locales/ru.yml",
            "ru:\n  title: \"\\u041F\"\n  comments:\n    one: a\n    few: b\n"
            "    many: c\n    other: d\n"},
           {"config/locales/ja.yml", "ja:\n  title: \"\\u6295\"\n  comments:\n    other: e\n"}});
  const Value facts = r.facts("parity");
  const Value* group = vintrel_cli::testing::fact_of(facts, "parity", "config/locales/{locale}.yml");
  ASSERT_TRUE(group) << facts.dump(1);
  const Value& data = group->at("data");
  EXPECT_EQ(data["newlyMissing"], 0) << data.dump(1);
  EXPECT_EQ(data["complete"], true) << data.dump(1);
  EXPECT_EQ(group->at("severityHint"), "info");
}

// A language that adds the plural forms it needs ("zero" and "two" in Arabic) opens no new gap in
// a file that lacked the whole text already; a new text that it lacks is new.
TEST(StructureFacts, PluralFormsOfATextMissingAtBaseAreAnOldGap) {
  const std::string en = "en:\n  title: Posts\n  comments:\n    one: a comment\n    other: comments\n";
  const std::string ar = "ar:\n  title: a\n  comments:\n    one: b\n    other: c\n";
  Range r(
      {{"config/locales/en.yml", en}, {"config/locales/ar.yml", ar}, {"config/locales/af.yml", "af:\n  title: d\n"}},
      {{"config/locales/ar.yml", ar + "    zero: e\n    two: f\n    few: g\n    many: h\n"},
       {"config/locales/en.yml", en + "  likes:\n    one: a like\n    other: likes\n"}});
  const Value facts = r.facts("parity");
  const Value* group = vintrel_cli::testing::fact_of(facts, "parity", "config/locales/{locale}.yml");
  ASSERT_TRUE(group) << facts.dump(1);
  const Value& data = group->at("data");
  EXPECT_EQ(data["newlyMissing"], 4) << data.dump(1);
  for (const auto& f : data["files"]) {
    SCOPED_TRACE(f.dump());
    if (f["path"] == "config/locales/af.yml") {
      EXPECT_EQ(f["missingCount"], 8);
      EXPECT_EQ(f["newlyMissing"], Value::array({"likes.one", "likes.other"}));
    } else if (f["path"] == "config/locales/ar.yml") {
      EXPECT_EQ(f["newlyMissing"], Value::array({"likes.one", "likes.other"}));
    } else {
      EXPECT_EQ(f["missingCount"], 0);
    }
  }
}

// Rails loads a locale file holding a key twice, the later value winning; parity reads it the same
// way rather than leaving the file out, or counting all its gaps as new when base held one.
TEST(StructureFacts, ALocaleFileWithAKeyTwiceIsReadAsRailsReadsIt) {
  const std::string twice = "  comments:\n    create:\n      error: x\n    new: y\n    create:\n      fail: z\n";
  Range r({{"config/locales/en.yml", "en:\n" + twice + "  title: t\n"},
           {"config/locales/ca.yml", "ca:\n" + twice},
           {"config/locales/gl.yml", "gl:\n  comments:\n    create:\n      fail: z\n    new: y\n  title: t\n"}},
          {{"config/locales/ca.yml", "ca:\n  comments:\n    create:\n      fail: z\n    new: y\n  other: o\n"}});
  const Value facts = r.facts("parity");
  ASSERT_EQ(facts.size(), 1u) << facts.dump(1);
  const Value& data = facts[0].at("data");
  EXPECT_EQ(data["keys"], 4) << data.dump(1);  // comments.create.fail, comments.new, other, title
  for (const auto& f : data["files"]) {
    SCOPED_TRACE(f.dump());
    EXPECT_EQ(f["existedAtBase"], true);
    if (f["path"] == "config/locales/ca.yml") {
      EXPECT_EQ(f["missing"], Value::array({"title"}));
      EXPECT_EQ(f["newlyMissing"], Value::array());
    } else {
      EXPECT_EQ(f["newlyMissing"], Value::array({"other"}));
    }
  }
}

TEST(StructureFacts, ARouteFolderThatMovesMovesItsRoutes) {
  const std::string manifest = R"({"name":"app","devDependencies":{"nuxt":"^3.13.0"}})";
  Range r({{"package.json", manifest},
           {"pages/index.vue", "<template><main /></template>\n"},
           {"pages/settings/[tab].vue", "<template><main /></template>\n"},
           {"pages/profile/%40[user].json.vue", "<template><main /></template>\n"},
           {"pages/contact.vue", "<template><main /></template>\n"}},
          {});
  for (const char* page : {"index.vue", "settings/[tab].vue", "profile/%40[user].json.vue"}) {
    std::filesystem::create_directories((r.repo.root() / "app/pages" / page).parent_path());
    r.repo.git({"mv", std::string("pages/") + page, std::string("app/pages/") + page});
  }
  r.repo.write("app/pages/about.vue", "<template><main /></template>\n");
  r.repo.write("app/pages/contact.vue", "<template><main /></template>\n");  // beside the old one
  r.commit_head("pages/ is app/pages/");
  const Value facts = r.facts("route");
  std::string seen;
  for (const auto& f : facts) seen += f.value("subject", std::string()) + " " + f.value("change", std::string()) + "; ";
  EXPECT_EQ(seen, "/ moved; /about added; /contact modified; /profile/%40:user.json moved; /settings/:tab moved; ")
      << facts.dump(1);
  for (const auto& f : facts) {
    SCOPED_TRACE(f.dump());
    EXPECT_EQ(f["severityHint"], "info");
    EXPECT_EQ(f["data"]["root"], "app/pages");
    if (f["change"] == "moved") {
      EXPECT_EQ(f["data"]["baseRoot"], "pages");
    }
  }
  const Value* profile = vintrel_cli::testing::fact_of(facts, "route", "/profile/%40:user.json");
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->at("data")["params"], Value::array({"user"}));
  EXPECT_EQ(profile->at("before"), "pages/profile/%40[user].json.vue");
  EXPECT_EQ(profile->at("after"), "app/pages/profile/%40[user].json.vue");
}

// A whole app that moves into a folder of its own (the first step to a monorepo): git renames its
// route files, and their URLs are the same.
TEST(StructureFacts, AnAppThatMovesToAFolderMovesItsRoutes) {
  const std::string manifest = R"({"name":"shop","dependencies":{"next":"^12.0.0"}})";
  const std::string page = "export default function Page() {\n  return null\n}\n";
  Range r({{"package.json", manifest},
           {"pages/index.tsx", page + "// index\n"},
           {"pages/cart.tsx", page + "// cart\n"},
           {"pages/api/cart.ts", "export default function handler(req, res) {\n  res.json({})\n}\n"},
           {"pages/orders.tsx", page + "// orders\n"}},
          {});
  for (const char* file : {"package.json", "pages/index.tsx", "pages/cart.tsx", "pages/api/cart.ts"}) {
    std::filesystem::create_directories((r.repo.root() / "site" / file).parent_path());
    r.repo.git({"mv", file, std::string("site/") + file});
  }
  r.repo.git({"rm", "-q", "pages/orders.tsx"});
  r.repo.write("site/pages/about.tsx", page + "// about\n");
  r.commit_head("the shop is site/");
  const Value facts = r.facts("route");
  std::string seen;
  for (const auto& f : facts)
    seen += f.value("subject", std::string()) + " " + f.value("change", std::string()) + " " +
            f.value("severityHint", std::string()) + "; ";
  EXPECT_EQ(seen,
            "/orders removed dangerous; / moved info; /about added info; /cart moved info; /api/cart moved info; ")
      << facts.dump(1);
  const Value* cart = vintrel_cli::testing::fact_of(facts, "route", "/cart");
  ASSERT_TRUE(cart);
  EXPECT_EQ(cart->at("before"), "pages/cart.tsx");
  EXPECT_EQ(cart->at("after"), "site/pages/cart.tsx");
  EXPECT_EQ(cart->at("data")["root"], "site/pages");
  EXPECT_EQ(cart->at("data")["baseRoot"], "pages");
}

// SvelteKit's page and layout components that reset the layouts they sit in name the layout
// to keep after "@": they are the routes of their folder all the same.
TEST(StructureFacts, SvelteKitLayoutResetsAreRoutes) {
  const std::string manifest = R"({"name":"docs","devDependencies":{"@sveltejs/kit":"^2.0.0"}})";
  const std::string page = "<main />\n";
  Range r({{"package.json", manifest},
           {"src/routes/(app)/+layout.svelte", page},
           {"src/routes/(app)/docs/+page.svelte", page}},
          {{"package.json", manifest},
           {"src/routes/(app)/+layout.svelte", page},
           {"src/routes/(app)/docs/+page.svelte", page},
           {"src/routes/(app)/(create)/+layout@(app).svelte", page},
           {"src/routes/(app)/(create)/create/+page@(app).svelte", page},
           {"src/routes/(app)/sink/+page@.svelte", page},
           {"src/routes/(app)/v1.2/[id]/+page@v1.2.svelte", page}});
  const Value facts = r.facts("route");
  std::string seen;
  for (const auto& f : facts)
    seen += f.value("subject", std::string()) + " " + f["data"].value("type", std::string()) + " " +
            f.value("change", std::string()) + "; ";
  EXPECT_EQ(seen, "/create page added; /sink page added; /v1.2/:id page added; /(app)/(create) layout added; ")
      << facts.dump(1);
}

// A describe renamed around unchanged tests moves them, their own names kept; it removes none.
TEST(StructureFacts, TestsUnderARenamedDescribeAreMovedNotRemoved) {
  const auto file = [](const std::string& describe) {
    return "import { describe, expect, it } from 'vitest'\n\ndescribe('" + describe +
           "', () => {\n  it('one atom', async () => {\n    const store = createStore()\n"
           "    expect(await detector.isLeaking()).toBe(false)\n  })\n})\n";
  };
  Range r({{"tests/memoryleaks.test.ts", file("test memory leaks")}},
          {{"tests/memoryleaks.test.ts", file("memory leaks")}});
  const Value facts = r.facts("test-change");
  ASSERT_EQ(facts.size(), 1u) << facts.dump(1);
  EXPECT_EQ(facts[0]["change"], "moved");
  EXPECT_EQ(facts[0]["severityHint"], "info");
  EXPECT_EQ(facts[0]["before"], "tests/memoryleaks.test.ts::test memory leaks > one atom");
  EXPECT_EQ(facts[0]["after"], "tests/memoryleaks.test.ts::memory leaks > one atom");
  EXPECT_FALSE(facts[0]["data"].contains("renamed"));
}

// A lockfile of npm 6 (version 1, its packages under "dependencies") is not read, and the fact
// says so rather than that it cannot be parsed.
TEST(StructureFacts, AVersionOneLockfileIsSaidNotToBeRead) {
  const auto lock = [](const std::string& version) {
    return "{\n  \"name\": \"app\",\n  \"version\": \"1.0.0\",\n  \"lockfileVersion\": 1,\n"
           "  \"requires\": true,\n  \"dependencies\": {\n    \"ms\": {\n      \"version\": \"" +
           version + "\",\n      \"resolved\": \"https://registry.npmjs.org/ms/-/ms-" + version +
           ".tgz\"\n    }\n  }\n}\n";
  };
  Range r({{"package.json", R"({"name":"app","version":"1.0.0","dependencies":{"ms":"^2.1.2"}})"},
           {"package-lock.json", lock("2.1.2")}},
          {{"package-lock.json", lock("2.1.3")}});
  const Value facts = r.facts("dependency");
  ASSERT_EQ(facts.size(), 1u) << facts.dump(1);
  EXPECT_EQ(facts[0]["kind"], "unavailable");
  EXPECT_EQ(facts[0]["data"]["reason"],
            "package-lock.json on base is a version 1 lockfile: version 1 lockfiles are not read");
}

}  // namespace
