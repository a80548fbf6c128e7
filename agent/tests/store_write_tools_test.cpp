// The writing tools of the run store on a run with a skeleton: a section written, merged and
// rebuilt into view.json; the entity-diff checks against the code; finish; answers.
#include <gtest/gtest.h>

// Argument records are written as brace lists with their trailing options left out.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "agent/mcp/store/answer_meta.hpp"
#include "agent/mcp/store/sections.hpp"
#include "agent/runview.hpp"
#include "core/records.hpp"
#include "agent/tests/review_run.hpp"
#include "core/journal.hpp"
#include "core/tests/support/json_values.hpp"

namespace vintrel_agent::mcp::store {
namespace {

using vintrel_core::json::to_compact;
using vintrel_test::parse_json;
using vintrel_test::read_file;
using vintrel_test::write_file;

// A journal that cannot be read, or that holds no lines, gives a default Value rather than calling
// back() on an empty vector, so the comparison in the calling test is what fails.
Value last_event(const std::filesystem::path& run) {
  auto lines = vintrel_core::journal::read_jsonl(run / "events.jsonl");
  return lines && !lines.value().empty() ? lines.value().back().value : Value();
}

// One accepted write is followed through everything it touches: the answer, the section file,
// view.json, the event, the store's cached view and the lists validate gives. A second write
// covers the empty section.
TEST(PutSection, WritesTheSectionAndRebuildsTheView) {
  testing::ReviewRun run;
  run.write_skeleton();
  auto s = run.store();
  // Held across the write because it is compared with the view read afterwards: if the store went
  // on serving its cached view, the two would be equal.
  auto before = s->cached_view().value();
  // The name is given with blanks around it on purpose. They are stripped before use: the answer
  // names the section `title` and the file is title.json.
  auto put = s->put_section({"  title\t", Value("Renomme old.txt et ajoute b.txt")});
  ASSERT_TRUE(put) << put.error();
  ASSERT_TRUE(put.value().accepted) << to_compact(Value(put.value().errors));
  EXPECT_EQ(put.value().section, "title");
  // The file holds the value as JSON text closed by a newline, so a plain string keeps its quotes
  // on disk.
  EXPECT_EQ(read_file(run.run() / "sections" / "title.json"), "\"Renomme old.txt et ajoute b.txt\"\n");
  const Value view = parse_json(read_file(run.run() / "view.json"));
  EXPECT_EQ(view["title"], "Renomme old.txt et ajoute b.txt");
  const Value e = last_event(run.run());
  EXPECT_EQ(e["kind"], "section");
  // The event is logged after the rebuild, which is why it can tell whether view.json was rebuilt.
  EXPECT_EQ(e["viewRebuilt"], true);
  // The cache was cleared: the next read sees the section.
  auto after = s->cached_view().value();
  EXPECT_NE(after, before);
  EXPECT_EQ(after->document()["title"], "Renomme old.txt et ajoute b.txt");
  auto checked = s->validate();
  ASSERT_TRUE(checked);
  // The whole vector is compared, so a second name would fail too. A written section must also
  // leave `not_written`, which the count of zero checks: the two lists may not overlap on `title`.
  EXPECT_EQ(checked.value().written, std::vector<std::string>{"title"});
  EXPECT_EQ(std::count(checked.value().not_written.begin(), checked.value().not_written.end(), "title"), 0);

  // An empty array is a section like another: it is accepted, counted as 0 items, and the event
  // carries the same 0 rather than leaving the key out.
  auto notes = s->put_section({"notes", Value::array()});
  ASSERT_TRUE(notes);
  EXPECT_TRUE(notes.value().accepted);
  EXPECT_EQ(notes.value().items, 0u);
  EXPECT_EQ(last_event(run.run())["items"], 0);
}

// A failure after the section file is written keeps it: the answer says so, so that the agent
// does not write it again as if nothing had been.
TEST(PutSection, AFailureAfterTheSectionIsWrittenSaysItIsWritten) {
  // The two rows pin the order of a write: section file, then view.json, then events.jsonl. With
  // view.json blocked, just the section is reported as written; with events.jsonl blocked, the
  // rebuilt view is reported as well.
  const struct {
    const char* blocked;  // made a folder, so that writing it fails
    // The end of the error message, with its leading space. What comes before it describes the
    // failed write itself and is not pinned.
    const char* said;
  } table[] = {
      {"view.json", " (sections/title.json is written: the next rebuild of view.json takes it)"},
      {"events.jsonl", " (sections/title.json is written and view.json rebuilt)"},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.blocked);
    testing::ReviewRun run;
    run.write_skeleton();
    auto s = run.store();
    // A file at this path would stop create_directories from making a folder there. Removing a
    // path that does not exist is no error, so the same call serves whether or not the file is
    // there yet.
    std::filesystem::remove(run.run() / row.blocked);
    // The inner `x` keeps the folder from being empty, so that it cannot be cleared away by a
    // plain remove and the write is bound to fail.
    std::filesystem::create_directories(run.run() / row.blocked / "x");
    auto put = s->put_section({"title", Value("Renomme old.txt et ajoute b.txt")});
    // Here the call itself fails, unlike a refusal, which is a successful call whose answer has
    // `accepted` false.
    ASSERT_FALSE(put);
    EXPECT_TRUE(put.error().ends_with(row.said)) << put.error();
    EXPECT_EQ(read_file(run.run() / "sections" / "title.json"), "\"Renomme old.txt et ajoute b.txt\"\n");
  }
}

// A number is no title, so the section is refused. The folder must be left as it was: no
// `sections` folder made in passing, and no event logged for a write that did not take place.
TEST(PutSection, ARefusedSectionWritesNothing) {
  testing::ReviewRun run;
  run.write_skeleton();
  auto s = run.store();
  auto put = s->put_section({"title", Value(7)});
  // A refusal travels inside a successful result. Callers must look at `accepted` as well as at
  // the result, or they would take a refused section for a written one.
  ASSERT_TRUE(put);
  EXPECT_FALSE(put.value().accepted);
  EXPECT_FALSE(put.value().errors.empty());
  EXPECT_FALSE(std::filesystem::exists(run.run() / "sections"));
  EXPECT_FALSE(std::filesystem::exists(run.run() / "events.jsonl"));
}

// A note quoting code that is not in the file it cites is downgraded by the merge, and the
// section's writer is warned with the quote rule; a note quoting the file exactly is not. The
// repository is the one run.json names, else that of the server's worktrees; with neither, the
// writer is told that its quotes were not checked.
TEST(PutSection, AMisquoteIsWarnedAsSuch) {
  const std::string misquoted =
      "will be shown as downgraded: quoted code `ghostCall()` is not at this line: not found in a.txt";
  struct Case {
    const char* what;
    bool header;     // run.json names the repository
    bool worktrees;  // the store's worktrees are those of the run
    // The single QUOTE warning expected for the whole section. In the last row it is one message
    // for both notes, not one for each.
    std::string warning;
  } cases[] = {
      {"run.json names the repository", true, true, misquoted},
      {"no run.json: the worktrees' repository", false, true, misquoted},
      {"neither", false, false,
       "the code this section quotes was not checked: no repository could be opened in the folders of run.json or "
       "the given worktrees"},
  };
  for (const auto& c : cases) {
    testing::ReviewRun run;
    run.write_skeleton();
    if (c.header) write_file(run.run() / "run.json", R"({"repo":")" + run.head().string() + R"("})");
    // The two `gone-` folders are not created, so a store made with them has no repository to fall
    // back on when run.json is absent too.
    auto s = c.worktrees
                 ? run.store()
                 : std::make_shared<mcp::store::RunStore>(run.run(), run.dir / "gone-base", run.dir / "gone-head");
    auto put = s->put_section({"notes", parse_json(R"([
      {"id":"R-1","claim":"a.txt appelle `ghostCall()` ici.","severity":"low","status":"proposed","prov":{"k":"ai"},"at":{"path":"a.txt","line":2}},
      {"id":"R-2","claim":"a.txt ajoute `four` en fin de fichier.","severity":"low","status":"proposed","prov":{"k":"ai"},"at":{"path":"a.txt","line":4}}])")});
    // A misquote warns and does not refuse: in all three rows the section is accepted and the
    // merge shows the note as downgraded.
    ASSERT_TRUE(put) << c.what << ": " << put.error();
    ASSERT_TRUE(put.value().accepted) << c.what << ": " << to_compact(Value(put.value().errors));
    // Warnings of other rules may come along, so those marked QUOTE are picked out first. The
    // comparison is then with a vector of exactly one message, which fails if the correctly quoted
    // R-2 is warned about as well.
    std::vector<std::string> quoted;
    if (put.value().warnings)
      for (const auto& w : *put.value().warnings)
        if (w["rule"] == "QUOTE") quoted.push_back(w["message"].get<std::string>());
    EXPECT_EQ(quoted, std::vector<std::string>{c.warning})
        << c.what << ": "
        << (put.value().warnings ? to_compact(Value(*put.value().warnings)) : std::string("no warnings"));
  }
}

// The view validator, counting the whole-view validations it is asked for.
struct CountingValidator final : contract::SectionValidator {
  // Does the checking. The wrapper adds counts and passes arguments and verdicts through
  // unchanged, so a store using it answers as it would with the plain validator.
  contract::ViewValidator real;
  // Mutable because the overridden methods are const. Tests set it back to 0 before the call they
  // measure.
  mutable int views = 0;
  /// The sections checked by their dry-run merge.
  mutable int sections = 0;
  // The check that needs the view merged for it. Tests read `sections` to learn whether a write
  // was answered without reaching this step.
  contract::Verdict validate_section(std::string_view name, const Value& value, const Value& view,
                                     const std::optional<std::unordered_set<std::string>>& facts) const override {
    ++sections;
    return real.validate_section(name, value, view, facts);
  }
  // Counts validations of a whole view, the work that validate is expected to spare after a write.
  contract::Verdict validate_view(const Value& view,
                                  const std::optional<std::unordered_set<std::string>>& facts) const override {
    ++views;
    return real.validate_view(view, facts);
  }
  // Passed through uncounted, as are the schema check and the diagnostics below: a test that
  // expects a count of 0 still allows these cheaper ways to a verdict.
  std::optional<contract::Verdict> validate_section_alone(std::string_view name, const Value& value) const override {
    return real.validate_section_alone(name, value);
  }
  // `current` is a pointer where validate_section takes a reference to a view: this check is given
  // at most what the section is matched against.
  std::optional<contract::Verdict> validate_section_schema(std::string_view name, const Value& value,
                                                           const Value* current) const override {
    return real.validate_section_schema(name, value, current);
  }
  // Makes a verdict from diagnostics already at hand, so a validate that goes through here leaves
  // `views` at 0.
  std::optional<contract::Verdict> from_view_diagnostics(
      const std::vector<vintrel_view::diagnostics::Diagnostic>& ds) const override {
    return real.from_view_diagnostics(ds);
  }
};

// The id is spliced into the JSON text as it is, so it must need no escaping. Each item names the
// subject `s-agent`, which is why the tests that expect these behaviors to be accepted write the
// subjects section first.
Value behavior_item(const char* id) {
  return parse_json(std::string(R"({"id":")") + id +
                    R"(","subject":"s-agent","input":{"label":"call"},"base":{"out":"one"},"head":{"out":"two"},)"
                    R"("verdict":"intended","prov":{"k":"ai","by":"agent"}})");
}

// The same faulty notes go to a run in order and to one whose skeleton.json does not parse. Equal
// refusals show that the schema check comes before the run is read.
TEST(PutSection, ASectionItsSchemaRefusesIsAnsweredWithoutReadingTheRun) {
  // `huge` is not a severity the schema knows, which is enough for a refusal that needs no
  // knowledge of the view.
  const Value bad = parse_json(R"([{"id":"R-1","severity":"huge","claim":"x"}])");
  testing::ReviewRun good;
  good.write_skeleton();
  auto on_good = good.store()->put_section({"notes", bad});
  ASSERT_TRUE(on_good) << on_good.error();
  ASSERT_FALSE(on_good.value().accepted);
  ASSERT_FALSE(on_good.value().errors.empty());
  // An error of another rule here would mean that the check went on to compare the section with
  // the view.
  for (const auto& e : on_good.value().errors) EXPECT_EQ(e["rule"], "SCHEMA") << to_compact(e);
  // The field is left unset, not set to an empty list: warnings come from later checks that this
  // refusal never reached.
  EXPECT_FALSE(on_good.value().warnings.has_value());

  // A run whose skeleton cannot be read gives the same refusal: the run was not read for it.
  testing::ReviewRun broken;
  // No write_skeleton for this run: the text written here is its skeleton, and it is not JSON.
  write_file(broken.run() / "skeleton.json", "{ not json");
  auto on_broken = broken.store()->put_section({"notes", bad});
  ASSERT_TRUE(on_broken) << "the schema refusal must not need the skeleton: " << on_broken.error();
  // Compared as text, so paths, messages, hints and their order must all agree between the two
  // runs.
  EXPECT_EQ(to_compact(Value(on_broken.value().errors)), to_compact(Value(on_good.value().errors)));
  EXPECT_FALSE(std::filesystem::exists(broken.run() / "sections"));
  // A section the schema lets through is checked against the view, which needs the skeleton.
  auto sound = broken.store()->put_section({"title", Value("Un titre")});
  // The counterpart of the refusal above: with a title the schema accepts, the store has to read
  // the skeleton, and the call fails with an error that names the file instead of answering.
  ASSERT_FALSE(sound) << "the skeleton error was expected";
  EXPECT_NE(sound.error().find("skeleton.json"), std::string::npos) << sound.error();
}

// After each write, validate answers from the view the write assembled, without validating the
// whole view again, and what it answers and what the write left on disk are those of a full
// check and a full rebuild.
TEST(Validate, AfterAWriteAnswersFromTheKeptViewAsAFullCheckWould) {
  testing::ReviewRun run;
  run.write_skeleton();
  auto s = run.store();
  auto counting = std::make_shared<CountingValidator>();
  // Set on this store alone, before the first write, so the counts below come from its calls.
  s->validator = counting;
  // The order matters: the subject `s-agent` is written before the behaviors that name it. The
  // last two writes shrink the view, from two behaviors to one and from one note to none, to show
  // that a write replaces its section and that nothing of the earlier content stays in the kept
  // view.
  const std::pair<const char*, Value> writes[] = {
      {"title", Value("Renomme old.txt")},
      {"subjects", parse_json(R"([{"id":"s-agent","label":"Module","kind":"module"}])")},
      {"behaviors", Value::array({behavior_item("b-1"), behavior_item("b-2")})},
      {"notes", parse_json(R"([{"id":"R-1","severity":"low","status":"proposed","claim":"Le fichier a.txt change.",
                               "at":{"path":"a.txt","line":2},"prov":{"k":"ai","by":"agent"}}])")},
      {"behaviors", Value::array({behavior_item("b-1")})},
      {"notes", Value::array()},
  };
  for (const auto& [name, content] : writes) {
    auto put = s->put_section({name, content});
    ASSERT_TRUE(put) << name << ": " << put.error();
    ASSERT_TRUE(put.value().accepted) << name << ": " << to_compact(Value(put.value().errors));
    // Reset after the write, since the write may validate what it likes; from here on the count
    // belongs to validate.
    counting->views = 0;
    auto kept = s->validate();
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(counting->views, 0) << name << ": the whole view was validated again";
    // Asked twice in a row: the first call answers from what the write left, the second from what
    // the first left, and neither may start a whole validation.
    auto again = s->validate();
    ASSERT_TRUE(again);
    EXPECT_EQ(counting->views, 0) << name << ": validate after no change checked again";
    // The reference answer, from a store that has made no write and so has no assembled view to
    // lean on.
    auto fresh = run.store()->validate();
    ASSERT_TRUE(fresh) << fresh.error();
    // Records are compared through their compact JSON, so each field they write is covered, and a
    // mismatch prints both texts.
    const std::string want = to_compact(vintrel_core::records::write(fresh.value()));
    EXPECT_EQ(to_compact(vintrel_core::records::write(kept.value())), want) << "after " << name;
    EXPECT_EQ(to_compact(vintrel_core::records::write(again.value())), want) << "after " << name;
    // view.json is what a full rebuild of the folder writes.
    const std::string written = read_file(run.run() / "view.json");
    // The rebuild overwrites view.json, so the text the write left has to be read before this
    // call.
    ASSERT_TRUE(runview::rebuild(run.run(), "check"));
    EXPECT_EQ(read_file(run.run() / "view.json"), written) << "after " << name;
  }
  // A file changed by another process is seen: the kept view is dropped.
  write_file(run.run() / "sections" / "title.json", "\"Un autre titre\"\n");
  counting->views = 0;
  auto changed = s->validate();
  ASSERT_TRUE(changed);
  // The reference store is opened after the foreign change, so it can only have seen the new
  // title. Equal answers show that the older store dropped what it kept.
  auto fresh = run.store()->validate();
  ASSERT_TRUE(fresh);
  EXPECT_EQ(to_compact(vintrel_core::records::write(changed.value())),
            to_compact(vintrel_core::records::write(fresh.value())));
}

