// `vintrel facts` and `vintrel view skeleton` on a repository made of genuine files: an Expo tabs
// app gains a settings tab, its validator translations a message that German lacks, its
// dependencies a package; the specification names two criteria, one of them tested.
#include <gtest/gtest.h>

#include "core/exec.hpp"
#include "core/file.hpp"
#include "core/tests/support/temp_repo.hpp"
#include "facts/tests/support/collector_run.hpp"
#include "core/version.hpp"

namespace {

using vintrel_core::json::Value;
using vintrel_test::code_fixture;
using vintrel_test::TempDir;
using vintrel_test::TempRepo;

// Inserts a unit before the last closing body tag, since replace with a length of 0 removes
// nothing. The search text includes eight spaces of indentation, so the fixture must be indented
// the same way: without a match rfind gives npos and replace throws std::out_of_range.
std::string with_unit(std::string xlf) {
  xlf.replace(xlf.rfind("        </body>"), 0,
              "            <trans-unit id=\"120\">\n                <source>New.</source>\n"
              "                <target>New.</target>\n            </trans-unit>\n");
  return xlf;
}

// What the four collectors answer on a context without any file (the listing fails).
TEST(CodeStructureFacts, ConstantsAndDetectionOfTheFourCollectors) {
  using vintrel_facts::context::ProviderMode;
  struct Case {
    const char* name;
    const char* reason;
    ProviderMode mode;
    bool detected;
  };
  const Case cases[] = {
      {"dependency", "always detected", ProviderMode::Alongside, true},
      {"spec-trace", "spec.paths and spec.criterionPattern are not configured in .review/config.yml",
       ProviderMode::Replace, false},
      {"parity",
       "no parity group in .review/config.yml and no translation folder (locales/<lang>/, "
       "translations/*.<lang>.*)",
       ProviderMode::Replace, false},
      {"route", "no file-based router (expo-router, Next.js, Nuxt, SvelteKit) with its route folder",
       ProviderMode::Replace, false},
  };
  vintrel_facts::context::Context ctx(vintrel_core::git::Git("/nonexistent-vintrel-repo"));
  for (const auto& c : cases) {
    const auto* collector = vintrel_facts::collectors::find(c.name);
    ASSERT_NE(collector, nullptr) << c.name;
    EXPECT_EQ(collector->undetected_reason(), c.reason) << c.name;
    EXPECT_EQ(collector->provider_mode(), c.mode) << c.name;
    // The result is dereferenced, so a failed listing has to come back as a plain yes or no:
    // dependency still says true, and the other three say false instead of passing an error on.
    EXPECT_EQ(*collector->detect(ctx), c.detected) << c.name;
    EXPECT_EQ(collector->undetected_status(ctx), vintrel_facts::fact_build::AbsenceStatus::NotApplicable) << c.name;
  }
  // Dependency reads nothing when no file changed.
  const auto got = vintrel_facts::collectors::find("dependency")->collect(ctx, {});
  ASSERT_TRUE(got.ok());
  EXPECT_TRUE(got->facts.empty());
  // ok is an optional: it must have been left unset, which differs from holding false.
  EXPECT_EQ(got->ok, std::nullopt);
}

TEST(CodeStructureFacts, GenuineAppThroughFactsAndSkeleton) {
  TempRepo repo;
  // The pattern passes two readers: C++ turns each double backslash into one, and YAML keeps a
  // backslash in single quotes as it is, so the expression received is \bCA[0-9]+\b. In YAML
  // double quotes \b would become a backspace.
  repo.write(".review/config.yml", "version: 1\nvintrel: " VINTREL_VERSION_TEXT
                                   "\nspec:\n  paths: ['docs/specs/**']\n"
                                   "  criterionPattern: '\\bCA[0-9]+\\b'\n");
  std::string app_json = code_fixture("expo-template-tabs/app.json");
  app_json.replace(app_json.find("\"helloworld\""), 12, "\"myapp\"");
  repo.write("app.json", app_json);
  // The app's own manifest declares expo-router; the lock files are npm's.
  auto with_router = [](std::string manifest) {
    // Goes in front of the first "zod" key, with the comma that keeps the JSON valid. Both commits
    // pass through this lambda, so expo-router is the same on either side and must not show up
    // among the dependency changes.
    manifest.replace(manifest.find("\"zod\""), 0, "\"expo-router\": \"~57.0.24\",\n    ");
    return manifest;
  };
  repo.write("package.json", with_router(code_fixture("npm-lock/base/package.json")));
  repo.write("package-lock.json", code_fixture("npm-lock/base/package-lock.json"));
  for (const char* f : {"app/_layout.tsx", "app/+html.tsx", "app/+not-found.tsx", "app/(tabs)/_layout.tsx",
                        "app/(tabs)/index.tsx", "app/(tabs)/two.tsx"})
    repo.write(f, code_fixture(std::string("expo-template-tabs/") + f));
  for (const char* lang : {"en", "fr", "de"})
    repo.write(std::string("Resources/translations/validators.") + lang + ".xlf",
               code_fixture(std::string("symfony-validator/validators.") + lang + ".xlf"));
  repo.write("docs/specs/app.md", "- CA1: settings screen\n- CA2: translated messages\n");
  repo.write("tests/app.test.ts", "it('CA1 opens settings', () => {})\n");
  const std::string base = repo.commit("base");
  repo.write("package.json", with_router(code_fixture("npm-lock/head/package.json")));
  repo.write("package-lock.json", code_fixture("npm-lock/head/package-lock.json"));
  // A copy of two.tsx, which stays in place, so the range holds a new file and not a rename.
  repo.write("app/(tabs)/settings.tsx", code_fixture("expo-template-tabs/app/(tabs)/two.tsx"));
  // validators.de.xlf stays as committed at base, so unit 120 exists in English and French but not
  // in German.
  for (const char* lang : {"en", "fr"})
    repo.write(std::string("Resources/translations/validators.") + lang + ".xlf",
               with_unit(code_fixture(std::string("symfony-validator/validators.") + lang + ".xlf")));
  repo.commit("a settings tab");

  TempDir data;
  TempDir run;
  auto o = repo.options();
  // Data folder and home both point to a temporary folder, so the child process is not directed to
  // the real home of whoever runs the tests. Both runs of the program use these options.
  o = vintrel_core::exec::with_env(std::move(o),
                                   {{"VINTREL_DATA_DIR", data.path().string()}, {"HOME", data.path().string()}});
  auto r = vintrel_core::exec::run(VINTREL_BINARY,
                                   {"facts", "--repo", repo.root().string(), "--base", base, "--run-dir",
                                    run.path().string(), "--only", "dependency,spec-trace,parity,route", "--json"},
                                   o);
  ASSERT_EQ(r.code, 0) << r.stderr << r.stdout;
  auto printed = vintrel_core::json::parse(r.stdout);
  ASSERT_TRUE(printed) << r.stdout;
  std::map<std::string, std::string> statuses;
  for (const Value& c : (*printed)["collectors"])
    statuses[c["name"].get<std::string>()] = c["status"].get<std::string>();
  // A name missing from the map yields an empty string, which is not "ok", so a collector absent
  // from the output fails here too.
  for (const char* name : {"dependency", "spec-trace", "parity", "route"}) EXPECT_EQ(statuses[name], "ok") << name;
  auto doc = vintrel_core::file::read_json(run.path() / "facts.json");
  ASSERT_TRUE(doc) << doc.error().one_line();
  std::map<std::string, Value> by_id;
  for (const Value& f : (*doc)["facts"]) by_id[f["id"].get<std::string>()] = f;

  // count comes before the lookups, because operator[] would insert an empty value for a missing
  // id.
  ASSERT_TRUE(by_id.count("F-route-1"));
  // The folder (tabs) is a route group, which expo-router leaves out of the address:
  // app/(tabs)/settings.tsx becomes /settings.
  EXPECT_EQ(by_id["F-route-1"]["subject"], "/settings");
  EXPECT_EQ(by_id["F-route-1"]["data"]["deepLinks"], Value::array({"myapp:///settings"}));
  ASSERT_TRUE(by_id.count("F-parity-1"));
  EXPECT_EQ(by_id["F-parity-1"]["data"]["files"][0]["newlyMissing"], Value::array({"120"}));
  ASSERT_TRUE(by_id.count("F-dependency-1"));
  EXPECT_EQ(by_id["F-dependency-1"]["subject"], "package-lock.json");
  EXPECT_EQ(by_id["F-dependency-1"]["tool"], "vintrel/dependency@" VINTREL_VERSION_TEXT);
  // Facts whose data has a lockfile key are left out; the rest are written as name and change, for
  // example "zod modified". Comparing the whole set also rejects an unexpected third package.
  std::set<std::string> dependencies;
  for (const auto& [id, f] : by_id)
    if (f["kind"] == "dependency" && !f["data"].contains("lockfile"))
      dependencies.insert(f["subject"].get<std::string>() + " " + f["change"].get<std::string>());
  EXPECT_EQ(dependencies, (std::set<std::string>{"zod modified", "zod-i18n-map added"}));
  ASSERT_TRUE(by_id.count("F-spec-trace-2"));
  // CA1 stands in the title of the test in tests/app.test.ts, while CA2 appears in the
  // specification alone.
  EXPECT_EQ(by_id["F-spec-trace-1"]["data"]["status"], "tested");
  EXPECT_EQ(by_id["F-spec-trace-2"]["data"]["status"], "missing");

  r = vintrel_core::exec::run(
      VINTREL_BINARY,
      {"view", "skeleton", "--repo", repo.root().string(), "--base", base, "--run-dir", run.path().string()}, o);
  ASSERT_EQ(r.code, 0) << r.stderr << r.stdout;
  const std::string skeleton = vintrel_test::read_file(run.path() / "skeleton.json");
  // A plain text search: it shows that these reach the skeleton, not where they stand. The
  // {locale} path names the language files as one group.
  for (const char* shown : {"F-route-1", "F-parity-1", "F-dependency-1", "myapp:///settings",
                            "Resources/translations/validators.{locale}.xlf"})
    EXPECT_NE(skeleton.find(shown), std::string::npos) << shown;
}

}  // namespace
