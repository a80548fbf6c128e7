#include "core/exec.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "core/tests/support/env_var.hpp"
#include "core/tests/support/process.hpp"
#include "core/tests/support/temp_repo.hpp"

using namespace vintrel_core::exec;
using vintrel_test::EnvVar;
using vintrel_test::ScriptMode;
using vintrel_test::TempDir;
using vintrel_test::wait_until_gone;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

ExecOptions opts(fs::path cwd = "/") {
  ExecOptions o;
  o.cwd = std::move(cwd);
  return o;
}

ExecResult sh(const std::string& script, const ExecOptions& o = opts()) { return run("sh", {"-c", script}, o); }

}  // namespace

TEST(Run, ExitCodesAndStreams) {
  struct Case {
    std::string script;
    int code;
    std::string out, err;
  };
  const Case cases[] = {
      {"exit 0", 0, "", ""},
      {"echo out; echo err >&2; exit 3", 3, "out\n", "err\n"},
      {"printf 'a\\nb'; exit 255", 255, "a\nb", ""},
      {"exit 256", 0, "", ""},
  };
  for (const auto& c : cases) {
    auto r = sh(c.script);
    EXPECT_FALSE(r.error) << c.script << ": " << *r.error;
    ASSERT_TRUE(r.code) << c.script;
    EXPECT_EQ(*r.code, c.code) << c.script;
    EXPECT_EQ(r.stdout, c.out) << c.script;
    EXPECT_EQ(r.stderr, c.err) << c.script;
    EXPECT_EQ(r.success(), c.code == 0);
    EXPECT_EQ(r.ending, Ending::Exited) << c.script;
  }
}

TEST(Run, KilledBySignalHasNoCode) {
  auto r = sh("kill -TERM $$");
  EXPECT_FALSE(r.error);
  EXPECT_FALSE(r.code);
  EXPECT_FALSE(r.success());
  EXPECT_EQ(r.ending, Ending::Exited);
  EXPECT_EQ(r.failure_reason("git"), "git exited with ?");
}

TEST(Run, ArgumentsAreNotShellText) {
  auto r = run("printf", {"%s|", "a b", "$(echo no)", "'q'", ";", ""}, opts());
  ASSERT_TRUE(r.success()) << r.failure_reason("printf");
  EXPECT_EQ(r.stdout, "a b|$(echo no)|'q'|;||");
}

TEST(Run, ArgumentWithNulIsRefusedNotCut) {
  auto r = run("printf", {"%s", std::string("HEAD\0junk", 9)}, opts());
  ASSERT_TRUE(r.error);
  EXPECT_EQ(*r.error, "cannot start printf: an argument holds a NUL byte");
  EXPECT_EQ(r.ending, Ending::NotStarted);
  EXPECT_TRUE(r.stdout.empty());
}

TEST(Run, WorkingFolderIsApplied) {
  TempDir t;
  auto r = run("pwd", {}, opts(t.path()));
  ASSERT_TRUE(r.success());
  EXPECT_EQ(r.stdout, fs::canonical(t.path()).native() + "\n");

  auto missing = run("pwd", {}, opts(t.path() / "nope"));
  ASSERT_TRUE(missing.error);
  EXPECT_EQ(missing.error->rfind("cannot start pwd: ", 0), 0u) << *missing.error;
  EXPECT_EQ(missing.ending, Ending::NotStarted);
  EXPECT_FALSE(missing.code);
}

TEST(Run, MissingProgram) {
  auto r = run("nosuch", {}, opts());
  ASSERT_TRUE(r.error);
  EXPECT_EQ(*r.error, "cannot start nosuch: No such file or directory");
  EXPECT_EQ(r.ending, Ending::NotStarted);
  EXPECT_FALSE(r.code);
  EXPECT_EQ(r.failure_reason("nosuch"), "nosuch: cannot start nosuch: No such file or directory");

  TempDir t;
  auto noexec = t.script("plain", "exit 0", ScriptMode::Plain);
  auto r2 = run(noexec.native(), {}, opts());
  ASSERT_TRUE(r2.error);
  EXPECT_EQ(*r2.error, "cannot start " + noexec.native() + ": Permission denied");
}

