// What a `vintrel` command starts ends with it, however it ends: the review server's scenario
// commands when the server is ended by SIGTERM, SIGHUP, SIGINT or SIGKILL (and the worktree they
// wrote is put back by the next server); no orphan of its sandboxes left for the machine's first
// process; no worktree or temporary folder left by a `facts` run stopped while its module graph's
// worktree of base exists. The test takes the orphans of what it starts as its own children, so
// that what outlives a command is seen and waited for.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/exec.hpp"
#include "core/json.hpp"
#include "core/platform.hpp"
#include "core/tests/support/process.hpp"
#include "core/tests/support/temp_repo.hpp"
#include "core/tuning.hpp"
#include "core/version.hpp"
#include "facts/tests/support/analysis_tools.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using vintrel_core::json::Value;
using vintrel_test::read_file;
using vintrel_test::read_proc_file;
using vintrel_test::Subreaper;
using vintrel_test::TempDir;
using vintrel_test::TempRepo;
using vintrel_test::write_file;
using namespace std::chrono_literals;

// How long anything here may take before the test gives up on it: a bound on waiting, never a
// measure.
constexpr auto kBound = 120s;

int pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// The children of this process (their ids and whether each has ended), from /proc.
std::vector<std::pair<pid_t, bool>> children() {
  std::vector<std::pair<pid_t, bool>> out;
  const std::string self = std::to_string(::getpid());
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_proc_file(it->path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 4 >= stat.size()) continue;
    const std::string rest = stat.substr(close + 4);
    if (rest.substr(0, rest.find(' ')) != self) continue;
    out.emplace_back(static_cast<pid_t>(std::stoi(name)), stat[close + 2] == 'Z');
  }
  return out;
}

// What a process runs, for the messages.
std::string described(pid_t pid) {
  std::string cmdline = read_proc_file("/proc/" + std::to_string(pid) + "/cmdline");
  for (char& c : cmdline)
    if (c == '\0') c = ' ';
  return std::to_string(pid) + " (" + cmdline + ")";
}

// Waits, up to the bound, for every child of this process to end, reaping each: what was still
// running then (killed afterwards), and in `zombies` how many had ended unreaped when first seen.
std::vector<std::string> wait_for_children(std::size_t* zombies = nullptr) {
  const auto until = std::chrono::steady_clock::now() + kBound;
  std::vector<std::string> left;
  if (zombies) *zombies = 0;
  std::set<pid_t> seen;
  while (true) {
    const auto listed = children();
    std::vector<pollfd> alive;
    for (const auto& [pid, ended] : listed) {
      if (seen.insert(pid).second && ended && zombies) ++*zombies;
      if (ended) {
        ::waitpid(pid, nullptr, 0);
        continue;
      }
      const int fd = pidfd(pid);
      if (fd >= 0) alive.push_back({fd, POLLIN, 0});
    }
    if (alive.empty()) {
      if (listed.empty()) return left;
      continue;
    }
    const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    const int r = rest.count() > 0 ? ::poll(alive.data(), alive.size(), static_cast<int>(rest.count())) : 0;
    for (auto& p : alive) ::close(p.fd);
    if (r == 0) {
      for (const auto& [pid, ended] : children())
        if (!ended) {
          left.push_back(described(pid));
          ::kill(pid, SIGKILL);
          ::waitpid(pid, nullptr, 0);
        }
      return left;
    }
  }
}

// A `vintrel` process started with `args` in a process group of its own (as a shell starts a
// job), its standard input a pipe when `piped` (else the null device), its standard output a
// pipe, its error output a file, the test's environment with `env` set.
class Vintrel {
 public:
  Vintrel(const std::vector<std::string>& args, const fs::path& err, const std::map<std::string, std::string>& env,
          const fs::path& cwd, bool piped) {
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    if (piped && ::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) {
      const std::string entry(*e);
      const std::string name = entry.substr(0, entry.find('='));
      if (!env.count(name)) envs.push_back(entry);
    }
    for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
    std::vector<char*> argv{const_cast<char*>(VINTREL_BINARY)}, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      (void)::setpgid(0, 0);
      const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (e < 0 || null < 0 || ::dup2(piped ? in[0] : null, 0) < 0 || ::dup2(out[1], 1) < 0 || ::dup2(e, 2) < 0 ||
          ::chdir(cwd.c_str()) != 0)
        ::_exit(120);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(121);
    }
    // Set from both sides: a signal to the group sent at once finds it made.
    if (pid_ > 0) (void)::setpgid(pid_, pid_);
    if (piped) {
      ::close(in[0]);
      in_ = in[1];
    }
    ::close(out[1]);
    out_ = out[0];
  }
  ~Vintrel() {
    close_input();
    if (out_ >= 0) ::close(out_);
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Vintrel(const Vintrel&) = delete;
  Vintrel& operator=(const Vintrel&) = delete;

  pid_t pid() const { return pid_; }
  void send(const std::string& line) {
    const std::string all = line + "\n";
    ASSERT_EQ(::write(in_, all.data(), all.size()), static_cast<ssize_t>(all.size()));
  }
  // The next line of its output, none when it ended or the bound passed.
  std::optional<std::string> line() {
    while (true) {
      if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string l = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return l;
      }
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kBound).count())) <= 0) return std::nullopt;
      char piece[65536];
      const ssize_t n = ::read(out_, piece, sizeof piece);
      if (n <= 0) return std::nullopt;
      buffer_.append(piece, static_cast<std::size_t>(n));
    }
  }
  void close_input() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }
  // Closes the end of its output the test reads, as a client that is gone.
  void close_output() {
    if (out_ >= 0) ::close(out_);
    out_ = -1;
  }
  // Whether it ends within the bound.
  bool ends() const {
    const int fd = pidfd(pid_);
    pollfd p{fd, POLLIN, 0};
    const bool ended = fd >= 0 && ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kBound).count())) > 0;
    if (fd >= 0) ::close(fd);
    return ended;
  }
  // Its wait status.
  int wait() {
    int status = 0;
    if (::waitpid(pid_, &status, 0) == pid_) reaped_ = true;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  bool reaped_ = false;
  std::string buffer_;
};

