// The services the collection context needs of core: technology profiles, and the forge and its
// CI reports, each answering as a repository without them would (no forge, no CI reports).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/forge/artifacts.hpp"
#include "core/forge/change.hpp"
#include "core/forge/cli.hpp"
#include "core/forge/reports.hpp"
#include "core/git.hpp"
#include "core/model.hpp"
#include "core/profiles/detect.hpp"

namespace vintrel_core::profiles {
class ProfileSource;
}

namespace vintrel_facts::context {

struct RunForge;

class Context;
using vintrel_core::model::CollectorConfig;
using vintrel_core::model::Config;
using vintrel_core::model::FactDraft;

// ---- profiles

/// The configuration committed at `revision` with its profiles loaded from that revision and
/// applied; unset when the revision holds no configuration. Failure: the reading error or the
/// loading error of a named profile.
vintrel_core::error::ErrorResult<std::optional<Config>> trusted_config(const vintrel_core::git::Git& git,
                                                                       std::string_view revision);
/// The same of the configuration `read` at the revision, its profiles loaded from `source` (the
/// revision's files and listing).
vintrel_core::error::ErrorResult<std::optional<Config>> trusted_config(
    vintrel_core::error::ErrorResult<std::optional<Config>> read, vintrel_core::profiles::ProfileSource& source);

/// A configuration built from the built-in profiles that `files` match; unset when none is. It
/// holds no provider runs: a run reads them from the configuration committed at base alone.
std::optional<Config> detected_config(const std::vector<std::string>& files);

/// The same from the detections of the built-in profiles in `files`, made beforehand.
std::optional<Config> detected_config(const std::vector<std::string>& files,
                                      const std::vector<vintrel_core::profiles::ProfileDetection>& detections);

/// One detected profile: its name and the roots where it is active ("" for the repository root).
struct ProfileDetection {
  std::string name;
  std::vector<std::string> active_roots;
};

/// Whether the program has built-in profiles to evaluate.
bool builtin_profiles_exist();

/// The built-in profiles that `detections` (made over a revision's files) find, in detection
/// order (score, then name), each with the roots where it qualifies.
std::vector<ProfileDetection> active_profiles(const std::vector<vintrel_core::profiles::ProfileDetection>& detections);

// ---- forge and CI

using ForgeRemote = vintrel_core::forge::ForgeRemote;

/// The forge of the repository: its first remote ("origin" first) and the kind its host or
/// marker files tell.
std::optional<ForgeRemote> detect_forge(const vintrel_core::git::Git& git);

using CiReports = vintrel_core::forge::CiReports;

/// Fetches the head pipeline's CI artifacts into "ci" of the run folder (of the scratch folder
/// without one) through `gh` or `glab`, and writes "ci.json" beside it.
std::optional<CiReports> fetch_ci_reports(const Context& ctx);

/// The request of a fetch of the run's CI artifacts into `root` (the head commit, the change
/// number, the configured jobs, the forge of the run); it points into `run_forge`.
vintrel_core::forge::FetchRequest ci_request(const Context& ctx, const RunForge& run_forge, std::filesystem::path root);

}  // namespace vintrel_facts::context
