/*
 * Pins down what the collector registry promises to the rest of the program: the names in their
 * order, the constants of the collectors, and when a collector applies. Lookups go through find by
 * name, and the detection tests then pass a context to the collector they got back. That context
 * points to a repository that does not exist, so the answers can come only from the configuration
 * and the head files set on it. The later checks in a test depend on the changes made to the same
 * context before them.
 */
#include "facts/collectors/registry.hpp"

#include <gtest/gtest.h>

#include "facts/context/context.hpp"

namespace {

using namespace vintrel_facts;
using vintrel_core::model::FactKind;

// The expected list is compared as a whole, so moving, renaming, adding or dropping a collector
// fails here and the list has to be changed along with the registry.
TEST(Registry, NineteenCollectorsInTheirOrderWithTheirConstants) {
  const std::vector<std::string> expected = {
      "diff-composition", "move",         "zone",         "dependency",     "test-change", "spec-trace",  "test-result",
      "coverage",         "module-graph", "api-contract", "rule-violation", "infra",       "data-schema", "mutation",
      "visual",           "metric",       "parity",       "marker",         "route"};
  EXPECT_EQ(collectors::names(), expected);

  const auto& reg = collectors::registry();
  ASSERT_EQ(reg.size(), 19u);
  for (const auto* c : reg) {
    // Every collector's kind is the fact kind of the same name.
    EXPECT_EQ(vintrel_core::model::to_string(c->kind()), std::string(c->name()));
    // Comparing with the name makes this hold both ways: visual must ask for the facts collected
    // before it, and the other eighteen must not.
    EXPECT_EQ(c->needs_earlier_facts(), c->name() == "visual") << c->name();
  }
  using context::ProviderMode;
  EXPECT_EQ(collectors::find("dependency")->provider_mode(), ProviderMode::Alongside);
  EXPECT_EQ(collectors::find("api-contract")->provider_mode(), ProviderMode::Alongside);
  EXPECT_EQ(collectors::find("rule-violation")->provider_mode(), ProviderMode::SelfManaged);
  EXPECT_EQ(collectors::find("zone")->provider_mode(), ProviderMode::Replace);
  EXPECT_EQ(collectors::find("infra")->undetected_reason(), "no cdk.json or *.tf file");
  EXPECT_EQ(collectors::find("move")->undetected_reason(), "always detected");
  // The lookup is case-sensitive, and an unknown name gives a null pointer, not an exception.
  EXPECT_EQ(collectors::find("Zone"), nullptr);
}

// The collectors without a collection of their own: their constants, their detection and what
// they collect: nothing, their facts come from providers only.
TEST(Registry, CollectorsWithoutTheirOwnCollection) {
  using context::ProviderMode;
  struct Case {
    const char* name;
    const char* reason;
    ProviderMode mode;
    bool detected;  // with the default configuration
  };
  const Case cases[] = {
      {"visual", "no visual provider (format visual-manifest) in .review/config.yml or an active profile",
       ProviderMode::Replace, false},
      {"metric", "no metric provider (format vintrel-metrics) in .review/config.yml or an active profile",
       ProviderMode::Replace, false},
  };
  // No repository exists at this path. That detect and collect still succeed below shows that
  // these collectors do not depend on reading one.
  context::Context ctx(vintrel_core::git::Git("/nonexistent-vintrel-repo"));
  for (const auto& c : cases) {
    const auto* collector = collectors::find(c.name);
    ASSERT_NE(collector, nullptr) << c.name;
    EXPECT_EQ(collector->undetected_reason(), c.reason) << c.name;
    EXPECT_EQ(collector->provider_mode(), c.mode) << c.name;
    EXPECT_EQ(collector->undetected_status(ctx), fact_build::AbsenceStatus::NotApplicable) << c.name;
    auto detected = collector->detect(ctx);
    ASSERT_TRUE(detected.ok()) << c.name;
    EXPECT_EQ(*detected, c.detected) << c.name;
    auto got = collector->collect(ctx, {});
    ASSERT_TRUE(got.ok()) << c.name;
    // Compared with nullopt and not with false, because false would already be a verdict.
    EXPECT_EQ(got->ok, std::nullopt) << c.name << ": a provider-only collector has no verdict of its own";
    EXPECT_TRUE(got->facts.empty()) << c.name << ": a provider-only collector writes no fact of its own";
  }

  // test-result and coverage apply once their report globs are listed, and only when the list
  // is not empty.
  ctx.config.tests.emplace();
  // The lists are now set but empty, which must count the same as not set: both collectors stay
  // undetected.
  ctx.config.tests->junit = std::vector<std::string>{};
  ctx.config.tests->coverage = std::vector<std::string>{};
  EXPECT_FALSE(*collectors::find("test-result")->detect(ctx));
  EXPECT_FALSE(*collectors::find("coverage")->detect(ctx));
  // Filling one list switches on its own collector and leaves the other off, so the two settings
  // are judged separately.
  ctx.config.tests->junit = std::vector<std::string>{"reports/*.xml"};
  EXPECT_TRUE(*collectors::find("test-result")->detect(ctx));
  EXPECT_FALSE(*collectors::find("coverage")->detect(ctx));
  ctx.config.tests->coverage = std::vector<std::string>{"lcov.info"};
  EXPECT_TRUE(*collectors::find("coverage")->detect(ctx));
}

}  // namespace

// Stands outside the unnamed namespace, yet finds collectors, context and fact_build without a
// prefix, because the using directive inside that namespace also reaches the code after it.
TEST(Registry, TestReportsAreMissedOnlyWhereHeadHasTests) {
  // Without its configuration, a report collector's absence is unavailable when head tracks a
  // test file (looked for once, whatever the size of the tree) and not applicable otherwise.
  struct Case {
    std::vector<std::string> files;
    fact_build::AbsenceStatus want;
  };
  // A large tree without a test file, spread over 200 folders (i % 200), so that the search has to
  // go through all 20000 paths before it can say no.
  std::vector<std::string> many(20000);
  for (std::size_t i = 0; i < many.size(); ++i)
    many[i] = "src/mod" + std::to_string(i % 200) + "/file" + std::to_string(i) + ".ts";
  // Differs from the list above in a single entry, so that entry alone must turn the answer into
  // unavailable. It sits at index 17321, which a search limited to the first paths would miss.
  auto with_test = many;
  with_test[17321] = "src/mod3/file17321.test.ts";
  const Case cases[] = {
      {{}, fact_build::AbsenceStatus::NotApplicable},
      {{"README.md", "src/a.ts"}, fact_build::AbsenceStatus::NotApplicable},
      {{"README.md", "tests/test_a.py"}, fact_build::AbsenceStatus::Unavailable},
      {many, fact_build::AbsenceStatus::NotApplicable},
      {with_test, fact_build::AbsenceStatus::Unavailable},
  };
  for (const auto& c : cases) {
    // Each case gets a new context, so a result remembered for one list of files cannot answer for
    // the next. Within a case the two collectors share it.
    context::Context ctx(vintrel_core::git::Git("/nonexistent-vintrel-repo"));
    ctx.set_head_files(c.files);
    for (const char* name : {"test-result", "coverage"}) {
      const auto* collector = collectors::find(name);
      ASSERT_NE(collector, nullptr);
      EXPECT_EQ(collector->undetected_status(ctx), c.want) << name << " with " << c.files.size() << " files";
    }
  }
}
