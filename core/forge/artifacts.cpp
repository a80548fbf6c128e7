/*
 * Brings the CI reports of a commit, or of an earlier pipeline of the same merge request, into a
 * root folder that is emptied first. Both entry points work on a copy of the request that is sure
 * to carry an expansion budget, and mask the tools' secrets in the record that the GitHub or
 * GitLab calls give. Problems with the head's fetch become a failed record, while the earlier
 * fetch gives nothing when it finds no pipeline to read.
 */
#include "core/forge/artifacts.hpp"

#include <algorithm>
#include <system_error>

#include "core/forge/github.hpp"
#include "core/forge/gitlab.hpp"
#include "core/log.hpp"
#include "core/tree.hpp"

namespace vintrel_core::forge {

namespace fs = std::filesystem;

std::string short_commit(std::string_view commit) { return std::string(commit.substr(0, 12)); }

namespace {

// Empties and creates the root; why not when that fails.
std::optional<std::string> prepare_root(const fs::path& root) {
  std::error_code ec;
  // Looks at the root itself: a status that follows links would describe the target, and the test
  // below would never see a link.
  const auto st = fs::symlink_status(root, ec);
  // A link in place of the root would have its target emptied.
  if (!ec && fs::is_symlink(st)) return "cannot empty " + root.string() + ": it is a symbolic link";
  if (auto gone = tree::remove(root); !gone) return "cannot empty " + root.string() + ": " + gone.error();
  ec.clear();
  fs::create_directories(root, ec);
  if (ec) return "cannot create " + root.string() + ": " + ec.message();
  return std::nullopt;
}

// The request with a budget of its own when it came without one.
FetchRequest budgeted(const FetchRequest& request) {
  FetchRequest out = request;
  // The copy shares the caller's budget pointer, so fetches given the same budget draw on one
  // allowance.
  if (!out.budget) out.budget = std::make_shared<unzip::ExtractBudget>(unzip::RUN_ARTIFACT_BYTES);
  return out;
}

// What a forge tool printed is decoded into the record: what it holds of the tools' secrets,
// in whatever spelling, goes before anyone stores or shows it.
CiReports hidden(CiReports reports, const ForgeCli& cli, const FetchRequest& request) {
  reports.hide(*cli.secrets(request.cwd));
  return reports;
}

CiReports read_head(const ForgeCli& cli, const FetchRequest& request) {
  // The root is emptied before the request is checked, so a refused request leaves no artifacts of
  // an earlier fetch behind.
  if (auto failed = prepare_root(request.root)) return CiReports::failed(std::move(*failed));
  if (request.jobs.empty())
    return CiReports::failed(
        "tests.ciJobs is not set in .review/config.yml: with tests.source ci, only the artifacts of the CI jobs it "
        "names are read");
  const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  // At least 7 hex digits in either case: "abc1234" passes, "abc123" and a branch name such as
  // "main" do not.
  if (request.head.size() < 7 || !std::all_of(request.head.begin(), request.head.end(), hex))
    return CiReports::failed("head " + request.head + " is not a commit sha");
  if (request.kind == ForgeKind::Github) return GitHubApi(cli, request).head_reports();
  return GitLabApi(cli, request).head_reports();
}

}  // namespace

CiReports fetch_ci_artifacts(const ForgeCli& cli, const FetchRequest& given) {
  const FetchRequest request = budgeted(given);
  return hidden(read_head(cli, request), cli, request);
}

std::optional<CiReports> fetch_previous_ci_artifacts(const ForgeCli& cli, const FetchRequest& given,
                                                     const CiReports& current) {
  const FetchRequest request = budgeted(given);
  if (request.kind != ForgeKind::Gitlab || !request.mr || request.jobs.empty()) return std::nullopt;
  const GitLabApi api(cli, request);
  auto listed =
      api.get_all("projects/" + api.project() + "/merge_requests/" + std::to_string(*request.mr) + "/pipelines");
  if (!listed) {
    log::warn(log::Module::Forge, "cannot list the pipelines of the MR: " + listed.error());
    return std::nullopt;
  }
  const json::Value* chosen = nullptr;
  // The first entry that passes every test is taken, so the order of the list decides which
  // pipeline counts as the latest.
  for (const auto& p : *listed) {
    if (!p.is_object()) continue;
    const auto sha = p.find("sha");
    const auto id = p.find("id");
    const auto status = p.find("status");
    if (sha == p.end() || !sha->is_string() || sha->get<std::string>() == request.head) continue;
    if (id == p.end() || !id->is_number_unsigned()) continue;
    if (current.pipeline && id->get<std::uint64_t>() == current.pipeline->id) continue;
    if (status == p.end() || !status->is_string()) continue;
    const auto s = status->get<std::string>();
    // Pipelines still running or waiting are passed over; both spellings of a cancelled one are
    // accepted.
    if (s != "success" && s != "skipped" && s != "failed" && s != "manual" && s != "canceled" && s != "cancelled" &&
        s != "completed")
      continue;
    // Points into `listed`, which must stay alive and unchanged until the reports are read.
    chosen = &p;
    break;
  }
  if (!chosen) return std::nullopt;
  // Emptied only once a pipeline is chosen: every return of nothing above leaves the root as it
  // was.
  if (auto failed = prepare_root(request.root)) return CiReports::failed(std::move(*failed));
  return hidden(api.reports(*chosen, (*chosen)["sha"].get<std::string>()), cli, request);
}

}  // namespace vintrel_core::forge
