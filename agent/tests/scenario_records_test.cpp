// The scenario tool's records, the run settings, the answer's cut and the command line.
#include "agent/mcp/store/scenario_records.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "core/exec.hpp"
#include "core/json.hpp"
#include "core/records.hpp"
#include "core/tests/support/waiting_pipe.hpp"
#include "core/tests/support/json_values.hpp"
#include "core/tests/support/temp_repo.hpp"

namespace vintrel_agent::mcp::store {
namespace {

using vintrel_test::parse_json;

// Pins down the exact text, JSON and values that the scenario tool's helpers give, so a change to
// a written form shows up here as a failed comparison. The checks cover shell quoting, the cut
// applied to long outputs, the JSON records with their published schema, the run settings read
// from a folder, and the choice between sandboxed and unconfined runs. Records go through their
// codec and then this helper, which makes one compact string to compare. Settings tests work in
// temporary folders, and the sandbox test asks the machine which outcome to expect.
std::string compact(const Value& v) { return vintrel_core::json::to_compact(v); }

TEST(ShellQuote, QuotesOnlyWhatTheShellWouldRead) {
  // Plain words pass through untouched, while an empty word must become '' or the shell would drop
  // the argument. Non-ASCII text is quoted too.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"npm", "npm"},
      {"src/a.ts:12", "src/a.ts:12"},
      {"--flag=a,b+c@d", "--flag=a,b+c@d"},
      {"", "''"},
      {"two words", "'two words'"},
      {"it's", "'it'\\''s'"},
      {"$HOME", "'$HOME'"},
      {"é", "'é'"},
  };
  for (const auto& [word, quoted] : cases) EXPECT_EQ(shell_quote(word), quoted) << word;
  // A single quote cannot appear inside single quotes, so each one closes the quoting, adds an
  // escaped quote and reopens it: 'x' inside the word becomes '\''x'\''.
  EXPECT_EQ(command_line({"sh", "-c", "echo 'x' > y"}), "sh -c 'echo '\\''x'\\'' > y'");
  EXPECT_EQ(command_line({}), "");
}

TEST(ClipSide, CutsEachOutputAtACharacterBoundary) {
  // The mark is added after the kept bytes, so a cut output can be longer than 8000 bytes. The
  // number that follows is the size before the cut.
  const std::string mark = "\n\xE2\x80\xA6 [truncated, ";
  SideResult exact;
  // Exactly 8000 bytes is still within the limit; the next case, one byte longer, is the first to
  // be cut.
  exact.stdout = std::string(8000, 'a');
  SideResult got = clip_side(exact);
  EXPECT_EQ(got.stdout, exact.stdout);
  EXPECT_FALSE(got.truncated);

  SideResult over;
  over.stdout = std::string(8001, 'a');
  got = clip_side(over);
  EXPECT_EQ(got.stdout, std::string(8000, 'a') + mark + "8001 bytes total]");
  EXPECT_TRUE(got.truncated);

  // Byte 8000 falls inside "é": the cut steps back before it.
  SideResult wide;
  // 7999 + 2 + 4 gives the 8005 bytes in the mark. Keeping 8000 would leave half of the two-byte
  // character, so only 7999 are kept.
  wide.stderr = std::string(7999, 'a') + "\xC3\xA9" + "tail";
  // Each output is measured on its own, but one flag covers both: the short stdout stays whole
  // although the side is marked truncated.
  wide.stdout = "short";
  got = clip_side(wide);
  EXPECT_EQ(got.stderr, std::string(7999, 'a') + mark + "8005 bytes total]");
  EXPECT_EQ(got.stdout, "short");
  EXPECT_TRUE(got.truncated);

  // What was already cut stays marked, and the other fields are kept.
  SideResult kept = SideResult::not_run();
  // Both outputs are empty here, so the flag can only survive if clipping never resets it.
  kept.truncated = true;
  kept.cleanup = Cleanup{1, 2, false, std::string("x")};
  got = clip_side(kept);
  EXPECT_TRUE(got.truncated);
  EXPECT_EQ(got.error, "not run");
  ASSERT_TRUE(got.cleanup);
  EXPECT_EQ(got.cleanup->removed, 2u);
}

TEST(ScenarioRecords, WrittenForms) {
  // The false truncated flag and the absent cleanup are left out of the JSON, while empty outputs
  // and a zero duration are written.
  EXPECT_EQ(compact(records::write(SideResult::not_run())),
            R"({"exitCode":-1,"stdout":"","stderr":"","durationMs":0,"error":"not run"})");
  EXPECT_EQ(compact(records::write(Cleanup{})), R"({"restored":0,"removed":0})");
  EXPECT_EQ(compact(records::write(Cleanup{0, 0, true, std::nullopt})), R"({"restored":0,"removed":0,"skipped":true})");
  // Unlike skipped and truncated, network is written even when false, so a reader always finds it.
  EXPECT_EQ(compact(records::write(SandboxInfo{true, false, std::nullopt, std::nullopt})),
            R"({"enabled":true,"network":false})");
  SideResult s;
  s.exit_code = 3;
  s.stdout = "o";
  s.duration_ms = 12;
  s.truncated = true;
  s.cleanup = Cleanup{1, 1, false, std::nullopt};
  EXPECT_EQ(
      compact(records::write(s)),
      R"({"exitCode":3,"stdout":"o","stderr":"","durationMs":12,"truncated":true,"cleanup":{"restored":1,"removed":1}})");
  // Read back as written.
  auto back = records::read<SideResult>(records::write(s));
  // Stops the test on a failed read, because the lines below dereference the result.
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->cleanup->restored, 1u);
  EXPECT_TRUE(back->truncated);
}