// The MCP handshake and a call of `tool` with `arguments`, numbered `id`.
const char* kInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";
const char* kInitialized = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";
std::string call(int id, const std::string& tool, const std::string& arguments) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" + tool +
         R"(","arguments":)" + arguments + "}}";
}

// Waits, up to the bound, for a line on the FIFO `fifo` (opened here) while `server` runs; the
// line, or none when the server ended first or the bound passed.
std::optional<std::string> line_from(const fs::path& fifo, pid_t server) {
  const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  const int ended = pidfd(server);
  std::string got;
  const auto until = std::chrono::steady_clock::now() + kBound;
  std::optional<std::string> out;
  while (std::chrono::steady_clock::now() < until) {
    pollfd p[2] = {{fd, POLLIN, 0}, {ended, POLLIN, 0}};
    const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (::poll(p, 2, static_cast<int>(std::max<long long>(rest.count(), 1))) <= 0) break;
    if (p[0].revents & POLLIN) {
      char piece[256];
      const ssize_t n = ::read(fd, piece, sizeof piece);
      if (n > 0) got.append(piece, static_cast<std::size_t>(n));
      if (const auto nl = got.find('\n'); nl != std::string::npos) {
        out = got.substr(0, nl);
        break;
      }
      continue;
    }
    if (p[1].revents & POLLIN) break;
  }
  ::close(fd);
  if (ended >= 0) ::close(ended);
  return out;
}

// Kills the keeper of the `vintrel` process `pid`: its child named so.
void kill_keeper_of(pid_t pid) {
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string stat = read_proc_file(it->path() / "stat");
    if (stat.find("(vintrel-keeper) ") == std::string::npos) continue;
    const auto close = stat.rfind(')');
    const std::string rest = stat.substr(close + 4);
    if (rest.substr(0, rest.find(' ')) == std::to_string(pid))
      ::kill(std::stoi(it->path().filename().native()), SIGKILL);
  }
}

std::string signal_name(int sig) { return sigabbrev_np(sig) ? std::string("SIG") + sigabbrev_np(sig) : "?"; }

// A script that starts a process of its own session (which writes its id to "<$1>.pid"), then
// writes its own id to the FIFO $1 and sleeps.
constexpr const char* kEscaping =
    "setsid sh -c 'echo $$ > \"$0.pid\"; exec sleep 304' \"$1\" &\n"
    "while [ ! -s \"$1.pid\" ]; do sleep 0.01; done\n"
    "echo $$ > \"$1\"\n"
    "exec sleep 303\n";

// A review run over a repository whose head tree the server's scenarios may write in place.
struct ReviewServerRun {
  ReviewServerRun() {
    repo.write("a.txt", "a\n");
    repo.write("escaping.sh", kEscaping);
    repo.write(
        ".review/config.yml",
        "version: 1\nscenarios:\n"
        "  - id: hello\n    run: [echo, hello]\n"
        "  - id: endless\n    run: [sh, escaping.sh, " +
            (dir / "ready").string() +
            "]\n    sandbox: false\n    timeoutSec: 3600\n"
            "  - id: long\n"
            "    run: [sh, -c, \"echo x >> a.txt; echo y > made.txt; sleep 303 & echo $$ $! > \\\"$0\\\"; wait\", " +
            (dir / "ready").string() +
            "]\n"
            "    sandbox: false\n    timeoutSec: 60\n");
    base_commit = repo.commit("base");
    repo.write("a.txt", "a\nb\n");
    repo.commit("head");
    repo.git({"worktree", "add", "-q", "--detach", (dir / "base").string(), base_commit});
    fs::create_directories(dir / "run");
    write_file(dir / "run/settings.json", R"({"allowUnconfinedScenarios": true})");
    EXPECT_EQ(::mkfifo((dir / "ready").c_str(), 0666), 0);
    fs::permissions(dir / "ready", fs::perms(0666));
    fs::create_directories(dir / "tmp");
  }
  std::unique_ptr<Vintrel> server() {
    return std::make_unique<Vintrel>(
        std::vector<std::string>{"mcp", "--run", (dir / "run").string(), "--base", (dir / "base").string(), "--head",
                                 repo.root().string()},
        dir / "server.err",
        std::map<std::string, std::string>{
            {"TMPDIR", (dir / "tmp").string()}, {"HOME", dir.path().string()}, {"NO_COLOR", "1"}},
        repo.root(), true);
  }
  // The handshake with `server`, then a call of the scenario `id`: the line the scenario writes
  // on the FIFO once it runs; none when it does not start.
  std::optional<std::string> start_scenario(Vintrel& server, const std::string& id) {
    server.send(kInitialize);
    if (!server.line()) return std::nullopt;
    server.send(kInitialized);
    server.send(call(2, "scenario", R"({"id":")" + id + R"("})"));
    return line_from(dir / "ready", server.pid());
  }
  TempDir dir{"vintrel-lifetime-"};
  TempRepo repo;
  std::string base_commit;
};

