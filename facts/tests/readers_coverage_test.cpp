// LCOV and Cobertura readers and the changed-lines coverage facts.
#include <gtest/gtest.h>

#include "facts/readers/coverage.hpp"
#include "core/version.hpp"

namespace {

using namespace vintrel_facts::readers;
using coverage::CoverageMap;
using coverage::LineHits;
using vintrel_core::model::Change;
using vintrel_core::model::FactKind;
using vintrel_core::model::SeverityHint;

// The count is taken from f.added_lines, because the parameter has already been moved from by
// then. Keeping added equal to the size of added_lines lets a test state the lines alone.
FileChange changed(std::string path, std::vector<std::uint32_t> added, Change status = Change::Modified) {
  FileChange f;
  f.path = std::move(path);
  f.status = status;
  f.added_lines = std::move(added);
  f.added = static_cast<std::uint32_t>(f.added_lines.size());
  return f;
}

TEST(Lcov, RecognisedAndRead) {
  EXPECT_TRUE(lcov::looks_like_lcov("TN:\n"));
  // The marker may stand on a later line, here the third, but it must begin its line: two leading
  // spaces are enough for a refusal in the next check.
  EXPECT_TRUE(lcov::looks_like_lcov("x\ny\nSF:a.c\n"));
  EXPECT_FALSE(lcov::looks_like_lcov("  SF:a.c\n"));
  EXPECT_FALSE(lcov::looks_like_lcov("<?xml version=\"1.0\"?><coverage/>"));

  const auto map = lcov::parse_lcov(
      "DA:1,9\r\nSF:/home/ci/repo/src/a.ts\r\nDA:12,3\r\nDA:12,0\nDA: 13 , 1.5 ,abc\nDA:14\nDA:x,1\nDA:-1,1\n"
      "DA:15,-5\nend_of_record\nDA:99,1\nSF:.\\src\\b.ts\nSF:/home/ci/repo/src/a.ts\nDA:16,2\nSF:\n",
      "/home/ci/repo");
  ASSERT_EQ(map.entries().size(), 3u);
  EXPECT_EQ(map.entries()[0].first, "src/a.ts");
  EXPECT_EQ(map.entries()[0].second, (LineHits{{12, 3}, {13, 1.5}, {14, 0}, {15, 0}, {16, 2}}));
  EXPECT_EQ(map.entries()[1].first, "src/b.ts");
  EXPECT_TRUE(map.entries()[1].second.empty());
  EXPECT_EQ(map.entries()[2].first, "");
  // A file outside the root is still keyed relative to it: two steps up from /tmp/artifacts, then
  // down the absolute path.
  EXPECT_EQ(lcov::parse_lcov("SF:/home/ci/repo/src/a.ts\n", "/tmp/artifacts").entries()[0].first,
            "../../home/ci/repo/src/a.ts");
}

TEST(Lcov, ReportPaths) {
  struct Case {
    // The normalising is shallow. One leading "./" is taken off, so "././a" keeps its second, and
    // "a/../b" is not folded. The root itself and an empty name both give the empty key.
    std::string name, root, key;
  } table[] = {{"./src/a.ts", "/r", "src/a.ts"}, {"././a", "/r", "./a"}, {"./", "/r", ""}, {"/r", "/r", ""},
               {"a/../b", "/r", "a/../b"},       {"", "/r", ""}};
  for (const auto& t : table) EXPECT_EQ(coverage::report_path(t.name, t.root), t.key) << t.name;
}

TEST(Cobertura, SourcesClassesAndLines) {
  auto r = cobertura::parse_cobertura(R"(<?xml version="1.0"?>
<coverage><sources><source>
   /home/ci/repo
</source><source>/other</source></sources><packages><package><classes>
<class filename="src/a.ts"><methods><method><lines><line number="99" hits="1"/></lines></method></methods>
<lines><line number="5" hits="2"/><line hits="4"/><line number="6"/><line number="7" hits="NaN"/></lines></class>
<class filename="/abs/b.ts"><lines/></class>
<class filename="src/a.ts"><lines><line number="5" hits="7"/></lines></class>
</classes></package></packages></coverage>)",
                                      "/home/ci/repo");
  ASSERT_TRUE(r.ok()) << r.error().text();
  ASSERT_EQ(r->entries().size(), 2u);
  EXPECT_EQ(r->entries()[0].first, "src/a.ts");
  EXPECT_EQ(r->entries()[0].second, (LineHits{{5, 7}, {6, 0}, {7, 0}}));
  EXPECT_EQ(r->entries()[1].first, "../../../abs/b.ts");

  auto other = cobertura::parse_cobertura("<report/>", "/r");
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().text(), "not a Cobertura report (no <coverage> root)");
  // Elements are recognised whatever namespace prefix they carry.
  auto ns = cobertura::parse_cobertura(
      R"(<c:coverage xmlns:c="u"><c:packages><c:package><c:classes><c:class filename="x.c"><c:lines><c:line number="1" hits="1"/></c:lines></c:class></c:classes></c:package></c:packages></c:coverage>)",
      "/r");
  ASSERT_TRUE(ns.ok());
  EXPECT_EQ(ns->entries()[0].second, (LineHits{{1, 1}}));
}

