// The command runner: a start with three pipes, reader and writer threads, a wait woken by
// the child's end (or a poll at growing intervals up to 5 ms).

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
#include <cstdint>
#include <future>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

#include "core/error.hpp"
#include "core/exec/spawn.hpp"
#include "core/lifetime.hpp"
#include "core/parallel.hpp"
#include "core/text.hpp"
#include "core/tuning.hpp"

extern char** environ;

namespace vintrel_core::exec {

ExecOptions with_env(ExecOptions options, std::string name, std::string value) {
  options.env.emplace_back(std::move(name), std::move(value));
  return options;
}

ExecOptions with_env(ExecOptions options, const EnvPairs& pairs) {
  for (const auto& p : pairs) options.env.push_back(p);
  return options;
}

const std::vector<std::string_view>& toolchain_env_names() {
  static const std::vector<std::string_view> names = {"JAVA_HOME",
                                                      "GOPATH",
                                                      "GOROOT",
                                                      "CARGO_HOME",
                                                      "RUSTUP_HOME",
                                                      "NVM_DIR",
                                                      "NVM_BIN",
                                                      "PYENV_ROOT",
                                                      "VIRTUAL_ENV",
                                                      "SDKMAN_DIR",
                                                      "COMPOSER_HOME",
                                                      "DOTNET_ROOT",
                                                      "NUGET_FALLBACK_PACKAGES"};
  return names;
}

const std::vector<std::string_view>& env_allow_list() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> all = {
        "PATH", "HOME",     "USER", "LOGNAME", "SHELL",          "TMPDIR",          "TMP",          "TEMP",
        "LANG", "LANGUAGE", "TERM", "TZ",      "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"};
    const auto& tools = toolchain_env_names();
    all.insert(all.end(), tools.begin(), tools.end());
    return all;
  }();
  return names;
}

namespace {

// `options` with the variables of this process that `keep` accepts put before its own pairs,
// in the order of the environment; a name it sets itself is not inherited.
template <class Keep>
ExecOptions inherit_env(ExecOptions options, Keep keep) {
  options.clear_env = true;
  EnvPairs inherited;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view name = entry.substr(0, eq);
    if (!keep(name)) continue;
    const bool explicit_pair =
        std::any_of(options.env.begin(), options.env.end(), [&](const auto& p) { return p.first == name; });
    if (!explicit_pair) inherited.emplace_back(std::string(name), std::string(entry.substr(eq + 1)));
  }
  options.env.insert(options.env.begin(), inherited.begin(), inherited.end());
  return options;
}

}  // namespace

ExecOptions ExecOptions::scrub_env(ExecOptions options) {
  const auto& allow = env_allow_list();
  return inherit_env(std::move(options), [&](std::string_view name) {
    return name.starts_with("LC_") || std::find(allow.begin(), allow.end(), name) != allow.end();
  });
}

ExecOptions without_env(ExecOptions options, const std::vector<std::string_view>& names) {
  return inherit_env(std::move(options),
                     [&](std::string_view name) { return std::find(names.begin(), names.end(), name) == names.end(); });
}

