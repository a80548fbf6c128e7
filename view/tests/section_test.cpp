// The check of one section an agent sends, with a stand-in for the merge, and the order and
// assembly of agent sections.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "core/tests/support/json_values.hpp"
#include "view/assemble.hpp"
#include "view/rules.hpp"
#include "view/section.hpp"

namespace vintrel_view {
namespace {

using merge::MergeAction;
using merge::MergeStep;
using section::validate_section;
using vintrel_core::json::Value;
using vintrel_test::parse_json;

// Follows one agent section through validate_section: its shape is checked, a Merger puts it into
// the view, and the merge steps and the rules' findings come back as diagnostics with paths into
// what the agent sent. FakeMerger and FakeServices replace the real merge and repair, so a test
// decides what the merge answers and sees what was asked of it. The later tests cover the order of
// sections, assemble_with, and the schema stage that answers without a view. Each test builds its
// own fakes and starts from a new copy of the minimal view.
Value minimal() {
  std::ifstream in(std::string(VINTREL_SOURCE_DIR) + "/view/tests/fixtures/validate/minimal_view.json");
  std::stringstream s;
  s << in.rdbuf();
  return parse_json(s.str());
}

// A merge that appends each sent array item to the view's section ("added" steps) or sets the
// member, unless the test gives its own outcome.
struct FakeMerger : section::Merger {
  // Mutable because merge is const. The count lets a test show that a refused section never got as
  // far as the merge.
  mutable int calls = 0;
  std::function<std::pair<Value, std::vector<MergeStep>>(const Value&, std::string_view, const Value&)> outcome;

