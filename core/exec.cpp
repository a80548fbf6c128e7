// The command runner: posix_spawn with three pipes, reader and writer threads, a 5 ms poll.
#include "core/exec.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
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
#include <mutex>
#include <optional>
#include <thread>

#include "core/error.hpp"
#include "core/exec_detail.hpp"
#include "core/text.hpp"

extern char** environ;

namespace vintrel_core::exec {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kChunk = 65536;

std::string os_text(int code) { return error::IoError::from_errno(code).text; }

std::uint64_t ms_since(Clock::time_point start) {
  auto now = Clock::now();
  if (now < start) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
}

// A write to a pipe whose reader is gone must fail with EPIPE, not end the program.
void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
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

struct Pipe {
  int read = -1;
  int write = -1;
  void close_all() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
    read = write = -1;
  }
};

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
  if (!o.clear_env) {
    for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  }
  for (const auto& [name, value] : o.env) {
    std::string entry = name + "=" + value;
    bool replaced = false;
    for (auto& existing : out) {
      if (env_name(existing) == name) {
        existing = entry;
        replaced = true;
        break;
      }
    }
    if (!replaced) out.push_back(std::move(entry));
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

bool executable_file(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0 && ::access(path.c_str(), X_OK) == 0;
}

// The file to start for `program`: itself when it names a path, else the first executable match
// in the absolute entries of `path_value` ("/usr/bin:/bin" when the child has no PATH).
// Returns 0 and sets `out`, or an errno value.
int resolve_program(const std::string& program, const std::optional<std::string>& path_value,
                    std::string& out) {
  if (program.empty()) return ENOENT;
  if (program.find('/') != std::string::npos) {
    out = program;
    return 0;
  }
  std::string_view rest = path_value ? std::string_view(*path_value) : "/usr/bin:/bin";
  bool denied = false;
  while (true) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate(dir);
      if (candidate.back() != '/') candidate += '/';
      candidate += program;
      if (executable_file(candidate)) {
        out = std::move(candidate);
        return 0;
      }
      struct stat st;
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) denied = true;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return denied ? EACCES : ENOENT;
}

// Reads a pipe to its end, keeping at most `max` bytes, and delivers them once.
void read_stream(int fd, std::uint64_t max, std::promise<std::string> done) {
  std::string kept;
  bool cut = false;
  std::vector<char> chunk(kChunk);
  while (true) {
    ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::uint64_t room = max - std::min<std::uint64_t>(max, kept.size());
    std::uint64_t take = std::min<std::uint64_t>(room, static_cast<std::uint64_t>(n));
    if (take < static_cast<std::uint64_t>(n)) cut = true;
    kept.append(chunk.data(), static_cast<std::size_t>(take));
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
    std::thread(read_stream, fd, max, std::move(p)).detach();
  } catch (...) {
    ::close(fd);
    return {};
  }
  return f;
}

std::string collect(std::future<std::string>& f, std::chrono::nanoseconds allowance) {
  if (!f.valid()) return {};
  if (f.wait_for(allowance) != std::future_status::ready) return {};
  try {
    return f.get();
  } catch (...) {
    return {};
  }
}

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

