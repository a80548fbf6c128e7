// The command's own threads keep to a few processors; the commands it starts, plain or confined,
// run on every processor it could run on before.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

#include "core/exec.hpp"
#include "core/tuning.hpp"
#include "core/tests/support/temp_repo.hpp"

namespace {

namespace exec = vintrel_core::exec;
namespace tuning = vintrel_core::tuning;
using vintrel_test::TempDir;

// The "Cpus_allowed_list" line a command prints of itself, run in `cwd`, confined when
// `confined` says so.
std::string allowed_of_child(const std::filesystem::path& cwd, bool confined) {
  exec::ExecOptions o;
  o.cwd = cwd;
  if (confined) {
    o.sandbox = exec::Sandbox{};
    o.sandbox->writable = {cwd};
  }
  const auto ran = exec::run("/bin/sh", {"-c", "grep '^Cpus_allowed_list' /proc/self/status"}, o);
  return ran.success() ? ran.stdout : ran.failure_reason("sh");
}

// Each case runs in a child of its own, which starts no thread before it is kept to its
// processors, and reports through its status: 0 when all holds, else the first step that failed.
TEST(Processors, TheCommandsStartedRunOnEveryProcessorTheProcessCould) {
  cpu_set_t before;
  ASSERT_EQ(::sched_getaffinity(0, sizeof before, &before), 0);
  const auto every = static_cast<std::size_t>(CPU_COUNT(&before));
  const TempDir dir;
  const std::string listed = allowed_of_child(dir.path(), false);
  ASSERT_EQ(listed.rfind("Cpus_allowed_list:", 0), 0u) << listed;
  const bool confined = exec::sandbox_available();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    tuning::keep_to_own_processors();
    cpu_set_t own;
    if (::sched_getaffinity(0, sizeof own, &own) != 0) ::_exit(10);
    if (static_cast<std::size_t>(CPU_COUNT(&own)) != std::min(every, tuning::kOwnProcessors)) ::_exit(11);
    // Only processors it could run on, the one it runs on among them.
    CPU_AND(&own, &own, &before);
    if (static_cast<std::size_t>(CPU_COUNT(&own)) != std::min(every, tuning::kOwnProcessors)) ::_exit(12);
    if ((tuning::child_processors() != nullptr) != (every > tuning::kOwnProcessors)) ::_exit(13);
    if (allowed_of_child(dir.path(), false) != listed) ::_exit(14);
    if (confined && allowed_of_child(dir.path(), true) != listed) ::_exit(15);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  const std::map<int, std::string> why = {
      {10, "its processors could not be read"},
      {11, "it runs on more processors than its own, or fewer"},
      {12, "it runs on a processor it could not run on"},
      {13, "the processors of its children are not told as they should be"},
      {14, "a plain command runs on fewer processors than the process could"},
      {15, "a confined command runs on fewer processors than the process could"},
  };
  const int code = WEXITSTATUS(status);
  EXPECT_EQ(code, 0) << (why.count(code) ? why.at(code) : "the child failed");
}

}  // namespace