// Items matched to the view's (by id, by path) that the section's schema refuses are answered
// from the base document the store keeps, without the dry-run merge, with the schema errors the
// full check finds.
TEST(PutSection, MatchedItemsTheSchemaRefusesAreAnsweredFromTheKeptBase) {
  testing::ReviewRun run;
  run.write_skeleton();
  auto s = run.store();
  auto counting = std::make_shared<CountingValidator>();
  s->validator = counting;
  // Validating first gives the store its reading of the run before any case is put, with no
  // section written yet.
  ASSERT_TRUE(s->validate());
  struct Case {
    const char* what;
    const char* section;
    const char* content;
  };
  // The first two cases are matched by path: one names a file the view lists but gives a number as
  // its `why`, the other names a path absent from the view. The third is matched by id and fails
  // on the verdict `maybe`.
  const Case cases[] = {
      {"a changed file annotated with a why that is no text", "files", R"([{"path":"a.txt","why":7}])"},
      {"a file the view does not list", "files", R"([{"path":"nowhere.txt","why":"x"}])"},
      {"a behavior with an unknown verdict", "behaviors",
       R"([{"id":"b-1","subject":"s-agent","input":{"label":"call"},"base":{"out":"one"},"head":{"out":"two"},
            "verdict":"maybe","prov":{"k":"ai","by":"agent"}}])"},
  };
  for (const auto& c : cases) {
    const Value content = parse_json(c.content);
    // Reset for each case so that a merge made in one cannot be taken for a merge made in the
    // next.
    counting->sections = 0;
    auto put = s->put_section({c.section, content});
    ASSERT_TRUE(put) << c.what << ": " << put.error();
    EXPECT_FALSE(put.value().accepted) << c.what;
    EXPECT_EQ(counting->sections, 0) << c.what << ": the section was merged into the view to be refused";
    // The full check finds these errors, and more of its own.
    auto without = merged_view(*s, c.section, s->recorded_executions());
    ASSERT_TRUE(without) << without.error();
    // A plain ViewValidator is used here, not the counting one, and it is handed a view assembled
    // by the test itself: the expected errors come by a road other than the one under test.
    const auto full = contract::ViewValidator().validate_section(c.section, content, without.value().document,
                                                                 s->recorded_executions().facts);
    // The full check also reports faults of the view's own rules. The short answer owes just the
    // schema ones, so the others are filtered out before the comparison.
    std::vector<Value> schema_errors;
    for (const auto& e : full.errors)
      if (e.rule == "SCHEMA") schema_errors.push_back(e.to_json());
    // Guards the case itself: if the full check found no schema error, the comparison below would
    // say nothing about schema refusals.
    ASSERT_FALSE(schema_errors.empty()) << c.what << ": the case must be a schema refusal";
    // Same errors in the same order, so a writer cannot tell which of the two checks answered.
    EXPECT_EQ(to_compact(Value(put.value().errors)), to_compact(Value(schema_errors))) << c.what;
    EXPECT_FALSE(std::filesystem::exists(run.run() / "sections" / (std::string(c.section) + ".json"))) << c.what;
  }
  // A section its schema lets through is checked by the dry run.
  counting->sections = 0;
  auto fine = s->put_section({"files", parse_json(R"([{"path":"a.txt","why":"the second line changes"}])")});
  ASSERT_TRUE(fine) << fine.error();
  EXPECT_TRUE(fine.value().accepted) << to_compact(Value(fine.value().errors));
  // Exactly one: the dry run is neither skipped for a section the schema accepts nor made twice.
  EXPECT_EQ(counting->sections, 1);
}

