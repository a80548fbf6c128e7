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

// Three ways of not being a view: an array, another format string and no format at all. `repair`
// then gives the input back equal, with no replacement or downgrade listed, and the diagnostics
// alone tell why.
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
  // The odd key checks the escaping of JSON pointers: "~" is written "~0" and "/" is written "~1",
  // so "a/b~c" is reported as "/a~1b~0c".
  auto out = repair(parse_json(R"({"format":"vintrel-view/1","a/b~c":1})"), {});
  ASSERT_TRUE(out.renderable);
  // Later steps may add replacements, so only the first seven are compared: the removal of the
  // unknown section, then the missing sections in a fixed order. This assertion also keeps
  // `begin() + 7` within the vector.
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
  // A missing `domains` is not one placeholder but an object whose entries each carry a reason, so
  // it is read one level further down than `run`.
  EXPECT_EQ(out.view["domains"]["data"]["reason"], "invalid in view.json: domains is missing");
  EXPECT_FALSE(out.view.contains("a/b~c"));
}

// Each call reads and parses the fixture again, so a test may change its copy without affecting
// the others.
Value minimal_view() {
  std::ifstream in(std::string(VINTREL_SOURCE_DIR) + "/view/tests/fixtures/validate/minimal_view.json");
  return parse_json(std::string(std::istreambuf_iterator<char>(in), {}));
}

TEST(Repair, DowngradesUnprovenClaims) {
  struct Case {
    const char* prov;
    // No set means that the facts of the run are not known, which differs from a set that lacks
    // the one cited: without a set, a calc claim citing F-1 is not downgraded.
    std::optional<std::unordered_set<std::string>> facts;
    // The second and sixth rows have the same provenance, an exec claim that cites nothing. It is
    // downgraded when `strict` is off and not when it is on.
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
    // An empty reason asserts only that nothing was downgraded. It does not say that the brief
    // survived: in the first row it is replaced.
    if (std::string(c.reason).empty()) {
      EXPECT_TRUE(out.downgraded.empty()) << c.prov;
      continue;
    }
    ASSERT_EQ(out.downgraded.size(), 1u) << c.prov;
    EXPECT_EQ(out.downgraded[0], (Replacement{"/brief/prov", c.reason}));
    EXPECT_EQ(out.view["brief"]["prov"]["k"], "ai");
    // The kind becomes `ai`, and the former one is kept in `from`, so a reader can still see what
    // was claimed.
    EXPECT_EQ(out.view["brief"]["prov"]["downgraded"]["from"], parse_json(c.prov)["k"]);
  }
}

TEST(Repair, PlaceholdersStandForInvalidItems) {
  const Value v = parse_json(R"({"format":"vintrel-view/1","notes":[{"id":"R-1","severity":"bad"}]})");
  auto out = repair(v, {});
  ASSERT_TRUE(vintrel_view::repair::is_placeholder(out.view["notes"][0])) << out.view["notes"][0].dump();
  // The placeholder keeps the id of the note, so references to R-1 still have a target.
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
  // The keys are assigned before the repair, while the notes still have their claims; the repair
  // then has to copy them to the placeholders.
  vintrel_core::review::assign_keys(v);
  const Value keys = {v["notes"][0]["key"], v["notes"][1]["key"]};
  auto out = repair(v, {});
  for (std::size_t i = 0; i < 2; ++i) {
    const Value& n = out.view["notes"][i];
    ASSERT_TRUE(vintrel_view::repair::is_placeholder(n)) << n.dump();
    EXPECT_EQ(n["key"], keys[i]) << n.dump();
    // For a placeholder, `note_key` must give the key it carries, as the content that the key was
    // made for is gone.
    EXPECT_EQ(vintrel_core::review::note_key(n), keys[i].get<std::string>());
  }
  EXPECT_NE(keys[0], keys[1]);
  // Keys written again keep the placeholders' own.
  Value again = out.view;
  // The return value counts the keys written. Zero, with the view unchanged, shows that a second
  // pass does not touch placeholders that have one.
  EXPECT_EQ(vintrel_core::review::assign_keys(again), 0u);
  EXPECT_EQ(again, out.view);
  // Placeholders that lost their key are still told apart.
  Value bare = parse_json(
      R"({"notes":[{"kind":"invalid","reason":"x","id":"R-1"},{"kind":"invalid","reason":"x","id":"R-2"}]})");
  // The two differ in their id alone, so without a stored key the id has to enter into the result.
  EXPECT_NE(vintrel_core::review::note_key(bare["notes"][0]), vintrel_core::review::note_key(bare["notes"][1]));
}

