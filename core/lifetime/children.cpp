// The children of the process: registered from their start to their reaping, killed when it
// ends, and the orphans its descendants leave to it reaped.

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "core/lifetime/detail.hpp"
#include "core/platform.hpp"
#include "core/tuning.hpp"

namespace vintrel_core::lifetime {

namespace detail {

State& state() {
  static State* s = new State;
  return *s;
}

namespace {

// The process `pid` as its /proc stat file tells it: whether it is a child of `self`, and
// whether it has ended (a zombie). Nothing when it is gone or its file cannot be read.
std::optional<bool> child_ended(long pid, pid_t self) {
  char path[64];
  char text[512];
  std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  text[n] = '\0';
  // "pid (name) state ppid …": the name may hold anything but ends at the last ")".
  const char* close = std::strrchr(text, ')');
  if (!close || close[1] != ' ' || !close[2] || close[3] != ' ') return std::nullopt;
  if (std::strtol(close + 4, nullptr, 10) != self) return std::nullopt;
  return close[2] == 'Z';
}

// The children of this process, with whether each has ended (a zombie); none where /proc cannot
// be read. Each thread's own list when the kernel keeps them (as many reads as threads and
// children), else every process of the machine looked at: for the end and for zombies hidden
// behind one of this process's own. With `fallen_only`, the list of the first thread alone,
// where every child that no thread of this process started falls (the orphans it reaps, the
// children of a thread that ended): every unregistered child is there, since every child a
// thread starts is registered (`Started`), and a registered one may be on any thread's list.
std::vector<std::pair<pid_t, bool>> listed_children(bool fallen_only = false) {
  const pid_t self = ::getpid();
  std::vector<std::pair<pid_t, bool>> out;
  if (const auto listed = fallen_only ? platform::first_thread_children(self) : platform::listed_children(self)) {
    for (const int pid : *listed)
      if (const auto ended = child_ended(pid, self)) out.emplace_back(static_cast<pid_t>(pid), *ended);
    return out;
  }
  DIR* proc = ::opendir("/proc");
  if (!proc) return out;
  while (const dirent* e = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || !end || *end != '\0') continue;
    if (const auto ended = child_ended(pid, self)) out.emplace_back(static_cast<pid_t>(pid), *ended);
  }
  ::closedir(proc);
  return out;
}

bool registered(const State& s, pid_t pid) { return pid == s.keeper || s.children.count(pid) != 0; }

// Lets every registered holder that was stopped go on. Job control never stops one (it takes
// SIGTSTP itself): one stopped was stopped by what it holds, and would hold its tree without
// ending it, the end of its program and SIGTERM unseen until it goes on.
void continue_holders() {
  auto& s = state();
  const std::lock_guard lock(s.mutex);
  for (const auto& [pid, kill] : s.children) {
    if (kill != Kill::Tree) continue;
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid &&
        info.si_code == CLD_STOPPED)
      ::kill(pid, SIGCONT);
  }
}

// Kills and reaps the children of this process that no one registered (descendants left to it),
// listing them again until none is left. Call holding `State::starting` whole, or once no child
// starts any more.
void end_unregistered() {
  auto& s = state();
  // Those still running, and all below them, are stopped first, then killed: killed one by one,
  // processes that fork without end (each in a session of its own) would fork faster than they
  // are killed, and a stopped one forks no more. What is below a registered child is its own.
  bool running = false;
  for (const auto& [pid, ended] : listed_children(true)) {
    const std::lock_guard lock(s.mutex);
    if (!ended && !registered(s, pid)) running = true;
  }
  if (running) {
    // What is spared is every registered child, on whichever thread's list it is.
    std::vector<pid_t> spared;
    for (const auto& [pid, ended] : listed_children()) {
      const std::lock_guard lock(s.mutex);
      if (registered(s, pid)) spared.push_back(pid);
    }
    const pid_t self = ::getpid();
    signal_descendants(self, SIGSTOP, spared.data(), static_cast<int>(spared.size()));
    signal_descendants(self, SIGKILL, spared.data(), static_cast<int>(spared.size()));
  }
  for (bool left = true; left;) {
    left = false;
    for (const auto& [pid, ended] : listed_children(true)) {
      const std::lock_guard lock(s.mutex);
      if (registered(s, pid)) continue;
      if (!ended) ::kill(pid, SIGKILL);
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      left = true;
    }
  }
}

}  // namespace

