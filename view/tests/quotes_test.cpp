// Quotation checks: which spans count as code, where they are found, what a misquote does.
#include <gtest/gtest.h>

#include "core/tests/support/json_values.hpp"
#include "view/merge/merge.hpp"
#include "view/quotes.hpp"
#include "view/validate.hpp"

namespace {

namespace quotes = vintrel_view::quotes;
using vintrel_core::json::Value;
using vintrel_test::parse_json;

// Each row runs one text through `quotes::quotes` and compares the needles in text order. The
// first row gives none: a number, a keyword, a command, paths and path:line references do not
// count as code to look up. The last row gives none either, because a span with an ellipsis,
// written as three dots or as the single character, is not taken as a literal quote.
TEST(Quotes, WhichSpansAreCode) {
  struct Case {
    const char* text;
    std::vector<std::string> needles;
  } cases[] = {
      {"`401`, `true`, `npm run build`, `src/a/b.ts`, `a.ts:12`, `a.ts:12-14`", {}},
      {"`CACHE_TTL_MS` and `isValid` and `if (x) { y(); }`", {"CACHE_TTL_MS", "isValid", "if (x) { y(); }"}},
      {"`this.refreshToken` then `foo.bar()`", {"refreshToken", "foo.bar()"}},
      {"`b.json` and `src/a/b.json` and `other.json`", {"json"}},
      // The tag line of a fence is dropped; an unclosed fence leaves prose whose spans still count.
      {"```ts\nconst a = 1;\n``` then `isValid` and ``` unclosed `fooBar`", {"const a = 1;", "isValid", "fooBar"}},
      {"`a...b()` and `rate…Limit`", {}},
  };
  // The known path decides how a dotted span is read. `b.json` is the tail of src/a/b.json, so it
  // passes for a file and gives no needle; `other.json` matches no known path and gives its last
  // part, `json`. `this.refreshToken` is cut the same way, while the call `foo.bar()` stays whole.
  const quotes::KnownPaths known{"src/a/b.json"};
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& q : quotes::quotes(c.text, known)) got.push_back(q.needle);
    EXPECT_EQ(got, c.needles) << c.text;
  }
}

TEST(Quotes, Locate) {
  quotes::Versions v;
  v.head = "a\nb\nc\nrateLimit(req)\ne\nf\ng\nh\n";
  v.base = "old\nonlyBase()\n";
  // The quote has spaces inside the parentheses that the file lacks, so the comparison must not
  // depend on spacing.
  EXPECT_EQ(quotes::locate("rateLimit( req )", v, "head", 6, std::nullopt), quotes::Found::AtLines);
  EXPECT_EQ(quotes::locate("rateLimit(req)", v, "head", 8, std::nullopt), quotes::Found::Elsewhere);
  // The text is in base while head is asked for: a hit in the other version gives Elsewhere, and
  // Nowhere is left for code that neither version holds.
  EXPECT_EQ(quotes::locate("onlyBase()", v, "head", 1, std::nullopt), quotes::Found::Elsewhere);
  EXPECT_EQ(quotes::locate("missing()", v, "base", 1, std::nullopt), quotes::Found::Nowhere);
}

// A quote and a file that write one letter in two canonical forms (a file saved decomposed, a
// quote written composed, and the other way round) hold the same code.
TEST(Quotes, LocateReadsCanonicalFormsAlike) {
  // The composed letter is U+00E9, two bytes; the decomposed one is a plain e followed by U+0301,
  // three bytes. A byte comparison of the two lines therefore fails, and the test passes only if
  // both sides are brought to one form first.
  const std::string composed = "const caf\xC3\xA9 = 2;", decomposed = "const cafe\xCC\x81 = 2;";
  const struct {
    const std::string& file;
    const std::string& quote;
  } cases[] = {{decomposed, composed}, {composed, decomposed}};
  for (const auto& c : cases) {
    // The same two-line text goes into head of one `Versions` and into base of the other, so that
    // the checks below differ only in the side that holds the quote and in the line asked for.
    quotes::Versions at_head, at_base;
    at_head.head = "a\n" + c.file + "\n";
    at_base.base = at_head.head;
    EXPECT_EQ(quotes::locate(c.quote, at_head, "head", 2, std::nullopt), quotes::Found::AtLines)
        << c.quote << ": not found at the lines where the file holds it in its other form";
    EXPECT_EQ(quotes::locate(c.quote, at_head, "head", 40, std::nullopt), quotes::Found::Elsewhere) << c.quote;
    EXPECT_EQ(quotes::locate(c.quote, at_base, "head", 2, std::nullopt), quotes::Found::Elsewhere) << c.quote;
  }
}

