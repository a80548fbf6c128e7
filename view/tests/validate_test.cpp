// The validation entry: text or value in, schema findings then rule findings out.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "core/tests/support/json_values.hpp"
#include "view/validate.hpp"

namespace vintrel_view {
namespace {

using diagnostics::Severity;
using vintrel_core::json::Value;
using vintrel_test::parse_json;

std::string minimal_text() {
  std::ifstream in(std::string(VINTREL_SOURCE_DIR) + "/view/tests/fixtures/validate/minimal_view.json");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Validate, TextThatIsNotJson) {
  for (const char* text : {"", "{\"a\":1} x", "{", "nope"}) {
    const auto r = validate::validate_str(text, {});
    EXPECT_FALSE(r.document) << text;
    ASSERT_EQ(r.diagnostics.size(), 1u) << text;
    const auto& d = r.diagnostics[0];
    EXPECT_EQ(d.rule, "SCHEMA");
    EXPECT_EQ(d.severity, Severity::Error);
    EXPECT_EQ(d.path, "/");
    EXPECT_TRUE(d.message.starts_with("not JSON: ")) << d.message;
    EXPECT_NE(d.message.find(" at line 1 column "), std::string::npos) << d.message;
    EXPECT_FALSE(d.hint);
  }
}

TEST(Validate, WrongShapeStillRunsTheRules) {
  const auto r = validate::validate_str("[{\"prov\":{\"ref\":\"zz\"}}]", {});
  ASSERT_TRUE(r.document);
  ASSERT_GE(r.diagnostics.size(), 2u);
  EXPECT_EQ(r.diagnostics[0].rule, "SCHEMA");
  EXPECT_EQ(r.diagnostics[0].path, "/");
  EXPECT_EQ(r.diagnostics.back().rule, "R40");
  EXPECT_EQ(r.diagnostics.back().path, "/0/prov");
}

TEST(Validate, SchemaFindingsComeBeforeRuleFindings) {
  Value doc = parse_json(minimal_text());
  doc["files"][0]["status"] = "gone";                  // schema
  doc["views"][0]["blocks"][0].erase("why");           // R115
  const auto ds = validate::validate(doc, {});
  ASSERT_EQ(ds.size(), 2u);
  EXPECT_EQ(ds[0].rule, "SCHEMA");
  EXPECT_EQ(ds[0].path, "/files/0/status");
  EXPECT_EQ(ds[1].rule, "R115");

  Value one = parse_json(minimal_text());
  one["views"][0]["blocks"][0].erase("why");
  const auto only = validate::validate(one, {});
  ASSERT_EQ(only.size(), 1u);
  EXPECT_EQ(only[0].rule, "R115");
}

TEST(Validate, StrictAndFacts) {
  Value doc = parse_json(minimal_text());
  doc["brief"]["prov"] = parse_json(R"({"k":"exec","by":"npm test","ref":"F-zone-2"})");
  const auto loose = validate::validate(doc, {});
  ValidateOptions strict;
  strict.strict = true;
  const auto tight = validate::validate(doc, strict);
  ASSERT_EQ(loose.size(), 1u);
  ASSERT_EQ(tight.size(), 1u);
  EXPECT_EQ(loose[0].rule, "R43");
  EXPECT_EQ(loose[0].severity, Severity::Strict);
  EXPECT_EQ(tight[0].severity, Severity::Error);
  EXPECT_EQ(loose[0].message, tight[0].message);

  ValidateOptions facts;
  facts.facts.emplace();
  facts.facts->insert("F-zone-1");
  const auto checked = validate::validate(doc, facts);
  ASSERT_EQ(checked.size(), 2u);
  EXPECT_EQ(checked[0].rule, "R40");
  facts.facts->insert("F-zone-2");
  EXPECT_EQ(validate::validate(doc, facts).size(), 1u);
}

TEST(Validate, ManyThreadsAtOnce) {
  const std::string text = minimal_text();
  std::vector<std::thread> threads;
  std::vector<std::size_t> counts(6, 99);
  for (std::size_t i = 0; i < counts.size(); ++i)
    threads.emplace_back([&, i] { counts[i] = validate::validate_str(text, {}).diagnostics.size(); });
  for (auto& t : threads) t.join();
  for (auto n : counts) EXPECT_EQ(n, 0u);
}

}  // namespace
}  // namespace vintrel_view