// Starts the child. Returns 0 and sets `pid`, or an errno value.
int start_child(const std::string& exe, const std::vector<std::string>& argv_s,
                const std::vector<std::string>& env_s, const ExecOptions& o, int stdin_fd,
                int stdout_fd, int stderr_fd, pid_t& pid) {
  SpawnParts sp;
  if (!sp.ok()) return ENOMEM;
  int rc = 0;
  auto step = [&](int r) {
    if (rc == 0 && r != 0) rc = r;
  };
  step(::posix_spawn_file_actions_addchdir_np(&sp.fa_, o.cwd.c_str()));
  if (stdin_fd >= 0)
    step(::posix_spawn_file_actions_adddup2(&sp.fa_, stdin_fd, 0));
  else
    step(::posix_spawn_file_actions_addopen(&sp.fa_, 0, "/dev/null", O_RDONLY, 0));
  step(::posix_spawn_file_actions_adddup2(&sp.fa_, stdout_fd, 1));
  step(::posix_spawn_file_actions_adddup2(&sp.fa_, stderr_fd, 2));
  // Nothing but the three streams reaches the child, whatever else this process has open.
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
  for (int sig : {SIGPIPE, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGCHLD,
                  SIGTSTP, SIGTTIN, SIGTTOU, SIGXFSZ, SIGXCPU})
    sigaddset(&defaults, sig);
  step(::posix_spawnattr_setsigdefault(&sp.attr_, &defaults));
  step(::posix_spawnattr_setflags(&sp.attr_, flags));
  if (rc != 0) return rc;

  std::vector<char*> argv;
  argv.reserve(argv_s.size() + 1);
  for (const auto& a : argv_s) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  envp.reserve(env_s.size() + 1);
  for (const auto& e : env_s) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  return ::posix_spawn(&pid, exe.c_str(), &sp.fa_, &sp.attr_, argv.data(), envp.data());
}

#if defined(__linux__)
// What a child that failed before it could start its program tells the parent.
struct ChildReport {
  int error = 0;
  int item = -1;
  const char* step = nullptr;  // a static text of the sandbox layer, or none
};

[[noreturn]] void child_fails(int fd, int error, const char* step, int item) {
  ChildReport r;
  r.error = error;
  r.step = step;
  r.item = item;
  (void)!::write(fd, &r, sizeof r);
  ::_exit(127);
}

// Starts the child through fork, so that it can take the steps of the confinement (a mount
// namespace of its own, another user, Landlock) before it executes the sandbox program; the
// seccomp program reaches the sandbox program on descriptor 3. Returns 0 and sets `pid`, or an
// errno value with `why` saying which step failed (empty for a plain start failure).
int start_child_confined(const std::string& exe, const std::vector<std::string>& argv_s,
                         const std::vector<std::string>& env_s, const ExecOptions& o,
                         const detail::Launch& launch, int stdin_fd, int stdout_fd,
                         int stderr_fd, pid_t& pid, std::string& why) {
  // Everything the child uses is made here: after fork it may only make system calls.
  std::vector<char*> argv;
  for (const auto& a : argv_s) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env_s) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  Pipe report;
  if (int e = make_pipe(report)) return e;
  Pipe filter;
  if (!launch.seccomp.empty()) {
    if (int e = make_pipe(filter)) {
      report.close_all();
      return e;
    }
    // Far below a pipe's capacity: written whole before the child reads it.
    std::size_t off = 0;
    while (off < launch.seccomp.size()) {
      ssize_t n = ::write(filter.write, launch.seccomp.data() + off, launch.seccomp.size() - off);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        int e = errno ? errno : EIO;
        report.close_all();
        filter.close_all();
        return e;
      }
      off += static_cast<std::size_t>(n);
    }
    ::close(filter.write);
    filter.write = -1;
  }

  static const int kDefaults[] = {SIGPIPE, SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2,
                                  SIGALRM, SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU, SIGXFSZ, SIGXCPU};
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  pid_t child = ::fork();
  if (child == 0) {
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    for (int sig : kDefaults) ::sigaction(sig, &dfl, nullptr);
    int rep = ::fcntl(report.write, F_DUPFD_CLOEXEC, 10);
    if (rep < 0) ::_exit(127);
    if (o.process_group && ::setpgid(0, 0) != 0) child_fails(rep, errno, nullptr, -1);
    int flt = filter.read >= 0 ? ::fcntl(filter.read, F_DUPFD_CLOEXEC, 10) : -1;
    int in = stdin_fd >= 0 ? stdin_fd : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (in < 0 || ::dup2(in, 0) < 0 || ::dup2(stdout_fd, 1) < 0 || ::dup2(stderr_fd, 2) < 0)
      child_fails(rep, errno, nullptr, -1);
    if (filter.read >= 0 && (flt < 0 || ::dup2(flt, 3) < 0)) child_fails(rep, errno, nullptr, -1);
    if (::dup3(rep, 4, O_CLOEXEC) < 0) child_fails(rep, errno, nullptr, -1);
    rep = 4;
    if (::syscall(436 /* close_range */, 5u, ~0u, 0u) != 0) {
      for (int fd = 5; fd < 65536; ++fd) ::close(fd);
    }
    if (::chdir(o.cwd.c_str()) != 0) child_fails(rep, errno, nullptr, -1);
    const char* step = nullptr;
    int item = -1;
    if (int e = detail::prepare_child(launch, &step, &item)) child_fails(rep, e, step, item);
    // The sandbox program starts from the root: the working folder may be out of the sandbox
    // user's reach, and the command gets its own inside.
    if (::chdir("/") != 0) child_fails(rep, errno, nullptr, -1);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(exe.c_str(), argv.data(), envp.data());
    child_fails(rep, errno, nullptr, -1);
  }
  int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(report.write);
  if (filter.read >= 0) ::close(filter.read);
  if (child < 0) {
    ::close(report.read);
    return fork_error;
  }
  ChildReport r;
  ssize_t n;
  do n = ::read(report.read, &r, sizeof r);
  while (n < 0 && errno == EINTR);
  ::close(report.read);
  if (n != static_cast<ssize_t>(sizeof r)) {
    pid = child;
    return 0;
  }
  while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  if (r.step) {
    why = std::string("sandbox set-up failed (") + r.step;
    if (r.item >= 0 && static_cast<std::size_t>(r.item) < launch.staged.size())
      why += " " + launch.staged[static_cast<std::size_t>(r.item)].source;
    why += ")";
  }
  return r.error ? r.error : EIO;
}
#endif

}  // namespace

