// Runs the built `vintrel` executable with an argument vector and captures its two output streams
// and its exit status, for end-to-end tests.
#pragma once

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

}  // namespace vintrel_cli::testing
