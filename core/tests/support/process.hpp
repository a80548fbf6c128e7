// Waiting on processes in tests: whether a process still runs, finding one by its arguments,
// and polling until a condition holds or a time limit passes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

namespace vintrel_test {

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

/// The /proc folder of a process of this machine whose arguments are `cmdline` (each ended by
/// a NUL); none when no such process is found. Processes come and go while /proc is read: an
/// entry that cannot be read is passed over, and a listing that fails ends the look, never
/// with an exception.
inline std::optional<std::filesystem::path> process_with_cmdline(const std::string& cmdline) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    std::ifstream cmd(it->path() / "cmdline");
    const std::string text(std::istreambuf_iterator<char>(cmd), {});
    if (text == cmdline) return it->path();
  }
  return std::nullopt;
}

/// Whether process `pid` runs; one that is gone or only a zombie waiting for its reaper does not.
inline bool process_runs(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return false;
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

/// Whether process `pid` stops running within `limit`.
inline bool wait_until_gone(pid_t pid, std::chrono::milliseconds limit) {
  return eventually([pid] { return !process_runs(pid); }, limit);
}

}  // namespace vintrel_test
