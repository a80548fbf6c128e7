// A process stopped by job control stops the commands it started, whatever their process group,
// and lets them go on with it; a command's time-out counts only the time it could run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "core/exec.hpp"
#include "core/lifetime.hpp"
#include "core/tests/support/process.hpp"
#include "core/tests/support/temp_repo.hpp"

namespace {

namespace fs = std::filesystem;
namespace exec = vintrel_core::exec;
namespace lifetime = vintrel_core::lifetime;
using vintrel_test::read_file;
using vintrel_test::TempDir;
using vintrel_test::write_file;
using namespace std::chrono_literals;

// How long anything here may take before the test gives up on it: a bound on waiting, never a
// measure.
constexpr auto kBound = 60s;

// The state of process `pid` as /proc tells it ('T' when stopped), '?' once it is gone.
char state_of(pid_t pid) {
  const std::string stat = vintrel_test::read_proc_file("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

// A command whose time-out is shorter than the stop of the process that runs it ends as it
// would have without the stop: stopped with that process (in its group or in a group of its
// own behind its holder, run to its end or with its streams open), it goes on with it, and only
// the time it could run counts towards its time-out.
TEST(JobControl, AStopLongerThanTheTimeOutIsNotCountedAndTheCommandStopsWithTheProcess) {
  struct Case {
    const char* what;
    bool group;
    bool streams;  // an `exec::Child`, else `exec::run`
  };
  const Case cases[] = {
      {"run in the process's group", false, false},
      {"run in a group of its own", true, false},
      {"with its streams open", false, true},
      {"with its streams open, in a group of its own", true, true},
  };
  constexpr auto kTimeOut = 3s;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir("vintrel-job-");
    write_file(dir / "wait.sh", "echo $$ > ready.tmp && mv ready.tmp ready\nwhile [ ! -e go ]; do sleep 0.02; done\n");
    int report[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    const pid_t runner = ::fork();
    ASSERT_GE(runner, 0);
    if (runner == 0) {
      // A job of its own, as a shell starts one: a stop of its group is not discarded.
      (void)::setpgid(0, 0);
      lifetime::take_charge();
      exec::ExecOptions o;
      o.cwd = dir.path();
      o.timeout = kTimeOut;
      o.process_group = c.group;
      std::string outcome;
      if (c.streams) {
        exec::Child child("sh", {(dir / "wait.sh").string()}, o, exec::ChildInput::Null);
        const auto b = child.finish(false);
        outcome = b.error.value_or("") + "|" + (b.code ? std::to_string(*b.code) : "none");
      } else {
        const auto r = exec::run("sh", {(dir / "wait.sh").string()}, o);
        outcome = r.error.value_or("") + "|" + (r.code ? std::to_string(*r.code) : "none");
      }
      (void)!::write(report[1], outcome.data(), outcome.size());
      lifetime::finish();
      ::_exit(0);
    }
    ::close(report[1]);
    ASSERT_TRUE(vintrel_test::eventually([&] { return fs::exists(dir / "ready"); }, kBound));
    const pid_t shell = std::stoi(read_file(dir / "ready"));
    ASSERT_EQ(::kill(runner, SIGTSTP), 0);
    EXPECT_TRUE(vintrel_test::eventually([&] { return state_of(runner) == 'T'; }, kBound))
        << "the process was not stopped by SIGTSTP";
    const bool stopped = vintrel_test::eventually([&] { return state_of(shell) == 'T'; }, 10s);
    EXPECT_TRUE(stopped) << "the command ran on while the process that started it was stopped: " << state_of(shell);
    // Stopped for longer than the time-out: that time is not the command's.
    std::this_thread::sleep_for(kTimeOut + 1s);
    ASSERT_EQ(::kill(runner, SIGCONT), 0);
    write_file(dir / "go", "");
    std::string outcome;
    char piece[512];
    for (ssize_t n; (n = ::read(report[0], piece, sizeof piece)) > 0;)
      outcome.append(piece, static_cast<std::size_t>(n));
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(runner, &status, 0), runner);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(outcome, "|0") << "the time the process was stopped counted towards the command's time-out";
    EXPECT_FALSE(vintrel_test::process_runs(shell));
  }
}

}  // namespace
