#include "core/local_config.hpp"

#include <system_error>
#include <utility>

namespace vintrel_core::local_config {
namespace {

// The profile merge: applies the technology profiles that `config` names, reading the
// repository's own profiles at `revision`. No profile is applied yet.
error::Result<model::Config, error::Error> with_profiles(model::Config config, const git::Git&,
                                                         std::string_view) {
  return config;
}

}  // namespace

error::Result<LocalConfig, error::Error> load(const std::filesystem::path& folder,
                                              const git::Git& git, std::string_view revision) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec))
    return error::Error::usage("no local configuration in " + folder.string());
  // The folder is the reviewer's own: its links are followed.
  VINTREL_TRY(config::LoadedConfig loaded, config::load_config(folder, config::Links::Follow));
  VINTREL_TRY(config::LoadedZones zones, config::load_zones(folder, config::Links::Follow));
  LocalConfig out;
  if (loaded.found) {
    VINTREL_TRY(model::Config merged, with_profiles(std::move(loaded.config), git, revision));
    out.config = std::move(merged);
  }
  if (zones.found) out.zones = std::move(zones.zones);
  return out;
}

}  // namespace vintrel_core::local_config