TEST(Quotes, MisquotedNotesAreDowngraded) {
  quotes::FileTable files;
  files["src/a.ts"] = {std::string("x\n"), std::string("const limit = rateLimit(req);\n")};
  // The first note quotes four calls, of which src/a.ts holds `rateLimit(req)`. The other three
  // are missing: the reason names the first two and counts the rest, hence "(+1)". The second note
  // has one place in the table and one outside it; the third was already downgraded before this
  // check.
  Value doc = parse_json(R"({"notes":[
    {"claim":"`rateLimit(req)` et `ghostCall()` puis `otherOne()` et `thirdOne()`","at":{"path":"src/a.ts","line":1},
     "prov":{"k":"exec","refs":["X-1"]},"blocking":true},
    {"claim":"`ghostCall()`","at":{"path":"src/a.ts","line":1},"alsoAt":[{"path":"unread.ts"}],"prov":{"k":"ai"}},
    {"claim":"`ghostCall()`","at":{"path":"src/a.ts"},"prov":{"k":"ai","downgraded":{"from":"exec","reason":"before"}}}]})");
  std::vector<vintrel_view::repair::Replacement> out;
  // `check_quotes` takes one item by its JSON pointer, edits `doc` in place and appends to `out`,
  // so the entries follow the order of these calls.
  for (const char* p : {"/notes/0", "/notes/1", "/notes/2"}) quotes::check_quotes(doc, p, files, {}, out);
  // Two entries for three notes: the second note leaves none, which makes `out[1]` the entry of
  // the third.
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].path, "/notes/0/prov");
  EXPECT_EQ(
      out[0].reason,
      "quoted code `ghostCall()`, `otherOne()` (+1) is not at this line: not found in src/a.ts; the note no longer "
      "blocks (an ai claim never blocks)");
  EXPECT_EQ(doc["notes"][0]["prov"]["k"], "ai");
  EXPECT_EQ(doc["notes"][0]["prov"]["downgraded"]["from"], "exec");
  // An ai claim cannot block, so the downgrade has to clear this flag along with the kind;
  // otherwise the note would still block on a quote that was not found.
  EXPECT_EQ(doc["notes"][0]["blocking"], false);
  EXPECT_FALSE(doc["notes"][1]["prov"].contains("downgraded"));  // a place that was not read: not judged
  // A second downgrade adds its reason after the first, joined by "; ", so the earlier cause is
  // not lost.
  EXPECT_EQ(doc["notes"][2]["prov"]["downgraded"]["reason"],
            "before; quoted code `ghostCall()` is not at this line: not found in src/a.ts");
}

// The second step quotes code but has no `prov`. The check creates one, with `agent` as its author
// and `ai` as the kind it was downgraded from, so that the misquote has a place to be recorded.
// The first step quotes nothing and gives no entry.
TEST(Quotes, TraceStepsWithoutProvenance) {
  quotes::FileTable files;
  files["t.py"] = {std::nullopt, std::string("pass\n")};
  Value doc = parse_json(R"({"traces":[{"steps":[{"note":"ok"},{"note":"`missing_fn()`","at":{"path":"t.py"}}]}]})");
  std::vector<vintrel_view::repair::Replacement> out;
  // The pointer names the trace, not a step: the check walks down to the steps itself and reports
  // the path of the one at fault.
  quotes::check_quotes(doc, "/traces/0", files, {}, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].path, "/traces/0/steps/1/prov");
  EXPECT_EQ(doc["traces"][0]["steps"][1]["prov"]["by"], "agent");
  EXPECT_EQ(doc["traces"][0]["steps"][1]["prov"]["downgraded"]["from"], "ai");
}

