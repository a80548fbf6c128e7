// The provider step of the profile merge: which profile declarations reach the configuration,
// rewritten for the profile's root, with repeated runs folded into one.
#include <algorithm>
#include <cstddef>
#include <map>
#include <optional>
#include <unordered_set>

#include "core/json.hpp"
#include "core/profiles/merge.hpp"
#include "core/profiles/roots.hpp"

namespace vintrel_core::profiles {

using model::ProfileProvider;

namespace {

using Texts = std::vector<std::string>;

void root_list(std::optional<Texts>& list, const std::optional<std::string>& root) {
  if (list) list = rooted_globs(list, root, false);
}

// The trusted globs of a profile placed at `root`: each below the root, and one that matches in
// any folder ("**/.npmrc") in each folder above it too, since a tool looks its settings and its
// packages up from the folder it runs in to the top (npm reads the .npmrc of the workspace's top,
// node and eslint look in the node_modules and settings of each folder above).
void root_trusted(std::optional<Texts>& list, const std::optional<std::string>& root) {
  if (!list || !root || root->empty()) return;
  // The folders above the root, nearest first: each "**/" glob names its file in every one.
  Texts above;
  for (std::string a = parent_folder(*root);; a = parent_folder(a)) {
    above.push_back(a.empty() ? a : a + "/");
    if (a.empty()) break;
  }
  Texts out;
  out.reserve(list->size() * (above.size() + 1));
  for (std::size_t i = 0; i < list->size(); ++i) {
    const auto& g = (*list)[i];
    // A glob given twice names nothing more.
    if (std::find(list->begin(), list->begin() + static_cast<std::ptrdiff_t>(i), g) != list->begin() + i) continue;
    out.push_back(root_glob(root, g, false));
    if (!g.starts_with("**/")) continue;
    const std::string_view rest = std::string_view(g).substr(3);
    for (const auto& a : above) {
      std::string at;
      at.reserve(a.size() + rest.size());
      at.append(a).append(rest);
      out.push_back(std::move(at));
    }
  }
  list = std::move(out);
}

// The roots of the other profiles that a module graph of `self` must leave to them.
Texts foreign_roots(const PlacedProfile& self, const std::vector<PlacedProfile>& profiles) {
  const auto& own = self.root;
  Texts out;
  for (const auto& p : profiles) {
    const auto& r = p.root;
    if (!r || r == own) continue;
    if (own && !(r->size() > own->size() && r->starts_with(*own) && (*r)[own->size()] == '/')) continue;
    if (std::find(out.begin(), out.end(), *r) == out.end()) out.push_back(*r);
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool mentions_profile(const CollectorConfig& c) {
  if (!c.command) return false;
  return std::any_of(c.command->begin(), c.command->end(),
                     [](const std::string& a) { return a.find("{profile}") != std::string::npos; });
}

}  // namespace

json::Value sort_keys(const json::Value& value) {
  if (value.is_object()) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : value.items()) keys.push_back(k);
    std::sort(keys.begin(), keys.end());
    json::Value out = json::Value::object();
    for (const auto& k : keys) out[k] = sort_keys(value.at(k));
    return out;
  }
  if (value.is_array()) {
    json::Value out = json::Value::array();
    for (const auto& v : value) out.push_back(sort_keys(v));
    return out;
  }
  return value;
}

std::string run_key(const CollectorConfig& declaration) {
  json::Value v = records::write(declaration);
  if (v.is_object()) {
    v.erase("files");
    v.erase("from");
  }
  return json::to_compact(sort_keys(v));
}

namespace {

// Whether two declarations may describe the same run: every part of their run keys that is not
// a JSON value of their own (the options, the keys no field reads) is the same. Their keys need
// only be compared when it holds; a monorepo's packages give as many declarations of a provider,
// each with its own folders.
bool may_share_run(const CollectorConfig& a, const CollectorConfig& b) {
  return a.enabled == b.enabled && a.command == b.command && a.format == b.format && a.output == b.output &&
         a.timeout == b.timeout && a.cwd == b.cwd && a.scratch == b.scratch && a.trusted == b.trusted &&
         a.screens == b.screens && a.profile_files == b.profile_files && a.owns == b.owns &&
         a.foreign_roots == b.foreign_roots && a.trigger_on == b.trigger_on && a.network == b.network &&
         a.sandbox == b.sandbox;
}

}  // namespace

namespace {

// The run key of a declaration of a list, read without its files (which the key leaves out): a
// list's declarations gather the files of every root that runs the same.
std::string key_without_files(CollectorConfig& declaration) {
  std::optional<Texts> files = std::move(declaration.files);
  declaration.files.reset();
  std::string key = run_key(declaration);
  declaration.files = std::move(files);
  return key;
}

// What a kind's list of runs is searched by: the run key of each entry, worked out once when
// first compared; the entries by the folder they run in (two runs are the same only in one
// folder); the first entry writing each output.
struct RunIndex {
  std::vector<std::optional<std::string>> keys;
  std::map<std::optional<std::string>, std::vector<std::size_t>> by_cwd;
  std::map<std::string, std::size_t> by_output;
};

// Whether a declaration's run key holds no JSON value of its own: no options, no key that no
// field reads.
bool bare(const CollectorConfig& c) { return !c.options && c.extra.is_object() && c.extra.empty(); }

}  // namespace

std::set<std::string> merge_providers(const Config& config, const std::vector<PlacedProfile>& profiles,
                                      std::map<std::string, CollectorConfig>& collectors,
                                      std::map<std::string, std::vector<ProfileProvider>>& providers,
                                      ProviderRuns runs) {
  std::set<std::string> configured;
  if (config.collectors) {
    for (const auto& [kind, decl] : *config.collectors)
      if (decl.format) configured.insert(kind);
  }
  std::set<std::string> provided;
  std::map<std::string, RunIndex> indexes;
  // By kind of a declaration without format: the files its entry holds already.
  std::map<std::string, std::unordered_set<std::string>> gathered;
  for (const auto& p : profiles) {
    if (!p.profile->providers) continue;
    const auto& root = p.root;
    const std::string label = p.label();
    for (const auto& [kind, declared] : *p.profile->providers) {  // key order
      provided.insert(kind);
      if (configured.count(kind)) continue;
      if (!declared.format) {
        // Only its files reach the configuration, rooted, each once.
        CollectorConfig& entry = collectors[kind];
        auto [known, first] = gathered.try_emplace(kind);
        if (!entry.files) entry.files.emplace();
        if (first) known->second.insert(entry.files->begin(), entry.files->end());
        if (!declared.files) continue;
        for (auto& g : root ? rooted_globs(declared.files, root, false) : *declared.files)
          if (known->second.insert(g).second) entry.files->push_back(std::move(g));
        continue;
      }
      if (runs == ProviderRuns::Left) continue;
      CollectorConfig copy = declared;
      if (kind == "module-graph") {
        if (auto foreign = foreign_roots(p, profiles); !foreign.empty()) copy.foreign_roots = std::move(foreign);
      }
      if (p.extra_files && copy.command && !copy.command->empty() && mentions_profile(copy))
        copy.profile_files = *p.extra_files;
      if (root) {
        root_list(copy.files, root);
        root_list(copy.owns, root);
        root_trusted(copy.trusted, root);
        root_list(copy.screens, root);
        if (copy.output) copy.output = *root + "/" + *copy.output;
        if (copy.command) copy.cwd = copy.cwd ? *root + "/" + *copy.cwd : *root;
      }
      auto& list = providers[kind];
      auto& index = indexes[kind];
      std::optional<std::string> key;
      ProfileProvider* same = nullptr;
      if (const auto here = index.by_cwd.find(copy.cwd); here != index.by_cwd.end()) {
        for (const std::size_t i : here->second) {
          if (!may_share_run(list[i].config, copy)) continue;
          // Without options or keys of their own, every other part of their keys is the same.
          if (bare(list[i].config) && bare(copy)) {
            same = &list[i];
            break;
          }
          if (!index.keys[i]) index.keys[i] = key_without_files(list[i].config);
          if (!key) key = key_without_files(copy);
          if (*index.keys[i] == *key) {
            same = &list[i];
            break;
          }
        }
      }
      if (same) {
        if (same->config.files && copy.files) {
          append_new(*same->config.files, *copy.files);
        } else {
          same->config.files.reset();
        }
        same->from += ", " + label;
        continue;
      }
      if (copy.output) {
        if (const auto clash = index.by_output.find(*copy.output); clash != index.by_output.end()) {
          list[clash->second].from += " (" + label + "'s provider writing the same " + *copy.output + " not run)";
          continue;
        }
        index.by_output.emplace(*copy.output, list.size());
      }
      index.by_cwd[copy.cwd].push_back(list.size());
      index.keys.push_back(std::move(key));
      list.push_back(ProfileProvider{"profile " + label, std::move(copy)});
    }
  }
  return provided;
}

}  // namespace vintrel_core::profiles
