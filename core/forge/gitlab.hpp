// Reading the CI artifacts of a commit from GitLab pipelines through `glab api`.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/forge/artifacts.hpp"

namespace vintrel_core::forge {

class GitLabApi {
 public:
  GitLabApi(const ForgeCli& cli, const FetchRequest& request);

  std::vector<std::string> arguments(const std::string& path) const;
  error::ReasonResult<json::Value> get(const std::string& path) const;
  /// The elements of up to 50 pages of 100; an answer that is no list, or a 50th page still
  /// full, is an error: the listing is never taken as whole when it is not.
  error::ReasonResult<json::Value> get_all(const std::string& path) const;
  /// The jobs of a pipeline and of its downstream pipelines (three levels), and whether a
  /// downstream pipeline still runs.
  struct Jobs {
    json::Value list = json::Value::array();
    std::vector<std::string> projects;  // the project of each job of `list`, as API paths name it
    bool downstream_running = false;
  };
  /// The jobs of the pipeline `pipeline` of `project` (this request's project when empty); a
  /// downstream pipeline of another project (a multi-project trigger) is read in its own.
  error::ReasonResult<Jobs> pipeline_jobs(std::uint64_t pipeline, int depth, const std::string& project = "") const;

  CiReports head_reports() const;
  CiReports reports(const json::Value& pipeline, const std::string& commit) const;

  const std::string& project() const { return project_; }

 private:
  CiJob read_job(const json::Value& job, const std::string& project, std::uint64_t id, std::string name,
                 std::string status) const;

  std::string project_;
  std::optional<std::string> hostname_;
  const ForgeCli& cli_;
  const FetchRequest& request_;
};

/// Every byte outside ASCII letters, digits and "-._~" as "%XX".
std::string percent_encode(std::string_view text);
bool job_name_matches(std::string_view job, std::string_view configured);
std::optional<PipelineJob> pipeline_job_from_gitlab(const json::Value& job);
std::optional<json::Value> pipeline_with_sha(const json::Value& pipelines, std::string_view commit);

}  // namespace vintrel_core::forge
