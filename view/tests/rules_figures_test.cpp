// Rules on axes, traces, screens, matrices, graphs, entity diffs, evidence and annotations.
#include "view/tests/rules_cases.hpp"

namespace vintrel_view::testing {
namespace {

// Bands are checked as a chain: the first must start at the axis min, each next one where the
// previous ended, and the last must end at the axis max. With min 0, a band from -1 is therefore
// both outside (R53) and out of step with the previous end 0 (R54). Base findings precede head
// findings even where head is written first.
TEST(RulesFigures, Axes) {
  // The chain compares values with their type: 4.0 continues a band ending at 4, the text "4" does
  // not, though the message then prints 4 on both sides. An ordinal axis takes its max from the
  // number of steps, so three steps need 0 to 3 and a max of 4 fails; `steps` that is no list has
  // no length and prints undefined. Missing bounds are not reported: `{"min":3}` and a band
  // without `to` pass. A sample without `behavior` fails R56, and that finding precedes its R55.
  run_cases({
      {"gap, short row",
       "R53 R54",
       R"({"axes":[{"min":0,"max":10,"bands":{"head":[{"from":0,"to":4},{"from":5,"to":10}],"base":[{"from":0,"to":8}]}}]})",
       {"R54 W /axes/0/bands/base bands end at 8, axis max is 10",
        "R54 W /axes/0/bands/head/1 gap or overlap: starts at 5, previous ends at 4"}},
      {"outside then gap",
       "R53 R54",
       R"({"axes":[{"min":0,"max":10,"bands":{"base":[{"from":-1,"to":10}]}}]})",
       {"R53 E /axes/0/bands/base/0 outside [0, 10]",
        "R54 W /axes/0/bands/base/0 gap or overlap: starts at -1, previous ends at 0"}},
      {"empty band and one without to",
       "R53",
       R"({"axes":[{"min":0,"max":10,"bands":{"spec":[{"from":3,"to":3},{"from":3}]}}]})",
       {"R53 E /axes/0/bands/spec/0 to <= from"}},
      {"4.0 follows 4, the text 4 does not",
       "R54",
       R"({"axes":[{"min":0,"max":10,"bands":{"base":[{"from":0,"to":4},{"from":4.0,"to":10}],"head":[{"from":0,"to":4},{"from":"4","to":10}]}}]})",
       {"R54 W /axes/0/bands/head/1 gap or overlap: starts at 4, previous ends at 4"}},
      {"ordinal axes",
       "R51 R52",
       R"({"axes":[{"steps":["low","mid","high"],"min":0,"max":4},{"steps":true,"min":0,"max":1},{"steps":[],"min":0,"max":0},
          {"steps":["a"],"min":"0","max":1},{"min":3,"max":3},{"min":3}]})",
       {"R52 E /axes/0 ordinal axis: min must be 0 and max 3",
        "R52 E /axes/1 ordinal axis: min must be 0 and max undefined", "R51 E /axes/2 max <= min",
        "R52 E /axes/3 ordinal axis: min must be 0 and max 1", "R51 E /axes/4 max <= min"}},
      {"subject, boundaries and samples",
       "R50 R55 R56",
       R"({"behaviors":[{"id":"b-1"}],"axes":[{"subject":"s-9","min":0,"max":10,"boundaries":[{"at":11},{"at":"5"}],
          "samples":[{"at":12},{"at":2,"behavior":"b-1"}]},{"min":0,"max":1}]})",
       {"R50 E /axes/0/subject \"s-9\" is not a subjects id", "R55 E /axes/0/boundaries/0 outside [min, max]",
        "R56 E /axes/0/samples/0 undefined is not a behaviors id", "R55 E /axes/0/samples/0 outside [min, max]"}},
  });
}

