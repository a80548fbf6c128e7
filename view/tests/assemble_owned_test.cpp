// The assembly of a base the caller gives up (the merge working on it in place, the repair
// reusing the validation it shares) gives exactly what the assembly of a copy gives, and what
// merge, validation and repair called one after the other give.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/digest.hpp"
#include "core/json.hpp"
#include "core/tests/support/json_values.hpp"
#include "core/tests/support/temp_repo.hpp"
#include "view/assemble.hpp"
#include "view/merge/merge.hpp"
#include "view/repair.hpp"
#include "view/validate.hpp"
#include "view/skeleton/skeleton.hpp"
#include "view/tests/doors_support.hpp"
#include "view/tests/merge_support.hpp"

namespace {

using vintrel_core::json::Value;
using vintrel_test::parse_json;
using vintrel_test::read_file;
using vintrel_view::assemble::Assembled;
using vintrel_view::assemble::MergeContext;
using vintrel_view::assemble::Section;
using vintrel_view::diagnostics::Diagnostic;
using vintrel_view::merge::MergeStep;

using vintrel_view_test::describe;
using vintrel_view_test::full_view;

// One line per diagnostic, in order, with the severity as its number and `-` for no hint.
// Comparing these texts checks each of those fields and the order, and a failure shows readable
// lines.
std::string describe(const std::vector<Diagnostic>& ds) {
  std::string out;
  for (const auto& d : ds)
    out += d.rule + " " + std::to_string(static_cast<int>(d.severity)) + " " + d.path + " " + d.message + " | " +
           d.hint.value_or("-") + "\n";
  return out;
}

// Writes the whole result, including whether the merged view was kept (`-` if not), for use in
// failure messages.
std::string describe(const Assembled& a) {
  return "steps:\n" + describe(a.steps) + "diagnostics:\n" + describe(a.diagnostics) +
         "view: " + a.outcome.view.dump() + "\nreport: " + a.outcome.report.dump() +
         "\nmerged: " + (a.merged ? a.merged->dump() : std::string("-")) + "\n";
}

// `facts` has three meaningful states: absent when the run gives none, a set holding what the view
// cites, and a set lacking it.
struct Case {
  const char* what;
  std::vector<Section> sections;
  std::optional<std::unordered_set<std::string>> facts;
};

// The first case, with no section and no facts, must stay first: other tests take `cases()[0]` to
// settle a base. The two cases with sections list `files` and `notes` in opposite orders, so the
// result must not depend on the order in which the caller gives them.
std::vector<Case> cases() {
  // The note cites `F-diff-1`. The last case gives only `F-diff-2` as facts, so the merged note
  // refers to a fact the run does not have.
  const Value note =
      parse_json(R"([{"id":"R-1","severity":"low","title":"Expiry boundary","claim":"Tokens expire early.",
      "status":"proposed","prov":{"k":"fact","by":"agent","ref":"F-diff-1"}}])");
  const Value files = parse_json(R"([{"path":"src/auth/session.ts","why":"the session rules change"}])");
  return {
      {"no section, no facts", {}, std::nullopt},
      {"no section, facts the view cites",
       {},
       std::unordered_set<std::string>{"F-diff-1", "F-diff-2", "F-metric-1", "F-route-1"}},
      {"no section, facts the view does not cite", {}, std::unordered_set<std::string>{"F-other"}},
      {"sections, no facts", {{"files", files}, {"notes", note}}, std::nullopt},
      {"sections, facts missing the note's",
       {{"notes", note}, {"files", files}},
       std::unordered_set<std::string>{"F-diff-2"}},
  };
}

// Merge, validation with the run's facts, and repair without them, one after the other.
Assembled by_steps(const Value& base, const Case& c) {
  // Ordering works in place, so it is done on a copy and the case keeps its own order for the
  // assembly under test.
  std::vector<Section> ordered = c.sections;
  vintrel_view::assemble::order_sections(ordered);
  MergeContext ctx;
  ctx.facts = c.facts;
  auto [merged, steps] = vintrel_view::merge::merge_with(base, ordered, ctx);
  vintrel_view::ValidateOptions opts;
  opts.facts = c.facts;
  Assembled out;
  out.steps = std::move(steps);
  // Validates the merged view before any repair, so the diagnostics tell what the merge produced
  // and not what is left after the repair.
  out.diagnostics = vintrel_view::validate::validate(merged, opts);
  static const vintrel_view::merge::AssemblyServices services;
  // The default options carry no facts, so a citation of a missing fact can be reported in
  // `diagnostics` without the repair being asked to act on it.
  out.outcome = services.repair(merged, vintrel_view::ValidateOptions{});
  // The move comes last because the validation and the repair both read `merged`.
  out.merged = std::move(merged);
  return out;
}

