/*
 * Stores the results of finished commands as numbered JSON execution records in a run folder and
 * checks what lands on disk. Each test that touches files points a RunPaths at its own temporary
 * directory, hands record_execution a spec and an ExecResult, then reads the record back as a JSON
 * value or as raw text. Together the tests pin the key order and layout, the shortening of long
 * outputs with their log files, and the choice of the next id. Ids depend on the files already in
 * the folder, so tests that shared a directory would disturb each other's expected numbers.
 */
#include "core/commands/record.hpp"

#include <gtest/gtest.h>

#include "core/file.hpp"
#include "core/records.hpp"
#include "core/run.hpp"
#include "core/tests/support/json_values.hpp"
#include "core/tests/support/temp_repo.hpp"

namespace fs = std::filesystem;
namespace record = vintrel_core::commands::record;
using vintrel_core::exec::ExecResult;
using vintrel_core::json::Value;
using vintrel_core::run::RunPaths;
using vintrel_test::keys_of;
using vintrel_test::read_file;
using vintrel_test::TempDir;
using vintrel_test::write_file;

namespace {

// The last argument holds a space so that quoting shows in the command text: it alone comes out in
// single quotes. cwd and repo_command stay unset, and a test that needs them sets them on the
// returned copy.
record::ExecutionSpec spec(record::Side side) {
  record::ExecutionSpec s;
  s.label = "tests";
  s.argv = {"npm", "run", "test:unit", "hello world"};
  s.started_at = "2025-03-04T05:06:07.089Z";
  s.side = side;
  return s;
}

// A failed read is reported here and yields a null Value, so the caller's own checks go on to fail
// instead of dereferencing an error result.
Value read_record(const RunPaths& paths, const std::string& id) {
  auto v = vintrel_core::file::read_json(paths.execution(id));
  EXPECT_TRUE(v.ok());
  return v.ok() ? *v : Value();
}

}  // namespace

TEST(RecordExecution, RecordLayoutForTheHeadSide) {
  TempDir dir;
  const RunPaths paths(dir.path());
  ExecResult r;
  r.stdout = "ok\n";
  r.stderr = "";
  r.code = 0;
  r.duration_ms = 42;
  auto id = record::record_execution(paths, spec(record::Side::Head), r);
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(*id, "X-1");
  const Value rec = read_record(paths, "X-1");
  // Comparing vectors fixes the order of the keys as well as their set. An unset cwd keeps its key
  // with a null, whereas an unset repoCommand and the side that did not run get no key at all.
  EXPECT_EQ(keys_of(rec),
            (std::vector<std::string>{"id", "label", "argv", "command", "cwd", "side", "startedAt", "head"}));
  EXPECT_EQ(rec["command"], "npm run test:unit 'hello world'");
  EXPECT_TRUE(rec["cwd"].is_null());
  EXPECT_EQ(rec["side"], "head");
  EXPECT_EQ(keys_of(rec["head"]), (std::vector<std::string>{"exitCode", "stdout", "stderr", "durationMs"}));
  EXPECT_EQ(rec["head"]["exitCode"], 0);
  EXPECT_EQ(rec["head"]["durationMs"], 42);
  const std::string text = read_file(paths.execution("X-1"));
  // These 17 bytes span the opening brace, the whole id member and both line ends, so they pin the
  // two-space indentation and id as the first key.
  EXPECT_EQ(text.substr(0, 17), "{\n  \"id\": \"X-1\",\n");
  EXPECT_EQ(text.back(), '\n');
}

TEST(RecordExecution, TimedOutBaseRunWithRepositoryCommand) {
  TempDir dir;
  const RunPaths paths(dir.path());
  auto s = spec(record::Side::Base);
  s.cwd = "/work/base";
  s.repo_command = "npm run test:unit";
  // The exit code is left at its initial value, since a command that timed out has none to give.
  // The record then holds -1 beside the error text.
  ExecResult r;
  r.error = "timed out after 600 s";
  r.duration_ms = 600000;
  auto id = record::record_execution(paths, s, r);
  ASSERT_TRUE(id.ok());
  const Value rec = read_record(paths, *id);
  EXPECT_EQ(keys_of(rec), (std::vector<std::string>{"id", "label", "argv", "command", "cwd", "side", "startedAt",
                                                    "repoCommand", "base"}));
  EXPECT_FALSE(rec.contains("head"));
  EXPECT_EQ(rec["cwd"], "/work/base");
  EXPECT_EQ(rec["base"]["exitCode"], -1);
  EXPECT_EQ(rec["base"]["error"], "timed out after 600 s");
  // The full text is compared because a parsed value would hide indentation, escapes and the final
  // newline. Note that error comes last within the side's object, after durationMs.
  EXPECT_EQ(read_file(paths.execution(*id)),
            "{\n"
            "  \"id\": \"X-1\",\n"
            "  \"label\": \"tests\",\n"
            "  \"argv\": [\n"
            "    \"npm\",\n"
            "    \"run\",\n"
            "    \"test:unit\",\n"
            "    \"hello world\"\n"
            "  ],\n"
            "  \"command\": \"npm run test:unit 'hello world'\",\n"
            "  \"cwd\": \"/work/base\",\n"
            "  \"side\": \"base\",\n"
            "  \"startedAt\": \"2025-03-04T05:06:07.089Z\",\n"
            "  \"repoCommand\": \"npm run test:unit\",\n"
            "  \"base\": {\n"
            "    \"exitCode\": -1,\n"
            "    \"stdout\": \"\",\n"
            "    \"stderr\": \"\",\n"
            "    \"durationMs\": 600000,\n"
            "    \"error\": \"timed out after 600 s\"\n"
            "  }\n"
            "}\n");

  // The record reads back whole, and writes the same value again.
  auto back = vintrel_core::records::read<record::ExecutionRecord>(rec);
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(back->side, record::Side::Base);
  ASSERT_TRUE(back->base.has_value());
  EXPECT_EQ(back->base->duration_ms, 600000u);
  EXPECT_FALSE(back->head.has_value());
  EXPECT_EQ(vintrel_core::records::write(*back), rec);
}