  std::pair<Value, std::vector<MergeStep>> merge(const Value& view, std::string_view name, const Value& value,
                                                 const ValidateOptions&) const override {
    ++calls;
    // A test's own outcome replaces the default behavior completely, and may return steps that
    // have nothing to do with the value sent.
    if (outcome) return outcome(view, name, value);
    Value merged = view;
    std::vector<MergeStep> steps;
    const std::string n(name);
    if (value.is_array()) {
      // Makes sure there is an array to append to. Items already there stay, and ids are not
      // matched, so sending an existing id gives a second item.
      if (!merged.contains(n) || !merged[n].is_array()) merged[n] = Value::array();
      for (std::size_t i = 0; i < value.size(); ++i) {
        merged[n].push_back(value[i]);
        // The first path is the item's place in the merged view, the second its place in what was
        // sent. With one note in the view and one sent, they are /notes/1 and /notes/0. Findings
        // on the merged view need this pair to be traced back to the agent's input.
        steps.push_back({n, MergeAction::Added, "/" + n + "/" + std::to_string(merged[n].size() - 1),
                         "/" + n + "/" + std::to_string(i), "added"});
      }
    } else {
      // Replaces the member whole: a brief sent with only a summary loses the text the view had.
      merged[n] = value;
      steps.push_back({n, MergeAction::Replaced, "/" + n, "/" + n, "replaced"});
    }
    return {merged, steps};
  }
};

// Leaves hints out, so the tests compare those separately where they matter.
std::vector<std::string> lines(const section::SectionCheck& c) {
  std::vector<std::string> out;
  for (const auto& d : c.diagnostics)
    out.push_back(d.rule + " " + std::string(diagnostics::severity_word(d.severity)) + " " + d.path + " " + d.message);
  return out;
}

// Names vintrel computes and names it does not know are both refused by name, with one finding and
// whatever the value. The two hints differ: the first says how to read the section, the second
// lists the names that exist.
TEST(Section, ComputedAndUnknownSections) {
  FakeMerger merger;
  for (const char* name : {"metrics", "run", "format", "nature", "$schema", "threads", "executions"}) {
    const auto c = validate_section(name, parse_json("[]"), minimal(), {}, merger);
    // Fatal, because the lines below read the first diagnostic, which must exist.
    ASSERT_EQ(c.diagnostics.size(), 1u) << name;
    EXPECT_EQ(c.diagnostics[0].rule, "SECTION");
    EXPECT_EQ(c.diagnostics[0].message, std::string(name) + " is computed by vintrel; agents cannot write it");
    EXPECT_TRUE(
        c.diagnostics[0].hint->starts_with("Read it with view_get. Sections you can write: title, brief, criteria"));
    EXPECT_FALSE(c.ok);
    EXPECT_TRUE(c.steps.empty());
  }
  const auto foo = validate_section("foo", parse_json("[]"), minimal(), {}, merger);
  ASSERT_EQ(foo.diagnostics.size(), 1u);
  EXPECT_EQ(foo.diagnostics[0].path, "/foo");
  EXPECT_EQ(foo.diagnostics[0].message, "foo is not a section of vintrel-view/1");
  EXPECT_EQ(*foo.diagnostics[0].hint,
            "Sections are: title, brief, criteria, changes, subjects, files, evidence, behaviors, axes, traces, "
            "screens, graphs, "
            "entityDiffs, matrices, blindSpots, views, annotations, notes, domains, doors, boxes.");
  // Covers both groups above: a refusal by name comes before any merge.
  EXPECT_EQ(merger.calls, 0);
}

// The wrong container, an incomplete new item, an empty title and a bad nested value each give a
// path as deep as the fault, from /behaviors down to /domains/data/status.
TEST(Section, ShapesAndItemDefinitions) {
  FakeMerger merger;
  const auto object = validate_section("behaviors", parse_json("{}"), minimal(), {}, merger);
  ASSERT_FALSE(object.diagnostics.empty());
  EXPECT_EQ(lines(object)[0], "SCHEMA error /behaviors behaviors must be an array");
  EXPECT_EQ(object.diagnostics[0].hint, "Send the section as a JSON array of items.");

  // An item whose id the view does not hold is new and has to meet the full item definition, so
  // the missing subject is reported. An existing item would be allowed to leave it out.
  const auto fresh = validate_section("behaviors", parse_json(R"([{"id":"b-1"}])"), minimal(), {}, merger);
  ASSERT_FALSE(fresh.diagnostics.empty());
  EXPECT_EQ(fresh.diagnostics[0].rule, "SCHEMA");
  EXPECT_EQ(fresh.diagnostics[0].path, "/behaviors/0");
  EXPECT_EQ(fresh.diagnostics[0].hint, "Add the required property \"subject\".");
  EXPECT_FALSE(fresh.ok);

  const auto title = validate_section("title", parse_json("\"\""), minimal(), {}, merger);
  EXPECT_EQ(lines(title)[0], "SCHEMA error /title \"\" is shorter than 1 character");

  const auto domains =
      validate_section("domains", parse_json(R"({"data":{"status":"maybe","reason":"r"}})"), minimal(), {}, merger);
  EXPECT_EQ(domains.diagnostics[0].path, "/domains/data/status");
}

// A brief may be sent in part: required properties that the view's brief already holds are not
// asked for again. Here the minimal view supplies them, so a summary alone is not told that the
// brief needs anything.
TEST(Section, Brief) {
  FakeMerger merger;
  const auto keeps_text = validate_section("brief", parse_json(R"({"summary":"Court."})"), minimal(), {}, merger);
  // Looks only for the missing-property message, so other findings on the text do not fail the
  // test.
  for (const auto& l : lines(keeps_text)) EXPECT_EQ(l.find("brief needs"), std::string::npos) << l;
  Value bare = minimal();
  // With no brief in the view, nothing supplies text and prov, and the same kind of partial brief
  // is now refused.
  bare.erase("brief");
  const auto needs = validate_section("brief", parse_json(R"({"summary":"","extra":1})"), bare, {}, merger);
  const auto got = lines(needs);
  // A lower bound, since the unknown key may add findings after these. It also guards the three
  // indexes read below.
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got[0], "SCHEMA error /brief/summary \"\" is shorter than 1 character");
  EXPECT_EQ(got[1], "SCHEMA error /brief brief needs text");
  EXPECT_EQ(got[2], "SCHEMA error /brief brief needs prov");
  EXPECT_EQ(needs.diagnostics[2].hint, "Add the required property prov.");
  const auto text = validate_section("brief", parse_json("\"x\""), minimal(), {}, merger);
  EXPECT_EQ(lines(text)[0], "SCHEMA error /brief brief must be an object");
}

// Items matched by id are checked only on what an agent may set. The 201-letter why is one over
// its limit of 200 and gives a SCHEMA error, while the bad verdict gets no schema finding and is
// left to the merge to reject.
TEST(Section, ExistingItemsOnlySetWhatAgentsMay) {
  Value view = minimal();
  view["subjects"] = parse_json(R"([{"id":"s","label":"S","kind":"function"}])");
  view["behaviors"] =
      parse_json(R"([{"id":"b-1","subject":"s","input":{"label":"x"},"base":{"out":""},"head":{"out":""},
                                      "verdict":"same","prov":{"k":"ai"}}])");
  FakeMerger merger;
  // Returns the view unchanged with one rejected step. The step names the item in its path and the
  // key in its from, and the finding is placed at the from, /behaviors/0/verdict.
  merger.outcome = [](const Value& v, std::string_view, const Value&) {
    return std::pair{v, std::vector<MergeStep>{{"behaviors", MergeAction::Rejected, "/behaviors/0",
                                                "/behaviors/0/verdict", "verdict is computed"}}};
  };
  const auto c = validate_section(
      "behaviors", parse_json(R"([{"id":"b-1","why":")" + std::string(201, 'w') + R"(","verdict":"zzz"}])"), view, {},
      merger);
  EXPECT_EQ(lines(c), (std::vector<std::string>{"SCHEMA error /behaviors/0/why \"" + std::string(201, 'w') +
                                                    "\" is longer than 200 characters",
                                                "MERGE error /behaviors/0/verdict verdict is computed"}));
  EXPECT_EQ(c.diagnostics[1].hint,
            "On existing behaviors items (matched by id), agents may only set: expected, why, explain, actor.");

  view["graphs"] =
      parse_json(R"([{"id":"g","title":"G","nodes":[{"id":"n","label":"N","change":"same"}],"edges":[]}])");
  FakeMerger plain;
  plain.outcome = [](const Value& v, std::string_view, const Value&) { return std::pair{v, std::vector<MergeStep>{}}; };
  // The same matching goes down into nested lists. Node n is in the view, so its 81-letter sub is
  // checked; the node called new is not, and its equally long sub gives no finding. One diagnostic
  // in total shows both.
  const auto nested = validate_section("graphs",
                                       parse_json(R"([{"id":"g","nodes":[{"id":"n","sub":")" + std::string(81, 's') +
                                                  R"("},{"id":"new","sub":")" + std::string(81, 's') + R"("}]}])"),
                                       view, {}, plain);
  ASSERT_EQ(nested.diagnostics.size(), 1u) << lines(nested)[0];
  EXPECT_EQ(nested.diagnostics[0].path, "/graphs/0/nodes/0/sub");
  // Nested lists are written with brackets and their settable keys in parentheses, which is the
  // form the hints show to agents.
  EXPECT_EQ(section::settable_list(*section::policy_of("graphs").items),
            "layers, nodes[] (layer, verdict, sub), edges[] (bad, label)");
  EXPECT_EQ(section::settable_list(*section::policy_of("entityDiffs").items),
            "groups[] (note, verdict, items[] (note, verdict))");
}

