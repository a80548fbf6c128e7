#include "facts/collect/local_config.hpp"

#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/git.hpp"
#include "core/profiles.hpp"

namespace vintrel_facts::collect::local_config {

namespace config = vintrel_core::config;
namespace error = vintrel_core::error;
namespace model = vintrel_core::model;
namespace profiles = vintrel_core::profiles;

namespace {

namespace fs = std::filesystem;

// The first of the configuration files of `folder` that is the change's own: a file of the
// repository's working tree as head commits it (tracked there, its bytes head's). None when the
// folder lies outside the tree, or every such file there is the reviewer's own edit.
error::ErrorResult<std::optional<std::string>> head_file_among(const fs::path& folder,
                                                               const vintrel_core::git::Git& git,
                                                               std::string_view head) {
  std::error_code ec;
  const fs::path top = fs::canonical(git.folder(), ec);
  if (ec) return std::optional<std::string>();
  const fs::path at = fs::canonical(folder, ec);
  if (ec) return std::optional<std::string>();
  const fs::path below = at.lexically_relative(top);
  if (below.empty() || *below.begin() == "..") return std::optional<std::string>();
  std::vector<std::string> paths;
  for (const char* name : {".review/config.yml", ".review/zones.yml"})
    paths.push_back((below / name).lexically_normal().generic_string());
  VINTREL_TRY(const auto texts, git.files_at(head, paths));
  for (const auto& [path, text] : texts) {
    if (!text) continue;
    const fs::path file = top / path;
    const auto size = fs::file_size(file, ec);
    if (ec || size != text->size()) continue;
    std::ifstream in(file, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    if (bytes == *text) return std::optional<std::string>(path);
  }
  return std::optional<std::string>();
}

}  // namespace

error::ErrorResult<LocalConfig> load(const std::filesystem::path& folder, const vintrel_core::git::Git& git,
                                     std::string_view revision, std::string_view head) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec))
    return error::Error::usage("no local configuration in " + folder.string());
  // What the change commits is never the reviewer's uncommitted configuration.
  VINTREL_TRY(const auto committed, head_file_among(folder, git, head));
  if (committed)
    return error::Error::usage("--local-config " + folder.string() + ": " + *committed +
                               " is the change's own, as head commits it, not an uncommitted configuration");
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
