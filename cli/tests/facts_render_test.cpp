// The text and JSON forms of a `facts` run, from outcomes made by hand.
#include <gtest/gtest.h>

#include "cli/facts_cmd.hpp"
#include "core/version.hpp"

namespace {

using vintrel_cli::facts_cmd::render_json;
using vintrel_cli::facts_cmd::render_text;
using vintrel_core::json::Value;
using vintrel_facts::collect::FactsOutcome;

// Without `data` the key is left out altogether rather than set to null, which lets the tests
// cover facts that have no data object.
Value fact(const std::string& id, const std::string& kind, Value data = nullptr) {
  Value f = {{"id", id}, {"kind", kind}, {"subject", "s"}};
  if (!data.is_null()) f["data"] = std::move(data);
  f["source"] = {{"path", "."}};
  f["tool"] = "t";
  return f;
}

FactsOutcome outcome(std::vector<Value> facts) {
  // The base id has 16 characters and the head id 3, so the text form shows both the cut to 8
  // ("01234567") and a short id left whole ("abc").
  FactsOutcome out;
  out.file.run.base = "0123456789abcdef";
  out.file.run.head = "abc";
  out.file.run.created_at = "2024-01-02T03:04:05.000Z";
  out.file.run.vintrel_version = VINTREL_VERSION_TEXT;
  out.file.facts = std::move(facts);
  out.facts_path = "/runs/x/facts.json";
  return out;
}

TEST(FactsSummary, TextLines) {
  // The three unavailable facts cover full data, a reason that is a number, and no data at all.
  // The last two print with empty fields instead of failing, and a missing status prints as
  // "unavailable".
  auto out = outcome({fact("F-diff-composition-1", "diff-composition"),
                      fact("F-unavailable-1", "unavailable",
                           {{"collector", "zone"}, {"kind", "zone"}, {"reason", "why"}, {"status", "pending"}}),
                      fact("F-diff-composition-2", "diff-composition"),
                      fact("F-unavailable-2", "unavailable", {{"reason", 5}}), fact("F-unavailable-3", "unavailable")});
  EXPECT_EQ(render_text(out),
            "5 facts for 01234567..abc -> /runs/x/facts.json\n"
            "  diff-composition: 2, unavailable: 3\n"
            "  pending zone: why\n"
            "  unavailable : \n"
            "  unavailable : \n");

  // With no facts path and no facts, the header and the counts line are still printed, with
  // nothing after the arrow or the indent.
  auto none = outcome({});
  none.facts_path.reset();
  EXPECT_EQ(render_text(none), "0 facts for 01234567..abc -> \n  \n");
}

TEST(FactsSummary, TestsRed) {
  // Red needs a number above zero under "failed": the text "3" does not count, 0.5 does, and a
  // missing key means not red.
  const std::vector<std::pair<Value, bool>> cases = {{Value{{"failed", 0}}, false},
                                                     {Value{{"failed", "3"}}, false},
                                                     {Value{{"failed", 1}}, true},
                                                     {Value{{"failed", 0.5}}, true},
                                                     {Value{{"passed", 4}}, false}};
  // Both forms are checked on the same data, so the JSON flag and the text line cannot disagree
  // unnoticed.
  for (const auto& [data, red] : cases) {
    auto out = outcome({fact("F-test-result-1", "test-result", data)});
    EXPECT_EQ(render_json(out)["testsRed"], red) << data.dump();
    EXPECT_EQ(render_text(out).find("  tests are red\n") != std::string::npos, red) << data.dump();
  }
}

TEST(FactsSummary, JsonDocument) {
  auto out =
      outcome({fact("F-zone-1", "zone"), fact("F-unavailable-1", "unavailable", {{"kind", "move"}, {"extra", 1}})});
  // The first collector has an empty provider, and its JSON entry has no provider key; the second
  // shows the key when it is set.
  out.collectors = {{"zone", {}, "ok", 1, {}}, {"move", "web", "unavailable", 1, {"r"}}};
  const Value doc = render_json(out);
  // Comparing the compact text also fixes the order of keys, which a comparison of values might
  // not. The counts follow the order in which kinds first appear (zone before unavailable), the
  // fields an unavailable fact lacks become null, and its unknown key "extra" is dropped.
  EXPECT_EQ(vintrel_core::json::to_compact(doc),
            R"({"run":{"base":"0123456789abcdef","head":"abc","pr":null,)"
            R"("createdAt":"2024-01-02T03:04:05.000Z","vintrelVersion":")" VINTREL_VERSION_TEXT R"("},)"
            R"("factsPath":"/runs/x/facts.json","counts":{"zone":1,"unavailable":1},)"
            R"("unavailable":[{"id":"F-unavailable-1","collector":null,"kind":"move","reason":null,"status":null}],)"
            R"("testsRed":false,"collectors":[{"name":"zone","status":"ok","facts":1,"reasons":[]},)"
            R"({"name":"move","provider":"web","status":"unavailable","facts":1,"reasons":["r"]}]})");
}

}  // namespace