ExecOptions with_env(ExecOptions options, std::string name, std::string value) {
  options.env.emplace_back(std::move(name), std::move(value));
  return options;
}

ExecOptions with_env(ExecOptions options, const EnvPairs& pairs) {
  for (const auto& p : pairs) options.env.push_back(p);
  return options;
}

const std::vector<std::string_view>& env_allow_list() {
  static const std::vector<std::string_view> names = {
      "PATH",          "HOME",        "USER",        "LOGNAME",     "SHELL",
      "TMPDIR",        "TMP",         "TEMP",        "LANG",        "LANGUAGE",
      "TERM",          "TZ",          "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
      "JAVA_HOME",     "GOPATH",      "GOROOT",      "CARGO_HOME",  "RUSTUP_HOME",
      "NVM_DIR",       "NVM_BIN",     "PYENV_ROOT",  "VIRTUAL_ENV", "SDKMAN_DIR",
      "COMPOSER_HOME", "DOTNET_ROOT"};
  return names;
}

ExecOptions ExecOptions::scrub_env(ExecOptions options) {
  options.clear_env = true;
  const auto& allow = env_allow_list();
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view name = entry.substr(0, eq);
    bool passes = (name.size() >= 3 && name.substr(0, 3) == "LC_");
    for (auto a : allow) passes = passes || a == name;
    if (!passes) continue;
    bool explicit_pair = false;
    for (const auto& p : options.env) explicit_pair = explicit_pair || p.first == name;
    if (explicit_pair) continue;
    options.env.insert(options.env.begin(),
                       {std::string(name), std::string(entry.substr(eq + 1))});
  }
  return options;
}