// The two vectors run in parallel: maps[i] is what was read from inputs[i]. There may be more
// inputs than maps, which stands for a report that gave no map, but never fewer, since run indexes
// inputs by the position of the map.
struct Batch {
  std::vector<ReaderInput> inputs;
  std::vector<CoverageMap> maps;
  std::vector<FactDraft> run(const ReaderContext& ctx) const {
    std::vector<Parsed<CoverageMap>> parsed;
    // Each parsed entry points into inputs, so that vector must not change until coverage_facts
    // has returned.
    for (std::size_t i = 0; i < maps.size(); ++i) parsed.push_back({maps[i], &inputs[i]});
    return coverage::coverage_facts(parsed, ctx, inputs);
  }
};

Batch batch(std::vector<std::string> lcov_texts) {
  Batch b;
  for (std::size_t i = 0; i < lcov_texts.size(); ++i) {
    ReaderInput in;
    in.path = "cov" + std::to_string(i) + ".info";
    b.inputs.push_back(in);
    b.maps.push_back(lcov::parse_lcov(lcov_texts[i], "/repo"));
  }
  return b;
}

TEST(CoverageFacts, AddedLines) {
  auto ctx = bare_reader_ctx("/repo", FactKind::Coverage);
  ctx.collector = "coverage";
  ctx.changes = {changed("src/a.ts", {10, 11, 12, 20}), changed("src/gone.ts", {1}, Change::Removed),
                 changed("src/c.ts", {3}), changed("src/none.ts", {})};
  // Of the lines added to src/a.ts, 10 is hit, 11 and 20 are not, and 12 is absent from the
  // report. That makes 4 changed, 3 coverable and 1 covered, or 33.3 percent.
  const auto b = batch({"SF:src/a.ts\nDA:10,4\nDA:11,0\nDA:20,0\nSF:src/c.ts\nDA:1,1\nSF:src/none.ts\nDA:1,0\n"});
  const auto f = b.run(ctx);
  // Two file facts and the summary. The removed file and src/none.ts, which adds no line, get
  // none, although the report lists src/none.ts.
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[0].subject, "src/a.ts");
  EXPECT_EQ(f[0].change, Change::Modified);
  EXPECT_EQ(
      vintrel_core::json::to_compact(*f[0].data),
      R"({"inReport":true,"changedLines":4,"coverableChanged":3,"coveredChanged":1,"uncoveredLines":[11,20],"percent":33.3})");
  EXPECT_EQ(f[0].severity_hint, SeverityHint::Dangerous);
  // The source range spans the first to the last uncovered line, whatever lies between them.
  EXPECT_EQ(f[0].source.line, 11u);
  EXPECT_EQ(f[0].source.end_line, 20u);
  // The literals are joined at compile time, so VINTREL_VERSION_TEXT has to be a string literal.
  EXPECT_EQ(f[0].tool, "vintrel/coverage@" VINTREL_VERSION_TEXT);
  // No added line instrumented: info, null percent, no line.
  EXPECT_EQ(
      vintrel_core::json::to_compact(*f[1].data),
      R"({"inReport":true,"changedLines":1,"coverableChanged":0,"coveredChanged":0,"uncoveredLines":[],"percent":null})");
  EXPECT_EQ(f[1].severity_hint, SeverityHint::Info);
  EXPECT_FALSE(f[1].source.line.has_value());
  EXPECT_EQ(f[2].subject, "changed-lines");
  EXPECT_EQ(vintrel_core::json::to_compact(*f[2].data),
            R"({"reports":["cov0.info"],"coverableChanged":3,"coveredChanged":1,"percent":33.3})");
  EXPECT_EQ(f[2].source.path, "cov0.info");
  EXPECT_FALSE(f[2].change.has_value());
}

// A report of a whole project is held for the lines the change adds: only the files a changed
// file may be (by the report's spelling of its path) are listed, with the added lines and the
// last line the report knows of them, and the facts are those of the whole report.
TEST(CoverageFacts, OnlyTheChangedFilesKeepTheirLines) {
  auto ctx = bare_reader_ctx("/repo", FactKind::Coverage);
  ctx.collector = "coverage";
  ctx.changes = {changed("src/a.ts", {10, 11}), changed("src/gone.ts", {1}, Change::Removed),
                 changed("src/none.ts", {}), changed("src/new.ts", {3})};
  const std::string text =
      "SF:/repo/src/a.ts\nDA:3,1\nDA:10,4\nDA:11,0\nDA:40,1\nend_of_record\nSF:lib/a.ts\nDA:1,1\nend_of_record\n"
      "SF:other/x.ts\nDA:1,1\nend_of_record\nSF:src/gone.ts\nDA:1,1\nend_of_record\n"
      "SF:src/none.ts\nDA:1,1\nend_of_record\nSF:a.ts\nDA:2,2\nend_of_record\n";
  const auto whole = lcov::parse_lcov(text, "/repo");
  const auto held = lcov::parse_lcov(text, "/repo", coverage::wanted_by(ctx.changes));
  std::vector<std::string> listed;
  for (const auto& [key, lines] : held.entries()) {
    std::string said = key + ":";
    for (const auto& [line, hits] : lines) said += " " + std::to_string(line);
    listed.push_back(said);
  }
  EXPECT_EQ(listed, (std::vector<std::string>{"src/a.ts: 10 11 40", "a.ts: 2"}))
      << "a.ts may be src/a.ts as the report spells it; lib/a.ts may not";
  EXPECT_EQ(held.kinds(), whole.kinds()) << "the kinds of the files the report covers are noted";
  ReaderInput in;
  in.path = "cov.info";
  const auto of = [&](const CoverageMap& map) {
    return coverage::coverage_facts(std::vector<Parsed<CoverageMap>>{{map, &in}}, ctx, {in});
  };
  EXPECT_EQ(of(held), of(whole));
}

