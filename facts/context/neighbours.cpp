/*
 * Adapts core's profile and forge services to the collection context. A configuration comes either
 * from a git revision, with its profiles applied, or from the built-in profiles that a file list
 * matches. A CI fetch picks a folder, builds a request from the context and the run's forge, and
 * hands it to core; the reports are recorded as JSON only when the run has a folder of its own.
 */
#include "facts/context/neighbours.hpp"

#include "core/file.hpp"
#include "core/forge/artifacts.hpp"
#include "core/log.hpp"
#include "core/path.hpp"
#include "facts/context/context.hpp"

#include "core/config.hpp"
#include "core/profiles.hpp"
#include "core/version.hpp"
#include "core/profiles/detect.hpp"

namespace vintrel_facts::context {

vintrel_core::error::ErrorResult<std::optional<Config>> trusted_config(const vintrel_core::git::Git& git,
                                                                       std::string_view revision) {
  vintrel_core::profiles::RefSource source(git, std::string(revision));
  return trusted_config(vintrel_core::config::config_at(git, revision), source);
}

vintrel_core::error::ErrorResult<std::optional<Config>> trusted_config(
    vintrel_core::error::ErrorResult<std::optional<Config>> read, vintrel_core::profiles::ProfileSource& source) {
  // Three outcomes stay distinct: a reading error is passed on, a revision without a configuration
  // gives a successful but unset result, and only a configuration that is there gets its profiles
  // merged.
  if (!read.ok()) return std::move(read).error();
  if (!read.value()) return std::optional<Config>();
  VINTREL_TRY(Config merged, vintrel_core::profiles::with_profiles(std::move(*read.value()), source));
  return std::optional<Config>(std::move(merged));
}

std::optional<Config> detected_config(const std::vector<std::string>& files) {
  return vintrel_core::profiles::detected_config(vintrel_core::kVersion, files,
                                                 vintrel_core::profiles::ProviderRuns::Left);
}

std::optional<Config> detected_config(const std::vector<std::string>& files,
                                      const std::vector<vintrel_core::profiles::ProfileDetection>& detections) {
  return vintrel_core::profiles::detected_config(vintrel_core::kVersion, files, detections,
                                                 vintrel_core::profiles::ProviderRuns::Left);
}

bool builtin_profiles_exist() { return !vintrel_core::profiles::builtin_profiles().empty(); }

std::vector<ProfileDetection> active_profiles(const std::vector<vintrel_core::profiles::ProfileDetection>& detections) {
  std::vector<ProfileDetection> out;
  for (const auto& d : detections) {
    ProfileDetection one{d.name, {}};
    // A profile is kept only if at least one root qualifies: with "" not qualifying and "web"
    // qualifying, active_roots is {"web"}; with neither, the profile is dropped. The order of the
    // detections is kept.
    for (const auto& g : d.roots)
      if (g.qualifies) one.active_roots.push_back(g.root);
    if (!one.active_roots.empty()) out.push_back(std::move(one));
  }
  return out;
}

std::optional<ForgeRemote> detect_forge(const vintrel_core::git::Git& git) { return vintrel_core::forge::detect(git); }

vintrel_core::forge::FetchRequest ci_request(const Context& ctx, const RunForge& run_forge,
                                             std::filesystem::path root) {
  vintrel_core::forge::FetchRequest request;
  request.mr = ctx.pr;
  request.head = ctx.head;
  const auto& judged = ctx.judged();
  // Without a tests section or a ci_jobs entry in it, jobs keeps the request's own default.
  if (judged.tests && judged.tests->ci_jobs) request.jobs = *judged.tests->ci_jobs;
  request.root = std::move(root);
  request.cwd = ctx.git.folder();
  // Points into the caller's run_forge, which must therefore outlive the request; null when the
  // run has no remote.
  request.remote = run_forge.remote ? &*run_forge.remote : nullptr;
  request.kind = run_forge.kind;
  request.budget = ctx.artifact_budget;
  return request;
}

std::optional<CiReports> fetch_ci_reports(const Context& ctx) {
  std::filesystem::path root;
  if (ctx.run_dir) {
    root = *ctx.run_dir / "ci";
  } else {
    const auto& scratch = ctx.scratch();
    // A scratch folder that cannot be had is reported as failed reports carrying the error, not as
    // an unset result.
    if (!scratch) return CiReports::failed(scratch.error());
    root = *scratch / "ci";
  }
  // Held in a local until the fetch returns, because the request keeps a pointer to its remote.
  const auto run_forge = ctx.forge();
  const auto request = ci_request(ctx, run_forge, root);
  CiReports reports = vintrel_core::forge::fetch_ci_artifacts(*ctx.forge_cli(), request);
  if (ctx.run_dir) {
    // The record is the run's; a failure to keep it does not hide what was fetched.
    const auto path = *ctx.run_dir / "ci.json";
    if (auto written = vintrel_core::file::write_json_pretty(path, reports.serialize()); !written) {
      vintrel_core::log::warn(vintrel_core::log::Module::Context,
                              "cannot write " + vintrel_core::path::to_posix(path) + ": " + written.error().text());
    }
  }
  return reports;
}

}  // namespace vintrel_facts::context
