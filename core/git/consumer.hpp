// git runs on repositories the reviewer does not control (the consumer repositories of a
// change): hardened (no hook, no file-system monitor, no ext transport, file transport only when
// the user asked, no prompt, no LFS download, no inherited GIT_* variable) and bounded in time;
// the grep is also bounded in the output it reads.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/exec.hpp"
#include "core/tuning.hpp"

namespace vintrel_core::git {

/// The settings every consumer git run starts with, before its subcommand.
const std::vector<std::string>& consumer_hardening();

/// Runs git with `consumer_hardening` then `args` in `folder` within `seconds`, in its own
/// process group, with a scrubbed environment plus the no-prompt variables. Never fails: the
/// caller judges `success()`.
exec::ExecResult run_consumer_git(const std::vector<std::string>& args, const std::filesystem::path& folder,
                                  std::uint32_t seconds);

/// What a bounded git run gives.
struct GitRun {
  std::string output;  // raw bytes, at most the limit
  bool output_truncated = false;
  std::string error_output;  // at most 4096 bytes, as text
  std::optional<std::int32_t> status;
  std::optional<std::string> error;  // "cannot start git: …", "timed out after … ms"
};

/// Runs git like `run_consumer_git`, reading at most `limit` bytes of its output (then killing
/// its process group) and killing it after `timeout`. Never fails.
GitRun bounded_git(const std::vector<std::string>& args, const std::filesystem::path& folder,
                   std::chrono::milliseconds timeout = tuning::kConsumerGitTimeout,
                   std::uint64_t limit = tuning::kConsumerGitOutput);

/// The arguments of one bounded `git grep` for whole words of fixed strings, NUL-separated, with
/// line numbers, paths from the top, no binary file, no text conversion: over the files of the
/// folder (`no_index`), the committed tree of `revision`, or the checked-out files.
std::vector<std::string> grep_arguments(const std::vector<std::string>& words,
                                        const std::optional<std::string>& revision, bool no_index,
                                        const std::vector<std::string>& path_globs);

/// The arguments of a shallow clone without file contents or checkout of `repo` into `into`.
std::vector<std::string> shallow_clone_arguments(const std::string& repo, const std::filesystem::path& into);

}  // namespace vintrel_core::git
