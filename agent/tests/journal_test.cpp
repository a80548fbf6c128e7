// Run events and locked journal lines.
#include "agent/journal.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "core/tests/support/json_values.hpp"
#include "core/tests/support/temp_repo.hpp"

namespace vintrel_agent::journal {
namespace {

using vintrel_core::json::Value;
using vintrel_test::keys_of;
using vintrel_test::parse_json;
using vintrel_test::TempDir;

// Checks the journal from record to file: event builds a record from a kind and its data,
// append_line adds a record to a file as one line, and log_event does both for the events.jsonl of
// a folder. The tests read the file back as raw bytes, so that line ends and torn lines are seen
// as they stand on disk.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(JournalEvent, DataFormsBecomeMembers) {
  struct Case {
    const char* data;
    std::vector<std::string> keys;
    const char* rest;  // the record without ts, compact
  };
  // An object's members are merged after `ts` and `kind` in their own order, and its own `ts` and
  // `kind` give way to the event's. Null adds nothing; other values, false included, go under
  // `data`.
  for (const Case& c : std::vector<Case>{
           {"null", {"ts", "kind"}, R"({"kind":"k"})"},
           {R"({"kind":"x","ts":"old","step":"s","at":1})",
            {"ts", "kind", "step", "at"},
            R"({"kind":"k","step":"s","at":1})"},
           {R"({"b":1,"a":2})", {"ts", "kind", "b", "a"}, R"({"kind":"k","b":1,"a":2})"},
           {R"([1,2])", {"ts", "kind", "data"}, R"({"kind":"k","data":[1,2]})"},
           {R"("text")", {"ts", "kind", "data"}, R"({"kind":"k","data":"text"})"},
           {"5", {"ts", "kind", "data"}, R"({"kind":"k","data":5})"},
           {"false", {"ts", "kind", "data"}, R"({"kind":"k","data":false})"},
       }) {
    Value e = event("k", parse_json(c.data));
    EXPECT_EQ(keys_of(e), c.keys) << c.data;
    // The time differs on each run, so only its shape is checked: `2026-01-01T00:00:00.000Z` has
    // 24 characters with the dot at index 19. It is then erased to compare the rest exactly.
    const std::string ts = e["ts"];
    EXPECT_EQ(ts.size(), 24u) << ts;
    EXPECT_EQ(ts[19], '.');
    EXPECT_EQ(ts.back(), 'Z');
    e.erase("ts");
    EXPECT_EQ(vintrel_core::json::to_compact(e), c.rest) << c.data;
  }
}

TEST(AppendLine, CreatesPrivateFoldersAndFileAndEndsATornLine) {
  TempDir dir;
  const auto path = dir / "a/b/events.jsonl";
  ASSERT_TRUE(append_line(path, parse_json(R"({"x":1})")).ok());
  EXPECT_EQ(slurp(path), "{\"x\":1}\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir / "a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((dir / "a/b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A writer that died midway left a fragment.
  { std::ofstream(path, std::ios::app) << "{\"cut"; }
  // The fragment has no line feed, so one must be written first, or the new record would be joined
  // to it and lost as well. The line feed inside "a\nb" is escaped and does not split the record.
  ASSERT_TRUE(append_line(path, parse_json(R"({"y":"a\nb"})")).ok());
  EXPECT_EQ(slurp(path), "{\"x\":1}\n{\"cut\n{\"y\":\"a\\nb\"}\n");
  // An empty existing file gets no leading line feed; its mode is left as it was.
  const auto empty = dir / "empty.jsonl";
  vintrel_test::write_file(empty, "");
  ::chmod(empty.c_str(), 0640);
  ASSERT_TRUE(append_line(empty, Value(3)).ok());
  EXPECT_EQ(slurp(empty), "3\n");
  ASSERT_EQ(::stat(empty.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(AppendLine, ConcurrentProcessesWriteWholeLines) {
  TempDir dir;
  const auto path = dir / "events.jsonl";
  // Long records give writers that did not exclude each other ample room to mix their bytes.
  const std::string big(50'000, 'z');
  std::vector<pid_t> kids;
  for (int k = 0; k < 4; ++k) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      // The child leaves by _exit, so it runs none of the destructors and exit handlers copied
      // from the test process, TempDir's among them.
      for (int i = 0; i < 25; ++i) (void)append_line(path, Value{{"k", k}, {"pad", big}});
      ::_exit(0);
    }
    kids.push_back(pid);
  }
  // Reading before each child has ended could find fewer than the 4 x 25 = 100 lines.
  for (pid_t p : kids) ::waitpid(p, nullptr, 0);
  std::istringstream in(slurp(path));
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    auto v = vintrel_core::json::parse(line);
    ASSERT_TRUE(v.ok()) << line.substr(0, 40);
    ++n;
  }
  EXPECT_EQ(n, 100);
}

TEST(LogEvent, AFailureIsTheAgentsText) {
  TempDir dir;
  vintrel_test::write_file(dir / "file", "x");
  // A regular file stands where the folder should be, so the path below it cannot be opened. The
  // error names only events.jsonl, not the full path.
  auto r = log_event(dir / "file", "progress", Value());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "events.jsonl: Not a directory");
  ASSERT_TRUE(log_event(dir.path(), "section", Value{{"section", "notes"}}).ok());
  EXPECT_NE(slurp(dir / "events.jsonl").find(R"("kind":"section","section":"notes"})"), std::string::npos);
}

}  // namespace
}  // namespace vintrel_agent::journal