// Compares stage by stage, so a failure names the first stage that departs: steps, validation,
// repair, merged view. `want` must come from `by_steps`, which sets `merged` each time.
void expect_same(const Assembled& got, const Assembled& want, const std::string& how) {
  EXPECT_EQ(describe(got.steps), describe(want.steps)) << how << ": the merge steps differ";
  EXPECT_EQ(describe(got.diagnostics), describe(want.diagnostics)) << how << ": the validation differs";
  EXPECT_EQ(got.outcome.view, want.outcome.view) << how << ": the repaired view differs";
  EXPECT_EQ(got.outcome.report, want.outcome.report) << how << ": the repair report differs";
  // Fatal because the next line dereferences `got.merged`. It leaves this function only; the
  // calling test goes on.
  ASSERT_TRUE(got.merged.has_value()) << how << ": the merged view was not kept";
  EXPECT_EQ(*got.merged, *want.merged) << how << ": the merged view differs";
}

TEST(AssembleOwned, GivesWhatTheAssemblyOfACopyGives) {
  static const vintrel_view::merge::AssemblyServices services;
  // One constant base serves all the cases, so an assembly that works in place has to do so on its
  // own copy.
  const Value base = full_view();
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.what);
    // The reference is built from the separate calls and not from `assemble_with`, so a mistake
    // shared by both assembly routes still shows.
    const Assembled want = by_steps(base, c);
    MergeContext ctx;
    ctx.facts = c.facts;
    // The `true` asks for the merged view to be kept, which `expect_same` needs.
    expect_same(vintrel_view::assemble::assemble_with(base, c.sections, ctx, true, services), want, "copy");
    const Assembled owned = vintrel_view::assemble::assemble_owned(base, c.sections, ctx, true, services);
    expect_same(owned, want, "owned");
    // `HasFailure` covers the whole test so far, so after a first failing case the later ones
    // write out their results too.
    if (HasFailure()) ADD_FAILURE() << describe(owned);
  }
}

