#include "core/profiles/detect.hpp"

#include <algorithm>

#include "core/glob.hpp"
#include "core/profiles/roots.hpp"

namespace vintrel_core::profiles {

using glob::Matcher;

namespace {

// The hits of `m` on `paths`, each example written back under `prefix`.
MarkerHit hits(const std::string& glob, const Matcher& m, const std::vector<std::string>& paths,
               const std::string& prefix) {
  MarkerHit h{glob, {}, 0};
  for (const auto& p : paths) {
    if (!m.matches(p)) continue;
    if (h.files.size() < 3) h.files.push_back(prefix + p);
    ++h.count;
  }
  return h;
}

ProfileDetection evaluate(const Profile& profile, const std::vector<std::string>& files) {
  ProfileDetection d;
  d.name = profile.name;
  if (profile.packs) d.packs = *profile.packs;
  std::vector<Matcher> each;
  each.reserve(profile.detect.size());
  for (const auto& g : profile.detect) each.push_back(Matcher::lenient({std::string_view(g)}));
  for (std::size_t i = 0; i < each.size(); ++i)
    d.markers.push_back(hits(profile.detect[i], each[i], files, ""));

  const Matcher all = Matcher::lenient(profile.detect);
  std::vector<std::string> matched;
  for (const auto& f : files)
    if (all.matches(f)) matched.push_back(f);

  const std::uint64_t min = profile.min_markers.value_or(1);
  for (const auto& root : marker_roots(profile, files, matched)) {
    RootGroup g;
    g.root = root;
    std::vector<std::string> under;
    std::string prefix;
    if (root.empty()) {
      under = files;
    } else {
      prefix = root + "/";
      for (const auto& f : files)
        if (f.compare(0, prefix.size(), prefix) == 0) under.push_back(f.substr(prefix.size()));
    }
    for (std::size_t i = 0; i < each.size(); ++i) {
      g.markers.push_back(hits(profile.detect[i], each[i], under, prefix));
      if (g.markers.back().count > 0) ++g.matched;
    }
    g.qualifies = g.matched >= min;
    d.score = std::max(d.score, g.matched);
    d.active = d.active || g.qualifies;
    d.roots.push_back(std::move(g));
  }
  if (d.active) {
    LazyFiles tracked = LazyFiles::filled(files);
    if (auto variant = tests_variant(profile, tracked)) d.command = variant->command;
  }
  return d;
}

}  // namespace

std::vector<ProfileDetection> evaluate_profiles(const std::vector<Profile>& profiles,
                                                const std::vector<std::string>& files) {
  std::vector<ProfileDetection> out;
  out.reserve(profiles.size());
  for (const auto& p : profiles) out.push_back(evaluate(p, files));
  std::stable_sort(out.begin(), out.end(), [](const ProfileDetection& a, const ProfileDetection& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.name < b.name;
  });
  return out;
}

std::vector<ProfileRef> detected_refs(const std::vector<ProfileDetection>& detections) {
  std::vector<ProfileRef> out;
  for (const auto& d : detections) {
    for (const auto& g : d.roots) {
      if (!g.qualifies) continue;
      if (g.root.empty()) {
        out.push_back(ProfileRef{d.name});
      } else {
        out.push_back(ProfileRef{model::ProfileEntry{d.name, g.root}});
      }
    }
  }
  return out;
}

std::vector<Profile> sound_builtin_profiles() {
  std::vector<Profile> out;
  for (const auto& [name, loaded] : builtin_profiles())
    if (loaded.problems.empty()) out.push_back(loaded.profile);
  return out;
}

std::string ref_text(const ProfileRef& ref) {
  const auto& root = ref.root();
  return root && !root->empty() ? ref.name() + "@" + *root : ref.name();
}

}  // namespace vintrel_core::profiles
