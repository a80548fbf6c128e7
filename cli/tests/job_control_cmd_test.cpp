// A `vintrel` run stopped by job control (Ctrl-Z at its terminal, SIGTSTP, SIGTTIN, SIGTTOU) stops
// the commands it started with it, whatever they did to leave its process group, and lets them go
// on with it (fg, SIGCONT); they still end with it. The test command of `facts --run-tests`
// starts a child, one of a session of its own and one that ignores SIGTERM, each found by a sleep
// of its own arguments.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cli/tests/change.hpp"
#include "core/tests/support/process.hpp"
#include "core/version.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using vintrel_cli::testing::Change;
using vintrel_test::read_proc_file;
using namespace std::chrono_literals;

// How long anything here may take before the test gives up on it: a bound on waiting, never a
// measure.
constexpr auto kBound = 60s;

// The state of process `pid` as /proc tells it ('T' when stopped), '?' once it is gone.
char state_of(pid_t pid) {
  const std::string stat = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

// The processes of this machine that sleep for one of the times of `mark` ("3001.<mark>" …),
// with their states.
std::map<pid_t, char> sleepers(const std::string& mark) {
  std::map<pid_t, char> out;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string cmdline = read_proc_file(it->path() / "cmdline");
    if (cmdline.rfind(std::string("sleep\0", 6), 0) != 0 || cmdline.find("." + mark + '\0') == std::string::npos)
      continue;
    const pid_t pid = static_cast<pid_t>(std::stoi(name));
    const char state = state_of(pid);
    if (state != '?' && state != 'Z') out[pid] = state;
  }
  return out;
}

// Whether every process of `found` is in the state `state` (and there are `count` of them).
bool all_in(const std::map<pid_t, char>& found, std::size_t count, char state) {
  if (found.size() != count) return false;
  for (const auto& [pid, s] : found)
    if (s != state) return false;
  return true;
}

std::string shown(const std::map<pid_t, char>& found) {
  std::string out;
  for (const auto& [pid, s] : found) out += std::to_string(pid) + ":" + s + " ";
  return out;
}

// The test command: three sleepers (its child, one in a session of its own, one that ignores
// SIGTERM), each sleeping for a time of `mark`, waited for.
constexpr std::size_t kSleepers = 3;
std::string test_script(const std::string& mark) {
  return "sleep 3001." + mark + " &\nsetsid sleep 3002." + mark + " &\nsh -c 'trap \"\" TERM; exec sleep 3003." + mark +
         "' &\nwait\n";
}

// A change whose test command is `test_script(mark)`.
void make_change(Change& fx, const std::string& mark) {
  fx.repo.write(".review/config.yml", "version: 1\nvintrel: \"" VINTREL_VERSION_TEXT
                                      "\"\ntests:\n  junit: ['reports/*.xml']\n  command: sh wait.sh\n");
  fx.repo.write("README.md", "hello\n");
  fx.commit_base();
  fx.repo.write("wait.sh", test_script(mark));
  fx.commit_head();
}

std::vector<std::string> facts_words(const Change& fx) {
  return {"facts",  "--run-tests", "--only",    "test-result",        "--repo", fx.repo.root().string(),
          "--base", fx.base_ref,   "--run-dir", fx.run_dir().string()};
}

std::string signal_name(int sig) { return sigabbrev_np(sig) ? std::string("SIG") + sigabbrev_np(sig) : "?"; }