// The caller's validation of the base stands for the merged view's only when the merge leaves
// the base as it was: a marker in its place shows which one the assembly took.
TEST(AssembleOwned, TakesTheBaseValidationOnlyForAnUnchangedBase) {
  static const vintrel_view::merge::AssemblyServices services;
  // A rule name made up for the test: finding it in the result means the held list was taken, not
  // that a validation ran.
  const std::vector<Diagnostic> marker{
      Diagnostic::make("MARK", vintrel_view::diagnostics::Severity::Warning, "/", "held")};
  const Value base = full_view();
  // The assembly of no section leaves its own output as it is.
  const Value settled = by_steps(base, cases()[0]).merged.value();
  // Without its key the note is changed by the merge even though no section is given.
  Value keyless = settled;
  keyless["notes"][0].erase("key");
  // If the fixture lost this key, both bases would be equal and the second row would expect the
  // wrong answer.
  ASSERT_NE(keyless, settled) << "the fixture's first note has no key to take away";
  // `base` points at a value of the test body, which outlives the table.
  struct Row {
    const char* what;
    const Value* base;
    std::vector<Section> sections;
    bool marker_taken;
  };
  // The base may change in two ways, by the merge's own upkeep or by a section. Either one must
  // make the held validation stale.
  const std::vector<Row> rows{
      {"unchanged base", &settled, {}, true},
      {"a note the merge gives a key", &keyless, {}, false},
      {"a section merged",
       &settled,
       {{"files", parse_json(R"([{"path":"src/auth/session.ts","why":"changed"}])")}},
       false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    MergeContext ctx;
    ctx.base_diagnostics = &marker;
    // Both routes must decide alike, although the owned one may work on the base in place and so
    // has no untouched original to compare with afterwards.
    for (bool owned : {false, true}) {
      const Assembled a = owned ? vintrel_view::assemble::assemble_owned(*r.base, r.sections, ctx, false, services)
                                : vintrel_view::assemble::assemble_with(*r.base, r.sections, ctx, false, services);
      // Asks for the marker alone: a fresh validation added to the held one, or put in its place,
      // does not count as taken.
      const bool taken = a.diagnostics.size() == 1 && a.diagnostics[0].rule == "MARK";
      EXPECT_EQ(taken, r.marker_taken) << (owned ? "owned" : "copy") << ": diagnostics\n" << describe(a.diagnostics);
    }
  }
}

// A digest the caller gives stands for the base's own: the right one lets the held validation
// stand, a wrong one makes the assembly validate the merged view.
TEST(AssembleOwned, TellsAnUnchangedBaseByTheDigestGiven) {
  static const vintrel_view::merge::AssemblyServices services;
  const std::vector<Diagnostic> marker{
      Diagnostic::make("MARK", vintrel_view::diagnostics::Severity::Warning, "/", "held")};
  const Value settled = by_steps(full_view(), cases()[0]).merged.value();
  // The digest is the SHA-256, in hexadecimal, of the compact text of the base. Another way of
  // writing the same JSON would give another digest and the base would pass for changed.
  const std::string right = vintrel_core::digest::sha256_hex(vintrel_core::json::to_compact(settled));
  // A well-formed digest of some other text, so the result turns on its value and not on its
  // shape.
  const std::string wrong = vintrel_core::digest::sha256_hex("{}");
  // The pairs hold addresses because `base_digest` is a pointer; the strings must live as long as
  // the context. The base is the same settled one both times, so the digest alone makes the
  // difference.
  for (const auto& [digest, taken] : {std::pair{&right, true}, std::pair{&wrong, false}}) {
    MergeContext ctx;
    ctx.base_diagnostics = &marker;
    ctx.base_digest = digest;
    const Assembled a = vintrel_view::assemble::assemble_owned(settled, {}, ctx, false, services);
    const bool marked = a.diagnostics.size() == 1 && a.diagnostics[0].rule == "MARK";
    EXPECT_EQ(marked, taken) << (taken ? "the right digest" : "a wrong digest") << ": diagnostics\n"
                             << describe(a.diagnostics);
  }
}

// The list handed over only saves a second validation, so it must be made from the same view and
// with the same options as the repair.
TEST(RepairOwned, GivenItsValidationRepairsAsWhenItValidates) {
  // Three kinds of fault: a note without its claim, a text of 300 characters, and a member the
  // view does not define. The intact view is tried as well, where the repair has less to do.
  Value broken = full_view();
  broken["notes"][0].erase("claim");
  broken["files"][0]["why"] = std::string(300, 'w');
  broken["bogus"] = 1;
  for (const Value& view : {broken, full_view()}) {
    SCOPED_TRACE(view.contains("bogus") ? "broken view" : "full view");
    const vintrel_view::ValidateOptions opts;
    const auto ds = vintrel_view::validate::validate(view, opts);
    const auto want = vintrel_view::repair::repair_owned(view, opts);
    // The third argument is the only difference between the two calls; without it the repair
    // validates by itself.
    const auto got = vintrel_view::repair::repair_owned(view, opts, &ds);
    EXPECT_EQ(got.view, want.view);
    EXPECT_EQ(got.replaced, want.replaced);
    EXPECT_EQ(got.downgraded, want.downgraded);
    EXPECT_EQ(got.renderable, want.renderable);
    EXPECT_EQ(describe(got.diagnostics), describe(want.diagnostics));
  }
}

// A base whose files entries are held apart is assembled as the whole base is: the same steps,
// findings, repair and view (its entries put back), the entries left apart only where the repair
// has nothing to do with them.
// A skeleton of three changed files, with a note, as the assembly of no section leaves it.
Value clean_view() {
  vintrel_view::skeleton::SkeletonInput in;
  in.base = "0000000000000000000000000000000000000001";
  in.head = "0000000000000000000000000000000000000002";
  // The first character of each line tells its side, as in a unified diff: a space for context,
  // `-` for removed, `+` for added. The three files cover a change with a removal, an added file
  // and a hunk set further down.
  in.files = {vintrel_test::with_lines("src/a.ts", {" one", "-two", "+deux", " three"}),
              vintrel_test::with_lines("src/b.ts", {"+new"}, vintrel_test::DiffStatus::Added),
              vintrel_test::with_lines("docs/c.md", {" x", "+y"}, vintrel_test::DiffStatus::Modified, 40)};
  Value doc = vintrel_view::skeleton::build(in);
  // The note cites `F-diff-1`, so the fact sets of `cases()` include one that holds its reference
  // and one that does not.
  doc["notes"] = parse_json(R"([{"id":"R-1","severity":"low","title":"Expiry boundary","claim":"Tokens expire early.",
      "status":"proposed","at":{"path":"src/a.ts","line":2},"prov":{"k":"calc","by":"git diff","ref":"F-diff-1"}}])");
  // Passing once through the merge gives the note its key, so merging the result again changes
  // nothing. The tests rely on this to have an unchanged base.
  return by_steps(doc, cases()[0]).merged.value();
}