// Of the five steps only three give findings: remapped and downgraded become warnings, rejected an
// error, while added and ref-rewritten stay silent. All five are still returned in steps. The R94
// comes from the rules run on the merged view.
TEST(Section, MergeStepsBecomeFindings) {
  FakeMerger merger;
  // The steps link /annotations/0 in the merged view to /annotations/3 in what was sent. So the
  // downgraded step, which has no from, moves from /annotations/0/prov to /annotations/3/prov, and
  // R94 moves to item 3 in the same way. The rejected step has neither path nor from and falls
  // back to the section, /annotations. The empty array sent plays no part, since the outcome
  // ignores it.
  merger.outcome = [](const Value& v, std::string_view, const Value&) {
    Value merged = v;
    merged["annotations"] =
        parse_json(R"([{"at":{"path":"src/pay.ts","line":11},"title":"t","text":"x","prov":{"k":"ai"},
                                           "proofs":[{"k":"ai","label":"l","text":"t","ref":"R-9"}]}])");
    return std::pair{merged,
                     std::vector<MergeStep>{
                         {"annotations", MergeAction::Remapped, "/annotations/0", "/annotations/3", "an-1 became an-2"},
                         {"annotations", MergeAction::Added, "/annotations/0", "/annotations/3", "added"},
                         {"annotations", MergeAction::Downgraded, "/annotations/0/prov", std::nullopt, "no execution"},
                         {"annotations", MergeAction::Rejected, "", std::nullopt, "refused"},
                         {"annotations", MergeAction::RefRewritten, "/annotations/0", std::nullopt, "rewritten"}}};
  };
  const auto c = validate_section("annotations", parse_json("[]"), minimal(), {}, merger);
  EXPECT_EQ(
      lines(c),
      (std::vector<std::string>{
          "MERGE warning /annotations/3 id remapped: an-1 became an-2",
          "PROV warning /annotations/3/prov will be shown as ai: no execution", "MERGE error /annotations refused",
          "R94 error /annotations/3/proofs/0 ref R-9 resolves to no note, evidence, metric or F- fact"}));
  EXPECT_TRUE(c.diagnostics[2].hint->starts_with("See the schema of \"annotations\" (the contract tool with section"));
  EXPECT_EQ(c.steps.size(), 5u);
  EXPECT_FALSE(c.ok);
}