// R137 has two severities under one code: a step with neither side is an error, a side that is
// present but empty is a warning. A null side counts as missing, so base null without a head is
// missing on both sides. A step that is plain text is still checked and fails for its subject as
// well.
TEST(RulesFigures, TracesAndScreens) {
  // A screen side needs exactly one of three: `absent` counts only when true, while `image` counts
  // even when null. Two absent sides are each valid, so that finding sits on the screen itself.
  // Bounds add position and size: 300 + 100 = 400 exceeds the width 390, and 700 + 200 = 900
  // exceeds the height 800; an element without `w` passes. Regions are measured against the head
  // sketch, so a width of 500 fails although the base sketch is 1000 wide. With images on both
  // sides there is no sketch to measure against, and a region of 5000 passes.
  run_cases({
      {"trace steps",
       "R60 R61 R137",
       R"({"subjects":[{"id":"s"}],"traces":[{"steps":[{"subject":"s","base":null},{"subject":"s","base":{},"head":{"in":"x"}},"x"]}]})",
       {"R60 E /traces/0/behavior undefined is not a behaviors id",
        "R137 E /traces/0/steps/0 step missing on both sides",
        "R137 W /traces/0/steps/1/base empty side: give in, out, or null",
        "R61 E /traces/0/steps/2/subject undefined is not a subjects id",
        "R137 E /traces/0/steps/2 step missing on both sides"}},
      {"screen sides",
       "R138",
       R"({"screens":[{"base":{"image":"a.png","absent":false},"head":{"image":"b","sketch":{}}},{"base":{}},
          {"base":{"absent":true},"head":{"absent":true}},{"base":{"image":null},"head":{"absent":false}}]})",
       {"R138 E /screens/0/head give exactly one of image, sketch, absent",
        "R138 E /screens/1/base give exactly one of image, sketch, absent",
        "R138 E /screens/1/head give exactly one of image, sketch, absent", "R138 E /screens/2 absent on both sides",
        "R138 E /screens/3/head give exactly one of image, sketch, absent"}},
      {"sketch bounds, regions against the head sketch",
       "R65 R66 R67",
       R"({"screens":[{"base":{"sketch":{"w":1000,"h":1000,"els":[]}},"head":{"sketch":{"w":390,"h":800,"els":[{"x":300,"w":100},{"x":400},{"x":0,"y":700,"h":200}]}},
          "regions":[{"x":0,"y":0,"w":500,"h":10},{"x":-5,"y":0,"w":10,"h":10}],"notes":[{"behavior":"b"},{"text":"x"}]},
          {"base":{"image":"a"},"head":{"image":"b"},"regions":[{"x":0,"y":0,"w":5000,"h":1}]}]})",
       {"R65 E /screens/0/notes/0 \"b\" is not a behaviors id",
        "R66 W /screens/0/head/sketch/els/0 element outside the sketch",
        "R66 W /screens/0/head/sketch/els/2 element outside the sketch",
        "R67 W /screens/0/regions/0 region outside the sketch"}},
  });
}