// Stops at the first error and reports it, so the assertion in the caller comes with its cause.
// Warnings do not count.
bool has_errors(const Value& view) {
  for (const auto& d : vintrel_view::validate::validate(view, {}))
    if (d.severity == vintrel_view::diagnostics::Severity::Error) {
      ADD_FAILURE() << d.rule << " " << d.path << " " << d.message;
      return true;
    }
  return false;
}

TEST(AssembleApart, GivesWhatTheAssemblyOfTheWholeBaseGives) {
  static const vintrel_view::merge::AssemblyServices services;
  const Value settled = clean_view();
  // An error in the fixture would bring the entries back in place in every row, and the rows that
  // expect them apart would fail for a reason of their own.
  ASSERT_FALSE(has_errors(settled)) << "the repaired fixture still has errors: no base can stay apart";
  ASSERT_TRUE(settled["files"].is_array() && settled["files"].size() >= 2)
      << "the fixture has too few files to hold apart";
  Value keyless = settled;
  // This changes a note and no entry, so the merge has work to do while the entries can still stay
  // apart.
  keyless["notes"][0].erase("key");
  Value long_why = settled;
  // A fault inside an entry: the repair has to reach it, so the entries must be put in place.
  long_why["files"][0]["why"] = std::string(300, 'w');
  Value unknown = settled;
  // This fault lies outside `files`, yet it too brings the entries back, since the repair changes
  // the view.
  unknown["bogus"] = 1;
  Value bad_line = settled;
  // Takes one field from a single line deep in the entry, a fault found by the rules and not by
  // the schema.
  bad_line["files"][0]["hunks"][0]["lines"][0].erase("o");
  struct Row {
    const char* what;
    const Value* base;
    bool stays_apart;
  };
  const std::vector<Row> rows{
      {"a settled base", &settled, true},
      {"a note the merge gives a key", &keyless, true},
      {"an entry the schema refuses", &long_why, false},
      {"a member the repair removes", &unknown, false},
      {"a line the rules refuse", &bad_line, false},
  };
  for (const auto& r : rows) {
    for (const auto& c : cases()) {
      // `assemble_apart` takes no sections, so only the three cases without any are run, differing
      // by their facts: five rows by three cases, fifteen runs.
      if (!c.sections.empty()) continue;
      SCOPED_TRACE(std::string(r.what) + ", " + c.what);
      MergeContext ctx;
      ctx.facts = c.facts;
      // The reference is the assembly of the same base with its entries inside, as proved equal to
      // the separate steps by the first test.
      const Assembled want = vintrel_view::assemble::assemble_owned(*r.base, {}, ctx, false, services);
      Value shell = *r.base;
      // The shell keeps an empty `files` array, not a missing member; the entries can be reached
      // only through the `FilesApart` below.
      shell["files"] = Value::array();
      std::vector<std::string> texts;
      for (const auto& f : (*r.base)["files"]) texts.push_back(vintrel_core::json::to_compact(f));
      // Each call parses the entry anew from its text, so nothing done to one returned value shows
      // in the next. The function refers to `texts`, which must outlive `files`, and `at` throws
      // on an index out of range.
      vintrel_view::rules::FilesApart files{texts.size(), [&](std::size_t i) { return parse_json(texts.at(i)); }};
      bool apart = true;
      // The null pointer means no validation is held for the repair, so the assembly has to find
      // out by itself whether the entries are needed. It gives the answer through `apart`.
      Assembled got = vintrel_view::assemble::assemble_apart(shell, files, ctx, services, nullptr, apart);
      EXPECT_EQ(apart, r.stays_apart) << "the entries " << (apart ? "stayed apart" : "were put in place");
      // When the entries stayed apart the view must hold none. They are then put back from the
      // same source, so both outcomes can be compared with the whole view in one way.
      if (apart) {
        EXPECT_EQ(got.outcome.view["files"], Value::array()) << "the view holds entries it was to leave apart";
        Value list = Value::array();
        for (std::size_t i = 0; i < files.size; ++i) list.push_back(files.entry(i));
        got.outcome.view["files"] = std::move(list);
      }
      EXPECT_EQ(describe(got.steps), describe(want.steps)) << "the merge steps differ";
      EXPECT_EQ(describe(got.diagnostics), describe(want.diagnostics)) << "the validation differs";
      EXPECT_EQ(vintrel_core::json::to_compact(got.outcome.view), vintrel_core::json::to_compact(want.outcome.view))
          << "the repaired view differs";
      EXPECT_EQ(got.outcome.report, want.outcome.report) << "the repair report differs";
    }
  }
}

