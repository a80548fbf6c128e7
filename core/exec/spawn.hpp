// How the runner starts children and moves their streams: pipes, the child environment, the
// program lookup, stream reader and writer threads, and the plain and confined starts. Shared by
// the runner and the child with open streams; not for other modules.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/exec.hpp"
#include "core/exec/detail.hpp"
#include "core/lifetime.hpp"

namespace vintrel_core::exec::detail {

using Clock = std::chrono::steady_clock;
inline constexpr std::size_t kChunk = 65536;

/// The text of an errno value.
std::string os_text(int code);
/// Milliseconds since `start` (0 when the clock went back).
std::uint64_t ms_since(Clock::time_point start);
/// The reason a command that ran past its time-out `limit` gives: "timed out after N ms".
std::string timed_out(std::chrono::nanoseconds limit);
/// A write to a pipe whose reader is gone must fail with EPIPE, not end the program.
void ignore_sigpipe();

struct Pipe {
  int read = -1;
  int write = -1;
  void close_all() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
    read = write = -1;
  }
};

/// Both ends kept at 3 or above and close-on-exec. 0 on success, else an errno value.
int make_pipe(Pipe& p);
/// The child's environment as NAME=VALUE entries.
std::vector<std::string> child_environment(const ExecOptions& o);
/// The value of `name` in NAME=VALUE entries.
std::optional<std::string> lookup(const std::vector<std::string>& envv, std::string_view name);
/// The file to start for `program`: itself when it names a path, else the first executable match
/// in the absolute entries of `path_value` ("/usr/bin:/bin" when the child has no PATH) that lie
/// outside the git working tree holding `cwd` (the nearest folder from it up with a `.git`, the
/// root aside): a program of the tree a command runs in is started only by its path, nor one of
/// a tree `never_start_by_name_from` named. Returns 0 and sets
/// `out`, or an errno value.
int resolve_program(const std::string& program, const std::optional<std::string>& path_value,
                    const std::filesystem::path& cwd, std::string& out);
/// Writes all of `bytes` to the pipe (stopping at the first error), then closes it.
void write_stream(int fd, std::string bytes);
/// Starts a detached reader keeping at most `max` bytes; the future is invalid when no thread
/// could be started.
std::future<std::string> start_reader(int fd, std::uint64_t max);
/// The reader's bytes when they arrive within `allowance`, else nothing (the output is lost).
std::optional<std::string> collect(std::future<std::string>& f, std::chrono::nanoseconds allowance);
/// Each string's C form, then a null pointer, as exec takes them (the strings stay the caller's).
std::vector<char*> c_strings(const std::vector<std::string>& strings);

/// The three standard streams a child is given, descriptors of this process; `in` -1 for the
/// null device.
struct ChildStreams {
  int in = -1;
  int out = -1;
  int err = -1;
};

/// Why a child could not be started: the errno value and, for a confined one, the step of its
/// confinement that failed ("sandbox set-up failed (…)"; empty for a plain start failure).
struct StartFailure {
  int error = 0;
  std::string step;
};

/// Starts the child `exe` with `argv` (its own name first) and the environment `env` (NAME=VALUE
/// entries) under `o`, registered in `started` (which it tells the keeper through before it runs
/// its program). Its pid, or why it could not start (a child that failed is reaped).
error::Result<pid_t, StartFailure> start_child(const std::string& exe, const std::vector<std::string>& argv,
                                               const std::vector<std::string>& env, const ExecOptions& o,
                                               const ChildStreams& streams, lifetime::Started& started);
/// A started child: its pid (what is waited for and reaped) and, when confined, what releases a
/// command held until its folders are (`Launch::held_first`) and the memory filter's listener,
/// each -1 for none, and the sandbox program's own pid (its holder's child; -1 when unknown).
struct ConfinedChild {
  pid_t pid = -1;
  int release = -1;
  int listener = -1;
  pid_t program = -1;
};
#if defined(__linux__)
/// Starts the child behind a holder of its own (a process that takes every orphan below it, and
/// kills them all when the child ends, when it is stopped and when this process ends, however it
/// ends), which starts it in its own memory (as vfork) so that it can take the steps of the
/// confinement of `launch` before it executes the sandbox program; registered in `started` as the holder of a tree
/// (`Kill::Tree`), as `start_child` does. The holder, as the child, or why it could not start.
error::Result<ConfinedChild, StartFailure> start_child_confined(
    const std::string& exe, const std::vector<std::string>& argv, const std::vector<std::string>& env,
    const ExecOptions& o, const Launch& launch, const ChildStreams& streams, lifetime::Started& started);
#endif

}  // namespace vintrel_core::exec::detail

// The module's files call these by their short names.
namespace vintrel_core::exec {
using detail::child_environment;
using detail::ChildStreams;
using detail::Clock;
using detail::collect;
using detail::ConfinedChild;
using detail::ignore_sigpipe;
using detail::kChunk;
using detail::lookup;
using detail::make_pipe;
using detail::ms_since;
using detail::os_text;
using detail::Pipe;
using detail::resolve_program;
using detail::start_child;
using detail::StartFailure;
#if defined(__linux__)
using detail::start_child_confined;
#endif
using detail::start_reader;
using detail::write_stream;
}  // namespace vintrel_core::exec
