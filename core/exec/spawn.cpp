// Starting children: pipes, the child environment, the program lookup, the stream threads,
// posix_spawn for plain commands and fork for confined ones.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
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

#include "core/error.hpp"
#include "core/exec/spawn.hpp"
#include "core/platform.hpp"
#include "core/parallel.hpp"
#include "core/text.hpp"

extern char** environ;

namespace vintrel_core::exec::detail {

std::string os_text(int code) { return error::IoError::from_errno(code).text; }

std::uint64_t ms_since(Clock::time_point start) {
  auto now = Clock::now();
  if (now < start) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
}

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

// Whether the file at `path` is there and regular (`regular`), and whether it may be run.
bool executable_file(const std::string& path, bool* regular = nullptr) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  if (regular) *regular = S_ISREG(st.st_mode);
  return S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0 && ::access(path.c_str(), X_OK) == 0;
}

// The file to start for `program`: itself when it names a path, else the first executable match
// in the absolute entries of `path_value` ("/usr/bin:/bin" when the child has no PATH).
// Returns 0 and sets `out`, or an errno value.
int resolve_program(const std::string& program, const std::optional<std::string>& path_value, std::string& out) {
  if (program.empty()) return ENOENT;
  if (program.find('/') != std::string::npos) {
    out = program;
    return 0;
  }
  bool denied = false;
  for (const auto dir : platform::search_path_folders(path_value ? std::string_view(*path_value) : "/usr/bin:/bin")) {
    std::string candidate(dir);
    if (candidate.back() != '/') candidate += '/';
    candidate += program;
    // One look at each candidate: a search path's empty folders cost one call each.
    bool regular = false;
    if (executable_file(candidate, &regular)) {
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
  if (f.wait_for(allowance) != std::future_status::ready) return std::nullopt;
  try {
    return f.get();
  } catch (...) {
    return std::string();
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
int start_child(const std::string& exe, const std::vector<std::string>& argv_s, const std::vector<std::string>& env_s,
                const ExecOptions& o, int stdin_fd, int stdout_fd, int stderr_fd, pid_t& pid) {
  SpawnParts sp;
  if (!sp.ok()) return ENOMEM;
  int rc = 0;
  auto step = [&](int r) {
    if (rc == 0 && r != 0) rc = r;
  };
  step(::posix_spawn_file_actions_addchdir_np(&sp.fa_, o.cwd.c_str()));
  if (stdin_fd >= 0) step(::posix_spawn_file_actions_adddup2(&sp.fa_, stdin_fd, 0));
  else step(::posix_spawn_file_actions_addopen(&sp.fa_, 0, "/dev/null", O_RDONLY, 0));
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
  for (int sig : {SIGPIPE, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGCHLD, SIGTSTP, SIGTTIN,
                  SIGTTOU, SIGXFSZ, SIGXCPU})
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
// seccomp program reaches the sandbox program on descriptor 3, the descriptor it waits on before
// it starts the command on 5. Returns 0 and sets `pid`, `release` (the end that releases the
// command) and `listener` (the memory filter's), or an errno value with `why` saying which step
// failed (empty for a plain start failure).
int start_child_confined(const std::string& exe, const std::vector<std::string>& argv_s,
                         const std::vector<std::string>& env_s, const ExecOptions& o, const Launch& launch,
                         int stdin_fd, int stdout_fd, int stderr_fd, pid_t& pid, std::string& why, int& release,
                         int& listener) {
  release = -1;
  listener = -1;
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
  Pipe hold;
  int notice[2] = {-1, -1};
  const auto close_all = [&] {
    report.close_all();
    filter.close_all();
    hold.close_all();
    for (int& fd : notice) {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
  };
  if (launch.held_first) {
    if (int e = make_pipe(hold)) {
      close_all();
      return e;
    }
  }
  if (!launch.memory_filter.empty() && ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, notice) != 0) {
    int e = errno;
    close_all();
    return e;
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
    int blk = hold.read >= 0 ? ::fcntl(hold.read, F_DUPFD_CLOEXEC, 10) : -1;
    int ntc = notice[1] >= 0 ? ::fcntl(notice[1], F_DUPFD_CLOEXEC, 10) : -1;
    if ((hold.read >= 0 && blk < 0) || (notice[1] >= 0 && ntc < 0)) child_fails(rep, errno, nullptr, -1);
    int in = stdin_fd >= 0 ? stdin_fd : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (in < 0 || ::dup2(in, 0) < 0 || ::dup2(stdout_fd, 1) < 0 || ::dup2(stderr_fd, 2) < 0)
      child_fails(rep, errno, nullptr, -1);
    if (filter.read >= 0 && (flt < 0 || ::dup2(flt, 3) < 0)) child_fails(rep, errno, nullptr, -1);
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
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(exe.c_str(), argv.data(), envp.data());
    child_fails(rep, errno, nullptr, -1);
  }
  int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(report.write);
  report.write = -1;
  filter.close_all();
  if (hold.read >= 0) ::close(hold.read);
  hold.read = -1;
  if (notice[1] >= 0) ::close(notice[1]);
  notice[1] = -1;
  if (child < 0) {
    close_all();
    return fork_error;
  }
  ChildReport r;
  ssize_t n;
  do n = ::read(report.read, &r, sizeof r);
  while (n < 0 && errno == EINTR);
  ::close(report.read);
  report.read = -1;
  if (n != static_cast<ssize_t>(sizeof r)) {
    // The child sent the listener before it executed the sandbox program, or the kernel refused
    // it one and nothing was sent.
    int e = notice[0] >= 0 ? receive_listener(notice[0], listener) : 0;
    if (e != 0) {
      // Its large requests would fail without the listener: it is not let start.
      ::kill(child, SIGKILL);
      while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
      }
      close_all();
      return e;
    }
    release = hold.write;
    hold.write = -1;
    close_all();
    pid = child;
    return 0;
  }
  close_all();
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

}  // namespace vintrel_core::exec::detail
