// Taking charge of the process's end: the holdings file, the keeper, the thread that takes the
// ending signals and the orphans' ends, and the ordinary end.

#include "core/lifetime.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/file.hpp"
#include "core/lifetime/detail.hpp"
#include "core/tuning.hpp"
#include "core/parallel.hpp"
#include "core/platform.hpp"

namespace vintrel_core::lifetime {

namespace fs = std::filesystem;

namespace {

// The signals that end the process by its own end, and the end of a child.
constexpr int kEnding[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

// A holdings file of this process's own in this user's folder of holdings in `temp` (made again
// where a run that ended removed it meanwhile), made and locked; -1 when none can be made.
int make_holdings(const fs::path& temp, fs::path& path) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const auto [folder, at] = detail::open_holdings_folder(temp);
    if (folder < 0) return -1;
    const auto name = detail::random_name("vintrel-held-");
    const int fd =
        name ? ::openat(folder, name->c_str(), O_RDWR | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600)
             : -1;
    ::close(folder);
    if (fd < 0) continue;
    // A later run that opened it before the lock took it for left behind and removed it: made
    // again.
    const fs::path file = at / *name;
    struct stat st {};
    struct stat now {};
    if (file::lock_fd(fd, file::LockKind::Exclusive) && ::fstat(fd, &st) == 0 && ::lstat(file.c_str(), &now) == 0 &&
        st.st_ino == now.st_ino && st.st_dev == now.st_dev) {
      path = file;
      return fd;
    }
    ::close(fd);
  }
  return -1;
}

// Removes what this process holds now, each thing let go once it is gone.
void remove_own() {
  auto& s = detail::state();
  Holdings held;
  {
    const std::lock_guard lock(s.mutex);
    for (const auto& [common, tree] : s.worktrees) held.worktrees.emplace_back(common, tree);
    for (const auto& f : s.folders) held.folders.emplace_back(f);
  }
  Holdings one;
  for (const auto& w : held.worktrees) {
    one.worktrees = {w};
    if (detail::remove_held(one, platform::temp_dir())) let_go_worktree(w.first, w.second);
  }
  one.worktrees.clear();
  for (const auto& f : held.folders) {
    one.folders = {f};
    if (detail::remove_held(one, platform::real_path_or_same(platform::temp_dir()))) let_go_folder(f);
  }
}

// The end, however it comes: what the process started is killed and reaped (the descendants left
// to it too), what it holds removed, and its keeper let go once nothing is left to remove (else
// the keeper removes it once this process is gone, or the next run does). No child starts from
// then on.
void close_down() {
  auto& s = detail::state();
  // Every child being started is registered first, and none starts after: the process ends
  // holding this.
  s.starting.lock();
  {
    const std::lock_guard lock(s.mutex);
    s.ending = true;
    detail::kill_children();
  }
  detail::reap_left(true);
  // The process's other threads still run, and may hold a folder meanwhile: looked at again.
  bool all_gone = false;
  for (int round = 0; round < 3 && !all_gone; ++round) {
    remove_own();
    const std::lock_guard lock(s.mutex);
    all_gone = s.folders.empty() && s.worktrees.empty();
  }
  const std::lock_guard lock(s.mutex);
  all_gone = s.folders.empty() && s.worktrees.empty();
  if (s.holdings >= 0 && all_gone) {
    ::unlink(s.holdings_path.c_str());
    ::close(s.holdings);
    s.holdings = -1;
    detail::remove_holdings_folder(s.holdings_path.parent_path());
  }
  if (s.keeper > 0 && all_gone) {
    detail::tell_keeper({detail::Note::Bye, 0, 0});
    if (s.keeper_socket >= 0) ::close(s.keeper_socket);
    s.keeper_socket = -1;
    while (::waitpid(s.keeper, nullptr, 0) < 0 && errno == EINTR) {
    }
    s.keeper = -1;
  }
}

// Says in one line on the error output that the signal `sig` ends the process, never waiting
// for it: a pipe no one reads or that is full, a reader gone or a terminal gone leave it unsaid.
void say_ending(int sig) {
  const char* name = sigabbrev_np(sig);
  const std::string line = std::string("vintrel: ended by SIG") + (name ? name : "?") + "\n";
  struct stat st {};
  if (::fstat(STDERR_FILENO, &st) != 0) return;
  if (S_ISSOCK(st.st_mode)) {
    (void)::send(STDERR_FILENO, line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    return;
  }
  int fd = STDERR_FILENO;
  if (S_ISFIFO(st.st_mode)) {
    // A description of the pipe of its own, which never blocks: the error output's flags are
    // those of its other writers too.
    fd = ::open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
  }
  (void)!::write(fd, line.data(), line.size());
  if (fd != STDERR_FILENO) ::close(fd);
}

// Ends the process for the signal `sig`: what it started is killed, what it holds removed, the
// files being written too, then it says so and ends by the signal, as it would have without this.
[[noreturn]] void end_by(int sig) {
  detail::state().signalled.store(true);
  // A reader gone makes the line fail rather than end the process otherwise, and a terminal of
  // which it is a background job takes it all the same.
  sigset_t quiet;
  sigemptyset(&quiet);
  sigaddset(&quiet, SIGPIPE);
  sigaddset(&quiet, SIGTTOU);
  (void)::pthread_sigmask(SIG_BLOCK, &quiet, nullptr);
  close_down();
  detail::remove_files();
  say_ending(sig);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  (void)::sigaction(sig, &dfl, nullptr);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  (void)::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  (void)::raise(sig);
  ::_exit(128 + sig);
}

// The signals of job control that stop the process.
constexpr int kStopping[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// Whether this process's group is the foreground of its controlling terminal. Only system
// calls.
bool in_foreground() {
  const int tty = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (tty < 0) return false;
  const bool fore = ::tcgetpgrp(tty) == ::getpgrp();
  ::close(tty);
  return fore;
}

using detail::steady_ns;

// Writes the time the process was held stopped (see `State::stopped_seq`). Only atomics.
void note_stopped(std::int64_t since, std::int64_t more) {
  auto& s = detail::state();
  s.stopped_seq.fetch_add(1);
  s.stopped_for.fetch_add(more);
  s.stopped_since.store(since);
  s.stopped_seq.fetch_add(1);
}

// The handler of job control's signals, on whichever thread takes one, with the others of them
// blocked: for a stop, it stops the children first (each with its group, a holder its
// program's tree), then the process by the signal's default action, at once as without the
// handler (a shell's fg finds the job stopped); the process and its children go on together.
// SIGCONT alone (the process stopped otherwise) lets the children go on. Only async-signal-safe
// calls.
void on_job_signal(int sig) {
  const int saved = errno;
  auto& s = detail::state();
  if (sig == SIGCONT) {
    s.continued.fetch_add(1);
    detail::pause_children(false);
    errno = saved;
    return;
  }
  const std::uint64_t continued = s.continued.load();
  const std::int64_t began = steady_ns();
  note_stopped(began, 0);
  s.paused.store(true);
  // A child another thread is starting runs once it is registered: the stop waits a little for
  // it, so that it is stopped with the others (not for ever: the terminal may have stopped a
  // child half started, which then never lets its start end).
  detail::wait_for_starts(tuning::kStopWaitsForStartsNs);
  detail::pause_children(true);
  // The kernel drops a stop signal still pending when SIGCONT comes: a shell's fg or bg that came
  // meanwhile (a read of the terminal in the background told the stop, the shell gave the job the
  // terminal and let it go on) has the last word, and a read or write of a terminal whose
  // foreground the process has become stops no more.
  const bool void_now = s.continued.load() != continued || ((sig == SIGTTIN || sig == SIGTTOU) && in_foreground());
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  struct sigaction was {};
  if (!void_now && ::sigaction(sig, &dfl, &was) == 0) {
    sigset_t one, old;
    sigemptyset(&one);
    sigaddset(&one, sig);
    (void)::pthread_sigmask(SIG_UNBLOCK, &one, &old);
    // Stopped here, unless the process's group is orphaned (the stop is then dropped, as it
    // would have been without the handler).
    (void)::raise(sig);
    (void)::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    (void)::sigaction(sig, &was, nullptr);
  }
  s.paused.store(false);
  detail::pause_children(false);
  note_stopped(0, steady_ns() - began);
  errno = saved;
}

// Job control's signals (those not ignored when the process started, and the end of a stop)
// go to their handler.
void handle_job_control() {
  struct sigaction on {};
  on.sa_handler = on_job_signal;
  on.sa_flags = SA_RESTART;
  sigemptyset(&on.sa_mask);
  for (const int sig : kStopping) sigaddset(&on.sa_mask, sig);
  for (const int sig : kStopping) {
    struct sigaction was {};
    if (::sigaction(sig, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) continue;
    (void)::sigaction(sig, &on, nullptr);
  }
  (void)::sigaction(SIGCONT, &on, nullptr);
}

// The thread that takes the handled signals, blocked in every other thread.
[[noreturn]] void watch(const sigset_t& set) {
  auto& s = detail::state();
  s.watcher = ::pthread_self();
  s.watching = true;
  while (true) {
    siginfo_t info{};
    const int sig = ::sigwaitinfo(&set, &info);
    if (sig < 0) continue;
    if (sig == SIGCHLD) detail::reap_orphans();
    else end_by(sig);
  }
}

}  // namespace

void take_charge() {
  auto& s = detail::state();
  if (s.charged) return;
  s.charged = true;
  // A write past a file-size limit fails like one on a full disk: the journal line is cut off
  // again, the document keeps its old bytes, the call gets its error. Children start with the
  // signal's default action again (`exec`).
  (void)::signal(SIGXFSZ, SIG_IGN);
  // What ended runs left, before this one holds anything.
  const fs::path temp = platform::real_path_or_same(platform::temp_dir());
  (void)remove_left_behind(temp);

  s.holdings = make_holdings(temp, s.holdings_path);
  int pair[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) == 0) {
    // The runs this one was started by keep their marks in what it starts.
    if (auto mark = detail::random_name("")) {
      s.mark = *mark;
      s.mark_entry = std::string(detail::kMarkName) + "=";
      if (const char* outer = std::getenv(std::string(detail::kMarkName).c_str()); outer && *outer)
        s.mark_entry += std::string(outer) + " ";
      s.mark_entry += s.mark;
    }
    const pid_t keeper = ::fork();
    if (keeper == 0) {
      ::close(pair[0]);
      detail::keep(pair[1], s.holdings, s.holdings_path, temp, s.mark);
    }
    ::close(pair[1]);
    if (keeper > 0) {
      s.keeper = keeper;
      s.keeper_id.store(keeper);
      s.keeper_socket = pair[0];
    } else {
      ::close(pair[0]);
      s.mark.clear();
      s.mark_entry.clear();
    }
  }

  // Orphans of the commands' descendants come here to be reaped, not to the machine's first
  // process.
  (void)::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);

  // The ending signals the process did not start with ignored, and the end of a child, go to one
  // thread: every thread started later has them blocked.
  static sigset_t handled;
  sigemptyset(&handled);
  sigaddset(&handled, SIGCHLD);
  for (int sig : kEnding) {
    struct sigaction was {};
    if (::sigaction(sig, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) continue;
    sigaddset(&handled, sig);
  }
  sigset_t old;
  if (::pthread_sigmask(SIG_BLOCK, &handled, &old) != 0) return;
  try {
    parallel::Thread([] { watch(handled); }).detach();
  } catch (...) {
    // Nothing would take them: they keep their ordinary effect, the keeper ending what was
    // started.
    (void)::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return;
  }
  handle_job_control();
}

std::chrono::steady_clock::duration time_stopped() {
  auto& s = detail::state();
  while (true) {
    const std::uint64_t seq = s.stopped_seq.load();
    if (seq % 2 != 0) continue;
    const std::int64_t before = s.stopped_for.load();
    const std::int64_t since = s.stopped_since.load();
    if (s.stopped_seq.load() != seq) continue;
    return std::chrono::nanoseconds(before + (since != 0 ? steady_ns() - since : 0));
  }
}

const char* started_mark() {
  const auto& s = detail::state();
  return s.mark_entry.empty() ? nullptr : s.mark_entry.c_str();
}

void stay_if_signalled() {
  if (!detail::state().signalled.load()) return;
  for (;;) ::pause();
}

void finish() {
  if (!detail::state().charged) return;
  close_down();
}

}  // namespace vintrel_core::lifetime
