#include "facts/collect/local_config.hpp"

#include <system_error>
#include <utility>

#include "core/profiles.hpp"

namespace vintrel_facts::collect::local_config {

namespace config = vintrel_core::config;
namespace error = vintrel_core::error;
namespace model = vintrel_core::model;
namespace profiles = vintrel_core::profiles;

error::ErrorResult<LocalConfig> load(const std::filesystem::path& folder, const vintrel_core::git::Git& git,
                                     std::string_view revision) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec))
    return error::Error::usage("no local configuration in " + folder.string());
  // The folder is the reviewer's own: its links are followed.
  VINTREL_TRY(config::LoadedConfig loaded, config::load_config(folder, config::Links::Follow));
  VINTREL_TRY(config::LoadedZones zones, config::load_zones(folder, config::Links::Follow));
  LocalConfig out;
  if (loaded.found) {
    VINTREL_TRY(model::Config merged, profiles::with_profiles(std::move(loaded.config), git, revision));
    out.config = std::move(merged);
  }
  if (zones.found) out.zones = std::move(zones.zones);
  return out;
}

}  // namespace vintrel_facts::collect::local_config