namespace {

// Runs the confined command's after-work whichever way the call ends.
struct AfterRun {
  const std::optional<detail::Launch>& launch;
  ~AfterRun() {
    if (launch) detail::after_run(*launch);
  }
};

ExecBytes spawn(const std::string& program, const std::vector<std::string>& args,
                const ExecOptions& o, bool check_sandbox) {
  const auto start = Clock::now();
  ExecBytes out;
  ignore_sigpipe();

  if (o.sandbox && check_sandbox) {
    if (auto reason = sandbox_unavailable_reason()) {
      out.error = program + " not run: a sandbox was required and none is available (" +
                  *reason + ")";
      return out;
    }
  }

  std::string why;
  auto fail_start = [&](int code) {
    out.error = "cannot start " + program + ": " + (why.empty() ? "" : why + ": ") + os_text(code);
    out.duration_ms = ms_since(start);
    return out;
  };

  // exec takes C strings: a NUL would silently cut an argument short.
  bool has_nul = program.find('\0') != std::string::npos;
  for (const auto& a : args) has_nul = has_nul || a.find('\0') != std::string::npos;
  for (const auto& p : o.env)
    has_nul = has_nul || p.first.find('\0') != std::string::npos || p.second.find('\0') != std::string::npos;
  if (has_nul) {
    out.error = "cannot start " + program + ": an argument holds a NUL byte";
    out.duration_ms = ms_since(start);
    return out;
  }

  const auto envv = child_environment(o);
  std::string exe;
  if (int e = resolve_program(program, lookup(envv, "PATH"), exe)) return fail_start(e);

  std::vector<std::string> argv;
  std::optional<detail::Launch> launch;
  AfterRun after_run{launch};
  if (o.sandbox) {
    launch = detail::confine(*o.sandbox, exe, args, o.cwd, envv);
    argv = launch->argv;
    exe = argv.front();
  } else {
    argv.reserve(args.size() + 1);
    argv.push_back(program);
    argv.insert(argv.end(), args.begin(), args.end());
  }

  Pipe in, so, se;
  int e = 0;
  if (o.stdin) e = make_pipe(in);
  if (e == 0) e = make_pipe(so);
  if (e == 0) e = make_pipe(se);
  if (e != 0) {
    in.close_all();
    so.close_all();
    se.close_all();
    return fail_start(e);
  }

  pid_t pid = -1;
#if defined(__linux__)
  if (launch && launch->linux_steps)
    e = start_child_confined(exe, argv, envv, o, *launch, o.stdin ? in.read : -1, so.write,
                             se.write, pid, why);
  else
#endif
    e = start_child(exe, argv, envv, o, o.stdin ? in.read : -1, so.write, se.write, pid);
  // The child holds its own copies; ours of its ends must go so that EOF can be seen.
  if (in.read >= 0) ::close(in.read);
  ::close(so.write);
  ::close(se.write);
  if (e != 0) {
    if (in.write >= 0) ::close(in.write);
    ::close(so.read);
    ::close(se.read);
    return fail_start(e);
  }

  if (o.stdin) {
    try {
      std::thread(write_stream, in.write, *o.stdin).detach();
    } catch (...) {
      ::close(in.write);
    }
  }
  auto out_f = start_reader(so.read, o.max_output);
  auto err_f = start_reader(se.read, o.max_output);

  // Poll without reaping, so that the group can still be killed while its leader's id is held.
  enum class Stop { Exited, WaitFailed, TimedOut, Cancelled };
  Stop stop;
  std::chrono::microseconds pause(100);
  while (true) {
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    int r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if (r == 0 && info.si_pid == pid) {
      stop = Stop::Exited;
      break;
    }
    if (r != 0 && errno != EINTR) {
      out.error = os_text(errno);
      stop = Stop::WaitFailed;
      break;
    }
    bool cancelled = o.cancel && o.cancel->load(std::memory_order_acquire);
    if (o.timeout && (Clock::now() - start) >= *o.timeout) {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*o.timeout).count();
      out.error = "timed out after " + std::to_string(ms) + " ms";
      stop = Stop::TimedOut;
      break;
    }
    if (cancelled) {
      out.error = "cancelled";
      stop = Stop::Cancelled;
      break;
    }
    // A short command is seen to end soon after it does; a long one is asked every 5 ms.
    std::this_thread::sleep_for(pause);
    pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(5));
  }

  bool reaped = false;
  int status = 0;
  auto reap = [&] {
    while (true) {
      pid_t w = ::waitpid(pid, &status, 0);
      if (w == pid) {
        reaped = true;
        return;
      }
      if (w < 0 && errno == EINTR) continue;
      return;
    }
  };
  switch (stop) {
    case Stop::Exited:
      // Descendants that outlive the child would keep the output pipes open.
      if (o.process_group && pid > 0) ::kill(-pid, SIGKILL);
      reap();
      break;
    case Stop::TimedOut:
    case Stop::Cancelled:
      if (o.process_group && pid > 0) ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      reap();
      break;
    case Stop::WaitFailed:
      break;
  }

  std::chrono::nanoseconds allowance = std::chrono::milliseconds(200);
  if (!out.error) allowance = o.process_group ? std::chrono::nanoseconds(std::chrono::seconds(2))
                                              : std::chrono::nanoseconds(std::chrono::seconds(3600));
  out.stdout = collect(out_f, allowance);
  out.stderr = collect(err_f, allowance);

  if (!out.error && reaped && WIFEXITED(status)) out.code = WEXITSTATUS(status);
  out.duration_ms = ms_since(start);
  return out;
}

}  // namespace