// Every command the review server starts ends with it, however it ends: an unconfined scenario
// and its child end with the server (SIGKILL included: the keeper ends them), and the head tree
// it wrote in place is put back by the next server.
TEST(Lifetime, WhateverEndsTheServerItsCommandsEndWithIt) {
  const Subreaper reaper;
  ASSERT_TRUE(reaper.ok);
  for (const int sig : {SIGTERM, SIGHUP, SIGINT, SIGKILL}) {
    SCOPED_TRACE(signal_name(sig));
    ReviewServerRun run;
    {
      auto server = run.server();
      // The scenario's shell and its child are running, and it has written in the head tree.
      const auto started = run.start_scenario(*server, "long");
      ASSERT_TRUE(started) << "the scenario did not start: " << read_file(run.dir / "server.err");
      const auto space = started->find(' ');
      const pid_t shell = std::stoi(started->substr(0, space)), sleeper = std::stoi(started->substr(space + 1));
      // On the base side first: the head tree is the one the next test of this table writes in.
      ASSERT_EQ(::kill(server->pid(), sig), 0);
      const int status = server->wait();
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
      const auto left = wait_for_children();
      EXPECT_TRUE(left.empty()) << "still running once the server had ended: " << ::testing::PrintToString(left);
      EXPECT_FALSE(vintrel_test::process_runs(shell));
      EXPECT_FALSE(vintrel_test::process_runs(sleeper));
    }
    // The base worktree was clean before the scenario wrote in it: the next server puts it back.
    EXPECT_NE(run.repo.git({"-C", (run.dir / "base").string(), "status", "--porcelain"}), "")
        << "the scenario wrote in the base worktree before it told it ran";
    {
      auto next = run.server();
      next->close_input();
      (void)next->wait();
      EXPECT_TRUE(wait_for_children().empty());
    }
    const std::string status = run.repo.git({"-C", (run.dir / "base").string(), "status", "--porcelain"});
    EXPECT_EQ(status, "") << "the worktree the interrupted scenario wrote in is left as it wrote it";
    EXPECT_FALSE(fs::exists(run.dir / "run/scratch/base.restore"));
    std::vector<std::string> temporary;
    for (const auto& e : fs::directory_iterator(run.dir / "tmp")) temporary.push_back(e.path().filename());
    EXPECT_TRUE(temporary.empty()) << ::testing::PrintToString(temporary);
  }
}

// What the reviewer does in a worktree once a killed server's scenario had stopped writing there
// is theirs: the next server leaves that worktree as it is, and says so. An edit, a file moved
// in with the times it had (as mv and cp -p keep them), a file of the top folder removed; the
// server killed together with its keeper.
TEST(Lifetime, TheNextServerPutsBackNothingTheReviewerWroteSince) {
  const Subreaper reaper;
  ASSERT_TRUE(reaper.ok);
  struct Case {
    const char* what;
    // What the reviewer does in the worktree `tree`, with `dir` a folder of theirs beside it;
    // the file it checks is kept after the next server, and what that server's warning names.
    void (*does)(const fs::path& tree, const fs::path& dir);
    const char* kept;
    const char* named;
  };
  const Case cases[] = {
      {"an edit a minute later",
       [](const fs::path& tree, const fs::path&) {
         write_file(tree / "a.txt", "the reviewer's edit\n");
         const ::timespec a_minute_later{::time(nullptr) + 60, 0};
         const ::timespec times[2] = {a_minute_later, a_minute_later};
         ASSERT_EQ(::utimensat(AT_FDCWD, (tree / "a.txt").c_str(), times, 0), 0);
       },
       "a.txt", "written=a.txt"},
      {"a file moved in with its times kept",
       [](const fs::path& tree, const fs::path& dir) {
         write_file(dir / "notes.md", "the reviewer's notes\n");
         const ::timespec an_hour_ago{::time(nullptr) - 3600, 0};
         const ::timespec times[2] = {an_hour_ago, an_hour_ago};
         ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "notes.md").c_str(), times, 0), 0);
         fs::rename(dir / "notes.md", tree / "notes.md");
       },
       "notes.md", "written=notes.md"},
      {"a file of the top folder removed",
       [](const fs::path& tree, const fs::path&) { fs::remove(tree / "escaping.sh"); }, "made.txt", "written=."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReviewServerRun run;
    {
      auto server = run.server();
      ASSERT_TRUE(run.start_scenario(*server, "long")) << read_file(run.dir / "server.err");
      kill_keeper_of(server->pid());
      ASSERT_EQ(::kill(server->pid(), SIGKILL), 0);
      (void)server->wait();
      EXPECT_TRUE(wait_for_children().empty());
    }
    const fs::path note = run.dir / "run/scratch/base.restore";
    ASSERT_TRUE(fs::exists(note)) << "the scenario ran in the base worktree in place";
    ASSERT_TRUE(fs::exists(run.dir / "base/made.txt")) << "the scenario wrote there before it told it ran";
    // The reviewer comes once the time a killed run's last writes may take has passed: the note's
    // last touch and that slack, waited for by the clock (whatever the load, only later).
    struct stat touched {};
    ASSERT_EQ(::stat(note.c_str(), &touched), 0);
    const auto slack = std::chrono::duration_cast<std::chrono::seconds>(vintrel_core::tuning::kInPlaceNoteSlack);
    while (::time(nullptr) <= touched.st_mtim.tv_sec + slack.count() + 1) ::usleep(50'000);
    c.does(run.dir / "base", run.dir.path());
    const std::string kept = fs::exists(run.dir / "base" / c.kept) ? read_file(run.dir / "base" / c.kept) : "";
    ASSERT_NE(kept, "");
    {
      auto next = run.server();
      next->close_input();
      (void)next->wait();
      EXPECT_TRUE(wait_for_children().empty());
    }
    EXPECT_TRUE(fs::exists(run.dir / "base" / c.kept)) << c.kept << " was removed by the next server";
    if (fs::exists(run.dir / "base" / c.kept)) {
      EXPECT_EQ(read_file(run.dir / "base" / c.kept), kept) << c.kept << " was put back";
    }
    EXPECT_TRUE(fs::exists(run.dir / "base/made.txt")) << "a worktree written since is left whole";
    const std::string err = read_file(run.dir / "server.err");
    EXPECT_NE(err.find("not put back"), std::string::npos) << err;
    EXPECT_NE(err.find(c.named), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(note));
  }
}

