// The validation of an organised scenario, the repair of its steps, the step lint and the checks
// of a project tour.
#include <gtest/gtest.h>

#include <algorithm>

#include "view/discovery/build.hpp"
#include "view/discovery/lint.hpp"
#include "view/discovery/tour.hpp"
#include "view/discovery/validate.hpp"
#include "view/tests/discovery_support.hpp"

namespace {

namespace dm = vintrel_view::discovery::model;
namespace dv = vintrel_view::discovery::validate;
using namespace discovery_test;

// Flattens warnings to their full text, in order and with repeats kept, so a test can compare a
// whole list at once and notice an extra, lost or moved warning.
std::vector<std::string> texts(const std::vector<dv::Warning>& ws) {
  std::vector<std::string> out;
  for (const auto& w : ws) out.push_back(w.text());
  return out;
}

// Pairs a typed view with the scenario computed from it. Tests damage `computed` and validate it
// against the unchanged `view`, so each warning comes from the damage made in the test.
struct Fixture {
  vintrel_view::model::ViewDocument view;
  dm::Discovery computed;
  explicit Fixture(Value v) : view(typed(std::move(v))) {
    // Built in the body because it reads `view`, which the initialiser list has filled by then.
    computed = vintrel_view::discovery::build::build(view, {}, nullptr, "T");
  }
  // Returns a reference into `computed.chapters`, so edits through it change the scenario under
  // test. Adding or removing chapters may leave that reference dangling: ask for the chapter again
  // afterwards.
  dm::DiscoveryChapter& chapter(dm::ChapterId id) {
    for (auto& c : computed.chapters)
      if (c.id == id) return c;
    // An absent chapter ends the test with an exception, as there is nothing to refer to.
    throw std::runtime_error("no chapter");
  }
  // Validates afresh at each call and leaves `computed` as it was; the repaired scenario is
  // discarded here, so tests that need it call `validate` themselves.
  std::vector<std::string> warnings() const { return texts(dv::validate(computed, view).warnings); }
};

// The view most tests start from. The expected warnings lean on its details: R-1 is the blocking
// note and R-2 is not, and the matrix has a single cell tied to case b1.
Value rich_view() {
  Value v = minimal_json();
  v["notes"] = Value::array({note("R-1", "high"), note("R-2", "medium")});
  v["behaviors"] = Value::array({behavior("b1", "breaks")});
  // Cell r 0, c 0 is the crossing of "admin" and "lire". Its link to b1 is what makes the matrix
  // count as already shown in MatrixAndProgress; without it that test's first warning would have
  // no cause.
  v["matrices"] = Value::array({Value{
      {"id", "m1"},
      {"title", "Rôles"},
      {"rows", {"admin"}},
      {"cols", {"lire"}},
      {"cells", Value::array({Value{{"r", 0}, {"c", 0}, {"base", "oui"}, {"head", "non"}, {"behavior", "b1"}}})}}});
  return v;
}

// Validation must leave a freshly computed scenario alone, whichever view it came from. This
// guards the agreement between the builder and the validator: a rule added to one and not to the
// other shows up here.
TEST(DiscoveryValidate, ComputedScenarioIsClean) {
  for (const char* name : {"view.json", "full_view.json", "validate/rich_view.json",
                           "skeleton/config_change/skeleton.json", "skeleton/coverage_tests/skeleton.json",
                           "skeleton/markers_tickets/skeleton.json", "skeleton/renames_binaries/skeleton.json"}) {
    Fixture f(vintrel_core::json::parse(fixture_text(name)).value());
    EXPECT_EQ(f.warnings(), std::vector<std::string>{}) << name;
    // Comparing the scenario as well catches a repair made without a warning, which the empty list
    // above would not reveal.
    const auto r = dv::validate(f.computed, f.view);
    EXPECT_EQ(r.scenario, f.computed) << name;
  }
  Fixture f(rich_view());
  EXPECT_EQ(f.warnings(), std::vector<std::string>{});
}

// Covers repairs to chapters as a whole: two of the same kind, a blank title, a title that is too
// long and a required step that was removed.
TEST(DiscoveryValidate, ChaptersJoinedTitledAndPutBack) {
  Fixture f(rich_view());
  auto& reading = f.chapter(dm::ChapterId::Reading);
  // Copied from the last reading step before the `push_back` below, after which `reading` may no
  // longer be valid. The new id keeps the copy from also being a repeated identifier.
  dm::DiscoveryChapter second{dm::ChapterId::Reading, "Encore", {reading.steps.back()}};
  second.steps[0].id = "other";
  f.computed.chapters.push_back(second);
  f.chapter(dm::ChapterId::Wrapup).title = "   ";
  auto& context = f.chapter(dm::ChapterId::Context);
  context.steps.erase(context.steps.begin() + 2);  // context-plan
  // 2 + 118 + 2 makes 122 characters, over the limit of 120. The cut leaves two spaces and 118
  // letters, and trimming leaves the 118 expected below. Trimming first would bring the title
  // under the limit and no warning would appear.
  context.title = "  " + std::string(118, 't') + "  ";
  const auto r = dv::validate(f.computed, f.view);
  const auto w = texts(r.warnings);
  ASSERT_GE(w.size(), 4u);
  // The join is reported before the title repairs. Only these first two positions are fixed; the
  // later warnings are searched for, so others may stand between them.
  EXPECT_EQ(w[0], "chapter Reading appears twice: its steps were joined");
  EXPECT_EQ(w[1], "the title of chapter Context is longer than 120 characters: it was cut");
  EXPECT_NE(std::find(w.begin(), w.end(), "chapter Wrapup has no title: « Le bilan » was put"), w.end());
  EXPECT_NE(std::find(w.begin(), w.end(), "step context-plan: missing: the computed step was put back"), w.end());
  const auto& ctx = r.scenario.chapters[0];
  EXPECT_EQ(ctx.title, std::string(118, 't'));
  ASSERT_GE(ctx.steps.size(), 3u);
  // The step returns to its computed place, index 2, and is not appended at the end of the
  // chapter.
  EXPECT_EQ(ctx.steps[2].id, "context-plan");
}

// A repeated identifier takes the first number not given, however many times it repeats and
// whatever was given between: one given already ("a-2") is passed over, the numbers of two
// identifiers do not mix, and a long identifier is shortened to make room for its number.
TEST(DiscoveryValidate, RepeatedIdsTakeTheFirstFreeNumber) {
  // Exactly the longest id allowed, so a suffix fits only if letters are removed: 158 letters plus
  // "-2" is again 160.
  const std::string long_id(160, 'x');
  // One `StepIds` serves all the rows, so their order matters. The second "a" skips "a-2", given
  // just before, and becomes "a-3"; a later request for "a-3" itself then finds it taken and
  // becomes "a-3-2". The long id works the same way: its "-3" form is asked for directly, so the
  // next repeat gets "-4".
  const std::vector<std::pair<std::string, std::string>> asked = {
      {"a", "a"},
      {"a-2", "a-2"},
      {"a", "a-3"},
      {"b", "b"},
      {"a", "a-4"},
      {"b", "b-2"},
      {"a-3", "a-3-2"},
      {"a-4-2", "a-4-2"},
      {"a", "a-5"},
      {long_id, long_id},
      {long_id, std::string(158, 'x') + "-2"},
      {std::string(158, 'x') + "-3", std::string(158, 'x') + "-3"},
      {long_id, std::string(158, 'x') + "-4"},
  };
  vintrel_view::discovery::StepIds ids;
  for (const auto& [id, want] : asked) EXPECT_EQ(ids.give(id), want) << "asked " << id.substr(0, 20);
  // Each of many repeats of one identifier gets its own number, in order.
  EXPECT_EQ(ids.give("c"), "c");
  // ASSERT stops at the first wrong number, since one slip would shift the following ones and
  // flood the output.
  for (int n = 2; n <= 2000; ++n) ASSERT_EQ(ids.give("c"), "c-" + std::to_string(n));
}

// A blocking note may not vanish from the path: its computed step comes back at the head of the
// reading chapter, while the scenario keeps its other steps.
TEST(DiscoveryValidate, BlockingStepsPutBackFirst) {
  Fixture f(rich_view());
  auto& reading = f.chapter(dm::ChapterId::Reading);
  std::erase_if(reading.steps, [](const dm::DiscoveryStep& s) { return s.id == "note-R-1"; });
  const auto r = dv::validate(f.computed, f.view);
  const auto w = texts(r.warnings);
  // The whole list is compared, so removing one step must bring exactly one warning.
  EXPECT_EQ(w, std::vector<std::string>{
                   "step note-R-1: note R-1 is blocking and had no step: the computed step was put back"});
  for (const auto& c : r.scenario.chapters)
    if (c.id == dm::ChapterId::Reading) {
      EXPECT_EQ(c.steps.front().id, "note-R-1");
    }
  // Without any chapter: context and wrap-up in full, and the blocking steps.
  Fixture empty(rich_view());
  empty.computed.chapters.clear();
  const auto e = dv::validate(empty.computed, empty.view);
  std::size_t missing = 0;
  // Counts only the wording used for required context and wrap-up steps. The blocking steps are
  // reported with "had no step" instead, so they do not add to the 5.
  for (const auto& x : texts(e.warnings))
    missing += x.find("missing: the computed step was put back") != std::string::npos;
  EXPECT_EQ(missing, 5u);
  // Context, reading and wrap-up are recreated in that order, and the reading chapter gets its
  // computed title back.
  ASSERT_EQ(e.scenario.chapters.size(), 3u);
  EXPECT_EQ(e.scenario.chapters[1].title, "La lecture");
}

// A matrix step is refused when its cells are already covered elsewhere, and progress may name
// only steps that exist.
TEST(DiscoveryValidate, MatrixAndProgress) {
  Fixture f(rich_view());
  auto& reading = f.chapter(dm::ChapterId::Reading);
  dm::DiscoveryStep m = vintrel_view::discovery::new_step("matrix-m1", dm::StepKind::Matrix, "Rôles", "w");
  // The cell of m1 points at b1, which is already shown in the chapter. The reference goes first,
  // and the step, left without a matrix, goes next: two warnings for one cause.
  m.refs.matrices = {"m1"};
  m.effort = dm::Effort::Approfondi;
  reading.steps.push_back(m);
  f.computed.progress.current = "gone";
  // The first "note-R-1" is kept; its repeat and "nothing" are the 2 counted in the last warning.
  f.computed.progress.seen = {"note-R-1", "note-R-1", "nothing"};
  const auto w = f.warnings();
  EXPECT_EQ(w, (std::vector<std::string>{
                   "step matrix-m1: matrix m1 is already shown by a note, change or case step: reference dropped",
                   "step matrix-m1: a matrix step without a matrix of its own: it was dropped",
                   "progress: the current step gone no longer exists",
                   "progress: 2 seen step(s) no longer exist or were listed twice"}));
}

// The chapter is refused as a whole: one warning, and none about the step inside it.
TEST(DiscoveryValidate, ProjectChapterNeedsTour) {
  Fixture f(rich_view());
  f.computed.chapters.insert(
      f.computed.chapters.begin(),
      dm::DiscoveryChapter{dm::ChapterId::Project,
                           "Le projet",
                           {vintrel_view::discovery::new_step("p", dm::StepKind::ProjectSummary, "t", "w")}});
  EXPECT_EQ(f.warnings(),
            std::vector<std::string>{
                "the project chapter needs a tour and a reviewer who does not know the project: it was dropped"});
}

// Runs `repair_step` on a copy of one step, outside any scenario, and returns the warning texts.
// When given, `out` receives the repaired step, or an empty optional if the step was dropped.
std::vector<std::string> repaired(dm::DiscoveryStep s, dm::ChapterId c, const vintrel_view::model::ViewDocument& view,
                                  std::optional<dm::DiscoveryStep>* out = nullptr) {
  const vintrel_view::discovery::ViewIndex ix(view);
  std::vector<dv::Warning> w;
  auto r = dv::repair_step(std::move(s), c, ix, nullptr, w);
  if (out) *out = std::move(r);
  return texts(w);
}

// One step carries many faults at once, so the test fixes both the wording and the order of the
// repairs: the step's own fields, then its references, then the effort and blocking mark that
// follow from the references left.
TEST(DiscoveryRepair, StepRules) {
  Value v = rich_view();
  // Gives the view a file whose only shown line is 7, and one without hunks, for which any hunk
  // index is out of range.
  v["files"].push_back(file("lib/deep/util.ts", 7));
  v["files"].push_back(Value{{"path", "lib/other.ts"}, {"status", "modified"}, {"hunks", Value::array()}});
  const auto view = typed(v);
  using vintrel_view::discovery::new_step;
  std::optional<dm::DiscoveryStep> out;

  auto s = new_step("x", dm::StepKind::Note, "T", "w");
  // The space becomes '-', and the later warnings already use the repaired id.
  s.id = "deux mots";
  // R-9 is unknown and gets a warning; the second R-1 is removed silently, leaving a single R-1.
  s.refs.notes = {"R-1", "R-9", "R-1"};
  s.minutes = 0;
  // 299 letters and 3 spaces make 302 characters, over the limit of 300; after the cut and the
  // trim 299 letters remain.
  s.why = std::string(299, 'w') + "   ";
  // Two more than the 3 allowed. The first three are given places below, since the others are cut
  // before places are checked.
  for (int i = 0; i < 5; ++i) s.pointers.push_back({"p", std::nullopt});
  s.pointers[0].at = dm::PointerAt{"util.ts", 7, 5, std::nullopt};
  s.pointers[1].at = dm::PointerAt{"src/pay.ts", 10, std::nullopt, vintrel_view::model::Side::Base};
  // With no side given, the line is looked up after the MR. A bad place costs the pointer its
  // place only: the pointer itself stays, hence the 3 pointers counted below.
  s.pointers[2].at = dm::PointerAt{"src/pay.ts", 99, std::nullopt, std::nullopt};
  s.refs.files = {{"src/pay.ts", std::vector<std::uint32_t>{0, 5}, 0, std::nullopt, std::nullopt},
                  {"lib/other.ts", std::vector<std::uint32_t>{0}, std::nullopt, std::nullopt, std::nullopt}};
  // Both values contradict note R-1, which is blocking and of the lightest effort, so both are
  // overwritten from the items shown.
  s.blocking = false;
  s.effort = dm::Effort::Approfondi;
  EXPECT_EQ(
      repaired(s, dm::ChapterId::Reading, view, &out),
      (std::vector<std::string>{
          "step deux-mots: an id holds only letters, digits, '.', '_', '/' and '-', at most 160 characters: "
          "deux mots became deux-mots",
          "step deux-mots: the why is longer than 300 characters: it was cut",
          "step deux-mots: 5 pointers: only the first 3 were kept",
          "step deux-mots: pointer: util.ts is not a file of the view: lib/deep/util.ts was meant",
          "step deux-mots: pointer: lib/deep/util.ts: endLine 5 is not a line after 7 the view shows, dropped",
          "step deux-mots: pointer: src/pay.ts:99 is not a line the view shows (after the MR): its place was dropped",
          "step deux-mots: minutes must be between 1 and 60: set to 1",
          "step deux-mots: unknown note R-9: reference dropped",
          "step deux-mots: src/pay.ts has 1 hunks: indexes out of range dropped",
          "step deux-mots: src/pay.ts: lines start at 1, line dropped",
          "step deux-mots: lib/other.ts has 0 hunks: indexes out of range dropped",
          "step deux-mots: no hunk of lib/other.ts left to show: reference dropped",
          "step deux-mots: effort set to survol (the lightest effort of the items it shows)",
          "step deux-mots: it shows a blocking item: set blocking",
      }));
  // Must stop here if the step was dropped, since the lines below dereference the optional.
  ASSERT_TRUE(out);
  EXPECT_EQ(out->why, std::string(299, 'w'));
  EXPECT_EQ(out->refs.notes, std::vector<std::string>{"R-1"});
  EXPECT_EQ(out->pointers.size(), 3u);
  EXPECT_TRUE(out->pointers[1].at) << "line 10 is shown before the MR";

  // The chapter is checked before the references: this step has none either, yet only the
  // misplacement is reported.
  auto wrong = new_step("n", dm::StepKind::Note, "T", "w");
  EXPECT_EQ(repaired(wrong, dm::ChapterId::Context, view),
            std::vector<std::string>{"step n: a Note step does not belong in chapter Context: it was dropped"});
  auto plan = new_step("context-plan", dm::StepKind::ContextPlan, "T", "w");
  plan.chapter = dm::ChapterId::Reading;
  plan.effort = dm::Effort::Approfondi;
  // Even an explicit false is reported and removed outside the reading chapter, so such steps
  // carry no blocking value.
  plan.blocking = false;
  EXPECT_EQ(repaired(plan, dm::ChapterId::Context, view),
            (std::vector<std::string>{
                "step context-plan: chapter set to Context, the chapter it is in",
                "step context-plan: steps outside the reading chapter are shown at every effort: effort set to survol",
                "step context-plan: only reading steps are blocking: blocking removed"}));
  // Dropping the unknown change leaves the step with nothing to show, and a reading step cannot
  // stand without a reference.
  auto unknown = new_step("c", dm::StepKind::Change, "T", "w");
  unknown.refs.changes = {"nope"};
  EXPECT_EQ(repaired(unknown, dm::ChapterId::Reading, view),
            (std::vector<std::string>{"step c: unknown change nope: reference dropped",
                                      "step c: a reading step without any reference to the view: it was dropped"}));
  // Without an id the warning can only name the step by its kind, and no further check is
  // reported.
  auto blank = new_step("", dm::StepKind::File, "T", "w");
  EXPECT_EQ(repaired(blank, dm::ChapterId::Reading, view),
            std::vector<std::string>{"a File step has no id: it was dropped"});
}

// Misplaced blocks are removed without losing the step: all of them from a File step, and only the
// forbidden callout from a Note step.
TEST(DiscoveryRepair, BlocksOnlyWhereTheyBelong) {
  const auto view = typed(rich_view());
  using vintrel_view::discovery::new_step;
  auto text_block = vintrel_view::answer::read_block(Value{{"kind", "text"}, {"text", "Un texte."}}).value();
  auto decide = vintrel_view::answer::read_block(Value{{"kind", "callout"}, {"tone", "decide"}, {"text", "x"}}).value();
  auto file = new_step("f", dm::StepKind::File, "T", "w");
  file.refs.files = {{"src/pay.ts", std::nullopt, std::nullopt, std::nullopt, std::nullopt}};
  file.blocks = {text_block};
  std::optional<dm::DiscoveryStep> out;
  const auto fw = repaired(file, dm::ChapterId::Reading, view, &out);
  ASSERT_FALSE(fw.empty());
  // Only the first warning is fixed, so the step may receive other repairs after it.
  EXPECT_EQ(fw[0], "step f: only a step about one note, change or case carries blocks: they were dropped");
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->blocks.empty());
  auto note_step = new_step("n", dm::StepKind::Note, "T", "w");
  note_step.refs.notes = {"R-2"};
  note_step.effort = dm::Effort::Essentiel;
  // The callout is placed first and the text second, so the single block left shows that the
  // filter goes block by block.
  note_step.blocks = {decide, text_block};
  const auto w = repaired(note_step, dm::ChapterId::Reading, view, &out);
  ASSERT_FALSE(w.empty());
  EXPECT_EQ(w[0], "step n: a callout of tone decide asks the reader to decide; a path step never does: it was dropped");
  ASSERT_TRUE(out);
  EXPECT_EQ(out->blocks.size(), 1u);
}

