// What a CI fetch found: the pipeline read, the wanted jobs and their extracted files, or why
// nothing could be read; with their JSON form and the texts for a report that is missing or
// read while the CI still runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/records.hpp"
#include "core/redact.hpp"

namespace vintrel_core::forge {

struct CiPipeline {
  std::uint64_t id = 0;
  std::string status;
  std::optional<std::string> url;
  static const records::Codec& describe();
};

/// One wanted job: found in the pipeline, or "absent" with its configured name.
struct CiJob {
  std::string name;
  std::optional<std::uint64_t> id;
  std::string status;
  std::uint64_t files = 0;
  std::optional<std::string> error;
  bool expired = false;
  static const records::Codec& describe();
};

/// One job of the pipeline as the forge lists it.
struct PipelineJob {
  std::uint64_t id = 0;
  std::string name;
  std::optional<std::string> stage;
  std::string status;
  std::optional<std::uint64_t> duration_ms;
  std::optional<std::string> url;
  bool allow_failure = false;
  static const records::Codec& describe();
};

/// An unavailability status of a fact: "pending" or "unavailable".
struct MissingReport {
  std::string text;
  std::string status;
};

struct CiReports {
  std::optional<std::filesystem::path> root;
  bool running = false;
  std::optional<std::string> reason;
  std::optional<CiPipeline> pipeline;
  std::uint64_t files = 0;
  std::vector<CiJob> jobs;
  std::optional<std::string> commit;
  std::vector<PipelineJob> pipeline_jobs;

  /// A record that says only why nothing was read.
  static CiReports failed(std::string reason);

  json::Value serialize() const;
  static const records::Codec& describe();

  /// Replaces every spelling of `secrets` in the record's texts (reasons, errors, names,
  /// statuses, addresses) by "***".
  void hide(const redact::Secrets& secrets);

  /// Why the report `what` is not among the artifacts; "pending" while the CI runs.
  MissingReport missing_report(std::string_view what) const;
  /// The warning for `count` reports `what` read while the CI still runs; none when it does not.
  std::optional<std::string> partial_report(std::string_view what, std::uint64_t count) const;
  /// The warning for `count` reports `what` read from a finished CI where some job that ran left
  /// artifacts that could not be had (expired, refused, failed to download): the reports read are
  /// not all there are. None while the CI runs (`partial_report` says it) or when every such job
  /// was read whole.
  std::optional<std::string> incomplete_report(std::string_view what, std::uint64_t count) const;
};

json::Value to_json(const CiPipeline& pipeline);
json::Value to_json(const CiJob& job);
json::Value to_json(const PipelineJob& job);

/// " (e1; e2)" of the jobs' errors, in job order; empty when no job has one.
std::string job_errors_note(const std::vector<CiJob>& jobs);

/// The regular files at least one folder below `root`, relative to it, sorted; folders ".git"
/// and "node_modules" not entered, links not followed.
std::vector<std::string> artifact_files(const std::filesystem::path& root);

}  // namespace vintrel_core::forge
