// The uncommitted configuration of a folder named by `--local-config`: its `.review/config.yml`
// with the profiles it names applied, and its `.review/zones.yml`.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/config.hpp"

namespace vintrel_facts::collect::local_config {

/// What a local configuration folder holds.
struct LocalConfig {
  std::optional<vintrel_core::model::Config> config;    // unset when the folder has no .review/config.yml
  std::optional<vintrel_core::model::ZonesFile> zones;  // unset when the folder has no .review/zones.yml
};

/// The configuration and zones of `folder`; the repository's profiles that the configuration
/// names are read through `git` at `revision`. Links inside the folder are followed (it is the
/// reviewer's own); only regular files are read. Failure: `Usage` "no local configuration in {}"
/// when `folder` is not a folder (links followed); `Usage` naming the file when one of them is
/// a file of the repository's working tree as `head` commits it (the change's own, not an
/// uncommitted one); else the error of the loading.
vintrel_core::error::ErrorResult<LocalConfig> load(const std::filesystem::path& folder,
                                                   const vintrel_core::git::Git& git, std::string_view revision,
                                                   std::string_view head);

}  // namespace vintrel_facts::collect::local_config