// One store keeps the base document, the view each section is checked against and the assembly
// between calls; a store made afresh for each call keeps nothing. Given the same writes on twin
// folders, they answer the same and leave the same view.json.
TEST(PutSection, WritesThroughTheKeptStateAnswerAndWriteAsAStoreThatKeepsNothing) {
  testing::ReviewRun run;
  run.write_skeleton();
  // The twin lies in the run's temporary directory and uses the same base and head worktrees. The
  // two runs differ by their folder alone, so a difference in the answers comes from the kept
  // state.
  const std::filesystem::path twin = run.dir.path() / "twin";
  std::filesystem::create_directories(twin);
  // The run header names the repository the quotes are looked for in.
  for (const auto& folder : {run.run(), twin})
    write_file(folder / "run.json", R"({"repo":")" + run.head().string() + R"("})");
  // Copied and not generated again, so both views start from the same bytes.
  std::filesystem::copy_file(run.run() / "skeleton.json", twin / "skeleton.json");
  auto kept = run.store();
  // Used unchanged in several steps, so that the steps differ by what stands beside it.
  const char* note_r1 = R"({"id":"R-1","severity":"low","status":"proposed","claim":"a.txt remplace `two` par `2`.",
                            "at":{"path":"a.txt","line":2},"prov":{"k":"ai","by":"agent"}})";
  struct Step {
    const char* what;
    const char* section;
    // JSON text, because some steps are put together from behavior_item and `note_r1`. It is
    // parsed once for each step and the same value goes to both stores.
    std::string content;
    // Without it the two stores could agree on a wrong verdict and the step would still pass.
    bool accepted;
  };
  // Each step builds on the sections left by those before it, so the order is part of the test; a
  // refused step leaves its section as it was. For example, the note R-4 naming b-1 is accepted
  // while b-1 is there, then b-3 takes the place of the behaviors, and the same R-4 is refused. A
  // store that answered from a stale view would still accept it.
  const Step steps[] = {
      {"a title", "title", R"("Renomme old.txt")", true},
      {"a subject", "subjects", R"([{"id":"s-agent","label":"Module","kind":"module"}])", true},
      {"two behaviors", "behaviors",
       "[" + to_compact(behavior_item("b-1")) + "," + to_compact(behavior_item("b-2")) + "]", true},
      {"a note", "notes", std::string("[") + note_r1 + "]", true},
      {"a note quoting code the file lacks", "notes",
       std::string("[") + note_r1 +
           R"(,{"id":"R-2","severity":"low","status":"proposed","claim":"a.txt appelle `ghostCall()` ici.",
                "at":{"path":"a.txt","line":2},"prov":{"k":"ai","by":"agent"}}])",
       true},
      {"the misquoted note replaced by a plain one", "notes",
       std::string("[") + note_r1 +
           R"(,{"id":"R-2","severity":"low","status":"proposed","claim":"a.txt garde sa deuxième ligne.",
                "at":{"path":"a.txt","line":2},"prov":{"k":"ai","by":"agent"}}])",
       true},
      {"and misquoted again", "notes",
       std::string("[") + note_r1 +
           R"(,{"id":"R-2","severity":"low","status":"proposed","claim":"a.txt appelle `ghostCall()` ici.",
                "at":{"path":"a.txt","line":2},"prov":{"k":"ai","by":"agent"}}])",
       true},
      {"notes whose ids collide, renumbered", "notes", std::string("[") + note_r1 + "," + note_r1 + "]", true},
      {"a behavior whose id a subject holds, renumbered", "behaviors",
       "[" + to_compact(behavior_item("b-1")) + "," + to_compact(behavior_item("s-agent")) + "]", true},
      {"a computed file annotated", "files", R"([{"path":"a.txt","why":"the second line changes"}])", true},
      {"an annotation the schema refuses", "files", R"([{"path":"a.txt","why":7}])", false},
      {"a note that blocks, refused by the dry run", "notes",
       R"([{"id":"R-3","severity":"low","status":"proposed","claim":"x","blocking":true,"prov":{"k":"ai","by":"agent"}}])",
       false},
      {"a note naming a behavior", "notes",
       R"([{"id":"R-4","severity":"low","status":"proposed","claim":"b-1 change.","behaviors":["b-1"],"prov":{"k":"ai","by":"agent"}}])",
       true},
      {"the behaviors replaced by another", "behaviors", "[" + to_compact(behavior_item("b-3")) + "]", true},
      {"a note naming the behavior no longer there", "notes",
       R"([{"id":"R-4","severity":"low","status":"proposed","claim":"b-1 change.","behaviors":["b-1"],"prov":{"k":"ai","by":"agent"}}])",
       false},
      {"the subject's label annotated", "subjects", R"([{"id":"s-agent","label":"Module renommé","kind":"module"}])",
       true},
      {"evidence naming a behavior", "evidence",
       R"([{"id":"ev-1","kind":"review","title":"Tests","status":"pass","prov":{"k":"ai","by":"agent"},
            "items":[{"text":"b-3 passe","behavior":"b-3"}]}])",
       true},
      {"a note citing the evidence and naming a behavior", "notes",
       R"([{"id":"R-5","severity":"low","status":"proposed","claim":"Les tests passent.","behaviors":["b-3"],
            "prov":{"k":"calc","ref":"ev-1"}}])",
       true},
      {"the note citing the evidence misquoting code", "notes",
       R"([{"id":"R-5","severity":"low","status":"proposed","claim":"Les tests appellent `ghostCall()`.","behaviors":["b-3"],
            "at":{"path":"a.txt","line":2},"prov":{"k":"calc","ref":"ev-1"}}])",
       true},
      {"the note citing the evidence quoting nothing again", "notes",
       R"([{"id":"R-5","severity":"low","status":"proposed","claim":"Les tests passent.","behaviors":["b-3"],
            "prov":{"k":"calc","ref":"ev-1"}}])",
       true},
      {"a criterion naming the behavior, proven by the evidence", "criteria",
       R"([{"id":"c-1","label":"Deux","text":"a.txt dit 2.","status":"met","behaviors":["b-3"],"prov":{"k":"calc","ref":"ev-1"}}])",
       true},
      {"behaviors expecting the criterion, one inside the other", "behaviors",
       R"([{"id":"b-3","subject":"s-agent","input":{"label":"call"},"base":{"out":"one"},"head":{"out":"two"},
            "expected":{"criterion":"c-1","out":"two"},"verdict":"intended","prov":{"k":"ai","by":"agent"}},
           {"id":"b-4","subject":"s-agent","input":{"label":"call"},"base":{"out":"one"},"head":{"out":"two"},
            "inside":["b-3"],"verdict":"intended","prov":{"k":"ai","by":"agent"}}])",
       true},
      {"a graph vintrel did not compute, refused", "graphs",
       R"([{"id":"g-1","title":"Fichiers","nodes":[{"id":"n-a","label":"a.txt","change":"modified","at":{"path":"a.txt"}},
                     {"id":"n-b","label":"b.txt","change":"added"}],
            "edges":[{"from":"n-a","to":"n-b","change":"added"}]}])",
       false},
      {"a graph edge to a node the graph lacks", "graphs",
       R"([{"id":"g-1","title":"Fichiers","nodes":[{"id":"n-a","label":"a.txt","change":"modified"}],
            "edges":[{"from":"n-a","to":"n-z","change":"added"}]}])",
       false},
      {"an entity diff at a line of a.txt", "entityDiffs",
       R"([{"id":"ed-1","title":"Valeurs","domain":"data","groups":[{"id":"gr-1","label":"a.txt","kind":"table","change":"modified",
            "items":[{"name":"three","change":"unchanged","at":{"path":"a.txt","line":3}}]}]}])",
       true},
      {"the evidence the note and the criterion cite removed", "evidence", "[]", true},
      {"a behavior whose id the criterion holds, renumbered", "behaviors", "[" + to_compact(behavior_item("c-1")) + "]",
       true},
      {"the criterion naming the behavior no longer there", "criteria",
       R"([{"id":"c-1","label":"Deux","text":"a.txt dit 2.","status":"met","behaviors":["b-3"]}])", false},
      {"no notes", "notes", "[]", true},
  };
  // The ASSERT lines inside return from the lambda, not from the test: a step that fails one of
  // them stops there and the loop goes on with the next step.
  auto write_both = [&](const Step& step) {
    SCOPED_TRACE(step.what);
    const Value content = parse_json(step.content);
    auto a = kept->put_section({step.section, content});
    // A new store for the write, and another below for validate, so that nothing in memory can
    // pass from one call to the next on the twin's side.
    auto b = std::make_shared<RunStore>(twin, run.base(), run.head())->put_section({step.section, content});
    ASSERT_TRUE(a) << a.error();
    ASSERT_TRUE(b) << b.error();
    EXPECT_EQ(a.value().accepted, step.accepted) << step.what << ": " << to_compact(Value(a.value().errors));
    // Whole records are compared, so errors, warnings and counts must agree, not just the verdict.
    EXPECT_EQ(to_compact(vintrel_core::records::write(a.value())), to_compact(vintrel_core::records::write(b.value())))
        << step.what << ": the kept state answered otherwise";
    // Checked after refused steps too: a refusal must leave view.json the same on both sides.
    EXPECT_EQ(read_file(run.run() / "view.json"), read_file(twin / "view.json")) << step.what;
    // Validating after each step also puts the kept store in the state the next step starts from,
    // so writes and checks are tested interleaved.
    auto va = kept->validate();
    auto vb = std::make_shared<RunStore>(twin, run.base(), run.head())->validate();
    ASSERT_TRUE(va && vb);
    EXPECT_EQ(to_compact(vintrel_core::records::write(va.value())),
              to_compact(vintrel_core::records::write(vb.value())))
        << step.what << ": validate answered otherwise";
  };
  for (const auto& step : steps) write_both(step);
  // A section another process writes is seen by the next check.
  for (const auto& folder : {run.run(), twin})
    write_file(folder / "sections" / "behaviors.json", "[" + to_compact(behavior_item("b-1")) + "]\n");
  // The file just written in both folders holds the one behavior b-1, which this note names. The
  // kept store did not make that change itself, so it can accept the note for the right reason
  // only by noticing the file.
  write_both(
      {"a note naming the behavior another process wrote", "notes",
       R"([{"id":"R-4","severity":"low","status":"proposed","claim":"b-1 change.","behaviors":["b-1"],"prov":{"k":"ai","by":"agent"}}])",
       true});
  // What the writes left is what a full rebuild writes.
  const std::string written = read_file(run.run() / "view.json");
  // One folder is enough: the steps above have already shown that the twin's view.json is the same
  // text.
  ASSERT_TRUE(runview::rebuild(run.run(), "check"));
  EXPECT_EQ(read_file(run.run() / "view.json"), written);
}