int pidfd_of(pid_t pid) {
#if defined(SYS_pidfd_open)
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

std::int64_t steady_ns() {
  timespec t{};
  (void)::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

bool ends_by(pid_t pid, std::int64_t until_ns) {
  const auto ended = [pid] {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid;
  };
  const int fd = pidfd_of(pid);
  bool done = ended();
  while (!done) {
    const std::int64_t left = until_ns - steady_ns();
    if (left <= 0) break;
    if (fd >= 0) {
      pollfd p{fd, POLLIN, 0};
      (void)::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left / 1'000'000 + 1, 1000)));
    } else {
      const timespec step{0, 5'000'000};
      (void)::nanosleep(&step, nullptr);
    }
    done = ended();
  }
  if (fd >= 0) ::close(fd);
  return done;
}

void end_holder(pid_t pid, int fd) {
  if (pid <= 1) return;
  signal_descendants(pid, SIGSTOP);
  signal_descendants(pid, SIGKILL);
#if defined(SYS_pidfd_send_signal)
  if (fd >= 0) {
    (void)::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
    return;
  }
#endif
  ::kill(pid, SIGKILL);
}

void kill_children() {
  auto& s = state();
  for (const auto& [pid, kill] : s.children) stop(pid, kill);
  if (!s.adoptable) return;
  for (const auto& [pid, ended] : listed_children(true))
    if (!ended && !registered(s, pid)) ::kill(pid, SIGKILL);
}

void pause_child(pid_t pid, Kill kill, bool stop) {
  if (pid <= 0) return;
  // A holder stops its program's tree itself; the others cannot refuse.
  if (kill == Kill::Tree) {
    ::kill(pid, stop ? SIGTSTP : SIGCONT);
    return;
  }
  const int sig = stop ? SIGSTOP : SIGCONT;
  if (kill == Kill::Group) ::kill(-pid, sig);
  ::kill(pid, sig);
}

void pause_children(bool stop) {
  auto& s = state();
  // The holders stop their trees themselves, and the keeper stays free to end them all.
  pid_t spared[State::kTracked + 1];
  int count = 0;
  if (const pid_t keeper = s.keeper_id.load(); keeper > 0) spared[count++] = keeper;
  for (const auto& t : s.tracked)
    if (const pid_t pid = t.pid.load(); pid > 0) {
      const auto kill = static_cast<Kill>(t.kill.load());
      pause_child(pid, kill, stop);
      if (kill == Kill::Tree && count < static_cast<int>(std::size(spared))) spared[count++] = pid;
    }
  // What a command of no group of its own started wherever it went (a session of its own), and
  // the orphans such commands left to this process, below it: found by their parents.
  if (s.adoptable_seen.load()) signal_descendants(::getpid(), stop ? SIGSTOP : SIGCONT, spared, count);
}

int note_starting() {
  const auto self = static_cast<pid_t>(::syscall(SYS_gettid));
  auto& slots = state().starting_threads;
  for (std::size_t i = 0; i < State::kStarting; ++i) {
    pid_t none = 0;
    if (slots[i].compare_exchange_strong(none, self)) return static_cast<int>(i);
  }
  return -1;
}

void done_starting(int slot) {
  if (slot >= 0) state().starting_threads[static_cast<std::size_t>(slot)].store(0);
}

void wait_for_starts(std::int64_t most_ns) {
  const auto self = static_cast<pid_t>(::syscall(SYS_gettid));
  constexpr std::int64_t kStep = 1'000'000;
  for (std::int64_t waited = 0; waited < most_ns; waited += kStep) {
    bool starting = false;
    for (const auto& t : state().starting_threads)
      if (const pid_t tid = t.load(); tid != 0 && tid != self) starting = true;
    if (!starting) return;
    timespec step{0, kStep};
    (void)::nanosleep(&step, nullptr);
  }
}

