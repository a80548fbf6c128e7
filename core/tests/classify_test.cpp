// The file classifier: built-in rules, configuration globs, zones and the generated marker;
// and the classes that each built-in profile's globs give once merged.
#include "core/classify.hpp"

#include <gtest/gtest.h>
#include <thread>
#include <re2/re2.h>

#include "core/json.hpp"
#include "core/profiles.hpp"
#include "core/profiles/merge.hpp"
#include "core/text.hpp"
#include "core/tuning.hpp"

namespace vintrel_core::classify {
namespace {

using model::Config;
using Texts = std::vector<std::string>;

std::string cat(const Classifier& c, std::string_view path, std::optional<std::string_view> text = std::nullopt) {
  return std::string(to_string(c.category(path, text)));
}

config::ZoneResolver zones(std::string_view json) {
  auto file = model::read<model::ZonesFile>(json::parse(json).value());
  return config::ZoneResolver::create(file.value()).value();
}

TEST(Classifier, BuiltInRules) {
  const Classifier& c = Classifier::builtin();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"package-lock.json", "lockfile"},
      {"web/package-lock.json", "lockfile"},
      {"web/Package-Lock.json", "config"},
      {"src/__generated__/types.test.ts", "generated"},
      {"dist/app.js", "generated"},
      {"README.md", "docs"},
      {"docs/setup.json", "docs"},
      {"sub/docs/setup.json", "config"},
      {".github/workflows/ci.yml", "config"},
      {".eslintrc", "config"},
      {"Dockerfile.dev", "config"},
      {"src/main.go", "code"},
      {"Makefile.inc", "code"},
      {"pkg/foo_test.go", "tests"},
      {"pkg/foo_test.rs", "code"},
      {"src/app.spec.ts", "tests"},
      {"vite.config.ts", "config"},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(cat(c, path), want) << path;
}

// The classifier for few paths answers as the built-in one, glob by glob while a rule has been
// asked of few paths, by the sets past them: every built-in glob is met by a path it matches.
TEST(Classifier, TheClassifierForFewPathsAnswersAsTheBuiltInOne) {
  const Classifier& builtin = Classifier::builtin();
  const std::vector<std::string> paths = {"package-lock.json",
                                          "web/yarn.lock",
                                          "src/a.test.ts",
                                          "src/a.spec.mjs",
                                          "lib/__tests__/x/y.js",
                                          "e2e/run.py",
                                          "spec/a/b.go",
                                          "tests/c.cts",
                                          "test_x.py",
                                          "pkg/x_test.py",
                                          "pkg/x_test.go",
                                          "a/conftest.py",
                                          "src/generated/x.c",
                                          "gen/x",
                                          "__generated__/y",
                                          "a/b.generated.ts",
                                          "a/b.gen.rs",
                                          "api.pb.go",
                                          "m_pb2.py",
                                          "app.min.js",
                                          "app.min.css",
                                          "x/dist/y",
                                          "__snapshots__/a.snap",
                                          "README.md",
                                          "a/b.mdx",
                                          "c.rst",
                                          "d.adoc",
                                          "e.txt",
                                          "docs/a.json",
                                          "doc/b",
                                          "LICENSE",
                                          "LICENSE.md",
                                          "CHANGELOG",
                                          "CHANGELOG.rst",
                                          "a.json",
                                          "b.jsonc",
                                          "c.yml",
                                          "d.yaml",
                                          "e.toml",
                                          "f.ini",
                                          "g.cfg",
                                          "h.conf",
                                          "i.properties",
                                          ".env",
                                          "x/.eslintrc",
                                          ".github/workflows/ci.yml",
                                          "a/.cache/b",
                                          "Dockerfile",
                                          "x/Dockerfile.dev",
                                          "Makefile",
                                          "y/Makefile",
                                          "vite.config.ts",
                                          "a/b.config.cjs",
                                          "tsconfig.json",
                                          "tsconfig.base.json",
                                          "src/main.go",
                                          "Makefile.inc",
                                          "lib/x.c",
                                          "docs",
                                          "testing/a.js",
                                          "a/test.js",
                                          "generated.c",
                                          "x.min.jsx",
                                          "distx/y",
                                          "\xff/a.test.ts"};
  const Classifier few = Classifier::for_few_paths();
  const Classifier copy = few;
  for (std::size_t round = 0; round < 2 * tuning::kFewClassified / paths.size() + 2; ++round) {
    for (const auto& p : paths) {
      // A new path each round: the answers by path are kept.
      const std::string path = round == 0 ? p : "r" + std::to_string(round) + "/" + p;
      EXPECT_EQ(to_string(copy.category(path)), to_string(builtin.category(path))) << path << ", round " << round;
      EXPECT_EQ(few.is_test_path(path), builtin.is_test_path(path)) << path << ", round " << round;
    }
  }
}

TEST(Classifier, GeneratedMarkerInTheFirst600Characters) {
  const Classifier& c = Classifier::builtin();
  EXPECT_EQ(cat(c, "src/api.ts", "// Code generated. DO NOT EDIT.\nexport {}\n"), "generated");
  EXPECT_EQ(cat(c, "src/api.ts", "/* @Generated by a tool */"), "generated");
  const std::string late = std::string(600, 'x') + "DO NOT EDIT";
  EXPECT_EQ(cat(c, "src/api.ts", late), "code");
  // Characters, not bytes: 599 two-byte letters keep the marker's first letter inside.
  std::string wide;
  for (int i = 0; i < 599; ++i) wide += "é";
  EXPECT_EQ(cat(c, "src/api.ts", wide + "@generated"), "code");
  EXPECT_EQ(cat(c, "src/api.ts", std::string(590, 'x') + "@generated"), "generated");
  EXPECT_EQ(cat(c, "src/api.ts"), "code");
  // What a path says is kept; what its text says is read each time.
  EXPECT_EQ(cat(c, "src/app.spec.ts"), "tests");
  EXPECT_EQ(cat(c, "src/app.spec.ts", "// DO NOT EDIT"), "generated");
  EXPECT_EQ(cat(c, "src/app.spec.ts", "test('a', () => {})"), "tests");
}

// Told only whether a text bears the marker, the classifier answers as it does from the text,
// whatever the path says before or after the marker.
TEST(Classifier, ToldOfTheMarkerItAnswersAsFromTheText) {
  const Classifier& c = Classifier::builtin();
  std::string wide;
  for (int i = 0; i < 599; ++i) wide += "é";
  const std::vector<std::string> texts = {"// Code generated. DO NOT EDIT.\n",   "export const a = 1;\n",
                                          std::string(600, 'x') + "DO NOT EDIT", wide + "@generated",
                                          std::string(590, 'x') + "@generated",  ""};
  for (const std::string path :
       {"src/api.ts", "src/app.spec.ts", "package-lock.json", "dist/app.js", "README.md", "vite.config.ts"}) {
    for (const auto& text : texts) {
      const bool marked = Classifier::marked_generated(text);
      EXPECT_EQ(to_string(c.category(path, marked)), cat(c, path, text))
          << path << " with a text of " << text.size() << " bytes, marked: " << marked;
    }
    EXPECT_EQ(to_string(c.category(path, false)), cat(c, path)) << path << " without a text";
  }
  EXPECT_EQ(to_string(c.category("src/api.ts", true)), "generated");
}

// The marker is looked for in ASCII texts without the pattern: the answers are the pattern's
// own, in the first 600 characters, for every case of its letters, at the edge of the 600,
// around other characters and beside texts that are not ASCII.
TEST(Classifier, GeneratedMarkerAnswersAsThePattern) {
  const re2::RE2 pattern("(?i)@generated|DO NOT EDIT|auto-generated");
  const auto by_pattern = [&](std::string_view t) {
    const std::string_view head = t.substr(0, text::byte_offset_of_char(t, 600));
    return re2::RE2::PartialMatch(re2::StringPiece(head.data(), head.size()), pattern);
  };
  std::vector<std::string> texts = {
      "",
      "@generated",
      "@GENERATED",
      "@GeNeRaTeD x",
      "do not edit",
      "Do Not Edit",
      "DO  NOT EDIT",
      "DO NOT\nEDIT",
      "auto-generated",
      "AUTO-GENERATED",
      "auto generated",
      "autogenerated",
      "@generate",
      "generated",
      "x@generatedx",
      "Auto-Generated file\n",
      "do not edi",
      "\x7f@generated",
      // Letters whose case folds outside ASCII, and text that is not ASCII or not UTF-8.
      "\xE2\x84\xAA auto-generated",
      "@g\xC3\xA9n\xC3\xA9rated",
      "\xC3\xA9 DO NOT EDIT",
      "\xFF\xFE@generated",
      "@generat\xC3\x89"
      "d",
  };
  for (const std::string marker : {"@generated", "DO NOT EDIT", "auto-generated"}) {
    for (std::size_t at : {0u, 1u, 585u, 586u, 589u, 590u, 591u, 599u, 600u, 601u}) {
      texts.push_back(std::string(at, 'x') + marker);
      texts.push_back(std::string(at, 'x') + marker + std::string(50, 'y'));
    }
    // Two-byte letters before it: the 600 characters reach further in bytes.
    std::string wide;
    for (int i = 0; i < 300; ++i) wide += "\xC3\xA9";
    texts.push_back(wide + std::string(280, 'x') + marker);
    texts.push_back(wide + std::string(295, 'x') + marker);
    // A letter that is not ASCII after the 600th character changes nothing.
    texts.push_back(std::string(10, 'x') + marker + std::string(600, 'x') + "\xC3\xA9");
  }
  const Classifier& c = Classifier::builtin();
  for (const auto& t : texts) {
    EXPECT_EQ(cat(c, "src/api.ts", t), by_pattern(t) ? "generated" : "code")
        << "text of " << t.size() << " bytes: " << t.substr(0, 40);
  }
}

// Once settled, the paths classified before are answered from what was kept, and the others
// as before, from several threads at once.
TEST(Classifier, SettledAnswersAsBefore) {
  const Classifier fresh = Classifier::builtin().with_zones(zones(R"({"version": 1, "zones": [
      {"zone": "protected", "paths": ["infra/**"], "reason": "r"}]})"));
  const Classifier settled = fresh.with_zones(zones(R"({"version": 1, "zones": [
      {"zone": "protected", "paths": ["infra/**"], "reason": "r"}]})"));
  const Texts before = {"src/main.go", "pkg/foo_test.go", "infra/main.tf", "dist/app.js", "README.md"};
  const Texts after = {"package-lock.json", "docs/a.md", "infra/x.yml", "src/app.spec.ts", "src/main.go"};
  for (const auto& p : before) (void)settled.category(p);
  settled.settle();
  settled.settle();  // a second time changes nothing
  std::vector<std::thread> threads;
  std::vector<Texts> seen(4);
  for (std::size_t t = 0; t < seen.size(); ++t) {
    threads.emplace_back([&, t] {
      for (const auto* list : {&before, &after})
        for (const auto& p : *list)
          seen[t].push_back(std::string(to_string(settled.category(p, "// DO NOT EDIT"))) + "/" +
                            std::string(to_string(settled.category(p))));
    });
  }
  for (auto& th : threads) th.join();
  Texts want;
  for (const auto* list : {&before, &after})
    for (const auto& p : *list) want.push_back(cat(fresh, p, "// DO NOT EDIT") + "/" + cat(fresh, p));
  for (const auto& got : seen) EXPECT_EQ(got, want);
}