TEST(Run, PathSearchUsesAbsoluteEntriesOnly) {
  TempDir t;
  t.script("rel/mytool", "echo found");
  auto o = opts(t.path());
  o.clear_env = true;

  auto relative = run("mytool", {}, with_env(o, "PATH", "rel:./rel:"));
  ASSERT_TRUE(relative.error);
  EXPECT_EQ(*relative.error, "cannot start mytool: No such file or directory");

  auto absolute = run("mytool", {}, with_env(o, "PATH", "rel:" + (t.path() / "rel").native()));
  EXPECT_TRUE(absolute.success()) << absolute.failure_reason("mytool");
  EXPECT_EQ(absolute.stdout, "found\n");

  // A later PATH pair replaces an earlier one.
  auto later = run("mytool", {}, with_env(o, {{"PATH", "/nonexistent"}, {"PATH", (t.path() / "rel").native()}}));
  EXPECT_EQ(later.stdout, "found\n");
}

TEST(Run, StdinIsFedOrNull) {
  auto o = opts();
  std::string bytes("line\0with nul\n\xff end", 20);
  o.stdin = bytes;
  auto r = spawn_wait("cat", {}, o);
  ASSERT_FALSE(r.error);
  EXPECT_EQ(r.stdout, bytes);

  o.stdin = std::string();
  EXPECT_EQ(run("wc", {"-c"}, o).stdout, "0\n");

  o.stdin.reset();
  auto null_in = run("wc", {"-c"}, o);  // would hang on a terminal if not the null device
  EXPECT_EQ(null_in.stdout, "0\n");

  // Large input, echoed back in full while the reader threads drain.
  std::string big(8 << 20, 'x');
  o.stdin = big;
  auto echoed = spawn_wait("cat", {}, o);
  EXPECT_EQ(echoed.stdout.size(), big.size());

  // A child that never reads its input: the writer gets a broken pipe, the program lives on.
  auto ignored = run("true", {}, o);
  EXPECT_TRUE(ignored.success());
}

TEST(Run, OutputIsCappedAndDrained) {
  auto o = opts();
  o.max_output = 1000;
  auto over = spawn_wait("head", {"-c", "5000000", "/dev/zero"}, o);
  ASSERT_TRUE(over.code);
  EXPECT_EQ(*over.code, 0);
  EXPECT_EQ(over.stdout, std::string(1000, '\0') + "\n\u2026 [output cut at 1000 bytes]\n");

  auto exact = spawn_wait("head", {"-c", "1000", "/dev/zero"}, o);
  EXPECT_EQ(exact.stdout, std::string(1000, '\0'));

  auto err = sh("head -c 1001 /dev/zero | tr '\\0' e >&2", o);
  EXPECT_EQ(err.stderr, std::string(1000, 'e') + "\n\u2026 [output cut at 1000 bytes]\n");
  EXPECT_EQ(err.stdout, "");

  // Far more than the cap: the child is never blocked on a full pipe.
  o.max_output = 1 << 20;
  auto huge = spawn_wait("head", {"-c", "200000000", "/dev/zero"}, o);
  EXPECT_EQ(huge.code, 0);
  EXPECT_EQ(huge.stdout.size(), (1u << 20) + std::string("\n\u2026 [output cut at 1048576 bytes]\n").size());
}

TEST(Run, InvalidUtf8IsReplacedInText) {
  auto o = opts();
  auto r = run("printf", {"a\\377b\\342\\202c\\360\\237\\230\\200"}, o);
  EXPECT_EQ(r.stdout, "a\uFFFDb\uFFFDc\U0001F600");
  auto raw = spawn_wait("printf", {"a\\377b"}, o);
  EXPECT_EQ(raw.stdout,
            "a\xff"
            "b");
}

TEST(Run, EnvironmentIsSetInOrder) {
  auto o = opts();
  o.clear_env = true;
  o = with_env(o, {{"A", "1"}, {"B", "2"}, {"A", "3"}});
  auto r = run("/usr/bin/env", {}, o);
  EXPECT_EQ(r.stdout, "A=3\nB=2\n");

  EnvVar secret("VINTREL_TEST_SECRET", "hunter2");
  auto inherit = run("/usr/bin/env", {}, with_env(opts(), "EXTRA", "x"));
  EXPECT_NE(inherit.stdout.find("VINTREL_TEST_SECRET=hunter2\n"), std::string::npos);
  EXPECT_NE(inherit.stdout.find("EXTRA=x\n"), std::string::npos);
}

