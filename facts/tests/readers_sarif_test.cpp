// The SARIF reader: document checks, rules, levels, messages, URIs and the rule-violation facts.
#include <gtest/gtest.h>

#include <algorithm>

#include "facts/readers/sarif.hpp"

namespace {

using namespace vintrel_facts::readers;
using sarif::Level;
using sarif::SarifHit;
using vintrel_core::model::Change;
using vintrel_core::model::FactKind;
using vintrel_core::model::SeverityHint;

// An empty list of added lines is enough where only the placing of paths is tested; the tests of
// facts must pass the lines, because hits are matched against them.
FileChange changed(std::string path, std::vector<std::uint32_t> added = {}, Change status = Change::Modified) {
  FileChange f;
  f.path = std::move(path);
  f.status = status;
  f.added_lines = std::move(added);
  return f;
}

// Wraps comma-separated result objects in a log of one run. The number 7 in the rules array is
// deliberate: it is no rule but keeps its place, so R0 has index 0 and R2 index 2. R2 sets no
// default level. Since extra lands right after the tool object, it has to begin with a comma.
std::string run_with(const std::string& results, const std::string& extra = "") {
  return R"({"version":"2.1.0","runs":[{"tool":{"driver":{"name":"lint","version":"1.0","rules":[)"
         R"({"id":"R0","defaultConfiguration":{"level":"note"},"shortDescription":{"text":"short zero"},"messageStrings":{"m1":{"text":"from strings"}}},)"
         R"(7,{"id":"R2"}]}})" +
         extra + R"(,"results":[)" + results + "]}]}";
}

// A parse failure is recorded without stopping the test, and the empty list returned then fails
// the caller's own size check. The error text is streamed, so it is read only when the expectation
// fails.
std::vector<SarifHit> hits(const std::string& text, const std::vector<FileChange>& changes = {}) {
  auto r = sarif::parse_sarif(text, "/repo", changes);
  EXPECT_TRUE(r.ok()) << r.error().text();
  return r.ok() ? r.value() : std::vector<SarifHit>{};
}

TEST(SarifReader, DocumentFailures) {
  // The rows also fix the order of the checks: with both a wrong version and an object for runs,
  // the missing array is what gets reported. The last two rows have no version and still get past
  // that check. One broken run fails the whole document, even after a run with a good result.
  struct Case {
    std::string text;
    std::string message;
  } table[] = {
      {R"({"version":"2.0.0","runs":[]})", "unsupported SARIF version 2.0.0 (2.1.0 expected)"},
      {R"({"runs":[],"version":2})", "unsupported SARIF version 2 (2.1.0 expected)"},
      {R"({"version":"2.0.0","runs":{}})", "not a SARIF log: no runs array"},
      {R"([1])", "not a SARIF log: no runs array"},
      {R"({"runs":[{"tool":{"driver":{"name":"a"}},"results":[{"message":{"text":"x"}}]},{"tool":{}}]})",
       "runs[1]: tool.driver.name missing"},
      {R"({"runs":[{"tool":{"driver":{"name":"a"}},"results":null}]})", "runs[0].results is not an array"},
  };
  for (const auto& t : table) {
    auto r = sarif::parse_sarif(t.text, "/repo", {});
    // The assertion has to stop the test here, because the next line reads the error, which exists
    // only on failure.
    ASSERT_FALSE(r.ok()) << t.text;
    EXPECT_EQ(r.error().text(), t.message);
  }
  auto syntax = sarif::parse_sarif("{\"runs\":[}", "/repo", {});
  ASSERT_FALSE(syntax.ok());
  // Only the prefix is compared, which leaves the wording of the syntax detail free to vary.
  EXPECT_EQ(syntax.error().text().rfind("not JSON: ", 0), 0u);
  // A syntax error late in the text wins over an early version mismatch.
  auto late = sarif::parse_sarif(R"({"version":"1","runs":[]} x)", "/repo", {});
  EXPECT_EQ(late.error().text().rfind("not JSON: ", 0), 0u);
  // A run without a results key is valid and gives no hits, unlike the explicit null in the table,
  // which is an error. A missing version is accepted as well.
  EXPECT_TRUE(hits(R"({"runs":[{"tool":{"driver":{"name":"a"}}}]})").empty());
}

// A tool that copies the code's bytes into its log (a snippet of a file of another encoding), or
// that writes a string cut inside a character as a lone surrogate escape, takes no hit away: the
// text is read with U+FFFD in their place.
TEST(SarifReader, TextOutsideUtf8TakesNoHitAway) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  const auto h = hits(run_with(R"({"ruleId":"R2","level":"error","message":{"text":"caf)"
                               "\xE9"
                               R"( \ud800"},"locations":[{"physicalLocation":{"artifactLocation":{"uri":"a.c"},)"
                               R"("region":{"startLine":3,"snippet":{"text":"char *s = \")"
                               "\xE9t\xE9"
                               R"(\";"}}}}]})"));
  ASSERT_EQ(h.size(), 1u);
  // Each bad byte and the lone surrogate become one replacement character apiece, and the text
  // around them is unchanged.
  EXPECT_EQ(h[0].message, "caf" + r + " " + r);
  EXPECT_EQ(h[0].path, "a.c");
  EXPECT_EQ(h[0].line, 3u);
  EXPECT_EQ(h[0].snippet, "char *s = \"" + r + "t" + r + "\";");
}