TEST(Classifier, ConfigurationAddsGlobs) {
  Config config = Config::make_default();
  config.classify = model::ClassifyConfig{};
  config.classify->lockfiles = Texts{"packages.lock.json", "deps/*.lock"};
  config.classify->docs = Texts{"handbook/**"};
  config.tests = model::TestsConfig{};
  config.tests->types = std::vector<model::TestType>{{"e2e", {"qa/**"}}};
  config.spec = model::SpecConfig{};
  config.spec->paths = Texts{"specs/**"};
  config.collectors = std::map<std::string, model::CollectorConfig>{{"diff-composition", {}}};
  config.collectors->at("diff-composition").options =
      json::parse(R"({"offScope": ["vendor/**", "[bad", 3, "third_party/**"]})").value();
  const Classifier c(config, std::nullopt);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a/b/packages.lock.json", "lockfile"},
      {"deps/x.lock", "lockfile"},
      {"other/x.lock", "code"},
      {"handbook/x.json", "docs"},
      {"qa/login.js", "tests"},
      {"specs/api.json", "docs"},
      {"vendor/lib.go", "off-scope"},
      {"third_party/x.go", "off-scope"},
      {"vendor/lib_test.go", "off-scope"},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(cat(c, path), want) << path;
}

// A configuration's globs of a rule hold beside the built-in ones of that rule, and the rules
// keep their order whichever of the two gives the match.
TEST(Classifier, ConfigurationGlobsHoldBesideTheBuiltInOnes) {
  Config config = Config::make_default();
  config.classify = model::ClassifyConfig{};
  config.classify->generated = Texts{"out/**"};
  config.classify->tests = Texts{"checks/**"};
  config.classify->docs = Texts{"handbook/**"};
  const Classifier c(config, std::nullopt);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"dist/app.js", "generated"},            // built-in generated
      {"out/app.js", "generated"},             // configured generated
      {"out/app_test.go", "generated"},        // configured generated before built-in tests
      {"dist/checks/a.sh", "generated"},       // built-in generated before configured tests
      {"pkg/foo_test.go", "tests"},            // built-in tests
      {"checks/a.sh", "tests"},                // configured tests
      {"checks/README.md", "tests"},           // configured tests before built-in docs
      {"src/conftest.py", "tests"},            // built-in tests
      {"handbook/setup.json", "docs"},         // configured docs before built-in configuration
      {"README.md", "docs"},                   // built-in docs
      {".github/workflows/ci.yml", "config"},  // built-in configuration
      {"src/main.go", "code"},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(cat(c, path), want) << path;
  for (const char* path : {"checks/a.sh", "pkg/foo_test.go"}) EXPECT_TRUE(c.is_test_path(path)) << path;
  EXPECT_FALSE(c.is_test_path("out/app.js"));
}

// The test globs are the classifier's, and the collector that traces requirements to tests reads them from there.
TEST(Classifier, TestGlobsOfAConfiguration) {
  const Texts builtins = test_globs(nullptr);
  ASSERT_FALSE(builtins.empty());
  Config config = Config::make_default();
  EXPECT_EQ(test_globs(&config), builtins) << "the default configuration adds none";
  config.classify = model::ClassifyConfig{};
  config.classify->tests = Texts{"checks/**"};
  config.tests = model::TestsConfig{};
  config.tests->types = std::vector<model::TestType>{{"e2e", {"qa/**", "ui/*.cy.js"}}};
  Texts want = builtins;
  for (const char* g : {"checks/**", "qa/**", "ui/*.cy.js"}) want.push_back(g);
  EXPECT_EQ(test_globs(&config), want) << "built-ins, then classify.tests, then the test types' paths";
  const Classifier c(config, std::nullopt);
  for (const char* path : {"checks/a.sh", "qa/x.js", "ui/login.cy.js", "src/app_test.go"})
    EXPECT_TRUE(c.is_test_path(path)) << path;
  EXPECT_FALSE(c.is_test_path("src/app.go"));
}

TEST(Classifier, ZonesDecideGeneratedAndProtected) {
  const Classifier c(Config::make_default(), zones(R"({"version": 1, "zones": [
      {"zone": "generated", "paths": ["gen-zone/**"], "reason": "r"},
      {"zone": "protected", "paths": ["locked/**"], "reason": "r"}]})"));
  EXPECT_EQ(cat(c, "gen-zone/a_test.go"), "generated");
  EXPECT_EQ(cat(c, "gen-zone/yarn.lock"), "lockfile");
  EXPECT_EQ(cat(c, "locked/a_test.go"), "off-scope");
  EXPECT_EQ(cat(c, "locked/dist/x.js"), "generated");
  EXPECT_EQ(cat(c, "src/a_test.go"), "tests");
}

// What each stack's profile adds, once merged into an empty configuration.
TEST(Classifier, ClassesPerActiveProfile) {
  struct Case {
    const char* profile;
    const char* path;
    const char* without;  // the built-in rules alone
    const char* with;     // with the profile merged
  };
  const std::vector<Case> cases = {
      {"dotnet", "tests/Shop.Tests/CartTests.cs", "code", "tests"},
      {"dotnet", "src/Shop/obj/Debug/x.cs", "code", "generated"},
      {"dotnet", "src/Shop/Form.Designer.cs", "code", "generated"},
      {"dotnet", "src/Shop/packages.lock.json", "config", "lockfile"},
      {"go", "api/v1/api.pb.go", "generated", "generated"},
      {"python", "src/app/api_pb2_grpc.py", "code", "generated"},
      {"terraform", "tests/vpc.tftest.hcl", "code", "tests"},
      {"terraform", ".terraform.lock.hcl", "config", "lockfile"},
      {"php", "tests/Unit/CartTest.php", "code", "tests"},
      {"expo", "ios/Pods/x.m", "code", "generated"},
      {"vue", "src/components.d.ts", "code", "generated"},
      {"cypress", "e2e/login.cy.ts", "tests", "tests"},
      {"cypress", "cypress/login.cy.ts", "code", "tests"},
      {"storybook", "src/Button.stories.tsx", "code", "tests"},
      {"mobile-maestro", ".maestro/login.yaml", "config", "tests"},
      {"node-ts", "src/index.ts", "code", "code"},
  };
  for (const auto& c : cases) {
    auto profile = profiles::builtin_profile(model::ProfileRef{std::string(c.profile)});
    ASSERT_TRUE(profile) << c.profile;
    profiles::LazyFiles none = profiles::LazyFiles::filled({});
    const Config merged = profiles::apply_profiles(Config::make_default(), {*profile}, none);
    EXPECT_EQ(cat(Classifier::builtin(), c.path), c.without) << c.profile << " " << c.path;
    EXPECT_EQ(cat(Classifier(merged, std::nullopt), c.path), c.with) << c.profile << " " << c.path;
  }
}

}  // namespace
}  // namespace vintrel_core::classify
