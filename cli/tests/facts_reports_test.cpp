// `vintrel facts` on the reports a user points it at: a coverage report cut short, a CI artifact
// holding one report twice, and the metric gate of the configuration.
#include <gtest/gtest.h>

#include <algorithm>

#include "cli/tests/change.hpp"
#include "core/json.hpp"
#include "core/tests/support/env_var.hpp"
#include "core/tests/support/json_values.hpp"
#include "core/tests/support/temp_repo.hpp"
#include "core/tests/support/zip_fixture.hpp"
#include "core/version.hpp"

namespace {

namespace fs = std::filesystem;
using vintrel_cli::testing::Change;
using vintrel_core::json::Value;
using vintrel_test::EnvVar;
using vintrel_test::parse_json;
using vintrel_test::read_file;
using vintrel_test::TempDir;

const std::string kConfig = "version: 1\nvintrel: \"" VINTREL_VERSION_TEXT "\"\n";

std::string fixture(const std::string& name) {
  return read_file(fs::path(VINTREL_SOURCE_DIR) / "facts/tests/fixtures/reports" / name);
}

// The facts of facts.json in `run_dir`, keyed "kind subject" (the first of each).
std::map<std::string, Value> facts_of(const fs::path& run_dir) {
  std::map<std::string, Value> out;
  const auto doc = parse_json(read_file(run_dir / "facts.json"));
  for (const auto& f : doc["facts"]) {
    out.try_emplace(f["kind"].get<std::string>() + " " + f["subject"].get<std::string>(), f);
  }
  return out;
}

std::vector<std::string> reasons(const fs::path& run_dir) {
  std::vector<std::string> out;
  const auto doc = parse_json(read_file(run_dir / "facts.json"));
  for (const auto& f : doc["facts"]) {
    if (f["kind"] == "unavailable") out.push_back(f["data"]["reason"].get<std::string>());
  }
  return out;
}

std::string listed(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& i : items) out += "\n  " + i;
  return out;
}

// The genuine lcov report of src/calc.c as gcc and lcov wrote it, on the head of a change that
// adds clamp and sign to a file that held add alone.
TEST(FactsReports, TruncatedLcovIsUnreadableNotReassuring) {
  Change fx;
  fx.repo.write(".review/config.yml", kConfig + "tests:\n  coverage: [coverage/lcov.info]\n");
  fx.repo.write(".gitignore", "coverage/\n");
  fx.repo.write("src/calc.c", "int add(int a, int b) { return a + b; }\n");
  fx.commit_base();
  fx.repo.write("src/calc.c",
                "int add(int a, int b) { return a + b; }\n\nint clamp(int v, int lo, int hi) {\n  if (v < lo)\n"
                "    return lo;\n  if (v > hi)\n    return hi;\n  return v;\n}\n\nint sign(int v) {\n  if (v > 0)\n"
                "    return 1;\n  if (v < 0)\n    return -1;\n  return 0;\n}\n");
  fx.commit_head("clamp and sign");

  const std::string whole = fixture("lcov-calc.info");
  const auto cut = whole.find("DA:5,0\n");
  ASSERT_NE(cut, std::string::npos);
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {{"whole", whole}, {"cut", whole.substr(0, cut)}};
  for (const auto& c : cases) {
    fx.repo.write("coverage/lcov.info", c.text);
    const auto run_dir = fx.data / c.name;
    const auto r = fx.run({"facts"}, {"--only", "coverage"}, run_dir);
    ASSERT_EQ(r.status, 0) << r.err;
    auto facts = facts_of(run_dir);
    if (std::string(c.name) == "whole") {
      ASSERT_TRUE(facts.count("coverage src/calc.c")) << listed(reasons(run_dir));
      const auto& d = facts["coverage src/calc.c"]["data"];
      EXPECT_EQ(d["inReport"], true);
      EXPECT_EQ(d["coverableChanged"], 12);
      EXPECT_EQ(d["coveredChanged"], 4);
      EXPECT_EQ(d["uncoveredLines"], Value::parse("[5,7,11,12,13,14,15,16]"));
      EXPECT_EQ(facts["coverage src/calc.c"]["severityHint"], "dangerous");
      EXPECT_TRUE(reasons(run_dir).empty()) << listed(reasons(run_dir));
      continue;
    }
    EXPECT_FALSE(facts.count("coverage src/calc.c")) << "a report cut short must not describe src/calc.c: "
                                                     << vintrel_core::json::to_compact(facts["coverage src/calc.c"]);
    const auto why = reasons(run_dir);
    ASSERT_EQ(why.size(), 1u) << listed(why);
    EXPECT_EQ(why[0],
              "cannot parse coverage/lcov.info: truncated: the record of /tmp/reports-fx/cov/src/calc.c is "
              "not closed by end_of_record");
    EXPECT_EQ(facts["unavailable coverage"]["source"]["path"], "coverage/lcov.info");
  }
}