TEST(SarifReader, RulesLevelsAndMessages) {
  // Nine results give seven hits: the one of level "none" and the one with an accepted suppression
  // are dropped. An empty suppressions list drops nothing.
  const auto h = hits(run_with(
      R"({"ruleIndex":0,"message":{"text":" {0} calls {1} and {5} "}, "locations":[]},)"
      R"({"ruleIndex":1.0,"ruleId":"R2","level":"error","message":{"text":"t","arguments":["f",2]}},)"
      R"({"ruleIndex":1.5,"ruleId":"R0","message":{"id":"m1"}},)"
      R"({"ruleId":"R0","message":{}},)"
      R"({"ruleId":"nope","message":"not an object"},)"
      R"({"ruleId":"R2","level":"none","message":{"text":"dropped"}},)"
      R"({"ruleId":"R2","suppressions":[{"status":"accepted"}],"message":{"text":"dropped"}},)"
      R"({"ruleId":"R2","suppressions":[],"message":{"text":"{0}|{1}|{2}","arguments":[{"a":1},[1,null,"a"],null]}},)"
      R"({"rule":{"index":2},"message":{"text":"by rule object"}})"));
  ASSERT_EQ(h.size(), 7u);
  EXPECT_EQ(h[0].rule, "lint:R0");
  EXPECT_EQ(h[0].tool, "lint@1.0");
  EXPECT_EQ(h[0].level, Level::Note);
  // Without arguments the placeholders stay as written, and only the outer spaces are trimmed.
  EXPECT_EQ(h[0].message, "{0} calls {1} and {5}");
  EXPECT_EQ(h[1].rule, "lint:R2");  // index 1 is not an object: looked up by id
  EXPECT_EQ(h[1].level, Level::Error);
  // An index of 1.5 is no usable index, so the rule comes from the id R0. Its messageStrings
  // supply the text for m1, and its default level gives Note.
  EXPECT_EQ(h[2].message, "from strings");
  EXPECT_EQ(h[2].level, Level::Note);
  // With an empty message object the text falls back to the rule's short description. The next hit
  // has no known rule to fall back on, so its message is the bare rule id and its level the
  // default, Warning.
  EXPECT_EQ(h[3].message, "short zero");
  EXPECT_EQ(h[4].message, "nope");
  EXPECT_EQ(h[4].level, Level::Warning);
  // Arguments that are not strings convert as JavaScript's String() does: an object gives "[object
  // Object]", a null inside an array gives an empty element, and a null on its own gives "null".
  EXPECT_EQ(h[5].message, "[object Object]|1,,a|null");
  EXPECT_EQ(h[6].rule, "lint:R2");
  EXPECT_EQ(h[6].message, "by rule object");
  const auto args = hits(run_with(R"({"ruleId":"R2","message":{"text":"{0} calls {1} and {5}","arguments":["f",2]}})"));
  // Two arguments fill {0} and {1}; {5} is out of range and stays in the text instead of becoming
  // empty.
  EXPECT_EQ(args[0].message, "f calls 2 and {5}");
}

