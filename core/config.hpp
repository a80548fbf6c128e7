// Loading the review configuration and the zones: `.review/config.yml` and `.review/zones.yml`
// from a folder on disk or from a git revision, through one pipeline (YAML text, JSON value,
// embedded schema check, typed record, glob check); and the zone resolver of a fact run.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/glob.hpp"
#include "core/json.hpp"
#include "core/model.hpp"
#include "core/yaml.hpp"

namespace vintrel_core::git {
class Git;
}

namespace vintrel_core::config {

namespace fs = std::filesystem;
using error::Error;
using model::Config;
using model::ZoneName;
using model::ZonesFile;

/// The configuration file's path relative to a root: ".review/config.yml".
inline constexpr std::string_view kConfigPath = ".review/config.yml";
/// The zones file's path relative to a root: ".review/zones.yml".
inline constexpr std::string_view kZonesPath = ".review/zones.yml";

/// The largest configuration or zones file read: a bigger one is refused before it is parsed.
inline constexpr std::size_t kMaxFileBytes = std::size_t(16) << 20;

/// Which links a file of a folder may follow: inside the folder only (a repository's own tree,
/// where a committed link must not reach a secret), or anywhere (the reviewer's own folder).
/// Either way only a regular file is read.
enum class Links { InsideRoot, Follow };

/// The configuration of a folder on disk.
struct LoadedConfig {
  Config config;     // the default configuration when the file does not exist
  std::string path;  // the file's path as displayed; the label of every message
  bool found = false;
};

/// The zones of a folder or a revision.
struct LoadedZones {
  ZonesFile zones;    // the empty zones file when the file does not exist
  std::string label;  // the label of every message
  bool found = false;
};

/// How a label cuts its revision: to twelve bytes, never splitting a character (the
/// configuration), or to twelve characters (the zones).
enum class RevisionCut { Bytes, Characters };

/// The label of `path` at `revision`: "{path}@{the revision cut to twelve}", the whole revision
/// when it is shorter.
std::string revision_label(std::string_view path, std::string_view revision, RevisionCut cut = RevisionCut::Bytes);

/// The JSON value of YAML `text` (`yaml::to_json` with `repeated` and `schema`). Failure: `Usage`
/// "{label}: invalid YAML: {reason}".
error::ErrorResult<json::Value> parse_yaml(std::string_view text, std::string_view label,
                                           yaml::RepeatedKeys repeated = yaml::RepeatedKeys::Refuse,
                                           yaml::Schema schema = yaml::Schema::Core);

/// The configuration in `text`: YAML, the "config" schema, the record, then every declared glob.
/// Failure (`Usage`): "{label}: invalid YAML: …", "{label} does not match config.schema.json:\n  …",
/// "{label}: {reader message}" or "{label} has invalid globs:\n  …".
error::ErrorResult<Config> parse_config(std::string_view text, std::string_view label);

/// The text of the regular file `rel` under `root`, read as the configuration is: it must lie
/// inside `root` once links are resolved (with `Links::InsideRoot`), be a regular file of at most
/// `kMaxFileBytes` and hold UTF-8. Nothing when it is absent or any of these fails.
std::optional<std::string> read_tree_file(const fs::path& root, std::string_view rel, Links links = Links::InsideRoot);

/// The configuration of the folder `root`: its `.review/config.yml`, or the default
/// configuration (found false) when the file does not exist.
/// Failure: "cannot read {path}: {reason}" (a link that `links` forbids, a special file, more
/// than `kMaxFileBytes`) or the error of `parse_config`.
error::ErrorResult<LoadedConfig> load_config(const fs::path& root, Links links = Links::InsideRoot);

/// The configuration committed at `revision`; unset when the revision holds no configuration
/// file (or is the empty tree, or unknown). Failure: "cannot read {label}: …" for a file larger
/// than `kMaxFileBytes`, or the error of `parse_config`.
error::ErrorResult<std::optional<Config>> config_at(const git::Git& git, std::string_view revision);

/// The configurations committed at `first` and at `second`, each as `config_at` reads it; a
/// text the second holds as the first does (read without fault) is not parsed again.
std::pair<error::ErrorResult<std::optional<Config>>, error::ErrorResult<std::optional<Config>>> configs_at(
    const git::Git& git, std::string_view first, std::string_view second);

/// The base that the configuration at head names (`baseBranch` of `at_head`) for a run given
/// none, as the run may take it: the full name of a branch of the repository, local
/// (refs/heads/…) or a remote's (refs/remotes/…), other than the one `head` (whose commit is
/// `head_commit`) is on. Unset when the configuration names none. A change must not choose what
/// judges it, so a revision or a commit id in place of a branch name, a name that is no branch,
/// and head's own branch (by name, as a remote's, as its upstream, or any branch at head's
/// commit) each fail (`Usage`, naming --base); so does a branch that forks from head at a commit
/// `default_branch` lacks, unless the configuration at `default_branch` names it too.
error::ErrorResult<std::optional<std::string>> base_branch_at_head(const git::Git& git, const Config& at_head,
                                                                   std::string_view head, std::string_view head_commit,
                                                                   const std::optional<std::string>& default_branch);

/// A copy of the `options` of the collector named `name` (byte for byte); an empty object when
/// it is not configured or has no options. Never fails.
json::Value collector_options(const Config& config, std::string_view name);

/// The zones in `text`: YAML, the "zones" schema, the record, then every glob.
/// Failure (`Usage`): "{label}: invalid YAML: …", "{label} does not match zones.schema.json:\n  …",
/// "{label}: {reader message}" or "{label}: invalid glob {}: {}".
error::ErrorResult<ZonesFile> parse_zones(std::string_view text, std::string_view label);

/// The zones of the folder `root`: its `.review/zones.yml`, or the empty zones file (found
/// false). Failure: "cannot read {path}: {reason}" (as for `load_config`) or the error of
/// `parse_zones`.
error::ErrorResult<LoadedZones> load_zones(const fs::path& root, Links links = Links::InsideRoot);

/// The zones committed at `revision`, or the empty zones file (found false) when the revision
/// holds none. Failure: "cannot read {label}: …" for a file larger than `kMaxFileBytes`, or the
/// error of `parse_zones`.
error::ErrorResult<LoadedZones> load_zones_at(const git::Git& git, std::string_view revision);

/// The answer of a zone lookup.
struct ZoneMatch {
  ZoneName zone = ZoneName::Orange;
  std::string reason;
  std::optional<std::size_t> entry;  // position in `zones`; none for the default zone
  bool operator==(const ZoneMatch&) const = default;
};

/// Gives a repository-relative path its zone: the first entry, in file order, whose globs match
/// it, else the default zone with the reason "default zone". Built once per run, read-only
/// afterwards and safe to share between threads.
class ZoneResolver {
 public:
  /// Compiles every entry's globs. Failure (`Usage`): "invalid glob {}: {}" or
  /// "invalid glob set: {}".
  static error::ErrorResult<ZoneResolver> create(const ZonesFile& zones);

  /// The zone of `path`. Never fails.
  ZoneMatch resolve(std::string_view path) const;

  ZoneName default_zone() const { return default_; }

 private:
  struct Entry {
    ZoneName zone;
    std::string reason;
    glob::Matcher matcher;
  };
  std::vector<Entry> entries_;
  ZoneName default_ = ZoneName::Orange;
};

}  // namespace vintrel_core::config