namespace {

// Runs the confined command's after-work whichever way the call ends.
struct AfterRun {
  const std::optional<detail::Launch>& launch;
  ~AfterRun() {
    if (launch) detail::after_run(*launch);
  }
};

// Why `program` is not started at all: a sandbox is required where none is available, or an
// argument holds a NUL (exec takes C strings: it would silently cut the argument short); none
// when it may start.
std::optional<std::string> refusal(const std::string& program, const std::vector<std::string>& args,
                                   const ExecOptions& o, bool check_sandbox) {
  if (o.sandbox && check_sandbox)
    if (auto reason = sandbox_unavailable_reason())
      return program + " not run: a sandbox was required and none is available (" + *reason + ")";
  bool has_nul = program.find('\0') != std::string::npos;
  for (const auto& a : args) has_nul = has_nul || a.find('\0') != std::string::npos;
  for (const auto& p : o.env)
    has_nul = has_nul || p.first.find('\0') != std::string::npos || p.second.find('\0') != std::string::npos;
  if (has_nul) return "cannot start " + program + ": an argument holds a NUL byte";
  return std::nullopt;
}

// What a run starts: the file, its argument vector and environment, and for a confined command
// how it is confined (the file is then the sandbox program).
struct Prepared {
  std::string exe;
  std::vector<std::string> argv;
  std::vector<std::string> envv;
  std::optional<detail::Launch> launch;
};

// The sandbox of a confined run, its processor time within the run's time-out.
Sandbox timed_sandbox(const ExecOptions& o) {
  Sandbox box = *o.sandbox;
  if (o.timeout) {
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(*o.timeout).count();
    box.limits.processor_seconds =
        std::min(box.limits.processor_seconds, static_cast<std::uint64_t>(std::max<std::int64_t>(1, seconds)));
  }
  return box;
}

// What `program` with `args` starts as under `o`, or the errno value of a program that cannot be
// started. A confined program named by its path is started by the sandbox, which would fail on
// one that is not there as the command's own failure: it cannot start, as when it runs
// unconfined (the sandbox shows the trees at their own paths).
error::Result<Prepared, int> prepare(const std::string& program, const std::vector<std::string>& args,
                                     const ExecOptions& o) {
  Prepared p;
  p.envv = child_environment(o);
  if (int e = resolve_program(program, lookup(p.envv, "PATH"), o.cwd, p.exe)) return e;
  if (!o.sandbox) {
    p.argv.reserve(args.size() + 1);
    p.argv.push_back(program);
    p.argv.insert(p.argv.end(), args.begin(), args.end());
    return p;
  }
  if (program.find('/') != std::string::npos) {
    const std::string at = program.front() == '/' || o.cwd.empty() ? program : (o.cwd / program).string();
    if (::access(at.c_str(), X_OK) != 0) return errno;
  }
  p.launch = detail::confine(timed_sandbox(o), p.exe, args, o.cwd, p.envv);
  p.argv = p.launch->argv;
  p.exe = p.argv.front();
  return p;
}

// The pipes of a run's three streams.
struct Streams {
  Pipe in, out, err;
  void close_all() {
    in.close_all();
    out.close_all();
    err.close_all();
  }
  // This process's copies of the child's ends, closed once the child holds its own: the end of
  // its output is seen then.
  void close_child_ends() {
    if (in.read >= 0) ::close(std::exchange(in.read, -1));
    ::close(std::exchange(out.write, -1));
    ::close(std::exchange(err.write, -1));
  }
};

// The pipes, an input one only when there is input; or the errno value of the one that could
// not be made (none left open).
error::Result<Streams, int> make_streams(bool input) {
  Streams s;
  int e = input ? make_pipe(s.in) : 0;
  if (e == 0) e = make_pipe(s.out);
  if (e == 0) e = make_pipe(s.err);
  if (e == 0) return s;
  s.close_all();
  return e;
}

// Starts what `p` prepared with the child's ends of `s`: plainly, or through the steps of its
// confinement.
error::Result<ConfinedChild, StartFailure> start(const Prepared& p, const ExecOptions& o, const Streams& s,
                                                 lifetime::Started& started) {
  const ChildStreams streams{s.in.read, s.out.write, s.err.write};
#if defined(__linux__)
  if (p.launch && p.launch->linux_steps)
    return start_child_confined(p.exe, p.argv, p.envv, o, *p.launch, streams, started);
#endif
  auto pid = start_child(p.exe, p.argv, p.envv, o, streams, started);
  if (!pid) return std::move(pid).error();
  return ConfinedChild{*pid, -1, -1, *pid};
}

// The threads that carry a started child's streams: its input written, its outputs read. What
// could not be given a thread is named in `unserved`.
struct Carried {
  std::future<std::string> out;
  std::future<std::string> err;
  std::string unserved;
};
Carried carry(Streams& s, const ExecOptions& o) {
  Carried c;
  if (o.stdin) {
    try {
      parallel::Thread([fd = s.in.write, bytes = *o.stdin]() mutable { write_stream(fd, std::move(bytes)); }).detach();
    } catch (...) {
      ::close(s.in.write);
      c.unserved = "its input";
    }
  }
  c.out = start_reader(s.out.read, o.max_output);
  c.err = start_reader(s.err.read, o.max_output);
  if (c.unserved.empty() && !c.out.valid()) c.unserved = "its output";
  if (c.unserved.empty() && !c.err.valid()) c.unserved = "its error output";
  return c;
}

// How the wait for a child's end stopped, and, when it did not end by itself, why.
enum class Stop { Exited, WaitFailed, TimedOut, Cancelled };
struct Stopped {
  Stop stop = Stop::Exited;
  std::optional<std::string> error;
  Ending ending = Ending::Exited;
};

// Whether a confined command wrote more into its copy-on-write trees (and the writable folders
// it was given empty) than its limit, counted from what they held when it started.
bool wrote_past_limit(const detail::Launch& launch) {
  const std::uint64_t most = launch.limits.written;
  const std::uint64_t before = launch.written_before;
  const std::uint64_t upto = before > std::numeric_limits<std::uint64_t>::max() - most
                                 ? std::numeric_limits<std::uint64_t>::max()
                                 : before + most;
  return detail::written_size(launch.uppers, upto) > upto;
}

// Set once by `stop_group_commands`.
std::atomic<bool> group_commands_stopped{false};

// Whether a command run under `o` is to stop now.
bool cancelled_now(const ExecOptions& o) {
  return (o.cancel && o.cancel->load(std::memory_order_acquire)) ||
         (o.process_group && group_commands_stopped.load(std::memory_order_acquire));
}

// Waits for the end of `pid` without reaping it, so that its group can still be killed while its
// leader's id is held: woken when it ends where the system gives a descriptor for that (and every
// 5 ms to check the time-out, counted from `start` on the clock of `running_now`, and the
// cancellation), else asking at growing intervals. The
// sandbox of a limited command is looked at, and what it writes measured, meanwhile.
Stopped wait_for_end(pid_t pid, const ExecOptions& o, const std::optional<detail::Launch>& launch,
                     std::optional<detail::Watch>& watch, Clock::time_point start) {
  int ended = -1;
#if defined(__linux__) && defined(SYS_pidfd_open)
  ended = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#endif
  std::chrono::microseconds pause(100);
  const bool measured = launch && !launch->uppers.empty();
  auto next_measure = Clock::now();
  Stopped out;
  while (true) {
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    int r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if (r == 0 && info.si_pid == pid) break;
    if (r != 0 && errno != EINTR) {
      out = {Stop::WaitFailed, os_text(errno), Ending::Lost};
      break;
    }
    const bool cancelled = cancelled_now(o);
    if (o.timeout && (detail::running_now() - start) >= *o.timeout) {
      out = {Stop::TimedOut, detail::timed_out(*o.timeout), Ending::TimedOut};
      break;
    }
    if (cancelled) {
      out = {Stop::Cancelled, "cancelled", Ending::Cancelled};
      break;
    }
    const bool due = Clock::now() >= next_measure;
    if (watch) watch->answer();
    if (watch) watch->glance();
    if (watch && (due || !watch->settled() || watch->pressed())) watch->look();
    if (watch && watch->past_together) {
      out = {Stop::Cancelled,
             "stopped: the confined command used more than " + detail::amount(launch->limits.together) +
                 " of memory in all its processes",
             Ending::Limit};
      break;
    }
    if (measured && due && wrote_past_limit(*launch)) {
      out = {Stop::Cancelled, "stopped: the confined command wrote more than " + detail::amount(launch->limits.written),
             Ending::Limit};
      break;
    }
    if (due) next_measure = Clock::now() + std::chrono::milliseconds(100);
    if (ended >= 0) {
      // Woken at once by a request at the watch's listener; every millisecond while a command
      // waits for its folders to be held.
      pollfd p[2] = {{ended, POLLIN, 0}, {watch ? watch->listener() : -1, POLLIN, 0}};
      (void)::poll(p, 2, watch && !watch->settled() ? 1 : 5);
      continue;
    }
    // A short command is seen to end soon after it does; a long one is asked every 5 ms.
    std::this_thread::sleep_for(pause);
    pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(5));
  }
  if (ended >= 0) ::close(ended);
  return out;
}

