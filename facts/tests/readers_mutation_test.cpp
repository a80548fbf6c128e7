// Mutation reports, CycloneDX SBOMs and metric facts.
#include <gtest/gtest.h>

#include "facts/readers/cyclonedx.hpp"
#include "facts/readers/metrics.hpp"
#include "facts/readers/stryker.hpp"

namespace {

using namespace vintrel_facts::readers;
using vintrel_core::model::Change;
using vintrel_core::model::FactKind;
using vintrel_core::model::SeverityHint;

// The added lines keep the order given. CapsAndNoSurvivors later appends falling numbers, so the
// lists handed to the readers need not be sorted.
FileChange changed(std::string path, std::vector<std::uint32_t> added) {
  FileChange f;
  f.path = std::move(path);
  f.added_lines = std::move(added);
  return f;
}

// `extra` is spliced in after the closed `start` object but still inside `location`, so it must
// bring its own leading comma: `,"end":{"line":14}` makes `end` a sibling of `start`. Left empty,
// the mutant has no end line. The id is the same for each mutant, so tests tell them apart by
// status and line.
std::string mutant(const std::string& status, int line, const std::string& extra = "") {
  return R"({"id":"1","mutatorName":"M","status":")" + status + R"(","location":{"start":{"line":)" +
         std::to_string(line) + R"(,"column":1})" + extra + "}}";
}

// A function that returns a value cannot use ASSERT_TRUE, so a failed parse is recorded and an
// empty report is handed back. Calling value() on the failed result is thereby avoided and the
// test goes on to its own checks.
stryker::MutationReport report(const std::string& text) {
  auto r = stryker::parse_mutation_report(text);
  EXPECT_TRUE(r.ok()) << r.error().text();
  return r.ok() ? r.value() : stryker::MutationReport{};
}

// A wrong projectRoot is reported whether it stands before or after `files`, so the check does not
// hang on key order. Errors inside a file name that file by its key, and a missing `mutants` list
// gives the same message as one of the wrong type.
TEST(StrykerReader, Failures) {
  struct Case {
    std::string text;
    std::string message;
  } table[] = {
      {R"({"schemaVersion":"1"})", "not a mutation-testing-elements report: no files object"},
      {R"({"files":[]})", "not a mutation-testing-elements report: no files object"},
      {R"({"files":{},"projectRoot":5})", "projectRoot is not a string"},
      {R"({"projectRoot":true,"files":{}})", "projectRoot is not a string"},
      {R"({"projectRoot":{},"files":{}})", "projectRoot is not a string"},
      {R"({"files":{"a.ts":{"mutants":[{"status":"Survived"}]}}})",
       "files[\"a.ts\"]: mutants need status and location.start.line"},
      {R"({"files":{"b.ts":{"mutants":{}}}})", "files[\"b.ts\"]: mutants need status and location.start.line"},
      {R"({"files":{"c.ts":{"language":"ts"}}})", "files[\"c.ts\"]: mutants need status and location.start.line"},
  };
  for (const auto& t : table) {
    auto r = stryker::parse_mutation_report(t.text);
    ASSERT_FALSE(r.ok()) << t.text;
    EXPECT_EQ(r.error().text(), t.message);
  }
  // null, false and 0 are taken as an absent projectRoot, whereas 5, true and {} in the table
  // above are errors.
  for (const auto* empty : {R"("")", "null", "false", "0"}) {
    EXPECT_FALSE(report(std::string(R"({"files":{},"projectRoot":)") + empty + "}").project_root.has_value());
  }
  // rfind with position 0 can match only at the start, so this tests a prefix and leaves the JSON
  // parser's own wording after it free to change.
  EXPECT_EQ(stryker::parse_mutation_report("{\"files\":").error().text().rfind("not JSON: ", 0), 0u);
}

// A report naming a million files, one of them twice, reads in time linear in its size: a file
// named again was looked for among all those before it, a million times over (the test then
// ran into its time-out), and its later mutants still replace its earlier ones.
TEST(StrykerReader, ManyFilesAreReadInOnePass) {
  constexpr int kFiles = 1000000;
  std::string text = R"({"files":{)";
  text.reserve(std::size_t{kFiles} * 24);
  for (int i = 0; i < kFiles; ++i) text += "\"f" + std::to_string(i) + R"(":{"mutants":[]},)";
  // Each entry from the loop ends in a comma, so the repeated f0 also closes the list validly.
  // Coming last, it is as far as possible from the entry it replaces.
  text += R"("f0":{"mutants":[)" + mutant("Survived", 7) + "]}}}";
  const auto r = report(text);
  // The text has kFiles + 1 entries, but the repeated name takes no new slot: f0 keeps its first
  // place and f999999 is still last.
  ASSERT_EQ(r.files.size(), std::size_t{kFiles});
  EXPECT_EQ(r.files[0].first, "f0");
  ASSERT_EQ(r.files[0].second.size(), 1u) << "the later mutants of a file named twice replace the earlier";
  EXPECT_EQ(r.files[0].second[0].status, "Survived");
  EXPECT_EQ(r.files.back().first, "f" + std::to_string(kFiles - 1));
}

