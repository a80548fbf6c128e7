// Starting children: pipes, the child environment, the program lookup, the stream threads, a
// start sharing this process's memory (as vfork) for plain commands, and for confined ones a
// forked holder that starts the child sharing its own.

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "core/error.hpp"
#include "core/exec/bwrap_steps.hpp"
#include "core/exec/spawn.hpp"
#include "core/lifetime.hpp"
#include "core/platform.hpp"
#include "core/parallel.hpp"
#include "core/text.hpp"
#include "core/tuning.hpp"

extern char** environ;

namespace vintrel_core::exec::detail {

std::string os_text(int code) { return error::IoError::from_errno(code).text; }

std::uint64_t ms_since(Clock::time_point start) {
  auto now = Clock::now();
  if (now < start) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
}

std::string timed_out(std::chrono::nanoseconds limit) {
  return "timed out after " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(limit).count()) +
         " ms";
}

Clock::time_point running_now() { return Clock::now() - lifetime::time_stopped(); }

// A write to a pipe whose reader is gone must fail with EPIPE, not end the program.
void ignore_sigpipe() {
  static vintrel_core::parallel::Once once;
  once.call([] { ::signal(SIGPIPE, SIG_IGN); });
}

// Moves a descriptor to 3 or above (so that it never collides with a standard stream of the
// child) and keeps it close-on-exec. Returns -1 (errno set) on failure.
int high_fd(int fd) {
  if (fd >= 3) return fd;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  int saved = errno;
  ::close(fd);
  errno = saved;
  return moved;
}

// 0 on success, else an errno value.
int make_pipe(Pipe& p) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  p.read = high_fd(fds[0]);
  if (p.read < 0) {
    int e = errno;
    ::close(fds[1]);
    return e;
  }
  p.write = high_fd(fds[1]);
  if (p.write < 0) {
    int e = errno;
    ::close(p.read);
    p.read = -1;
    return e;
  }
  return 0;
}

std::string_view env_name(std::string_view entry) {
  auto eq = entry.find('=');
  return eq == std::string_view::npos ? entry : entry.substr(0, eq);
}

// The child's environment as NAME=VALUE entries.
std::vector<std::string> child_environment(const ExecOptions& o) {
  std::vector<std::string> out;
  // The place of the first entry of each name; the names are read from `environ` and `o.env`,
  // which outlive the call.
  std::unordered_map<std::string_view, std::size_t> first;
  std::size_t inherited = 0;
  if (!o.clear_env)
    while (environ && environ[inherited]) ++inherited;
  out.reserve(inherited + o.env.size());
  first.reserve(inherited + o.env.size());
  if (!o.clear_env) {
    for (char** e = environ; e && *e; ++e) {
      first.emplace(env_name(*e), out.size());
      out.emplace_back(*e);
    }
  }
  for (const auto& [name, value] : o.env) {
    std::string entry = name + "=" + value;
    const auto [at, added] = first.emplace(name, out.size());
    if (added) out.push_back(std::move(entry));
    else out[at->second] = std::move(entry);
  }
  return out;
}

std::optional<std::string> lookup(const std::vector<std::string>& envv, std::string_view name) {
  for (const auto& e : envv) {
    if (e.size() > name.size() && e[name.size()] == '=' && e.compare(0, name.size(), name) == 0)
      return e.substr(name.size() + 1);
  }
  return std::nullopt;
}

// Whether the file at `path` is there and regular (`regular`), and whether it may be run.
bool executable_file(const std::string& path, bool* regular = nullptr) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  if (regular) *regular = S_ISREG(st.st_mode);
  return S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0 && ::access(path.c_str(), X_OK) == 0;
}

// The git working tree holding `cwd` (real paths): the nearest folder from it up holding a
// `.git` but the root; none outside any, or for a folder that cannot be resolved.
std::optional<std::filesystem::path> tree_holding(const std::filesystem::path& cwd) {
  const auto real = platform::real_path(cwd);
  if (!real) return std::nullopt;
  for (std::filesystem::path p = real.value(); p.has_relative_path(); p = p.parent_path()) {
    struct stat st;
    if (::lstat((p / ".git").c_str(), &st) == 0) return p;
  }
  return std::nullopt;
}

// The working trees no program is started by name from, wherever a command runs (real paths).
std::mutex distrusted_mutex;
std::vector<std::filesystem::path> distrusted;

void distrust_tree(const std::filesystem::path& folder) {
  const auto tree = tree_holding(folder);
  if (!tree) return;
  const std::lock_guard lock(distrusted_mutex);
  if (std::find(distrusted.begin(), distrusted.end(), *tree) == distrusted.end()) distrusted.push_back(*tree);
}