namespace {

// Keeps the registered child `pid` where the handler of job control's signals finds it (a child
// past the table's room is left out). Call with the mutex held.
void track(pid_t pid, Kill kill) {
  for (auto& t : state().tracked)
    if (t.pid.load() == 0) {
      t.kill.store(static_cast<std::uint8_t>(kill));
      t.pid.store(pid);
      return;
    }
}

// The child `pid` is no longer registered. Call with the mutex held.
void untrack(pid_t pid) {
  for (auto& t : state().tracked)
    if (t.pid.load() == pid) t.pid.store(0);
}

}  // namespace

void reap_left(bool all) {
  auto& s = state();
  std::vector<std::pair<pid_t, Kill>> ours;
  {
    const std::lock_guard lock(s.mutex);
    if (all)
      for (const auto& [pid, kill] : s.children) ours.emplace_back(pid, kill);
  }
  // The holders, told to end, are given one bound together; one still there past it is ended
  // from here (see `Started::reap`).
  const std::int64_t until = steady_ns() + tuning::kHolderEndWaitMs * 1'000'000;
  for (const auto& [pid, kill] : ours) {
    if (kill == Kill::Tree && !ends_by(pid, until)) end_holder(pid, -1);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  // The descendants left to this process and the zombies of orphans: those `kill_children`
  // killed, and those whose parent it killed, which reach this process only once that parent has
  // ended. Each is killed before it is waited for, and the children are listed again until none
  // is left.
  if (s.adoptable) end_unregistered();
  while (true) {
    siginfo_t info{};
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0) return;
    {
      const std::lock_guard lock(s.mutex);
      if (registered(s, info.si_pid)) return;
    }
    ::waitpid(info.si_pid, nullptr, WNOHANG);
  }
}

void reap_orphans() {
  auto& s = state();
  // No child is being started: every child of this process is registered or an orphan.
  const std::unique_lock starting(s.starting);
  continue_holders();
  pid_t front = -1;
  while (true) {
    siginfo_t info{};
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0) break;
    bool ours;
    {
      const std::lock_guard lock(s.mutex);
      ours = registered(s, info.si_pid);
      if (ours && info.si_pid == s.keeper) {
        // The keeper ended before this process: nothing more is told to it.
        ::waitpid(s.keeper, nullptr, WNOHANG);
        s.keeper = -1;
        if (s.keeper_socket >= 0) ::close(s.keeper_socket);
        s.keeper_socket = -1;
        continue;
      }
    }
    if (!ours) {
      ::waitpid(info.si_pid, nullptr, WNOHANG);
      continue;
    }
    front = info.si_pid;
    break;
  }
  // A child of this process's own, ended and not reaped yet, hides the zombies behind it: its
  // owner wakes this reaper once it has reaped it. One that was already in front last time is
  // slow to be reaped: the zombies behind it are looked for in /proc.
  const pid_t before = s.blocking.exchange(front);
  if (front < 0 || front != before) return;
  for (const auto& [pid, ended] : listed_children(true)) {
    if (!ended) continue;
    const std::lock_guard lock(s.mutex);
    if (!registered(s, pid)) ::waitpid(pid, nullptr, WNOHANG);
  }
}

}  // namespace detail

void stop(pid_t pid, Kill kill) {
  if (pid <= 0) return;
  if (kill == Kill::Tree) {
    // A holder stopped by what it holds (its command may signal it) takes the SIGTERM once it
    // goes on; it takes SIGTERM first, the lower of the two.
    ::kill(pid, SIGTERM);
    ::kill(pid, SIGCONT);
    return;
  }
  if (kill == Kill::Process && ::kill(pid, SIGSTOP) == 0) {
    // What it started (git's own git) ends with it: held still, found below it and killed first,
    // before its orphans fall to the process, which would reap them only once they end.
    signal_descendants(pid, SIGSTOP);
    signal_descendants(pid, SIGKILL);
  }
  if (kill == Kill::Group) ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
}

void leaves_orphans() {
  auto& s = detail::state();
  const std::lock_guard lock(s.mutex);
  s.adoptable = true;
  s.adoptable_seen.store(true);
}

Started::Started() : holding_(true) {
  detail::state().starting.lock_shared();
  starting_ = detail::note_starting();
}