// The figures of a file's fact cover just the mutants that touch its added lines, while the
// summary's main figures cover the whole report. The third file, x.ts, has no mutants and gets no
// fact, so two files and one summary make three facts.
TEST(StrykerFacts, ScoresSurvivorsAndPlacement) {
  auto ctx = bare_reader_ctx("/repo", FactKind::Mutation);
  ctx.changes = {changed("src/a.ts", {10, 11, 12}), changed("lib/b.ts", {1})};
  const auto rep = report(R"({"projectRoot":"/repo","files":{"src/a.ts":{"mutants":[)" + mutant("Killed", 10) + "," +
                          mutant("Killed", 11) + "," + mutant("Timeout", 12) + "," + mutant("Survived", 12) + "," +
                          mutant("NoCoverage", 9, R"(,"end":{"line":14})") + "," + mutant("CompileError", 10) + "," +
                          mutant("Survived", 9) + R"(]},"/elsewhere/lib/b.ts":{"mutants":[)" + mutant("Survived", 1) +
                          R"(]},"x.ts":{"mutants":[]}}})");
  ReaderInput in;
  in.path = "reports/mutation.json";
  std::vector<Parsed<stryker::MutationReport>> batch{{rep, &in}};
  const auto f = stryker::facts(batch, ctx);
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[0].subject, "src/a.ts");
  EXPECT_EQ(f[0].tool, "stryker");
  EXPECT_EQ(
      vintrel_core::json::to_compact(*f[0].data),
      R"({"total":6,"killed":2,"timeout":1,"survived":1,"noCoverage":1,"score":60,"onChangedLines":true,)"
      R"("survivors":[{"file":"src/a.ts","line":9,"endLine":14,"mutator":"M","replacement":null,"status":"NoCoverage"},)"
      R"({"file":"src/a.ts","line":12,"endLine":12,"mutator":"M","replacement":null,"status":"Survived"}],"truncated":false,"report":"reports/mutation.json"})");
  EXPECT_EQ(f[0].severity_hint, SeverityHint::Dangerous);
  EXPECT_EQ(f[0].source.line, 9u);
  EXPECT_EQ(f[1].subject, "lib/b.ts");  // /elsewhere/lib/b.ts placed by suffix among the changed files
  EXPECT_EQ(f[2].subject, "reports/mutation.json");
  EXPECT_EQ(f[2].source.path, ".");
  // Over the whole report 3 of 7 scored mutants were detected, which rounds to 42.9, and the
  // CompileError brings the total to 8. On changed lines it is 3 of 6, so 50: five scored in
  // src/a.ts plus the survivor in lib/b.ts. changedLinesMutants is 6 + 1 = 7, again with the
  // CompileError.
  EXPECT_EQ(vintrel_core::json::to_compact(*f[2].data),
            R"({"total":8,"killed":2,"timeout":1,"survived":3,"noCoverage":1,"score":42.9,"summary":true,)"
            R"("changedLinesScore":50,"changedLinesMutants":7,"report":"reports/mutation.json"})");
}