ExecBytes spawn_wait(const std::string& program, const std::vector<std::string>& args,
                     const ExecOptions& options) {
  return spawn(program, args, options, true);
}

ExecBytes detail::spawn_confined_unchecked(const std::string& program,
                                           const std::vector<std::string>& args,
                                           const ExecOptions& options) {
  return spawn(program, args, options, false);
}

std::string ExecResult::failure_reason(std::string_view label) const {
  if (error) return std::string(label) + ": " + *error;
  std::string_view text = vintrel_core::text::trim(stderr).empty() ? std::string_view(stdout) : std::string_view(stderr);
  std::string joined;
  int lines = 0;
  while (!text.empty() && lines < 3) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (vintrel_core::text::trim(line).empty()) continue;
    if (lines++ > 0) joined += " | ";
    joined += line;
  }
  joined = vintrel_core::text::clip(joined, 400, vintrel_core::text::Ellipsis::Beyond);
  std::string code_text = code ? std::to_string(*code) : "?";
  std::string out = std::string(label) + " exited with " + code_text;
  if (!joined.empty()) out += ": " + joined;
  return out;
}

// ---- A child with open streams

struct Child::State {
  std::string program;
  pid_t pid = -1;
  int in = -1;   // our end of the child's input, non-blocking; -1 when closed or none
  int out = -1;  // our end of the child's output; -1 once it ended or was closed
  int err = -1;  // our end of the child's standard error; -1 once it ended
  std::string err_text;
  std::uint64_t max_output = 0;
  std::optional<std::chrono::nanoseconds> timeout;
  bool process_group = false;
  bool reaped = false;
  int status = 0;
  std::vector<char> buffer = std::vector<char>(kChunk);

  void close_in() {
    if (in >= 0) ::close(in);
    in = -1;
  }
  void close_out() {
    if (out >= 0) ::close(out);
    out = -1;
  }
  void close_err() {
    if (err >= 0) ::close(err);
    err = -1;
  }
  void kill() {
    if (pid <= 0 || reaped) return;
    if (process_group) ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
  }
  void reap() {
    while (pid > 0 && !reaped) {
      const pid_t w = ::waitpid(pid, &status, 0);
      if (w == pid) reaped = true;
      if (w < 0 && errno != EINTR) return;
    }
  }
  // Reads what standard error holds now, keeping up to the cap; false once it ended.
  bool drain_err() {
    while (err >= 0) {
      const ssize_t k = ::read(err, buffer.data(), buffer.size());
      if (k < 0 && errno == EINTR) continue;
      if (k < 0 && errno == EAGAIN) return true;
      if (k <= 0) {
        close_err();
        return false;
      }
      const std::uint64_t room = max_output - std::min<std::uint64_t>(max_output, err_text.size());
      err_text.append(buffer.data(), static_cast<std::size_t>(std::min<std::uint64_t>(room, k)));
    }
    return false;
  }
};

