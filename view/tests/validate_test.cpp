// The validation entry: text or value in, schema findings then rule findings out.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include "core/tests/support/json_values.hpp"
#include "view/schema.hpp"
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

namespace vintrel_view {
namespace {

Value full_view() {
  std::ifstream in(std::string(VINTREL_SOURCE_DIR) + "/view/tests/fixtures/full_view.json", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return parse_json(s.str());
}

std::vector<std::string> lines(const std::vector<diagnostics::Diagnostic>& ds) {
  std::vector<std::string> out;
  for (const auto& d : ds) out.push_back(vintrel_core::json::to_compact(d.to_json()));
  return out;
}

}  // namespace

// The schema findings kept by member, carried from one edit to the next, are the whole schema
// stage of each document, in its order: edits that break, mend, add and remove members, and
// change the document's own keywords.
TEST(Validate, SchemaFindingsKeptByMemberAreThoseOfTheWholeDocument) {
  struct Edit {
    const char* what;
    std::function<void(Value&)> apply;
  } edits[] = {
      {"nothing", [](Value&) {}},
      {"a note of an unknown severity", [](Value& d) { d["notes"][0]["severity"] = "huge"; }},
      {"a title that is no text, the note kept bad", [](Value& d) { d["title"] = 7; }},
      {"a member the schema does not name", [](Value& d) { d["extra"] = Value::array({1}); }},
      {"a required member removed", [](Value& d) { d.erase("files"); }},
      {"the files back, with a bad status", [](Value& d) {
         d["files"] = full_view()["files"];
         d["files"][0]["status"] = "gone";
       }},
      {"the note mended", [](Value& d) { d["notes"][0]["severity"] = "low"; }},
      {"an integer line made a float", [](Value& d) { d["notes"][0]["at"]["line"] = 12.5; }},
      {"the float made the integer again", [](Value& d) { d["notes"][0]["at"]["line"] = 12; }},
      {"a member made a scalar", [](Value& d) { d["behaviors"] = 3; }},
      {"members reordered", [](Value& d) {
         Value title = d["title"];
         d.erase("title");
         d["title"] = std::move(title);
       }},
      {"the extra member and the bad title removed", [](Value& d) {
         d.erase("extra");
         d["title"] = "Titre";
       }},
      {"no object at all", [](Value& d) { d = Value::array({1, 2}); }},
      {"the whole view again", [](Value& d) { d = full_view(); }},
  };
  ValidateOptions opts;
  opts.facts.emplace();
  Value doc = full_view();
  rules::Kept kept;
  rules::check(doc, opts, kept);
  auto near = std::make_shared<rules::KeptCheck>(rules::KeptCheck{doc, kept, validate::schema_parts(doc, nullptr)});
  bool reused = false;
  for (const auto& e : edits) {
    Value next = doc;
    e.apply(next);
    const auto whole = lines(validate::validate(next, opts));
    EXPECT_EQ(lines(validate::validate(next, opts, near.get())), whole) << e.what << ": validated near the last document";
    const auto parts = validate::schema_parts(next, near.get());
    std::vector<diagnostics::Diagnostic> joined;
    for (const auto& p : parts) joined.insert(joined.end(), p.begin(), p.end());
    EXPECT_EQ(lines(joined), lines(schema::stage(schema::view_validator(), next, ""))) << e.what;
    for (const auto& p : parts) reused = reused || !p.empty();
    rules::Kept again;
    rules::recheck(next, near->doc, near->kept, opts, &again);
    near = std::make_shared<rules::KeptCheck>(rules::KeptCheck{next, std::move(again), parts});
    doc = std::move(next);
  }
  EXPECT_TRUE(reused) << "no edit gave a schema finding: the sequence tests nothing";
}

}  // namespace vintrel_view
