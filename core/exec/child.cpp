// A child with open streams: written to and read from while it runs, then finished.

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
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/error.hpp"
#include "core/exec/spawn.hpp"
#include "core/lifetime.hpp"
#include "core/text.hpp"

extern char** environ;

namespace vintrel_core::exec {

// ---- A child with open streams

namespace {

constexpr int kOutputRoom = 1 << 20;
constexpr std::size_t kSmallPiece = 16384;
constexpr std::chrono::microseconds kGather(50);
constexpr std::size_t kGatherAfter = 8;

}  // namespace

struct Child::State {
  std::string program;
  pid_t pid = -1;
  // Registered from its start to its reaping: killed with this process, whatever ends it.
  std::optional<lifetime::Started> started;
  int in = -1;   // our end of the child's input, non-blocking; -1 when closed or none
  int out = -1;  // our end of the child's output; -1 once it ended or was closed
  int err = -1;  // our end of the child's standard error; -1 once it ended
  std::string err_text;
  std::uint64_t max_output = 0;
  std::optional<std::chrono::nanoseconds> timeout;
  bool process_group = false;
  bool reaped = false;
  int status = 0;
  // Not filled ahead: a read touches only the pages it writes.
  std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(kChunk);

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
    if (pid <= 0 || reaped || !started) return;
    started->stop();
  }
  void reap() {
    if (pid > 0 && !reaped && started) reaped = started->reap(&status) == pid;
  }
  // Reads what standard error holds now, keeping up to the cap; false once it ended.
  bool drain_err() {
    while (err >= 0) {
      const ssize_t k = ::read(err, buffer.get(), kChunk);
      if (k < 0 && errno == EINTR) continue;
      if (k < 0 && errno == EAGAIN) return true;
      if (k <= 0) {
        close_err();
        return false;
      }
      const std::uint64_t room = max_output - std::min<std::uint64_t>(max_output, err_text.size());
      err_text.append(buffer.get(), static_cast<std::size_t>(std::min<std::uint64_t>(room, k)));
    }
    return false;
  }
};