// The validations the caller holds stand only for a base the merge leaves as it was: markers in
// their place show which ones the assembly took.
TEST(AssembleApart, TakesTheHeldValidationsOnlyForAnUnchangedBase) {
  static const vintrel_view::merge::AssemblyServices services;
  // Two lists are held, one for the validation with the run's facts and one for the repair's
  // validation without them. Different rule names keep them from being mistaken for each other.
  const std::vector<Diagnostic> marker{
      Diagnostic::make("MARK", vintrel_view::diagnostics::Severity::Warning, "/", "held")};
  // The severity matters: an error here makes the repair take the entries in, which shows through
  // `apart` that this list was used.
  const std::vector<Diagnostic> fresh{
      Diagnostic::make("FRESH", vintrel_view::diagnostics::Severity::Error, "/", "held")};
  const Value settled = clean_view();
  ASSERT_FALSE(has_errors(settled)) << "the repaired fixture still has errors";
  Value keyless = settled;
  ASSERT_TRUE(keyless["notes"][0].contains("key")) << "the fixture's first note has no key to take away";
  keyless["notes"][0].erase("key");
  for (const auto& [base, unchanged] :
       {std::pair<const Value*, bool>{&settled, true}, std::pair<const Value*, bool>{&keyless, false}}) {
    SCOPED_TRACE(unchanged ? "unchanged base" : "a base the merge changes");
    Value shell = *base;
    shell["files"] = Value::array();
    // The entries are copied out before the call, and the function below reads that copy by
    // reference, so it has to live until the assembly is done.
    const Value entries = (*base)["files"];
    vintrel_view::rules::FilesApart files{entries.size(), [&](std::size_t i) { return entries[i]; }};
    MergeContext ctx;
    // Facts are given so that the validation with facts and the one for the repair are not the
    // same; the set holds the one the note cites.
    ctx.facts = std::unordered_set<std::string>{"F-diff-1"};
    ctx.base_diagnostics = &marker;
    bool apart = false;
    // `marker` goes in through the context and `fresh` as its own argument. For the keyless base
    // both must be set aside, as they describe a view from before the merge.
    const Assembled a = vintrel_view::assemble::assemble_apart(shell, files, ctx, services, &fresh, apart);
    const bool marked = a.diagnostics.size() == 1 && a.diagnostics[0].rule == "MARK";
    EXPECT_EQ(marked, unchanged) << "diagnostics\n" << describe(a.diagnostics);
    // The held error of the repair's validation puts the entries in place; a fresh validation
    // finds none and leaves them apart.
    EXPECT_EQ(apart, !unchanged);
  }
}

}  // namespace
