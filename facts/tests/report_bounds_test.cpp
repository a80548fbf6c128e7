// `vintrel facts` on reports the change made to cost: a line or a run of white space the size
// of a file, a key of megabytes, a provider's report that is a link into the reviewer's .git.
// Each ends with a fact naming the report and why, in memory that does not grow with the report.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/exec.hpp"
#include "core/file.hpp"
#include "core/tests/support/temp_repo.hpp"
#include "core/version.hpp"

namespace {

namespace fs = std::filesystem;
using vintrel_core::json::Value;
using vintrel_test::TempDir;
using vintrel_test::TempRepo;

// facts.json of `vintrel facts --only <only>` on base..HEAD.
Value run_facts(const TempRepo& repo, const std::string& base, const std::string& only) {
  TempDir data;
  TempDir dir;
  const auto o = vintrel_core::exec::with_env(
      repo.options(), {{"VINTREL_DATA_DIR", data.path().string()}, {"HOME", data.path().string()}});
  const auto r = vintrel_core::exec::run(
      VINTREL_BINARY,
      {"facts", "--repo", repo.root().string(), "--base", base, "--run-dir", dir.path().string(), "--only", only}, o);
  EXPECT_EQ(r.code, 0) << r.stderr << r.stdout;
  auto doc = vintrel_core::file::read_json(dir.path() / "facts.json");
  if (!doc || !doc->contains("facts")) return Value::object({{"facts", Value::array()}});
  return std::move(doc).value();
}

// The largest resident set, in MiB, of the processes this test waited for: `vintrel facts`.
[[maybe_unused]] long children_peak_mib() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return u.ru_maxrss / 1024;
}

std::vector<std::string> reasons(const Value& doc) {
  std::vector<std::string> out;
  for (const Value& f : doc["facts"])
    if (f["kind"] == "unavailable") out.push_back(f["data"]["reason"].get<std::string>());
  return out;
}

bool told(const Value& doc, const std::string& reason) {
  const auto said = reasons(doc);
  return std::find(said.begin(), said.end(), reason) != said.end();
}

bool has_fact(const Value& doc, std::string_view kind, std::string_view subject) {
  for (const Value& f : doc["facts"])
    if (f["kind"] == kind && f["subject"] == subject) return true;
  return false;
}