Child::Child(const std::string& program, const std::vector<std::string>& args, const ExecOptions& o, ChildInput input)
    : s_(std::make_unique<State>()) {
  ignore_sigpipe();
  s_->program = program;
  s_->timeout = o.timeout;
  s_->process_group = o.process_group;
  s_->max_output = o.max_output;
  if (o.sandbox) {
    fail_with(Ending::NotStarted, program + " not run: a confined child cannot keep its streams open");
    return;
  }
  bool has_nul = program.find('\0') != std::string::npos;
  for (const auto& a : args) has_nul = has_nul || a.find('\0') != std::string::npos;
  for (const auto& p : o.env)
    has_nul = has_nul || p.first.find('\0') != std::string::npos || p.second.find('\0') != std::string::npos;
  if (has_nul) {
    fail_with(Ending::NotStarted, "cannot start " + program + ": an argument holds a NUL byte");
    return;
  }
  const auto envv = child_environment(o);
  std::string exe;
  if (int e = resolve_program(program, lookup(envv, "PATH"), o.cwd, exe)) {
    fail_with(Ending::NotStarted, "cannot start " + program + ": " + os_text(e));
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
  // Room for what the child writes while its reader waits (see `exchange`); the default
  // room stays when the system refuses more.
  if (e == 0) (void)::fcntl(so.read, F_SETPIPE_SZ, kOutputRoom);
  if (e == 0) e = make_pipe(se);
  if (e == 0) {
    s_->started.emplace();
    auto pid =
        start_child(exe, argv, envv, o, {input == ChildInput::Pipe ? in.read : -1, so.write, se.write}, *s_->started);
    if (pid) s_->pid = *pid;
    else e = pid.error().error;
  }
  if (in.read >= 0) ::close(in.read);
  if (so.write >= 0) ::close(so.write);
  if (se.write >= 0) ::close(se.write);
  if (e != 0) {
    if (in.write >= 0) ::close(in.write);
    if (so.read >= 0) ::close(so.read);
    if (se.read >= 0) ::close(se.read);
    s_->pid = -1;
    fail_with(Ending::NotStarted, "cannot start " + program + ": " + os_text(e));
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

namespace {}  // namespace

Exchange Child::exchange(std::string_view input, const std::function<bool(std::string_view)>& reader) {
  if (s_->pid < 0 || error_) return Exchange::Failed;
  if (s_->out < 0) return Exchange::Ended;
  // The time-out counts the time the child could run (`running_now`).
  const auto start = detail::running_now();
  std::size_t off = 0;
  std::size_t small_run = 0;  // small pieces read in a row
  bool reading = true;
  auto fail = [&](Ending ending, std::string why) {
    fail_with(ending, std::move(why));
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
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*s_->timeout - (detail::running_now() - start));
      if (left.count() <= 0) return fail(Ending::TimedOut, detail::timed_out(*s_->timeout));
      wait_ms = static_cast<int>(std::min<std::int64_t>(left.count() + 1, 1 << 30));
    }
    const int r = ::poll(fds, n, wait_ms);
    if (r < 0) {
      if (errno == EINTR) continue;
      return fail(Ending::Lost, os_text(errno));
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
      const ssize_t k = ::read(s_->out, s_->buffer.get(), kChunk);
      if (k < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return fail(Ending::Lost, os_text(errno));
      }
      if (k == 0) {
        s_->close_out();
        return Exchange::Ended;
      }
      if (!reader(std::string_view(s_->buffer.get(), static_cast<std::size_t>(k)))) reading = false;
      // A child that writes in many small pieces (git writes each object's header and body
      // apart) would wake this reader for every one of them. Once many small pieces have
      // followed each other, the next ones are left to gather for a moment, about what one
      // wake-up costs; a short answer is never held back.
      small_run = static_cast<std::size_t>(k) < kSmallPiece ? small_run + 1 : 0;
      if (reading && off >= input.size() && small_run >= kGatherAfter) std::this_thread::sleep_for(kGather);
    }
  }
}

void Child::fail_with(Ending ending, std::string why) {
  error_ = std::move(why);
  ending_ = ending;
}

void Child::end_input() { s_->close_in(); }

int Child::duplicate_input() const { return s_->in >= 0 ? ::fcntl(s_->in, F_DUPFD_CLOEXEC, 0) : -1; }

void Child::kill() { s_->kill(); }

ExecBytes Child::finish(bool kill) {
  ExecBytes out;
  if (s_->pid < 0) {
    out.error = error_;
    out.ending = ending_;
    return out;
  }
  const auto start = Clock::now();
  const auto running = detail::running_now();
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
      const int r = ::waitid(P_PID, static_cast<id_t>(s_->pid), &info, WEXITED | WNOHANG | WNOWAIT);
      if (r == 0 && info.si_pid == s_->pid) exited = detail::running_now();
      if (r != 0 && errno != EINTR) {
        if (!error_) fail_with(Ending::Lost, os_text(errno));
        break;
      }
    }
    if (exited && s_->err < 0) break;
    // Descendants that outlive the child may keep its standard error open: not for long.
    if (exited && detail::running_now() - *exited > std::chrono::milliseconds(200)) break;
    if (!exited && s_->timeout && detail::running_now() - running >= *s_->timeout) {
      if (!error_) fail_with(Ending::TimedOut, detail::timed_out(*s_->timeout));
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
  if (s_->process_group) s_->kill();
  s_->reap();
  // Killed by the process's end, the child has no outcome to give.
  lifetime::stay_if_signalled();
  s_->drain_err();
  s_->close_err();
  out.stderr = std::move(s_->err_text);
  out.error = error_;
  out.ending = ending_;
  if (!error_ && s_->reaped && WIFEXITED(s_->status)) out.code = WEXITSTATUS(s_->status);
  out.duration_ms = ms_since(start);
  return out;
}

ExecResult run(const std::string& program, const std::vector<std::string>& args, const ExecOptions& options) {
  ExecBytes b = spawn_wait(program, args, options);
  ExecResult r;
  r.stdout = vintrel_core::text::to_utf8_lossy(b.stdout);
  r.stderr = vintrel_core::text::to_utf8_lossy(b.stderr);
  r.error = std::move(b.error);
  r.ending = b.ending;
  r.code = b.code;
  r.duration_ms = b.duration_ms;
  return r;
}

}  // namespace vintrel_core::exec