// The state letter and the parent of process `pid`, as its /proc stat gives them.
std::pair<char, pid_t> state_and_parent(pid_t pid) {
  const std::string stat = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos || close + 4 >= stat.size()) return {'?', -1};
  return {stat[close + 2], static_cast<pid_t>(std::atol(stat.c_str() + close + 4))};
}

// A scenario's holder bears the server's command line: `pkill -9 -f 'vintrel mcp'` kills both at
// once, its keeper aside. The keeper then ends the scenario's process group itself.
TEST(Lifetime, AScenarioEndsWhenTheServerAndItsHolderAreKilledTogether) {
  const Subreaper reaper;
  ASSERT_TRUE(reaper.ok);
  ReviewServerRun run;
  auto server = run.server();
  const auto started = run.start_scenario(*server, "long");
  ASSERT_TRUE(started) << "the scenario did not start: " << read_file(run.dir / "server.err");
  const auto space = started->find(' ');
  const pid_t shell = std::stoi(started->substr(0, space)), sleeper = std::stoi(started->substr(space + 1));
  const pid_t holder = state_and_parent(shell).second;
  ASSERT_GT(holder, 0);
  ASSERT_NE(holder, server->pid()) << "the scenario runs below a holder of its own";
  // The holder is held still, so that it cannot act on its parent's end before it is killed; the
  // server first, which would let a stopped holder go on.
  for (const pid_t pid : {server->pid(), holder}) {
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    while (state_and_parent(pid).first != 'T') std::this_thread::yield();
  }
  ASSERT_EQ(::kill(server->pid(), SIGKILL), 0);
  (void)server->wait();
  ASSERT_EQ(::kill(holder, SIGKILL), 0);
  const auto left = wait_for_children();
  EXPECT_TRUE(left.empty()) << "still running once the server and its holder were killed: "
                            << ::testing::PrintToString(left);
  EXPECT_FALSE(vintrel_test::process_runs(shell));
  EXPECT_FALSE(vintrel_test::process_runs(sleeper));
}

// The process `pid` and its children that bear its name, as /proc tells them.
std::vector<pid_t> named_as(pid_t pid) {
  const std::string name = read_proc_file("/proc/" + std::to_string(pid) + "/comm");
  std::vector<pid_t> out{pid};
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().native();
    if (entry.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t child = std::stoi(entry);
    if (state_and_parent(child).second == pid && read_proc_file(it->path() / "comm") == name) out.push_back(child);
  }
  return out;
}

// An endless scenario under way on a review server, the test the subreaper of all it starts: the
// server, the scenario's shell and what the shell started in a session of its own, none of
// which may outlive the server's end.
struct EndlessScenario {
  EndlessScenario() : server(run.server()) {
    if (const auto started = run.start_scenario(*server, "endless")) {
      shell = std::stoi(*started);
      away = std::stoi(read_file(run.dir / "ready.pid"));
    }
  }
  bool started() const { return reaper.ok && shell > 0 && away > 0; }
  void expect_ended() const {
    EXPECT_FALSE(vintrel_test::process_runs(shell)) << "the scenario's shell runs on";
    EXPECT_FALSE(vintrel_test::process_runs(away)) << "what the scenario started in a session of its own runs on";
  }
  const Subreaper reaper;  // first made, last undone: what outlives the server comes to the test
  ReviewServerRun run;
  std::unique_ptr<Vintrel> server;
  pid_t shell = -1, away = -1;
};

// A server killed by its name (killall -9 vintrel, pkill -9 -x vintrel) while its scenario runs:
// every process of that name dies at once, and what the scenario started in a session of its
// own ends all the same.
TEST(Lifetime, AServerKilledByItsNameLeavesNothingOfItsScenarioRunning) {
  EndlessScenario on;
  ASSERT_TRUE(on.started()) << "the scenario did not start: " << read_file(on.run.dir / "server.err");
  auto& server = on.server;
  // All held still first, so that none acts on another's end before all are killed.
  const auto named = named_as(server->pid());
  for (const pid_t pid : named) ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  for (const pid_t pid : named) ASSERT_EQ(::kill(pid, SIGKILL), 0);
  (void)server->wait();
  const auto left = wait_for_children();
  EXPECT_TRUE(left.empty()) << "still running once every process named as the server was killed: "
                            << ::testing::PrintToString(left);
  on.expect_ended();
}

// How a `vintrel` process is ended: by the signal `sig`, its keeper killed first or not, sent
// to it alone or to its whole process group (a terminal's Ctrl-C, a runner that cancels a job).
struct Ending {
  int sig;
  bool keeper_too;
  bool group = false;
};
std::string ending_name(const Ending& e) {
  return signal_name(e.sig) + (e.group ? " to the process group" : "") + (e.keeper_too ? " and the keeper" : "");
}

// Ends `run` as `how` says, then waits for what outlives it (`wait_for_children`): what still ran.
std::vector<std::string> end_run(Vintrel& run, const Ending& how) {
  if (how.keeper_too) kill_keeper_of(run.pid());
  EXPECT_EQ(::kill(how.group ? -run.pid() : run.pid(), how.sig), 0);
  const int status = run.wait();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == how.sig) << status;
  return wait_for_children();
}

