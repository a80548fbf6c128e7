#include "facts/collectors/registry.hpp"

#include <gtest/gtest.h>

namespace {

using namespace vintrel_facts;
using vintrel_core::model::FactKind;

TEST(Registry, NineteenCollectorsInTheirOrderWithTheirConstants) {
  const std::vector<std::string> expected = {
      "diff-composition", "move",         "zone",          "dependency", "test-change",
      "spec-trace",       "test-result",  "coverage",      "module-graph", "api-contract",
      "rule-violation",   "infra",        "data-schema",   "mutation",   "visual",
      "metric",           "parity",       "marker",        "route"};
  EXPECT_EQ(collectors::names(), expected);

  const auto& reg = collectors::registry();
  ASSERT_EQ(reg.size(), 19u);
  for (const auto* c : reg) {
    // Every collector's kind is the fact kind of the same name.
    EXPECT_EQ(vintrel_core::model::to_string(c->kind()), std::string(c->name()));
    EXPECT_EQ(c->needs_earlier_facts(), c->name() == "visual") << c->name();
  }
  using collect::ProviderMode;
  EXPECT_EQ(collectors::find("dependency")->provider_mode(), ProviderMode::Alongside);
  EXPECT_EQ(collectors::find("api-contract")->provider_mode(), ProviderMode::Alongside);
  EXPECT_EQ(collectors::find("rule-violation")->provider_mode(), ProviderMode::SelfManaged);
  EXPECT_EQ(collectors::find("zone")->provider_mode(), ProviderMode::Replace);
  EXPECT_EQ(collectors::find("infra")->undetected_reason(), "no cdk.json or *.tf file");
  EXPECT_EQ(collectors::find("move")->undetected_reason(), "always detected");
  EXPECT_EQ(collectors::find("Zone"), nullptr);
}

}  // namespace
