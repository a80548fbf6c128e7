#include "core/local_config.hpp"

#include <system_error>
#include <utility>

#include "core/profiles.hpp"

namespace vintrel_core::local_config {

error::Result<LocalConfig, error::Error> load(const std::filesystem::path& folder,
                                              const git::Git& git, std::string_view revision) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec))
    return error::Error::usage("no local configuration in " + folder.string());
  VINTREL_TRY(config::LoadedConfig loaded, config::load_config(folder));
  VINTREL_TRY(config::LoadedZones zones, config::load_zones(folder));
  LocalConfig out;
  if (loaded.found) {
    VINTREL_TRY(model::Config merged,
                profiles::with_profiles(std::move(loaded.config), git, revision));
    out.config = std::move(merged);
  }
  if (zones.found) out.zones = std::move(zones.zones);
  return out;
}

}  // namespace vintrel_core::local_config