Value rich_view() {
  std::ifstream in(std::string(VINTREL_SOURCE_DIR) + "/view/tests/fixtures/validate/rich_view.json");
  return parse_json(std::string(std::istreambuf_iterator<char>(in), {}));
}

TEST(Repair, ADoorsMapWithoutAnEntryDoorGoesWithTheReferencesToItsDoors) {
  Value v = rich_view();
  // Turning this door to `out` leaves the fixture without an `in` door, and a doors map needs one
  // to be drawn.
  v["doors"][0]["side"] = "out";
  // Copied before the repair: the second behavior must come out equal, which shows that only
  // behaviors that refer to doors are rewritten.
  const Value untouched = v["behaviors"][1];
  auto out = repair(v, {});
  ASSERT_GE(out.replaced.size(), 3u);
  const std::vector<Replacement> first = {
      {"/doors", "R29: no in door, the doors map cannot be drawn; behaviors are shown as a case table"},
      {"/boxes", "boxes are only drawn on the doors map, which was dropped"},
      {"/behaviors/0", "door references removed with the doors map"},
  };
  // The order follows the cause: the map goes first, then the boxes drawn on it, then the
  // references to its doors.
  EXPECT_EQ(std::vector<Replacement>(out.replaced.begin(), out.replaced.begin() + 3), first);
  EXPECT_FALSE(out.view.contains("doors"));
  EXPECT_FALSE(out.view.contains("boxes"));
  // The input loses its door and variation, each side its exit, each effect all but its text.
  const Value& b = out.view["behaviors"][0];
  // The raw string needs its own delimiter `j`, because the text `pay(card)"` holds the `)"` that
  // would end a plain one.
  EXPECT_EQ(b["input"], parse_json(R"j({"label":"Carte expirée","code":"pay(card)","given":"Carte de 2020"})j"));
  EXPECT_EQ(b["base"], parse_json(R"({"out":"Paiement accepté","effects":["Débit"]})"));
  EXPECT_EQ(b["head"], parse_json(R"({"out":"Erreur expired","effects":["Aucun débit"]})"));
  EXPECT_EQ(b["expected"], parse_json(R"({"criterion":"c-1","out":"Refus"})"));
  EXPECT_EQ(out.view["behaviors"][1], untouched);
}

TEST(Repair, TheBehaviorsOfAnInsideCycleLoseTheirInside) {
  Value v = rich_view();
  // The first behavior, b-1, already has an `inside` in the fixture; pointing the second back to
  // b-1 closes the cycle. Both lose the field, as neither can be singled out as the cause, and
  // both behaviors stay.
  v["behaviors"][1]["inside"] = parse_json(R"(["b-1"])");
  auto out = repair(v, {});
  ASSERT_GE(out.replaced.size(), 2u);
  const std::vector<Replacement> first = {{"/behaviors/0/inside", "R27: part of an inside cycle"},
                                          {"/behaviors/1/inside", "R27: part of an inside cycle"}};
  EXPECT_EQ(std::vector<Replacement>(out.replaced.begin(), out.replaced.begin() + 2), first);
  EXPECT_FALSE(out.view["behaviors"][0].contains("inside"));
  EXPECT_EQ(out.view["behaviors"][0]["id"], "b-1");
}