Child::Child(const std::string& program, const std::vector<std::string>& args,
             const ExecOptions& o, ChildInput input)
    : s_(std::make_unique<State>()) {
  ignore_sigpipe();
  s_->program = program;
  s_->timeout = o.timeout;
  s_->process_group = o.process_group;
  s_->max_output = o.max_output;
  if (o.sandbox) {
    error_ = program + " not run: a confined child cannot keep its streams open";
    return;
  }
  bool has_nul = program.find('\0') != std::string::npos;
  for (const auto& a : args) has_nul = has_nul || a.find('\0') != std::string::npos;
  for (const auto& p : o.env)
    has_nul = has_nul || p.first.find('\0') != std::string::npos ||
              p.second.find('\0') != std::string::npos;
  if (has_nul) {
    error_ = "cannot start " + program + ": an argument holds a NUL byte";
    return;
  }
  const auto envv = child_environment(o);
  std::string exe;
  if (int e = resolve_program(program, lookup(envv, "PATH"), exe)) {
    error_ = "cannot start " + program + ": " + os_text(e);
    return;
  }
  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  argv.push_back(program);
  argv.insert(argv.end(), args.begin(), args.end());

  Pipe in, so, se;
  int e = 0;
  if (input == ChildInput::Pipe) e = make_pipe(in);
  if (e == 0) e = make_pipe(so);
  if (e == 0) e = make_pipe(se);
  if (e == 0) {
    e = start_child(exe, argv, envv, o, input == ChildInput::Pipe ? in.read : -1, so.write,
                    se.write, s_->pid);
  }
  if (in.read >= 0) ::close(in.read);
  if (so.write >= 0) ::close(so.write);
  if (se.write >= 0) ::close(se.write);
  if (e != 0) {
    if (in.write >= 0) ::close(in.write);
    if (so.read >= 0) ::close(so.read);
    if (se.read >= 0) ::close(se.read);
    s_->pid = -1;
    error_ = "cannot start " + program + ": " + os_text(e);
    return;
  }
  s_->in = in.write;
  if (s_->in >= 0) ::fcntl(s_->in, F_SETFL, ::fcntl(s_->in, F_GETFL) | O_NONBLOCK);
  s_->out = so.read;
  s_->err = se.read;
  ::fcntl(s_->err, F_SETFL, ::fcntl(s_->err, F_GETFL) | O_NONBLOCK);
}

Child::~Child() {
  s_->close_in();
  s_->close_out();
  s_->close_err();
  s_->kill();
  s_->reap();
}

namespace {

std::string timed_out(std::chrono::nanoseconds limit) {
  return "timed out after " +
         std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(limit).count()) +
         " ms";
}

}  // namespace

