#include "core/forge/artifacts.hpp"

#include <algorithm>
#include <system_error>

#include "core/forge/github.hpp"
#include "core/forge/gitlab.hpp"

namespace vintrel_core::forge {

namespace fs = std::filesystem;

std::string short_commit(std::string_view commit) { return std::string(commit.substr(0, 12)); }

CiReports fetch_ci_artifacts(const ForgeCli& cli, const FetchRequest& request) {
  std::error_code ec;
  const auto st = fs::symlink_status(request.root, ec);
  if (!ec && fs::is_symlink(st)) {
    // A link in place of the root would have its target emptied.
    return CiReports::failed("cannot empty " + request.root.string() + ": it is a symbolic link");
  }
  ec.clear();
  fs::remove_all(request.root, ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    return CiReports::failed("cannot empty " + request.root.string() + ": " + ec.message());
  ec.clear();
  fs::create_directories(request.root, ec);
  if (ec) return CiReports::failed("cannot create " + request.root.string() + ": " + ec.message());
  if (request.jobs.empty())
    return CiReports::failed(
        "tests.ciJobs is not set in .review/config.yml: with tests.source ci, only the artifacts of the CI jobs it "
        "names are read");
  const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  if (request.head.size() < 7 || !std::all_of(request.head.begin(), request.head.end(), hex))
    return CiReports::failed("head " + request.head + " is not a commit sha");
  if (request.kind == ForgeKind::Github) return GitHubApi(cli, request).head_reports();
  return GitLabApi(cli, request).head_reports();
}

}  // namespace vintrel_core::forge