// The merge's own wording tells what it did, which is wrong for a section that is then refused.
// The check turns it into an instruction and keeps the path of the key.
TEST(Section, RefusedBlockingNoteSaysWhatToWrite) {
  FakeMerger merger;
  merger.outcome = [](const Value& v, std::string_view, const Value&) {
    // The path is empty because the item has no place in the merged view, so the position can come
    // only from the second path.
    return std::pair{v, std::vector<MergeStep>{{"notes", MergeAction::Rejected, "", "/notes/0/blocking",
                                                "agent notes never block: blocking set to false"}}};
  };
  const auto c = validate_section("notes", parse_json("[]"), minimal(), {}, merger);
  ASSERT_FALSE(c.diagnostics.empty());
  const auto& d = c.diagnostics[0];
  EXPECT_EQ(d.path, "/notes/0/blocking");
  // Nothing of a refused section is written, so nothing was "set to false".
  EXPECT_EQ(d.message, "agent notes never block: blocking must be false");
  ASSERT_TRUE(d.hint);
  // No proof makes an agent note block: the hint never sends the agent looking for one.
  EXPECT_EQ(d.hint->find("deterministic proof"), std::string::npos) << *d.hint;
  EXPECT_NE(d.hint->find("Set blocking false"), std::string::npos) << *d.hint;
}