TEST(Run, ScrubbedEnvironmentKeepsOnlyTheAllowList) {
  EnvVar secret("GITHUB_TOKEN", "ghp_secret");
  EnvVar own("VINTREL_TOOL_BUF", "/x/buf");
  EnvVar lc_all("LC_ALL", "C");
  EnvVar lc_ctype("LC_CTYPE", "C.UTF-8");
  EnvVar lc("LC", "no");
  EnvVar lcx("LCX", "no");
  EnvVar home("HOME", "/home/someone");
  EnvVar venv("VIRTUAL_ENV", "/venv");
  EnvVar nuget("NUGET_FALLBACK_PACKAGES", "/nuget/fallback");
  EnvVar path("PATH", "/usr/bin:/bin");

  auto o = ExecOptions::scrub_env(with_env(opts(), "PATH", "/explicit/bin:/usr/bin:/bin"));
  EXPECT_TRUE(o.clear_env);
  auto r = run("/usr/bin/env", {}, o);
  ASSERT_TRUE(r.success()) << r.failure_reason("env");
  std::vector<std::string> lines;
  std::string_view rest = r.stdout;
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    lines.emplace_back(rest.substr(0, nl));
    rest.remove_prefix(nl + 1);
  }
  auto has = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) != lines.end(); };
  EXPECT_TRUE(has("PATH=/explicit/bin:/usr/bin:/bin"));
  EXPECT_FALSE(has("PATH=/usr/bin:/bin"));
  EXPECT_TRUE(has("HOME=/home/someone"));
  EXPECT_TRUE(has("VIRTUAL_ENV=/venv"));
  // The sandbox shows the folders of the toolchain variables: a tool must also be told of them.
  EXPECT_TRUE(has("NUGET_FALLBACK_PACKAGES=/nuget/fallback"));
  EXPECT_TRUE(has("LC_ALL=C"));
  EXPECT_TRUE(has("LC_CTYPE=C.UTF-8"));
  for (const auto& l : lines) {
    auto name = l.substr(0, l.find('='));
    bool allowed = name.rfind("LC_", 0) == 0 ||
                   std::find(env_allow_list().begin(), env_allow_list().end(), name) != env_allow_list().end();
    EXPECT_TRUE(allowed) << l;
  }
  for (const auto name : toolchain_env_names())
    EXPECT_NE(std::find(env_allow_list().begin(), env_allow_list().end(), name), env_allow_list().end())
        << name << " names a folder the sandbox shows but is not passed on";
}

TEST(Run, TimeoutKillsTheWholeGroup) {
  auto o = opts();
  o.process_group = true;
  o.timeout = 300ms;
  auto start = std::chrono::steady_clock::now();
  auto r = sh("sleep 30 & echo $!; sleep 30", o);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r.error);
  EXPECT_EQ(*r.error, "timed out after 300 ms");
  EXPECT_FALSE(r.code);
  EXPECT_LT(took, 5s);
  EXPECT_GE(r.duration_ms, 300u);
  EXPECT_EQ(r.failure_reason("tests"), "tests: timed out after 300 ms");
  ASSERT_FALSE(r.stdout.empty());
  pid_t grandchild = std::stoi(r.stdout);
  EXPECT_TRUE(wait_until_gone(grandchild, 2000ms)) << grandchild;
}

TEST(Run, TimeoutTextAndPrecedenceOverCancel) {
  auto o = opts();
  o.timeout = 1500ms;
  const auto slow = run("sleep", {"10"}, o);
  EXPECT_EQ(slow.error, "timed out after 1500 ms");
  EXPECT_EQ(slow.ending, Ending::TimedOut);

  o.timeout = 0ms;
  o.cancel = std::make_shared<std::atomic<bool>>(true);
  const auto both = run("sleep", {"10"}, o);
  EXPECT_EQ(both.error, "timed out after 0 ms");
  EXPECT_EQ(both.ending, Ending::TimedOut);
}

TEST(Run, CancelKillsTheChild) {
  auto o = opts();
  o.process_group = true;
  o.cancel = std::make_shared<std::atomic<bool>>(false);
  std::thread canceller([flag = o.cancel] {
    std::this_thread::sleep_for(200ms);
    flag->store(true, std::memory_order_release);
  });
  auto start = std::chrono::steady_clock::now();
  auto r = sh("sleep 30 & echo $!; wait", o);
  canceller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(r.error, "cancelled");
  EXPECT_EQ(r.ending, Ending::Cancelled);
  EXPECT_FALSE(r.code);
  ASSERT_FALSE(r.stdout.empty());
  EXPECT_TRUE(wait_until_gone(std::stoi(r.stdout), 2000ms));
}