// Whether the search path's folder `dir` lies in the tree holding `cwd` or in a distrusted one.
bool in_distrusted_tree(std::string_view dir, const std::optional<std::filesystem::path>& own) {
  const std::filesystem::path real = platform::real_path_or_same(std::filesystem::path(dir));
  if (own && under(real, *own)) return true;
  const std::lock_guard lock(distrusted_mutex);
  for (const auto& t : distrusted)
    if (under(real, t)) return true;
  return false;
}

int resolve_program(const std::string& program, const std::optional<std::string>& path_value,
                    const std::filesystem::path& cwd, std::string& out) {
  if (program.empty()) return ENOENT;
  if (program.find('/') != std::string::npos) {
    out = program;
    return 0;
  }
  bool denied = false;
  std::optional<std::optional<std::filesystem::path>> tree;  // looked for at the first match
  for (const auto dir : platform::search_path_folders(path_value ? std::string_view(*path_value) : "/usr/bin:/bin")) {
    std::string candidate(dir);
    if (candidate.back() != '/') candidate += '/';
    candidate += program;
    // One look at each candidate: a search path's empty folders cost one call each.
    bool regular = false;
    if (executable_file(candidate, &regular)) {
      if (!tree) tree = tree_holding(cwd);
      if (in_distrusted_tree(dir, *tree)) continue;
      out = std::move(candidate);
      return 0;
    }
    if (regular) denied = true;
  }
  return denied ? EACCES : ENOENT;
}