// The base document is kept from one call to the next, yet a skeleton.json changed in between must
// be read again. The change makes the file unreadable, so a store that ignored it would succeed
// where an error is expected.
TEST(PutSection, TheBaseKeptBetweenChecksFollowsTheSkeleton) {
  testing::ReviewRun run;
  run.write_skeleton();
  auto s = run.store();
  auto first = s->put_section({"title", Value("Un titre")});
  ASSERT_TRUE(first && first.value().accepted);
  write_file(run.run() / "skeleton.json", "{ not json");
  auto second = s->put_section({"title", Value("Un autre titre")});
  // The new title is sound in itself, so the failure can come only from the skeleton, and the
  // message must name that file.
  ASSERT_FALSE(second) << "the changed skeleton was not read again";
  EXPECT_NE(second.error().find("skeleton.json"), std::string::npos) << second.error();
}

// check_entity_diffs is called directly, without a write around it, and its whole output is
// compared: which items are reported, in document order, with the message and the hint each one
// gets.
TEST(EntityDiffChecks, NamesAreLookedForWhereTheItemSaysTheCodeWritesThem) {
  testing::ReviewRun run;
  write_file(run.head() / "model.py", [] {
    std::string s;
    for (int i = 1; i <= 60; ++i) s += i == 45 ? "    email = Column()\n" : "    pass\n";
    return s;
  }());
  RunStore s(run.run(), run.base(), run.head());
  const Value content = parse_json(R"([
    {"id":"E-1","groups":[{"role":"usage","items":[]}]},
    {"id":"E-2","groups":[{"role":"model","items":[
      {"name":"email","at":{"path":"model.py","line":40,"endLine":80}},
      {"name":"email","at":{"path":"model.py","line":30,"endLine":80}},
      {"name":"email","at":{"path":"model.py"}},
      {"name":"phone","at":{"path":"model.py","line":1}},
      {"name":"x"},
      {"name":"x","at":{"path":".env","line":1}},
      {"name":"x","at":{"path":"b.txt","side":"base","line":1}}
    ]}]},
    {"id":"E-known","groups":[{"role":"usage"}]}
  ])");
  // The view already lists E-known, so its usage group is not reported, while the same role in
  // E-1, unknown to the view, is.
  const Value view = parse_json(R"({"entityDiffs":[{"id":"E-known"}]})");
  const auto problems = check_entity_diffs(s, content, view);
  std::vector<std::string> got;
  // Each problem becomes one string, path, message and hint together, so that a single vector
  // comparison covers content and order and prints readably.
  for (const auto& p : problems)
    got.push_back(p["path"].get<std::string>() + " " + p["message"].get<std::string>() + " | " +
                  p["hint"].get<std::string>());
  const std::string items = "/entityDiffs/1/groups/0/items/";
  EXPECT_EQ(
      got,
      (std::vector<std::string>{
          "/entityDiffs/0/groups/0/role usage groups are computed by vintrel | describe what the code keeps "
          "there: role model, or technical for plumbing (a lock, a counter)",
          items + "1 model.py:30 does not hold `email` | in this file, `email` is on line 45",
          items + "2 model.py:0 does not hold `email` | in this file, `email` is on line 45",
          items + "3 model.py:1 does not hold `phone` | name it exactly as the code does, and cite the line "
                  "that writes it; leave out what the code does not write",
          items + "4 x: no `at` | say where the code writes it: at: {path, line} of the line holding this name",
          items + "5 .env cannot be read after the MR | cite a text file of the MR; side base for what the MR removes",
          items +
              "6 b.txt cannot be read before the MR | cite a text file of the MR; side base for what the MR removes",
      }));
  for (const auto& p : problems) EXPECT_EQ(p["rule"], "DATA");
}