Started::~Started() {
  if (for_child_ >= 0) ::close(for_child_);
  detail::done_starting(starting_);
  if (holding_) detail::state().starting.unlock_shared();
  if (pid_ > 0) {
    auto& s = detail::state();
    const std::lock_guard lock(s.mutex);
    detail::tell_keeper({detail::Note::Forget, 0, pid_});
    s.children.erase(pid_);
    detail::untrack(pid_);
  }
}

Started::Started(Started&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      kill_(other.kill_),
      holding_(std::exchange(other.holding_, false)),
      told_by_child_(std::exchange(other.told_by_child_, false)),
      for_child_(std::exchange(other.for_child_, -1)),
      starting_(std::exchange(other.starting_, -1)) {}

int Started::for_child() {
  auto& s = detail::state();
  const std::lock_guard lock(s.mutex);
  // A descriptor of the start's own: the one this process keeps may be closed meanwhile, its
  // number given to another file. Without one (no descriptor left), `as` tells the keeper.
  if (for_child_ < 0 && s.keeper_socket >= 0) for_child_ = ::fcntl(s.keeper_socket, F_DUPFD_CLOEXEC, 3);
  told_by_child_ = for_child_ >= 0;
  return for_child_;
}

void Started::as(pid_t pid, Kill kill) {
  if (pauses.registering) pauses.registering(pid);
  if (for_child_ >= 0) ::close(std::exchange(for_child_, -1));
  auto& s = detail::state();
  if (pid > 0) {
    const std::lock_guard lock(s.mutex);
    pid_ = pid;
    kill_ = kill;
    s.children[pid] = kill;
    detail::track(pid, kill);
    // Whatever its kind, it may leave descendants to this process (git's own double-forked
    // children): the end looks for them.
    s.adoptable = true;
    s.adoptable_seen.store(true);
    if (s.keeper_socket >= 0 && !told_by_child_) {
      // The keeper signals the child through its descriptor, never through an id another
      // process may have been given by then.
      const int fd = detail::pidfd_of(pid);
      detail::tell_keeper({detail::Note::Started, static_cast<std::uint8_t>(kill), pid}, fd);
      if (fd >= 0) ::close(fd);
    }
    if (s.ending) lifetime::stop(pid, kill);
    else if (s.paused.load()) detail::pause_child(pid, kill, true);
  }
  detail::done_starting(std::exchange(starting_, -1));
  if (holding_) s.starting.unlock_shared();
  holding_ = false;
}

pid_t Started::reap(int* status) {
  if (pid_ <= 0) {
    errno = ECHILD;
    return -1;
  }
  auto& s = detail::state();
  // A holder ends at once once told (`stop`) or once its program has ended; one that does not
  // (a tracer holds it stopped) would hold this wait for ever: it is ended from here.
  if (kill_ == Kill::Tree && !detail::ends_by(pid_, detail::steady_ns() + tuning::kHolderEndWaitMs * 1'000'000))
    detail::end_holder(pid_, -1);
  // Waited for without reaping first: the keeper is told to forget a child only once it has
  // ended, and before its id can be given to another process.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  {
    const std::lock_guard lock(s.mutex);
    detail::tell_keeper({detail::Note::Forget, 0, pid_});
  }
  int st = 0;
  pid_t w;
  do w = ::waitpid(pid_, &st, 0);
  while (w < 0 && errno == EINTR);
  if (status) *status = st;
  const int saved = errno;
  const pid_t pid = pid_;
  {
    const std::lock_guard lock(s.mutex);
    s.children.erase(pid);
    detail::untrack(pid);
  }
  pid_ = -1;
  // A holder killed by SIGKILL (its own command may send it) could not end its tree, which fell
  // to this process: it ends now, not once this process does (and never, were this one killed
  // too). A holder that ended itself left no descendant.
  if (w == pid && kill_ == Kill::Tree && WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) {
    const std::unique_lock starting(s.starting);
    detail::end_unregistered();
  }
  // The reaper waited for this one to be reaped: the zombies behind it are its to reap now.
  if (s.blocking.load() == pid && s.watching.load()) ::pthread_kill(s.watcher, SIGCHLD);
  errno = saved;
  return w;
}

}  // namespace vintrel_core::lifetime
