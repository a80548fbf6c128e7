// Fetching the CI artifacts of a commit's pipeline into a folder, through the forge tools.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/forge/change.hpp"
#include "core/forge/cli.hpp"
#include "core/forge/reports.hpp"
#include "core/forge/unzip.hpp"

namespace vintrel_core::forge {

struct FetchRequest {
  std::optional<std::uint64_t> mr;
  std::string head;               // the commit whose pipeline is wanted
  std::vector<std::string> jobs;  // the configured CI job names (GitHub: workflow names)
  std::filesystem::path root;     // receives the extracted artifacts; emptied first
  std::filesystem::path cwd;      // where the forge tool runs
  const ForgeRemote* remote = nullptr;
  ForgeKind kind = ForgeKind::Gitlab;
  /// What the archives may expand to, shared by every fetch of a run; none: the fetch has
  /// `unzip::RUN_ARTIFACT_BYTES` of its own.
  std::shared_ptr<unzip::ExtractBudget> budget;
};

/// Empties and creates the root, checks the request, and reads the head's pipeline from the
/// request's forge. Never fails: a problem is the record's `reason`.
CiReports fetch_ci_artifacts(const ForgeCli& cli, const FetchRequest& request);

/// The artifacts of the latest finished pipeline of the merge request that ran on another
/// commit than the head and is not `current`'s (GitLab, with a change number and jobs only).
std::optional<CiReports> fetch_previous_ci_artifacts(const ForgeCli& cli, const FetchRequest& request,
                                                     const CiReports& current);

/// The first 12 characters of a commit (the whole text when shorter).
std::string short_commit(std::string_view commit);

}  // namespace vintrel_core::forge
