// A process stopped by job control stops the commands it started, whatever their process group,
// and lets them go on with it; a command's time-out counts only the time it could run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>
#include <sstream>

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

// A command that tells its shell's id in "ready", then waits for "go" beside it.
constexpr const char* kWaitScript =
    "echo $$ > ready.tmp && mv ready.tmp ready\nwhile [ ! -e go ]; do sleep 0.02; done\n";

// The state of process `pid` as /proc tells it ('T' when stopped), '?' once it is gone.
char state_of(pid_t pid) {
  const std::string stat = vintrel_test::read_proc_file("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

// Whether process `pid` is held stopped: stopped itself, or waiting uninterruptibly for a child of
// its vfork that was stopped before it could run its program (sh starts its commands so; a stop
// that comes in between leaves the shell there, 'D', until the child goes on).
bool held_stopped(pid_t pid) {
  const char state = state_of(pid);
  if (state == 'T') return true;
  if (state != 'D') return false;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string stat = vintrel_test::read_proc_file(it->path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 4 >= stat.size()) continue;
    if (stat[close + 2] == 'T' && std::atol(stat.c_str() + close + 4) == pid) return true;
  }
  return false;
}

// A command whose time-out is shorter than the stop of the process that runs it ends as it
// would have without the stop: stopped with that process (in its group or in a group of its
// own behind its holder, run to its end or with its streams open), it goes on with it, and only
// the time it could run counts towards its time-out. The cases run side by side, stopped
// together.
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
  constexpr std::size_t kCases = std::size(cases);
  constexpr auto kTimeOut = 5s;
  // Each case: its folder, the process that runs the command, the pipe it reports on, the
  // command's shell.
  struct Running {
    std::unique_ptr<TempDir> dir;
    pid_t runner = -1;
    int report = -1;
    pid_t shell = -1;
    // A case the test gave up on ends here (its keeper ends its command).
    ~Running() {
      if (report >= 0) ::close(report);
      if (runner <= 0) return;
      ::kill(runner, SIGKILL);
      ::waitpid(runner, nullptr, 0);
    }
  };
  Running running[kCases];
  for (std::size_t i = 0; i < kCases; ++i) {
    const Case& c = cases[i];
    running[i].dir = std::make_unique<TempDir>("vintrel-job-");
    const fs::path dir = running[i].dir->path();
    write_file(dir / "wait.sh", kWaitScript);
    int report[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    const pid_t runner = ::fork();
    ASSERT_GE(runner, 0);
    if (runner == 0) {
      // A job of its own, as a shell starts one: a stop of its group is not discarded.
      (void)::setpgid(0, 0);
      lifetime::take_charge();
      exec::ExecOptions o;
      o.cwd = dir;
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
    running[i].runner = runner;
    running[i].report = report[0];
  }
  for (std::size_t i = 0; i < kCases; ++i) {
    SCOPED_TRACE(cases[i].what);
    Running& r = running[i];
    const fs::path dir = r.dir->path();
    ASSERT_TRUE(vintrel_test::eventually([&] { return fs::exists(dir / "ready"); }, kBound));
    r.shell = std::stoi(read_file(dir / "ready"));
    ASSERT_EQ(::kill(r.runner, SIGTSTP), 0);
  }
  for (std::size_t i = 0; i < kCases; ++i) {
    SCOPED_TRACE(cases[i].what);
    const Running& r = running[i];
    EXPECT_TRUE(vintrel_test::eventually([&] { return state_of(r.runner) == 'T'; }, kBound))
        << "the process was not stopped by SIGTSTP";
    EXPECT_TRUE(vintrel_test::eventually([&] { return held_stopped(r.shell); }, 10s))
        << "the command ran on while the process that started it was stopped: " << state_of(r.shell) << [&] {
             std::string out;
             for (const auto& e : fs::directory_iterator("/proc")) {
               const std::string stat = vintrel_test::read_proc_file(e.path().string() + "/stat");
               const auto close = stat.rfind(')');
               if (close == std::string::npos) continue;
               std::istringstream in(stat.substr(close + 2));
               char st;
               int ppid;
               in >> st >> ppid;
               if (ppid == r.shell || ppid == r.runner || e.path().filename() == std::to_string(r.shell))
                 out += " [" + stat.substr(0, close + 1) + " " + st + " ppid " + std::to_string(ppid) + " wchan " +
                        vintrel_test::read_proc_file(e.path().string() + "/wchan") + "]";
             }
             return out;
           }();
  }
  // Stopped for longer than the time-out: that time is not the commands'.
  std::this_thread::sleep_for(kTimeOut + 1s);
  for (const Running& r : running) {
    ASSERT_EQ(::kill(r.runner, SIGCONT), 0);
    write_file(r.dir->path() / "go", "");
  }
  for (std::size_t i = 0; i < kCases; ++i) {
    SCOPED_TRACE(cases[i].what);
    Running& r = running[i];
    std::string outcome;
    char piece[512];
    for (ssize_t n; (n = ::read(r.report, piece, sizeof piece)) > 0;)
      outcome.append(piece, static_cast<std::size_t>(n));
    ::close(std::exchange(r.report, -1));
    int status = 0;
    const pid_t runner = std::exchange(r.runner, -1);
    ASSERT_EQ(::waitpid(runner, &status, 0), runner);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(outcome, "|0") << "the time the process was stopped counted towards the command's time-out";
    EXPECT_FALSE(vintrel_test::process_runs(r.shell));
  }
}

// The pipe a runner tells on that its child is started and about to be registered.
int g_registering = -1;

// A stop that comes while a child is started but not yet registered (the starting thread held
// there, as a loaded machine may hold it) stops that child too, once it is registered: it does
// not run on through the stop.
TEST(JobControl, AStopWhileACommandStartsStopsItToo) {
  TempDir dir("vintrel-job-start-");
  write_file(dir.path() / "wait.sh", kWaitScript);
  int told[2], report[2];
  ASSERT_EQ(::pipe2(told, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  const pid_t runner = ::fork();
  ASSERT_GE(runner, 0);
  if (runner == 0) {
    (void)::setpgid(0, 0);
    lifetime::take_charge();
    g_registering = told[1];
    lifetime::pauses.registering = [](pid_t) {
      (void)!::write(g_registering, "r", 1);
      timespec held{0, 400'000'000};
      (void)::nanosleep(&held, nullptr);
    };
    exec::ExecOptions o;
    o.cwd = dir.path();
    o.timeout = 60s;
    const auto r = exec::run("sh", {(dir.path() / "wait.sh").string()}, o);
    const std::string outcome = r.error.value_or("") + "|" + (r.code ? std::to_string(*r.code) : "none");
    (void)!::write(report[1], outcome.data(), outcome.size());
    lifetime::finish();
    ::_exit(0);
  }
  ::close(told[1]);
  ::close(report[1]);
  struct Ended {
    pid_t runner;
    int told, report;
    ~Ended() {
      ::close(told);
      ::close(report);
      ::kill(runner, SIGKILL);
      ::waitpid(runner, nullptr, 0);
    }
  } ended{runner, told[0], report[0]};
  char r = 0;
  ASSERT_EQ(::read(told[0], &r, 1), 1) << "the runner started no command";
  ASSERT_TRUE(vintrel_test::eventually([&] { return fs::exists(dir.path() / "ready"); }, kBound));
  const pid_t shell = std::stoi(read_file(dir.path() / "ready"));
  ASSERT_EQ(::kill(runner, SIGTSTP), 0);
  EXPECT_TRUE(vintrel_test::eventually([&] { return state_of(runner) == 'T'; }, kBound))
      << "the process was not stopped by SIGTSTP";
  EXPECT_TRUE(vintrel_test::eventually([&] { return held_stopped(shell); }, 10s))
      << "the command started as the stop came ran on through it: " << state_of(shell);
  ASSERT_EQ(::kill(runner, SIGCONT), 0);
  write_file(dir.path() / "go", "");
  std::string outcome;
  char piece[512];
  for (ssize_t n; (n = ::read(report[0], piece, sizeof piece)) > 0;) outcome.append(piece, static_cast<std::size_t>(n));
  EXPECT_EQ(outcome, "|0");
}

// A process stopped by job control, as a terminal stops its job (SIGTSTP to its group), stops what
// a command of no process group of its own started wherever it went: a child in the command's
// group, one in a session of its own, and the orphans of a double fork in either, fallen to the
// process. SIGCONT lets them all go on. Those out of the job's group ran on through the stop: the
// process stopped the command alone.
TEST(JobControl, AStopStopsWhatACommandWithoutAGroupStartedWhereverItWent) {
  struct Case {
    const char* what;
    const char* file;     // where the script writes its id
    const char* seconds;  // its argument, to tell it from a process given its id since
  };
  const Case cases[] = {
      {"a child in the command's group", "a", "311"},
      {"a child in a session of its own", "b", "312"},
      {"an orphan in the command's group", "c", "313"},
      {"an orphan in a session of its own", "d", "314"},
  };
  TempDir dir("vintrel-job-away-");
  // Their outputs are not the command's: its run ends with its shell.
  write_file(dir.path() / "away.sh",
             "sleep 311 </dev/null >/dev/null 2>&1 & echo $! > a\n"
             "setsid sleep 312 </dev/null >/dev/null 2>&1 & echo $! > b\n"
             "(sleep 313 </dev/null >/dev/null 2>&1 & echo $! > c)\n"
             "(setsid sleep 314 </dev/null >/dev/null 2>&1 & echo $! > d)\n" +
                 std::string(kWaitScript));
  const pid_t runner = ::fork();
  ASSERT_GE(runner, 0);
  if (runner == 0) {
    (void)::setpgid(0, 0);
    lifetime::take_charge();
    exec::ExecOptions o;
    o.cwd = dir.path();
    o.timeout = 120s;
    (void)exec::run("sh", {(dir.path() / "away.sh").string()}, o);
    lifetime::finish();
    ::_exit(0);
  }
  // What the test started and gave up on ends here: only the runner while it is this test's
  // child, and only the sleepers that are still the script's.
  std::vector<pid_t> away;
  const auto still_the_scripts = [&](std::size_t i) {
    return away[i] > 1 && vintrel_test::process_runs(away[i]) &&
           vintrel_test::read_proc_file("/proc/" + std::to_string(away[i]) + "/cmdline") ==
               std::string("sleep") + '\0' + cases[i].seconds + '\0';
  };
  struct Ended {
    pid_t runner;
    std::function<void()> away;
    ~Ended() {
      if (runner > 1) {
        ::kill(-runner, SIGCONT);
        ::kill(runner, SIGKILL);
        ::waitpid(runner, nullptr, 0);
      }
      away();
    }
  } ended{runner, [&] {
            for (std::size_t i = 0; i < away.size(); ++i)
              if (still_the_scripts(i)) ::kill(away[i], SIGKILL);
          }};
  ASSERT_TRUE(vintrel_test::eventually([&] { return fs::exists(dir.path() / "ready"); }, kBound));
  for (const auto& c : cases) away.push_back(std::stoi(read_file(dir.path() / c.file)));
  for (const pid_t pid : away) ASSERT_GT(pid, 1);
  ASSERT_EQ(::kill(-runner, SIGTSTP), 0);
  EXPECT_TRUE(vintrel_test::eventually([&] { return state_of(runner) == 'T'; }, kBound))
      << "the process was not stopped by SIGTSTP";
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_TRUE(vintrel_test::eventually([&] { return state_of(away[i]) == 'T'; }, 10s))
        << cases[i].what << " ran on while the process was stopped: " << state_of(away[i]);
  ASSERT_EQ(::kill(-runner, SIGCONT), 0);
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_TRUE(vintrel_test::eventually([&] { return state_of(away[i]) != 'T'; }, kBound))
        << cases[i].what << " stayed stopped once the process went on";
  write_file(dir.path() / "go", "");
  int status = 0;
  ASSERT_EQ(::waitpid(runner, &status, 0), runner);
  ended.runner = -1;
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_TRUE(vintrel_test::eventually([&] { return !vintrel_test::process_runs(away[i]); }, kBound))
        << cases[i].what << " outlived the process";
}

}  // namespace
