// The provider step of the profile merge: which profile declarations reach the configuration,
// rewritten for the profile's root, with repeated runs folded into one.
#include <algorithm>
#include <cstddef>
#include <optional>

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

// The roots of the other profiles that a module graph of `self` must leave to them.
Texts foreign_roots(const Profile& self, const std::vector<Profile>& profiles) {
  const auto own = self.effective_root();
  Texts out;
  for (const auto& p : profiles) {
    const auto r = p.effective_root();
    if (!r || r == own) continue;
    if (own && r->compare(0, own->size() + 1, *own + "/") != 0) continue;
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

std::set<std::string> merge_providers(const Config& config, const std::vector<Profile>& profiles,
                                      std::map<std::string, CollectorConfig>& collectors,
                                      std::map<std::string, std::vector<ProfileProvider>>& providers) {
  std::set<std::string> configured;
  if (config.collectors) {
    for (const auto& [kind, decl] : *config.collectors)
      if (decl.format) configured.insert(kind);
  }
  std::set<std::string> provided;
  // The run keys of each list's entries, in list order, each worked out once when first compared.
  std::map<std::string, std::vector<std::optional<std::string>>> keys;
  for (const auto& p : profiles) {
    if (!p.providers) continue;
    const auto root = p.effective_root();
    const std::string label = p.label();
    for (const auto& [kind, declared] : *p.providers) {  // key order
      provided.insert(kind);
      if (configured.count(kind)) continue;
      CollectorConfig copy = declared;
      if (kind == "module-graph") {
        if (auto foreign = foreign_roots(p, profiles); !foreign.empty()) copy.foreign_roots = std::move(foreign);
      }
      if (p.extra_files && copy.command && !copy.command->empty() && mentions_profile(copy))
        copy.profile_files = *p.extra_files;
      if (root) {
        root_list(copy.files, root);
        root_list(copy.owns, root);
        root_list(copy.trusted, root);
        root_list(copy.screens, root);
        if (copy.output) copy.output = *root + "/" + *copy.output;
        if (copy.command) copy.cwd = copy.cwd ? *root + "/" + *copy.cwd : *root;
      }
      if (!copy.format) {
        CollectorConfig& entry = collectors[kind];
        Texts files = entry.files.value_or(Texts{});
        append_new(files, copy.files.value_or(Texts{}));
        entry.files = std::move(files);
        continue;
      }
      auto& list = providers[kind];
      auto& list_keys = keys[kind];
      list_keys.resize(list.size());
      std::optional<std::string> key;
      auto same = list.end();
      for (std::size_t i = 0; i < list.size() && same == list.end(); ++i) {
        if (!may_share_run(list[i].config, copy)) continue;
        if (!list_keys[i]) list_keys[i] = run_key(list[i].config);
        if (!key) key = run_key(copy);
        if (*list_keys[i] == *key) same = list.begin() + static_cast<std::ptrdiff_t>(i);
      }
      if (same != list.end()) {
        if (same->config.files && copy.files) {
          append_new(*same->config.files, *copy.files);
        } else {
          same->config.files.reset();
        }
        same->from += ", " + label;
        continue;
      }
      if (copy.output) {
        auto clash = std::find_if(list.begin(), list.end(),
                                  [&](const ProfileProvider& e) { return e.config.output == copy.output; });
        if (clash != list.end()) {
          clash->from += " (" + label + "'s provider writing the same " + *copy.output + " not run)";
          continue;
        }
      }
      list.push_back(ProfileProvider{"profile " + label, std::move(copy)});
      list_keys.push_back(std::move(key));
    }
  }
  return provided;
}

}  // namespace vintrel_core::profiles