TEST(Run, TimeoutWithoutGroupKillsTheChild) {
  auto o = opts();
  o.timeout = 200ms;
  // The child execs into sleep: killing the child alone ends it.
  auto r = sh("exec sleep 30", o);
  EXPECT_EQ(r.error, "timed out after 200 ms");
}

TEST(Run, GroupIsKilledAfterNormalExit) {
  auto o = opts();
  o.process_group = true;
  auto start = std::chrono::steady_clock::now();
  auto r = sh("sleep 30 & echo $!; echo done >&2", o);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  EXPECT_FALSE(r.error);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.stderr, "done\n");
  ASSERT_FALSE(r.stdout.empty());
  EXPECT_TRUE(wait_until_gone(std::stoi(r.stdout), 2000ms));
}

// A command's descendants that leave its process group (a new session, a double fork, nohup, a
// daemon, one that ignores SIGTERM) end with it, whether it ends by itself or is stopped: none
// runs once the run has returned, and none holds the command's output open past its end.
TEST(Run, DescendantsThatLeaveTheGroupEndWithTheCommand) {
  for (const bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "cancelled" : "ended by itself");
    TempDir dir;
    const std::string ready = (dir / "ready").string();
    ASSERT_EQ(::mkfifo(ready.c_str(), 0600), 0);
    auto o = opts();
    o.process_group = true;
    o.cancel = std::make_shared<std::atomic<bool>>(false);
    std::thread canceller;
    std::string script = vintrel_test::escapes(dir.path(), 301);
    if (stopped) {
      // Cancelled once every descendant is there, while the command still runs.
      script += "; echo up > '" + ready + "'; exec sleep 302";
      canceller = std::thread([flag = o.cancel, ready] {
        std::ifstream fifo(ready);
        std::string line;
        std::getline(fifo, line);
        flag->store(true, std::memory_order_release);
      });
    }
    const auto r = sh(script, o);
    if (canceller.joinable()) canceller.join();
    if (stopped) {
      EXPECT_EQ(r.ending, Ending::Cancelled) << r.error.value_or("");
    } else {
      EXPECT_TRUE(r.success()) << r.error.value_or("") << r.stderr;
    }
    EXPECT_EQ(r.stdout, "ran\n") << "the output held open by a descendant is lost";
    const auto left = vintrel_test::still_running(dir.path(), 301);
    EXPECT_TRUE(left.empty()) << "still running once the command had ended: " << ::testing::PrintToString(left);
  }
}

TEST(Run, WithoutGroupWaitsForDescendantsHoldingThePipe) {
  auto r = sh("(sleep 1; echo late) & echo early");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.stdout, "early\nlate\n");
  EXPECT_GE(r.duration_ms, 900u);
}

// A command of no group of its own whose time-out comes while what it started holds its output
// open, itself gone: the run ends at the time-out, says it timed out, keeps what came before and
// ends what held the output (the wait for it went on an hour past the time-out, until it ended).
TEST(Run, WithoutGroupTheTimeOutBoundsTheOutputHeldOpen) {
  for (const char* holds : {"sleep 21", "setsid sleep 22"}) {
    SCOPED_TRACE(holds);
    // As the runner's process does, this one takes the orphans below it.
    const vintrel_test::Subreaper reaper;
    ASSERT_TRUE(reaper.ok);
    TempDir t;
    auto o = opts();
    o.timeout = 1s;
    const fs::path told = t.path() / "pid";
    const auto r = sh(std::string(holds) + " & echo $! > '" + told.string() + "'; echo early", o);
    EXPECT_EQ(r.ending, Ending::TimedOut) << r.error.value_or("");
    EXPECT_EQ(r.error, "timed out after 1000 ms");
    EXPECT_EQ(r.stdout, "early\n");
    const pid_t holder = static_cast<pid_t>(std::stol(vintrel_test::read_file(told)));
    ASSERT_GT(holder, 1);
    const bool gone = wait_until_gone(holder, 10000ms);
    if (!gone) ::kill(holder, SIGKILL);
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    EXPECT_TRUE(gone) << "what held the output ran on";
  }
}