// A status outside the report format (a typo, a newer tool) moves no count and is named.
TEST(StrykerFacts, UnknownStatusCountsNowhere) {
  auto ctx = bare_reader_ctx("/repo", FactKind::Mutation);
  ctx.changes = {changed("a.ts", {1, 2, 3, 4})};
  // Ignored is a known status: it enters the total but not the score. So the total is 3 (Killed,
  // Survived, Ignored) and the score is 1 of 2, or 50. Counting the two Kilmed mutants as
  // undetected would give 25.
  const auto rep = report(R"({"files":{"a.ts":{"mutants":[)" + mutant("Killed", 1) + "," + mutant("Kilmed", 2) + "," +
                          mutant("Survived", 3) + "," + mutant("Kilmed", 4) + "," + mutant("Ignored", 4) + "]}}}");
  ReaderInput in;
  in.path = "m.json";
  std::vector<Parsed<stryker::MutationReport>> batch{{rep, &in}};
  const auto f = stryker::facts(batch, ctx);
  ASSERT_EQ(f.size(), 2u);
  for (const auto& fact : f) {
    const auto& d = *fact.data;
    EXPECT_EQ(d.at("total"), 3) << fact.subject;
    EXPECT_EQ(d.at("killed"), 1) << fact.subject;
    EXPECT_EQ(d.at("score"), 50) << fact.subject << ": a Kilmed mutant is not a surviving one";
    // The misspelt status occurs twice in the report but is listed once.
    EXPECT_EQ(d.at("unknownStatuses"), Value::array({"Kilmed"})) << fact.subject;
  }
  EXPECT_EQ(f[1].data->at("changedLinesScore"), 50);
  EXPECT_EQ(f[1].data->at("changedLinesMutants"), 3);
  // Known statuses only: no such key.
  const auto clean = report(R"({"files":{"a.ts":{"mutants":[)" + mutant("Killed", 1) + "]}}}");
  std::vector<Parsed<stryker::MutationReport>> b2{{clean, &in}};
  EXPECT_FALSE(stryker::facts(b2, ctx)[0].data->contains("unknownStatuses"));
}

TEST(StrykerFacts, CapsAndNoSurvivors) {
  auto ctx = bare_reader_ctx("/repo", FactKind::Mutation);
  ctx.changes = {changed("a.ts", {}), changed("lib/a.ts", {0, 1})};
  // After 0 and 1 the added lines fall from 100 to 41, out of order, and match the lines of the 60
  // survivors made below.
  for (int i = 0; i < 60; ++i) ctx.changes[1].added_lines.push_back(100 - i);
  std::string many;
  for (int i = 0; i < 60; ++i) many += (i ? "," : "") + mutant("Survived", 100 - i);
  const auto rep = report(R"({"files":{"lib/a.ts":{"mutants":[)" + many + "]}}}");
  ReaderInput in;
  in.path = "m.json";
  std::vector<Parsed<stryker::MutationReport>> batch{{rep, &in}};
  auto f = stryker::facts(batch, ctx);
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0].data->at("survivors").size(), 50u);
  EXPECT_EQ(f[0].data->at("survivors")[0]["line"], 41);
  EXPECT_EQ(f[0].data->at("truncated"), true);
  EXPECT_EQ(f[0].source.line, 41u);

  const auto killed =
      report(R"({"files":{"lib/a.ts":{"mutants":[)" + mutant("Killed", 0) + "," + mutant("Killed", 1) + "]}}}");
  std::vector<Parsed<stryker::MutationReport>> b2{{killed, &in}};
  f = stryker::facts(b2, ctx);
  EXPECT_EQ(f[0].severity_hint, SeverityHint::Info);
  EXPECT_EQ(f[0].source.line, 1u);  // line 0 brought to 1
  EXPECT_EQ(f[0].data->at("survivors").size(), 0u);
  const auto none = report(R"({"files":{}})");
  std::vector<Parsed<stryker::MutationReport>> b3{{none, &in}};
  // With no files the summary is still produced, alone. Its scores are null rather than 0, because
  // there are no mutants to divide by.
  f = stryker::facts(b3, ctx);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_TRUE(f[0].data->at("score").is_null());
  EXPECT_TRUE(f[0].data->at("changedLinesScore").is_null());
}