// `vintrel facts` of `repo` from `base` into `dir`/run for the collectors `only`, its temporary
// folder `dir`/tmp, its home and data folders in `dir`, with `env` besides.
std::unique_ptr<Vintrel> facts_command(const TempRepo& repo, const std::string& base, const TempDir& dir,
                                       const std::string& only, std::map<std::string, std::string> env = {}) {
  env.insert({{"TMPDIR", (dir / "tmp").string()},
              {"HOME", dir.path().string()},
              {"VINTREL_DATA_DIR", (dir / "data").string()}});
  return std::make_unique<Vintrel>(std::vector<std::string>{"facts", "--repo", repo.root().string(), "--base", base,
                                                            "--run-dir", (dir / "run").string(), "--only", only},
                                   dir / "facts.err", env, repo.root(), false);
}

// Each confined command's sandbox leaves nothing for the machine's first process to reap: its
// processes are the server's to reap, and none has reached this process when the server ends.
TEST(Lifetime, NoChildIsLeftForTheMachineToReap) {
  if (!vintrel_core::exec::sandbox_available())
    GTEST_SKIP() << "no sandbox here: " << vintrel_core::exec::sandbox_unavailable_reason().value_or("");
  const Subreaper reaper;
  ASSERT_TRUE(reaper.ok);
  ReviewServerRun run;
  auto server = run.server();
  server->send(kInitialize);
  ASSERT_TRUE(server->line()) << read_file(run.dir / "server.err");
  server->send(kInitialized);
  for (int i = 0; i < 40; ++i) {
    server->send(call(10 + i, "scenario", R"({"id":"hello"})"));
    const auto answer = server->line();
    ASSERT_TRUE(answer) << read_file(run.dir / "server.err");
    ASSERT_NE(answer->find(R"(\"enabled\":true)"), std::string::npos) << *answer;
  }
  server->close_input();
  const int status = server->wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << read_file(run.dir / "server.err");
  std::size_t zombies = 0;
  const auto left = wait_for_children(&zombies);
  EXPECT_EQ(zombies, 0u) << "processes of the sandboxes left for the machine to reap";
  EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left);
}

// A review server whose client is gone in the middle of a call (both its ends closed, as when
// it is killed) ends, and the call's scenario with it: neither waits for the scenario's
// time-out, and nothing the scenario started, in a session of its own or not, runs on.
TEST(Lifetime, AServerWhoseClientIsGoneEndsWithItsCommands) {
  EndlessScenario on;
  ASSERT_TRUE(on.started()) << "the scenario did not start: " << read_file(on.run.dir / "server.err");
  auto& server = on.server;
  server->close_input();
  server->close_output();
  EXPECT_TRUE(server->ends()) << "the server outlived its client, waiting for its scenario";
  const auto left = wait_for_children();
  EXPECT_TRUE(left.empty()) << "still running once the server had ended: " << ::testing::PrintToString(left);
  on.expect_ended();
}

// A review server whose client cancelled its call, then closed its input, owes no answer: it ends
// at once, not at the scenario's time-out (an hour), and nothing the scenario started runs on.
TEST(Lifetime, AServerWhoseCallsAreCancelledEndsWithTheirCommandsOnceItsInputEnds) {
  EndlessScenario on;
  ASSERT_TRUE(on.started()) << "the scenario did not start: " << read_file(on.run.dir / "server.err");
  auto& server = on.server;
  server->send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":2,"reason":"t"}})");
  server->close_input();
  EXPECT_TRUE(server->ends()) << "the server waited for the cancelled call's scenario";
  EXPECT_FALSE(server->line()) << "the cancelled call was answered";
  const auto left = wait_for_children();
  EXPECT_TRUE(left.empty()) << "still running once the server had ended: " << ::testing::PrintToString(left);
  on.expect_ended();
}

// A repository with a coverage provider run unconfined whose command starts a process of its own
// session, says so on a FIFO and sleeps.
struct EscapingProviderRun {
  EscapingProviderRun() {
    repo.write("src/a.js", "a\n");
    repo.write("tools/cover.sh", kEscaping);
    repo.write(".review/config.yml", "version: 1\nvintrel: \"" VINTREL_VERSION_TEXT
                                     "\"\ncollectors:\n  coverage:\n    format: lcov\n    files: [\"src/**\"]\n"
                                     "    command: [sh, \"{tree}/tools/cover.sh\", \"" +
                                         (dir / "ready").string() +
                                         "\"]\n    output: out/lcov.info\n    sandbox: false\n");
    base = repo.commit("base");
    repo.write("src/a.js", "b\n");
    repo.commit("head");
    EXPECT_EQ(::mkfifo((dir / "ready").c_str(), 0666), 0);
    fs::create_directories(dir / "tmp");
  }
  std::unique_ptr<Vintrel> facts() { return facts_command(repo, base, dir, "coverage"); }
  TempDir dir{"vintrel-lifetime-"};
  TempRepo repo;
  std::string base;
};