// Forty items that each have a name and no `at` would each give one problem; the list stops at 30.
// The view is an empty object, which also shows that a view without `entityDiffs` is accepted.
TEST(EntityDiffChecks, AtMostThirtyProblems) {
  testing::ReviewRun run;
  RunStore s(run.run(), run.base(), run.head());
  Value items = Value::array();
  for (int i = 0; i < 40; ++i) items.push_back(Value{{"name", "n"}});
  const Value content = Value::array({Value{{"id", "E-9"}, {"groups", Value::array({Value{{"items", items}}})}}});
  EXPECT_EQ(check_entity_diffs(s, content, Value::object()).size(), 30u);
}

// Goes from a refused finish to a forced one, then looks at the blind spots of the finished view
// and at how a later read changes them. The steps share one store, so each starts from what the
// one before it left.
TEST(Finish, WritesAgentJsonAndTheFinishedViewOrRefuses) {
  testing::ReviewRun run;
  run.write_skeleton();
  auto s = run.store();
  // Taken first because it decides what the unforced finish must answer: a refusal with the
  // errors, or a refusal that asks for a missing section.
  auto v = s->validate();
  ASSERT_TRUE(v) << v.error();
  auto r = s->finish({"Revue faite.", false});
  ASSERT_TRUE(r) << r.error();
  const Value& out = r.value().value;
  // Both branches end the same way, with `accepted` false and no agent.json; they differ in what
  // the answer gives as the reason.
  if (!v.value().valid) {
    EXPECT_EQ(out["accepted"], false);
    EXPECT_EQ(out["errors"].size(), v.value().errors.size());
    EXPECT_FALSE(std::filesystem::exists(run.run() / "agent.json"));
  } else {
    // A valid computed view still lacks the description of its data: finish asks for it.
    EXPECT_EQ(out["accepted"], false);
    EXPECT_EQ(out["missing"]["section"], "domains");
    EXPECT_FALSE(std::filesystem::exists(run.run() / "agent.json"));
  }
  // Forcing gets past both kinds of refusal. The summary has blanks at both ends, which are gone
  // from what agent.json holds.
  auto forced = s->finish({"  Revue faite, forcée.  ", true});
  ASSERT_TRUE(forced) << forced.error();
  EXPECT_EQ(forced.value().value["accepted"], true);
  const Value agent = parse_json(read_file(run.run() / "agent.json"));
  // The expected names are not in alphabetical order: the comparison covers the order of the keys
  // as well as their presence.
  EXPECT_EQ(vintrel_test::keys_of(agent),
            (std::vector<std::string>{"status", "summary", "finishedAt", "valid", "forced", "errorCount", "written",
                                      "missingRecommended"}));
  EXPECT_EQ(agent["status"], "done");
  EXPECT_EQ(agent["summary"], "Revue faite, forcée.");
  // `forced` records that errors were overridden, not that the flag was passed. With a valid view
  // that lacked just its domains, this finish stores false although it was called with true.
  EXPECT_EQ(agent["forced"], !v.value().valid);
  EXPECT_EQ(agent["errorCount"], v.value().errors.size());
  const Value e = last_event(run.run());
  EXPECT_EQ(e["kind"], "finish");
  // The finished view tells the reviewer which changed files the agent never opened: with no
  // reads journal at all, every changed file.
  ASSERT_FALSE(std::filesystem::exists(run.run() / "agent-reads.jsonl"));
  // Only the two sections compared below are asked for; the other two options are left unset.
  auto seen = s->view_get({std::vector<std::string>{"files", "blindSpots"}, std::nullopt, std::nullopt});
  ASSERT_TRUE(seen) << seen.error();
  const Value& shown = seen.value().value;
  // `changed` collects the files that are neither `outside` nor generated, with a missing key
  // taken as not being so; `unopened` collects the paths of the blind spots of that kind. The two
  // must then match, order included.
  std::vector<std::string> changed, unopened;
  for (const auto& f : shown["files"])
    if (f.value("status", "") != "outside" && f.value("generated", false) != true) changed.push_back(f["path"]);
  for (const auto& b : shown["blindSpots"])
    if (b["kind"] == "unopened")
      for (const auto& p : b["paths"]) unopened.push_back(p);
  // Needed because two empty lists would be equal and the comparison after it would prove nothing.
  ASSERT_FALSE(changed.empty()) << to_compact(shown);
  EXPECT_EQ(unopened, changed) << "no reads journal: every changed file is unopened; blind spots: "
                               << to_compact(shown["blindSpots"]);
  // A read made after finish, in the same process, shows in the next view_get, and another
  // process on the same folder serves the same view.
  auto blind = [](RunStore& st) {
    // On failure it returns the error text, so a broken view_get shows in the messages of the
    // comparisons instead of being read as a value that is not there.
    auto got = st.view_get({std::vector<std::string>{"blindSpots"}, std::nullopt, std::nullopt});
    return got ? to_compact(got.value().value["blindSpots"]) : got.error();
  };
  // Reading through the file tool is enough to take a.txt off the unopened paths: no finish is
  // called before the next look.
  ASSERT_TRUE(s->file({Side::Head, "a.txt"}));
  const std::string after_read = blind(*s);
  EXPECT_EQ(after_read.find("a.txt"), std::string::npos) << "a.txt was read through the file tool: " << after_read;
  // b.txt was not read, so it must stay: a read removes its own file and not the whole blind spot.
  EXPECT_NE(after_read.find("b.txt"), std::string::npos) << after_read;
  EXPECT_EQ(blind(*run.store()), after_read) << "one run folder gives one view, whichever process serves it";
  s->record_read("file", {"a.txt"});
  // Finishing again is accepted and writes view.json anew, so the reads made since the first
  // finish reach the file on disk too.
  ASSERT_TRUE(s->finish({"Encore.", true}));
  const Value again = parse_json(read_file(run.run() / "view.json"));
  Value spot;
  for (const auto& b : again["blindSpots"])
    if (b["kind"] == "unopened") spot = b;
  // `spot` stays null when no blind spot of this kind is found. Checking for an object first keeps
  // the loop after it from passing on nothing.
  ASSERT_TRUE(spot.is_object()) << to_compact(again["blindSpots"]);
  for (const auto& p : spot["paths"]) EXPECT_NE(p, "a.txt");
  EXPECT_EQ(spot["status"], "pending");
}