// Unlike the repairs, the lint only reports: each finding gives a rule, a path to the field and a
// message.
TEST(DiscoveryLint, Rules) {
  Value v = rich_view();
  // Makes R-1 a gap to the spec, which is what R174 looks for. The File step below cites the same
  // note and gets no R174.
  v["notes"][0]["kind"] = "spec";
  const auto view = typed(v);
  dm::Discovery d;
  auto s = vintrel_view::discovery::new_step("note-R-1", dm::StepKind::Note, "T", "C'est peu probable.");
  s.refs.notes = {"R-1"};
  s.text = "Le détail.";
  // Three sentences of one word each: over the limit of 2 sentences, well under that of 40 words.
  s.brief = "Une. Deux. Trois.";
  auto plain = vintrel_view::discovery::new_step("f", dm::StepKind::File, "T", "w");
  plain.refs.notes = {"R-1"};
  plain.text = "t";
  // A brief of spaces counts as no brief, and this is reported because the step has a text.
  plain.brief = "   ";
  d.chapters.push_back({dm::ChapterId::Reading, "La lecture", {s, plain}});
  std::vector<std::string> got;
  for (const auto& x : vintrel_view::discovery::lint::lint(d, view))
    got.push_back(x.rule + " " + x.path + " " + x.message);
  EXPECT_EQ(got, (std::vector<std::string>{
                     "R174 /steps/note-R-1/blocks the step is about a gap to the spec or the contract, and no expected "
                     "block shows it",
                     "R177 /steps/note-R-1/why « peu probable » without its condition",
                     "R175 /steps/note-R-1/brief the brief has 3 sentences, the longest of 1 words (limits 2 and 40)",
                     "R175 /steps/f/brief the step has a text and no brief: « Va droit au but » shows its why and its "
                     "text clamped"}));
}