// Reads a pipe to its end, keeping at most `max` bytes, and delivers them once.
void read_stream(int fd, std::uint64_t max, std::promise<std::string> done) {
  std::string kept;
  bool cut = false;
  // Not filled ahead: a read touches only the pages it writes.
  const auto chunk = std::make_unique_for_overwrite<char[]>(kChunk);
  while (true) {
    ssize_t n = ::read(fd, chunk.get(), kChunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::uint64_t room = max - std::min<std::uint64_t>(max, kept.size());
    std::uint64_t take = std::min<std::uint64_t>(room, static_cast<std::uint64_t>(n));
    if (take < static_cast<std::uint64_t>(n)) cut = true;
    kept.append(chunk.get(), static_cast<std::size_t>(take));
  }
  if (cut) kept += "\n\u2026 [output cut at " + std::to_string(max) + " bytes]\n";
  ::close(fd);
  try {
    done.set_value(std::move(kept));
  } catch (...) {
  }
}

// Writes all of `bytes` to the pipe (stopping at the first error), then closes it.
void write_stream(int fd, std::string bytes) {
  std::size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    off += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

// Starts a detached reader; the future is invalid when no thread could be started.
std::future<std::string> start_reader(int fd, std::uint64_t max) {
  std::promise<std::string> p;
  auto f = p.get_future();
  try {
    parallel::Thread([fd, max, p = std::move(p)]() mutable { read_stream(fd, max, std::move(p)); }).detach();
  } catch (...) {
    ::close(fd);
    return {};
  }
  return f;
}

std::optional<std::string> collect(std::future<std::string>& f, std::chrono::nanoseconds allowance) {
  if (!f.valid()) return std::string();
  // The allowance counts the time the process could run, as a time-out does.
  const auto until = running_now() + allowance;
  while (f.wait_for(until - running_now()) != std::future_status::ready)
    if (running_now() >= until) return std::nullopt;
  try {
    return f.get();
  } catch (...) {
    return std::string();
  }
}

pid_t fork_plain() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  return ::_Fork();
#else
  return ::fork();
#endif
}

std::vector<char*> c_strings(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (const auto& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

namespace {

// The signals a child starts with their default action, whatever this process does with them.
constexpr int kDefaultSignals[] = {SIGPIPE, SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM,
                                   SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT, SIGXFSZ, SIGXCPU};

#if defined(__linux__)

// What the child of a plain start is given, in this process's memory (it runs in it until it
// executes its program), and the errno value it leaves there when it could not start.
struct PlainStart {
  const char* exe = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* cwd = nullptr;
  ChildStreams streams;
  bool group = false;
  pid_t parent = -1;
  int keeper = -1;
  const cpu_set_t* processors = nullptr;  // taken back before the program runs; none to keep
  int error = 0;
};

// The child of a plain start ends, leaving why in `a`.
[[noreturn]] VINTREL_CHILD_CODE void plain_child_fails(PlainStart& a, int e) {
  a.error = e ? e : EIO;
  ::_exit(127);
}

// `from` on `to` in the child, left open through exec (dup2 onto itself would keep it
// close-on-exec). 0, or an errno value.
VINTREL_CHILD_CODE int place(int from, int to) {
  if (from == to) return ::fcntl(to, F_SETFD, 0) == 0 ? 0 : errno;
  return ::dup2(from, to) == to ? 0 : errno;
}

// Whether `sig` is one the child starts with its default action.
VINTREL_CHILD_CODE bool by_default(int sig) {
  for (const int d : kDefaultSignals)
    if (d == sig) return true;
  return false;
}

// The child of a plain start, sharing this process's memory while the starting thread waits: it
// ends with its parent until the keeper knows it, no handler of this process may run in it (every
// handled signal goes back to its default while all are blocked), it tells the keeper of itself
// first, then takes its working folder, its three streams (nothing else reaches it), an empty
// signal mask and the signals' defaults, and executes the program. Only async-signal-safe calls.
VINTREL_CHILD_CODE int plain_child(void* arg) {
  auto& a = *static_cast<PlainStart*>(arg);
  if (!lifetime::ends_with_parent(a.parent)) plain_child_fails(a, ECHILD);
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction was;
    if (::sigaction(sig, nullptr, &was) != 0 || was.sa_handler == SIG_DFL) continue;
    if (was.sa_handler == SIG_IGN && !by_default(sig)) continue;
    (void)::sigaction(sig, &dfl, nullptr);
  }
  if (a.group && ::setpgid(0, 0) != 0) plain_child_fails(a, errno);
  // A child of no group of its own reaps its own orphans (kept through exec): what it leaves by a
  // double fork stays below it while it runs, where its stop and the keeper find it by its
  // parents, whatever it made of its environment, group or session.
  if (!a.group) (void)::syscall(SYS_prctl, PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  // The keeper knows it before it runs anything; a parent killed before that leaves it nothing
  // to run.
  if (!lifetime::announce(a.keeper, a.group ? lifetime::Kill::Group : lifetime::Kill::Process, a.parent))
    plain_child_fails(a, errno);
  if (::chdir(a.cwd) != 0) plain_child_fails(a, errno);
  int in = a.streams.in;
  if (in < 0) {
    in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (in < 0) plain_child_fails(a, errno);
  }
  if (int e = place(in, 0)) plain_child_fails(a, e);
  if (int e = place(a.streams.out, 1)) plain_child_fails(a, e);
  if (int e = place(a.streams.err, 2)) plain_child_fails(a, e);
  if (::syscall(436 /* close_range */, 3u, ~0u, 0u) != 0) {
    rlimit most{};
    const long top = ::getrlimit(RLIMIT_NOFILE, &most) == 0 && most.rlim_cur < 1u << 20 ? long(most.rlim_cur) : 65536;
    for (long fd = 3; fd < top; ++fd) ::close(static_cast<int>(fd));
  }
  if (a.processors) (void)::sched_setaffinity(0, sizeof *a.processors, a.processors);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(a.exe, a.argv, a.envp);
  plain_child_fails(a, errno);
}

// The stack the child of a plain start runs on: what it calls needs a few kilobytes.
constexpr std::size_t kChildStack = 256u << 10;

// The holder of a command that leads its process group, and of every confined command: a process
// of its own between this one and the program, which its program's descendants fall to whatever
// they do to leave its group (a new session, a double fork, a daemon, a sandbox's first process
// left by the sandbox program), and which kills every one of them once the program has ended or
// when it is told to end (SIGTERM, from this process or its keeper; or this process's end), then
// ends as the program did. It runs in a copy of this process's memory, making only system calls.

// The holder's end once its program has ended with `status` (or was killed): every descendant
// left is killed and reaped (each orphan falls to the holder, until none is left), then the
// holder ends as its program did. Descendants still running once the program's group is killed
// are stopped first, all of them, then killed: killed one by one, the processes that fork
// without end (each in a session of its own, out of any group kill) would fork faster than the
// holder kills, and a stopped one forks no more.
[[noreturn]] VINTREL_CHILD_CODE void holder_ends(pid_t self, pid_t program, bool program_reaped, int status) {
  if (!program_reaped) {
    ::kill(-program, SIGKILL);
    ::kill(program, SIGKILL);
  }
  sigset_t child;
  sigemptyset(&child);
  sigaddset(&child, SIGCHLD);
  const timespec pause{0, 5'000'000};
  bool stopped_all = false;
  while (true) {
    int st = 0;
    const pid_t r = ::waitpid(-1, &st, WNOHANG);
    if (r > 0) {
      if (r == program) {
        status = st;
        program_reaped = true;
      }
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) break;  // no child left
    if (!stopped_all) {
      lifetime::signal_descendants(self, SIGSTOP);
      lifetime::signal_descendants(self, SIGKILL);
      stopped_all = true;
    }
    lifetime::kill_own_children(self);
    (void)::sigtimedwait(&child, nullptr, &pause);
  }
  if (WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
  const int sig = WIFSIGNALED(status) ? WTERMSIG(status) : SIGKILL;
  const rlimit none{0, 0};
  (void)::setrlimit(RLIMIT_CORE, &none);
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  (void)::sigaction(sig, &dfl, nullptr);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  (void)::sigprocmask(SIG_UNBLOCK, &one, nullptr);
  ::kill(self, sig);
  ::_exit(128 + sig);
}

// The holder, freshly forked with every signal blocked, before it starts its program: it takes
// the orphans of its descendants and tells the keeper of itself (through `keeper`); the
// descriptor its program tells the keeper through is left in `program_keeper`. Its parent's end
// tells it to end (SIGUSR1): a thread of its parent that ends sends the same, and is told apart
// by the parent still being there. 0, or why it cannot go on (an errno value).
VINTREL_CHILD_CODE int become_holder(int keeper, pid_t parent, int& program_keeper) {
  program_keeper = -1;
  // Stuck before the keeper knows it, it would outlive this process unknown.
  if (!lifetime::ends_with_parent(parent)) return ECHILD;
  // A group of its own: a SIGKILL to this process's group (a terminal closing, a runner that
  // cancels its job) kills this process and leaves the holder, which its end tells to end all.
  (void)::setpgid(0, 0);
  // A name of its own: a kill of the process by its name (killall, pkill -x) leaves the holder.
  // The system call itself: the sanitizers' prctl takes a lock for a new name, which another
  // thread of this process may have held when it was copied.
  (void)::syscall(SYS_prctl, PR_SET_NAME, "vintrel-holder", 0, 0, 0);
  (void)::syscall(SYS_prctl, PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  // The program tells the keeper of itself too: a holder killed with this process (both bear
  // its name) leaves the keeper the program to end.
  program_keeper = keeper >= 0 ? ::fcntl(keeper, F_DUPFD_CLOEXEC, 0) : -1;
  if (!lifetime::announce(keeper, lifetime::Kill::Tree, parent)) return errno ? errno : ECHILD;
  (void)::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGUSR1, 0, 0, 0);
  if (::getppid() != parent) return ECHILD;
  return 0;
}

// The holder once its program `program` has started: nothing of this process's stays open in
// it; it reaps the orphans that end as they come, and ends once the program has ended or when it
// is told to end (see `holder_ends`). Told to stop (SIGTSTP: the process that started it is
// stopped by job control), it stops its program's group and every other descendant with
// SIGSTOP, which none can catch or ignore; told to go on (SIGCONT), it continues them.
[[noreturn]] VINTREL_CHILD_CODE void hold(pid_t self, pid_t program, pid_t parent) {
  (void)::syscall(436 /* close_range */, 0u, ~0u, 0u);
  sigset_t wanted;
  sigemptyset(&wanted);
  sigaddset(&wanted, SIGCHLD);
  sigaddset(&wanted, SIGTERM);
  sigaddset(&wanted, SIGUSR1);
  sigaddset(&wanted, SIGTSTP);
  sigaddset(&wanted, SIGCONT);
  while (true) {
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(-1, &status, WNOHANG)) > 0 || (r < 0 && errno == EINTR))
      if (r == program) holder_ends(self, program, true, status);
    siginfo_t info;
    const int sig = ::sigwaitinfo(&wanted, &info);
    if (sig == SIGTERM || (sig == SIGUSR1 && ::getppid() != parent)) holder_ends(self, program, false, 0);
    if (sig == SIGTSTP) {
      ::kill(-program, SIGSTOP);
      lifetime::signal_descendants(self, SIGSTOP);
    } else if (sig == SIGCONT) {
      lifetime::signal_descendants(self, SIGCONT);
      ::kill(-program, SIGCONT);
    }
  }
}

// The holder of a plain command (see `become_holder`): it starts the program of `a` (which makes
// a process group of its own) and tells this process on `report` why it could not (an errno
// value), or nothing; then it holds it.
[[noreturn]] VINTREL_CHILD_CODE void run_holder(PlainStart& a, int keeper, pid_t parent, int report, void* stack) {
  const auto fails = [&](int e) {
    (void)!::write(report, &e, sizeof e);
    ::_exit(127);
  };
  int program_keeper = -1;
  if (const int e = become_holder(keeper, parent, program_keeper)) fails(e);
  const pid_t self = ::getpid();
  a.parent = self;
  a.keeper = program_keeper;
  a.group = true;
  const pid_t program =
      ::clone(plain_child, static_cast<char*>(stack) + kChildStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &a);
  if (program < 0) fails(errno);
  if (a.error != 0) {
    while (::waitpid(program, nullptr, 0) < 0 && errno == EINTR) {
    }
    fails(a.error);
  }
  hold(self, program, parent);
}

#else

class SpawnParts {
 public:
  SpawnParts() {
    fa_ok_ = ::posix_spawn_file_actions_init(&fa_) == 0;
    attr_ok_ = ::posix_spawnattr_init(&attr_) == 0;
  }
  ~SpawnParts() {
    if (fa_ok_) ::posix_spawn_file_actions_destroy(&fa_);
    if (attr_ok_) ::posix_spawnattr_destroy(&attr_);
  }
  SpawnParts(const SpawnParts&) = delete;
  SpawnParts& operator=(const SpawnParts&) = delete;
  bool ok() const { return fa_ok_ && attr_ok_; }
  posix_spawn_file_actions_t fa_;
  posix_spawnattr_t attr_;

 private:
  bool fa_ok_ = false;
  bool attr_ok_ = false;
};

// The steps of posix_spawn for `o` and `streams`: the working folder, the three streams (nothing
// else reaches the child), its process group, an empty signal mask and the signals' defaults.
// 0, or the errno value of the first step that failed.
int spawn_steps(SpawnParts& sp, const ExecOptions& o, const ChildStreams& streams) {
  int rc = 0;
  auto step = [&](int r) {
    if (rc == 0 && r != 0) rc = r;
  };
  step(::posix_spawn_file_actions_addchdir_np(&sp.fa_, o.cwd.c_str()));
  if (streams.in >= 0) step(::posix_spawn_file_actions_adddup2(&sp.fa_, streams.in, 0));
  else step(::posix_spawn_file_actions_addopen(&sp.fa_, 0, "/dev/null", O_RDONLY, 0));
  step(::posix_spawn_file_actions_adddup2(&sp.fa_, streams.out, 1));
  step(::posix_spawn_file_actions_adddup2(&sp.fa_, streams.err, 2));
  step(::posix_spawn_file_actions_addclosefrom_np(&sp.fa_, 3));
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (o.process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    step(::posix_spawnattr_setpgroup(&sp.attr_, 0));
  }
  sigset_t empty;
  sigemptyset(&empty);
  step(::posix_spawnattr_setsigmask(&sp.attr_, &empty));
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : kDefaultSignals) sigaddset(&defaults, sig);
  step(::posix_spawnattr_setsigdefault(&sp.attr_, &defaults));
  step(::posix_spawnattr_setflags(&sp.attr_, flags));
  return rc;
}

#endif

}  // namespace

#if defined(__linux__)
namespace {

// A child of no process group of its own carries the run's mark in its environment, which what it
// starts inherits (`lifetime::started_mark`), in place of the entry this process was given.
void carry_mark(std::vector<char*>& envp) {
  const char* mark = lifetime::started_mark();
  if (!mark) return;
  const std::string_view name(mark, static_cast<std::size_t>(std::strchr(mark, '=') - mark) + 1);
  for (char*& e : envp)
    if (e && std::string_view(e).substr(0, name.size()) == name) {
      e = const_cast<char*>(mark);
      return;
    }
  envp.insert(envp.end() - 1, const_cast<char*>(mark));
}

// Starts the program of `a` through its holder (see `run_holder`), registered in `started` as a
// tree; `stack` (unmapped here) is where the holder starts it from. The holder, or why the
// program could not start (the holder then reaped).
error::Result<pid_t, StartFailure> start_held(PlainStart& a, lifetime::Started& started, void* stack) {
  Pipe report;
  if (const int e = make_pipe(report)) {
    ::munmap(stack, kChildStack);
    started.as(-1, lifetime::Kill::Tree);
    return StartFailure{e, {}};
  }
  const pid_t parent = a.parent;
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  // Without the handlers fork() runs in its child (the thread pool's, the sanitizers'), which may
  // wait for a lock another thread of this process held when it was copied.
  const pid_t holder = fork_plain();
  if (holder == 0) {
    ::close(report.read);
    run_holder(a, a.keeper, parent, report.write, stack);
  }
  const int fork_error = errno;
  ::munmap(stack, kChildStack);
  started.as(holder, lifetime::Kill::Tree);
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(std::exchange(report.write, -1));
  if (holder < 0) {
    report.close_all();
    return StartFailure{fork_error, {}};
  }
  int e = 0;
  ssize_t n;
  do n = ::read(report.read, &e, sizeof e);
  while (n < 0 && errno == EINTR);
  report.close_all();
  if (n == static_cast<ssize_t>(sizeof e)) {
    int status = 0;
    (void)started.reap(&status);
    return StartFailure{e ? e : EIO, {}};
  }
  return holder;
}

}  // namespace

error::Result<pid_t, StartFailure> start_child(const std::string& exe, const std::vector<std::string>& argv,
                                               const std::vector<std::string>& env, const ExecOptions& o,
                                               const ChildStreams& streams, lifetime::Started& started) {
  // Everything the child uses is made here: it may only make system calls.
  const auto args = c_strings(argv);
  auto envp = c_strings(env);
  if (!o.process_group) carry_mark(envp);
  PlainStart a;
  a.exe = exe.c_str();
  a.argv = args.data();
  a.envp = envp.data();
  a.cwd = o.cwd.c_str();
  a.streams = streams;
  a.group = o.process_group;
  a.parent = ::getpid();
  a.keeper = started.for_child();
  a.processors = tuning::child_processors();
  const lifetime::Kill kill = o.process_group ? lifetime::Kill::Tree : lifetime::Kill::Process;
  void* stack = ::mmap(nullptr, kChildStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) {
    const int e = errno;
    started.as(-1, kill);
    return StartFailure{e, {}};
  }
  if (o.process_group) return start_held(a, started, stack);
  // Like vfork: the child runs in this memory on a stack of its own while this thread waits
  // until it has executed its program or ended.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t pid = ::clone(plain_child, static_cast<char*>(stack) + kChildStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &a);
  const int clone_error = errno;
  ::munmap(stack, kChildStack);
  // Registered before this thread takes a signal again: a stop of job control taken here would
  // leave the child it started running through it.
  started.as(pid, kill);
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) return StartFailure{clone_error, {}};
  if (a.error != 0) {
    int status = 0;
    (void)started.reap(&status);
    return StartFailure{a.error, {}};
  }
  return pid;
}
#else
error::Result<pid_t, StartFailure> start_child(const std::string& exe, const std::vector<std::string>& argv,
                                               const std::vector<std::string>& env, const ExecOptions& o,
                                               const ChildStreams& streams, lifetime::Started& started) {
  const lifetime::Kill kill = o.process_group ? lifetime::Kill::Group : lifetime::Kill::Process;
  SpawnParts sp;
  int e = sp.ok() ? spawn_steps(sp, o, streams) : ENOMEM;
  auto args = c_strings(argv);
  auto envp = c_strings(env);
  pid_t pid = -1;
  if (e == 0) e = ::posix_spawn(&pid, exe.c_str(), &sp.fa_, &sp.attr_, args.data(), envp.data());
  started.as(e == 0 ? pid : -1, kill);
  if (e != 0) return StartFailure{e, {}};
  return pid;
}
#endif

