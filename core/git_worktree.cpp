/*
 * Runs git with a fixed set of overriding options and environment pairs, and turns its outcome
 * into a value or a `Tool` error. Status, restore and clean each pass their arguments through
 * `run_hardened`, which puts `hardened_prefix` before them; only status reads the output, the
 * other two keep just success or failure.
 */
#include "core/git_worktree.hpp"

#include <chrono>
#include <utility>

#include "core/exec.hpp"

namespace vintrel_core::git {

namespace fs = std::filesystem;

namespace {

// The first line of git's complaint, or its exit status when it printed nothing.
std::string reason_of(const exec::ExecResult& r) {
  // An error of the run itself wins over whatever git printed; standard output is read only when
  // standard error is empty.
  if (r.error) return *r.error;
  std::string text = r.stderr.empty() ? r.stdout : r.stderr;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text.empty()) return "exited with status " + std::to_string(r.code.value_or(-1));
  return text;
}

}  // namespace

const std::vector<std::string>& hardened_prefix() {
  static const std::vector<std::string> prefix = {
      "--no-pager",           "-c", "core.fsmonitor=false", "-c", "core.hooksPath=/dev/null",
      "-c", "core.quotePath=false", "-c", "core.pager=cat"};
  return prefix;
}

error::ErrorResult<std::string> run_hardened(const fs::path& folder,
                                             const std::vector<std::string>& args) {
  exec::ExecOptions o;
  o.cwd = folder;
  o.timeout = std::chrono::seconds(600);
  // The allow-list holds no GIT_* name: only the pairs set here reach git.
  o.env = {{"GIT_TERMINAL_PROMPT", "0"}, {"GIT_OPTIONAL_LOCKS", "0"}, {"LC_ALL", "C"}};
  o = exec::ExecOptions::scrub_env(std::move(o));
  // A copy, since the prefix is one shared static list. The prefix ends before any subcommand, so
  // `args` may open with further "-c" pairs.
  std::vector<std::string> full = hardened_prefix();
  full.insert(full.end(), args.begin(), args.end());
  exec::ExecResult r = exec::run("git", full, o);
  if (r.success()) return std::move(r.stdout);
  // Named by its subcommand: the first word that is not a "-c" setting.
  std::string sub;
  // For {"-c", "core.autocrlf=false", "restore", ...} the pair at 0 and 1 is skipped and "restore"
  // is named.
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-c") {
      ++i;
      continue;
    }
    sub = args[i];
    break;
  }
  return error::Error::tool("git " + sub + ": " + reason_of(r));
}

error::ErrorResult<std::vector<std::string>> worktree_status(const fs::path& folder) {
  auto out = run_hardened(folder, {"status", "--porcelain"});
  if (!out) return std::move(out).error();
  std::vector<std::string> lines;
  const std::string& text = *out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t lf = text.find('\n', start);
    // Text without a final newline still gives its last line; `start` then passes the end and the
    // loop stops. "a\nb\n" gives two lines, not three.
    if (lf == std::string::npos) lf = text.size();
    std::string line = text.substr(start, lf - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = lf + 1;
  }
  return lines;
}

error::ErrorResult<void> worktree_restore(const fs::path& folder) {
  // With autocrlf off, a user's setting cannot turn LF into CRLF in the files written back.
  auto out = run_hardened(folder, {"-c", "core.autocrlf=false", "restore", "--worktree", "--staged", "."});
  if (!out) return std::move(out).error();
  return {};
}

error::ErrorResult<void> worktree_clean(const fs::path& folder) {
  auto out = run_hardened(folder, {"clean", "-fd"});
  if (!out) return std::move(out).error();
  return {};
}

}  // namespace vintrel_core::git
