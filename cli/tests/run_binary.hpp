// Runs the built `vintrel` executable with an argument vector and captures its two output streams
// and its exit status, for end-to-end tests.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/exec.hpp"

namespace vintrel_cli::testing {

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;  // exit status; -1 when the process did not exit normally
};

/// Runs VINTREL_BINARY with `args` (no shell) in `cwd` (this process's folder when empty),
/// standard input the null device.
inline RunResult run_vintrel(const std::vector<std::string>& args, const std::string& cwd = "") {
  vintrel_core::exec::ExecOptions o;
  o.cwd = cwd.empty() ? std::filesystem::current_path() : std::filesystem::path(cwd);
  auto ran = vintrel_core::exec::spawn_wait(VINTREL_BINARY, args, o);
  RunResult r;
  r.out = std::move(ran.stdout);
  r.err = std::move(ran.stderr);
  if (ran.code) r.status = *ran.code;
  return r;
}

// How the command ended under a limit on its address space: its status (or 128 and the signal
// that ended it) and what it wrote on standard error.
struct Limited {
  int status = -1;
  std::string err;
};

/// Runs VINTREL_BINARY with `args` in this process's folder, its address space limited to
/// `bytes`, standard input and output the null device.
inline Limited run_limited(std::uint64_t bytes, const std::vector<std::string>& args) {
  std::vector<char*> argv{const_cast<char*>(VINTREL_BINARY)};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int err[2];
  if (::pipe(err) != 0) return {};
  const pid_t pid = ::fork();
  if (pid < 0) return {};
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(err[1], 2) < 0) ::_exit(120);
    ::close(err[0]);
    const struct rlimit limit { bytes, bytes };
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(121);
    ::execv(argv[0], argv.data());
    ::_exit(122);
  }
  ::close(err[1]);
  Limited r;
  char buf[4096];
  for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;) r.err.append(buf, static_cast<std::size_t>(n));
  ::close(err[0]);
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return r;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

}  // namespace vintrel_cli::testing
