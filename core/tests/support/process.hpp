// Waiting on processes in tests: the orphans below taken as children, whether a process still
// runs, finding one by its arguments, and polling until a condition holds or a time limit
// passes; whether a process waits for a file's lock; a process where no thread can start; the
// ways a command's descendants leave its process group, and which of them still run.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/tuning.hpp"

namespace vintrel_test {

/// This process takes the orphans below it as its children while the value lives.
struct Subreaper {
  Subreaper() { ok = ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0; }
  ~Subreaper() { (void)::prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0); }
  Subreaper(const Subreaper&) = delete;
  Subreaper& operator=(const Subreaper&) = delete;
  bool ok = false;
};

/// Whether `done()` holds, asked every 10 ms until it does or `limit` has passed.
template <class Done>
bool eventually(Done done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

/// The bytes of a file of /proc, read without exceptions: reading the file of a process that
/// is ending fails (a stream would throw then), and the bytes read so far are kept.
inline std::string read_proc_file(const std::filesystem::path& path) {
  std::string out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[4096];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

/// The processes this process started that have not been waited for (ended or not), by the
/// lists of /proc/self/task/*/children.
inline std::vector<pid_t> own_child_pids() {
  std::vector<pid_t> pids;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string listed = read_proc_file(it->path() / "children");
    for (std::size_t at = 0; at < listed.size();) {
      const auto space = std::min(listed.find(' ', at), listed.size());
      if (space > at)
        pids.push_back(static_cast<pid_t>(std::strtol(listed.substr(at, space - at).c_str(), nullptr, 10)));
      at = space + 1;
    }
  }
  return pids;
}

/// The number of this process's children that have not been waited for (ended or not).
inline std::size_t own_children() { return own_child_pids().size(); }

/// The one child of this process that `before` (an earlier `own_child_pids`) does not list;
/// none when there is not exactly one.
inline std::optional<pid_t> new_child(const std::vector<pid_t>& before) {
  std::optional<pid_t> found;
  for (const pid_t pid : own_child_pids()) {
    if (std::find(before.begin(), before.end(), pid) != before.end()) continue;
    if (found) return std::nullopt;
    found = pid;
  }
  return found;
}

/// The /proc folder of a process of this machine whose arguments are `cmdline` (each ended by
/// a NUL); none when no such process is found. Processes come and go while /proc is read: an
/// entry that cannot be read is passed over, and a listing that fails ends the look, never
/// with an exception.
inline std::optional<std::filesystem::path> process_with_cmdline(const std::string& cmdline) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec))
    if (read_proc_file(it->path() / "cmdline") == cmdline) return it->path();
  return std::nullopt;
}

/// Whether process `pid` runs; one that is gone or only a zombie waiting for its reaper does not.
inline bool process_runs(pid_t pid) {
  const std::string stat = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
  const std::string line = stat.substr(0, stat.find('\n'));
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

/// Whether process `pid` sleeps in a write to a pipe that is full, as its wait channel shows
/// ("pipe_write", "anon_pipe_write").
inline bool waits_at_full_pipe(pid_t pid) {
  const std::string stat = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'S') return false;
  return read_proc_file("/proc/" + std::to_string(pid) + "/wchan").ends_with("pipe_write");
}

/// Looks again and again (giving the processor away between looks) until process `pid` waits
/// at a full pipe, or no longer runs: whether it waits. Nothing is timed: a process that
/// neither waits nor ends leaves the test to its time limit.
inline bool until_waiting_at_full_pipe(pid_t pid) {
  for (;;) {
    if (waits_at_full_pipe(pid)) return true;
    if (!process_runs(pid)) return false;
    std::this_thread::yield();
  }
}

/// Whether process `pid` stops running within `limit`.
inline bool wait_until_gone(pid_t pid, std::chrono::milliseconds limit) {
  return eventually([pid] { return !process_runs(pid); }, limit);
}