// Identity differs by rule here. Matrix cells are keyed by their printed position, so 0, 0.0 and
// the text "0" name the same row and give duplicates. Graph nodes keep the type: an edge from the
// text "1" does not find the node with the number 1, while an edge to the number does.
TEST(RulesFigures, MatricesGraphsEntityDiffs) {
  // A cell lacking `r` or `c` is not checked for bounds, nor is one in a matrix without rows. A
  // present but empty `layers` list still rejects a named layer. An edge without `to` passes, but
  // a link without `to` is an error. A link end without `diff` is looked up in its own entity
  // diff, so t9 fails in d-1 even though d-3 has a group t9. An added item needs an explicit null
  // in `before`; leaving it out is reported like a wrong value.
  run_cases({
      {"cells",
       "R70 R71 R72",
       R"({"matrices":[{"rows":["a","b"],"cols":["x"],"cells":[{"r":2,"c":0},{"r":1},{"r":0,"c":1,"behavior":"b"},{"r":0.0,"c":1},{"r":"0","c":1}]},
          {"cells":[{"r":5,"c":0}],"note":"without rows a row is never outside"}]})",
       {"R70 E /matrices/0/cells/0 (2, 0) outside 2x1", "R70 E /matrices/0/cells/2 (0, 1) outside 2x1",
        "R72 E /matrices/0/cells/2 \"b\" is not a behaviors id", "R70 E /matrices/0/cells/3 (0, 1) outside 2x1",
        "R71 E /matrices/0/cells/3 duplicate cell 0,1", "R70 E /matrices/0/cells/4 (0, 1) outside 2x1",
        "R71 E /matrices/0/cells/4 duplicate cell 0,1"}},
      {"nodes and edges",
       "R80 R81 R82 R83",
       R"({"graphs":[{"id":"g-1","layers":["api","data"],"nodes":[{"id":"mod-a","layer":"ui"},{"id":"mod-a"},{"id":1,"subject":"s"}],
          "edges":[{"from":"mod-a","to":"mod-z"},{"from":"1","to":1}]},{"id":"g-2","layers":[],"nodes":[{"id":"n","layer":"x"},{}],"edges":[{"from":"n"}]}]})",
       {"R81 E /graphs/0/nodes/0 layer ui not in layers", "R80 E /graphs/0/nodes/1 duplicate node mod-a",
        "R82 E /graphs/0/nodes/2 \"s\" is not a subjects id", "R83 E /graphs/0/edges/0/to mod-z is not a node of g-1",
        "R83 E /graphs/0/edges/1/from 1 is not a node of g-1", "R81 E /graphs/1/nodes/0 layer x not in layers"}},
      {"groups, items and links",
       "R85 R86 R87",
       R"({"entityDiffs":[{"id":"d-1","domain":"data","groups":[{"id":"t1","items":[{"name":"a","change":"added","before":"12"},
            {"name":"b","change":"added"},{"name":"c","change":"removed","after":null}]},{"id":"t1","items":[]}],
          "links":[{"from":{"group":"t9"},"to":{"group":"t1","item":"email"}},{"from":{"diff":"d-2","group":"t9"},"to":{"diff":"d-2","group":"u1"}},
                   {"from":{"group":"t1","item":"a"}}]},
         {"id":"d-2","domain":"data","groups":[{"id":"u1"}]},{"id":"d-3","domain":"infra","groups":[{"id":"t9"}]}]})",
       {"R86 W /entityDiffs/0/groups/0/items/0 change added but before is \"12\"",
        "R86 W /entityDiffs/0/groups/0/items/1 change added but before is undefined",
        "R85 E /entityDiffs/0/groups/1 duplicate group t1",
        "R87 E /entityDiffs/0/links/0/from t9 is not a group of d-1",
        "R87 E /entityDiffs/0/links/0/to email is not an item of t1",
        "R87 E /entityDiffs/0/links/1/from t9 is not a group of d-2",
        "R87 E /entityDiffs/0/links/2/to undefined is not a group of d-1"}},
  });
}

// R90 and R91 point at the evidence item, not at its `behavior` or `screen` member, unlike R92 and
// R93, whose paths go down to the failing reference.
TEST(RulesFigures, EvidenceAndAnnotations) {
  // Proof refs may name an execution too: X-1 passes although the message does not list
  // executions. F-zone-2 passes because this row gives no facts file to check it against. The
  // behavior id b-1 exists but is no valid kind of proof, and a null ref fails where a proof
  // without `ref` is skipped.
  run_cases({
      {"evidence items point at the item",
       "R90 R91",
       R"({"evidence":[{"items":[{"behavior":"b-9","screen":"s-9"},{}]},{}]})",
       {"R90 E /evidence/0/items/0 \"b-9\" is not a behaviors id",
        "R91 E /evidence/0/items/0 \"s-9\" is not a screens id"}},
      {"annotation references and proofs",
       "R92 R93 R94",
       R"({"behaviors":[{"id":"b-1"}],"executions":[{"id":"X-1"}],"annotations":[{"behaviors":["b-1",7],"screen":null,
          "proofs":[{"ref":"R-9"},{"ref":"X-1"},{"ref":"F-zone-2"},{"ref":"b-1"},{"ref":null},{}]}]})",
       {"R92 E /annotations/0/behaviors/1 7 is not a behaviors id",
        "R93 E /annotations/0/screen null is not a screens id",
        "R94 E /annotations/0/proofs/0 ref R-9 resolves to no note, evidence, metric or F- fact",
        "R94 E /annotations/0/proofs/3 ref b-1 resolves to no note, evidence, metric or F- fact",
        "R94 E /annotations/0/proofs/4 ref null resolves to no note, evidence, metric or F- fact"}},
  });
}

}  // namespace
}  // namespace vintrel_view::testing