// Like report(), this records a failed parse and returns an empty map, so value() is not called on
// an error.
cyclonedx::PackageMap sbom(const std::string& text) {
  auto r = cyclonedx::parse_cyclonedx(text);
  EXPECT_TRUE(r.ok()) << r.error().text();
  return r.ok() ? r.value() : cyclonedx::PackageMap{};
}

TEST(CycloneDx, Reading) {
  struct Case {
    std::string text;
    std::string message;
  } table[] = {
      {R"({"bomFormat":"cyclonedx"})", "not a CycloneDX JSON SBOM: bomFormat is not \"CycloneDX\""},
      {R"([{"bomFormat":"CycloneDX"}])", "not a CycloneDX JSON SBOM: bomFormat is not \"CycloneDX\""},
      {R"({"components":{},"bomFormat":"CycloneDX"})", "components is not a list"},
      {R"({"bomFormat":"CycloneDX","components":null})", "components is not a list"},
  };
  for (const auto& t : table) {
    auto r = cyclonedx::parse_cyclonedx(t.text);
    ASSERT_FALSE(r.ok()) << t.text;
    EXPECT_EQ(r.error().text(), t.message);
  }
  // A missing `components` key is an empty SBOM, whereas the explicit null in the table above is
  // an error.
  EXPECT_TRUE(sbom(R"({"bomFormat":"CycloneDX"})").empty());
  // The bare 1 is skipped, and the nameless component adds no entry though its child `inner` does.
  // Nested components follow their parent in reading order. The two maven purls differ only in
  // version and subpath, so they share one entry, which keeps its first place and name and gathers
  // both versions: six entries in all. bomFormat comes last here, so it cannot be required up
  // front.
  const auto m = sbom(R"({"components":[1,{"name":"n","group":"g"},{"components":[{"name":"inner","version":"2"}]},
      {"name":"p","purl":"pkg:maven/org.x/y@1.0#sub","version":"1.0","scope":"optional",
       "components":[{"name":"deep","components":[{"name":"deeper"}]}]},{"name":"p2","purl":"pkg:npm/p@2?x=y"},
      {"name":"again","purl":"pkg:maven/org.x/y@2.0","version":"2.0"}],"bomFormat":"CycloneDX"})");
  ASSERT_EQ(m.size(), 6u);
  EXPECT_EQ(m[0].first, "g/n");
  EXPECT_EQ(m[0].second.ecosystem, "unknown");
  EXPECT_EQ(m[0].second.versions, std::set<std::string>{""});
  EXPECT_EQ(m[1].first, "inner");
  EXPECT_EQ(m[2].first, "pkg:maven/org.x/y");
  EXPECT_EQ(m[2].second.name, "p");
  EXPECT_EQ(m[2].second.scope, "optional");
  EXPECT_EQ(m[2].second.ecosystem, "maven");
  EXPECT_EQ(m[2].second.versions, (std::set<std::string>{"1.0", "2.0"}));
  EXPECT_EQ(m[3].first, "deep");
  EXPECT_EQ(m[4].first, "deeper");
  EXPECT_EQ(m[5].first, "pkg:npm/p");
  // A repeated `components` key replaces the earlier list: `old` is dropped, `new` takes its place
  // after `a`, and `b` follows.
  const auto twice = sbom(R"({"bomFormat":"CycloneDX","components":[{"name":"a","components":[{"name":"old"}],
      "components":[{"name":"new"}]},{"name":"b"}]})");
  ASSERT_EQ(twice.size(), 3u);
  EXPECT_EQ(twice[1].first, "new");
  EXPECT_EQ(twice[2].first, "b");
  EXPECT_EQ(cyclonedx::purl_key("pkg:npm/left-pad"), "pkg:npm/left-pad");
  // The version starts at the literal @. The encoded %40 of the scope belongs to the name and
  // stays as written.
  EXPECT_EQ(cyclonedx::purl_key("pkg:npm/%40s/x@1.3.0?x=y"), "pkg:npm/%40s/x");
}

