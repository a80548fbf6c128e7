/*
 * Turns `profile.yml` texts into `Profile` records and finds them by name, in the repository first
 * and then among the packs built into the program. A load goes from a `ProfileSource` through YAML
 * or ready-made JSON to `profile_of`, which collects problems as texts instead of failing;
 * `load_profiles` then turns the first profile with problems into an error. The built-in profiles
 * are made once per process and shared as a constant map, so callers take copies before changing a
 * root. `LazyFiles` and `RefSource` likewise keep their listings after the first request.
 */
#include "core/profiles.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

#include "core/assets.hpp"
#include "core/config.hpp"
#include "core/git.hpp"
#include "core/parallel.hpp"
#include "core/path.hpp"
#include "core/pattern.hpp"
#include "core/resources.hpp"
#include "core/schema.hpp"
#include "core/text.hpp"
#include "core/yaml.hpp"

namespace vintrel_core::profiles {

using records::RecordBuilder;
using records::RecordDesc;

// ---- Records -----------------------------------------------------------------------------------

const records::Codec& ProfileTests::describe() {
  // Built by the first call and kept for the whole process, so the returned reference stays valid;
  // a static local is initialised once even when threads arrive together.
  static const RecordDesc r = RecordBuilder<ProfileTests>("ProfileTests")
                                  .optional("when", &ProfileTests::when)
                                  .optional("command", &ProfileTests::command)
                                  .optional("junit", &ProfileTests::junit)
                                  .optional("coverage", &ProfileTests::coverage)
                                  .optional("runner", &ProfileTests::runner)
                                  .build();
  return r;
}

// The span points into `value` itself: it holds only as long as this object lives and `value` is
// not reassigned. An empty list gives an empty span.
std::span<const ProfileTests> ProfileTestsSpec::variants() const {
  if (const auto* one = std::get_if<ProfileTests>(&value)) return {one, 1};
  return std::get<std::vector<ProfileTests>>(value);
}

const records::Codec& ProfileTestsSpec::describe() {
  static const records::UntaggedUnion<ProfileTestsSpec, decltype(ProfileTestsSpec::value)> c("ProfileTestsSpec",
                                                                                             &ProfileTestsSpec::value);
  return c;
}

const records::Codec& Profile::describe() {
  // `extra_files` has no entry here, so decoding leaves it unset; `load_profiles` fills it later.
  static const RecordDesc r = RecordBuilder<Profile>("Profile")
                                  .required("name", &Profile::name)
                                  .required("version", &Profile::version)
                                  .required("description", &Profile::description)
                                  .required("detect", &Profile::detect)
                                  .optional("root", &Profile::root)
                                  .optional("classify", &Profile::classify)
                                  .optional("ruleDocuments", &Profile::rule_documents)
                                  .optional("tests", &Profile::tests)
                                  .optional("providers", &Profile::providers)
                                  .optional("notApplicable", &Profile::not_applicable)
                                  .optional("packs", &Profile::packs)
                                  .optional("angles", &Profile::angles)
                                  .optional("visual", &Profile::visual)
                                  .optional("manualChecks", &Profile::manual_checks)
                                  .optional("rootMarkers", &Profile::root_markers)
                                  .optional("minMarkers", &Profile::min_markers)
                                  .optional("testSyntax", &Profile::test_syntax)
                                  .build();
  return r;
}

// An empty root counts as no root, so callers need not tell "absent" from "present but empty".
std::optional<std::string> Profile::effective_root() const {
  if (root && !root->empty()) return root;
  return std::nullopt;
}

// With name "go" and root "services/api" this gives "go@services/api"; with an empty root, just
// "go".
std::string Profile::label() const {
  const auto r = effective_root();
  return r ? name + "@" + *r : name;
}

// The placeholder may stand anywhere inside an argument, as in "--config={profile}/lint.toml".
// `load_profiles` asks this to decide whether the folder's other files are worth gathering;
// providers without a command do not count.
bool Profile::uses_profile_files() const {
  if (!providers) return false;
  for (const auto& [kind, decl] : *providers) {
    if (!decl.command) continue;
    for (const auto& arg : *decl.command)
      if (arg.find("{profile}") != std::string::npos) return true;
  }
  return false;
}

// ---- Parsing -----------------------------------------------------------------------------------

namespace {

// The last line of an engine's error text, its line break removed; "invalid" without one.
std::string last_line(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  // For "bad pattern\r\nmissing )\r\n" the loop above leaves "bad pattern\r\nmissing )", and the
  // part after the last break is "missing )".
  const auto nl = text.rfind('\n');
  std::string line = nl == std::string::npos ? text : text.substr(nl + 1);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line.empty() ? std::string("invalid") : line;
}

// Adds one problem for each pattern that does not compile and goes on, so a single load reports
// them all. An absent list adds nothing.
void check_patterns(const std::optional<std::vector<std::string>>& list, std::string_view key,
                    std::vector<std::string>& problems) {
  if (!list) return;
  for (const auto& p : *list) {
    auto re = pattern::compile_re2(p);
    if (!re.ok())
      problems.push_back("testSyntax." + std::string(key) + " " + p + " does not compile: " + last_line(re.error()));
  }
}

}  // namespace

namespace {

// The profile a pack's document reads as (`parse_profile` after the YAML).
LoadedProfile profile_of(const json::Value& value, std::string_view label, ProfileChecks checks) {
  LoadedProfile out;
  out.path = std::string(label);
  const auto violations =
      checks == ProfileChecks::Full ? schema::validate("profile", value) : std::vector<schema::SchemaError>{};
  // Decoded even when the schema found violations, so that the result can still carry the
  // profile's name and fields next to its problems.
  auto decoded = model::read<Profile>(value);
  // The schema's findings stand alone: a decoding error on the same document is not added to them,
  // and the test patterns are not looked at.
  if (!violations.empty()) {
    for (const auto& v : violations) out.problems.push_back(v.display());
    if (decoded.ok()) out.profile = std::move(decoded).value();
    return out;
  }
  if (!decoded.ok()) {
    out.problems.push_back(decoded.error().message);
    return out;
  }
  out.profile = std::move(decoded).value();
  if (const auto& ts = out.profile.test_syntax; ts && checks == ProfileChecks::Full) {
    check_patterns(ts->test_markers, "testMarkers", out.problems);
    check_patterns(ts->assertions, "assertions", out.problems);
    check_patterns(ts->skip, "skip", out.problems);
  }
  return out;
}

}  // namespace

// Text that is not YAML ends here with one problem and an empty profile; everything else is judged
// by `profile_of`, which the ready-made JSON of the built-in packs goes through as well.
LoadedProfile parse_profile(std::string_view text, std::string_view label, ProfileChecks checks) {
  auto value = yaml::to_json(text);
  if (!value.ok()) {
    LoadedProfile out;
    out.path = std::string(label);
    out.problems.push_back("invalid YAML: " + value.error().message);
    return out;
  }
  return profile_of(value.value(), label, checks);
}

// ---- Sources -----------------------------------------------------------------------------------

LazyFiles LazyFiles::filled(std::vector<std::string> files) {
  LazyFiles l(nullptr);
  l.cache_ = std::move(files);
  return l;
}

LazyFiles LazyFiles::borrowed(const std::vector<std::string>& files) {
  LazyFiles l(nullptr);
  l.borrowed_ = &files;
  return l;
}

LazyFiles LazyFiles::viewed(std::function<const std::vector<std::string>&()> source) {
  LazyFiles l(nullptr);
  l.viewed_ = std::move(source);
  return l;
}

const std::vector<std::string>& LazyFiles::get() {
  // The source is asked once; the address of its list is then kept, and later calls take the
  // borrowed path.
  if (!borrowed_ && viewed_) borrowed_ = &viewed_();
  if (borrowed_) return *borrowed_;
  // Without a lister the list is empty, and that empty list is kept too.
  if (!cache_) cache_ = lister_ ? lister_() : std::vector<std::string>();
  return *cache_;
}

// `get()` keeps the order the files came in; only a list found out of order is copied, so a sorted
// one costs a single scan. `std::string` compares as unsigned bytes, which gives byte order for
// names beyond ASCII too.
const std::vector<std::string>& LazyFiles::sorted() {
  if (in_order_) return get();
  if (!sorted_) {
    // git lists files in byte order: such a list is its own sorted copy.
    const auto& files = get();
    if (std::is_sorted(files.begin(), files.end())) {
      in_order_ = true;
      return files;
    }
    sorted_ = files;
    std::sort(sorted_->begin(), sorted_->end());
  }
  return *sorted_;
}

namespace {
// The closing slash matters: a prefix test then rejects ".review/profiles-old/x", and names can be
// appended directly.
constexpr std::string_view kProfilesFolder = ".review/profiles/";
}

std::optional<std::string> DirSource::read(std::string_view path) {
  // A file of a profile folder must stay inside that folder; any other inside the tree.
  std::filesystem::path root = root_;
  std::string_view rel = path;
  if (path.substr(0, kProfilesFolder.size()) == kProfilesFolder) {
    // For ".review/profiles/go/profile.yml" the search starts at 17, just after the prefix, and
    // finds the slash at 19: the root becomes ".review/profiles/go" and the rest "profile.yml". A
    // file lying directly in the profiles folder belongs to no profile and is not read.
    const auto slash = path.find('/', kProfilesFolder.size());
    if (slash == std::string_view::npos) return std::nullopt;
    root = root_ / std::string(path.substr(0, slash));
    rel = path.substr(slash + 1);
    // The folder itself must not lead out of the tree either.
    std::error_code ec;
    if (!std::filesystem::exists(root, ec) || !path::within(root_, root)) return std::nullopt;
  }
  return config::read_tree_file(root, rel);
}

std::optional<std::string> RefSource::read(std::string_view path) {
  auto text = git_.file_at(revision_, path);
  // A file that is too large or not UTF-8 looks the same as a missing one, so `load_profile` goes
  // on to the built-in profile of that name.
  if (!text || text->size() > config::kMaxFileBytes || !text::is_utf8(*text)) return std::nullopt;
  return text;
}

const std::vector<std::string>& RefSource::files() {
  if (!files_) {
    // Set before git is asked: a failed listing leaves an empty list that is kept, and git is not
    // asked again.
    files_.emplace();
    if (auto listed = git_.ls_files(revision_); listed.ok()) {
      files_->reserve(listed.value().size());
      for (auto& f : listed.value()) files_->push_back(text::name_text(f));
    }
  }
  return *files_;
}

// ---- Loading -----------------------------------------------------------------------------------

std::string repository_profile_path(std::string_view name) {
  return std::string(kProfilesFolder) + std::string(name) + "/profile.yml";
}

std::string compiled_pack_path(std::string_view name) {
  return "compiled/profiles/" + std::string(name) + "/profile.json";
}

const std::map<std::string, LoadedProfile>& builtin_profiles() {
  static const std::map<std::string, LoadedProfile> map = [] {
    std::vector<std::pair<std::string, std::string_view>> packs;  // (folder, text)
    // Only paths of the form "folder/profile.yml" make a pack: a second slash or another file name
    // rules a path out.
    for (const auto& [path, text] : assets::profile_pack_files()) {
      const auto slash = path.find('/');
      if (slash == std::string::npos || path.find('/', slash + 1) != std::string::npos) continue;
      if (path.substr(slash + 1) != "profile.yml") continue;
      packs.emplace_back(path.substr(0, slash), text);
    }
    // Each pack is read from the JSON the build made of it, here: that takes less than the
    // threads would take to start. Reading YAML is slow: a pack without its JSON is read on a
    // few threads.
    std::vector<LoadedProfile> loaded(packs.size());
    std::vector<std::size_t> from_yaml;
    for (std::size_t i = 0; i < packs.size(); ++i) {
      bool read = false;
      // JSON that is absent or does not parse sends the pack to the YAML path. JSON that parses
      // but does not decode does not: its problem stays with the pack.
      if (const auto made = resources::find(compiled_pack_path(packs[i].first))) {
        if (auto value = json::parse(*made); value.ok()) {
          loaded[i] = profile_of(value.value(), "vintrel:profiles/" + packs[i].first, ProfileChecks::Trusted);
          read = true;
        }
      }
      if (!read) from_yaml.push_back(i);
    }
    parallel::in_pieces(from_yaml.size(), 4, 4, [&](std::size_t, std::size_t begin, std::size_t end) {
      for (std::size_t k = begin; k < end; ++k) {
        const std::size_t i = from_yaml[k];
        loaded[i] = parse_profile(packs[i].second, "vintrel:profiles/" + packs[i].first, ProfileChecks::Trusted);
      }
    });
    for (std::size_t i = 0; i < packs.size(); ++i) {
      const std::string& folder = packs[i].first;
      // The name is compared only when nothing else went wrong, since a profile that was not
      // decoded has an empty name and would add a misleading second problem.
      if (loaded[i].problems.empty() && loaded[i].profile.name != folder)
        loaded[i].problems.push_back("name " + loaded[i].profile.name + " differs from its folder " + folder);
    }
    std::map<std::string, LoadedProfile> m;
    for (std::size_t i = 0; i < packs.size(); ++i) m.emplace(packs[i].first, std::move(loaded[i]));
    return m;
  }();
  return map;
}

std::string builtin_names() {
  std::string out;
  for (const auto& [name, loaded] : builtin_profiles()) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

std::optional<LoadedProfile> load_profile(std::string_view name, ProfileSource& source) {
  const std::string path = repository_profile_path(name);
  // A repository file that can be read settles the matter: with problems it is returned as it is,
  // and the built-in profile of the same name does not step in.
  if (auto text = source.read(path)) {
    LoadedProfile loaded = parse_profile(*text, path);
    if (loaded.problems.empty() && loaded.profile.name != name)
      loaded.problems.push_back("name " + loaded.profile.name + " differs from its folder " + std::string(name));
    return loaded;
  }
  const auto& map = builtin_profiles();
  const auto it = map.find(std::string(name));
  if (it == map.end()) return std::nullopt;
  return it->second;
}

error::ReasonResult<std::vector<Profile>> load_profiles(const std::vector<ProfileRef>& refs, ProfileSource& source) {
  std::vector<Profile> out;
  for (const auto& ref : refs) {
    const std::string& name = ref.name();
    auto loaded = load_profile(name, source);
    if (!loaded)
      return "unknown profile " + name + ": no " + repository_profile_path(name) + " and none shipped with vintrel (" +
             builtin_names() + ")";
    if (!loaded->problems.empty()) {
      std::string joined;
      for (const auto& p : loaded->problems) {
        if (!joined.empty()) joined += "; ";
        joined += p;
      }
      return loaded->path + " does not match profile.schema.json: " + joined;
    }
    // Only the profile is moved out; `loaded->path` is still needed below to tell a repository
    // profile from a built-in one, whose label starts with "vintrel:profiles/".
    Profile profile = std::move(loaded->profile);
    if (profile.uses_profile_files())
      profile.extra_files = profile_files(name, source, loaded->path == repository_profile_path(name));
    // The reference's root replaces the profile's own whenever it is present, even when empty,
    // which then means no root.
    if (ref.root()) profile.root = ref.root();
    out.push_back(std::move(profile));
  }
  return out;
}

std::map<std::string, std::string> profile_files(std::string_view name, ProfileSource& source, bool from_repository) {
  std::map<std::string, std::string> out;
  // With its slash, "go/" does not take in the files of a pack named "go-web".
  const std::string prefix = std::string(name) + "/";
  for (const auto& [path, text] : assets::profile_pack_files()) {
    if (path.substr(0, prefix.size()) != prefix) continue;
    std::string rel = path.substr(prefix.size());
    // Only the folder's own `profile.yml` is left out; one in a subfolder, "sub/profile.yml", is
    // kept.
    if (rel == "profile.yml") continue;
    out[std::move(rel)] = std::string(text);
  }
  // The source's listing is asked for only here, so a built-in profile does not cause one.
  if (from_repository) {
    const std::string folder = std::string(kProfilesFolder) + prefix;
    for (const auto& path : source.files()) {
      if (path.substr(0, folder.size()) != folder) continue;
      std::string rel = path.substr(folder.size());
      if (rel == "profile.yml" || rel.empty()) continue;
      // Assigning overwrites the pack's file of the same relative path; a repository file that
      // cannot be read leaves the pack's text in place.
      if (auto text = source.read(path)) out[std::move(rel)] = std::move(*text);
    }
  }
  return out;
}

std::optional<Profile> builtin_profile(const ProfileRef& ref) {
  const auto& map = builtin_profiles();
  const auto it = map.find(ref.name());
  if (it == map.end() || !it->second.problems.empty()) return std::nullopt;
  // A copy, because the map is shared by the whole process and the root below belongs to this
  // reference alone.
  Profile p = it->second.profile;
  if (ref.root()) p.root = ref.root();
  return p;
}

}  // namespace vintrel_core::profiles
