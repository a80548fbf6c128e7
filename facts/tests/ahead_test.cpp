/*
 * Checks two ways of having a value ready: Ahead, which is handed a step and returns its result
 * from get(), and Lazy, a cache that is either given its value or works it out at the first read.
 * The case without threads runs in a forked child, so the limit set there leaves the other tests
 * alone, and the child answers through its exit status.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/tests/support/process.hpp"
#include "facts/ahead.hpp"

namespace {

using vintrel_facts::Ahead;

TEST(Ahead, ValueComesFromTheThreadOrHere) {
  std::vector<int> items{1, 2, 3};
  Ahead<std::size_t> counted([items] { return items.size(); });
  EXPECT_EQ(counted.get(), 3u);
}

TEST(Ahead, WorkRunsHereWithWhatItHoldsWhenNoThreadStarts) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Status 3 is kept for a child whose limit did not take hold, so the parent can tell a failed
    // setup from a wrong value (1) and from success (0).
    if (!vintrel_test::leave_no_room_for_threads()) ::_exit(3);
    const std::string text(64, 'x');
    Ahead<std::string> kept([text] { return text; });
    ::_exit(kept.get() == std::string(64, 'x') ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), 3) << "the child could still start threads";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the step ran without the values it was given";
}

// The caches of the collection context: what the build gives is what collectors read, and what
// none gave is worked out once however many threads ask at the same moment.
TEST(Lazy, GivenBeforeReadWinsElseTheFirstReaderWorksItOutOnce) {
  using vintrel_facts::Lazy;
  {
    Lazy<std::string> cache;
    cache.give("given");
    cache.give("given twice");
    int calls = 0;
    EXPECT_EQ(cache.get([&] {
      ++calls;
      return std::string("worked out");
    }),
              "given");
    EXPECT_EQ(calls, 0) << "a given value is not worked out again";
  }
  {
    Lazy<std::string> cache{std::string("before")};
    std::atomic<int> calls{0};
    std::vector<std::thread> readers;
    std::vector<std::string> seen(8);
    for (std::size_t i = 0; i < seen.size(); ++i)
      readers.emplace_back([&, i] {
        // Each reader writes its own element of a vector sized beforehand, so the results need no
        // lock.
        seen[i] = cache.get([&] {
          ++calls;
          return std::string("worked out");
        });
      });
    for (auto& t : readers) t.join();
    EXPECT_EQ(calls.load(), 1) << "the work runs once for all the readers";
    for (const auto& v : seen) EXPECT_EQ(v, "worked out");
    cache.give("too late");
    EXPECT_EQ(cache.get([] { return std::string("again"); }), "worked out") << "a value given after the first read";
  }
}

}  // namespace
