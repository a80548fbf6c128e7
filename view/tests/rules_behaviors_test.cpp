// Rules on criteria, changes, behaviors and the doors map, and the cycles of `inside`.
#include "view/tests/rules_cases.hpp"

#include "core/json.hpp"

namespace vintrel_view::testing {
namespace {

// The third row lists behaviors before criteria inside the change, yet R12 comes out before R13,
// so the order of findings belongs to the rules and not to the member order of the document. Ids
// that fail are printed as JSON: text is quoted, the number 7 is bare. An empty `source` object
// still counts as a source, so /criteria/1 raises no R134.
TEST(RulesBehaviors, CriteriaAndChanges) {
  // run_cases compares whole vectors, so a swapped pair of findings fails a row just as a missing
  // one does. Findings whose code is not in the row's second string are dropped before the
  // comparison; add the code there when a row should cover another rule.
  run_cases({
      {"criterion references and origin",
       "R10 R134",
       R"({"behaviors":[{"id":"b-1"}],"criteria":[{"behaviors":["b-1","b-9"],"origin":"ticket"},{"source":{}},{"origin":""}]})",
       {"R10 E /criteria/0/behaviors/1 \"b-9\" is not a behaviors id",
        "R134 W /criteria/2 neither source nor origin: the reviewer cannot see where the criterion comes from"}},
      {"criteria group order: R10, R11, R134 per criterion",
       "R10 R11 R134",
       R"({"criteria":[{"behaviors":["x"],"source":{"path":"p"}},{"behaviors":["y"]}]})",
       {"R10 E /criteria/0/behaviors/0 \"x\" is not a behaviors id",
        "R11 E /criteria/0/source spec file p not in files[]",
        "R10 E /criteria/1/behaviors/0 \"y\" is not a behaviors id",
        "R134 W /criteria/1 neither source nor origin: the reviewer cannot see where the criterion comes from"}},
      {"changes cite criteria then behaviors",
       "R12 R13",
       R"({"criteria":[{"id":"c-1"}],"changes":[{"behaviors":[7],"criteria":["c-1","c-2"]}]})",
       {"R12 E /changes/0/criteria/1 \"c-2\" is not a criteria id",
        "R13 E /changes/0/behaviors/0 7 is not a behaviors id"}},
  });
}

// A bare member without the outer braces, which doc() adds. The side "In" of d3 is deliberately
// neither "in" nor "out": sides are compared with case, as the last row of DoorsMap shows.
constexpr const char* kDoors =
    R"("doors":[{"id":"in-api","side":"in"},{"id":"out-mail","side":"out"},{"id":"d3","side":"In"}])";

// `rest` must hold at least one member and must not begin with a comma, because the comma after
// the doors is written here.
std::string doc(const std::string& rest) { return std::string("{") + kDoors + "," + rest + "}"; }

TEST(RulesBehaviors, Behaviors) {
  // RuleCase stores plain `const char*`, so these strings own the text that the rows below point
  // into and have to outlive the run_cases call.
  const std::string cases[] = {
      doc(R"("subjects":[{"id":"s"}],"behaviors":[{"id":"b-1","subject":"s","input":{"door":"out-mail","vary":{}},
          "base":{"to":"in-api","effects":["mail",{"to":"out-mail"},{"text":"x"},[1]]},"head":{"absent":true,"to":"out-mail"}}])"),
      doc(R"("subjects":[{"id":"s"}],"criteria":[{"id":"c-1","behaviors":["b-2",5]},{"id":"c-2"}],
          "behaviors":[{"id":"5","subject":"s","expected":{"criterion":"c-1"}},{"id":"b-3","subject":"s","expected":{"criterion":"c-9"}},
          {"id":"b-4","subject":"s","expected":"yes"},{"id":"b-5","subject":"s","expected":{"criterion":"c-2","to":"in-api"}}])"),
      doc(R"("behaviors":["text",{"id":"b-1","subject":"s","screen":null,"input":{"vary":{}}}])"),
      doc(R"("behaviors":[{"id":"b-1","inside":["b-1","b-9"]},{"id":"b-2","inside":[]}])"),
  };
  // In the first row the text effect "mail" is skipped by R22, while an object or array without
  // `to` is reported as undefined. In the second, c-1 lists the number 5, which does not match the
  // id "5", so R24 fires although both print alike; an unknown criterion gives R23 and no R24 on
  // top. A `screen` of null is a reference that fails, a missing one is not. A self reference
  // raises both R26 and R27, the cycle coming after the findings of the single behaviors.
  run_cases({
      {"doors sides and exits",
       "R21 R22 R136",
       cases[0].c_str(),
       {"R21 E /behaviors/0/input/door out-mail is not an in door",
        "R22 E /behaviors/0/base/to in-api is not an out door",
        "R22 E /behaviors/0/base/effects/2 undefined is not an out door",
        "R22 E /behaviors/0/base/effects/3 undefined is not an out door",
        "R136 E /behaviors/0/head absent with a to door"}},
      {"expected criterion",
       "R23 R24 R22",
       cases[1].c_str(),
       {"R24 W /behaviors/0/expected criterion c-1 does not list behavior 5 in its behaviors",
        "R23 E /behaviors/1/expected/criterion \"c-9\" is not a criteria id",
        "R23 E /behaviors/2/expected/criterion undefined is not a criteria id",
        "R22 E /behaviors/3/expected/to in-api is not an out door",
        "R24 W /behaviors/3/expected criterion c-2 does not list behavior b-5 in its behaviors"}},
      {"subject, screen and the door with its vary",
       "R20 R25 R135",
       cases[2].c_str(),
       {"R20 E /behaviors/0/subject undefined is not a subjects id",
        "R20 E /behaviors/1/subject \"s\" is not a subjects id", "R25 E /behaviors/1/screen null is not a screens id",
        "R135 W /behaviors/1/input door and vary go together (cases are grouped by vary.dim under their door)"}},
      {"inside itself and a cycle",
       "R26 R27",
       cases[3].c_str(),
       {"R26 E /behaviors/0/inside/0 behavior inside itself",
        "R26 E /behaviors/0/inside/1 \"b-9\" is not a behaviors id", "R27 E /behaviors inside cycle: b-1 > b-1"}},
  });
}