// R174's hint leads to a block that the checks after it accept: on its case when the view holds
// the case's promise and its output after the change, else with both written out.
TEST(DiscoveryLint, TheHintOfR174LeadsToABlockTheChecksAccept) {
  // Each row gives the case's output after the change, the hint expected for it and a block
  // written as that hint asks.
  struct Case {
    const char* name;
    const char* head_out;
    const char* hint;
    Value block;
  } cases[] = {
      {"a case with its promise and its output", "200",
       "add an expected block on its case (`behavior`: \"b1\"): what the spec promises, what the code gives",
       Value{{"kind", "expected"}, {"behavior", "b1"}}},
      {"a case without its output after the change", "",
       "add an expected block with `expected` (what the spec promises) and `got` (what the code gives)",
       Value{{"kind", "expected"}, {"expected", {{"text", "401"}}}, {"got", {{"text", "200"}}}}},
  };
  for (const auto& c : cases) {
    Value v = rich_view();
    v["criteria"] = Value::array({criterion("c-1", "unmet")});
    // The promise, 401, is the same in both rows; only the output after the change decides which
    // hint is given.
    v["behaviors"][0]["expected"] = Value{{"criterion", "c-1"}, {"out", "401"}};
    v["behaviors"][0]["head"]["out"] = c.head_out;
    const auto view = typed(v);
    auto s = vintrel_view::discovery::new_step("behavior-b1", dm::StepKind::Behavior, "T", "w");
    s.refs.behaviors = {"b1"};
    s.effort = dm::Effort::Essentiel;
    dm::Discovery d;
    d.chapters.push_back({dm::ChapterId::Reading, "La lecture", {s}});
    const auto found = vintrel_view::discovery::lint::lint(d, view);
    ASSERT_EQ(found.size(), 1u) << c.name;
    EXPECT_EQ(found[0].rule, "R174") << c.name;
    EXPECT_EQ(found[0].hint.value_or(""), c.hint) << c.name;
    auto block = vintrel_view::answer::read_block(c.block);
    ASSERT_TRUE(block) << c.name;
    // `d` already holds its own copy of the step, so the block is added only to the one repaired
    // next.
    s.blocks = {block.value()};
    const vintrel_view::discovery::ViewIndex ix(view);
    std::vector<dv::Warning> w;
    // The JSON view is passed too, where `repaired` passes null.
    auto followed = dv::repair_step(s, dm::ChapterId::Reading, ix, &v, w);
    // Other warnings are allowed; one saying "dropped" would mean the hint led to a block that the
    // repair refuses.
    for (const auto& t : texts(w)) EXPECT_EQ(t.find("dropped"), std::string::npos) << c.name << ": " << t;
    ASSERT_TRUE(followed) << c.name;
    EXPECT_EQ(followed->blocks.size(), 1u) << c.name;
    dm::Discovery after;
    after.chapters.push_back({dm::ChapterId::Reading, "La lecture", {*followed}});
    for (const auto& d : vintrel_view::discovery::lint::lint(after, view))
      EXPECT_NE(d.rule, "R174") << c.name << ": " << d.message;
  }
}

