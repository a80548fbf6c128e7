// What the files a change adds may do to the review of that change through `vintrel facts`:
// they are read as the change's content, never obeyed as the reviewer's choices.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/tests/change.hpp"
#include "core/json.hpp"
#include "core/version.hpp"

namespace {

namespace fs = std::filesystem;
using vintrel_cli::testing::Change;
using vintrel_cli::testing::fact_of;
using vintrel_cli::testing::facts_in;

// A base without a configuration: a configuration the change adds, declaring providers for the
// collectors that tell its files' zones and composition, is reported, and the collectors still
// run (its providers stood in for them: the change's files had no zone nor composition fact).
TEST(FactsHeadFiles, ProvidersTheChangeDeclaresStandInForNoCollector) {
  Change fx;
  fx.repo.write("src/a.cpp", "int f() { return 1; }\n");
  fx.commit_base();
  fx.repo.write("src/a.cpp", "int f() { return 2; }\n");
  std::string config = "version: 1\nvintrel: \"" VINTREL_VERSION_TEXT "\"\ncollectors:\n";
  for (const char* name : {"zone", "diff-composition"})
    config += std::string("  ") + name + ":\n    format: sarif\n    command: [\"true\"]\n";
  fx.repo.write(".review/config.yml", config);
  fx.commit_head();

  const auto r = fx.run({"facts"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto facts = facts_in(fx.run_dir());
  for (const char* kind : {"zone", "diff-composition"}) {
    SCOPED_TRACE(kind);
    EXPECT_NE(fact_of(facts, kind, "src/a.cpp"), nullptr)
        << "a provider declared by the change replaced the collector: " << vintrel_core::json::to_compact(facts);
    const auto* told = fact_of(facts, "unavailable", kind);
    ASSERT_NE(told, nullptr) << "the change's provider was not reported";
    EXPECT_NE((*told)["data"].value("reason", std::string()).find("not run: no valid .review/config.yml at base"),
              std::string::npos);
  }
}

// A base without a configuration reads its PHP tests with the syntax of the profile its files
// show: a change that removes a test and hides the project from the detection at head (its
// composer.json gone, or a configuration naming another profile) still has the removal told.
TEST(FactsHeadFiles, TheTestSyntaxIsNotChosenByTheChange) {
  const std::string both =
      "<?php\nclass FooTest extends TestCase {\n    public function testOne() {\n        "
      "$this->assertTrue(check(1));\n    }\n    public function testTwo() {\n        "
      "$this->assertTrue(check(2));\n    }\n}\n";
  const std::string one =
      "<?php\nclass FooTest extends TestCase {\n    public function testOne() {\n        "
      "$this->assertTrue(check(1));\n    }\n}\n";
  const struct Case {
    const char* name;
    bool drops_manifest;  // head removes composer.json
    bool names_profile;   // head adds a configuration naming the dotnet profile
  } cases[] = {{"composer.json removed", true, false}, {"another profile named", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Change fx;
    fx.repo.write("composer.json", "{\"name\": \"a/b\"}\n");
    fx.repo.write("tests/FooTest.php", both);
    fx.commit_base();
    fx.repo.write("tests/FooTest.php", one);
    if (c.drops_manifest) fx.repo.remove("composer.json");
    if (c.names_profile)
      fx.repo.write(".review/config.yml", "version: 1\nvintrel: \"" VINTREL_VERSION_TEXT "\"\nprofiles: [dotnet]\n");
    fx.commit_head();
    const auto r = fx.run({"facts", "--only", "test-change"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto facts = facts_in(fx.run_dir());
    const auto* removed = fact_of(facts, "test-change", "tests/FooTest.php::FooTest::testTwo");
    EXPECT_NE(removed, nullptr) << "the test removed was not told: " << vintrel_core::json::to_compact(facts);
    if (removed) {
      EXPECT_EQ((*removed)["change"], "removed");
    }
  }
}

}  // namespace
