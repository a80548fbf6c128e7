// A child whose streams stay open: requests and answers in turn, output read piece by piece,
// its end and its failures.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/exec.hpp"
#include "core/exec/ahead.hpp"
#include "core/tests/support/process.hpp"
#include "core/tests/support/temp_repo.hpp"

using namespace vintrel_core::exec;
using namespace std::chrono_literals;

namespace {

ExecOptions opts() {
  ExecOptions o;
  o.cwd = "/";
  return o;
}

// Reads from `child` until `want` bytes came, writing `input` meanwhile.
std::string read_back(Child& child, std::string_view input, std::size_t want, Exchange& how) {
  std::string got;
  how = child.exchange(input, [&](std::string_view piece) {
    got.append(piece);
    return got.size() < want;
  });
  return got;
}

}  // namespace

// One process answers several requests in turn; input and output of a megabyte each pass at
// once without either side waiting on the other for ever.
TEST(Child, AnswersRequestsInTurn) {
  Child cat("cat", {}, opts(), ChildInput::Pipe);
  ASSERT_FALSE(cat.error()) << *cat.error();
  Exchange how{};
  EXPECT_EQ(read_back(cat, "one\n", 4, how), "one\n");
  EXPECT_EQ(how, Exchange::Stopped);
  EXPECT_EQ(read_back(cat, "two\n", 4, how), "two\n");
  const std::string big(1 << 20, 'x');
  EXPECT_EQ(read_back(cat, big, big.size(), how).size(), big.size());
  EXPECT_EQ(how, Exchange::Stopped);
  const auto end = cat.finish();
  EXPECT_FALSE(end.error);
  EXPECT_EQ(end.code, 0);
}

// An output larger than any pipe comes in pieces, to its end; standard error and the exit code
// are there once it finished.
TEST(Child, OutputInPiecesThenItsEnd) {
  Child sh("sh", {"-c", "head -c 300000 /dev/zero; echo oops >&2; exit 3"}, opts(), ChildInput::Null);
  std::size_t total = 0, pieces = 0;
  const auto how = sh.exchange({}, [&](std::string_view piece) {
    total += piece.size();
    ++pieces;
    return true;
  });
  EXPECT_EQ(how, Exchange::Ended);
  EXPECT_EQ(total, 300000u);
  EXPECT_GT(pieces, 1u);
  const auto end = sh.finish();
  EXPECT_EQ(end.code, 3);
  EXPECT_EQ(end.stderr, "oops\n");
  EXPECT_TRUE(end.stdout.empty());
}

// A reader that stops early, then the end: the child, still writing, is ended.
TEST(Child, StoppingEarlyEndsTheChild) {
  Child yes("yes", {}, opts(), ChildInput::Null);
  std::size_t total = 0;
  EXPECT_EQ(yes.exchange({},
                         [&](std::string_view piece) {
                           total += piece.size();
                           return total < 100000;
                         }),
            Exchange::Stopped);
  const auto t0 = std::chrono::steady_clock::now();
  const auto end = yes.finish(true);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  EXPECT_FALSE(end.code);  // killed: no exit code
}

TEST(Child, FailuresToStartAndTimeOuts) {
  Child missing("vintrel-no-such-program", {}, opts(), ChildInput::Pipe);
  ASSERT_TRUE(missing.error());
  EXPECT_EQ(missing.error()->rfind("cannot start vintrel-no-such-program: ", 0), 0u);
  EXPECT_EQ(missing.exchange("x", [](std::string_view) { return true; }), Exchange::Failed);
  const auto not_started = missing.finish();
  EXPECT_EQ(not_started.error, missing.error());
  EXPECT_EQ(not_started.ending, Ending::NotStarted);

  Child nul("sh", {std::string("-c\0x", 4)}, opts(), ChildInput::Null);
  ASSERT_TRUE(nul.error());
  EXPECT_EQ(*nul.error(), "cannot start sh: an argument holds a NUL byte");

  auto o = opts();
  o.timeout = 100ms;
  Child slow("sleep", {"5"}, o, ChildInput::Null);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(slow.exchange({}, [](std::string_view) { return true; }), Exchange::Failed);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
  ASSERT_TRUE(slow.error());
  EXPECT_EQ(*slow.error(), "timed out after 100 ms");
  const auto end = slow.finish();
  EXPECT_EQ(end.error, "timed out after 100 ms");
  EXPECT_EQ(end.ending, Ending::TimedOut);
  EXPECT_FALSE(end.code);
}

// A child that stops reading its input: what is left of it is dropped, no failure.
TEST(Child, InputTheChildDoesNotReadIsDropped) {
  Child head("head", {"-c", "3"}, opts(), ChildInput::Pipe);
  std::string got;
  const auto how = head.exchange(std::string(1 << 20, 'y'), [&](std::string_view piece) {
    got.append(piece);
    return true;
  });
  EXPECT_EQ(how, Exchange::Ended);
  EXPECT_EQ(got, "yyy");
  EXPECT_EQ(head.finish().code, 0);
}

// Children started beside the caller: several at once, each answers as a child started here
// would, a start that fails says why, and one never asked for is still ended.
// A child that leads its process group takes with it, once it has ended, the descendants that
// left its group (a new session, a double fork, nohup, a daemon, one that ignores SIGTERM): none
// runs once it is finished, and none holds its output open.
TEST(Child, DescendantsThatLeaveTheGroupEndWithIt) {
  vintrel_test::TempDir dir;
  auto o = opts();
  o.process_group = true;
  // A bound on the wait for the output's end, which one of them would hold open otherwise.
  o.timeout = 60s;
  Child child("sh", {"-c", vintrel_test::escapes(dir.path(), 307)}, o, ChildInput::Null);
  ASSERT_FALSE(child.error()) << *child.error();
  std::string out;
  EXPECT_EQ(child.exchange({},
                           [&](std::string_view piece) {
                             out.append(piece);
                             return true;
                           }),
            Exchange::Ended);
  EXPECT_EQ(out, "ran\n");
  const auto end = child.finish();
  EXPECT_FALSE(end.error) << *end.error;
  EXPECT_EQ(end.code, 0);
  const auto left = vintrel_test::still_running(dir.path(), 307);
  EXPECT_TRUE(left.empty()) << "still running once the child had ended: " << ::testing::PrintToString(left);
}

TEST(ChildAhead, StartsBesideTheCallerAndAnswersAsAChild) {
  std::vector<std::unique_ptr<ChildAhead>> started;
  for (int i = 0; i < 4; ++i)
    started.push_back(std::make_unique<ChildAhead>(
        "sh", std::vector<std::string>{"-c", "read x; echo \"$x " + std::to_string(i) + "\""}, opts(),
        ChildInput::Pipe));
  for (int i = 0; i < 4; ++i) {
    Child& c = started[i]->get();
    ASSERT_FALSE(c.error()) << *c.error();
    Exchange how{};
    const std::string want = "hello " + std::to_string(i) + "\n";
    EXPECT_EQ(read_back(c, "hello\n", want.size(), how), want);
    EXPECT_EQ(c.finish().code, 0);
  }

  ChildAhead missing("vintrel-no-such-program", {}, opts(), ChildInput::Null);
  ASSERT_TRUE(missing.get().error());
  EXPECT_EQ(missing.get().error()->rfind("cannot start vintrel-no-such-program: ", 0), 0u);

  const auto t0 = std::chrono::steady_clock::now();
  { ChildAhead unused("sleep", {"30"}, opts(), ChildInput::Null); }
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
}