TEST(ScenarioRecords, PublishedSchemaNamesEachRecord) {
  // Building the schema of the outer record also fills defs with the records nested in it; the
  // checks look there, not at the returned root.
  Value defs = Value::object();
  Value root = records::codec_of<ScenarioResult>().schema(defs);
  ASSERT_TRUE(defs.contains("ScenarioResult"));
  const Value& result = defs["ScenarioResult"];
  EXPECT_EQ(result["required"], parse_json(R"(["id","label","argv","base","head","same","sandbox","record"])"));
  EXPECT_EQ(result["properties"]["same"]["description"], "Same output on both sides (exit code, stdout, stderr).");
  for (const char* name : {"SideResult", "Cleanup", "SandboxInfo"}) EXPECT_TRUE(defs.contains(name)) << name;
  EXPECT_EQ(defs["Cleanup"]["description"], "Outcome of restoring a worktree after a scenario.");
  EXPECT_EQ(defs["SandboxInfo"]["description"], "How a scenario ran: under the macOS sandbox or unconfined, and why.");
  EXPECT_EQ(defs["Cleanup"]["properties"]["restored"]["minimum"], 0);
  // The lowest 64-bit value, -2^63, is a power of two and so exact as a double; the highest, 2^63
  // - 1, would round up to 2^63.
  EXPECT_EQ(defs["SideResult"]["properties"]["exitCode"]["minimum"], std::numeric_limits<std::int64_t>::min());
  // No double holds the 64-bit types' largest values: no bound above is published for them.
  EXPECT_FALSE(defs["SideResult"]["properties"]["durationMs"].contains("maximum"));
  EXPECT_FALSE(defs["SideResult"]["properties"]["exitCode"].contains("maximum"));
  for (const char* record : {"Cleanup", "SideResult"})
    for (const auto& [name, property] : defs[record]["properties"].items())
      EXPECT_FALSE(property.contains("format")) << record << "." << name;
  // Matches the written form: truncated, error and cleanup may be missing from the JSON, so they
  // are not required.
  EXPECT_EQ(defs["SideResult"]["required"], parse_json(R"(["exitCode","stdout","stderr","durationMs"])"));
  EXPECT_EQ(defs["SandboxInfo"]["properties"]["enabled"]["description"],
            "Ran under the sandbox: writes only in the worktree, its scratch folder\n"
            "(`VINTREL_SCRATCH`, also `TMPDIR`) and /tmp; reads of home credentials refused.");
  (void)root;
}