// The keeper of a `facts` run that runs no more (killed, its keeper too or not), or the run ended
// by a signal, ends what its provider's command started in a session of its own: nothing runs on.
// So does a SIGKILL or a SIGINT to the run's whole process group, which reaches the run and what
// shares its group, never the keeper nor the command's holder: the holder sees its parent's end.
// A run ended by SIGTERM writes no facts of the command its end killed (as failed, "No child
// processes").
TEST(Lifetime, WhatAProviderStartsInASessionOfItsOwnEndsWithTheRun) {
  const Subreaper reaper;
  ASSERT_TRUE(reaper.ok);
  for (const Ending c : {Ending{SIGKILL, false}, Ending{SIGKILL, true}, Ending{SIGTERM, false},
                         Ending{SIGKILL, false, true}, Ending{SIGKILL, true, true}, Ending{SIGINT, false, true}}) {
    SCOPED_TRACE(ending_name(c));
    EscapingProviderRun run;
    auto facts = run.facts();
    const auto started = line_from(run.dir / "ready", facts->pid());
    ASSERT_TRUE(started) << "the provider's command did not start: " << read_file(run.dir / "facts.err");
    const pid_t shell = std::stoi(*started);
    const pid_t away = std::stoi(read_file(run.dir / "ready.pid"));
    const auto left = end_run(*facts, c);
    EXPECT_TRUE(left.empty()) << "still running once the run had ended: " << ::testing::PrintToString(left);
    EXPECT_FALSE(vintrel_test::process_runs(shell));
    EXPECT_FALSE(vintrel_test::process_runs(away));
    EXPECT_FALSE(fs::exists(run.dir / "run/facts.json"))
        << "the interrupted run wrote facts: " << read_file(run.dir / "run/facts.json");
  }
}

// A git of the run (the first on the search path) that leaves a process of a session of its own
// behind it, its own child gone (a daemon's double fork), then stays: `view skeleton` killed by
// SIGKILL, by SIGKILL to its whole process group or ended by SIGTERM leaves nothing of it
// running. The keeper of a killed run knew only git, and the orphan that had fallen to the run ran
// on.
TEST(Lifetime, WhatTheRunsGitLeftBehindEndsWithTheRun) {
  const Subreaper reaper;
  ASSERT_TRUE(reaper.ok);
  std::string real_git;
  for (const auto folder : vintrel_core::platform::search_path_folders(std::getenv("PATH") ? std::getenv("PATH") : ""))
    if (real_git.empty() && ::access((fs::path(folder) / "git").c_str(), X_OK) == 0)
      real_git = (fs::path(folder) / "git").string();
  ASSERT_FALSE(real_git.empty()) << "no git on the search path";
  for (const Ending c : {Ending{SIGKILL, false}, Ending{SIGKILL, false, true}, Ending{SIGTERM, false}}) {
    SCOPED_TRACE(ending_name(c));
    TempDir dir{"vintrel-lifetime-"};
    TempRepo repo;
    repo.write("a.txt", "a\n");
    const std::string base = repo.commit("base");
    repo.write("a.txt", "b\n");
    repo.commit("head");
    const fs::path away = dir / "away";
    fs::create_directories(dir / "bin");
    fs::create_directories(dir / "tmp");
    write_file(dir / "bin/git", "#!/bin/sh\n[ -e '" + away.string() +
                                    "' ] || { (setsid sleep 316 </dev/null >/dev/null 2>&1 & echo $! > '" +
                                    away.string() + ".tmp'; mv '" + away.string() + ".tmp' '" + away.string() +
                                    "'); exec sleep 317; }\nexec '" + real_git + "' \"$@\"\n");
    fs::permissions(dir / "bin/git", fs::perms(0755));
    Vintrel skeleton(
        {"view", "skeleton", "--repo", repo.root().string(), "--base", base, "--run-dir", (dir / "run").string()},
        dir / "skeleton.err",
        {{"TMPDIR", (dir / "tmp").string()},
         {"HOME", dir.path().string()},
         {"VINTREL_DATA_DIR", (dir / "data").string()},
         {"PATH", (dir / "bin").string() + ":" + std::getenv("PATH")}},
        repo.root(), false);
    ASSERT_TRUE(vintrel_test::eventually([&] { return fs::exists(away); }, kBound))
        << "the run's git never ran: " << read_file(dir / "skeleton.err");
    const pid_t orphan = std::stoi(read_file(away));
    ASSERT_GT(orphan, 1);
    const auto left = end_run(skeleton, c);
    EXPECT_TRUE(left.empty()) << "still running once the run had ended: " << ::testing::PrintToString(left);
    EXPECT_FALSE(vintrel_test::process_runs(orphan)) << "what the run's git left behind outlived the run";
  }
}

// A JavaScript repository whose module graph makes a worktree of base, and a dependency-cruiser
// that, run in that worktree, says so on a FIFO and waits there.
struct GraphRun {
  explicit GraphRun(const fs::path& depcruise) {
    repo.write("package.json", R"({"name":"fixture","version":"1.0.0"})");
    repo.write("src/util.js", "export const twice = (n) => n * 2;\n");
    repo.write("src/app.js", "import { twice } from './util.js';\nexport const run = () => twice(1);\n");
    base = repo.commit("base");
    repo.write("src/app.js", "import { twice } from './util.js';\nexport const run = () => twice(2);\n");
    repo.commit("head");
    fs::create_directories(tools / "bin");
    fs::create_symlink(depcruise, tools / "bin/real-depcruise");
    EXPECT_EQ(::mkfifo((tools / "bin/ready").c_str(), 0666), 0);
    fs::permissions(tools / "bin/ready", fs::perms(0666));
    write_file(tools / "bin/depcruise",
               "#!/bin/sh\ncase \"$PWD\" in */vintrel-base-*) echo \"$PWD\" > \"" + (tools / "bin/ready").string() +
                   "\"; exec sleep 303;; esac\nexec \"$(dirname \"$0\")/real-depcruise\" \"$@\"\n");
    fs::permissions(tools / "bin/depcruise", fs::perms(0755));
    fs::permissions(tools.path(), fs::perms(0755));
    fs::create_directories(dir / "tmp");
    worktrees = repo.git({"worktree", "list", "--porcelain"});
  }
  std::unique_ptr<Vintrel> facts(bool with_tool) {
    std::map<std::string, std::string> env = {{"GIT_CONFIG_NOSYSTEM", "1"}, {"GIT_CONFIG_GLOBAL", "/dev/null"}};
    if (with_tool) env["VINTREL_TOOL_DEPENDENCY_CRUISER"] = (tools / "bin/depcruise").string();
    return facts_command(repo, base, dir, "module-graph", env);
  }
  std::vector<std::string> temporary() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir / "tmp")) out.push_back(e.path().filename());
    return out;
  }
  TempDir dir{"vintrel-lifetime-"};
  TempDir tools{"vintrel-lifetime-tools-"};
  TempRepo repo;
  std::string base;
  std::string worktrees;  // `git worktree list` before the run
};