// One line of threads.jsonl without its newline, which callers add. `at` is written as given, so a
// test can pass a time that does not parse.
Value question_line(const std::string& id, const std::string& at) {
  return Value{{"type", "question"}, {"id", id}, {"at", at}, {"text", "Pourquoi ?"}};
}

// Refused calls come first, each pinned by the rules it raises and the place they point at. Then
// come the accepted answers, with the line they add to the thread. Q-1 is the one question in the
// thread.
TEST(AnswerTool, RulesOfThePlainAndTypedForms) {
  testing::ReviewRun run;
  run.write_skeleton();
  write_file(run.run() / "threads.jsonl", to_compact(question_line("Q-1", "2026-01-01T00:00:00.000Z")) + "\n");
  auto s = run.store();
  // Flattens an answer to `RULE pointer` for each error, followed by `w:RULE` for each warning, so
  // that one row can pin both lists and their order. The call itself must succeed even when the
  // answer is refused.
  auto rules = [&](AnswerArgs a) {
    auto r = s->answer(std::move(a));
    EXPECT_TRUE(r);
    std::vector<std::string> out;
    for (const auto& e : r.value().errors)
      out.push_back(e["rule"].get<std::string>() + " " + e["path"].get<std::string>());
    if (r.value().warnings)
      for (const auto& w : *r.value().warnings) out.push_back("w:" + w["rule"].get<std::string>());
    return out;
  };
  using L = std::vector<std::string>;
  // The values are, in order: thread id, lead, blocks, followups, plain answer, sources, and
  // whether the agent cannot answer. Two faults are reported together here: Q-7 is not in the
  // thread, and there are no sources.
  EXPECT_EQ(rules({"Q-7", std::nullopt, {}, {}, "oui", {}, false}), (L{"R162 /threadId", "R163 /sources", "w:R165"}));
  // One character over the length accepted further down, where 900 passes.
  EXPECT_EQ(rules({"Q-1", std::nullopt, {}, {}, std::string(901, 'a'), {"a.txt"}, false}),
            (L{"R160 /answer", "w:R165"}));
  // A lead and a plain answer exclude each other, and the empty string counts as a plain answer
  // given. Just the first entry is pinned.
  EXPECT_EQ(rules({"Q-1", "Oui.", {}, {}, "", {"a.txt"}, false}).front(), "R160 /answer");
  // With neither form filled in, the error points at the lead. The missing sources raise nothing,
  // since the last value says that the agent cannot answer.
  EXPECT_EQ(rules({"Q-1", std::nullopt, {}, {}, std::nullopt, {}, true}), (L{"R160 /lead"}));
  std::vector<std::string> many(21, "a.txt");
  // Each entry is a file that exists, so the error is about the list and points at `/sources`,
  // without an index.
  EXPECT_EQ(rules({"Q-1", std::nullopt, {}, {}, "oui", many, false}), (L{"R163 /sources", "w:R165"}));
  // When one entry is at fault the pointer carries its index: the blank second source gives
  // `/sources/1`, and the good first one gives nothing.
  EXPECT_EQ(rules({"Q-1", std::nullopt, {}, {}, "oui", {"a.txt", "  "}, false}), (L{"R163 /sources/1", "w:R165"}));
  // An unknown id, a file that does not exist and a line past the end of a.txt: each gets its own
  // error, so the writer can correct them in one go.
  EXPECT_EQ(rules({"Q-1", std::nullopt, {}, {}, "oui", {"F-404", "nowhere.txt", "a.txt:9"}, false}),
            (L{"R163 /sources/0", "R163 /sources/1", "R163 /sources/2", "w:R165"}));
  // None of the refused calls above may have logged an event.
  EXPECT_FALSE(std::filesystem::exists(run.run() / "events.jsonl"));

  // Accepted: a plain answer of 900 characters resting on a line of a changed file.
  auto ok =
      s->answer({"Q-1", std::nullopt, {}, {}, "  " + std::string(900, 'a') + " ", {" a.txt:2-3 ", "b.txt"}, false});
  // The text sent is 903 characters, 900 and three blanks. It is accepted, so the blanks are
  // stripped before the length is measured, and the stored text is the 900.
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_TRUE(ok.value().accepted) << to_compact(Value(ok.value().errors));
  auto lines = vintrel_core::journal::read_jsonl(run.run() / "threads.jsonl");
  const Value line = lines.value().back().value;
  EXPECT_EQ(vintrel_test::keys_of(line),
            (std::vector<std::string>{"type", "question", "at", "status", "text", "sources", "meta"}));
  EXPECT_EQ(line["text"], std::string(900, 'a'));
  EXPECT_EQ(line["sources"], parse_json(R"([{"path":"a.txt","line":2,"endLine":3},{"path":"b.txt"}])"));
  EXPECT_EQ(last_event(run.run())["kind"], "answer");
  EXPECT_EQ(last_event(run.run())["status"], "answered");

  // cannot_answer without sources.
  auto cannot = s->answer({"Q-1", std::nullopt, {}, {}, "Je ne sais pas.", {}, true});
  // A second answer to the same question is accepted. With the last value set it needs no sources,
  // and its line carries another status.
  ASSERT_TRUE(cannot);
  EXPECT_TRUE(cannot.value().accepted);
  EXPECT_EQ(vintrel_core::journal::read_jsonl(run.run() / "threads.jsonl").value().back().value["status"],
            "cannot-answer");
}

// Once the answer is in the thread, or agent.json written, a failure to log the event fails the
// tool and says what was written, so that the agent does not call again for a second answer.
TEST(AnswerTool, AFailureAfterTheAnswerOrTheFinishIsWrittenSaysItIsWritten) {
  // `finish` picks which of the two tools is called; both meet the same blocked events.jsonl.
  const struct {
    bool finish;
    const char* said;
  } table[] = {
      {false, " (the answer to Q-1 is written all the same; do not call again)"},
      {true, " (agent.json is written all the same: the review is finished; do not call again)"},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.said);
    testing::ReviewRun run;
    run.write_skeleton();
    write_file(run.run() / "threads.jsonl", to_compact(question_line("Q-1", "2026-01-01T00:00:00.000Z")) + "\n");
    // A folder with something in it stands where the journal should be, so that appending the
    // event fails after the tool has written its own file.
    std::filesystem::create_directories(run.run() / "events.jsonl" / "x");
    auto s = run.store();
    // Gives the error text of whichever tool the row calls. An unexpected success gives a phrase
    // of its own, which then fails the prefix check with a readable message.
    const std::string failure = [&]() -> std::string {
      if (row.finish) {
        auto r = s->finish({"Revue faite.", true});
        return r ? "finish succeeded" : r.error();
      }
      auto r = s->answer({"Q-1", std::nullopt, {}, {}, "Oui.", {"a.txt"}, false});
      return r ? "answer succeeded" : r.error();
    }();
    // rfind with position 0 looks at the start alone, so this asks that the message begin with the
    // name of the file that failed.
    EXPECT_EQ(failure.rfind("events.jsonl: ", 0), 0u) << failure;
    EXPECT_TRUE(failure.ends_with(row.said)) << "the failure does not say what was written: " << failure;
    if (row.finish) {
      EXPECT_EQ(parse_json(read_file(run.run() / "agent.json"))["status"], "done");
    } else {
      const auto lines = vintrel_core::journal::read_jsonl(run.run() / "threads.jsonl");
      // The question and one answer: the answer was written once, in spite of the error.
      ASSERT_EQ(lines.value().size(), 2u);
      EXPECT_EQ(lines.value().back().value["text"], "Oui.");
    }
  }
}

