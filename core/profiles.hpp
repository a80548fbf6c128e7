// Technology profiles: the `profile.yml` record and its parsing, where profiles come from (the
// repository's `.review/profiles/<name>/`, at a revision or in a working tree, then the packs
// built into the program), and their loading by name. A profile is data, never code: parsing
// never fails, every finding is a problem text, and a profile with problems is refused when a
// configuration names it. Detection, root markers and the merge into the configuration are in
// core/profiles/.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "core/model.hpp"

namespace vintrel_core::git {
class Git;
}

namespace vintrel_core::profiles {

using model::ClassifyConfig;
using model::CollectorConfig;
using model::Config;
using model::FactKind;
using model::ProfileRef;
using model::TestSyntax;
using model::VisualConfig;

/// One test variant: when it applies, its command and the reports it leaves.
struct ProfileTests {
  std::optional<std::vector<std::string>> when;
  std::optional<std::string> command;
  std::optional<std::vector<std::string>> junit;
  std::optional<std::vector<std::string>> coverage;
  std::optional<std::string> runner;
  bool operator==(const ProfileTests&) const = default;
  static const records::Codec& describe();
};

/// The value of `tests`: one variant (a mapping) or a list of them, the first that applies
/// winning.
struct ProfileTestsSpec {
  std::variant<ProfileTests, std::vector<ProfileTests>> value;

  /// The variants in order (one for a single mapping), where the value keeps them.
  std::span<const ProfileTests> variants() const;

  bool operator==(const ProfileTestsSpec&) const = default;
  static const records::Codec& describe();
};

/// A technology profile: the seventeen keys of `profile.yml`, in file order, plus the other
/// files of its folder attached while loading.
struct Profile {
  std::string name;
  std::string version;
  std::string description;
  std::vector<std::string> detect;
  std::optional<std::string> root;
  std::optional<ClassifyConfig> classify;
  std::optional<std::vector<std::string>> rule_documents;  // "ruleDocuments"
  std::optional<ProfileTestsSpec> tests;
  std::optional<std::map<std::string, CollectorConfig>> providers;
  std::optional<std::vector<FactKind>> not_applicable;  // "notApplicable"
  std::optional<std::vector<std::string>> packs;
  std::optional<std::vector<std::string>> angles;
  std::optional<VisualConfig> visual;
  std::optional<std::vector<std::string>> manual_checks;  // "manualChecks"
  std::optional<std::vector<std::string>> root_markers;   // "rootMarkers"
  std::optional<std::uint64_t> min_markers;               // "minMarkers"
  std::optional<TestSyntax> test_syntax;                  // "testSyntax"
  /// Relative path to text; never read from `profile.yml`.
  std::optional<std::map<std::string, std::string>> extra_files;

  /// The root when it is present and not empty.
  std::optional<std::string> effective_root() const;
  /// "{name}", or "{name}@{root}" with a root.
  std::string label() const;
  /// Whether an argument of a provider command holds "{profile}".
  bool uses_profile_files() const;

  bool operator==(const Profile&) const = default;
  static const records::Codec& describe();
};

/// One parsed `profile.yml`: the profile (empty when it could not be decoded), the label of its
/// file and every problem found, in the order found.
struct LoadedProfile {
  Profile profile;
  std::string path;
  std::vector<std::string> problems;
};

/// What loading checks beyond the record itself: everything (the "profile" schema and the
/// test-syntax patterns), or nothing more for the built-in packs, which are fixed at build time
/// and fully checked by the tests.
enum class ProfileChecks { Full, Trusted };

/// Where the build puts the JSON that built-in pack `name` reads as (an embedded file).
std::string compiled_pack_path(std::string_view name);

/// Parses one `profile.yml` text under `label`: YAML, the "profile" schema, the record, then
/// the test-syntax patterns (the schema and the patterns only with `Full`). Never fails: every
/// failure is a problem.
LoadedProfile parse_profile(std::string_view text, std::string_view label, ProfileChecks checks = ProfileChecks::Full);

// ---- Sources ---------------------------------------------------------------------------------

/// A list of repository files produced by a lister on first request and kept.
class LazyFiles {
 public:
  using Lister = std::function<std::vector<std::string>()>;
  explicit LazyFiles(Lister lister) : lister_(std::move(lister)) {}
  /// A list that is already there.
  static LazyFiles filled(std::vector<std::string> files);
  /// A list that is already there and stays the caller's: it outlives this object.
  static LazyFiles borrowed(const std::vector<std::string>& files);
  /// A list kept elsewhere, which outlives this object, asked for on first request.
  static LazyFiles viewed(std::function<const std::vector<std::string>&()> source);

  const std::vector<std::string>& get();
  /// The same files in byte order, sorted once on first request.
  const std::vector<std::string>& sorted();