// How long the outputs of an ended child are read for. Descendants that left a group could hold
// its output open: not for long. A confined command has none outside its sandbox, but the
// bubblewrap process started here exits as soon as the command has, while the sandbox's own
// first process may still be ending: it releases the output only once it has taken the
// sandbox's mounts down, seconds for a huge copy-on-write tree on a loaded machine. Its output
// is read to the end, as long as the command may take.
// A command of no group of its own with a time-out has what is left of it: its descendants' output
// is its own, and the time-out bounds the whole.
std::chrono::nanoseconds output_allowance(const Stopped& stopped, const ExecOptions& o, bool confined,
                                          Clock::time_point running_start) {
  const std::chrono::nanoseconds no_group = std::chrono::seconds(3600);
  if (stopped.error) return std::chrono::milliseconds(tuning::kFailedOutputWaitMs);
  if (!o.process_group && o.timeout)
    return std::max<std::chrono::nanoseconds>(*o.timeout - (detail::running_now() - running_start),
                                              std::chrono::nanoseconds(0));
  if (!o.process_group) return no_group;
  const std::chrono::nanoseconds group = std::chrono::milliseconds(tuning::kGroupOutputWaitMs);
  if (confined) return std::max<std::chrono::nanoseconds>(o.timeout.value_or(no_group), group);
  return group;
}

