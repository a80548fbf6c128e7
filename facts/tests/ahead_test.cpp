#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/tests/support/process.hpp"
#include "facts/collect/ahead.hpp"

namespace {

using vintrel_facts::collect::Ahead;

TEST(Ahead, ValueComesFromTheThreadOrHere) {
  std::vector<int> items{1, 2, 3};
  Ahead<std::size_t> counted([items] { return items.size(); });
  EXPECT_EQ(counted.get(), 3u);
}

TEST(Ahead, WorkRunsHereWithWhatItHoldsWhenNoThreadStarts) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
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

}  // namespace