// Writes `head`, `fill` repeated `count` times, then `tail`, without holding them at once.
void write_large(const fs::path& file, const std::string& head, char fill, std::size_t count, const std::string& tail) {
  std::ofstream out(file, std::ios::binary);
  out << head;
  const std::string block(std::size_t{1} << 20, fill);
  for (std::size_t left = count; left > 0;) {
    const std::size_t n = std::min(left, block.size());
    out.write(block.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
  out << tail;
}

// A C change whose head adds sign() at lines 4 to 8 of calc.c; reports/ is ignored.
struct Change {
  TempRepo repo;
  std::string base;
  explicit Change(const std::string& config) {
    repo.write(".review/config.yml", "version: 1\nvintrel: \"" VINTREL_VERSION_TEXT "\"\n" + config);
    repo.write(".gitignore", "reports/\n");
    repo.write("calc.c", "int add(int a, int b) {\n  return a + b;\n}\n");
    base = repo.commit("base");
    repo.write("calc.c",
               "int add(int a, int b) {\n  return a + b;\n}\nint sign(int x) {\n  if (x < 0)\n    return -1;\n"
               "  return x > 0;\n}\n");
    repo.commit("head");
    fs::create_directories(repo.root() / "reports");
  }
};

const std::string kSarif =
    R"({"version":"2.1.0",)"
    R"("runs":[{"tool":{"driver":{"name":"lint"}},"results":[{"ruleId":"r1","level":"error",)"
    R"("message":{"text":"eval"},"locations":[{"physicalLocation":{"artifactLocation":{"uri":"calc.c"},)"
    R"("region":{"startLine":5}}}]}]}]})";

TEST(ReportBounds, AnLcovLineLongerThanALineMayBeIsRefusedWithoutBeingHeld) {
  Change c("tests:\n  coverage: ['reports/*.info']\n");
  // A path of 2 MiB on the second line, and a file of 200 MiB without a line feed.
  write_large(c.repo.root() / "reports/a.info", "TN:\nSF:", 'a', std::size_t{2} << 20, "\nDA:1,1\nend_of_record\n");
  const fs::path zeros = c.repo.root() / "reports/b.info";
  std::ofstream(zeros).close();
  fs::resize_file(zeros, std::size_t{200} << 20);
  const Value doc = run_facts(c.repo, c.base, "coverage");
  EXPECT_TRUE(told(doc, "cannot parse reports/a.info: a line of more than 1048576 bytes at line 2: not read"))
      << "a tracefile line of megabytes was read as a file's path: " << ::testing::PrintToString(reasons(doc));
  EXPECT_TRUE(told(doc, "cannot parse reports/b.info: a line of more than 1048576 bytes at line 1: not read"))
      << ::testing::PrintToString(reasons(doc));
#if !defined(VINTREL_SANITIZED)
  EXPECT_LT(children_peak_mib(), 100) << "a line was held whole, however long";
#endif
}

TEST(ReportBounds, SarifWhiteSpaceAndKeysAreNotHeldWhole) {
  Change c("sarif: ['reports/*.sarif']\n");
  // 64 MiB of white space between two members of a report whose result is on a changed line.
  const std::string at = R"({"version":"2.1.0",)";
  write_large(c.repo.root() / "reports/spaced.sarif", at, ' ', std::size_t{64} << 20, kSarif.substr(at.size()));
  // A key of 2 MiB.
  write_large(c.repo.root() / "reports/keyed.sarif", "{\"", 'k', std::size_t{2} << 20, "\":1}");
  const Value doc = run_facts(c.repo, c.base, "rule-violation");
  EXPECT_TRUE(has_fact(doc, "rule-violation", "lint:r1")) << doc.dump().substr(0, 2000);
  EXPECT_TRUE(
      told(doc, "cannot parse reports/keyed.sarif: a key of more than 1048576 bytes at line 1 column 2: not read"))
      << "a key of megabytes was read whole: " << ::testing::PrintToString(reasons(doc));
#if !defined(VINTREL_SANITIZED)
  EXPECT_LT(children_peak_mib(), 56) << "white space between values was held whole";
#endif
}

TEST(ReportBounds, AProvidersReportNamedByItsPathIsNeverReadThroughALink) {
  Change c("collectors:\n  metric:\n    format: vintrel-metrics\n    output: reports/metrics.json\n");
  // The change's link to a metrics document in the reviewer's .git, named as the provider's report.
  c.repo.write(".git/kept.json", R"({"metrics":[{"name":"size","base":1,"head":2}]})");
  fs::create_symlink("../.git/kept.json", c.repo.root() / "reports/metrics.json");
  const Value doc = run_facts(c.repo, c.base, "metric");
  EXPECT_FALSE(has_fact(doc, "metric", "size")) << "the link was followed into .git: " << doc.dump();
  EXPECT_TRUE(told(doc, "provider: no report matches collectors.metric.output reports/metrics.json"))
      << ::testing::PrintToString(reasons(doc));
}

TEST(ReportBounds, AReportAProviderPrintsIsHeldNoLongerThanItsFormatReads) {
  // 64 MiB of white space, then a metrics document: read whole, a metrics report takes 16 MiB at
  // most, and the rest of what the provider prints is never held.
  Change c("collectors:\n  metric:\n    format: vintrel-metrics\n    command: [\"{tree}/tools/measure.sh\"]\n");
  c.repo.write("tools/measure.sh", "#!/bin/sh\nhead -c 67108864 /dev/zero | tr '\\0' ' '\nprintf '{\"metrics\":[]}'\n");
  c.repo.set_executable("tools/measure.sh", true);
  c.base = c.repo.commit("measured");
  c.repo.write("calc.c", "int add(int a, int b) {\n  return b + a;\n}\n");
  c.repo.commit("head");
  const Value doc = run_facts(c.repo, c.base, "metric");
  bool refused = false;
  for (const auto& r : reasons(doc))
    refused = refused || (r.starts_with("cannot parse <stdout of ") &&
                          r.ends_with(", over the 16777216 bytes a report read whole may take"));
  EXPECT_TRUE(refused) << ::testing::PrintToString(reasons(doc));
#if !defined(VINTREL_SANITIZED)
  EXPECT_LT(children_peak_mib(), 110) << "the provider's output was held past what its reader reads";
#endif
}

TEST(ReportBounds, AReportReadWholeHoldsNoMoreValuesThanItsBound) {
  // Under the 16 MiB of a report read whole, five million empty arrays: each two bytes of text,
  // some fifty of memory once built.
  Change c("collectors:\n  metric:\n    format: vintrel-metrics\n    output: reports/metrics.json\n");
  {
    std::ofstream out(c.repo.root() / "reports/metrics.json", std::ios::binary);
    out << R"({"metrics":[{"name":"size","base":1,"head":2}],"extra":[)";
    std::string block;
    for (int i = 0; i < 4096; ++i) block += "[],";
    for (int i = 0; i < 1250; ++i) out << block;
    out << "[]]}";
  }
  ASSERT_LT(fs::file_size(c.repo.root() / "reports/metrics.json"), std::uintmax_t{16} << 20);
  const Value doc = run_facts(c.repo, c.base, "metric");
  EXPECT_FALSE(has_fact(doc, "metric", "size")) << "a report of five million values was read";
  bool refused = false;
  for (const auto& r : reasons(doc))
    refused = refused || (r.starts_with("cannot parse reports/metrics.json: not JSON: more than 1048576 values"));
  EXPECT_TRUE(refused) << ::testing::PrintToString(reasons(doc));
#if !defined(VINTREL_SANITIZED)
  EXPECT_LT(children_peak_mib(), 120) << "what a report read whole builds grew with its values";
#endif
}

}  // namespace