TEST(Section, AProofRefusedAsAnErrorIsNotAlsoShownAsDowngraded) {
  // The merge downgrades the claim whose ref names nothing, and the rules refuse that ref: the
  // agent is told only of the refusal, since nothing of a refused section is shown.
  FakeMerger merger;
  // Puts the sent notes into the view so that the rules see the bad ref themselves. Without that,
  // there would be no refusal and the downgrade would be the only thing to report.
  merger.outcome = [](const Value& v, std::string_view, const Value& sent) {
    Value merged = v;
    merged["notes"] = sent;
    return std::pair{merged, std::vector<MergeStep>{
                                 {"notes", MergeAction::Added, "/notes/0", "/notes/0", "added"},
                                 {"notes", MergeAction::Downgraded, "/notes/0/prov", std::nullopt,
                                  "calc claim cites F-nowhere, which is no fact, evidence or execution of this run"}}};
  };
  const auto c = validate_section(
      "notes",
      parse_json(
          R"([{"id":"R-1","severity":"low","claim":"c","status":"proposed","prov":{"k":"calc","by":"a","ref":"nowhere"}}])"),
      minimal(), {}, merger);
  // Keeps the test from passing for nothing: if the ref were accepted, finding no PROV line would
  // prove little.
  bool r40 = false;
  for (const auto& d : c.diagnostics) {
    r40 = r40 || (d.rule == "R40" && d.severity == diagnostics::Severity::Error);
    EXPECT_NE(d.rule, "PROV") << d.path << " " << d.message;
  }
  EXPECT_TRUE(r40) << "the case must be an R40 refusal";
  EXPECT_FALSE(c.ok);
}

// A reference into a section that is still empty is only a warning, because sections arrive one at
// a time and the target may come later. The message names the section to send next.
TEST(Section, ReferencesIntoEmptySectionsWaitAndOtherSectionsAreNotReported) {
  Value view = minimal();
  // This note's b-7 resolves to nothing either, but notes is not the section being sent, so the
  // exact list below must not contain it.
  view["notes"] = parse_json(
      R"([{"id":"R-1","severity":"low","claim":"c","status":"proposed","prov":{"k":"ai"},"behaviors":["b-7"]}])");
  FakeMerger merger;
  const auto c = validate_section(
      "criteria",
      parse_json(
          R"([{"id":"c-1","label":"L","text":"T","status":"met","behaviors":["b-1"],"origin":"spec","prov":{"k":"ai"}}])"),
      view, {}, merger);
  EXPECT_EQ(lines(c), (std::vector<std::string>{
                          "R10 warning /criteria/0/behaviors/0 behaviors is empty for now: define the id with "
                          "put_section(\"behaviors\"); it is checked again when the view is merged."}));
  EXPECT_EQ(c.diagnostics[0].hint, "Use the id of a behavior declared in behaviors[].");
  // Warnings alone do not refuse a section.
  EXPECT_TRUE(c.ok);
}

// An unset from is left out of the JSON, while an empty path is kept as an empty string, so a
// reader can tell a step without a source from one without a place.
TEST(MergeStep, JsonForm) {
  const MergeStep with{"notes", MergeAction::RefRewritten, "/notes/0/behaviors/0", "/notes/0/behaviors/0",
                       "b-1 is now b-4"};
  EXPECT_EQ(
      vintrel_core::json::to_compact(with.to_json()),
      R"({"section":"notes","action":"ref-rewritten","path":"/notes/0/behaviors/0","from":"/notes/0/behaviors/0","detail":"b-1 is now b-4"})");
  const MergeStep without{"doors", MergeAction::Replaced, "", std::nullopt, "computed doors dropped"};
  EXPECT_EQ(vintrel_core::json::to_compact(without.to_json()),
            R"({"section":"doors","action":"replaced","path":"","detail":"computed doors dropped"})");
  std::vector<std::string> words;
  // Lists the actions by hand, so an action added later is not covered until it is put here as
  // well.
  for (auto a : {MergeAction::Added, MergeAction::Annotated, MergeAction::Replaced, MergeAction::Remapped,
                 MergeAction::RefRewritten, MergeAction::Rejected, MergeAction::Downgraded})
    words.emplace_back(merge::action_word(a));
  EXPECT_EQ(words, (std::vector<std::string>{"added", "annotated", "replaced", "remapped", "ref-rewritten", "rejected",
                                             "downgraded"}));
}