// line_of does not print the `collection` of a diagnostic, so the table rows cannot check it and
// this test reads the diagnostics directly.
TEST(RulesBehaviors, FailedReferencesNameTheirCollection) {
  // The local `doc` hides the helper of the same name for the rest of this test.
  const auto doc = vintrel_core::json::parse(
      R"({"doors":[{"id":"o","side":"out"}],"criteria":[{"behaviors":["x"]}],"behaviors":[{"id":"b","subject":"s","input":{"door":"o"},"base":{"to":"i"}}],
          "notes":[{"at":{"path":"p"}}]})");
  std::vector<std::pair<std::string, std::string>> got;
  // The filter is needed because the same document breaks other rules too, for example R134 for
  // its criterion without source or origin. A "-" stands for a diagnostic that names no
  // collection.
  for (const auto& d : rules::check(*doc, {}))
    if (d.rule == "R10" || d.rule == "R20" || d.rule == "R21" || d.rule == "R22" || d.rule == "R30")
      got.emplace_back(d.rule, d.collection ? std::string(*d.collection) : "-");
  // R30 leads although the notes stand last in the document: location findings come before those
  // on criteria and behaviors.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"R30", "-"}, {"R10", "behaviors"}, {"R20", "subjects"}, {"R21", "doors"}, {"R22", "doors"}}));
}

