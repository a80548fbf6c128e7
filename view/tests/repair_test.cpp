// View repair: documents that cannot render, required sections, unknown sections, placeholders
// and the provenance downgrade.
#include <gtest/gtest.h>

#include <fstream>

#include "core/tests/support/json_values.hpp"
#include "core/review/key.hpp"
#include "view/repair.hpp"

namespace {

using vintrel_core::json::Value;
using vintrel_test::parse_json;
using vintrel_view::ValidateOptions;
using vintrel_view::repair::repair;
using vintrel_view::repair::Replacement;

TEST(Repair, NotAViewComesBackUntouched) {
  for (const char* text : {R"([1])", R"({"format":"vintrel-view/2","x":1})", R"({"title":"t"})"}) {
    const Value v = parse_json(text);
    auto out = repair(v, {});
    EXPECT_FALSE(out.renderable) << text;
    EXPECT_EQ(out.view, v);
    EXPECT_TRUE(out.replaced.empty());
    EXPECT_TRUE(out.downgraded.empty());
    EXPECT_FALSE(out.diagnostics.empty()) << text;
  }
}

TEST(Repair, CompletesAndCleansTheTopLevel) {
  auto out = repair(parse_json(R"({"format":"vintrel-view/1","a/b~c":1})"), {});
  ASSERT_TRUE(out.renderable);
  ASSERT_GE(out.replaced.size(), 7u);
  const std::vector<Replacement> head = {
      {"/a~1b~0c", "unknown top-level section, removed"},
      {"/run", "required section missing, placeholder added"},
      {"/title", "required section missing, placeholder added"},
      {"/brief", "required section missing, placeholder added"},
      {"/files", "required section missing, placeholder added"},
      {"/domains", "required section missing, placeholder added"},
      {"/views", "required section missing: no lens view, the fixed tabs show their defaults"},
  };
  EXPECT_EQ(std::vector<Replacement>(out.replaced.begin(), out.replaced.begin() + 7), head);
  EXPECT_EQ(out.view["run"]["kind"], "invalid");
  EXPECT_EQ(out.view["run"]["reason"], "run is missing");
  EXPECT_EQ(out.view["domains"]["data"]["reason"], "invalid in view.json: domains is missing");
  EXPECT_FALSE(out.view.contains("a/b~c"));
}

Value minimal_view() {
  std::ifstream in(std::string(VINTREL_SOURCE_DIR) + "/view/tests/fixtures/validate/minimal_view.json");
  return parse_json(std::string(std::istreambuf_iterator<char>(in), {}));
}

TEST(Repair, DowngradesUnprovenClaims) {
  struct Case {
    const char* prov;
    std::optional<std::unordered_set<std::string>> facts;
    bool strict;
    const char* reason;  // empty: not downgraded
  } cases[] = {
      // A reference to nothing of the document is an error: the brief is replaced, not downgraded.
      {R"({"k":"exec","by":"x","refs":["X-2"]})", std::nullopt, false, ""},
      {R"({"k":"exec","by":"x"})", std::nullopt, false, "exec claim cites no execution recorded by vintrel"},
      {R"({"k":"calc","by":"x","ref":"F-1"})", std::nullopt, false, ""},
      {R"({"k":"calc","by":"x","ref":"F-1"})", std::unordered_set<std::string>{"F-1"}, false, ""},
      {R"({"k":"calc","by":"x"})", std::unordered_set<std::string>{"F-2"}, false,
       "calc claim cites no fact, evidence or execution of this run"},
      {R"({"k":"exec","by":"x"})", std::nullopt, true, ""},
      {R"({"k":"ai","by":"x"})", std::nullopt, false, ""},
  };
  for (const auto& c : cases) {
    Value v = minimal_view();
    v["brief"]["prov"] = parse_json(c.prov);
    ValidateOptions opts;
    opts.facts = c.facts;
    opts.strict = c.strict;
    auto out = repair(v, opts);
    if (std::string(c.reason).empty()) {
      EXPECT_TRUE(out.downgraded.empty()) << c.prov;
      continue;
    }
    ASSERT_EQ(out.downgraded.size(), 1u) << c.prov;
    EXPECT_EQ(out.downgraded[0], (Replacement{"/brief/prov", c.reason}));
    EXPECT_EQ(out.view["brief"]["prov"]["k"], "ai");
    EXPECT_EQ(out.view["brief"]["prov"]["downgraded"]["from"], parse_json(c.prov)["k"]);
  }
}

TEST(Repair, PlaceholdersStandForInvalidItems) {
  const Value v = parse_json(R"({"format":"vintrel-view/1","notes":[{"id":"R-1","severity":"bad"}]})");
  auto out = repair(v, {});
  ASSERT_TRUE(vintrel_view::repair::is_placeholder(out.view["notes"][0])) << out.view["notes"][0].dump();
  EXPECT_EQ(out.view["notes"][0]["id"], "R-1");
  // The diagnostics are those of the document as handed in.
  EXPECT_FALSE(out.diagnostics.empty());
  // A second repair never replaces its own placeholders again.
  auto again = repair(out.view, {});
  for (const auto& r : again.replaced) EXPECT_NE(r.path, "/notes/0");
}

TEST(Repair, ASetAsideNoteKeepsItsOwnKey) {
  // Two notes the checks refuse: each placeholder stays the remark it stood for, so that a
  // decision on one never lands on the other, and follows the note once it is valid again.
  Value v = parse_json(R"({"format":"vintrel-view/1","notes":[
    {"id":"R-1","source":"agent","kind":"bug","claim":"Le jeton expire.","severity":"bad"},
    {"id":"R-2","source":"agent","kind":"bug","claim":"Le cache fuit.","severity":"bad"}]})");
  vintrel_core::review::assign_keys(v);
  const Value keys = {v["notes"][0]["key"], v["notes"][1]["key"]};
  auto out = repair(v, {});
  for (std::size_t i = 0; i < 2; ++i) {
    const Value& n = out.view["notes"][i];
    ASSERT_TRUE(vintrel_view::repair::is_placeholder(n)) << n.dump();
    EXPECT_EQ(n["key"], keys[i]) << n.dump();
    EXPECT_EQ(vintrel_core::review::note_key(n), keys[i].get<std::string>());
  }
  EXPECT_NE(keys[0], keys[1]);
  // Keys written again keep the placeholders' own.
  Value again = out.view;
  EXPECT_EQ(vintrel_core::review::assign_keys(again), 0u);
  EXPECT_EQ(again, out.view);
  // Placeholders that lost their key are still told apart.
  Value bare = parse_json(
      R"({"notes":[{"kind":"invalid","reason":"x","id":"R-1"},{"kind":"invalid","reason":"x","id":"R-2"}]})");
  EXPECT_NE(vintrel_core::review::note_key(bare["notes"][0]), vintrel_core::review::note_key(bare["notes"][1]));
}

}  // namespace