ExecBytes spawn(const std::string& program, const std::vector<std::string>& args, const ExecOptions& o,
                bool check_sandbox) {
  const auto start_time = Clock::now();
  // The time-out counts from here the time the command could run (`running_now`).
  const auto running_start = detail::running_now();
  ExecBytes out;
  ignore_sigpipe();
  const auto not_started = [&](std::string why) {
    out.error = std::move(why);
    out.ending = Ending::NotStarted;
    out.duration_ms = ms_since(start_time);
    return out;
  };
  const auto cannot_start = [&](int code, const std::string& step) {
    return not_started("cannot start " + program + ": " + (step.empty() ? "" : step + ": ") + os_text(code));
  };
  if (auto why = refusal(program, args, o, check_sandbox)) {
    out.error = std::move(why);
    out.ending = Ending::NotStarted;
    return out;
  }
  if (o.process_group && group_commands_stopped.load(std::memory_order_acquire)) {
    out.error = "cancelled";
    out.ending = Ending::Cancelled;
    return out;
  }
  auto prepared = prepare(program, args, o);
  if (!prepared) return cannot_start(prepared.error(), {});
  std::optional<detail::Launch>& launch = prepared->launch;
  AfterRun after_run{launch};
  auto streams = make_streams(o.stdin.has_value());
  if (!streams) return cannot_start(streams.error(), {});
  // The pipes of its outputs, by their inodes: what still holds them is found by them.
  std::vector<ino_t> pipes;
  for (const int fd : {streams->out.read, streams->err.read}) {
    struct stat st {};
    if (::fstat(fd, &st) == 0) pipes.push_back(st.st_ino);
  }

  // Registered from its start to its reaping: killed with this process, whatever ends it. A
  // sandbox's own processes may end after it, left to this process.
  if (launch) lifetime::leaves_orphans();
  lifetime::Started started;
  auto child = start(*prepared, o, *streams, started);
  streams->close_child_ends();
  if (!child) {
    if (streams->in.write >= 0) ::close(streams->in.write);
    ::close(streams->out.read);
    ::close(streams->err.read);
    return cannot_start(child.error().error, child.error().step);
  }
  const pid_t pid = child->pid;

  // A stream without its thread would leave the command without its input or its output
  // lost: the command is stopped and the run fails instead.
  Carried carried = carry(*streams, o);
  if (!carried.unserved.empty()) {
    if (child->release >= 0) ::close(child->release);
    if (child->listener >= 0) ::close(child->listener);
    started.stop();
    int status = 0;
    (void)started.reap(&status);
    return not_started("cannot run " + program + ": no thread could be started to carry " + carried.unserved);
  }

  std::optional<detail::Watch> watch;
  if (launch && launch->limited) {
    watch.emplace(*launch, child->program, child->release, child->listener);
  } else {
    if (child->release >= 0) ::close(child->release);
    if (child->listener >= 0) ::close(child->listener);
  }
  const Stopped stopped = wait_for_end(pid, o, launch, watch, running_start);
  out.error = stopped.error;
  out.ending = stopped.ending;

  int status = 0;
  bool reaped = false;
  if (stopped.stop != Stop::WaitFailed) {
    // Descendants that outlive the child would keep the output pipes open; a command stopped
    // here is ended with them.
    if (o.process_group || stopped.stop != Stop::Exited) started.stop();
    reaped = started.reap(&status) == pid;
  }
  // Killed by the process's end, the command has no outcome to give.
  lifetime::stay_if_signalled();

  // An output still open past its allowance is lost: the run says so rather than pass as empty.
  const auto allowance = output_allowance(stopped, o, launch && launch->linux_steps, running_start);
  auto stdout_read = collect(carried.out, allowance);
  auto stderr_read = collect(carried.err, output_allowance(stopped, o, launch && launch->linux_steps, running_start));
  if (!out.error && !o.process_group && o.timeout && (!stdout_read || !stderr_read)) {
    // Its time-out came while what it started held its output: they end, and it timed out.
    lifetime::kill_holders_of(::getpid(), pipes);
    const auto rest = std::chrono::milliseconds(tuning::kFailedOutputWaitMs);
    if (!stdout_read) stdout_read = collect(carried.out, rest);
    if (!stderr_read) stderr_read = collect(carried.err, rest);
    out.error = detail::timed_out(*o.timeout);
    out.ending = Ending::TimedOut;
  }
  out.stdout = std::move(stdout_read).value_or(std::string());
  out.stderr = std::move(stderr_read).value_or(std::string());
  if (!out.error && (!stdout_read || !stderr_read)) {
    out.error = "its output was still held open " +
                std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(allowance).count()) +
                " ms after it ended (a process it started kept it): output lost";
    out.ending = Ending::Lost;
  }

  if (!out.error && reaped && WIFEXITED(status)) {
    out.code = WEXITSTATUS(status);
    if (launch)
      if (auto limit = detail::limit_reached(*launch, *out.code, watch ? &*watch : nullptr)) {
        out.error = std::move(limit);
        out.ending = Ending::Limit;
        out.code.reset();
      }
  }
  watch.reset();
  if (launch) {
    detail::after_run(*launch);
    launch.reset();
  }
  out.duration_ms = ms_since(start_time);
  return out;
}

}  // namespace

