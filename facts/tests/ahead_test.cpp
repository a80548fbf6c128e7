#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "facts/collect/ahead.hpp"

namespace {

using vintrel_facts::collect::Ahead;

// The address space the process holds, in bytes; 0 when /proc does not tell.
unsigned long long address_space() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return 0;
  char line[256];
  unsigned long long kb = 0;
  while (std::fgets(line, sizeof line, f) != nullptr)
    if (std::strncmp(line, "VmSize:", 7) == 0) kb = std::strtoull(line + 7, nullptr, 10);
  std::fclose(f);
  return kb * 1024;
}

TEST(Ahead, ValueComesFromTheThreadOrHere) {
  std::vector<int> items{1, 2, 3};
  Ahead<std::size_t> counted([items] { return items.size(); });
  EXPECT_EQ(counted.get(), 3u);
}

TEST(Ahead, WorkRunsHereWithWhatItHoldsWhenNoThreadStarts) {
  // In a child whose address space has no room for a thread's stack, the step runs on the
  // calling thread and still has the values it was given.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const unsigned long long now = address_space();
    if (now == 0) ::_exit(3);
    const rlimit tight{now + (2u << 20), now + (2u << 20)};
    if (::setrlimit(RLIMIT_AS, &tight) != 0) ::_exit(3);
    std::string text(64, 'x');
    // Stacks of the parent's threads are kept for reuse: taken first, so that a new thread
    // needs room that is not there.
    bool full = false;
    for (int i = 0; i < 256 && !full; ++i) {
      try {
        std::thread([] { ::pause(); }).detach();
      } catch (const std::system_error&) {
        full = true;
      }
    }
    if (!full) ::_exit(3);
    Ahead<std::string> kept([text] { return text; });
    ::_exit(kept.get() == std::string(64, 'x') ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), 3) << "the child could not limit its address space";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the step ran without the values it was given";
}

}  // namespace