 private:
  Lister lister_;
  std::function<const std::vector<std::string>&()> viewed_;
  const std::vector<std::string>* borrowed_ = nullptr;
  std::optional<std::vector<std::string>> cache_;
  std::optional<std::vector<std::string>> sorted_;
  bool in_order_ = false;  // the files are sorted already: they are their own sorted copy
};

/// Where the repository's profile files come from. Used by one thread at a time.
class ProfileSource {
 public:
  virtual ~ProfileSource() = default;
  /// The text of a repository-relative file, or nothing when it cannot be had.
  virtual std::optional<std::string> read(std::string_view path) = 0;
  /// Every file of the source, listed once and then kept.
  virtual const std::vector<std::string>& files() = 0;
};

/// A folder of the working tree. Only regular UTF-8 files are read, and a file of a profile
/// folder only when it lies inside that folder once links are resolved.
class DirSource final : public ProfileSource {
 public:
  DirSource(std::filesystem::path root, LazyFiles files) : root_(std::move(root)), files_(std::move(files)) {}
  std::optional<std::string> read(std::string_view path) override;
  const std::vector<std::string>& files() override { return files_.get(); }

 private:
  std::filesystem::path root_;
  LazyFiles files_;
};

/// A git revision: files as committed there, the listing of the revision (empty when it fails).
class RefSource final : public ProfileSource {
 public:
  RefSource(const git::Git& git, std::string revision) : git_(git), revision_(std::move(revision)) {}
  std::optional<std::string> read(std::string_view path) override;
  const std::vector<std::string>& files() override;

 private:
  const git::Git& git_;
  std::string revision_;
  std::optional<std::vector<std::string>> files_;
};

// ---- Loading ---------------------------------------------------------------------------------

/// The path of a repository profile: ".review/profiles/{name}/profile.yml".
std::string repository_profile_path(std::string_view name);

/// The built-in profiles by folder name, in byte order, parsed once per process. A profile with
/// problems stays in the map with them.
const std::map<std::string, LoadedProfile>& builtin_profiles();

/// The built-in profile names joined by ", ".
std::string builtin_names();

/// The repository's profile `name` from `source`, else the built-in one, else nothing.
std::optional<LoadedProfile> load_profile(std::string_view name, ProfileSource& source);

/// The profiles that `refs` name, in order, each with the reference's root and its extra files.
/// Failure (the first one): "unknown profile {}: no {} and none shipped with vintrel ({})" or
/// "{} does not match profile.schema.json: {}".
error::ReasonResult<std::vector<Profile>> load_profiles(const std::vector<ProfileRef>& refs, ProfileSource& source);

/// The extra files of profile `name` (relative path to text): the built-in pack's, then, for a
/// profile from the repository, the repository folder's own, which win.
std::map<std::string, std::string> profile_files(std::string_view name, ProfileSource& source, bool from_repository);

/// The built-in profile `ref` names, without problems, with the reference's root; no extra
/// files. Nothing otherwise.
std::optional<Profile> builtin_profile(const ProfileRef& ref);

// ---- The configuration with its profiles ------------------------------------------------------

/// What a merge makes of the profiles' provider declarations that have a format: their runs, or
/// none, for a configuration whose providers never run (a run reads them from the configuration
/// committed at base alone, never from detected profiles nor from head's).
enum class ProviderRuns { Merged, Left };

/// `config` with the profiles it names loaded from `source` and merged, the provider runs as `runs`
/// says. Failure: the first loading error, unchanged.
error::ErrorResult<Config> with_profiles(const Config& config, ProfileSource& source,
                                         ProviderRuns runs = ProviderRuns::Merged);

/// The same, the repository's profiles and files read through `git` at `revision`.
error::ErrorResult<model::Config> with_profiles(model::Config config, const git::Git& git, std::string_view revision,
                                                ProviderRuns runs = ProviderRuns::Merged);

/// The configuration committed at `revision` (the default one when there is none) with its
/// profiles loaded from that same revision. Failure: the reading error, or a loading error.
error::ErrorResult<Config> trusted_config(const git::Git& git, std::string_view revision);

/// A configuration built from the built-in profiles detected in `files`: version 1, `vintrel`
/// `version`, the detected references, merged (the provider runs as `runs` says). Nothing when
/// no built-in profile is detected.
std::optional<Config> detected_config(std::string_view version, const std::vector<std::string>& files,
                                      ProviderRuns runs = ProviderRuns::Merged);

struct ProfileDetection;
/// The same from the detections of the built-in profiles in `files`, made beforehand.
std::optional<Config> detected_config(std::string_view version, const std::vector<std::string>& files,
                                      const std::vector<ProfileDetection>& detections,
                                      ProviderRuns runs = ProviderRuns::Merged);

}  // namespace vintrel_core::profiles
