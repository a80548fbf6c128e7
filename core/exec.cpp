// The command runner: posix_spawn with three pipes, reader and writer threads, a wait woken by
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

#include "core/error.hpp"
#include "core/exec/spawn.hpp"
#include "core/lifetime.hpp"
#include "core/parallel.hpp"
#include "core/text.hpp"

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

ExecBytes spawn(const std::string& program, const std::vector<std::string>& args, const ExecOptions& o,
                bool check_sandbox) {
  const auto start = Clock::now();
  ExecBytes out;
  ignore_sigpipe();

  if (o.sandbox && check_sandbox) {
    if (auto reason = sandbox_unavailable_reason()) {
      out.error = program + " not run: a sandbox was required and none is available (" + *reason + ")";
      out.ending = Ending::NotStarted;
      return out;
    }
  }

  std::string why;
  auto fail_start = [&](int code) {
    out.error = "cannot start " + program + ": " + (why.empty() ? "" : why + ": ") + os_text(code);
    out.ending = Ending::NotStarted;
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
    out.ending = Ending::NotStarted;
    out.duration_ms = ms_since(start);
    return out;
  }

  const auto envv = child_environment(o);
  std::string exe;
  if (int e = resolve_program(program, lookup(envv, "PATH"), exe)) return fail_start(e);
  // A confined program named by its path is started by the sandbox, which would fail on one that
  // is not there as the command's own failure: it cannot start, as when it runs unconfined. The
  // sandbox shows the trees at their own paths.
  if (o.sandbox && program.find('/') != std::string::npos) {
    const std::string at = program.front() == '/' || o.cwd.empty() ? program : (o.cwd / program).string();
    if (::access(at.c_str(), X_OK) != 0) return fail_start(errno);
  }

  std::vector<std::string> argv;
  std::optional<detail::Launch> launch;
  AfterRun after_run{launch};
  if (o.sandbox) {
    // Processor time within the time-out.
    Sandbox box = *o.sandbox;
    if (o.timeout) {
      const auto seconds = std::chrono::ceil<std::chrono::seconds>(*o.timeout).count();
      box.limits.processor_seconds =
          std::min(box.limits.processor_seconds, static_cast<std::uint64_t>(std::max<std::int64_t>(1, seconds)));
    }
    launch = detail::confine(box, exe, args, o.cwd, envv);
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
  int release = -1;
  int listener = -1;
  // Registered from its start to its reaping: killed with this process, whatever ends it.
  lifetime::Started started;
#if defined(__linux__)
  if (launch && launch->linux_steps)
    e = start_child_confined(exe, argv, envv, o, *launch, o.stdin ? in.read : -1, so.write, se.write, pid, why, release,
                             listener);
  else
#endif
    e = start_child(exe, argv, envv, o, o.stdin ? in.read : -1, so.write, se.write, pid);
  started.as(e == 0 ? pid : -1, o.process_group ? lifetime::Kill::Group : lifetime::Kill::Process);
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

  // A stream without its thread would leave the command without its input or its output
  // lost: the command is stopped and the run fails instead.
  std::string unserved;
  if (o.stdin) {
    try {
      parallel::Thread([fd = in.write, bytes = *o.stdin]() mutable { write_stream(fd, std::move(bytes)); }).detach();
    } catch (...) {
      ::close(in.write);
      unserved = "its input";
    }
  }
  auto out_f = start_reader(so.read, o.max_output);
  auto err_f = start_reader(se.read, o.max_output);
  if (unserved.empty() && !out_f.valid()) unserved = "its output";
  if (unserved.empty() && !err_f.valid()) unserved = "its error output";
  if (!unserved.empty()) {
    if (release >= 0) ::close(release);
    if (listener >= 0) ::close(listener);
    if (o.process_group && pid > 0) ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    int status = 0;
    (void)started.reap(&status);
    out.error = "cannot run " + program + ": no thread could be started to carry " + unserved;
    out.ending = Ending::NotStarted;
    out.duration_ms = ms_since(start);
    return out;
  }

  // Poll without reaping, so that the group can still be killed while its leader's id is held.
  // Where the system gives a descriptor that becomes readable when the child ends, the wait
  // wakes then (and every 5 ms to check the timeout and the cancellation); elsewhere it asks
  // at growing intervals.
  enum class Stop { Exited, WaitFailed, TimedOut, Cancelled };
  Stop stop;
  int ended = -1;
#if defined(__linux__) && defined(SYS_pidfd_open)
  ended = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#endif
  std::chrono::microseconds pause(100);
  // What the command writes into its copy-on-write trees is measured now and then, from what
  // they held when it started; the sandbox of a limited command is looked at as often.
  const bool measured = launch && !launch->uppers.empty();
  std::optional<detail::Watch> watch;
  if (launch && launch->limited) watch.emplace(*launch, pid, release, listener);
  else {
    if (release >= 0) ::close(release);
    if (listener >= 0) ::close(listener);
  }
  auto next_measure = Clock::now();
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
      out.ending = Ending::Lost;
      stop = Stop::WaitFailed;
      break;
    }
    bool cancelled = o.cancel && o.cancel->load(std::memory_order_acquire);
    if (o.timeout && (Clock::now() - start) >= *o.timeout) {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*o.timeout).count();
      out.error = "timed out after " + std::to_string(ms) + " ms";
      out.ending = Ending::TimedOut;
      stop = Stop::TimedOut;
      break;
    }
    if (cancelled) {
      out.error = "cancelled";
      out.ending = Ending::Cancelled;
      stop = Stop::Cancelled;
      break;
    }
    const bool due = Clock::now() >= next_measure;
    if (watch) watch->answer();
    if (watch) watch->glance();
    if (watch && (due || !watch->settled() || watch->pressed())) watch->look();
    if (measured && due) {
      const std::uint64_t most = launch->limits.written;
      const std::uint64_t before = launch->written_before;
      const std::uint64_t upto = before > std::numeric_limits<std::uint64_t>::max() - most
                                     ? std::numeric_limits<std::uint64_t>::max()
                                     : before + most;
      if (detail::written_size(launch->uppers, upto) > upto) {
        out.error = "stopped: the confined command wrote more than " + detail::amount(most);
        out.ending = Ending::Limit;
        stop = Stop::Cancelled;
        break;
      }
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

  bool reaped = false;
  int status = 0;
  auto reap = [&] { reaped = started.reap(&status) == pid; };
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
    case Stop::WaitFailed: break;
  }

  // Descendants that left a group could hold its output open: not for long. A confined command
  // has none outside its sandbox, but the bubblewrap process started here exits as soon as the
  // command has, while the sandbox's own first process may still be ending: it releases the
  // output only once it has taken the sandbox's mounts down, seconds for a huge copy-on-write
  // tree on a loaded machine. Its output is read to the end, as long as the command may take.
  const std::chrono::nanoseconds no_group = std::chrono::seconds(3600);
  std::chrono::nanoseconds allowance = std::chrono::milliseconds(200);
  if (!out.error && !o.process_group) allowance = no_group;
  else if (!out.error && launch && launch->linux_steps)
    allowance = std::max<std::chrono::nanoseconds>(o.timeout.value_or(no_group), std::chrono::seconds(2));
  else if (!out.error) allowance = std::chrono::seconds(2);
  // An output still open past its allowance is lost: the run says so rather than pass as empty.
  auto stdout_read = collect(out_f, allowance);
  auto stderr_read = collect(err_f, allowance);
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
  out.duration_ms = ms_since(start);
  return out;
}

}  // namespace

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