// Faults in quoted blocks are reported where they are, without the further errors they would bring
// along: a path out of the tree gives one error, not also one for its range or its notes.
TEST(AnswerTool, AFaultyCodeBlockYieldsOneRangeOrFileError) {
  testing::ReviewRun run;
  run.write_skeleton();
  write_file(run.run() / "threads.jsonl", to_compact(question_line("Q-1", "2026-01-01T00:00:00.000Z")) + "\n");
  auto s = run.store();
  struct Case {
    std::string blocks;
    std::vector<std::string> r161;  // the pointers of the R161 errors
  };
  // In the third case the range 1 to 9 runs past the end of a.txt, as in the last one, yet just
  // the focus 12, outside that range, is reported. The last case shows the order: the bad path of
  // block 1 comes before the bad range of block 0, so paths are checked for all blocks before
  // ranges are compared with a file.
  const std::vector<Case> cases = {
      {R"([{"kind":"code","path":"src/../../etc/passwd","from":1,"to":1}])", {"/blocks/0/path"}},
      {R"([{"kind":"code","path":"/etc/passwd","from":1,"to":1}])", {"/blocks/0/path"}},
      {R"([{"kind":"code","path":"a.txt","from":1,"to":9,"focus":[12]}])", {"/blocks/0/focus/0"}},
      {R"([{"kind":"annotated","path":"../x","from":1,"to":2,"notes":[{"line":1,"text":"Ici.","tone":"warn"}]}])",
       {"/blocks/0/path"}},
      {R"([{"kind":"code","path":"a.txt","from":3,"to":9},{"kind":"code","path":"../y","from":1,"to":1}])",
       {"/blocks/1/path", "/blocks/0/to"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.blocks);
    AnswerArgs a;
    a.thread_id = "Q-1";
    a.lead = "Voici le code.";
    a.blocks = parse_json(c.blocks).get<std::vector<Value>>();
    a.sources = {"a.txt"};
    auto r = s->answer(a);
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r.value().accepted);
    std::vector<std::string> got;
    // Other rules may report on the same answer; the test is about R161 and leaves them aside.
    for (const auto& e : r.value().errors)
      if (e["rule"] == "R161") got.push_back(e["path"]);
    EXPECT_EQ(got, c.r161) << to_compact(Value(r.value().errors));
  }
}

// Quoted code is read from what the file tool shows: a committed link is quoted as the file it
// leads to inside the tree, and a link out of the tree is refused by both.
TEST(AnswerTool, QuotedCodeIsWhatTheFileToolShows) {
  // This directory is apart from the repository, so a link to outside.txt leads out of the tree
  // whichever way it is written.
  vintrel_test::TempDir dir{"vintrel-answer-links-"};
  write_file(dir / "outside.txt", "outside one\noutside two\n");
  vintrel_test::TempRepo repo;
  repo.write("real.txt", "real one\nreal two\n");
  const std::string base_commit = repo.commit("base");
  // A relative link to a file beside it, which stays inside the tree.
  std::filesystem::create_symlink("real.txt", repo.root() / "alias.txt");
  std::filesystem::create_symlink(dir / "outside.txt", repo.root() / "out.txt");
  // The string that follows the dots is an absolute path, so it begins with a slash and completes
  // the last `..`. Climbing above the root stays at the root, so more steps than needed do no
  // harm, and the link then goes down to outside.txt. It leaves the tree though its target is
  // relative.
  std::filesystem::create_symlink("../../../../../../../../../.." + (dir / "outside.txt").string(),
                                  repo.root() / "up.txt");
  repo.write("real.txt", "real one\nreal two\n3\n");
  repo.commit("head");
  // The base side is a separate worktree at the first commit, which has none of the links; the
  // head side is the repository's own folder.
  repo.git({"worktree", "add", "-q", "--detach", (dir / "base").string(), base_commit});
  std::filesystem::create_directories(dir / "run");
  write_file(dir / "run" / "threads.jsonl", to_compact(question_line("Q-1", "2026-01-01T00:00:00.000Z")) + "\n");
  auto s = std::make_shared<RunStore>(dir / "run", dir / "base", repo.root(), std::nullopt, false);

  struct Case {
    std::string path;
    bool shown;  // the file tool shows it, and the answer quotes it
  };
  for (const Case& c :
       {Case{"real.txt", true}, Case{"alias.txt", true}, Case{"out.txt", false}, Case{"up.txt", false}}) {
    SCOPED_TRACE(c.path);
    // The same two lines are asked of the file tool and quoted in the answer, so that the two
    // results can be compared line for line.
    auto file = s->file({Side::Head, c.path, 1, 2});
    AnswerArgs a;
    a.thread_id = "Q-1";
    a.lead = "Voici les deux lignes.";
    a.blocks = {Value{{"kind", "code"}, {"path", c.path}, {"from", 1}, {"to", 2}}};
    a.sources = {c.path + ":1-2"};
    auto r = s->answer(a);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(bool(file), c.shown) << (file ? file.value().content : file.error());
    ASSERT_EQ(r.value().accepted, c.shown) << to_compact(Value(r.value().errors));
    if (!c.shown) {
      // Both refuse, for the same reason.
      ASSERT_FALSE(r.value().errors.empty());
      // The answer repeats the file tool's message and adds the side, which shows that both go
      // through the same refusal.
      EXPECT_EQ(r.value().errors[0]["message"], file.error() + " (side head)");
      continue;
    }
    const Value line = vintrel_core::journal::read_jsonl(dir / "run" / "threads.jsonl").value().back().value;
    // Puts the stored snapshot back into the numbered form the file tool prints, such as `1| real
    // one`, so that numbers and text are compared together.
    std::string quoted;
    for (const auto& l : line["blocks"][0]["snapshot"]["lines"])
      quoted += std::to_string(l["n"].get<int>()) + "| " + l["code"].get<std::string>() + "\n";
    EXPECT_EQ(quoted, file.value().content) << to_compact(line["blocks"][0]);
    // Holds for alias.txt as well: the link is quoted with the content of real.txt, not with the
    // name it points to.
    EXPECT_EQ(file.value().content, "1| real one\n2| real two\n");
    EXPECT_EQ(line["sources"][0]["line"], 1) << to_compact(line["sources"]);
    EXPECT_EQ(line["sources"][0]["endLine"], 2) << to_compact(line["sources"]);
  }
}

// An answer whose line would pass the limit of a threads.jsonl line is refused, naming its
// heaviest block (the later of two as heavy), and nothing is written.
TEST(AnswerTool, AnAnswerTooHeavyForItsLineNamesItsHeaviestBlock) {
  vintrel_test::TempDir dir{"vintrel-answer-weight-"};
  vintrel_test::TempRepo repo;
  // Forty lines whose numbers, 10 to 49, have two digits each, so that every line has the same
  // length: 1915 characters without the newline. The weight of a block then depends on how many
  // lines it quotes.
  std::string wide;
  for (int i = 10; i < 50; ++i) wide += "const l" + std::to_string(i) + " = \"" + std::string(1900, 'x') + "\";\n";
  repo.write("wide.ts", "export {};\n");
  const std::string base_commit = repo.commit("base");
  repo.write("wide.ts", wide);
  repo.commit("head");
  repo.git({"worktree", "add", "-q", "--detach", (dir / "base").string(), base_commit});
  std::filesystem::create_directories(dir / "run");
  // Kept as text because it is the whole journal at the start, and each refusal must leave the
  // journal equal to it.
  const std::string question = to_compact(question_line("Q-1", "2026-01-01T00:00:00.000Z")) + "\n";
  write_file(dir / "run" / "threads.jsonl", question);
  auto s = std::make_shared<RunStore>(dir / "run", dir / "base", repo.root(), std::nullopt, false);
  // Against the limit of 65536: the first case quotes 40 lines, about 76600 characters, of which
  // 36 lines are in its second block. The second case also quotes 40, in two blocks of 20 that
  // would each pass alone. The third quotes 25, about 47900, and is accepted.
  struct Case {
    std::vector<std::pair<int, int>> ranges;  // the code blocks' lines
    const char* path;                         // of the R160; null when accepted
  } cases[] = {
      {{{1, 2}, {1, 36}, {3, 4}}, "/blocks/1"},
      // Blocks as heavy as one another: the later is named.
      {{{11, 30}, {12, 31}}, "/blocks/1"},
      {{{1, 25}}, nullptr},
  };
  // The accepted case has to stay last: it adds a line to threads.jsonl, after which the
  // comparison with the question alone would fail.
  for (const auto& c : cases) {
    AnswerArgs a;
    a.thread_id = "Q-1";
    a.lead = "Voici le code.";
    for (const auto& [from, to] : c.ranges)
      a.blocks.push_back(Value{{"kind", "code"}, {"path", "wide.ts"}, {"from", from}, {"to", to}});
    a.sources = {"wide.ts"};
    auto r = s->answer(a);
    ASSERT_TRUE(r) << r.error();
    SCOPED_TRACE(to_compact(Value(r.value().errors)));
    if (!c.path) {
      EXPECT_TRUE(r.value().accepted);
      continue;
    }
    ASSERT_FALSE(r.value().accepted);
    ASSERT_EQ(r.value().errors.size(), 1u);
    const Value& e = r.value().errors[0];
    EXPECT_EQ(e["rule"], "R160");
    EXPECT_EQ(e["path"], std::string(c.path));
    // The start and the limit of the message are pinned but not the weights, which depend on how
    // the line is written out.
    EXPECT_TRUE(e["message"].get<std::string>().starts_with("the answer weighs "));
    EXPECT_NE(e["message"].get<std::string>().find(" bytes, the limit is 65536 (this block: "), std::string::npos);
    EXPECT_EQ(read_file(dir / "run" / "threads.jsonl"), question);
  }
}