/// Whether process `pid` (a thread of it) waits for a flock(2) lock of the file at `path`, as
/// /proc/locks shows a waiter: "1: -> FLOCK  ADVISORY  WRITE {pid} {device}:{inode} 0 EOF".
inline bool waits_for_lock(pid_t pid, const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  const std::string inode = ":" + std::to_string(st.st_ino);
  const std::string locks = read_proc_file("/proc/locks");
  std::size_t at = 0;
  while (at < locks.size()) {
    auto end = locks.find('\n', at);
    if (end == std::string::npos) end = locks.size();
    std::vector<std::string> words;
    for (std::size_t i = at; i < end;) {
      const auto space = std::min(locks.find(' ', i), end);
      if (space > i) words.push_back(locks.substr(i, space - i));
      i = space + 1;
    }
    at = end + 1;
    if (words.size() >= 7 && words[1] == "->" && words[2] == "FLOCK" && words[5] == std::to_string(pid) &&
        words[6].ends_with(inode))
      return true;
  }
  return false;
}

/// Looks again and again (giving the processor away between looks) until process `pid` waits
/// for the lock of the file at `path`, or `over()` holds: whether it waits. Nothing is timed: a
/// process that neither waits for the lock nor ends leaves the test to its time limit.
template <class Over>
bool until_waiting_for_lock(pid_t pid, const std::filesystem::path& path, Over over) {
  for (;;) {
    if (waits_for_lock(pid, path)) return true;
    if (over()) return false;
    std::this_thread::yield();
  }
}

/// Leaves this process no room for a new thread's stack (its address space capped just above
/// what it holds), then takes the stacks kept from ended or parent threads, of both sizes this
/// process starts threads with (a `std::thread`'s and the one `tuning::start_detached` gives,
/// which threads ended earlier in the same process leave kept): from here on no thread can
/// start. For a child made by fork only. False when it could not.
inline bool leave_no_room_for_threads() {
  const std::string status = read_proc_file("/proc/self/status");
  const auto at = status.find("VmSize:");
  if (at == std::string::npos) return false;
  const unsigned long long held = std::strtoull(status.c_str() + at + 7, nullptr, 10) * 1024;
  const rlimit tight{held + (2u << 20), held + (2u << 20)};
  if (::setrlimit(RLIMIT_AS, &tight) != 0) return false;
  const auto plain_full = [] {
    for (int i = 0; i < 256; ++i) {
      try {
        std::thread([] { ::pause(); }).detach();
      } catch (const std::system_error&) {
        return true;
      }
    }
    return false;
  };
  const auto tuned_full = [] {
    for (int i = 0; i < 256; ++i)
      if (vintrel_core::tuning::start_detached(
              [](void*) -> void* {
                for (;;) ::pause();
              },
              nullptr) != 0)
        return true;
    return false;
  };
  return plain_full() && tuned_full();
}

/// The ways a command's descendants leave its process group, each a process that writes its own
/// id to `dir`/pids and then sleeps for `seconds`: a new session holding the command's output, a
/// subshell's orphan, nohup, a daemon that forks twice into a session of its own with its streams
/// closed, and one that ignores the ending signals. The script goes on once all five are there.
inline std::string escapes(const std::filesystem::path& dir, int seconds) {
  const std::string pids = (dir / "pids").string();
  const std::string own = (dir / "own.sh").string();
  std::ofstream(own) << "echo $$ >> '" << pids << "'\nexec sleep " << seconds << "\n";
  return "setsid sh " + own + " & (sh " + own + " &) & nohup sh " + own + " > /dev/null 2>&1 & (setsid sh -c '(sh " +
         own + " &)' <&- >&- 2>&- &) & (trap '' TERM HUP INT; setsid sh " + own + ") & while [ \"$(cat '" + pids +
         "' 2>/dev/null | wc -l)\" -lt 5 ]; do sleep 0.01; done; echo ran";
}

/// The processes whose ids `dir`/pids holds that still run `sleep <seconds>`, described; each is
/// killed.
inline std::vector<std::string> still_running(const std::filesystem::path& dir, int seconds) {
  std::vector<std::string> left;
  std::ifstream in(dir / "pids");
  const std::string cmdline = std::string("sleep") + '\0' + std::to_string(seconds) + '\0';
  for (pid_t pid; in >> pid;) {
    if (!process_runs(pid) || read_proc_file("/proc/" + std::to_string(pid) + "/cmdline") != cmdline) continue;
    left.push_back(std::to_string(pid) + " (sleep " + std::to_string(seconds) + ")");
    ::kill(pid, SIGKILL);
  }
  return left;
}

}  // namespace vintrel_test