TEST(Repair, AnInvalidWholeSectionIsStoodInFor) {
  struct Case {
    const char* patch;     // sections set on the minimal view
    const char* replaced;  // the one replacement
    const char* pointer;   // where the stand-in is read
    const char* stand_in;  // its value; null when the section is gone
  } cases[] = {
      {R"({"title":5})", "/title", "/title", R"j("(invalid title)")j"},
      {R"({"run":"x"})", "/run", "/run",
       R"({"kind":"invalid","reason":"SCHEMA /run: \"x\" is not of type \"object\""})"},
      {R"({"nature":"x"})", "/nature", "/nature", nullptr},
      {R"({"$schema":5})", "/$schema", "/$schema", nullptr},
      {R"({"files":"x"})", "/files", "/files", "[]"},
      {R"({"domains":3})", "/domains", "/domains/data",
       R"({"status":"unavailable","reason":"invalid in view.json: SCHEMA /domains: 3 is not of type \"object\""})"},
      {R"({"domains":{"architecture":{"status":"x","reason":"r"},"data":{"status":"not-applicable","reason":"r"}}})",
       "/domains/architecture", "/domains/data", R"({"status":"not-applicable","reason":"r"})"},
  };
  for (const auto& c : cases) {
    Value v = minimal_view();
    const Value patch = parse_json(c.patch);
    // Each section of the patch overwrites or adds one at the top level, so the rest of the
    // minimal view stays valid and exactly one replacement is expected.
    for (auto it = patch.begin(); it != patch.end(); ++it) v[it.key()] = it.value();
    auto out = repair(v, {});
    ASSERT_EQ(out.replaced.size(), 1u) << c.patch;
    EXPECT_EQ(out.replaced[0].path, c.replaced) << c.patch;
    const Value::json_pointer at(c.pointer);
    if (!c.stand_in) {
      EXPECT_FALSE(out.view.contains(at)) << c.patch;
    } else {
      ASSERT_TRUE(out.view.contains(at)) << c.patch;
      EXPECT_EQ(out.view.at(at), parse_json(c.stand_in)) << c.patch;
    }
  }
  // More than seven views: the first seven stay.
  Value v = minimal_view();
  // The loop adds v-1 to v-8 after the view of the fixture, nine in all. Keeping the first seven
  // leaves v-6 at index 6 and drops v-7 and v-8.
  for (int i = 1; i < 9; ++i)
    v["views"].push_back(parse_json(R"({"id":"v-)" + std::to_string(i) + R"(","slot":"extra"})"));
  auto out = repair(v, {});
  ASSERT_FALSE(out.replaced.empty());
  EXPECT_EQ(out.replaced[0].path, "/views");
  ASSERT_EQ(out.view["views"].size(), 7u);
  EXPECT_EQ(out.view["views"][6]["id"], "v-6");
}

TEST(Repair, AnInvalidGroupOfAnEntityDiffGoesAloneAndThenTheLinkToIt) {
  Value v = rich_view();
  // One bad verdict makes its whole group invalid, but not the diff around it. With group g1 gone,
  // the link to it points to nothing and goes next, hence two replacements in this order.
  v["entityDiffs"][0]["groups"][0]["items"][0]["verdict"] = "nonsense";
  auto out = repair(v, {});
  ASSERT_EQ(out.replaced.size(), 2u);
  EXPECT_EQ(out.replaced[0].path, "/entityDiffs/0/groups/0");
  EXPECT_EQ(out.replaced[1], (Replacement{"/entityDiffs/0/links/0",
                                          "R87 /entityDiffs/0/links/0/to: g1 is not a group of ed-data-schema"}));
  const Value& diff = out.view["entityDiffs"][0];
  ASSERT_EQ(diff["groups"].size(), 1u);
  // The remaining group moves up to index 0, so paths in `replaced` refer to positions before the
  // removal.
  EXPECT_EQ(diff["groups"][0]["id"], "g2");
  // The list of links stays in the diff, empty, rather than being removed with its last entry.
  EXPECT_TRUE(diff["links"].empty());
}

}  // namespace