TEST(Quotes, WantedFilesAndTheMerge) {
  std::vector<vintrel_view::assemble::Section> secs = {
      {"notes", parse_json(R"([{"claim":"`isValid`","at":{"path":"a.ts"},"alsoAt":[{"path":"b.ts"},{"path":"a.ts"}]},
                               {"claim":"plain words","at":{"path":"c.ts"}}])")},
      {"changes", parse_json(R"([{"claim":"`isValid`","at":{"path":"d.ts"}}])")}};
  // A file is wanted when a note quotes code and names it in `at` or `alsoAt`. c.ts is out because
  // its claim has no code span, d.ts because its section is `changes`; a.ts, named twice, appears
  // once in the set.
  EXPECT_EQ(quotes::wanted_files(secs), (std::set<std::string>{"a.ts", "b.ts"}));

  vintrel_view::assemble::MergeContext ctx;
  // Both places of the note have a text here. If b.ts were not in the table, the note would not be
  // judged and the steps expected below would not appear.
  ctx.code = quotes::FileTable{{"a.ts", {std::nullopt, std::string("nothing here\n")}},
                               {"b.ts", {std::nullopt, std::string("nor here\n")}}};
  auto [doc, steps] =
      vintrel_view::merge::merge_with(parse_json(R"({"files":[{"path":"a.ts"}]})"), {{"notes", secs[0].second}}, ctx);
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.back().section, "notes");
  EXPECT_EQ(steps.back().path, "/notes/0/prov");
  EXPECT_EQ(steps.back().detail, "quoted code `isValid` is not at this line: not found in a.ts");
  // The step says by its cause, not by its words, that it is a misquote.
  EXPECT_EQ(steps.back().cause, vintrel_view::merge::StepCause::Misquote);
  // The merge may report steps of its own for other paths. They must carry the cause Other, so
  // that code which selects misquotes by cause picks up no unrelated step.
  for (const auto& step : steps) {
    if (step.path != "/notes/0/prov") {
      EXPECT_EQ(step.cause, vintrel_view::merge::StepCause::Other) << step.detail;
    }
  }
}

// Without file texts, the merge keeps the misquotes that the view of an earlier merge shows on
// the same items, and upgrades nothing; an item changed since, or downgraded for another cause,
// is not judged.
TEST(Quotes, WithoutTextsTheEarlierMisquotesStay) {
  const Value note =
      parse_json(R"([{"id":"R-1","claim":"calls `deleteEverything(users)`","severity":"low","status":"proposed",)"
                 R"("prov":{"k":"exec","by":"vintrel","ref":"X-1"},"blocking":true,"at":{"path":"a.ts","line":1}}])");
  // X-1 has to exist in the base: the note cites it as its execution, and the cases that expect
  // `exec` at the end need that reference to resolve.
  const Value base = parse_json(R"({"files":[{"path":"a.ts"}],"executions":[{"id":"X-1"}]})");
  vintrel_view::assemble::MergeContext checked;
  // Neither text holds the quoted call, so this first merge downgrades the note. Its result is the
  // earlier view that the cases below start from, which is why the assertion after it stops the
  // test if the downgrade did not happen.
  checked.code = quotes::FileTable{{"a.ts", {std::string("a\n"), std::string("b\n")}}};
  const Value earlier = vintrel_view::merge::merge_with(base, {{"notes", note}}, checked).first;
  ASSERT_EQ(earlier["notes"][0]["prov"]["k"], "ai") << earlier.dump();

  // Only the reason differs from the earlier view; the `downgraded` record itself stays. As this
  // case must not be kept, the reason is what tells a misquote from another downgrade.
  Value other_cause = earlier;
  other_cause["notes"][0]["prov"]["downgraded"]["reason"] = "the execution X-1 does not exist";
  // The id stays R-1 and only the claim changes, so a matching id is not enough to carry a
  // misquote over.
  Value changed = note;
  changed[0]["claim"] = "calls `deleteEverything(all)`";
  struct Case {
    const char* name;
    const Value* earlier;
    Value sent;
    bool kept;
  } cases[] = {
      {"the same note", &earlier, note, true},
      {"the note changed since", &earlier, changed, false},
      {"downgraded for another cause", &other_cause, note, false},
      {"no earlier view", nullptr, note, false},
  };
  for (const auto& c : cases) {
    // `ctx.code` stays unset here, so the merge has no text to check against and can rely only on
    // `earlier`, a pointer that is null in the last case.
    vintrel_view::assemble::MergeContext ctx;
    ctx.earlier = c.earlier;
    auto [doc, steps] = vintrel_view::merge::merge_with(base, {{"notes", c.sent}}, ctx);
    const Value& prov = doc["notes"][0]["prov"];
    if (c.kept) {
      // The whole `prov` is compared, so the kind, the downgrade record and its reason must all
      // come over unchanged.
      EXPECT_EQ(prov, earlier["notes"][0]["prov"]) << c.name;
      EXPECT_EQ(doc["notes"][0]["blocking"], false) << c.name;
      ASSERT_FALSE(steps.empty()) << c.name;
      EXPECT_EQ(steps.back().path, "/notes/0/prov") << c.name;
      EXPECT_EQ(steps.back().cause, vintrel_view::merge::StepCause::Misquote) << c.name;
    } else {
      EXPECT_EQ(prov["k"], "exec") << c.name << ": " << prov.dump();
    }
  }
}

}  // namespace