// Only a result every suppression of which is written in the code is kept, marked; one with a
// suppression from outside it, or of no kind, is not.
TEST(SarifReader, SuppressionsInTheCodeAreKeptMarked) {
  const auto h = hits(run_with(
      R"({"ruleId":"R2","suppressions":[{"kind":"inSource","justification":"j"}],"message":{"text":"in source"}},)"
      R"({"ruleId":"R2","suppressions":[{"kind":"external"}],"message":{"text":"external"}},)"
      R"({"ruleId":"R2","suppressions":[{"kind":"inSource"},{"kind":"external"}],"message":{"text":"both"}},)"
      R"({"ruleId":"R2","suppressions":[{"status":"accepted"}],"message":{"text":"no kind"}},)"
      R"({"ruleId":"R2","suppressions":[],"message":{"text":"none"}})"));
  // An external suppression next to one in the source is enough to drop the result, so "both" goes
  // along with "external" and "no kind".
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[0].message, "in source");
  EXPECT_TRUE(h[0].suppressed_in_source);
  EXPECT_EQ(h[1].message, "none");
  // "Every suppression is in the source" would hold trivially for an empty list, so the mark must
  // also require at least one suppression.
  EXPECT_FALSE(h[1].suppressed_in_source);
}

// What the log says is no finding: a result of another kind than a failure (whatever level it
// claims), one a baseline comparison found gone, one suppressed for good; and what still is: a
// result whose suppression is under review or was rejected, a result of an unknown kind.
TEST(SarifReader, ResultsThatAreNoFinding) {
  // A suppression without a status counts as accepted, and a single rejected one among several
  // keeps the finding. The kind outweighs the level, so "open" with a warning is dropped, while a
  // kind that is unknown or not even a string is treated as a failure.
  struct Case {
    const char* result;
    bool finding;
  } table[] = {
      {R"("kind":"pass")", false},
      {R"("kind":"notApplicable")", false},
      {R"("kind":"informational")", false},
      {R"("kind":"review")", false},
      {R"("kind":"open","level":"warning")", false},
      {R"("kind":"fail")", true},
      {R"("kind":"unheard-of")", true},
      {R"("kind":7)", true},
      {R"("baselineState":"absent")", false},
      {R"("baselineState":"new")", true},
      {R"("baselineState":"unchanged")", true},
      {R"("baselineState":"updated")", true},
      {R"("suppressions":[{"kind":"external","status":"accepted"}])", false},
      {R"("suppressions":[{"kind":"external"}])", false},
      {R"("suppressions":[{"kind":"external","status":"underReview"}])", true},
      {R"("suppressions":[{"kind":"external","status":"rejected"}])", true},
      {R"("suppressions":[{"kind":"external"},{"kind":"external","status":"rejected"}])", true},
  };
  for (const auto& t : table) {
    const auto h = hits(run_with(std::string(R"({"ruleId":"R2","message":{"text":"m"},)") + t.result + "}"));
    EXPECT_EQ(h.size(), t.finding ? 1u : 0u)
        << t.result << (t.finding ? ": a finding was dropped" : ": read as a finding, which the log says it is not");
    if (!h.empty()) {
      // No row that is kept sets a level other than the default, and R2 has none of its own, so
      // Warning is expected throughout.
      EXPECT_EQ(h[0].level, Level::Warning) << t.result;
      EXPECT_FALSE(h[0].suppressed_in_source) << t.result << ": a suppression not in force marks nothing";
    }
  }
}