void stop_group_commands() { group_commands_stopped.store(true, std::memory_order_release); }

ExecBytes spawn_wait(const std::string& program, const std::vector<std::string>& args, const ExecOptions& options) {
  return spawn(program, args, options, true);
}

ExecBytes detail::spawn_confined_unchecked(const std::string& program, const std::vector<std::string>& args,
                                           const ExecOptions& options) {
  return spawn(program, args, options, false);
}

namespace {

// Whether a line of a program's complaint names its error: "Error: …", "TypeError [X]: …",
// "error: …", "fatal: …", "panic: …", "Exception …: …" and the like, after any indentation.
bool names_an_error(std::string_view line) {
  line = vintrel_core::text::trim(line);
  for (std::string_view word : {"error:", "error[", "fatal:", "panic:", "Error:", "ERROR:", "FATAL:"})
    if (line.rfind(word, 0) == 0) return true;
  // A first word ending in "Error" or "Exception", followed by ":" or " [".
  std::size_t end = 0;
  while (end < line.size() && line[end] != ':' && line[end] != ' ') ++end;
  std::string_view first = line.substr(0, end);
  const bool named = (first.size() > 5 && first.substr(first.size() - 5) == "Error") ||
                     (first.size() > 9 && first.substr(first.size() - 9) == "Exception");
  if (!named || end == line.size()) return false;
  return line[end] == ':' || line.substr(end, 2) == " [";
}

// The non-blank lines of the error output, or of the standard output when there is no error
// output.
std::vector<std::string_view> complaint_lines(const ExecResult& r) {
  std::string_view text =
      vintrel_core::text::trim(r.stderr).empty() ? std::string_view(r.stdout) : std::string_view(r.stderr);
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (vintrel_core::text::trim(line).empty()) continue;
    lines.push_back(line);
  }
  return lines;
}

}  // namespace

std::string ExecResult::last_lines(std::size_t n) const {
  const auto lines = complaint_lines(*this);
  std::string joined;
  for (std::size_t i = lines.size() > n ? lines.size() - n : 0; i < lines.size(); ++i) {
    if (!joined.empty()) joined += " | ";
    joined += lines[i];
  }
  return vintrel_core::text::clip(joined, 400, vintrel_core::text::Ellipsis::Beyond);
}

std::string ExecResult::failure_reason(std::string_view label) const {
  if (error) return std::string(label) + ": " + *error;
  const auto lines = complaint_lines(*this);
  // Three lines, from the first that names the error when the first three do not (a stack
  // trace's opening frames say where a program stopped, not why).
  std::size_t from = 0;
  auto names_error = [](std::string_view line) { return names_an_error(line); };
  if (std::none_of(lines.begin(), lines.begin() + std::min<std::size_t>(3, lines.size()), names_error)) {
    auto it = std::find_if(lines.begin(), lines.end(), names_error);
    if (it != lines.end()) from = static_cast<std::size_t>(it - lines.begin());
  }
  std::string joined;
  for (std::size_t i = from; i < lines.size() && i < from + 3; ++i) {
    if (i > from) joined += " | ";
    joined += lines[i];
  }
  joined = vintrel_core::text::clip(joined, 400, vintrel_core::text::Ellipsis::Beyond);
  std::string code_text = code ? std::to_string(*code) : "?";
  std::string out = std::string(label) + " exited with " + code_text;
  if (!joined.empty()) out += ": " + joined;
  return out;
}

}  // namespace vintrel_core::exec