TEST(RecordExecution, LongOutputsAreShortenedOnACharacterBoundary) {
  TempDir dir;
  const RunPaths paths(dir.path());
  struct Case {
    std::string out;
    bool truncated;
    std::string kept;
  };
  const std::string exact(20000, 'a');
  const std::string one_more(20001, 'b');
  // A euro sign (three bytes) straddling byte 20,000 is dropped whole.
  const std::string straddle = std::string(19998, 'c') + "\xE2\x82\xAC" + "tail";
  // 20,000 bytes is the longest output kept whole, and one byte more gets cut. In the third case
  // the euro sign begins after byte 19,998 and ends at byte 20,001, so the cut moves back to
  // 19,998. The notice is added on top of the kept bytes and gives the full size, here 19,998 + 3
  // + 4 = 20,005.
  const Case cases[] = {
      {exact, false, exact},
      {one_more, true, std::string(20000, 'b') + "\n\xE2\x80\xA6 [truncated, 20001 bytes total]"},
      {straddle, true,
       std::string(19998, 'c') + "\n\xE2\x80\xA6 [truncated, " + std::to_string(straddle.size()) + " bytes total]"},
  };
  for (const auto& c : cases) {
    ExecResult r;
    r.stdout = c.out;
    r.code = 1;
    auto id = record::record_execution(paths, spec(record::Side::Head), r);
    ASSERT_TRUE(id.ok());
    const Value rec = read_record(paths, *id);
    EXPECT_EQ(rec["head"]["stdout"], c.kept);
    EXPECT_EQ(rec["head"].contains("truncated"), c.truncated);
    // The cases share one folder and so get different ids, which is why the log's name is built
    // from the returned id. A log appears just when the record had to drop part of the output, and
    // it then holds the output in full.
    const fs::path log = dir / ("executions/" + *id + ".head.stdout.log");
    EXPECT_EQ(fs::exists(log), c.truncated);
    if (c.truncated) {
      EXPECT_EQ(read_file(log), c.out);
    }
    EXPECT_FALSE(fs::exists(dir / ("executions/" + *id + ".head.stderr.log")));
  }
}

// The log of an output keeps what the room left in the run's logs holds, cut on a character
// boundary, and says where it was cut.
TEST(RecordExecution, ALogKeepsWhatTheRunsLogsHaveRoomFor) {
  const std::uint64_t bound = record::kMaxLoggedOutput;
  const std::string euro = "\xE2\x82\xAC";
  const std::string mark_tail = " bytes: the logs of this run hold at most " + std::to_string(bound) + " bytes]\n";
  // logged is the number of bytes the run's logs already hold. With bound - 3 the three bytes of
  // abc just fit; with bound - 2 only ab does. In the euro case two bytes of room would end inside
  // the character, so one of the five bytes is kept. A count past the bound has to mean no room,
  // since an unsigned subtraction would wrap to a huge one. The mark itself is not charged against
  // the room.
  struct Case {
    std::string output;
    std::uint64_t logged;
    std::string kept;
  } cases[] = {
      {"abc", 0, "abc"},
      {"abc", bound - 3, "abc"},
      {"abc", bound - 2, "ab\n\xE2\x80\xA6 [log cut after 2 of 3" + mark_tail},
      {"a" + euro + "b", bound - 2, "a\n\xE2\x80\xA6 [log cut after 1 of 5" + mark_tail},
      {"abc", bound, "\n\xE2\x80\xA6 [log cut after 0 of 3" + mark_tail},
      {"abc", bound + 10, "\n\xE2\x80\xA6 [log cut after 0 of 3" + mark_tail},
  };
  for (const auto& c : cases) EXPECT_EQ(record::log_text(c.output, c.logged), c.kept) << c.logged;
}

// Ids go on above every execution file of the folder, whatever it holds: an empty claim, junk,
// a record numbered past the others.
TEST(RecordExecution, TheNextClaimGoesOnAboveEveryExecutionFile) {
  TempDir dir;
  const RunPaths paths(dir.path());
  ExecResult r;
  r.code = 0;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(record::record_execution(paths, spec(record::Side::Head), r).ok());
  // As text, X-10 sorts before X-9, so picking the last name would lead to X-10 being claimed
  // again. The highest number has to be found numerically, which gives 11.
  write_file(dir / "executions/X-10.json", "{\"id\":\"X-10\"}");
  write_file(dir / "executions/X-4.json", "");
  write_file(dir / "executions/X-5.json", "{\"id\":");
  write_file(dir / "executions/X-6.json", "[1]");
  write_file(dir / "executions/X-9.json", "{\"id\":\"X-9\"}");
  write_file(dir / "executions/X-1.head.stdout.log", "log");
  auto next = paths.claim_execution();
  ASSERT_TRUE(next.ok());
  EXPECT_EQ(*next, "X-11");
}