// A result's rule may live in an extension of the tool (a query pack), named by the rule
// reference's toolComponent, and its index then counts in that extension's rules: the level and
// message come from there. A location may name its file by its index into the run's artifacts.
// Each run reads its own rules and artifacts.
TEST(SarifReader, ExtensionRulesArtifactsAndRuns) {
  // Rule b1 has index 1 in pack-b, which is itself extension 1, while the driver has a single
  // rule. Reading the index against the driver would find nothing. The third artifact is a plain
  // number, so a location pointing at index 2 has no file to name.
  const std::string run0 =
      R"({"tool":{"driver":{"name":"scan","rules":[{"id":"d0","defaultConfiguration":{"level":"note"}}]},)"
      R"("extensions":[{"name":"pack-a","rules":[{"id":"a0"}]},)"
      R"({"name":"pack-b","guid":"00000000-0000-4000-8000-000000000001","rules":[)"
      R"({"id":"b0","defaultConfiguration":{"level":"note"}},)"
      R"({"id":"b1","defaultConfiguration":{"level":"error"},"shortDescription":{"text":"from pack b"}}]}]},)"
      R"("artifacts":[{"location":{"uri":"src/one.js"}},{"location":{"uri":"two.js","uriBaseId":"SRC"}},3],)"
      R"("originalUriBaseIds":{"SRC":{"uri":"file:///repo/lib/"}},)"
      R"("results":[)"
      R"({"ruleId":"b1","ruleIndex":1,"rule":{"id":"b1","index":1,"toolComponent":{"index":1}},"message":{},)"
      R"("locations":[{"physicalLocation":{"artifactLocation":{"index":0},"region":{"startLine":2}}}]},)"
      R"({"rule":{"id":"b1","toolComponent":{"name":"pack-b"}},"message":{"text":"by name"},)"
      R"("locations":[{"physicalLocation":{"artifactLocation":{"index":1}}}]},)"
      R"({"rule":{"id":"b0","toolComponent":{"guid":"00000000-0000-4000-8000-000000000001"}},"message":{"text":"by guid"},)"
      R"("locations":[{"physicalLocation":{"artifactLocation":{"index":2}}}]},)"
      R"({"ruleId":"d0","ruleIndex":0,"message":{"text":"driver"},)"
      R"("locations":[{"physicalLocation":{"artifactLocation":{"uri":"own.js","index":0}}}]},)"
      R"({"ruleId":"a0","ruleIndex":0,"rule":{"toolComponent":{"index":5}},"message":{"text":"no such pack"}}]})";
  // This run has no rules and no artifacts but refers to b1 and to artifact 0, both of which exist
  // in the first run. Anything carried over between runs would show up as an Error level or as the
  // path src/one.js.
  const std::string run1 =
      R"({"tool":{"driver":{"name":"other"}},"results":[{"ruleId":"b1","message":{"text":"second run"},)"
      R"("locations":[{"physicalLocation":{"artifactLocation":{"index":0}}}]}]})";
  const auto h =
      hits(R"({"version":"2.1.0","runs":[)" + run0 + "," + run1 + "]}", {changed("src/one.js"), changed("lib/two.js")});
  // The prefix is the driver's name even for a rule from an extension. A location's own uri wins
  // over its index, hence own.js and not src/one.js. With component index 5 out of range, the rule
  // keeps its id but gets the default Warning; falling back to the driver's rule 0 would have
  // given Note.
  struct Want {
    std::string rule, message;
    Level level;
    std::optional<std::string> path;
  } want[] = {
      {"scan:b1", "from pack b", Level::Error, "src/one.js"},
      {"scan:b1", "by name", Level::Error, "lib/two.js"},
      {"scan:b0", "by guid", Level::Note, std::nullopt},
      {"scan:d0", "driver", Level::Note, "own.js"},
      {"scan:a0", "no such pack", Level::Warning, std::nullopt},
      {"other:b1", "second run", Level::Warning, std::nullopt},
  };
  ASSERT_EQ(h.size(), std::size(want));
  for (std::size_t i = 0; i < h.size(); ++i) {
    EXPECT_EQ(h[i].rule, want[i].rule) << i;
    EXPECT_EQ(h[i].message, want[i].message) << i << ": the rule's own text, from its extension";
    EXPECT_EQ(h[i].level, want[i].level) << i << ": the level of the rule its reference names";
    EXPECT_EQ(h[i].path, want[i].path) << i << ": the file the location names by its artifact's index";
  }
}