// Pins what a lead with blocks becomes in the thread: the format mark, trimmed lead and followups,
// and parsed sources. The same answer is then sent with a plain text beside the lead, to be
// refused.
TEST(AnswerTool, TheTypedFormIsWrittenWithItsLeadBlocksAndFollowups) {
  testing::ReviewRun run;
  run.write_skeleton();
  write_file(run.run() / "threads.jsonl", to_compact(question_line("Q-3", "2026-01-01T00:00:00.000Z")) + "\n");
  auto s = run.store();
  AnswerArgs a;
  a.thread_id = "Q-3";
  a.lead = "  Oui, a.txt compte désormais en chiffres.  ";
  a.blocks = {parse_json(R"({"kind":"text","text":"La ligne 2 devient 2."})")};
  a.followups = {"  Et b.txt ?  "};
  a.sources = {"a.txt:2"};
  auto r = s->answer(a);
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(r.value().accepted) << to_compact(Value(r.value().errors));
  const Value line = vintrel_core::journal::read_jsonl(run.run() / "threads.jsonl").value().back().value;
  std::vector<std::string> keys = vintrel_test::keys_of(line);
  // The key `lint` may or may not be there, so it is taken out before the other keys are compared
  // in order.
  keys.erase(std::remove(keys.begin(), keys.end(), "lint"), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"type", "question", "at", "status", "format", "lead", "blocks", "followups",
                                            "text", "sources", "meta"}));
  EXPECT_EQ(line["format"], "answer/2");
  EXPECT_EQ(line["lead"], "Oui, a.txt compte désormais en chiffres.");
  EXPECT_EQ(line["followups"], parse_json(R"(["Et b.txt ?"])"));
  EXPECT_EQ(line["blocks"][0]["kind"], "text");
  // A source with a single line has `line` and no `endLine`.
  EXPECT_EQ(line["sources"], parse_json(R"([{"path":"a.txt","line":2}])"));
  // An answer/2 with an R160 error reports no reference problem.
  AnswerArgs both = a;
  // Having both forms is the R160 error. The source set next matches nothing, so it would raise
  // R163 if the check went that far.
  both.answer = "aussi";
  both.sources = {"F-nowhere"};
  auto refused = s->answer(both);
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused.value().accepted);
  for (const auto& e : refused.value().errors) EXPECT_NE(e["rule"], "R163") << to_compact(e);
}

// Builds merge steps by hand and checks which of them become errors, where each error points and
// which hint it gives.
TEST(Validate, RejectedMergeStepsBecomeMergeErrors) {
  vintrel_view::merge::MergeStep kept{"notes", vintrel_view::merge::MergeAction::Added, "/notes/0", "/notes/0",
                                      "added"};
  vintrel_view::merge::MergeStep from{"notes", vintrel_view::merge::MergeAction::Rejected, "", "/notes/2", "no claim"};
  // This step has no pointer to the item it came from, so the error falls back on the name of the
  // section: `/doors`.
  vintrel_view::merge::MergeStep whole{"doors", vintrel_view::merge::MergeAction::Rejected, "", std::nullopt,
                                       "computed"};
  const auto errors = rejected_errors({kept, from, whole});
  // Two errors for three steps: the one that was added is no error and is passed over.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(
      to_compact(errors[0]),
      R"({"path":"/notes/2","message":"no claim","hint":"agents may not write this; remove it from the section","rule":"MERGE"})");
  EXPECT_EQ(errors[1]["path"], "/doors");
  // A field taken back because its value fails the view's rules asks for a correction.
  vintrel_view::merge::MergeStep failing{"blindSpots",
                                         vintrel_view::merge::MergeAction::Rejected,
                                         "",
                                         "/blindSpots/0/relates",
                                         "relates fails the view's rules",
                                         vintrel_view::merge::StepCause::FailsRules};
  // The cause chooses the hint. A field that fails a rule can be corrected, so the writer is not
  // told to remove it as something agents may not write.
  const auto fix = rejected_errors({failing});
  ASSERT_EQ(fix.size(), 1u);
  EXPECT_EQ(fix[0]["hint"], "correct this field (the message names the rule it fails) or leave it out")
      << to_compact(fix[0]);
}

// The question is asked at 10:00 and another one is answered at 10:05. The turn for Q-1 starts at
// the later of the two, and reads, executions and duration are counted from there.
TEST(AnswerMeta, TheTurnStartsAtTheLatestAnswerSinceTheQuestion) {
  vintrel_test::TempDir dir;
  std::string threads = to_compact(question_line("Q-1", "2026-01-01T10:00:00.000Z")) + "\n" +
                        R"({"type":"answer","question":"Q-0","at":"2026-01-01T10:05:00.000Z","status":"answered"})"
                        "\n";
  write_file(dir / "threads.jsonl", threads);
  // early.txt was read at 10:01, before the turn. a.txt appears three times and is listed once.
  // The line by `output` does not count as a read, while the one by `policy` does, which brings in
  // b.txt.
  write_file(dir / "agent-reads.jsonl",
             R"({"at":"2026-01-01T10:01:00.000Z","by":"mcp","tool":"file","paths":["early.txt"]})"
             "\n"
             R"({"at":"2026-01-01T10:06:00.000Z","by":"mcp","tool":"file","paths":["a.txt","a.txt"]})"
             "\n"
             R"({"at":"2026-01-01T10:07:00.000Z","by":"output","paths":["no.txt"]})"
             "\n"
             R"({"at":"2026-01-01T10:08:00.000Z","by":"policy","paths":["b.txt","a.txt"]})"
             "\n");
  // The one execution that counts: it has a start after 10:05 and a head. X-1 started at 10:04,
  // X-3 is an empty file and X-4 has no head, so each is left out without failing the whole.
  write_file(dir / "executions" / "X-2.json", R"({"id":"X-2","startedAt":"2026-01-01T10:09:00Z","head":{}})");
  write_file(dir / "executions" / "X-1.json", R"({"id":"X-1","startedAt":"2026-01-01T10:04:00Z","head":{}})");
  write_file(dir / "executions" / "X-3.json", "");
  write_file(dir / "executions" / "X-4.json", R"({"id":"X-4","startedAt":"2026-01-01T10:09:30Z"})");
  const auto now = parse_rfc3339("2026-01-01T10:10:00.500Z");
  ASSERT_TRUE(now);
  auto meta = answer_meta(dir.path(), "Q-1", *now);
  ASSERT_TRUE(meta);
  // From 10:05:00 to 10:10:00.500 is five minutes and half a second, hence 300500 milliseconds.
  // Counted from the question it would have been 600500.
  EXPECT_EQ(to_compact(*meta), R"({"filesRead":["a.txt","b.txt"],"scenarios":["X-2"],"turnMs":300500})");
  // A question whose time cannot be read gives no meta at all rather than one with a guessed
  // start.
  write_file(dir / "threads.jsonl", to_compact(question_line("Q-1", "yesterday")) + "\n");
  EXPECT_FALSE(answer_meta(dir.path(), "Q-1", *now));
  // Times are compared as instants, so noon at two hours ahead equals ten o'clock UTC. The text
  // refused below has a space for the `T`, no seconds and no offset.
  EXPECT_EQ(parse_rfc3339("2026-01-01T12:00:00+02:00"), parse_rfc3339("2026-01-01T10:00:00Z"));
  EXPECT_FALSE(parse_rfc3339("2026-01-01 10:00"));
}

}  // namespace
}  // namespace vintrel_agent::mcp::store
