/*
 * Lays the settings of placed profiles (a profile, its root, its extra files) over a
 * configuration. `with_profiles` loads the profiles a configuration names, while `detected_config`
 * places the built-in ones that detection found and passes on the test variants it settled; both
 * end in `apply_profiles`, which fills the result field by field. The test variants must be chosen
 * before the commands, and providers and variants both feed the set of provided kinds that the
 * not-applicable step reads. Placed profiles hold pointers, so whatever owns the profiles, extra
 * files and detections has to live until `apply_profiles` returns.
 */
#include "core/profiles/merge.hpp"

#include <algorithm>
#include <map>
#include <unordered_set>

#include "core/config.hpp"
#include "core/git.hpp"
#include "core/profiles/detect.hpp"
#include "core/profiles/roots.hpp"

namespace vintrel_core::profiles {

using model::TestCommand;

namespace {

using Texts = std::vector<std::string>;

// Keeps first occurrences in order by a linear search, which suits short lists; items already
// twice in `into` stay so.
template <class T>
void append_new_items(std::vector<T>& into, const std::vector<T>& more) {
  for (const auto& m : more)
    if (std::find(into.begin(), into.end(), m) == into.end()) into.push_back(m);
}

// Appending to an empty list drops the repeats within `list` itself and keeps first-seen order.
Texts unique(const Texts& list) {
  Texts out;
  append_new(out, list);
  return out;
}

// 1. The five classification lists.
void merge_classify(Config& out, const Config& config, const std::vector<PlacedProfile>& profiles) {
  // The configuration's own lists are the starting point, so its globs come first and the
  // profiles' follow in profile order.
  model::ClassifyConfig merged = config.classify.value_or(model::ClassifyConfig{});
  using Member = std::optional<Texts> model::ClassifyConfig::*;
  // `seen[k]` belongs to `members[k]`: both loops below index the two together, so a list added
  // here gets its set without further change.
  const Member members[] = {&model::ClassifyConfig::tests, &model::ClassifyConfig::generated,
                            &model::ClassifyConfig::lockfiles, &model::ClassifyConfig::docs,
                            &model::ClassifyConfig::off_scope};
  // Each list grows in place, the texts it holds known by a set: a monorepo's packages bring
  // hundreds of rooted globs.
  std::vector<std::unordered_set<std::string>> seen(std::size(members));
  // Seeding the sets with the configured texts keeps a profile from adding one again. Repeats
  // inside a configured list are left as they are.
  for (std::size_t k = 0; k < std::size(members); ++k)
    if (const auto& list = merged.*members[k]) seen[k].insert(list->begin(), list->end());
  for (const auto& placed : profiles) {
    const Profile& p = *placed.profile;
    if (!p.classify) continue;
    for (std::size_t k = 0; k < std::size(members); ++k) {
      const Member m = members[k];
      const auto& theirs = (*p.classify).*m;
      if (!theirs) continue;
      // A list the profile sets, even an empty one, makes the merged list exist; one that no side
      // sets stays unset rather than empty.
      Texts& current = (merged.*m) ? *(merged.*m) : (merged.*m).emplace();
      // Globs are compared after rooting, so the same glob at two roots counts as two. The set
      // takes a copy of `g` first, which leaves the text free to be moved into the list.
      for (auto& g : rooted_globs(theirs, placed.root, m == &model::ClassifyConfig::lockfiles))
        if (seen[k].insert(g).second) current.push_back(std::move(g));
    }
  }
  bool any = false;
  for (const Member m : members) any = any || (merged.*m).has_value();
  // With no list set on any side, `out` keeps the classification it was copied with.
  if (any) out.classify = std::move(merged);
}

// An unset list and an empty one count alike here.
bool has_items(const std::optional<Texts>& l) { return l && !l->empty(); }

// 8. The kinds every profile declares not applicable and none provides.
void merge_not_applicable(Config& out, const Config& config, const std::vector<PlacedProfile>& profiles,
                          const std::set<std::string>& provided) {
  // Kinds the configuration declares stay, even when something provides them; only the profiles'
  // kinds are tested against `provided`.
  std::vector<model::FactKind> merged = config.not_applicable.value_or(std::vector<model::FactKind>{});
  if (!profiles.empty() && profiles.front().profile->not_applicable) {
    // A kind must be declared by all profiles, so the first one's list already holds every
    // candidate. If the first declares {a, b} and the second {b}, only b can pass, and only when
    // it is not in `provided`.
    for (const auto kind : *profiles.front().profile->not_applicable) {
      bool everywhere = true;
      for (const auto& placed : profiles) {
        const Profile& p = *placed.profile;
        if (!p.not_applicable ||
            std::find(p.not_applicable->begin(), p.not_applicable->end(), kind) == p.not_applicable->end())
          everywhere = false;
      }
      if (everywhere && !provided.count(model::to_string(kind))) append_new_items(merged, {kind});
    }
  }
  if (!merged.empty()) out.not_applicable = std::move(merged);
}

// 6. The test syntax of profile `p` with its files under `root`; none when it has none, or no
// files to read with it.
std::optional<TestSyntax> rooted_test_syntax(const Profile& p, const std::optional<std::string>& root) {
  if (!p.test_syntax) return std::nullopt;
  // Static, so that `chosen` can refer to an unset list without a copy and without dangling.
  static const std::optional<Texts> kNone;
  const std::optional<Texts>& own = p.test_syntax->files;
  const std::optional<Texts>& chosen = own ? own : p.classify ? p.classify->tests : kNone;
  if (!has_items(chosen)) return std::nullopt;
  TestSyntax s = *p.test_syntax;
  s.files = rooted_globs(chosen, root, false);
  return s;
}

// 10, 11. The configuration's list, else every profile's.
void merge_names(std::optional<Texts>& out, const std::optional<Texts>& configured,
                 const std::vector<PlacedProfile>& profiles, std::optional<Texts> Profile::*member) {
  // A configured list replaces the profiles' names entirely, so an empty one switches them all
  // off.
  if (configured) {
    out = configured;
    return;
  }
  std::optional<Texts> merged;
  for (const auto& placed : profiles) {
    const Profile& p = *placed.profile;
    if (!(p.*member)) continue;
    if (!merged) merged.emplace();
    append_new(*merged, *(p.*member));
  }
  out = std::move(merged);
}

}  // namespace

// Recorded as the origin of each test command a profile adds, which tells apart two placements of
// one profile.
std::string PlacedProfile::label() const { return root ? profile->name + "@" + *root : profile->name; }

// The result points into `profiles`, at both the profiles and their extra files, so that vector
// must neither go away nor reallocate while the result is used.
std::vector<PlacedProfile> placed(const std::vector<Profile>& profiles) {
  std::vector<PlacedProfile> out;
  out.reserve(profiles.size());
  for (const auto& p : profiles)
    out.push_back(PlacedProfile{&p, p.effective_root(), p.extra_files ? &*p.extra_files : nullptr});
  return out;
}

Config apply_profiles(const Config& config, const std::vector<Profile>& profiles, LazyFiles& files,
                      const std::vector<const std::optional<ProfileTests>*>& settled,
                      const std::vector<const std::vector<std::optional<std::string>>*>& homes) {
  return apply_profiles(config, placed(profiles), files, settled, homes);
}

// `settled` and `homes` run parallel to `profiles` and may be shorter: a missing or null entry
// means the answer is worked out from `files`. Each step reads `config` and writes `out`, so what
// one step merged is not mistaken for a configured value by a later one.
Config apply_profiles(const Config& config, const std::vector<PlacedProfile>& profiles, LazyFiles& files,
                      const std::vector<const std::optional<ProfileTests>*>& settled,
                      const std::vector<const std::vector<std::optional<std::string>>*>& homes, ProviderRuns runs) {
  Config out = config;
  if (profiles.empty()) return out;

  merge_classify(out, config, profiles);

  // 2-5. Test variants, commands and report globs, each variant read where it is kept.
  std::vector<const ProfileTests*> variants;
  variants.reserve(profiles.size());
  for (std::size_t i = 0; i < profiles.size(); ++i) {
    if (i < settled.size() && settled[i]) {
      // Two kinds of nothing differ here: a null `settled[i]` is an open question, whereas a
      // pointer to an empty optional is the answer that no variant applies, and the files are not
      // asked again.
      variants.push_back(*settled[i] ? &**settled[i] : nullptr);
    } else {
      variants.push_back(applying_variant(*profiles[i].profile, profiles[i].root, files));
    }
  }
  std::vector<TestCommand> commands;
  Texts junit;
  Texts coverage;
  for (std::size_t i = 0; i < profiles.size(); ++i) {
    if (!variants[i]) continue;
    const auto& v = *variants[i];
    // Known folders are used only along with a settled variant, since they were found for that
    // variant.
    const bool settled_homes = i < settled.size() && settled[i] && i < homes.size() && homes[i];
    for (const auto& home : settled_homes ? *homes[i] : test_homes(*profiles[i].profile, profiles[i].root, v, files)) {
      if (v.command) {
        // The same command in the same folder is run once, under the label of the first profile
        // that brought it; in another folder it is a command of its own.
        const bool known = std::any_of(commands.begin(), commands.end(),
                                       [&](const TestCommand& c) { return c.command == *v.command && c.cwd == home; });
        if (!known) commands.push_back(TestCommand{*v.command, home, "profile " + profiles[i].label()});
      }
      // Reports are looked for under the folder the command runs in, not under the profile's root.
      for (auto& g : rooted_globs(v.junit, home, false)) junit.push_back(std::move(g));
      for (auto& g : rooted_globs(v.coverage, home, false)) coverage.push_back(std::move(g));
    }
  }
  // Each report list is decided alone: a configuration with junit globs but no coverage globs
  // keeps the first and takes the second from the profiles. An empty configured list does not hold
  // the profiles' globs back.
  const bool own_junit = config.tests && has_items(config.tests->junit);
  const bool own_coverage = config.tests && has_items(config.tests->coverage);
  if ((!own_junit && !junit.empty()) || (!own_coverage && !coverage.empty())) {
    model::TestsConfig tests = config.tests.value_or(model::TestsConfig{});
    if (!own_junit && !junit.empty()) tests.junit = unique(junit);
    if (!own_coverage && !coverage.empty()) tests.coverage = unique(coverage);
    out.tests = std::move(tests);
  }
  // Commands from profiles replace the list copied from `config`; without any, that list stays.
  if (!commands.empty()) out.test_commands = std::move(commands);

  // 6. Test syntaxes.
  std::vector<TestSyntax> syntaxes;
  for (const auto& p : profiles)
    if (auto s = rooted_test_syntax(*p.profile, p.root)) syntaxes.push_back(std::move(*s));
  if (!syntaxes.empty()) out.test_syntax = std::move(syntaxes);

  // 7. Providers.
  std::map<std::string, CollectorConfig> collectors =
      config.collectors.value_or(std::map<std::string, CollectorConfig>{});
  // Collectors start from the configured ones, providers from nothing; `merge_providers` takes
  // both maps and returns the kinds provided.
  std::map<std::string, std::vector<model::ProfileProvider>> providers;
  std::set<std::string> provided = merge_providers(config, profiles, collectors, providers, runs);
  if (!providers.empty()) out.profile_providers = std::move(providers);
  if (!collectors.empty()) out.collectors = std::move(collectors);

  // 8. Not-applicable kinds, counting the kinds whose reports a test variant leaves.
  for (const auto* v : variants) {
    if (!v) continue;
    // These texts have to equal what `model::to_string` gives for the kinds, since
    // `merge_not_applicable` looks them up by that name.
    if (has_items(v->junit)) provided.insert("test-result");
    if (has_items(v->coverage)) provided.insert("coverage");
  }
  merge_not_applicable(out, config, profiles, provided);

  // 9. Rule documents.
  Texts rules = config.rule_documents.value_or(Texts{});
  rules = unique(rules);
  for (const auto& p : profiles) append_new(rules, rooted_globs(p.profile->rule_documents, p.root, false));
  if (!rules.empty()) out.rule_documents = std::move(rules);

  // 10-12. Packs, angles, the visual threshold.
  merge_names(out.packs, config.packs, profiles, &Profile::packs);
  merge_names(out.angles, config.angles, profiles, &Profile::angles);
  // A threshold is one value and cannot be merged: the configured one wins, then that of the first
  // profile in order that has one.
  if (!config.visual) {
    for (const auto& p : profiles) {
      if (p.profile->visual) {
        out.visual = p.profile->visual;
        break;
      }
    }
  }

  // 13. Manual checks, as written.
  Texts checks = unique(config.manual_checks.value_or(Texts{}));
  for (const auto& p : profiles)
    if (p.profile->manual_checks) append_new(checks, *p.profile->manual_checks);
  if (!checks.empty()) out.manual_checks = std::move(checks);
  return out;
}

error::ErrorResult<Config> with_profiles(const Config& config, ProfileSource& source, ProviderRuns runs) {
  if (!config.profiles || config.profiles->empty()) return config;
  // Each profile is loaded once however many roots place it (a monorepo's packages name one
  // profile each), and read where it is kept, at the root of each reference.
  std::map<std::string, Profile, std::less<>> by_name;
  std::vector<PlacedProfile> profiles;
  profiles.reserve(config.profiles->size());
  for (const auto& ref : *config.profiles) {
    auto it = by_name.find(ref.name());
    if (it == by_name.end()) {
      // Loaded by bare name, without the reference's root, so that one loaded profile serves all
      // its roots; the root is applied when it is placed below.
      auto loaded = load_profiles({ProfileRef{ref.name()}}, source);
      if (!loaded.ok()) return error::Error::usage(loaded.error());
      it = by_name.emplace(ref.name(), std::move(loaded.value().front())).first;
    }
    // Map nodes do not move when later profiles are inserted, so this address stays good for the
    // placed profiles; a vector of profiles would not give that.
    const Profile& p = it->second;
    // The reference's root goes before the profile's own. An empty root given by the reference
    // means the top: with "" there and "pkg" in the profile, the profile is placed without a root.
    const std::optional<std::string>& given = ref.root() ? ref.root() : p.root;
    profiles.push_back(
        PlacedProfile{&p, given && !given->empty() ? given : std::nullopt, p.extra_files ? &*p.extra_files : nullptr});
  }
  // The source keeps its listing: it is viewed there, made on first request.
  LazyFiles files = LazyFiles::viewed([&source]() -> const std::vector<std::string>& { return source.files(); });
  return apply_profiles(config, profiles, files, {}, {}, runs);
}

error::ErrorResult<Config> with_profiles(Config config, const git::Git& git, std::string_view revision,
                                         ProviderRuns runs) {
  RefSource source(git, std::string(revision));
  return with_profiles(config, source, runs);
}

// The configuration and the profiles it names are read at the same revision. Where that revision
// has no configuration, the default one takes its place and its profiles, if it names some, are
// merged likewise.
error::ErrorResult<Config> trusted_config(const git::Git& git, std::string_view revision) {
  VINTREL_TRY(auto read, config::config_at(git, revision));
  Config config = read ? std::move(*read) : Config::make_default();
  return with_profiles(std::move(config), git, revision);
}

std::optional<Config> detected_config(std::string_view version, const std::vector<std::string>& files,
                                      ProviderRuns runs) {
  return detected_config(version, files, evaluate_builtin_profiles(files), runs);
}

std::optional<Config> detected_config(std::string_view version, const std::vector<std::string>& files,
                                      const std::vector<ProfileDetection>& detections, ProviderRuns runs) {
  auto refs = detected_refs(detections);
  if (refs.empty()) return std::nullopt;
  // Each built-in profile is read where it is kept, placed at the root of its reference.
  const auto& builtin = builtin_profiles();
  std::vector<PlacedProfile> profiles;
  profiles.reserve(refs.size());
  // The variant the detection settled holds for a profile at the top (it saw the same files).
  std::vector<const std::optional<ProfileTests>*> settled;
  // Both lists get one entry for each placed profile, in step with `profiles`, because
  // `apply_profiles` matches the three by index.
  std::vector<const std::vector<std::optional<std::string>>*> homes;
  // A profile's pack files are the same at each of its roots: gathered once.
  std::map<std::string, std::map<std::string, std::string>, std::less<>> pack_files;
  // The detection of each profile, and its roots by name.
  std::map<std::string_view, const ProfileDetection*> detection_of;
  for (const auto& d : detections) detection_of[d.name] = &d;  // the last of a name, as a search from the end
  for (const auto& ref : refs) {
    const auto it = builtin.find(ref.name());
    if (it == builtin.end() || !it->second.problems.empty()) continue;
    const Profile& p = it->second.profile;
    const std::optional<std::string>& given = ref.root() ? ref.root() : p.root;
    PlacedProfile placed{&p, given && !given->empty() ? given : std::nullopt,
                         p.extra_files ? &*p.extra_files : nullptr};
    const std::optional<ProfileTests>* known = nullptr;
    const std::vector<std::optional<std::string>>* known_homes = nullptr;
    const auto found = detection_of.find(ref.name());
    if (found != detection_of.end()) {
      const ProfileDetection& d = *found->second;
      const std::optional<std::string>& root = ref.root();
      // The detection's own variant was settled from the top. By the contract of `variant_settled`
      // that happens only for a profile without a root of its own, so the answer does not land on
      // a profile placed at `p.root`.
      if (!root || root->empty()) {
        if (d.variant_settled) {
          known = &d.variant;
          // Without known folders the variant still holds, and `apply_profiles` finds the folders
          // from the files.
          known_homes = d.homes ? &*d.homes : nullptr;
        }
      } else {
        // Likewise at a root, where the pass could settle it.
        for (const auto& g : d.roots)
          if (g.root == *root && g.variant_settled) {
            known = &g.variant;
            known_homes = &g.homes;
          }
      }
    }
    // Pushed even when null: leaving an entry out would shift the answers of later profiles onto
    // the wrong ones.
    settled.push_back(known);
    homes.push_back(known_homes);
    if (runs == ProviderRuns::Merged && p.uses_profile_files()) {
      auto files_of = pack_files.find(ref.name());
      if (files_of == pack_files.end()) {
        // The packs' own files only: nothing of the repository is read here.
        LazyFiles none = LazyFiles::filled({});
        DirSource packs_only(std::filesystem::path(), std::move(none));
        files_of = pack_files.emplace(ref.name(), profile_files(ref.name(), packs_only, false)).first;
      }
      // Takes the place of the profile's own extra files. The pointer stays good because map nodes
      // do not move and `pack_files` outlives the merge.
      placed.extra_files = &files_of->second;
    }
    profiles.push_back(std::move(placed));
  }
  // Starts with no lists of its own, so no configured value holds a profile's back.
  Config config;
  config.version = 1;
  config.vintrel = std::string(version);
  LazyFiles tracked = LazyFiles::borrowed(files);
  Config out = apply_profiles(config, profiles, tracked, settled, homes, runs);
  // Moved only here, as the loop above still reads the references.
  out.profiles = std::move(refs);
  return out;
}

// A command in the configuration's tests section stands alone, without a folder and with the
// configuration's path as its origin; otherwise the separate command list is used, which may be
// empty.
std::vector<TestCommand> test_commands(const Config& config) {
  if (config.tests && config.tests->command)
    return {TestCommand{*config.tests->command, std::nullopt, std::string(config::kConfigPath)}};
  return config.test_commands.value_or(std::vector<TestCommand>{});
}

std::vector<TestSyntax> trusted_test_syntax(const Config* trusted, const Config& current) {
  // A given `trusted` decides alone, even with no syntax set. Otherwise only the profile
  // references are taken from `current`: its own `test_syntax` is not read, and names that are not
  // sound built-in profiles are passed over.
  if (trusted) return trusted->test_syntax.value_or(std::vector<TestSyntax>{});
  // What merging the built-in profiles into the default configuration gives of them, each
  // profile read where it is kept rather than copied.
  std::vector<TestSyntax> syntaxes;
  bool any = false;
  if (current.profiles) {
    const auto& builtin = builtin_profiles();
    for (const auto& ref : *current.profiles) {
      const auto it = builtin.find(ref.name());
      if (it == builtin.end() || !it->second.problems.empty()) continue;
      any = true;
      const Profile& p = it->second.profile;
      const std::optional<std::string>& root = ref.root() ? ref.root() : p.root;
      const bool rooted = root && !root->empty();
      if (auto s = rooted_test_syntax(p, rooted ? root : std::nullopt)) syntaxes.push_back(std::move(*s));
    }
  }
  if (!any) return {};
  // Merging profiles that bring no syntax leaves that field of the default configuration
  // untouched, hence its value here; with no usable profile at all the result is empty.
  if (syntaxes.empty()) return Config::make_default().test_syntax.value_or(std::vector<TestSyntax>{});
  return syntaxes;
}

}  // namespace vintrel_core::profiles