// Each signal of job control sent to the run stops it with every process of its test command;
// SIGCONT lets them all go on; SIGTERM then ends them all with it.
TEST(JobControl, AStoppedRunStopsItsCommandsAndTheyGoOnWithIt) {
  int round = 0;
  for (const int sig : {SIGTSTP, SIGTTIN, SIGTTOU}) {
    SCOPED_TRACE(signal_name(sig));
    const std::string mark = std::to_string(::getpid()) + std::to_string(++round);
    Change fx;
    make_change(fx, mark);
    const auto words = facts_words(fx);
    std::vector<char*> argv{const_cast<char*>(VINTREL_BINARY)};
    for (const auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    const fs::path err = fx.data / "err";
    const pid_t run = ::fork();
    ASSERT_GE(run, 0);
    if (run == 0) {
      // A job of its own, as a shell starts one.
      (void)::setpgid(0, 0);
      const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
      if (e < 0 || null < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(e, 2) < 0) ::_exit(120);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::execve(argv[0], argv.data(), environ);
      ::_exit(121);
    }
    (void)::setpgid(run, run);
    ASSERT_TRUE(vintrel_test::eventually([&] { return sleepers(mark).size() == kSleepers; }, kBound))
        << shown(sleepers(mark)) << vintrel_test::read_file(err);
    ASSERT_EQ(::kill(run, sig), 0);
    EXPECT_TRUE(vintrel_test::eventually([&] { return state_of(run) == 'T'; }, kBound)) << state_of(run);
    EXPECT_TRUE(vintrel_test::eventually([&] { return all_in(sleepers(mark), kSleepers, 'T'); }, 10s))
        << "the command ran on while the run was stopped: " << shown(sleepers(mark));
    ASSERT_EQ(::kill(run, SIGCONT), 0);
    EXPECT_TRUE(vintrel_test::eventually([&] { return all_in(sleepers(mark), kSleepers, 'S'); }, kBound))
        << "the command did not go on with the run: " << shown(sleepers(mark));
    EXPECT_NE(state_of(run), 'T');
    ASSERT_EQ(::kill(run, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(run, &status, 0), run);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_TRUE(vintrel_test::eventually([&] { return sleepers(mark).empty(); }, kBound))
        << "still there once the run had ended: " << shown(sleepers(mark));
  }
}

// A terminal whose shell runs `vintrel` as its foreground job: Ctrl-Z stops the run with its
// command, `fg` lets them go on, Ctrl-C ends them all.
class Terminal {
 public:
  Terminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    const char* name = ::ptsname(master_);
    if (!name) return;
    const std::string slave = name;
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "TERM=", 5) != 0 && std::strncmp(*e, "PS1=", 4) != 0) envs.emplace_back(*e);
    envs.emplace_back("TERM=dumb");
    envs.emplace_back("PS1=$ ");
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    const char* argv[] = {"bash", "--norc", "--noprofile", "-i", nullptr};
    shell_ = ::fork();
    if (shell_ == 0) {
      // A session of its own whose controlling terminal is the pseudo-terminal.
      ::setsid();
      const int tty = ::open(slave.c_str(), O_RDWR);
      if (tty < 0 || ::dup2(tty, 0) < 0 || ::dup2(tty, 1) < 0 || ::dup2(tty, 2) < 0) ::_exit(120);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::execve("/bin/bash", const_cast<char* const*>(argv), envp.data());
      ::_exit(121);
    }
  }
  ~Terminal() {
    if (shell_ > 0) {
      ::kill(shell_, SIGKILL);
      ::waitpid(shell_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  bool ok() const { return master_ >= 0 && shell_ > 0; }
  pid_t shell() const { return shell_; }
  // Types `keys` at the terminal.
  void type(const std::string& keys) const {
    ASSERT_EQ(::write(master_, keys.data(), keys.size()), ssize_t(keys.size()));
  }
  // Reads what the terminal shows (so that its writers never wait), until `done()` holds or the
  // bound passes: whether it holds.
  template <class Done>
  bool until(Done done) {
    const auto end = std::chrono::steady_clock::now() + kBound;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 10) > 0) {
        char piece[4096];
        const ssize_t n = ::read(master_, piece, sizeof piece);
        if (n > 0) shown_.append(piece, static_cast<std::size_t>(n));
      }
    }
    return true;
  }
  const std::string& shown() const { return shown_; }

 private:
  int master_ = -1;
  pid_t shell_ = -1;
  std::string shown_;
};

// The one child of `parent`, -1 when it has none or more.
pid_t only_child(pid_t parent) {
  const std::string listed =
      read_proc_file("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
  if (listed.empty() || listed.find(' ') + 1 != listed.size()) return -1;
  return static_cast<pid_t>(std::stoi(listed));
}

TEST(JobControl, CtrlZAtTheTerminalStopsTheRunWithItsCommandAndFgLetsThemGoOn) {
  const std::string mark = std::to_string(::getpid()) + "9";
  Change fx;
  make_change(fx, mark);
  Terminal terminal;
  ASSERT_TRUE(terminal.ok());
  std::string line = VINTREL_BINARY;
  for (const auto& w : facts_words(fx)) line += " '" + w + "'";
  terminal.type(line + " 2> '" + (fx.data / "err").string() + "'\n");
  ASSERT_TRUE(terminal.until([&] { return sleepers(mark).size() == kSleepers; }))
      << terminal.shown() << vintrel_test::read_file(fx.data / "err");
  const pid_t run = only_child(terminal.shell());
  ASSERT_GT(run, 0);
  terminal.type("\x1a");
  EXPECT_TRUE(terminal.until([&] { return state_of(run) == 'T'; })) << terminal.shown();
  EXPECT_TRUE(terminal.until([&] { return all_in(sleepers(mark), kSleepers, 'T'); }))
      << "the command ran on while the run was stopped: " << shown(sleepers(mark));
  terminal.type("fg\n");
  EXPECT_TRUE(terminal.until([&] { return all_in(sleepers(mark), kSleepers, 'S') && state_of(run) != 'T'; }))
      << "the command did not go on with the run: " << shown(sleepers(mark)) << terminal.shown();
  terminal.type("\x03");
  EXPECT_TRUE(terminal.until([&] {
    const char s = state_of(run);
    return (s == '?' || s == 'Z') && sleepers(mark).empty();
  })) << "still there once Ctrl-C had ended the run: "
      << shown(sleepers(mark)) << terminal.shown();
  terminal.type("exit\n");
}

}  // namespace