// A `facts` run stopped while its module graph's worktree of base exists leaves no worktree and
// no temporary folder: removed by the run itself on SIGTERM, SIGINT and SIGHUP, by its keeper on
// SIGKILL, and by the next run when the keeper was killed too.
TEST(Lifetime, AnInterruptedFactsRunLeavesNoWorktree) {
  VINTREL_NEED_TOOL(depcruise, "depcruise");
  const Subreaper reaper;
  ASSERT_TRUE(reaper.ok);
  for (const Ending c : {Ending{SIGTERM, false}, Ending{SIGINT, false}, Ending{SIGHUP, false}, Ending{SIGKILL, false},
                         Ending{SIGKILL, true}}) {
    SCOPED_TRACE(ending_name(c));
    GraphRun run(depcruise);
    auto facts = run.facts(true);
    const auto at = line_from(run.tools / "bin/ready", facts->pid());
    ASSERT_TRUE(at) << "dependency-cruiser never ran on base: " << read_file(run.dir / "facts.err");
    EXPECT_NE(run.repo.git({"worktree", "list", "--porcelain"}), run.worktrees) << "the worktree of base exists";
    const auto left = end_run(*facts, c);
    EXPECT_TRUE(left.empty()) << "still running once the run had ended: " << ::testing::PrintToString(left);
    if (c.keeper_too) {
      // The next run, which makes no worktree of its own, takes back what this one left.
      auto next = run.facts(false);
      (void)next->wait();
      EXPECT_TRUE(wait_for_children().empty());
    }
    EXPECT_EQ(run.repo.git({"worktree", "list", "--porcelain"}), run.worktrees);
    EXPECT_TRUE(run.temporary().empty()) << ::testing::PrintToString(run.temporary());
  }
}

}  // namespace

namespace {

// A GitHub repository whose head has a finished run of the workflow "tests" with one artifact,
// and a `gh` first on PATH whose download of it writes the archive's first bytes, says so on a
// FIFO and hangs there.
struct HangingDownloadRun {
  HangingDownloadRun() {
    repo.git({"remote", "add", "origin", "git@github.com:o/r.git"});
    repo.write(".review/config.yml",
               "version: 1\nvintrel: \"" VINTREL_VERSION_TEXT "\"\ntests:\n  source: ci\n  ciJobs: [tests]\n");
    repo.write("a.txt", "a\n");
    base = repo.commit("base");
    repo.write("a.txt", "b\n");
    repo.commit("head");
    fs::create_directories(dir / "bin");
    write_file(dir / "bin/gh",
               "#!/bin/sh\ncase \"$1 $2\" in\n"
               "  'run list') echo '[{\"databaseId\": 11, \"status\": \"completed\", \"workflowName\": \"tests\"}]';;\n"
               "  'api repos/o/r/actions/runs/11/artifacts?per_page=100') echo '{\"artifacts\": [{\"id\": 5, "
               "\"name\": \"junit\"}]}';;\n"
               "  'api repos/o/r/actions/artifacts/5/zip') printf 'PK\\003\\004'; echo $$ > \"" +
                   (dir / "ready").string() + "\"; exec sleep 303;;\n  *) exit 1;;\nesac\n");
    fs::permissions(dir / "bin/gh", fs::perms(0755));
    EXPECT_EQ(::mkfifo((dir / "ready").c_str(), 0666), 0);
    fs::create_directories(dir / "tmp");
  }
  std::unique_ptr<Vintrel> facts() {
    return facts_command(repo, base, dir, "zone", {{"PATH", (dir / "bin").string() + ":/usr/bin:/bin"}});
  }
  // What the run left in its temporary folder of the download.
  std::vector<std::string> downloads_left() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir / "tmp"))
      if (e.path().filename().native().starts_with("vintrel-artifact-")) out.push_back(e.path().string());
    return out;
  }
  TempDir dir{"vintrel-lifetime-"};
  TempRepo repo;
  std::string base;
};

}  // namespace

// A `facts` run ended while the forge tool downloads an artifact archive leaves neither the tool
// nor the archive's temporary file (up to a gigabyte, left in the temporary folder by each end
// before): the run removes it on SIGTERM, SIGINT and SIGHUP, its keeper on SIGKILL.
TEST(Lifetime, AFactsRunEndedDuringADownloadLeavesNoArchive) {
  const Subreaper reaper;
  ASSERT_TRUE(reaper.ok);
  for (const Ending c : {Ending{SIGTERM, false}, Ending{SIGINT, false}, Ending{SIGHUP, false}, Ending{SIGKILL, false},
                         Ending{SIGINT, false, true}}) {
    SCOPED_TRACE(ending_name(c));
    HangingDownloadRun run;
    auto facts = run.facts();
    const auto started = line_from(run.dir / "ready", facts->pid());
    ASSERT_TRUE(started) << "the download did not start: " << read_file(run.dir / "facts.err");
    ASSERT_FALSE(run.downloads_left().empty()) << "no temporary file of the download to look for";
    const auto left = end_run(*facts, c);
    EXPECT_TRUE(left.empty()) << "still running once the run had ended: " << ::testing::PrintToString(left);
    EXPECT_FALSE(vintrel_test::process_runs(std::stoi(*started)));
    EXPECT_EQ(run.downloads_left(), std::vector<std::string>{}) << "the archive's temporary file was left";
  }
}