// A path that is refused says what is wrong, not what a repair would have done about it.
TEST(DiscoveryRepair, ARefusalLeavesTheRepairOut) {
  // The three parts are the problem, the step id and the repair made. `text` joins them all, and
  // `problem` leaves out the last.
  const dv::Warning w{"R173 at /blocks/0/behavior: \"b9\" is not a case of this review", "s", "the block was dropped"};
  EXPECT_EQ(w.text(), "step s: R173 at /blocks/0/behavior: \"b9\" is not a case of this review; the block was dropped");
  EXPECT_EQ(w.problem(), "step s: R173 at /blocks/0/behavior: \"b9\" is not a case of this review");
}

// Nodes are checked before the edges and path that name them, so one bad node brings further
// warnings: n2 goes for its layer, then the edge and the path entry that use it.
TEST(TourValidate, Repairs) {
  dm::ProjectTour t;
  t.summary = " ";
  // The blank label is not counted: 5 remain, and "e" is the one cut.
  t.audience = {"a", "b", " ", "c", "d", "e"};
  t.layers = {"API", "DB"};
  // Two layers allow only 0 and 1, so n2 on layer 2 is dropped. Ids are compared as written: " n1
  // " is a node apart from "n1", which is why 2 nodes and the edge between them survive.
  t.flow.nodes = {{"n1", "N1", std::nullopt, 0, {"src/**", " ", "src/[a"}},
                  {"n2", "N2", std::nullopt, 2, {}},
                  {"n1", "N1 bis", std::nullopt, 1, {}},
                  {" n1 ", "espacé", std::nullopt, 1, {}},
                  {"", "sans id", std::nullopt, 0, {}}};
  t.flow.edges = {{"n1", "n2", std::nullopt}, {"n1", " n1 ", std::nullopt}};
  t.flow.path = {"n1", "n2", "n1"};
  // A blank label or an empty path drops a module, but an empty text does not, so the third stays.
  // The two dropped share one warning.
  t.modules = {{"p", " ", "t"}, {"", "l", "t"}, {"p", "l", ""}};
  t.glossary = {{"mot", " ", dm::TermAt{"a", 1}}};
  auto [out, warnings] = vintrel_view::discovery::tour::validate_tour(t);
  auto w = texts(warnings);
  ASSERT_EQ(w.size(), 10u) << ::testing::PrintToString(w);
  EXPECT_EQ(w[0], "summary is empty: say in one sentence what the project does and for whom");
  EXPECT_EQ(w[1], "5 audience labels: only the first 4 were kept");
  // Only the start is compared, which leaves the rest of the message free.
  EXPECT_EQ(w[2].substr(0, 26), "node n1: invalid glob src/");
  EXPECT_EQ(w[3], "node n2: layer 2 does not exist (2 layers), node dropped");
  EXPECT_EQ(w[4], "node n1 appears twice: the second was dropped");
  EXPECT_EQ(w[5], "a node without id or label was dropped");
  EXPECT_EQ(w[6], "edge n1 \u2192 n2: unknown node, edge dropped");
  EXPECT_EQ(w[7], "path: unknown node n2, dropped");
  EXPECT_EQ(w[8], "modules without path or label were dropped");
  EXPECT_EQ(w[9], "glossary terms without term or text were dropped");
  EXPECT_EQ(out.flow.nodes.size(), 2u);
  EXPECT_EQ(out.flow.nodes[0].paths, std::vector<std::string>{"src/**"});
  EXPECT_EQ(out.flow.edges.size(), 1u);
  EXPECT_EQ(out.flow.path, (std::vector<std::string>{"n1", "n1"}));
  EXPECT_EQ(out.modules.size(), 1u);
  EXPECT_TRUE(out.glossary.empty());
  // A second pass must change nothing. The summary warning returns because no repair can invent a
  // summary.
  auto [same, none] = vintrel_view::discovery::tour::validate_tour(out);
  EXPECT_EQ(texts(none),
            std::vector<std::string>{"summary is empty: say in one sentence what the project does and for whom"});
  EXPECT_EQ(same, out);
}

}  // namespace
