// What a run holds, read back from its records, and what an ended run left removed by the next:
// its worktrees (tree and administrative folder) and its folders, never what a live run holds nor
// what is not vintrel's.
#include "core/lifetime.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/file.hpp"
#include "core/exec.hpp"
#include "core/git.hpp"
#include "core/lifetime/detail.hpp"
#include "core/parallel.hpp"
#include "core/text.hpp"
#include "core/tests/support/process.hpp"
#include "core/tests/support/temp_repo.hpp"

namespace {

namespace fs = std::filesystem;
namespace lifetime = vintrel_core::lifetime;
using vintrel_test::read_file;
using vintrel_test::TempDir;
using vintrel_test::TempRepo;
using vintrel_test::write_file;

// A script that starts `starts` in the background and writes its pid to `told` (whole once there):
// as the shell's own child, the shell waiting for it, or (`orphan`) from a subshell the shell has
// reaped by then, which leaves it to whoever reaps orphans, the shell sleeping on.
std::string telling_script(const char* starts, bool orphan, const fs::path& told) {
  const std::string tell = "echo $! > '" + told.string() + ".new'";
  const std::string whole = "mv '" + told.string() + ".new' '" + told.string() + "'";
  if (!orphan) return std::string(starts) + " & " + tell + "; " + whole + "; wait";
  return "(" + std::string(starts) + " </dev/null >/dev/null 2>&1 & " + tell + "); " + whole + "; sleep 311";
}

TEST(Holdings, RecordsReadBack) {
  using P = std::pair<fs::path, fs::path>;
  const std::string both =
      lifetime::folder_record(true, "/t/vintrel-a") + lifetime::folder_record(true, "/t/vintrel-b") +
      lifetime::worktree_record(true, "/r/.git", "/t/vintrel-b/tree") + lifetime::folder_record(false, "/t/vintrel-a") +
      lifetime::worktree_record(true, "/r/.git", "/t/vintrel-c/tree") +
      lifetime::worktree_record(false, "/r/.git", "/t/vintrel-c/tree");
  struct Case {
    const char* what;
    std::string records;
    std::vector<fs::path> folders;
    std::vector<P> worktrees;
  };
  const Case cases[] = {
      {"none", "", {}, {}},
      {"held and let go", both, {"/t/vintrel-b"}, {P{"/r/.git", "/t/vintrel-b/tree"}}},
      {"cut short at the end", both + "+F/t/vintrel-d", {"/t/vintrel-b"}, {P{"/r/.git", "/t/vintrel-b/tree"}}},
      {"a name with a line end", lifetime::folder_record(true, "/t/vintrel-\nx"), {"/t/vintrel-\nx"}, {}},
      {"let go of what was never held", lifetime::folder_record(false, "/t/vintrel-z"), {}, {}},
      {"held twice, let go once",
       lifetime::folder_record(true, "/t/vintrel-a") + lifetime::folder_record(true, "/t/vintrel-a") +
           lifetime::folder_record(false, "/t/vintrel-a"),
       {"/t/vintrel-a"},
       {}},
      {"garbage stops the reading", "?X\n" + lifetime::folder_record(true, "/t/vintrel-a"), {}, {}},
  };
  for (const auto& c : cases) {
    const auto held = lifetime::holdings_of(c.records);
    EXPECT_EQ(held.folders, c.folders) << c.what;
    EXPECT_EQ(held.worktrees, c.worktrees) << c.what;
  }
}

// The holdings file of a run that ended (nobody holds its lock) is taken back whole; one a live
// run holds, and what is not vintrel's or not in the temporary folder, are left. The files are
// looked for in this user's folder of holdings only, never among the temporary folder's own
// entries.
TEST(Holdings, WhatAnEndedRunLeftIsRemovedByTheNext) {
  TempDir temp;
  const fs::path tmp = fs::canonical(temp.path());
  TempRepo repo;
  repo.write("a.txt", "a\n");
  repo.commit("one");
  const vintrel_core::git::Git git(repo.root());
  const auto common = git.common_dir();
  ASSERT_TRUE(common);
  const std::string before = repo.git({"worktree", "list", "--porcelain"});
  const fs::path held = lifetime::holdings_folder(tmp);
  ASSERT_EQ(held, tmp / ("vintrel-holdings-" + std::to_string(::geteuid())));

  // What an ended run held: a folder with a worktree in it, a folder, and one that is not vintrel's.
  fs::create_directories(tmp / "vintrel-base-x");
  ASSERT_TRUE(git.worktree_add(tmp / "vintrel-base-x/tree", "HEAD", vintrel_core::git::Git::Lacking::Refused));
  lifetime::let_go_worktree(*common, tmp / "vintrel-base-x/tree");  // held by this process's own records
  fs::create_directories(tmp / "vintrel-shown-y/sub");
  write_file(tmp / "vintrel-shown-y/sub/f", "f");
  fs::create_directories(tmp / "other-z");
  TempDir elsewhere("vintrel-elsewhere-");
  write_file(held / "vintrel-held-ended", lifetime::folder_record(true, tmp / "vintrel-base-x") +
                                              lifetime::worktree_record(true, *common, tmp / "vintrel-base-x/tree") +
                                              lifetime::folder_record(true, tmp / "vintrel-shown-y") +
                                              lifetime::folder_record(true, tmp / "other-z") +
                                              lifetime::folder_record(true, elsewhere.path()));
  // What a live run holds.
  fs::create_directories(tmp / "vintrel-live-w");
  write_file(held / "vintrel-held-live", lifetime::folder_record(true, tmp / "vintrel-live-w"));
  const int live = ::open((held / "vintrel-held-live").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(live, 0);
  ASSERT_TRUE(vintrel_core::file::lock_fd(live, vintrel_core::file::LockKind::Exclusive));

  // An ended run's file beside the folder, where no holdings file is kept.
  fs::create_directories(tmp / "vintrel-beside-v");
  write_file(tmp / "vintrel-held-beside", lifetime::folder_record(true, tmp / "vintrel-beside-v"));

  EXPECT_EQ(lifetime::remove_left_behind(tmp), 1u);
  EXPECT_EQ(repo.git({"worktree", "list", "--porcelain"}), before) << "the ended run's worktree is still registered";
  EXPECT_FALSE(fs::exists(tmp / "vintrel-base-x"));
  EXPECT_FALSE(fs::exists(tmp / "vintrel-shown-y"));
  EXPECT_TRUE(fs::exists(tmp / "other-z")) << "a folder not named as vintrel's was removed";
  EXPECT_TRUE(fs::exists(elsewhere.path())) << "a folder outside the temporary folder was removed";
  EXPECT_TRUE(fs::exists(held / "vintrel-held-ended")) << "the file went while what it names stays";
  EXPECT_TRUE(fs::exists(tmp / "vintrel-live-w")) << "a live run's folder was removed";
  EXPECT_TRUE(fs::exists(held / "vintrel-held-live"));
  EXPECT_TRUE(fs::exists(tmp / "vintrel-beside-v")) << "a file outside the folder of holdings was taken";
  ::close(live);

  // Once what it names is all gone, its file goes too; the live run's, ended now, is taken back.
  fs::remove_all(tmp / "other-z");
  write_file(held / "vintrel-held-ended", lifetime::folder_record(true, tmp / "other-z"));
  EXPECT_EQ(lifetime::remove_left_behind(tmp), 2u);
  EXPECT_FALSE(fs::exists(held / "vintrel-held-ended"));
  EXPECT_FALSE(fs::exists(held / "vintrel-held-live"));
  EXPECT_FALSE(fs::exists(tmp / "vintrel-live-w"));
}

// The holdings files are kept in a folder of this user's alone: made readable by this user only,
// and taken again as it is. Any other thing of that name (a file, a link, a folder others may
// enter) is left alone, and the files are kept and looked for in the temporary folder itself.
TEST(Holdings, TheFilesAreKeptInAFolderOfTheUsersOwn) {
  const std::string name = "vintrel-holdings-" + std::to_string(::geteuid());
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    bool kept;  // whether the folder of that name holds the files
  };
  const std::vector<Case> cases = {
      {"nothing of that name", [](const fs::path&) {}, true},
      {"the folder already made", [&](const fs::path& tmp) { ::mkdir((tmp / name).c_str(), 0700); }, true},
      {"a file", [&](const fs::path& tmp) { write_file(tmp / name, ""); }, false},
      {"a link to a folder of this user's",
       [&](const fs::path& tmp) {
         ::mkdir((tmp / "mine").c_str(), 0700);
         fs::create_symlink(tmp / "mine", tmp / name);
       },
       false},
      {"a folder others may enter",
       [&](const fs::path& tmp) {
         ::mkdir((tmp / name).c_str(), 0700);
         ::chmod((tmp / name).c_str(), 0755);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir temp;
    const fs::path tmp = fs::canonical(temp.path());
    c.make(tmp);
    const fs::path folder = lifetime::holdings_folder(tmp);
    EXPECT_EQ(folder, c.kept ? tmp / name : tmp);
    if (c.kept) {
      struct stat st {};
      ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    // An ended run's file where the files are kept is taken back, with what it names.
    fs::create_directories(tmp / "vintrel-ended-x");
    write_file(folder / "vintrel-held-ended", lifetime::folder_record(true, tmp / "vintrel-ended-x"));
    EXPECT_EQ(lifetime::remove_left_behind(tmp), 1u);
    EXPECT_FALSE(fs::exists(tmp / "vintrel-ended-x"));
    EXPECT_FALSE(fs::exists(folder / "vintrel-held-ended"));
  }
}

// The end kills what the process started, and the descendants a killed child leaves reach the
// process (the orphans' reaper) only once that child has ended: those are killed too, never
// waited for while they run (a facts run ended by SIGHUP while a confined start's bubblewrap
// waited to be let go waited for it for ever).
TEST(Children, WhatAKilledChildLeftEndsWithTheProcess) {
  int report[2];
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  const pid_t command = ::fork();
  ASSERT_GE(command, 0);
  if (command == 0) {
    lifetime::take_charge();
    lifetime::leaves_orphans();
    int told[2];
    int never[2];
    if (::pipe(told) != 0 || ::pipe(never) != 0) ::_exit(2);
    lifetime::Started started;
    const pid_t child = ::fork();
    if (child == 0) {
      // A grandchild that waits on a pipe whose writer it holds itself: it never ends alone.
      const pid_t grandchild = ::fork();
      if (grandchild == 0) {
        char c;
        while (true) (void)::read(never[0], &c, 1);
      }
      // Memory of its own that its end takes a while to give back: its child reaches the process
      // only after the end has looked for the process's children.
      const std::size_t size = 256u << 20;
      void* held = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (held != MAP_FAILED) std::memset(held, 1, size);
      (void)::write(told[1], &grandchild, sizeof grandchild);
      while (true) ::pause();
    }
    started.as(child, lifetime::Kill::Process);
    pid_t grandchild = -1;
    if (::read(told[0], &grandchild, sizeof grandchild) != sizeof grandchild) ::_exit(3);
    (void)::write(report[1], &grandchild, sizeof grandchild);
    lifetime::finish();
    ::_exit(0);
  }
  ::close(report[1]);
  pid_t grandchild = -1;
  ASSERT_EQ(::read(report[0], &grandchild, sizeof grandchild), static_cast<ssize_t>(sizeof grandchild));
  ::close(report[0]);
  const bool ended = vintrel_test::wait_until_gone(command, std::chrono::seconds(60));
  if (!ended) ::kill(command, SIGKILL);
  const bool left = vintrel_test::process_runs(grandchild);
  if (left) ::kill(grandchild, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(command, &status, 0), command);
  EXPECT_TRUE(ended) << "the process waited for a descendant of its killed child that it never killed";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(left) << "the killed child's own child outlived the process";
}

// A command of no process group of its own (as git runs) whose own child runs when the process
// is killed by SIGKILL (git's worktree add and its checkout): the keeper ends that child too,
// in the command's group or in a session of its own; it outlived the process, the keeper having
// killed the command alone. So does what the command left by a double fork while it runs on,
// its parent gone, even with an environment of its own (no mark of the run): it fell to the
// process, out of the command's tree, and ran on once the process was killed.
TEST(Children, WhatACommandWithoutAGroupStartedEndsWithTheKilledProcess) {
  struct Case {
    const char* what;
    const char* starts;  // started in the background
    bool orphan;         // by a subshell that has ended by the kill
  };
  const Case cases[] = {
      {"in the command's group", "sleep 301", false},
      {"in a session of its own", "setsid sleep 302", false},
      {"a double fork's orphan, its environment emptied", "env -i sleep 309", true},
      {"a double fork's orphan in a session of its own, its environment emptied", "env -i setsid sleep 310", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir t;
    const fs::path told = t / "pid";
    vintrel_test::Subreaper reaper;
    ASSERT_TRUE(reaper.ok);
    int report[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    const pid_t command = ::fork();
    ASSERT_GE(command, 0);
    if (command == 0) {
      ::close(report[0]);
      lifetime::take_charge();
      const pid_t keeper = lifetime::detail::state().keeper;
      (void)!::write(report[1], &keeper, sizeof keeper);
      vintrel_core::exec::ExecOptions o;
      o.cwd = t.path();
      (void)vintrel_core::exec::run("/bin/sh", {"-c", telling_script(c.starts, c.orphan, told)}, o);
      ::_exit(0);
    }
    ::close(report[1]);
    pid_t keeper = -1;
    const bool has_keeper = ::read(report[0], &keeper, sizeof keeper) == sizeof keeper && keeper > 0;
    ::close(report[0]);
    const bool started = vintrel_test::eventually([&] { return fs::exists(told); }, std::chrono::seconds(60));
    ::kill(command, SIGKILL);
    ASSERT_EQ(::waitpid(command, nullptr, 0), command);
    ASSERT_TRUE(has_keeper) << "no keeper";
    // The keeper, now this process's child, ends once it has ended what it knew.
    ASSERT_EQ(::waitpid(keeper, nullptr, 0), keeper);
    ASSERT_TRUE(started) << "the command never told of its child";
    const pid_t grandchild = static_cast<pid_t>(std::stol(read_file(told)));
    // Killed by then, it may take a moment to be gone.
    const bool left = !vintrel_test::wait_until_gone(grandchild, std::chrono::seconds(60));
    if (left) ::kill(grandchild, SIGKILL);
    // Everything that fell to this process is reaped.
    while (::waitpid(-1, nullptr, 0) > 0) {
    }
    EXPECT_FALSE(left) << "what the command started outlived the killed process and its keeper"
                       << (c.orphan ? ": the orphan fell out of the command's tree, and carries no mark" : "");
  }
}

// A process that ran commands of no process group of its own alone (git's, as `view skeleton`
// does) ends what one of them left behind to it, its own child gone (a daemon's double fork, in
// the command's group or a session of its own), at its ordinary end, at an end by a signal and
// when it is killed by SIGKILL: the end looked for such orphans only once a command of a group of
// its own had run, and the keeper of a killed process never learnt of them (they ran on). The
// command runs on the first thread, on a thread of the pool that waits on, or on a thread that has
// ended: the end looks for what falls to the process on the first thread's list alone.
TEST(Children, WhatACommandWithoutAGroupLeftToTheProcessEndsWithIt) {
  enum class On { First, Pool, Ended };
  struct Case {
    const char* what;
    On on;
    int ends_by;         // 0: its ordinary end
    const char* starts;  // the child the command leaves behind
  };
  const Case cases[] = {
      {"on the first thread, its ordinary end", On::First, 0, "sleep 306"},
      {"on the first thread, ended by SIGTERM", On::First, SIGTERM, "sleep 306"},
      {"on the first thread, killed by SIGKILL", On::First, SIGKILL, "sleep 307"},
      {"on the first thread, killed by SIGKILL, the child in a session of its own", On::First, SIGKILL,
       "setsid sleep 308"},
      {"on a thread of the pool, its ordinary end", On::Pool, 0, "sleep 306"},
      {"on a thread of the pool, ended by SIGTERM", On::Pool, SIGTERM, "sleep 306"},
      {"on a thread of the pool, killed by SIGKILL", On::Pool, SIGKILL, "sleep 307"},
      {"on a thread that ended, its ordinary end", On::Ended, 0, "sleep 306"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir t;
    const fs::path told = t / "pid";
    vintrel_test::Subreaper reaper;
    ASSERT_TRUE(reaper.ok);
    int report[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    const pid_t command = ::fork();
    ASSERT_GE(command, 0);
    if (command == 0) {
      ::close(report[0]);
      lifetime::take_charge();
      const pid_t keeper = lifetime::detail::state().keeper;
      vintrel_core::exec::ExecOptions o;
      o.cwd = t.path();
      // The background child's own output is the null device: the command's end is its own. Its
      // parent, the subshell, ends at once: the child falls to this process.
      const std::string script = "(" + std::string(c.starts) + " </dev/null >/dev/null 2>&1 & echo $! > '" +
                                 told.string() + ".new'; mv '" + told.string() + ".new' '" + told.string() + "')";
      bool ok = false;
      const auto command_run = [&] { ok = vintrel_core::exec::run("/bin/sh", {"-c", script}, o).success(); };
      if (c.on == On::First) {
        command_run();
      } else if (c.on == On::Pool) {
        vintrel_core::parallel::Thread(command_run).join();
      } else {
        std::thread(command_run).join();
      }
      const char done = ok ? 'y' : 'n';
      (void)!::write(report[1], &keeper, sizeof keeper);
      (void)!::write(report[1], &done, 1);
      if (c.ends_by != 0)
        while (true) ::pause();
      lifetime::finish();
      ::_exit(0);
    }
    ::close(report[1]);
    pid_t keeper = -1;
    char done = 0;
    const bool ran =
        ::read(report[0], &keeper, sizeof keeper) == sizeof keeper && ::read(report[0], &done, 1) == 1 && done == 'y';
    ::close(report[0]);
    if (c.ends_by != 0) ::kill(command, c.ends_by);
    ASSERT_EQ(::waitpid(command, nullptr, 0), command);
    ASSERT_TRUE(ran && fs::exists(told)) << "the command did not run";
    // Killed, the process leaves its keeper to this one, which ends once it has ended what it
    // knew.
    if (c.ends_by == SIGKILL) {
      ASSERT_GT(keeper, 0) << "no keeper";
      ASSERT_EQ(::waitpid(keeper, nullptr, 0), keeper);
    }
    const pid_t left_behind = static_cast<pid_t>(std::stol(read_file(told)));
    ASSERT_GT(left_behind, 1);
    const bool left = !vintrel_test::wait_until_gone(left_behind, std::chrono::seconds(60));
    if (left) ::kill(left_behind, SIGKILL);
    while (::waitpid(-1, nullptr, 0) > 0) {
    }
    EXPECT_FALSE(left) << "what the command left to the process outlived it";
  }
}

// A command of no process group of its own cancelled while its own child runs (a git worktree add
// timed out during its checkout): that child ends with it, in the command's group or in a
// session of its own, rather than falling to this process to run on until its own end. So does
// what it left by a double fork while it runs on (its parent gone, its environment emptied),
// which fell to this process and ran on.
TEST(Children, WhatACancelledCommandWithoutAGroupStartedEndsWithIt) {
  struct Case {
    const char* starts;
    bool orphan;
  };
  for (const auto& [starts, orphan] : {Case{"sleep 303", false}, Case{"setsid sleep 304", false},
                                       Case{"env -i sleep 305", true}, Case{"env -i setsid sleep 313", true}}) {
    SCOPED_TRACE(starts);
    TempDir t;
    const fs::path told = t / "pid";
    vintrel_test::Subreaper reaper;
    ASSERT_TRUE(reaper.ok);
    vintrel_core::exec::ExecOptions o;
    o.cwd = t.path();
    o.cancel = std::make_shared<std::atomic<bool>>(false);
    std::thread canceller([&] {
      (void)vintrel_test::eventually([&] { return fs::exists(told); }, std::chrono::seconds(60));
      o.cancel->store(true);
    });
    const auto r = vintrel_core::exec::run("/bin/sh", {"-c", telling_script(starts, orphan, told)}, o);
    canceller.join();
    ASSERT_TRUE(fs::exists(told)) << "the command never told of its child: " << r.stderr;
    EXPECT_EQ(r.ending, vintrel_core::exec::Ending::Cancelled);
    const pid_t grandchild = static_cast<pid_t>(std::stol(read_file(told)));
    const bool left = !vintrel_test::wait_until_gone(grandchild, std::chrono::seconds(60));
    if (left) ::kill(grandchild, SIGKILL);
    while (::waitpid(-1, nullptr, 0) > 0) {
    }
    EXPECT_FALSE(left) << "the cancelled command's own child ran on"
                       << (orphan ? ": the orphan fell out of the command's tree" : "");
  }
}

// A command's holder held in a tracer's stop (a test command that traces it: SIGTERM and SIGCONT
// reach it no more, only SIGKILL does) never ends by itself: the wait for it at the command's
// time-out, the end by SIGTERM and the keeper of a run killed by SIGKILL each waited for it for
// ever (the keeper gave up after its bound, leaving the holder's tree). Each now ends such a
// holder from outside once its bound has passed, with what it holds. The test is the tracer here,
// and takes the holder's end as a tracer must for its parent to see it.
TEST(Children, AHolderATracerHoldsStoppedIsEndedWithItsTree) {
  struct Case {
    const char* what;
    int ends_by;  // 0: the command's time-out
  };
  const Case cases[] = {
      {"the command's time-out", 0},
      {"the process ended by SIGTERM", SIGTERM},
      {"the process killed by SIGKILL", SIGKILL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir t;
    vintrel_test::Subreaper reaper;
    ASSERT_TRUE(reaper.ok);
    const fs::path told = t / "pids";
    int report[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    const pid_t command = ::fork();
    ASSERT_GE(command, 0);
    if (command == 0) {
      ::close(report[0]);
      lifetime::take_charge();
      vintrel_core::exec::ExecOptions o;
      o.cwd = t.path();
      o.process_group = true;
      if (c.ends_by == 0) o.timeout = std::chrono::seconds(2);
      // Its holder, and what it started in a session of its own.
      const std::string script = "setsid sleep 311 & echo $PPID $! > '" + told.string() + ".new'; mv '" +
                                 told.string() + ".new' '" + told.string() + "'; exec sleep 312";
      const auto r = vintrel_core::exec::run("/bin/sh", {"-c", script}, o);
      const char ending = static_cast<char>('0' + static_cast<int>(r.ending));
      (void)!::write(report[1], &ending, 1);
      lifetime::finish();
      ::_exit(0);
    }
    ::close(report[1]);
    const bool started = vintrel_test::eventually([&] { return fs::exists(told); }, std::chrono::seconds(60));
    pid_t holder = -1;
    pid_t away = -1;
    if (started) {
      const std::string pids = read_file(told);
      holder = static_cast<pid_t>(std::stol(pids));
      away = static_cast<pid_t>(std::stol(pids.substr(pids.find(' ') + 1)));
    }
    bool frozen = false;
    if (holder > 1 && ::ptrace(PTRACE_SEIZE, holder, nullptr, nullptr) == 0 &&
        ::ptrace(PTRACE_INTERRUPT, holder, nullptr, nullptr) == 0) {
      int st = 0;
      frozen = ::waitpid(holder, &st, __WALL) == holder && WIFSTOPPED(st);
    }
    if (frozen && c.ends_by != 0) ::kill(command, c.ends_by);
    // The command's process ends, the holder's end taken as its tracer meanwhile.
    bool holder_gone = false;
    const bool ended = vintrel_test::eventually(
        [&] {
          int st = 0;
          if (!holder_gone && holder > 1) holder_gone = ::waitpid(holder, &st, WNOHANG | __WALL) == holder;
          return ::waitpid(command, nullptr, WNOHANG) == command;
        },
        std::chrono::seconds(40));
    if (!ended) {
      if (holder > 1) ::kill(holder, SIGKILL);
      if (holder > 1) ::waitpid(holder, nullptr, __WALL);
      ::kill(command, SIGKILL);
      ::waitpid(command, nullptr, 0);
    }
    char ending = 0;
    const bool reported = ::read(report[0], &ending, 1) == 1;
    ::close(report[0]);
    ASSERT_TRUE(started) << "the command never told of its holder";
    ASSERT_TRUE(frozen) << "the holder could not be traced";
    EXPECT_TRUE(ended) << "the process waited for the holder a tracer held stopped";
    if (c.ends_by == 0 && ended) {
      ASSERT_TRUE(reported);
      EXPECT_EQ(ending, '0' + static_cast<int>(vintrel_core::exec::Ending::TimedOut));
    }
    const bool left = away > 1 && !vintrel_test::wait_until_gone(away, std::chrono::seconds(30));
    if (left) ::kill(away, SIGKILL);
    // Still traced by this process unless its end was taken: unreaped, its id is its own.
    if (holder > 1 && !holder_gone) ::kill(holder, SIGKILL);
    while (::waitpid(-1, nullptr, __WALL) > 0) {
    }
    EXPECT_FALSE(left) << "what the held command started in a session of its own ran on";
  }
}

// Where a start is stopped to kill the process there: the runner's start of a command is the
// start a test can stop (its child written to `g_report`, then, for a child, held until the test
// writes to `g_gate`).
int g_report = -1;
int g_gate = -1;

// A command started by the runner when the process is killed by SIGKILL ends with it, wherever
// its start stands: started but not yet registered (the keeper was told of it only after the
// start, and a command started an instant before a kill -9 of the review server outlived it, 1
// run in 20), or the child made and the process killed before the child could tell the keeper
// of itself (it never runs the command), or the child stuck there for good (known to no keeper,
// a holder stuck on a lock copied from another thread outlived the process, holding the keeper
// up with it). With and without its own process group.
TEST(Children, ACommandBeingStartedWhenTheProcessIsKilledEndsWithIt) {
  enum class Pause { Registering, Announcing, Stuck };
  struct Case {
    const char* what;
    Pause pause;
    bool group;
    bool confined = false;
  };
  // Stopped before it runs, the command is one that would end by itself: a start never stopped
  // fails the case instead of holding it.
  const Case cases[] = {
      {"killed after the start, before the child is registered", Pause::Registering, false},
      {"the same, the command leading its process group", Pause::Registering, true},
      {"killed before the started child told the keeper of itself", Pause::Announcing, false},
      {"the same, the command leading its process group", Pause::Announcing, true},
      {"a confined command, killed after the start", Pause::Registering, true, true},
      {"a confined command, killed before its child told the keeper of itself", Pause::Announcing, true, true},
      {"killed while the started child is stuck before it tells the keeper of itself", Pause::Stuck, false},
      {"the same, the command's holder stuck there", Pause::Stuck, true},
      {"the same, a confined command's child stuck there", Pause::Stuck, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir t;
    const fs::path ran = t / "ran";
    vintrel_test::Subreaper reaper;
    ASSERT_TRUE(reaper.ok);
    int report[2];
    int gate[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(gate, O_CLOEXEC), 0);
    const pid_t command = ::fork();
    ASSERT_GE(command, 0);
    if (command == 0) {
      // The test's ends are its own: the gate closes when the test closes it.
      ::close(report[0]);
      ::close(gate[1]);
      lifetime::take_charge();
      g_report = report[1];
      g_gate = gate[0];
      const pid_t keeper = lifetime::detail::state().keeper;
      (void)!::write(g_report, &keeper, sizeof keeper);
      // The sandbox's trial (its own starts) before the start stopped.
      if (c.confined && !vintrel_core::exec::sandbox_available()) {
        const pid_t none = 0;
        (void)!::write(g_report, &none, sizeof none);
        ::_exit(0);
      }
      if (c.pause == Pause::Registering) {
        lifetime::pauses.registering = [](pid_t pid) {
          (void)!::write(g_report, &pid, sizeof pid);
          ::raise(SIGKILL);
        };
      } else if (c.pause == Pause::Announcing) {
        lifetime::pauses.announcing = [] {
          const pid_t self = ::getpid();
          (void)!::write(g_report, &self, sizeof self);
          char go;
          (void)!::read(g_gate, &go, 1);
        };
      } else {
        // Stuck for good, every signal that may be blocked blocked (as a holder is).
        lifetime::pauses.announcing = [] {
          const pid_t self = ::getpid();
          (void)!::write(g_report, &self, sizeof self);
          sigset_t all;
          sigfillset(&all);
          ::sigprocmask(SIG_SETMASK, &all, nullptr);
          for (;;) ::pause();
        };
      }
      vintrel_core::exec::ExecOptions o;
      o.cwd = t.path();
      o.process_group = c.group;
      if (c.confined) {
        vintrel_core::exec::Sandbox box;
        box.writable = {t.path()};
        o.sandbox = box;
      }
      const std::string script =
          "echo ran > '" + ran.string() + "'" + (c.pause == Pause::Registering ? "; exec sleep 303" : "");
      (void)vintrel_core::exec::run("/bin/sh", {"-c", script}, o);
      ::_exit(0);
    }
    ::close(report[1]);
    ::close(gate[0]);
    pid_t keeper = -1;
    pid_t child = -1;
    const bool told = ::read(report[0], &keeper, sizeof keeper) == sizeof keeper &&
                      ::read(report[0], &child, sizeof child) == sizeof child;
    ::close(report[0]);
    if (c.pause != Pause::Registering) ::kill(command, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(command, &status, 0), command);
    if (!told || keeper <= 0) ::close(gate[1]);
    if (told && child == 0) {  // no sandbox here
      ::close(gate[1]);
      continue;
    }
    ASSERT_TRUE(told) << "the start was never stopped";
    ASSERT_GT(keeper, 0) << "no keeper";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    if (c.pause == Pause::Stuck) {
      // The stuck child ends with the process, and the keeper, which it no longer holds up, too.
      const bool child_ended = vintrel_test::wait_until_gone(child, std::chrono::seconds(60));
      if (!child_ended) ::kill(child, SIGKILL);
      ASSERT_EQ(::waitpid(child, nullptr, 0), child);
      const bool keeper_ended = vintrel_test::wait_until_gone(keeper, std::chrono::seconds(60));
      if (!keeper_ended) ::kill(keeper, SIGKILL);
      ASSERT_EQ(::waitpid(keeper, nullptr, 0), keeper);
      ::close(gate[1]);
      EXPECT_TRUE(child_ended) << "a child stuck before it told the keeper of itself outlived the process that "
                                  "started it (60 s), known to no one";
      EXPECT_TRUE(keeper_ended) << "the keeper outlived the process by 60 s";
      EXPECT_FALSE(fs::exists(ran));
      continue;
    }
    if (c.pause == Pause::Announcing) {
      // The keeper (this process's child now) held still, or ended already, the child let go,
      // its parent gone: what it does then is its own doing, never the keeper's.
      ::kill(keeper, SIGSTOP);
      siginfo_t info{};
      ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(keeper), &info, WSTOPPED | WEXITED | WNOWAIT), 0);
      ::close(gate[1]);
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      EXPECT_FALSE(fs::exists(ran)) << "the command ran after the process that started it was killed";
      ::kill(keeper, SIGCONT);
      ASSERT_EQ(::waitpid(keeper, nullptr, 0), keeper);
      continue;
    }
    ::close(gate[1]);
    // The keeper, now this process's child, ends once it has ended what it knew.
    ASSERT_EQ(::waitpid(keeper, nullptr, 0), keeper);
    const bool left = vintrel_test::process_runs(child);
    if (left) {
      ::kill(-child, SIGKILL);
      ::kill(child, SIGKILL);
    }
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    EXPECT_FALSE(left) << "the command outlived the process that started it, unknown to its keeper";
  }
}

// A confined command ends with the process however early in its start the process is killed by
// SIGKILL: at every instant of a ladder of delays from the fork of its start on (bubblewrap
// starting, making its namespaces, starting their first process, which arms its own end with
// its parent only once its user namespace is made), with and without its own process group.
// What the killed process started falls to this test (an orphans' reaper); once its keeper has
// ended, nothing of it may be left running (a sandbox's first process left then was known to no
// one and ran its command on).
TEST(Children, AConfinedCommandKilledAtAnyInstantOfItsStartLeavesNothingRunning) {
  if (!vintrel_core::exec::sandbox_available()) GTEST_SKIP() << "no sandbox here";
  vintrel_test::Subreaper reaper;
  ASSERT_TRUE(reaper.ok);
  struct Left {
    std::string when;
    pid_t pid;
    int fd;  // a process descriptor, -1 for none
  };
  std::vector<Left> left;
  int kills = 0;
  for (const bool group : {false, true}) {
    for (int micros = 0; micros <= 30000; micros += 500) {
      const std::string when = std::to_string(micros) + " us after the fork" + (group ? ", in its own group" : "");
      SCOPED_TRACE(when);
      TempDir t;
      int report[2];
      ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
      const pid_t command = ::fork();
      ASSERT_GE(command, 0);
      if (command == 0) {
        ::close(report[0]);
        lifetime::take_charge();
        g_report = report[1];
        const pid_t keeper = lifetime::detail::state().keeper;
        (void)!::write(g_report, &keeper, sizeof keeper);
        // Told as the start registers its child, right after the fork.
        lifetime::pauses.registering = [](pid_t pid) { (void)!::write(g_report, &pid, sizeof pid); };
        vintrel_core::exec::ExecOptions o;
        o.cwd = t.path();
        o.process_group = group;
        vintrel_core::exec::Sandbox box;
        box.writable = {t.path()};
        o.sandbox = box;
        (void)vintrel_core::exec::run("/bin/sh", {"-c", "exec sleep 303"}, o);
        ::_exit(0);
      }
      ::close(report[1]);
      pid_t keeper = -1;
      pid_t child = -1;
      const bool told = ::read(report[0], &keeper, sizeof keeper) == sizeof keeper &&
                        ::read(report[0], &child, sizeof child) == sizeof child;
      ::close(report[0]);
      if (told) ::usleep(static_cast<useconds_t>(micros));
      ::kill(command, SIGKILL);
      ++kills;
      int status = 0;
      ASSERT_EQ(::waitpid(command, &status, 0), command);
      ASSERT_TRUE(told && keeper > 0 && child > 0) << "the start was never made: " << status;
      // The keeper, this test's child now, ends once what it knew has ended (or after its bound).
      ASSERT_EQ(::waitpid(keeper, nullptr, 0), keeper);
      for (const pid_t pid : vintrel_test::own_child_pids()) {
        if (std::any_of(left.begin(), left.end(), [&](const Left& l) { return l.pid == pid; })) continue;
        if (vintrel_test::process_runs(pid))
          left.push_back({when, pid, static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))});
        else (void)::waitpid(pid, nullptr, WNOHANG);
      }
    }
  }
  // What was still running once the keeper ended is given a minute to end by itself, all at once:
  // what ends was ending already; what is left would never be ended.
  std::vector<pollfd> waits;
  for (const auto& l : left)
    if (l.fd >= 0) waits.push_back({l.fd, POLLIN, 0});
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::any_of(waits.begin(), waits.end(), [](const pollfd& p) { return p.fd >= 0; })) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (ms.count() <= 0) break;
    if (::poll(waits.data(), waits.size(), static_cast<int>(ms.count())) < 0 && errno != EINTR) break;
    for (auto& p : waits)
      if (p.revents != 0) p.fd = -1;
  }
  std::vector<std::string> running;
  for (const auto& l : left) {
    if (vintrel_test::process_runs(l.pid)) {
      running.push_back(l.when + ": process " + std::to_string(l.pid) + " (" +
                        std::string(vintrel_core::text::trim(
                            vintrel_test::read_proc_file("/proc/" + std::to_string(l.pid) + "/comm"))) +
                        ")");
      ::kill(l.pid, SIGKILL);
    }
    (void)::waitpid(l.pid, nullptr, 0);
    if (l.fd >= 0) ::close(l.fd);
  }
  EXPECT_TRUE(running.empty()) << running.size() << " processes of " << kills
                               << " killed starts were left running, ended by no one:\n"
                               << testing::PrintToString(running);
}

// The sandbox's trial makes a folder of its own: a run killed with its keeper at any moment of
// the trial leaves no folder that the next run does not remove (it was made first and recorded
// after, and a run ended in between left it for good). The run is killed as the folder is
// recorded, and once it is made (at the trial's first start).
TEST(Holdings, TheSandboxTrialsFolderIsNeverLeftUnrecorded) {
  enum class Kill { Recording, Made };
  const std::pair<Kill, const char*> cases[] = {{Kill::Recording, "killed as the folder is recorded"},
                                                {Kill::Made, "killed once the folder is made"}};
  for (const auto& [when, what] : cases) {
    SCOPED_TRACE(what);
    TempDir t;
    const fs::path tmp = fs::canonical(t.path());
    int report[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    const pid_t run = ::fork();
    ASSERT_GE(run, 0);
    if (run == 0) {
      ::close(report[0]);
      ::setenv("TMPDIR", tmp.c_str(), 1);
      lifetime::take_charge();
      g_report = report[1];
      // Killed with its keeper, as kill -9 of its process group would: nothing removes what it
      // held but the next run.
      static const auto killed = [] {
        const pid_t keeper = lifetime::detail::state().keeper;
        (void)!::write(g_report, &keeper, sizeof keeper);
        ::kill(keeper, SIGKILL);
        ::raise(SIGKILL);
      };
      if (when == Kill::Recording) lifetime::pauses.holding = [] { killed(); };
      else lifetime::pauses.registering = [](pid_t) { killed(); };
      (void)vintrel_core::exec::sandbox_available();
      ::_exit(0);
    }
    ::close(report[1]);
    pid_t keeper = -1;
    const bool stopped = ::read(report[0], &keeper, sizeof keeper) == sizeof keeper;
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(run, &status, 0), run);
    if (!stopped && WIFEXITED(status)) GTEST_SKIP() << "no bubblewrap here: the trial makes no folder";
    ASSERT_TRUE(stopped);
    // Both are gone: the keeper's lock of the holdings file with them.
    const int keeper_fd = static_cast<int>(::syscall(SYS_pidfd_open, keeper, 0));
    if (keeper_fd >= 0) {
      pollfd p{keeper_fd, POLLIN, 0};
      (void)::poll(&p, 1, -1);
      ::close(keeper_fd);
    }
    (void)lifetime::remove_left_behind(tmp);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(tmp)) left.push_back(e.path().filename().string());
    EXPECT_TRUE(left.empty()) << "left after the next run: " << testing::PrintToString(left);
  }
}

// A signal that ends the process while a file is being written leaves no part of the write: not
// its temporary (".tmp…", left beside the target until a later writer of that folder came by),
// and the target as it was. The process says why it ended on its error output, in one line,
// where that takes it at once: a full pipe no one reads never holds its end up.
TEST(Ending, ASignalLeavesNoFileHalfWrittenAndSaysWhy) {
  struct Case {
    int sig;
    bool full_pipe;  // the error output a pipe no one reads, full
  };
  for (const Case c : {Case{SIGTERM, false}, Case{SIGINT, false}, Case{SIGHUP, false}, Case{SIGTERM, true}}) {
    SCOPED_TRACE(std::string(sigabbrev_np(c.sig)) + (c.full_pipe ? ", the error output a full pipe" : ""));
    TempDir t;
    const fs::path run = t / "run";
    fs::create_directories(run);
    write_file(run / "facts.json", "{\"old\": true}\n");
    int report[2];
    int full[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(full, O_CLOEXEC | O_NONBLOCK), 0);
    const std::string piece(4096, 'x');
    while (c.full_pipe && ::write(full[1], piece.data(), piece.size()) > 0) {
    }
    // Full, and as an error output is: a write to it waits for a reader.
    ASSERT_EQ(::fcntl(full[1], F_SETFL, 0), 0);
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      ::close(report[0]);
      const int err = c.full_pipe ? full[1] : ::open((t / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (err < 0 || ::dup2(err, STDERR_FILENO) < 0) ::_exit(2);
      ::setenv("TMPDIR", t.path().c_str(), 1);
      lifetime::take_charge();
      g_report = report[1];
      vintrel_core::parallel::Thread([&run] {
        (void)vintrel_core::file::write_atomic_from(run / "facts.json", [](const auto& write) {
          write("{\"facts\": [");
          const char begun = 1;
          (void)!::write(g_report, &begun, 1);
          while (true) ::pause();
        });
      }).detach();
      while (true) ::pause();
    }
    ::close(report[1]);
    ::close(full[1]);
    pollfd p{report[0], POLLIN, 0};
    char begun = 0;
    const bool writing = ::poll(&p, 1, 60000) == 1 && ::read(report[0], &begun, 1) == 1;
    ::close(report[0]);
    ASSERT_EQ(::kill(writer, writing ? c.sig : SIGKILL), 0);
    const bool ended = vintrel_test::wait_until_gone(writer, std::chrono::seconds(60));
    if (!ended) ::kill(writer, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    ::close(full[0]);
    ASSERT_TRUE(writing) << "the write never began";
    EXPECT_TRUE(ended) << "the process did not end by the signal";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << status;
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(run)) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"facts.json"}) << "what the write left in its folder";
    EXPECT_EQ(read_file(run / "facts.json"), "{\"old\": true}\n");
    if (!c.full_pipe) {
      EXPECT_EQ(read_file(t / "err"), "vintrel: ended by SIG" + std::string(sigabbrev_np(c.sig)) + "\n")
          << "the reason of the end on the error output";
    }
  }
}

}  // namespace
