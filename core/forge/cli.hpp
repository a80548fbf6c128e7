// The runner of the forge command-line tools (`gh`, `glab`): every forge request is a run of
// one of them, through an interface a test or a caller can replace.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/exec.hpp"
#include "core/json.hpp"
#include "core/redact.hpp"

namespace vintrel_core::forge {

/// A tool's standard output, as raw bytes.
struct ToolOutput {
  std::string bytes;
};

/// Runs a forge tool; shared between threads, so what an implementation keeps is guarded.
class ForgeCli {
 public:
  virtual ~ForgeCli() = default;
  virtual std::string debug() const = 0;
  /// What a tool's texts for the repository at `cwd` must never show: `tool_secrets(cwd)`.
  virtual std::shared_ptr<const redact::Secrets> secrets(const std::filesystem::path& cwd) const;
  /// The tool's standard output bytes when it exited with 0; otherwise one sentence on why not.
  virtual error::ReasonResult<ToolOutput> run(const std::string& program, const std::vector<std::string>& args,
                                              const std::filesystem::path& cwd, std::chrono::seconds timeout) const = 0;
  /// As `run`, with the standard output streamed into `file` (created or truncated) rather
  /// than held; more than `max_bytes` bytes stop the tool and fail. The number of bytes written.
  virtual error::ReasonResult<std::uint64_t> download(const std::string& program, const std::vector<std::string>& args,
                                                      const std::filesystem::path& cwd, std::chrono::seconds timeout,
                                                      const std::filesystem::path& file,
                                                      std::uint64_t max_bytes) const = 0;
};
using ForgeCliPtr = std::shared_ptr<const ForgeCli>;

/// Starts the real tools, found on the absolute entries of `PATH`, with the whole environment
/// plus "NO_COLOR", "GLAB_NO_PROMPT" and "GH_PROMPT_DISABLED" set to "1". Every text it hands
/// back (standard output, failure texts) has the secrets of `tool_secrets`, in every spelling,
/// replaced by "***"; they are gathered once per folder, on the first call there.
class SystemCli final : public ForgeCli {
 public:
  std::string debug() const override { return "SystemCli"; }
  std::shared_ptr<const redact::Secrets> secrets(const std::filesystem::path& cwd) const override;
  error::ReasonResult<ToolOutput> run(const std::string& program, const std::vector<std::string>& args,
                                      const std::filesystem::path& cwd, std::chrono::seconds timeout) const override;
  error::ReasonResult<std::uint64_t> download(const std::string& program, const std::vector<std::string>& args,
                                              const std::filesystem::path& cwd, std::chrono::seconds timeout,
                                              const std::filesystem::path& file,
                                              std::uint64_t max_bytes) const override;

 private:
  mutable std::mutex mutex_;
  mutable std::map<std::filesystem::path, std::shared_ptr<const redact::Secrets>> secrets_;
};

/// The program and its first two arguments: "glab api projects/1/jobs", "gh pr list".
std::string command_label(const std::string& program, const std::vector<std::string>& args);

/// Why a finished run failed: "{label}: {runner failure}", or "{label} exited with {code|?}"
/// followed by ": " and the first three standard-error lines and the JSON "message", "error"
/// and "errors" of standard output, joined by " | " and clipped to 300 characters. The
/// `secrets` are replaced by "***" before anything is picked or clipped.
std::string failure_text(std::string_view label, const exec::ExecBytes& outcome,
                         const redact::Secrets& secrets = redact::Secrets());

/// What a forge tool's texts must never show: the non-empty values of the token variables
/// ("GITLAB_TOKEN", "GH_TOKEN", "GITHUB_TOKEN" and their kin) and the credentials
/// (`redact::url_credentials`) of the remote URLs of the repository at `cwd` (none outside a
/// repository).
std::vector<std::string> tool_secrets(const std::filesystem::path& cwd);

/// What no text about the repository at `cwd` may show, in any spelling: the secrets of
/// `tool_secrets`. The one build of a run's secrets, for the collection and the servers alike.
redact::Secrets repo_secrets(const std::filesystem::path& cwd);

/// The first JSON value of a tool's output (what follows it is ignored); "{label} printed no
/// JSON" when there is none.
error::ReasonResult<json::Value> parse_json_output(std::string_view bytes, std::string_view label);

}  // namespace vintrel_core::forge