TEST(SarifReader, LocationsAndUris) {
  std::vector<FileChange> changes{changed("src/a.c"), changed("src/a.cs"), changed("a/b.c")};
  // One result with eight locations gives eight hits. The query and fragment are cut from a file
  // URI, and the base SRC is joined before the repository root is removed. The Windows path lies
  // outside /repo, so it is placed by its ending, ignoring case, and must match src/a.cs and not
  // the similar src/a.c.
  const auto h = hits(
      run_with(
          R"({"ruleId":"R2","message":{"text":"m"},"locations":[)"
          R"({"physicalLocation":{"artifactLocation":{"uri":"file:///repo/src/a.c"},"region":{"startLine":0}}},)"
          R"({"physicalLocation":{"artifactLocation":{"uri":"file:///repo/src/a.c?x=1#L3"},"region":{"startLine":5,"endLine":3,"snippet":{"text":"s"}}}},)"
          R"({"physicalLocation":{"artifactLocation":{"uri":"file://server/share/a/b.c"},"region":{"startLine":5.7}}},)"
          R"({"physicalLocation":{"artifactLocation":{"uri":"src/a.c","uriBaseId":"SRC"}}},)"
          R"({"physicalLocation":{"artifactLocation":{"uri":"C:\\work\\Repo\\Src\\A.cs"}}},)"
          R"({"physicalLocation":{"artifactLocation":{"uri":"./src//a.c"}}},)"
          R"({"physicalLocation":{"artifactLocation":{"uri":"file:///repo/a%2Fb.c"}}},)"
          R"(7]})",
          R"(,"originalUriBaseIds":{"SRC":{"uri":"file:///repo/"}})"),
      changes);
  ASSERT_EQ(h.size(), 8u);
  EXPECT_EQ(h[0].path, "src/a.c");
  EXPECT_FALSE(h[0].line.has_value());
  EXPECT_EQ(h[1].path, "src/a.c");
  EXPECT_EQ(h[1].line, 5u);
  // An endLine of 3 before the startLine of 5 is raised to 5, so a range never runs backwards.
  EXPECT_EQ(h[1].end_line, 5u);
  EXPECT_EQ(h[1].snippet, "s");
  EXPECT_EQ(h[2].path, "a/b.c");  // the fallback /server/share/a/b.c, placed by suffix
  EXPECT_EQ(h[2].line, 5u);
  // A fractional line is cut, not rounded: 5.7 gives 5.
  EXPECT_EQ(h[3].path, "src/a.c");
  EXPECT_EQ(h[4].path, "src/a.cs");
  EXPECT_EQ(h[5].path, "src/a.c");
  EXPECT_EQ(h[6].path, "a/b.c");  // /repo/a/b.c, decoded and not normalised
  // The location that is the number 7 still yields a hit, only without a path.
  EXPECT_FALSE(h[7].path.has_value());

  sarif::BaseIds bases;
  // Builds a chain in which each base names the next, B0 to B9, ending in the absolute B10.
  for (int i = 0; i < 10; ++i) {
    bases.push_back({"B" + std::to_string(i), {"d" + std::to_string(i), "B" + std::to_string(i + 1)}});
  }
  bases.push_back({"B10", {"/root", std::nullopt}});
  // Resolving stops after nine bases: d0 to d8 are joined, and d9 and /root are not reached. No
  // base repeats here, so it is the length of the chain that ends it, not the detection of a
  // cycle.
  EXPECT_EQ(sarif::resolve_uri({"x", "B0"}, bases, 0), "d8/d7/d6/d5/d4/d3/d2/d1/d0/x");
  EXPECT_EQ(sarif::resolve_uri({"file:///repo/a%2Fb.c", std::nullopt}, {}, 0), "/repo/a/b.c");
}

// A report whose tool ran in services/api: its relative paths are read from there when they name
// a file from there, or none from the top; an absolute path, one a base identifier places, and one
// that names a file from the top alone stay as they are.
TEST(SarifReader, RelativePathsFromTheFolderTheToolRanIn) {
  // The name main.go exists both at the top and in services/api, which makes it the ambiguous
  // case. The removed gone.go must not count as an existing file when the changes alone decide.
  const std::vector<FileChange> changes{changed("services/api/main.go"), changed("main.go"),
                                        changed("services/web/app.js"), changed("services/api/only.go"),
                                        changed("gone.go", {}, Change::Removed)};
  const std::vector<std::string> tracked{
      "main.go", "services/api/main.go", "services/api/only.go", "services/api/util.go", "services/web/app.js",
      "top.go"};
  // The predicate answers whether a path from the top exists. It captures the tracked list by
  // reference, so that list must outlive the folder object.
  const sarif::RunFolder in_api{
      "services/api",
      [&](const std::string& p) { return std::find(tracked.begin(), tracked.end(), p) != tracked.end(); },
      {}};
  // An empty predicate means there is no listing, and the changed files have to decide which names
  // exist.
  const sarif::RunFolder changes_only{"services/api", {}, {}};
  // For top.go, services/api/top.go is not tracked but top.go is, so the name stays. For
  // nowhere.go neither exists, and the folder is put in front. A null ran_in selects the overload
  // that takes no folder.
  struct Case {
    std::string uri;
    const sarif::RunFolder* ran_in;
    std::optional<std::string> path;
    const char* why;
  } table[] = {
      {"main.go", &in_api, "services/api/main.go", "names a file from the folder and from the top: the folder's"},
      {"./x/../main.go", &in_api, "services/api/main.go", "normalised from the folder"},
      {"../web/app.js", &in_api, "services/web/app.js", "a sibling folder, reached from the folder"},
      {"util.go", &in_api, "services/api/util.go", "a file the change leaves alone is still the folder's"},
      {"top.go", &in_api, "top.go", "names a file from the top alone"},
      {"services/api/only.go", &in_api, "services/api/only.go", "already named from the top"},
      {"nowhere.go", &in_api, "services/api/nowhere.go", "names nothing either way: the folder's"},
      {"/repo/main.go", &in_api, "main.go", "absolute"},
      {"main.go", &changes_only, "services/api/main.go", "without a listing: the changed files tell"},
      {"gone.go", &changes_only, "services/api/gone.go", "a removed file names nothing"},
      {"main.go", nullptr, "main.go", "a tool run at the top"},
  };
  for (const auto& c : table) {
    const auto got =
        c.ran_in ? sarif::repo_path(c.uri, "/repo", changes, *c.ran_in) : sarif::repo_path(c.uri, "/repo", changes);
    EXPECT_EQ(got, c.path) << c.uri << ": " << c.why;
  }

  // Through a report: a base identifier the run resolves to the repository, or leaves unresolved.
  const std::string text =
      R"({"version":"2.1.0","runs":[{"tool":{"driver":{"name":"lint"}},)"
      R"("originalUriBaseIds":{"ROOT":{"uri":"file:///repo/"}},"results":[{"ruleId":"R","message":{"text":"m"},)"
      R"("locations":[{"physicalLocation":{"artifactLocation":{"uri":"main.go","uriBaseId":"ROOT"}}},)"
      R"({"physicalLocation":{"artifactLocation":{"uri":"main.go","uriBaseId":"%SRCROOT%"}}},)"
      R"({"physicalLocation":{"artifactLocation":{"uri":"file:///repo/main.go"}}}]}]}]})";
  // The fourth argument, the filter on which hits to hold, is left empty so that all three
  // locations come back.
  auto r = sarif::parse_sarif(text, "/repo", changes, {}, in_api);
  ASSERT_TRUE(r.ok()) << r.error().text();
  std::vector<std::optional<std::string>> paths;
  for (const auto& h : r.value()) paths.push_back(h.path);
  EXPECT_EQ(paths, (std::vector<std::optional<std::string>>{"main.go", "services/api/main.go", "main.go"}))
      << "a path placed by the report itself was read from the tool's folder, or one it left relative was not";
}

// A report of a whole project is held for the lines the change adds: the hits the facts may
// take, and the same facts as the whole report gives.
TEST(SarifFacts, OnlyTheHitsOnChangedFilesAreHeld) {
  auto ctx = bare_reader_ctx("/repo", FactKind::RuleViolation);
  ctx.changes = {changed("src/a.c", {2}), changed("gone.c", {1}, Change::Removed)};
  std::string results;
  for (const char* file : {"src/a.c", "src/b.c", "gone.c", "a.c"})
    for (int line = 1; line <= 3; ++line)
      results += std::string(results.empty() ? "" : ",") + R"({"ruleId":"r","message":{"text":"m"},)" +
                 R"("locations":[{"physicalLocation":{"artifactLocation":{"uri":")" + file +
                 R"("},"region":{"startLine":)" + std::to_string(line) + "}}}]}";
  results += R"(,{"ruleId":"r","message":{"text":"nowhere"}})";
  const std::string text =
      R"({"version":"2.1.0","runs":[{"tool":{"driver":{"name":"t"}},"results":[)" + results + "]}]}";
  auto whole = sarif::parse_sarif(text, "/repo", ctx.changes);
  auto held = sarif::parse_sarif(text, "/repo", ctx.changes, sarif::for_facts(ctx.changes));
  ASSERT_TRUE(whole.ok() && held.ok());
  EXPECT_EQ(whole.value().size(), 13u);
  ASSERT_EQ(held.value().size(), 1u) << "the hit on the line src/a.c adds only";
  EXPECT_EQ(held.value()[0].path, "src/a.c");
  EXPECT_EQ(held.value()[0].line, 2u);
  ReaderInput in;
  in.path = "r.sarif";
  const auto of = [&](const std::vector<SarifHit>& hits) {
    return sarif::facts(std::vector<Parsed<std::vector<SarifHit>>>{{hits, &in}}, ctx);
  };
  // Equal facts show that the filter drops only hits that would have been ignored anyway. A change
  // to what facts() accepts has to be matched in for_facts(), or this comparison fails.
  EXPECT_EQ(of(held.value()), of(whole.value()));
}

