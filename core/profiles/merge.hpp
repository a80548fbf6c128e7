// The merge of loaded profiles into the configuration that the rest of the system reads: the
// configuration's own values win, profiles in list order win over the built-in defaults, and
// lists compose (the configuration's entries first, duplicates dropped, first kept). Also the
// test settings drawn from a merged configuration.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/profiles.hpp"

namespace vintrel_core::profiles {

/// A profile as the merge reads it, kept where it is: the record, the root it is placed at (none
/// for the top, never empty) and its extra files (none when it has none).
struct PlacedProfile {
  const Profile* profile = nullptr;
  std::optional<std::string> root;
  const std::map<std::string, std::string>* extra_files = nullptr;
  /// "{name}", or "{name}@{root}" with a root.
  std::string label() const;
};

/// Each of `profiles` placed as it is: at its own root, with its own extra files.
std::vector<PlacedProfile> placed(const std::vector<Profile>& profiles);

/// A copy of `config` with `profiles` merged in, in order; `files` (the tracked files) is read
/// only for the test variants and test homes. Never fails. A profile whose entry of `settled` is
/// given takes that variant (none: none applies) instead of looking it up in `files`, and the
/// test homes of its entry of `homes`, when given.
Config apply_profiles(const Config& config, const std::vector<Profile>& profiles, LazyFiles& files,
                      const std::vector<const std::optional<ProfileTests>*>& settled = {},
                      const std::vector<const std::vector<std::optional<std::string>>*>& homes = {});

/// The same with the profiles placed where they are kept, the provider runs as `runs` says.
Config apply_profiles(const Config& config, const std::vector<PlacedProfile>& profiles, LazyFiles& files,
                      const std::vector<const std::optional<ProfileTests>*>& settled = {},
                      const std::vector<const std::vector<std::optional<std::string>>*>& homes = {},
                      ProviderRuns runs = ProviderRuns::Merged);

/// The provider step of the merge: fills `collectors` (declarations without format) and
/// `providers` (runs, unless `runs` leaves them), and returns the kinds that any profile declares.
std::set<std::string> merge_providers(const Config& config, const std::vector<PlacedProfile>& profiles,
                                      std::map<std::string, CollectorConfig>& collectors,
                                      std::map<std::string, std::vector<model::ProfileProvider>>& providers,
                                      ProviderRuns runs = ProviderRuns::Merged);

/// A text equal for two declarations exactly when they describe the same run, whatever their
/// `files`: the compact JSON of the declaration without "files" and "from", keys sorted.
std::string run_key(const CollectorConfig& declaration);

/// `value` with the keys of every object, at every depth, in byte order.
json::Value sort_keys(const json::Value& value);

/// The test commands to run: the configuration's own `tests.command` alone when set, else the
/// commands the merge built from the profiles.
std::vector<model::TestCommand> test_commands(const Config& config);

/// The test syntaxes the change under review cannot have written: the trusted configuration's,
/// else those of the built-in profiles that `current` names.
std::vector<TestSyntax> trusted_test_syntax(const Config* trusted, const Config& current);

}  // namespace vintrel_core::profiles