// A pipe in the place of settings.json gives the defaults and is not waited on: its settings were
// read from whatever wrote to it, and the scenario tool waited for a writer for good.
TEST(RunSettings, APipeInTheirPlaceGivesTheDefaultsWithoutWaiting) {
  vintrel_test::TempDir dir;
  // The text offered through the pipe would turn both permissions on, so finding them false shows
  // that none of it was used.
  const RunSettings s = vintrel_test::read_with_waiting_writer(
      dir / "settings.json", [&](const std::filesystem::path&) { return RunSettings::read(dir.path()); },
      R"({"allowAdhocScenarios":true,"allowUnconfinedScenarios":true})");
  EXPECT_FALSE(s.allow_adhoc_scenarios);
  EXPECT_FALSE(s.allow_unconfined_scenarios);
}

TEST(RunSettings, InvalidFilesCountAsDefaults) {
  struct Case {
    std::string json;
    bool adhoc;
    std::optional<std::uint64_t> timeout;
  };
  // One bad field discards the whole file: with a timeout of -5, the valid allowAdhocScenarios
  // beside it also falls back to false. A repeated key does the same. An array is read by position
  // and may stop early, so [true] sets the first field and leaves the timeout unset.
  const std::vector<Case> cases = {
      {R"({"allowAdhocScenarios":true,"scenarioTimeoutSec":30})", true, 30},
      {R"({"allowAdhocScenarios":true,"scenarioTimeoutSec":-5})", false, std::nullopt},
      {R"({"allowAdhocScenarios":true,"scenarioTimeoutSec":1.5})", false, std::nullopt},
      {R"({"allowAdhocScenarios":true,"scenarioTimeoutSec":"30"})", false, std::nullopt},
      {R"({"scenarioTimeoutSec":null,"other":1})", false, std::nullopt},
      {R"({"allowAdhocScenarios":"yes"})", false, std::nullopt},
      {R"({"allowAdhocScenarios":true,"allowAdhocScenarios":true})", false, std::nullopt},
      {R"([true, 30])", true, 30},
      {R"([true])", true, std::nullopt},
      {R"([])", false, std::nullopt},
      {R"([true, 30, 1])", false, std::nullopt},
      {R"(true)", false, std::nullopt},
      {R"({"allowAdhocScenarios":true)", false, std::nullopt},
      {"", false, std::nullopt},
  };
  for (const auto& c : cases) {
    // A new folder for each case keeps one case's file from being read by the next.
    vintrel_test::TempDir dir;
    vintrel_test::write_file(dir / "settings.json", c.json);
    const RunSettings s = RunSettings::read(dir.path());
    EXPECT_EQ(s.allow_adhoc_scenarios, c.adhoc) << c.json;
    EXPECT_EQ(s.scenario_timeout_sec, c.timeout) << c.json;
  }
  // With no settings file in the folder, the defaults apply as well.
  vintrel_test::TempDir none;
  EXPECT_FALSE(RunSettings::read(none.path()).allow_adhoc_scenarios);
}

TEST(SandboxPlan, DeclaredOffOrNoSandbox) {
  // The arguments are the scenario's sandbox and network declarations; an empty optional means
  // nothing was declared.
  const SandboxInfo off = SandboxInfo::plan(false, true);
  EXPECT_FALSE(off.enabled);
  EXPECT_TRUE(off.network);
  EXPECT_EQ(off.reason, "sandbox: false is declared for this scenario in .review/config.yml");
  EXPECT_EQ(off.cause, vintrel_core::commands::record::Unconfined::Declared);
  EXPECT_EQ(compact(records::write(off)),
            R"({"enabled":false,"network":true,"reason":"sandbox: false is declared for this scenario in )"
            R"(.review/config.yml","cause":"sandbox-false"})");

  const SandboxInfo on = SandboxInfo::plan(std::nullopt, std::nullopt);
  // The expected result depends on the machine running the test. Without a sandbox the run is
  // unconfined, so network is reported as true even though none was declared.
  if (auto reason = vintrel_core::exec::sandbox_unavailable_reason()) {
    EXPECT_FALSE(on.enabled);
    EXPECT_TRUE(on.network);
    EXPECT_EQ(on.reason, "no sandbox on this system (" + *reason + ")");
  } else {
    EXPECT_TRUE(on.enabled);
    EXPECT_FALSE(on.network);
    EXPECT_FALSE(on.reason);
    // Checked only in this branch, since an unconfined run reports network access whatever was
    // declared. Here it must come from the declaration.
    EXPECT_TRUE(SandboxInfo::plan(true, true).network);
  }
}

}  // namespace
}  // namespace vintrel_agent::mcp::store