// A repository whose test command, run unconfined, starts a process of its own session (which
// writes its id to "<ready>.pid"), signals the holder between it and the run with `sig` (its
// parent, which it may signal: it runs as the same user), writes its own id to the FIFO `ready`,
// then does `after`.
struct HolderTouchingRun {
  HolderTouchingRun(const std::string& sig, const std::string& after) {
    repo.write("src/a.js", "a\n");
    repo.write("tools/test.sh",
               "setsid sh -c 'echo $$ > \"$0.pid\"; exec sleep 304' \"$1\" &\n"
               "while [ ! -s \"$1.pid\" ]; do sleep 0.01; done\n"
               "kill -" +
                   sig +
                   " $PPID\n"
                   "echo $$ > \"$1\"\n" +
                   after + "\n");
    repo.write(".review/config.yml", "version: 1\nvintrel: \"" VINTREL_VERSION_TEXT
                                     "\"\ntests:\n  junit: ['reports/*.xml']\n  command: \"sh tools/test.sh " +
                                         (dir / "ready").string() + "\"\n  sandbox: false\n");
    base = repo.commit("base");
    repo.write("src/a.js", "b\n");
    repo.commit("head");
    EXPECT_EQ(::mkfifo((dir / "ready").c_str(), 0666), 0);
    fs::create_directories(dir / "tmp");
  }
  std::unique_ptr<Vintrel> facts() {
    return std::make_unique<Vintrel>(
        std::vector<std::string>{"facts", "--repo", repo.root().string(), "--base", base, "--run-dir",
                                 (dir / "run").string(), "--run-tests", "--only", "test-result"},
        dir / "facts.err",
        std::map<std::string, std::string>{{"TMPDIR", (dir / "tmp").string()},
                                           {"HOME", dir.path().string()},
                                           {"VINTREL_DATA_DIR", (dir / "data").string()}},
        repo.root(), false);
  }
  TempDir dir{"vintrel-lifetime-"};
  TempRepo repo;
  std::string base;
};

// A test command that stops its holder (SIGSTOP, which no process can refuse) leaves a holder
// that sees neither its program's end nor the SIGTERM that tells it to end: the run goes on with
// it all the same. Whether the command then ends by itself (the run ends at once, not at the
// tests' time-out of an hour), the run is ended by SIGTERM (its end does not wait on the stopped
// holder for ever) or killed (its keeper ends the holder's tree), nothing the command started
// runs on.
TEST(Lifetime, AHolderItsCommandStoppedStillEndsItsTree) {
  const Subreaper reaper;
  ASSERT_TRUE(reaper.ok);
  struct Case {
    const char* name;
    const char* after;  // what the command does once it has said it runs
    int sig;            // the signal that ends the run, 0 for none
  } cases[] = {
      {"the command ends by itself", "exit 0", 0},
      {"the run is ended by SIGTERM", "exec sleep 303", SIGTERM},
      {"the run is killed", "exec sleep 303", SIGKILL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HolderTouchingRun run("STOP", c.after);
    auto facts = run.facts();
    const auto started = line_from(run.dir / "ready", facts->pid());
    ASSERT_TRUE(started) << "the test command did not start: " << read_file(run.dir / "facts.err");
    const pid_t away = std::stoi(read_file(run.dir / "ready.pid"));
    // Sent once the holder was stopped.
    if (c.sig != 0) {
      ASSERT_EQ(::kill(facts->pid(), c.sig), 0);
    }
    const bool ended = facts->ends();
    EXPECT_TRUE(ended) << "the run waited on the holder its command stopped";
    if (!ended) ::kill(facts->pid(), SIGKILL);
    const int status = facts->wait();
    if (ended && c.sig != 0) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << status;
    }
    const auto left = wait_for_children();
    EXPECT_TRUE(left.empty()) << "still running once the run had ended: " << ::testing::PrintToString(left);
    EXPECT_FALSE(vintrel_test::process_runs(away));
  }
}

// A test command that kills its holder (SIGKILL) leaves what it started in a session of its own to
// the run: the run ends it at once, not once the run itself ends (nor never, were the run killed
// meanwhile), so that it holds the command's output no longer and the output is not lost.
TEST(Lifetime, WhatACommandThatKilledItsHolderStartedEndsAtOnce) {
  const Subreaper reaper;
  ASSERT_TRUE(reaper.ok);
  HolderTouchingRun run("KILL", "exec sleep 303");
  auto facts = run.facts();
  const auto started = line_from(run.dir / "ready", facts->pid());
  ASSERT_TRUE(started) << "the test command did not start: " << read_file(run.dir / "facts.err");
  const pid_t away = std::stoi(read_file(run.dir / "ready.pid"));
  const bool ended = facts->ends();
  EXPECT_TRUE(ended) << "the run outlived its command";
  if (!ended) ::kill(facts->pid(), SIGKILL);
  const int status = facts->wait();
  EXPECT_TRUE(WIFEXITED(status)) << status;
  const std::string facts_json = read_file(run.dir / "run/facts.json");
  EXPECT_EQ(facts_json.find("output lost"), std::string::npos)
      << "what the command started in a session of its own ran on with its output once the holder was gone:\n"
      << facts_json;
  EXPECT_NE(facts_json.find("exited with no status"), std::string::npos) << facts_json;
  const auto left = wait_for_children();
  EXPECT_TRUE(left.empty()) << "still running once the run had ended: " << ::testing::PrintToString(left);
  EXPECT_FALSE(vintrel_test::process_runs(away));
}