Exchange Child::exchange(std::string_view input,
                         const std::function<bool(std::string_view)>& reader) {
  if (s_->pid < 0 || error_) return Exchange::Failed;
  if (s_->out < 0) return Exchange::Ended;
  const auto start = Clock::now();
  std::size_t off = 0;
  bool reading = true;
  auto fail = [&](std::string why) {
    error_ = std::move(why);
    s_->close_in();
    s_->close_out();
    s_->kill();
    return Exchange::Failed;
  };
  while (true) {
    if (s_->in < 0) off = input.size();  // the child no longer reads: the rest is dropped
    const bool writing = off < input.size();
    if (!reading && !writing) return Exchange::Stopped;
    pollfd fds[3];
    nfds_t n = 0;
    int out_at = -1, in_at = -1, err_at = -1;
    if (reading) {
      out_at = static_cast<int>(n);
      fds[n++] = pollfd{s_->out, POLLIN, 0};
    }
    if (writing) {
      in_at = static_cast<int>(n);
      fds[n++] = pollfd{s_->in, POLLOUT, 0};
    }
    if (s_->err >= 0) {
      err_at = static_cast<int>(n);
      fds[n++] = pollfd{s_->err, POLLIN, 0};
    }
    int wait_ms = -1;
    if (s_->timeout) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *s_->timeout - (Clock::now() - start));
      if (left.count() <= 0) return fail(timed_out(*s_->timeout));
      wait_ms = static_cast<int>(std::min<std::int64_t>(left.count() + 1, 1 << 30));
    }
    const int r = ::poll(fds, n, wait_ms);
    if (r < 0) {
      if (errno == EINTR) continue;
      return fail(os_text(errno));
    }
    if (r == 0) continue;  // the deadline is checked above
    if (err_at >= 0 && fds[err_at].revents != 0) s_->drain_err();
    if (in_at >= 0 && fds[in_at].revents != 0) {
      if (fds[in_at].revents & POLLOUT) {
        const ssize_t k = ::write(s_->in, input.data() + off, input.size() - off);
        if (k > 0) {
          off += static_cast<std::size_t>(k);
        } else if (k < 0 && errno != EINTR && errno != EAGAIN) {
          s_->close_in();
        }
      } else {
        s_->close_in();
      }
    }
    if (out_at >= 0 && fds[out_at].revents != 0) {
      const ssize_t k = ::read(s_->out, s_->buffer.data(), s_->buffer.size());
      if (k < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return fail(os_text(errno));
      }
      if (k == 0) {
        s_->close_out();
        return Exchange::Ended;
      }
      if (!reader(std::string_view(s_->buffer.data(), static_cast<std::size_t>(k))))
        reading = false;
    }
  }
}

ExecBytes Child::finish(bool kill) {
  ExecBytes out;
  if (s_->pid < 0) {
    out.error = error_;
    return out;
  }
  const auto start = Clock::now();
  s_->close_in();
  // A child still writing to an output nobody reads ends on the broken pipe.
  s_->close_out();
  if (kill) s_->kill();
  // Standard error is read to its end while the child ends: it may fill the pipe first.
  std::optional<Clock::time_point> exited;
  while (true) {
    if (!s_->reaped && !exited) {
      siginfo_t info;
      std::memset(&info, 0, sizeof info);
      const int r =
          ::waitid(P_PID, static_cast<id_t>(s_->pid), &info, WEXITED | WNOHANG | WNOWAIT);
      if (r == 0 && info.si_pid == s_->pid) exited = Clock::now();
      if (r != 0 && errno != EINTR) {
        if (!error_) error_ = os_text(errno);
        break;
      }
    }
    if (exited && s_->err < 0) break;
    // Descendants that outlive the child may keep its standard error open: not for long.
    if (exited && Clock::now() - *exited > std::chrono::milliseconds(200)) break;
    if (!exited && s_->timeout && Clock::now() - start >= *s_->timeout) {
      if (!error_) error_ = timed_out(*s_->timeout);
      s_->kill();
      break;
    }
    if (s_->err >= 0) {
      pollfd p{s_->err, POLLIN, 0};
      if (::poll(&p, 1, exited ? 5 : 1) > 0) s_->drain_err();
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  if (s_->process_group && s_->pid > 0) ::kill(-s_->pid, SIGKILL);
  s_->reap();
  s_->drain_err();
  s_->close_err();
  out.stderr = std::move(s_->err_text);
  out.error = error_;
  if (!error_ && s_->reaped && WIFEXITED(s_->status)) out.code = WEXITSTATUS(s_->status);
  out.duration_ms = ms_since(start);
  return out;
}

ExecResult run(const std::string& program, const std::vector<std::string>& args,
               const ExecOptions& options) {
  ExecBytes b = spawn_wait(program, args, options);
  ExecResult r;
  r.stdout = vintrel_core::text::to_utf8_lossy(b.stdout);
  r.stderr = vintrel_core::text::to_utf8_lossy(b.stderr);
  r.error = std::move(b.error);
  r.code = b.code;
  r.duration_ms = b.duration_ms;
  return r;
}

}  // namespace vintrel_core::exec