#if defined(__linux__)
namespace {

// What a child that failed before it could start its program tells the parent.
// The holder of a confined command tells of the program it started with a report of its own:
// no error, the program's pid.
struct ChildReport {
  int error = 0;
  int item = -1;
  const char* step = nullptr;  // a static text of the sandbox layer, or none
  pid_t program = -1;
};

// Takes the listener a child sent on `socket`: 0 with `listener` set, or 0 with it left at -1
// when none was sent; an errno value when one was sent and could not be taken.
int receive_listener(int socket, int& listener) {
  DescriptorMessage m;
  msghdr& message = m.message;
  ssize_t n;
  do n = ::recvmsg(socket, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
  while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
  if (n == 0) return 0;
  if (n < 0) return errno;
  const cmsghdr* c = CMSG_FIRSTHDR(&message);
  if ((message.msg_flags & MSG_CTRUNC) || !c || c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS ||
      c->cmsg_len != CMSG_LEN(sizeof(int)))
    return EMFILE;
  std::memcpy(&listener, CMSG_DATA(c), sizeof(int));
  return 0;
}

[[noreturn]] VINTREL_CHILD_CODE void child_fails(int fd, int error, const char* step, int item) {
  ChildReport r;
  r.error = error;
  r.step = step;
  r.item = item;
  (void)!::write(fd, &r, sizeof r);
  ::_exit(127);
}

// The pipes between a confined child and this process: its report of a failure before it starts
// the sandbox program, the seccomp program (written whole here), the descriptor bubblewrap waits
// on before it starts the command, and the socket the memory filter's listener comes back by.
struct ChildPipes {
  Pipe report;
  Pipe filter;
  Pipe hold;
  int notice[2] = {-1, -1};
  void close_all() {
    report.close_all();
    filter.close_all();
    hold.close_all();
    for (int& fd : notice) {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
  }
};

// The pipes `launch` needs, or the errno value of the one that could not be made (none left open).
error::Result<void, int> make_child_pipes(const Launch& launch, ChildPipes& p) {
  const auto failed = [&](int e) {
    p.close_all();
    return e;
  };
  if (int e = make_pipe(p.report)) return failed(e);
  if (!launch.seccomp.empty()) {
    if (int e = make_pipe(p.filter)) return failed(e);
    // Far below a pipe's capacity: written whole before the child reads it.
    std::size_t off = 0;
    while (off < launch.seccomp.size()) {
      ssize_t n = ::write(p.filter.write, launch.seccomp.data() + off, launch.seccomp.size() - off);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return failed(errno ? errno : EIO);
      off += static_cast<std::size_t>(n);
    }
    ::close(p.filter.write);
    p.filter.write = -1;
  }
  if (launch.held_first)
    if (int e = make_pipe(p.hold)) return failed(e);
  if (!launch.memory_filter.empty() && ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, p.notice) != 0)
    return failed(errno);
  return {};
}

// In the child freshly started by its holder (in the holder's memory), ended with it until the
// keeper knows it: the descriptors in their places (the streams, the seccomp program on 3, the
// report on 4, the descriptor bubblewrap waits on on 5, the listener's socket on 6), the steps of
// the confinement, then the sandbox program from the root. Only async-signal-safe calls; a
// failure is reported on the report pipe.
[[noreturn]] VINTREL_CHILD_CODE void run_confined_child(const char* exe, char* const* argv, char* const* envp,
                                                        const ExecOptions& o, const Launch& launch,
                                                        const ChildStreams& streams, const ChildPipes& p, int keeper,
                                                        pid_t parent) {
  if (!lifetime::ends_with_parent(parent)) ::_exit(127);
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  for (int sig : kDefaultSignals) ::sigaction(sig, &dfl, nullptr);
  int rep = ::fcntl(p.report.write, F_DUPFD_CLOEXEC, 10);
  if (rep < 0) ::_exit(127);
  if (o.process_group && ::setpgid(0, 0) != 0) child_fails(rep, errno, nullptr, -1);
  // The keeper knows it before it runs anything; a parent killed before that leaves it nothing
  // to run.
  if (!lifetime::announce(keeper, o.process_group ? lifetime::Kill::Group : lifetime::Kill::Process, parent))
    child_fails(rep, errno, nullptr, -1);
  int flt = p.filter.read >= 0 ? ::fcntl(p.filter.read, F_DUPFD_CLOEXEC, 10) : -1;
  int blk = p.hold.read >= 0 ? ::fcntl(p.hold.read, F_DUPFD_CLOEXEC, 10) : -1;
  int ntc = p.notice[1] >= 0 ? ::fcntl(p.notice[1], F_DUPFD_CLOEXEC, 10) : -1;
  if ((p.hold.read >= 0 && blk < 0) || (p.notice[1] >= 0 && ntc < 0)) child_fails(rep, errno, nullptr, -1);
  int in = streams.in >= 0 ? streams.in : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (in < 0 || ::dup2(in, 0) < 0 || ::dup2(streams.out, 1) < 0 || ::dup2(streams.err, 2) < 0)
    child_fails(rep, errno, nullptr, -1);
  if (p.filter.read >= 0 && (flt < 0 || ::dup2(flt, 3) < 0)) child_fails(rep, errno, nullptr, -1);
  if (::dup3(rep, 4, O_CLOEXEC) < 0) child_fails(rep, errno, nullptr, -1);
  rep = 4;
  // Left open through exec: bubblewrap reads it.
  if (blk >= 0 && ::dup2(blk, 5) < 0) child_fails(rep, errno, nullptr, -1);
  if (ntc >= 0 && ::dup3(ntc, 6, O_CLOEXEC) < 0) child_fails(rep, errno, nullptr, -1);
  const unsigned first_closed = ntc >= 0 ? 7u : blk >= 0 ? 6u : 5u;
  if (::syscall(436 /* close_range */, first_closed, ~0u, 0u) != 0) {
    for (int fd = static_cast<int>(first_closed); fd < 65536; ++fd) ::close(fd);
  }
  if (blk < 0 && ntc >= 0) ::close(5);
  if (::chdir(o.cwd.c_str()) != 0) child_fails(rep, errno, nullptr, -1);
  const char* step = nullptr;
  int item = -1;
  if (int e = detail::prepare_child(launch, &step, &item)) child_fails(rep, e, step, item);
  if (ntc >= 0) {
    if (int e = detail::install_memory_filter(launch, 6)) child_fails(rep, e, nullptr, -1);
    ::close(6);
  }
  // The sandbox program starts from the root: the working folder may be out of the sandbox
  // user's reach, and the command gets its own inside.
  if (::chdir("/") != 0) child_fails(rep, errno, nullptr, -1);
  if (const cpu_set_t* every = tuning::child_processors()) (void)::sched_setaffinity(0, sizeof *every, every);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(exe, argv, envp);
  child_fails(rep, errno, nullptr, -1);
}

// What the child of a confined start is given by its holder, in the holder's memory (it runs in
// it until it executes the sandbox program, the holder waiting).
struct ConfinedStart {
  const char* exe = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const ExecOptions* o = nullptr;
  const Launch* launch = nullptr;
  const ChildStreams* streams = nullptr;
  const ChildPipes* p = nullptr;
  int keeper = -1;
  pid_t parent = -1;
};

VINTREL_CHILD_CODE int confined_child(void* arg) {
  const auto& a = *static_cast<const ConfinedStart*>(arg);
  run_confined_child(a.exe, a.argv, a.envp, *a.o, *a.launch, *a.streams, *a.p, a.keeper, a.parent);
}

// The holder of a confined command (see `become_holder`), freshly forked with every signal
// blocked: it starts the confined child on `stack`, sharing its memory while it waits until the
// child has executed the sandbox program or ended (the child tells the keeper of itself first,
// and reports its own failure), tells this process on the report pipe of the child it started
// (or why it could not), then holds it. The sandbox's own processes fall to it whenever the
// sandbox program leaves them, from the start on.
[[noreturn]] VINTREL_CHILD_CODE void run_confined_holder(ConfinedStart& a, void* stack) {
  const int report = a.p->report.write;
  int program_keeper = -1;
  if (const int e = become_holder(a.keeper, a.parent, program_keeper)) child_fails(report, e, nullptr, -1);
  const pid_t parent = a.parent;
  const pid_t self = ::getpid();
  a.keeper = program_keeper;
  a.parent = self;
  const pid_t program =
      ::clone(confined_child, static_cast<char*>(stack) + kChildStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &a);
  if (program < 0) child_fails(report, errno, nullptr, -1);
  ChildReport started;
  started.program = program;
  (void)!::write(report, &started, sizeof started);
  hold(self, program, parent);
}

// The started holder `holder`, once the reports on the pipe say whether its child reached the
// sandbox program: the sandbox program, its release end and the listener it sent, or why it
// failed (the holder then waited for, which ends as its child did).
error::Result<ConfinedChild, StartFailure> take_child(pid_t holder, const Launch& launch, ChildPipes& p,
                                                      lifetime::Started& registered) {
  ConfinedChild started{holder, -1, -1, -1};
  std::optional<ChildReport> failed;
  while (true) {
    ChildReport r;
    ssize_t n;
    do n = ::read(p.report.read, &r, sizeof r);
    while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(sizeof r)) break;
    if (r.program > 0) started.program = r.program;
    else if (!failed) failed = r;
  }
  if (!failed) {
    // The child sent the listener before it executed the sandbox program, or the kernel refused
    // it one and nothing was sent.
    if (int e = p.notice[0] >= 0 ? receive_listener(p.notice[0], started.listener) : 0) {
      // Its large requests would fail without the listener: it is not let start.
      registered.stop();
      int status = 0;
      (void)registered.reap(&status);
      p.close_all();
      return StartFailure{e, {}};
    }
    started.release = std::exchange(p.hold.write, -1);
    p.close_all();
    return started;
  }
  const ChildReport& r = *failed;
  p.close_all();
  int status = 0;
  (void)registered.reap(&status);
  StartFailure failure{r.error ? r.error : EIO, {}};
  if (r.step) {
    failure.step = std::string("sandbox set-up failed (") + r.step;
    if (r.item >= 0 && static_cast<std::size_t>(r.item) < launch.staged.size())
      failure.step += " " + launch.staged[static_cast<std::size_t>(r.item)].source;
    failure.step += ")";
  }
  return failure;
}

}  // namespace

