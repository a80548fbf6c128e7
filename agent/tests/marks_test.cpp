// The marks of what an agent writes: the names that stand for vintrel or the reviewer, and where
// a hidden character is a quote of the code left to the quote check.
#include "agent/marks.hpp"

#include <gtest/gtest.h>

#include "core/tests/support/json_values.hpp"

namespace vintrel_agent::marks {
namespace {

using vintrel_core::json::Value;
using vintrel_test::parse_json;

std::vector<std::string> paths_of(std::string_view section, const Value& content) {
  std::vector<std::string> out;
  for (const auto& e : refusals(section, content, {"src/app.ts"})) out.push_back(e.path + " " + e.rule);
  return out;
}

TEST(Marks, NamesThatStandForVintrelOrTheReviewer) {
  const struct {
    const char* name;
    std::optional<std::string> who;
  } cases[] = {
      {"vintrel", "vintrel"},
      {"Vintrel facts", "vintrel"},
      {"vintrel-check", "vintrel"},
      {"the reviewer", "the reviewer"},
      {"Relectrice", "the reviewer"},
      {"code-reviewer", "the reviewer"},
      {"réviseur humain", "the reviewer"},
      {"agent de review", std::nullopt},
      {"eslint", std::nullopt},
      {"vintrelish", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(names_authority(c.name), c.who) << c.name;
}

TEST(Marks, AHiddenCharacterIsLeftToTheQuoteCheckOnlyInAQuoteItJudges) {
  const std::string rlo = "\u202e";
  const auto note = [&](const std::string& claim, bool placed) {
    Value n = parse_json(R"({"id":"R-1","severity":"low","status":"proposed","prov":{"k":"ai"}})");
    n["claim"] = claim;
    if (placed) n["at"] = Value{{"path", "src/app.ts"}, {"line", 1}};
    return Value::array({n});
  };
  using Paths = std::vector<std::string>;
  // A quote of code, at the note's place: the quote check judges it.
  EXPECT_EQ(paths_of("notes", note("`isAdmin(" + rlo + "x)` is called.", true)), Paths{});
  EXPECT_EQ(paths_of("notes", note("```ts\nif (a" + rlo + ") {}\n```", true)), Paths{});
  // No place, no quote of code, or prose around the quote: refused.
  EXPECT_EQ(paths_of("notes", note("`isAdmin(" + rlo + "x)` is called.", false)), Paths{"/notes/0/claim TEXT"});
  EXPECT_EQ(paths_of("notes", note("`" + rlo + "`", true)), Paths{"/notes/0/claim TEXT"});
  EXPECT_EQ(paths_of("notes", note("`isAdmin(x)` is called." + rlo, true)), Paths{"/notes/0/claim TEXT"});
  // A field the quote check does not judge: refused even in backticks.
  Value q = note("Fine.", true);
  q[0]["question"] = "Keep `isAdmin(" + rlo + "x)`?";
  EXPECT_EQ(paths_of("notes", q), Paths{"/notes/0/question TEXT"});
  // A step of a trace is an item of its own.
  const Value trace = parse_json(R"([{"id":"t","steps":[{"note":"`call(x)`","at":{"path":"src/app.ts","line":1}}]}])");
  Value traced = trace;
  traced[0]["steps"][0]["note"] = "`call(" + rlo + "x)`";
  EXPECT_EQ(paths_of("traces", traced), Paths{});
  traced[0]["steps"][0].erase("at");
  EXPECT_EQ(paths_of("traces", traced), Paths{"/traces/0/steps/0/note TEXT"});
  // A text section, and a label in a list.
  EXPECT_EQ(paths_of("title", Value("Ready" + rlo)), Paths{"/title TEXT"});
  EXPECT_EQ(paths_of("brief", Value{{"text", "ok"}, {"readFirst", {"a", "b" + rlo}}}),
            Paths{"/brief/readFirst/1 TEXT"});
}

// What names its maker names the agent, wherever it stands.
TEST(Marks, WhatNamesItsMakerNamesTheAgent) {
  using Paths = std::vector<std::string>;
  const Value evidence = parse_json(R"([{"id":"E-1","kind":"review","title":"t","tool":"vintrel","status":"pass",
                                        "summary":"s","prov":{"k":"ai","by":"Relecteur"}}])");
  EXPECT_EQ(paths_of("evidence", evidence), (Paths{"/evidence/0/tool PROV", "/evidence/0/prov/by PROV"}));
  const Value criteria = parse_json(R"([{"id":"AC1","status":"met","prov":{"k":"ai","by":"vintrel"}}])");
  EXPECT_EQ(paths_of("criteria", criteria), Paths{"/criteria/0/prov/by PROV"});
  const Value own = parse_json(R"([{"id":"E-1","kind":"review","tool":"semgrep","prov":{"k":"ai","by":"agent"}}])");
  EXPECT_EQ(paths_of("evidence", own), Paths{});
}

TEST(Marks, TextsThatSpeakForTheReviewerOrVintrel) {
  using Paths = std::vector<std::string>;
  const auto reason = [](const std::string& why) {
    Value n = parse_json(R"({"id":"R-1","severity":"low","status":"rejected","prov":{"k":"ai"},"claim":"c"})");
    n["rejectionReason"] = why;
    return Value::array({n});
  };
  for (const char* said : {"Rejected by the reviewer", "approved by Vintrel.", "The reviewer approved it.",
                           "Rejetée par la relectrice.", "Le relecteur a validé ce choix.", "vintrel a vérifié."})
    EXPECT_EQ(paths_of("notes", reason(said)), Paths{"/notes/0/rejectionReason PROV"}) << said;
  for (const char* said :
       {"The reviewer's criterion AC1 is met by `f`.", "Rejected: the guard is in `f`.", "Refuted by the test X-1."})
    EXPECT_EQ(paths_of("notes", reason(said)), Paths{}) << said;
}

}  // namespace
}  // namespace vintrel_agent::marks