TEST(RulesBehaviors, InsideCycles) {
  // inside_cycles takes the behaviors array itself, not the whole document. b-3 can be reached
  // from the cycle but leads nowhere, so it must stay out of `on_cycle`.
  auto two =
      vintrel_core::json::parse(R"([{"id":"b-1","inside":["b-2"]},{"id":"b-2","inside":["b-1","b-3"]},{"id":"b-3"}])");
  const auto found = rules::inside_cycles(*two);
  ASSERT_EQ(found.cycles.size(), 1u);
  // A cycle is written closed, with its first id repeated at the end, and is listed once although
  // it could be entered from b-1 or from b-2.
  EXPECT_EQ(found.cycles[0], (std::vector<std::string>{"b-1", "b-2", "b-1"}));
  EXPECT_EQ(found.total, 1u);
  EXPECT_EQ(found.on_cycle, (std::set<std::string>{"b-1", "b-2"}));

  std::string many = "{\"behaviors\":[";
  // Each behavior lists itself, which gives 25 separate cycles of length one.
  for (int i = 0; i < 25; ++i)
    many += (i ? "," : "") + std::string("{\"id\":\"b") + std::to_string(i) + "\",\"inside\":[\"b" + std::to_string(i) +
            "\"]}";
  many += "]}";
  // `c.doc` points into the buffer of `many`, so `many` must not change until findings() has
  // parsed it.
  RuleCase c{"25 cycles", "R27", many.c_str(), {}};
  const auto lines = findings(c);
  // Twenty cycles are spelled out and one closing line counts the rest: 20 + 1 = 21 lines, and 25
  // - 20 = 5 more.
  ASSERT_EQ(lines.size(), 21u);
  EXPECT_EQ(lines[0], "R27 E /behaviors inside cycle: b0 > b0");
  EXPECT_EQ(lines[20], "R27 E /behaviors 5 more inside cycles");
}

TEST(RulesBehaviors, DoorsMap) {
  // `inside` on a behavior lists the behaviors placed within it, as the finding "b-3 ... inside
  // b-1, inside b-2" shows. So b-2 stays unplaced although it has an `inside` of its own, and b-1
  // naming itself does not count as a second place next to its door.
  const std::string placed = doc(
      R"("behaviors":[{"id":"b-1","inside":["b-3","b-1"],"input":{"door":"in-api"},"base":{"to":"out-mail"},"head":{"absent":true}},
      {"id":"b-2","inside":["b-3"]},{"id":"b-3","input":{"door":"in-api"},"base":{"effects":["mail",{"to":"out-mail"}]},
       "head":{"effects":["only text"]},"expected":{"criterion":"c"}},"text"])");
  // Exits are checked just for cases with an input door, which is why b-2 appears in no R105 to
  // R107 line. For b-3, base has one effect with an out door, so its text effect costs an R106 but
  // no R105; head has text alone and gets both. An empty `doors` list still turns the map rules
  // R28 and R29 on, whereas a document without `doors` skips them and can only get the R108
  // warning for its boxes.
  run_cases({
      {"placements",
       "R28",
       placed.c_str(),
       {"R28 E /behaviors/1 b-2 has no input.door and is in no inside",
        "R28 E /behaviors/2 b-3 placed twice (inside b-1, inside b-2, door in-api)",
        "R28 E /behaviors/3 undefined has no input.door and is in no inside"}},
      {"exits of a case with an entry door",
       "R105 R106 R107",
       placed.c_str(),
       {"R106 W /behaviors/2/base/effects effect without out door (plain text)",
        "R105 W /behaviors/2/head no out door (to or effects[].to)",
        "R106 W /behaviors/2/head/effects effect without out door (plain text)",
        "R107 W /behaviors/2/expected expected output without out door (to)"}},
      {"empty doors: no in door",
       "R28 R29",
       R"({"doors":[],"behaviors":[{"id":"b"}]})",
       {"R28 E /behaviors/0 b has no input.door and is in no inside", "R29 E /doors no in door"}},
      {"no doors: boxes only warn",
       "R28 R29 R105 R108",
       R"({"boxes":[{"id":"x"}],"behaviors":[{"id":"b"}]})",
       {"R108 W /boxes boxes without doors: boxes are only drawn on the doors map"}},
      {"no doors and no boxes", "R108", R"({"boxes":[]})", {}},
      {"a side In is no in door",
       "R29",
       R"({"doors":[{"id":"d","side":"In"},{"side":"out"}]})",
       {"R29 E /doors no in door"}},
  });
}

}  // namespace
}  // namespace vintrel_view::testing