// Known sections come first in a fixed order, unknown names after them in alphabetical order, with
// alph before alpha. The sort must be stable, so that two parts of one section merge in the order
// they were sent.
TEST(Assemble, Order) {
  using assemble::Section;
  // The values are the starting positions. They show that the first behaviors part, 2, still comes
  // before the second, 5.
  std::vector<Section> s = {{"notes", 1}, {"behaviors", 2}, {"title", 3},   {"zeta", 4}, {"behaviors", 5},
                            {"alpha", 6}, {"subjects", 7},  {"domains", 8}, {"alph", 9}};
  assemble::order_sections(s);
  std::vector<std::pair<std::string, int>> got;
  for (const auto& [n, v] : s) got.emplace_back(n, v.get<int>());
  EXPECT_EQ(got, (std::vector<std::pair<std::string, int>>{{"title", 3},
                                                           {"subjects", 7},
                                                           {"behaviors", 2},
                                                           {"behaviors", 5},
                                                           {"notes", 1},
                                                           {"domains", 8},
                                                           {"alph", 9},
                                                           {"alpha", 6},
                                                           {"zeta", 4}}));
}

// Records what assemble_with asks for. Both methods are const, hence the mutable members.
struct FakeServices : assemble::Services {
  mutable std::vector<std::string> merged_order;
  mutable std::optional<ValidateOptions> repair_opts;
  std::pair<Value, std::vector<MergeStep>> merge_with(const Value& base, const std::vector<assemble::Section>& sections,
                                                      const assemble::MergeContext&) const override {
    Value merged = base;
    for (const auto& [n, v] : sections) {
      merged_order.push_back(n);
      // A later section of the same name overwrites an earlier one here, and the step returned is
      // fixed whatever was merged, so only the calls and the flow can be tested with it.
      merged[n] = v;
    }
    return {merged, {{"title", MergeAction::Replaced, "/title", "/title", "replaced"}}};
  }
  assemble::Repaired repair(Value view, const ValidateOptions& opts) const override {
    // Kept so the test can see which options the repair was given, which its result does not show.
    repair_opts = opts;
    view["title"] = "repaired";
    return {view, parse_json("{\"changed\":1}")};
  }
};

// The empty title goes through the stages in turn: the merge puts it in the view, validation
// reports it at /title, and the repair then replaces it. The finding proves that validation sees
// the view before the repair, as the repaired title is not empty.
TEST(Assemble, MergesValidatesAndRepairs) {
  FakeServices services;
  assemble::MergeContext ctx;
  ctx.facts.emplace();
  ctx.facts->insert("F-a-1");
  const std::vector<assemble::Section> sections = {{"title", parse_json("\"\"")}, {"brief", parse_json("{}")}};
  const auto kept = assemble::assemble_with(minimal(), sections, ctx, true, services);
  EXPECT_EQ(services.merged_order, (std::vector<std::string>{"title", "brief"}));
  ASSERT_TRUE(kept.merged);
  // The flag passed as true keeps the merged view as it was before the repair, next to the
  // repaired one in outcome.
  EXPECT_EQ((*kept.merged)["title"], "");
  EXPECT_EQ(kept.outcome.view["title"], "repaired");
  EXPECT_FALSE(kept.diagnostics.empty());
  EXPECT_EQ(kept.diagnostics[0].path, "/title");
  EXPECT_EQ(kept.steps.size(), 1u);
  ASSERT_TRUE(services.repair_opts);
  // The context's facts are not passed on to the repair, even though they were set above.
  EXPECT_FALSE(services.repair_opts->facts);
  EXPECT_FALSE(services.repair_opts->strict);
  // With the flag false the merged view is not kept, and the minimal view without sections gives
  // no findings.
  const auto dropped = assemble::assemble_with(minimal(), {}, ctx, false, services);
  EXPECT_FALSE(dropped.merged);
  EXPECT_TRUE(dropped.diagnostics.empty());
}

}  // namespace
}  // namespace vintrel_view