// The text opens 100,000 nested lists and closes none. What matters is that parsing comes back
// with an ordinary error; one call frame per level could exhaust the stack.
TEST(CycloneDx, DeepNestingIsCappedNotRecursed) {
  std::string deep = R"({"bomFormat":"CycloneDX","components":)";
  for (int i = 0; i < 100000; ++i) deep += R"([{"name":"c","components":)";
  auto r = cyclonedx::parse_cyclonedx(deep);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text().rfind("not JSON: ", 0), 0u);
}

TEST(CycloneDx, Facts) {
  auto ctx = bare_reader_ctx("/repo", FactKind::Dependency);
  // head2 is given no side, and its packages are compared as head ones: `new` appears in the
  // result and the manifest names both files.
  ReaderInput base, head, head2;
  base.path = "base.json";
  base.side = Side::Base;
  head.path = "head.json";
  head.side = Side::Head;
  head2.path = "more.json";
  const auto b = sbom(R"({"bomFormat":"CycloneDX","components":[{"name":"a","purl":"pkg:npm/a@1.0.0","version":"1.0.0"},
      {"name":"Zed","version":"1"},{"name":"gone","version":"3"},{"name":"same","version":"1.0.0"}]})");
  const auto h = sbom(R"({"bomFormat":"CycloneDX","components":[{"name":"a","purl":"pkg:npm/a@1.1.0","version":"1.1.0"},
      {"name":"Zed","version":"2.0.0"},{"name":"Zed","version":"1.0.0"},{"name":"same","version":"1.0.0"},{"name":"beta"}]})");
  const auto h2 = sbom(R"({"bomFormat":"CycloneDX","components":[{"name":"new","version":"0.1"}]})");
  std::vector<Parsed<cyclonedx::PackageMap>> batch{{b, &base}, {h, &head}, {h2, &head2}};
  const auto f = cyclonedx::facts(batch, ctx);
  // `same` has equal versions on both sides and yields no fact, which leaves five. They are
  // ordered by name without regard to case; byte order would put Zed first.
  ASSERT_EQ(f.size(), 5u);
  EXPECT_EQ(f[0].subject, "a");
  EXPECT_EQ(f[0].change, Change::Modified);
  EXPECT_EQ(f[0].before, Value("1.0.0"));
  EXPECT_EQ(f[0].after, Value("1.1.0"));
  EXPECT_EQ(vintrel_core::json::to_compact(*f[0].data),
            R"({"manifest":"head.json, more.json","section":"required","ecosystem":"npm","purl":"pkg:npm/a@1.1.0"})");
  EXPECT_EQ(f[1].subject, "beta");
  EXPECT_EQ(f[1].change, Change::Added);
  // A package absent from base has a null `before`, while one present without a version has an
  // empty string, so the two cases stay distinct.
  EXPECT_EQ(f[1].before, Value());
  EXPECT_EQ(f[1].after, Value(""));
  EXPECT_EQ(f[2].subject, "gone");
  EXPECT_EQ(f[2].change, Change::Removed);
  EXPECT_EQ(f[2].severity_hint, SeverityHint::Dangerous);
  EXPECT_EQ(f[3].subject, "new");
  EXPECT_EQ(f[4].subject, "Zed");
  // The head SBOM lists Zed 2.0.0 before 1.0.0, but versions are held in a std::set, so they are
  // joined in string order.
  EXPECT_EQ(f[4].after, Value("1.0.0, 2.0.0"));
  EXPECT_EQ(f[4].before, Value("1"));

  // Without a base there is nothing to compare, so one Unavailable fact stands in for the changes
  // instead of each head package showing as added.
  std::vector<Parsed<cyclonedx::PackageMap>> only_head{{h, &head}};
  auto u = cyclonedx::facts(only_head, ctx);
  ASSERT_EQ(u.size(), 1u);
  EXPECT_EQ(u[0].kind, FactKind::Unavailable);
  EXPECT_EQ(u[0].data->at("reason"), "no base SBOM to compare with: none was produced");
  EXPECT_EQ(u[0].source.path, ".");
  ctx.missing_base = "the base side has no package.json";
  u = cyclonedx::facts(only_head, ctx);
  EXPECT_EQ(u[0].data->at("reason"), "no base SBOM to compare with: the base side has no package.json");
  // The reason text alone names no tool; that takes missing_base_tool, set below.
  EXPECT_EQ(vintrel_facts::fact_build::missing_tool_of(u[0]), nullptr);
  // The base-side run failed for want of a known tool: the fact names it, as the head side would.
  const auto* semgrep = vintrel_core::tools::find_tool("semgrep");
  ASSERT_NE(semgrep, nullptr);
  ctx.missing_base = "on base: semgrep not installed";
  ctx.missing_base_tool = semgrep;
  u = cyclonedx::facts(only_head, ctx);
  ASSERT_EQ(u.size(), 1u);
  EXPECT_EQ(vintrel_facts::fact_build::missing_tool_of(u[0]), semgrep) << vintrel_core::json::to_compact(*u[0].data);
  // With a base but no head the result is empty: the packages are not reported as removed, and no
  // Unavailable fact is made.
  std::vector<Parsed<cyclonedx::PackageMap>> only_base{{b, &base}};
  EXPECT_TRUE(cyclonedx::facts(only_base, ctx).empty());
}