TEST(CoverageFacts, PercentRounding) {
  struct Case {
    double c, n;
    std::string text;
  } table[] = {{2, 3, "66.7"}, {1, 8, "12.5"}, {2, 7, "28.6"}, {3, 3, "100"}, {0, 5, "0"}, {1, 3, "33.3"}};
  // Rounding is to one decimal, and a whole result prints without one: 2/7 is 28.57 and gives
  // 28.6, while 3/3 gives 100.
  for (const auto& t : table) {
    EXPECT_EQ(vintrel_core::json::to_compact(decimal(percent(t.c, t.n))), t.text) << t.c << "/" << t.n;
  }
}

TEST(CoverageFacts, MissingFilesAndMerging) {
  auto ctx = bare_reader_ctx("/repo", FactKind::Coverage);
  ctx.changes = {changed("README.md", {1}), changed("src/new.ts", {1, 2}), changed("src/a.ts", {11}),
                 changed("test/new.ts", {1})};
  // README.md is classed as code too, so its class is not what keeps it out of the facts; both
  // reports hold .ts files only. test/new.ts is a .ts file and is left out by its class.
  ctx.classify = [](std::string_view p) {
    return p.rfind("test/", 0) == 0 ? std::string("tests") : std::string("code");
  };
  const auto b = batch({"SF:src/a.ts\nDA:11,0\n", "SF:src/a.ts\nDA:11,2\n"});
  const auto f = b.run(ctx);
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[0].subject, "src/new.ts");
  // The counts are null rather than 0, which keeps a file no report mentions apart from a reported
  // one whose added lines are not coverable.
  EXPECT_EQ(
      vintrel_core::json::to_compact(*f[0].data),
      R"({"inReport":false,"changedLines":2,"coverableChanged":null,"coveredChanged":null,"uncoveredLines":[],"percent":null})");
  EXPECT_EQ(f[0].severity_hint, SeverityHint::Dangerous);
  EXPECT_EQ(f[1].subject, "src/a.ts");
  EXPECT_EQ(f[1].data->at("coveredChanged"), 1);
  EXPECT_EQ(f[2].data->at("reports"), (Value{"cov0.info", "cov1.info"}));

  // Nothing read: no per-file fact, a null summary; a command's output is named ".".
  Batch empty;
  ReaderInput out;
  out.path = "<stdout of cov>";
  empty.inputs.push_back(out);
  // With no map the loop in run does nothing, yet the input is still passed on, so the summary can
  // name the report.
  const auto g = empty.run(ctx);
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0].source.path, ".");
  EXPECT_EQ(g[0].data->at("reports"), (Value{"<stdout of cov>"}));
}

TEST(CoverageFacts, Lookup) {
  CoverageMap map;
  map.at("src/a.ts")[1] = 1;
  map.at("lib/b.ts")[1] = 1;
  map.at("x/b.ts")[1] = 1;
  map.at("c.ts")[1] = 1;
  map.at("src/c.ts")[1] = 2;
  // A key may match the end of a path, but only from a folder boundary, so src/a.ts does not fit
  // xsrc/a.ts. It must also fit one tracked file alone: with packages/y/src/a.ts tracked as well,
  // the answer is null. An exact key wins over a shorter one, as src/c.ts does over c.ts.
  struct Case {
    std::string path;
    std::vector<std::string> tracked;
    const LineHits* expected;
  } table[] = {
      {"packages/x/src/a.ts", {"packages/x/src/a.ts"}, map.find("src/a.ts")},
      {"packages/x/src/a.ts", {"packages/x/src/a.ts", "packages/y/src/a.ts"}, nullptr},
      {"xsrc/a.ts", {"xsrc/a.ts"}, nullptr},
      {"y/lib/b.ts", {"y/lib/b.ts"}, map.find("lib/b.ts")},
      {"src/x/b.ts", {"src/x/b.ts"}, map.find("x/b.ts")},
      {"src/c.ts", {}, map.find("src/c.ts")},
      {"q/src/c.ts", {"q/src/c.ts"}, nullptr},  // c.ts and src/c.ts both match
  };
  // Results are compared by address, so lookup has to return the map's own entry, and the map is
  // filled before the table takes its pointers.
  for (const auto& t : table) EXPECT_EQ(coverage::lookup(map, t.path, t.tracked), t.expected) << t.path;
}

}  // namespace