TEST(Run, DescriptorsDoNotLeakIntoChildren) {
  TempDir t;
  int leaked = ::open((t.path() / "f").c_str(), O_CREAT | O_WRONLY, 0600);  // no O_CLOEXEC
  ASSERT_GE(leaked, 3);
  auto r = sh("[ -e /proc/$$/fd/" + std::to_string(leaked) + " ] && echo open || echo closed");
  ::close(leaked);
  EXPECT_EQ(r.stdout, "closed\n");
  // The shell looks at its own descriptors without a pipeline, whose pipes it would hold itself
  // for a moment.
  auto fds = sh("for n in 0 1 2 $(seq 3 256); do [ -e /proc/$$/fd/$n ] && printf '%s ' $n; done");
  EXPECT_EQ(fds.stdout, "0 1 2 ");
}

TEST(Run, ChildGetsDefaultSignals) {
  // This program ignores SIGPIPE; a child must not inherit that.
  auto trapped = sh("kill -PIPE $$; echo survived");
  EXPECT_FALSE(trapped.code);
  EXPECT_EQ(trapped.stdout, "");
}

TEST(Run, ManyCallsAtOnce) {
  std::vector<std::thread> threads;
  std::vector<std::string> outs(16);
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([i, &outs] {
      auto o = opts();
      o.stdin = std::string(100000 + i, 'a' + i);
      o.process_group = (i % 2) == 0;
      auto r = run("sh", {"-c", "wc -c; echo $0", std::to_string(i)}, o);
      outs[i] = r.stdout;
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 16; ++i) EXPECT_EQ(outs[i], std::to_string(100000 + i) + "\n" + std::to_string(i) + "\n");
}

TEST(Run, CommandsStartWhileOtherThreadsComeAndGo) {
  // Threads that start and end hold the allocator's and the sanitizers' locks now and then: a
  // command started at such a moment, in a copy of this process, must not wait for one.
  std::atomic<bool> stop{false};
  std::vector<std::thread> churn;
  for (int i = 0; i < 4; ++i)
    churn.emplace_back([&stop] {
      while (!stop) std::thread([] {}).join();
    });
  std::atomic<int> done{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> starters;
  for (int i = 0; i < 4; ++i)
    starters.emplace_back([i, &done, &failed] {
      for (int k = 0; k < 100; ++k) {
        auto o = opts();
        o.process_group = (k + i) % 2 == 0;
        if (run("true", {}, o).code != 0) ++failed;
      }
      ++done;
    });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (done < 4 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (done < 4) {
    std::fprintf(stderr, "a command started beside threads that come and go did not come back in 60 s\n");
    std::_Exit(1);
  }
  stop = true;
  for (auto& t : churn) t.join();
  for (auto& t : starters) t.join();
  EXPECT_EQ(failed, 0) << "of 400 commands, these did not end well";
}

// Set while a test wants to know of a handler of fork's child that runs.
std::atomic<bool> g_fork_handler_armed{false};

TEST(Run, NoHandlerOfForksChildRunsInAStartedChild) {
  // fork() runs the handlers registered for its child (the thread pool's makes a new pool, which
  // allocates) in a copy of a process whose other threads may hold the lock they wait for (the
  // sanitizers' allocator): a start's child must run none. This one ends the child that runs it.
  static const int registered = ::pthread_atfork(nullptr, nullptr, [] {
    if (g_fork_handler_armed) ::_exit(86);
  });
  ASSERT_EQ(registered, 0);
  struct Case {
    const char* what;
    bool group;
    bool confined;
  };
  const Case cases[] = {
      {"a plain command", false, false},
      {"a command leading its process group (through its holder)", true, false},
      {"a confined command", false, true},
      {"a confined command leading its process group", true, true},
  };
  // The sandbox's trial starts its own children before any is watched.
  const bool confinable = sandbox_available();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.confined && !confinable) continue;
    TempDir t;
    auto o = opts(t.path());
    o.process_group = c.group;
    if (c.confined) {
      Sandbox box;
      box.writable = {t.path()};
      o.sandbox = box;
    }
    g_fork_handler_armed = true;
    const ExecResult r = sh("echo ran", o);
    g_fork_handler_armed = false;
    EXPECT_EQ(r.code, 0) << "a handler of fork's child ran in the child of the start (it ends it with 86): one "
                            "that waits for a lock another thread held would have hung the start\n"
                         << r.stderr;
    EXPECT_EQ(r.stdout, "ran\n");
  }
}

TEST(Run, ACommandWhoseStreamsGetNoThreadFailsInsteadOfLosingThem) {
  // Where no thread can start, the input would not be written and the output not read: the
  // run must fail, not end well with nothing read.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (!vintrel_test::leave_no_room_for_threads()) ::_exit(3);
    ExecOptions o = opts();
    o.stdin = std::string("hello\n");
    const auto fed = run("cat", {}, o);
    const auto plain = run("echo", {"hi"}, opts());
    const auto failed = [](const ExecResult& r) {
      return r.error && r.error->find("no thread could be started") != std::string::npos &&
             r.ending == Ending::NotStarted;
    };
    ::_exit(failed(fed) && failed(plain) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), 3) << "the child could still start threads";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(FailureReason, Texts) {
  auto result = [](std::optional<int> code, std::string out, std::string err) {
    ExecResult r;
    r.code = code;
    r.stdout = std::move(out);
    r.stderr = std::move(err);
    return r;
  };
  struct Case {
    ExecResult r;
    std::string want;
  };
  std::string long_line(450, 'x');
  const Case cases[] = {
      {result(1, "", ""), "git exited with 1"},
      {result(1, "from stdout\n", " \n\t\n"), "git exited with 1: from stdout"},
      {result(2, "ignored", "\n  \r\none\r\ntwo\n\nthree\nfour\n"), "git exited with 2: one | two | three"},
      {result(128, "", "  fatal: bad  \n"), "git exited with 128:   fatal: bad  "},
      {result(std::nullopt, "", ""), "git exited with ?"},
      {result(1, "", long_line), "git exited with 1: " + std::string(400, 'x') + "\u2026"},
      {result(1, "", std::string(400, 'x')), "git exited with 1: " + std::string(400, 'x')},
      // node's loader opens with where it stopped: the lines from the one naming the error.
      {result(1, "",
              "node:internal/modules/cjs/loader:1210\n  throw err;\n  ^\n\n"
              "Error: Cannot find module 'graphql'\nRequire stack:\n- /t/cli/index.js\n"
              "    at Module._resolveFilename (node:internal/modules/cjs/loader:1207:15)\n"),
       "git exited with 1: Error: Cannot find module 'graphql' | Require stack: | - /t/cli/index.js"},
      {result(1, "", "a\nb\nc\n    at x\nTypeError [ERR_X]: bad\n"), "git exited with 1: TypeError [ERR_X]: bad"},
      // An error among the first three lines keeps them as they are.
      {result(1, "", "warning: w\nerror: e\nnote: n\nfatal: f\n"),
       "git exited with 1: warning: w | error: e | note: n"},
      // Lines that only mention an error do not name it.
      {result(1, "", "a\nb\nc\nno Error here\nTheError is x\n"), "git exited with 1: a | b | c"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].r.failure_reason("git"), cases[i].want) << i;

  // Characters, not bytes, are counted.
  std::string e_acute;
  for (int i = 0; i < 450; ++i) e_acute += "\u00e9";
  auto clipped = result(1, "", e_acute).failure_reason("x");
  std::string want = "x exited with 1: ";
  for (int i = 0; i < 400; ++i) want += "\u00e9";
  EXPECT_EQ(clipped, want + "\u2026");

  ExecResult failed;
  failed.error = "cancelled";
  failed.stderr = "ignored";
  EXPECT_EQ(failed.failure_reason("npm test"), "npm test: cancelled");

  // The last lines: where a crash ends says why (pytest's conftest.py error closes its output).
  const Case last[] = {
      {result(4, "", ""), ""},
      {result(4, "from stdout\n", " \n"), "from stdout"},
      {result(4, "ignored", "ImportError while loading conftest\none\r\n\ntwo\nE   SyntaxError: bad\n"),
       "one | two | E   SyntaxError: bad"},
      {result(1, "", long_line), std::string(400, 'x') + "\u2026"},
  };
  for (std::size_t i = 0; i < std::size(last); ++i) EXPECT_EQ(last[i].r.last_lines(3), last[i].want) << i;
}