TEST(SarifFacts, AddedLinesDuplicatesAndOrder) {
  auto ctx = bare_reader_ctx("/repo", FactKind::RuleViolation);
  ctx.changes = {changed("src/a.c", {10, 11, 13}), changed("gone.c", {1}, Change::Removed)};
  // Every hit gets the same snippet, so neither the snippet nor the file can tell two of them
  // apart.
  auto hit = [](std::string rule, std::optional<std::uint32_t> line, std::optional<std::uint32_t> end,
                std::string message, Level level = Level::Warning, std::string path = "src/a.c") {
    SarifHit h;
    h.rule = std::move(rule);
    h.tool = "t@1";
    h.message = std::move(message);
    h.path = std::move(path);
    h.line = line;
    h.end_line = end;
    h.level = level;
    h.snippet = "x = 1";
    return h;
  };
  // The added lines are 10, 11 and 13. A hit on 12 alone misses them, while 12 to 13 touches 13
  // and counts. A hit without a region is kept for the file as a whole, and the one in the removed
  // file is dropped.
  std::vector<SarifHit> one{hit("t:b", 12, 12, "off the added lines"),
                            hit("t:b", 12, 13, "reaches 13"),
                            hit("t:a", std::nullopt, std::nullopt, "no region", Level::Note),
                            hit("t:b", 10, 10, "same"),
                            hit("t:b", 10, 10, "same"),
                            hit("t:b", 11, 11, "same", Level::Error),
                            hit("t:c", 10, 10, "deleted file", Level::Error, "gone.c")};
  std::vector<SarifHit> two{hit("t:b", 10, 10, "same"), hit("t:b", 10, 10, "other message")};
  ReaderInput r1, r2;
  r1.path = "one.sarif";
  r2.path = "two.sarif";
  std::vector<Parsed<std::vector<SarifHit>>> batch{{one, &r1}, {two, &r2}};
  const auto f = sarif::facts(batch, ctx);
  ASSERT_EQ(f.size(), 5u);
  EXPECT_EQ(f[0].subject, "t:a");
  EXPECT_EQ(f[0].severity_hint, SeverityHint::Info);
  EXPECT_FALSE(f[0].source.line.has_value());
  // A hit without a line cannot be tied to an added one, so the fact is marked as off the changed
  // lines instead of being dropped.
  EXPECT_EQ(f[0].data->at("onChangedLine"), false);
  EXPECT_EQ(f[0].data->at("severity"), "low");
  EXPECT_EQ(f[1].data->at("message"), "reaches 13");
  EXPECT_EQ(f[1].source.line, 12u);
  EXPECT_EQ(f[1].source.end_line, 13u);
  EXPECT_EQ(f[2].data->at("message"), "same");
  // An end equal to the start is left out, so end_line is present only for ranges that span more
  // than one line, such as 12 to 13 above.
  EXPECT_FALSE(f[2].source.end_line.has_value());
  EXPECT_EQ(f[3].data->at("level"), "error");
  EXPECT_EQ(f[3].data->at("severity"), "high");
  EXPECT_EQ(f[4].data->at("message"), "other message");
  // The report name comes from the input paired with the hits, so a fact found only in the second
  // batch entry names two.sarif.
  EXPECT_EQ(f[4].data->at("report"), "two.sarif");
  EXPECT_EQ(f[1].tool, "t@1");
  // Equal snippets in one file: occurrences 0, 1, 2… give distinct fingerprints.
  EXPECT_NE(f[1].data->at("fingerprint"), f[2].data->at("fingerprint"));
  EXPECT_EQ(f[1].data->at("fingerprint").get<std::string>().size(), 16u);
  std::vector<std::string> keys;
  for (const auto& [k, v] : f[2].data->items()) keys.push_back(k);
  // The keys are compared as a sequence, so their order is part of what this test fixes, not only
  // their presence.
  EXPECT_EQ(keys, (std::vector<std::string>{"rule", "card", "pack", "severity", "blocking", "message", "text",
                                            "fingerprint", "onChangedLine", "origin", "level", "report"}));
  EXPECT_EQ(f[2].data->at("text"), "x = 1");
  // With no changed files, the same batch gives no facts at all, not even the hit without a line.
  ctx.changes.clear();
  EXPECT_TRUE(sarif::facts(batch, ctx).empty());
}

}  // namespace