namespace vintrel_view {
namespace {

// Drops merge and rule findings, which need the view, so a whole check can be compared with the
// schema stage alone. The hints stay in the comparison.
std::vector<std::string> schema_lines(const std::vector<diagnostics::Diagnostic>& ds) {
  std::vector<std::string> out;
  for (const auto& d : ds)
    if (d.rule == "SCHEMA") out.push_back(d.path + " " + d.message + " | " + d.hint.value_or(""));
  return out;
}

// The schema stage answered from the section alone is the one the whole check gives, on a view
// where the view would matter (existing behaviors, a brief with its text), and it declines
// whenever what the view holds could change it.
TEST(Section, SchemaStageOfTheSectionAlone) {
  Value view = minimal();
  view["subjects"] = parse_json(R"([{"id":"s","label":"S","kind":"function"}])");
  view["behaviors"] =
      parse_json(R"([{"id":"b-1","subject":"s","input":{"label":"x"},"base":{"out":""},"head":{"out":""},
                                      "verdict":"same","prov":{"k":"ai"}}])");
  struct Case {
    const char* name;
    const char* sent;
    // True when the answer cannot depend on the view, in which case the function must return a
    // value, even if it is an empty list.
    bool alone;
  };
  // An item with an id in behaviors or graphs may match an existing one, so the function declines,
  // even for b-9, which this view lacks: it is not given the view and cannot know. Without an id
  // there is no match and it answers. A brief with both text and prov is complete by itself, while
  // a summary alone depends on what the view holds. Names that agents cannot write, metrics and
  // foo, are declined as well.
  const Case cases[] = {
      {"notes", R"([{"id":"R-1","severity":"huge"}])", true},
      {"notes", R"({"id":"R-1"})", true},
      {"behaviors", "{}", true},
      {"behaviors", R"([{"why":"no id: never an existing item"}, 3])", true},
      {"behaviors", R"([{"id":"b-1","why":7}])", false},
      {"behaviors", R"([{"id":"b-9"}])", false},
      {"graphs", R"([{"id":"g"}])", false},
      {"brief", "\"x\"", true},
      {"brief", R"({"text":"t","prov":{"k":"ai","by":"a"},"risks":5})", true},
      {"brief", R"({"summary":"Court."})", false},
      {"title", "\"\"", true},
      {"title", "7", true},
      {"domains", R"({"data":{"status":"maybe","reason":"r"}})", true},
      {"changes", R"([{"id":"c"}])", true},
      {"metrics", "[]", false},
      {"foo", "[]", false},
  };
  FakeMerger merger;
  for (const auto& c : cases) {
    const Value sent = parse_json(c.sent);
    const auto alone = section::schema_errors_alone(c.name, sent);
    ASSERT_EQ(alone.has_value(), c.alone) << c.name << " " << c.sent;
    // When the function declines there is nothing to compare, and the check above has already
    // confirmed that it should.
    if (!alone) continue;
    const auto whole = validate_section(c.name, sent, view, {}, merger);
    EXPECT_EQ(schema_lines(*alone), schema_lines(whole.diagnostics)) << c.name << " " << c.sent;
    // The filter in schema_lines would hide a finding of another rule, so the full size is
    // compared too.
    EXPECT_EQ(schema_lines(*alone).size(), alone->size()) << c.name << ": only schema findings";
  }
  // Shows that the comparisons above are not merely between empty lists: a severity outside the
  // known ones does give a finding.
  EXPECT_FALSE(section::schema_errors_alone("notes", parse_json(R"([{"id":"R-1","severity":"huge"}])"))->empty());
}

}  // namespace
}  // namespace vintrel_view
