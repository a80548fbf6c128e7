// Reading the CI artifacts of a commit from GitHub workflow runs through `gh`.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/forge/artifacts.hpp"

namespace vintrel_core::forge {

class GitHubApi {
 public:
  GitHubApi(const ForgeCli& cli, const FetchRequest& request);

  /// `gh api {path}` (with `--hostname` off the public host): the output unchanged.
  error::ReasonResult<ToolOutput> get_bytes(const std::string& path, std::chrono::seconds timeout) const;
  /// The runs of the head, one per configured workflow, with their artifacts extracted.
  CiReports head_reports() const;

  const std::string& repo() const { return repo_; }
  const std::optional<std::string>& hostname() const { return hostname_; }

 private:
  std::vector<std::string> api_args(const std::string& path) const;
  CiJob read_run(std::string_view name, std::uint64_t id) const;

  std::string repo_;
  std::optional<std::string> invalid_;  // why the remote's project names no GitHub repository
  std::optional<std::string> hostname_;
  const ForgeCli& cli_;
  const FetchRequest& request_;
};

/// The repository as `gh` arguments and API paths name it, "{owner}/{name}" with both parts
/// percent-encoded, when `path` is an owner (1 to 39 ASCII letters, digits, "-" and "_", not
/// starting with "-") and a repository name (1 to 100 ASCII letters, digits, "-", "_" and ".",
/// neither "." nor "..") as GitHub allows them; "not a GitHub owner/repository: {path}" otherwise.
error::Result<std::string> github_repo_path(std::string_view path);

/// The artifact name with every character outside ASCII letters, digits, "-", "." and "_"
/// replaced by one "_".
std::string artifact_dir_name(std::string_view name);

/// One job per workflow name of the listed runs, the first run of each name.
std::vector<PipelineJob> github_pipeline_jobs(const json::Value& runs);

}  // namespace vintrel_core::forge