error::Result<ConfinedChild, StartFailure> start_child_confined(
    const std::string& exe, const std::vector<std::string>& argv, const std::vector<std::string>& env,
    const ExecOptions& o, const Launch& launch, const ChildStreams& streams, lifetime::Started& started) {
  // Everything the child uses is made here: after fork it may only make system calls.
  const auto args = c_strings(argv);
  const auto envp = c_strings(env);
  ChildPipes p;
  if (auto made = make_child_pipes(launch, p); !made) {
    started.as(-1, lifetime::Kill::Tree);
    return StartFailure{made.error(), {}};
  }
  ConfinedStart a;
  a.exe = exe.c_str();
  a.argv = args.data();
  a.envp = envp.data();
  a.o = &o;
  a.launch = &launch;
  a.streams = &streams;
  a.p = &p;
  a.keeper = started.for_child();
  a.parent = ::getpid();
  void* stack = ::mmap(nullptr, kChildStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) {
    const int e = errno;
    p.close_all();
    started.as(-1, lifetime::Kill::Tree);
    return StartFailure{e, {}};
  }
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  // Without the handlers fork() runs in its child (the thread pool's makes a pool), which may wait
  // for a lock another thread of this process held when it was copied.
  const pid_t holder = fork_plain();
  if (holder == 0) run_confined_holder(a, stack);
  const int fork_error = errno;
  ::munmap(stack, kChildStack);
  started.as(holder, lifetime::Kill::Tree);
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  // The child's ends are its own.
  ::close(std::exchange(p.report.write, -1));
  p.filter.close_all();
  if (p.hold.read >= 0) ::close(std::exchange(p.hold.read, -1));
  if (p.notice[1] >= 0) ::close(std::exchange(p.notice[1], -1));
  if (holder < 0) {
    p.close_all();
    return StartFailure{fork_error, {}};
  }
  return take_child(holder, launch, p, started);
}
#endif

}  // namespace vintrel_core::exec::detail

namespace vintrel_core::exec {

void never_start_by_name_from(const std::filesystem::path& folder) { detail::distrust_tree(folder); }

}  // namespace vintrel_core::exec