// A CI artifact with a failing report/junit.xml and then a passing entry of the same name: the
// archive is refused whole, so the passing copy never hides the failing one and nothing reads
// as a pass.
TEST(FactsReports, DuplicateZipEntryNeverHidesTheFirst) {
  Change fx;
  fx.repo.git({"remote", "add", "origin", "git@github.com:o/r.git"});
  fx.repo.write(".review/config.yml",
                kConfig + "tests:\n  source: ci\n  ciJobs: [tests]\n  junit: [\"./report/*.xml\"]\n");
  fx.repo.write("t/a.test.ts", "test\n");
  fx.commit_base();
  fx.repo.write("t/a.test.ts", "test 2\n");
  const auto head = fx.commit_head();

  TempDir tools("vintrel-gh-");
  vintrel_test::write_file(
      tools / "artifact.zip",
      vintrel_test::python_zip(
          tools,
          "import warnings\nwarnings.simplefilter('ignore')\n"
          "z.writestr('report/junit.xml', '<testsuite name=\"s\"><testcase classname=\"t/a.test.ts\" "
          "name=\"adds\"><failure message=\"expected 3\">x</failure></testcase></testsuite>')\n"
          "z.writestr('report/junit.xml', '<testsuite name=\"s\"><testcase classname=\"t/a.test.ts\" "
          "name=\"adds\"/></testsuite>')"));
  vintrel_test::write_file(
      tools / "runs.json",
      R"([{"databaseId": 11, "status": "completed", "conclusion": "failure", "workflowName": "tests",)"
      R"( "url": "https://github.com/o/r/actions/runs/11"}])");
  vintrel_test::write_file(tools / "artifacts.json",
                           R"({"artifacts": [{"id": 101, "name": "junit", "size_in_bytes": 400}]})");
  tools.script("bin/gh",
               "case \"$*\" in\n"
               "  'run list -R o/r --commit " +
                   head + " '*) cat '" + (tools / "runs.json").string() +
                   "';;\n"
                   "  'run list '*) echo '[]';;\n"
                   "  'api repos/o/r/actions/runs/11/artifacts?per_page=100') cat '" +
                   (tools / "artifacts.json").string() +
                   "';;\n"
                   "  'api repos/o/r/actions/artifacts/101/zip') cat '" +
                   (tools / "artifact.zip").string() +
                   "';;\n"
                   "  *) echo unexpected >&2; exit 1;;\n"
                   "esac");
  const std::string path = (tools / "bin").string() + ":/usr/bin:/bin";
  EnvVar p("PATH", path.c_str());

  const auto run_dir = fx.run_dir();
  const auto r = fx.run({"facts"}, {"--pr", "12", "--tests-source", "ci", "--only", "test-result"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto ci = parse_json(read_file(run_dir / "ci.json"));
  ASSERT_EQ(ci["jobs"].size(), 1u) << ci.dump();
  const std::string error = ci["jobs"][0].value("error", std::string());
  EXPECT_EQ(error,
            "artifact junit of run 11 (tests): zip entry report/junit.xml (#1) repeats report/junit.xml; "
            "nothing written")
      << "the job's error names the duplicate: " << ci.dump();
  EXPECT_EQ(ci["files"], 0);
  EXPECT_FALSE(fs::exists(run_dir / "ci/11/junit/report/junit.xml")) << "a copy of the refused archive stays";
  auto facts = facts_of(run_dir);
  EXPECT_FALSE(facts.count("test-result all")) << "a test result was read from the refused archive";
  const auto why = reasons(run_dir);
  ASSERT_EQ(why.size(), 1u) << listed(why);
  EXPECT_NE(why[0].find("repeats report/junit.xml; nothing written"), std::string::npos) << why[0];
}

// Commits base, then a feature branch that edits src/a.ts, and runs `vintrel facts --only metric`
// on it into the change's run folder: that folder.
std::filesystem::path metric_run(Change& fx) {
  fx.repo.write("src/a.ts", "a\n");
  fx.commit_base();
  fx.repo.write("src/a.ts", "b\n");
  fx.commit_head();
  const auto r = fx.run({"facts"}, {"--only", "metric"});
  EXPECT_EQ(r.status, 0) << r.err;
  return fx.run_dir();
}

// The metric gate of the configuration at base judges what a provider's metrics document says.
TEST(FactsReports, ConfiguredMetricGateWins) {
  Change fx;
  fx.repo.write(
      ".review/config.yml",
      kConfig +
          "metrics:\n  size:\n    threshold: 0\n    better: lower\n    blocking: true\n"
          "collectors:\n  metric:\n    format: vintrel-metrics\n    command: [\"{tree}/tools/measure.sh\"]\n");
  fx.repo.write(
      "tools/measure.sh",
      "#!/bin/sh\nprintf '%s\\n' '{\"metrics\": [{\"name\": \"size\", \"base\": 100, \"head\": 101, \"unit\": \"kB\", "
      "\"threshold\": 50}, {\"name\": \"speed\", \"base\": 10, \"head\": 11, \"threshold\": 50}]}'\n");
  fx.repo.set_executable("tools/measure.sh", true);
  const auto run_dir = metric_run(fx);
  auto facts = facts_of(run_dir);
  ASSERT_TRUE(facts.count("metric size")) << listed(reasons(run_dir));
  const auto& size = facts["metric size"];
  EXPECT_EQ(size["data"]["threshold"], 0) << size.dump();
  EXPECT_EQ(size["data"]["exceeded"], true) << size.dump();
  EXPECT_EQ(size["data"]["blocking"], true) << size.dump();
  EXPECT_EQ(size["severityHint"], "dangerous");
  // A metric the configuration does not name keeps the document's threshold.
  const auto& speed = facts["metric speed"];
  EXPECT_EQ(speed["data"]["threshold"], 50) << speed.dump();
  EXPECT_EQ(speed["data"]["exceeded"], false);
  EXPECT_EQ(speed["data"]["blocking"], false);
}

// A visual provider's capture, a genuine PNG, is copied into the run folder by `vintrel facts`
// and drawn as a screen of the skeleton that `vintrel view skeleton` builds.
TEST(FactsReports, AVisualProvidersScreenReachesTheSkeleton) {
  Change fx;
  fx.repo.write(".review/config.yml", kConfig +
                                          "collectors:\n  visual:\n    format: visual-manifest\n"
                                          "    command: [\"{tree}/tools/shots.sh\"]\n");
  fx.repo.write("tools/shots.sh",
                "#!/bin/sh\nmkdir -p shots && cp tools/home.png shots/home.png\n"
                "printf '%s\\n' '{\"screens\":[{\"id\":\"home\",\"source\":\"route\",\"base\":\"shots/home.png\","
                "\"head\":\"shots/home.png\",\"diffRatio\":0.25}]}'\n");
  fx.repo.set_executable("tools/shots.sh", true);
  fx.repo.write("tools/home.png", read_file(fs::path(VINTREL_SOURCE_DIR) / "facts/tests/fixtures/images/home.png"));
  fx.repo.write(".gitignore", "shots/\n");
  fx.repo.write("src/a.ts", "a\n");
  fx.commit_base();
  fx.repo.write("src/a.ts", "b\n");
  fx.commit_head();
  const auto run_dir = fx.run_dir();
  auto r = fx.run({"facts"}, {"--only", "visual"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto facts = facts_of(run_dir);
  ASSERT_TRUE(facts.count("visual home")) << listed(reasons(run_dir));
  const Value& shot = facts["visual home"];
  EXPECT_FALSE(shot["data"].contains("imageErrors")) << shot.dump();
  const std::string head = shot["data"].value("head", "");
  ASSERT_TRUE(head.starts_with("visual/") && head.ends_with(".png")) << shot.dump();
  EXPECT_EQ(read_file(run_dir / head),
            read_file(fs::path(VINTREL_SOURCE_DIR) / "facts/tests/fixtures/images/home.png"));

  r = fx.run({"view", "skeleton"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto skeleton = parse_json(read_file(run_dir / "skeleton.json"));
  ASSERT_EQ(skeleton.value("screens", Value::array()).size(), 1u) << skeleton.value("screens", Value()).dump();
  EXPECT_EQ(skeleton["screens"][0]["head"]["image"], head) << skeleton["screens"][0].dump();
}

// A provider's fact file: an explicit null and an absent key stay apart in facts.json.
TEST(FactsReports, FactFileNullsReachFactsJson) {
  Change fx;
  fx.repo.write(".review/config.yml", kConfig +
                                          "collectors:\n  metric:\n    format: vintrel-facts\n"
                                          "    command: [\"{tree}/tools/facts.sh\"]\n");
  fx.repo.write("tools/facts.sh",
                "#!/bin/sh\nprintf '%s\\n' '[{\"id\":\"F-1\",\"kind\":\"metric\",\"subject\":\"nulls\",\"change\":null,"
                "\"severityHint\":null,\"source\":{\"path\":\".\"},\"tool\":\"t\"},{\"id\":\"F-2\",\"kind\":\"metric\","
                "\"subject\":\"absent\",\"source\":{\"path\":\".\"},\"tool\":\"t\"}]'\n");
  fx.repo.set_executable("tools/facts.sh", true);
  const auto run_dir = metric_run(fx);
  auto facts = facts_of(run_dir);
  ASSERT_TRUE(facts.count("metric nulls")) << listed(reasons(run_dir));
  const auto& nulls = facts["metric nulls"];
  ASSERT_TRUE(nulls.contains("change")) << nulls.dump();
  EXPECT_TRUE(nulls["change"].is_null());
  ASSERT_TRUE(nulls.contains("severityHint")) << nulls.dump();
  EXPECT_TRUE(nulls["severityHint"].is_null());
  EXPECT_FALSE(facts["metric absent"].contains("change")) << facts["metric absent"].dump();
  EXPECT_FALSE(facts["metric absent"].contains("severityHint")) << facts["metric absent"].dump();
}

// The paths of the JUnit reports the test-result facts of `run_dir` read, sorted.
std::vector<std::string> junit_read(const fs::path& run_dir) {
  std::vector<std::string> out;
  const auto doc = parse_json(read_file(run_dir / "facts.json"));
  for (const auto& f : doc["facts"])
    if (f["kind"] == "test-result" && f["data"].contains("reports"))
      for (const auto& p : f["data"]["reports"]) out.push_back(p.get<std::string>());
  std::sort(out.begin(), out.end());
  return out;
}

// Reports looked for from the top of the working tree are found whether the judging
// configuration that names them is committed or comes from a profile detected at base (the
// working tree is then listed once the run knows it looks there), head's profiles looking there
// too or not (the tree is listed early only when they do).
TEST(FactsReports, ReportsLookedForFromTheTopAreFoundWhereverTheirGlobsComeFrom) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> committed;
    std::string report;
    bool gone_at_head = false;  // the committed files are removed at head
  } cases[] = {
      {"configured",
       {{".review/config.yml", kConfig + "tests:\n  junit: ['**/junit-*.xml']\n"}},
       "nested/deep/junit-a.xml"},
      {"dotnet profile",
       {{"App.sln", "\n"}, {"src/App/App.csproj", "<Project Sdk=\"Microsoft.NET.Sdk\" />\n"}},
       "src/App.Tests/TestResults/run-1/results.xml"},
      {"dotnet profile at base only",
       {{"App.sln", "\n"}, {"src/App/App.csproj", "<Project Sdk=\"Microsoft.NET.Sdk\" />\n"}},
       "src/App.Tests/TestResults/run-1/results.xml",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Change fx;
    for (const auto& [path, text] : c.committed) fx.repo.write(path, text);
    fx.repo.write(".gitignore", "nested/\nTestResults/\n");
    fx.repo.write("src/sum.js", "export const sum = (a, b) => a + b;\n");
    fx.commit_base();
    fx.repo.write("src/sum.js", "export const sum = (a, b) => a + b + 0;\n");
    if (c.gone_at_head)
      for (const auto& committed : c.committed) fx.repo.remove(committed.first);
    fx.commit_head("head");
    fx.repo.write(c.report, fixture("vitest.xml"));
    const auto run_dir = fx.run_dir();
    const auto r = fx.run({"facts"}, {"--only", "test-result"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(junit_read(run_dir), (std::vector<std::string>{c.report}))
        << "the report in the working tree was not read:" << listed(reasons(run_dir));
  }
}

}  // namespace