// A misquote downgrades a note; what its provenance cites and resolves to nothing is then left
// out, and nothing else: the merged view has no dangling reference at a downgraded claim.
TEST(Quotes, AMisquotedNoteKeepsTheReferencesThatResolve) {
  struct Case {
    const char* name;
    const char* prov;
    const char* kept;     // the prov the merged note ends with, without its downgrade record
    const char* dropped;  // the references a step names as left out; empty when none is
  } cases[] = {
      {"no reference", R"({"k":"ai","by":"agent"})", R"({"k":"ai","by":"agent"})", ""},
      {"an execution and a fact of the run", R"({"k":"ai","by":"agent","refs":["X-1","F-1"]})",
       R"({"k":"ai","by":"agent","refs":["X-1","F-1"]})", ""},
      {"a note of the view", R"({"k":"ai","by":"agent","ref":"R-1"})", R"({"k":"ai","by":"agent","ref":"R-1"})", ""},
      {"dangling among resolving", R"({"k":"ai","by":"agent","refs":["X-1","R-77","F-9","F-1"]})",
       R"({"k":"ai","by":"agent","refs":["X-1","F-1"]})", "R-77, F-9"},
      {"a dangling ref and refs", R"({"k":"ai","by":"agent","ref":"E-404","refs":["R-1","R-78"]})",
       R"({"k":"ai","by":"agent","refs":["R-1"]})", "E-404, R-78"},
      {"empty references are no references", R"({"k":"ai","by":"agent","ref":"","refs":["",null]})",
       R"({"k":"ai","by":"agent","ref":"","refs":["",null]})", ""},
  };
  const std::string suffix =
      " names no execution, note, evidence, metric or fact of this run: left out of the downgraded claim, which "
      "keeps its content as an ai claim";
  for (const auto& c : cases) {
    vintrel_view::assemble::MergeContext ctx;
    // With the fact F-1 here and X-1 and R-1 in the base below, those three ids resolve. R-77,
    // R-78, F-9 and E-404 resolve to nothing and are the ones a step must name.
    ctx.facts = std::unordered_set<std::string>{"F-1"};
    ctx.code = quotes::FileTable{{"a.ts", {std::nullopt, std::string("const limit = rateLimit(req);\n")}}};
    const Value base = parse_json(R"({"files":[{"path":"a.ts"}],"executions":[{"id":"X-1"}],
      "notes":[{"id":"R-1","claim":"plain words","at":{"path":"a.ts","line":1},"prov":{"k":"ai","by":"agent"}}]})");
    // The raw string stops right after `"prov":`; the provenance of the case and the closing brace
    // complete the object.
    const Value section = Value::array({parse_json(std::string(R"({"id":"R-2","claim":"`ghostCall()` ici",
                                                      "at":{"path":"a.ts","line":1},"prov":)") +
                                                   c.prov + "}")});
    auto [doc, steps] = vintrel_view::merge::merge_with(base, {{"notes", section}}, ctx);
    ASSERT_TRUE(doc["notes"].is_array() && doc["notes"].size() == 2) << c.name << ": " << doc["notes"].dump();
    Value prov = doc["notes"][1]["prov"];
    ASSERT_TRUE(prov.is_object() && prov.contains("downgraded"))
        << c.name << ": the misquote downgrades, " << prov.dump();
    // The downgrade record is asserted above and then removed, so that the rest can be compared
    // with `kept` exactly.
    prov.erase("downgraded");
    EXPECT_EQ(prov, parse_json(c.kept)) << c.name;
    std::string dropped;
    // Cutting the common ending from the detail leaves the list of ids, such as "R-77, F-9". When
    // no such step exists `dropped` stays empty, which is what the cases without a dangling
    // reference expect.
    for (const auto& s : steps)
      if (s.action == vintrel_view::merge::MergeAction::Rejected && s.path == "/notes/1/prov") {
        EXPECT_TRUE(dropped.empty()) << c.name << ": one step names what is left out";
        dropped = s.detail.size() > suffix.size() ? s.detail.substr(0, s.detail.size() - suffix.size()) : s.detail;
      }
    EXPECT_EQ(dropped, c.dropped) << c.name;
    vintrel_view::ValidateOptions opts;
    // The validator gets the same facts as the merge; otherwise the two could disagree on whether
    // F-1 resolves.
    opts.facts = ctx.facts;
    for (const auto& d : vintrel_view::validate::validate(doc, opts))
      EXPECT_FALSE(d.rule == "R40" && d.path == "/notes/1/prov") << c.name << ": " << d.message;
  }
}