TEST(MetricFacts, ThresholdsAndDirections) {
  using vintrel_core::model::Better;
  using vintrel_core::model::MetricConfig;
  // For `strict` these settings win over the metric's own threshold: 0 replaces 50, so the rise of
  // 0.5 from 3.0 to 3.5 exceeds it, and the fact is marked blocking.
  std::map<std::string, MetricConfig> settings{{"strict", {0.0, std::nullopt, true}}};
  struct Case {
    // The rows turn on a few rules. Lower is better unless stated, so 100 to 112 exceeds a
    // threshold of 10 for `size` but is a gain for `score`. A change equal to the threshold, as in
    // `edge`, does not exceed it. Without a threshold (`free`) or a base (`fresh`) nothing can be
    // exceeded, even at threshold 0.
    metrics::Metric m;
    bool exceeded;
    Change change;
    std::string data;
  } table[] = {
      {{"size", 100, 112, "kB", 10, std::nullopt},
       true,
       Change::Modified,
       R"({"name":"size","base":100,"head":112,"unit":"kB","threshold":10,"better":"lower","delta":12,"exceeded":true,"blocking":false})"},
      {{"score", 100, 112, std::nullopt, 10, Better::Higher},
       false,
       Change::Modified,
       R"({"name":"score","base":100,"head":112,"unit":null,"threshold":10,"better":"higher","delta":12,"exceeded":false,"blocking":false})"},
      {{"edge", 100, 110, std::nullopt, 10, std::nullopt}, false, Change::Modified, ""},
      {{"free", 1, 1000, std::nullopt, std::nullopt, std::nullopt}, false, Change::Modified, ""},
      {{"strict", 3.0, 3.5, std::nullopt, 50, std::nullopt},
       true,
       Change::Modified,
       R"({"name":"strict","base":3,"head":3.5,"unit":null,"threshold":0,"better":"lower","delta":0.5,"exceeded":true,"blocking":true})"},
      {{"fresh", std::nullopt, 1.5, std::nullopt, 0, std::nullopt},
       false,
       Change::Added,
       R"({"name":"fresh","base":null,"head":1.5,"unit":null,"threshold":0,"better":"lower","delta":null,"exceeded":false,"blocking":false})"},
      {{"flat", 7, 7, std::nullopt, std::nullopt, std::nullopt}, false, Change::Unchanged, ""},
  };
  for (const auto& t : table) {
    const auto f = metrics::metric_facts({t.m}, "m.json", settings);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].kind, FactKind::Metric);
    EXPECT_EQ(f[0].data->at("exceeded"), t.exceeded) << t.m.name;
    EXPECT_EQ(f[0].severity_hint, t.exceeded ? SeverityHint::Dangerous : SeverityHint::Info) << t.m.name;
    EXPECT_EQ(f[0].change, t.change) << t.m.name;
    EXPECT_EQ(f[0].tool, "vintrel/vintrel-metrics");
    EXPECT_EQ(f[0].source.path, "m.json");
    // An empty `data` means the row checks only the flags above and not the full JSON.
    if (!t.data.empty()) {
      EXPECT_EQ(vintrel_core::json::to_compact(*f[0].data), t.data) << t.m.name;
    }
  }
}

}  // namespace
