#include "core/profiles/detect.hpp"

#include <algorithm>

#include "core/glob.hpp"
#include "core/profiles/roots.hpp"

namespace vintrel_core::profiles {

using glob::Matcher;

namespace {

// The detect globs of a profile compiled into one set, with the position in `detect` of each
// glob of the set (a glob that does not compile is left out, with the matcher's warning).
struct DetectSet {
  Matcher set;
  std::vector<std::size_t> position;

  explicit DetectSet(const std::vector<std::string>& detect) {
    std::vector<std::string> usable;
    for (std::size_t i = 0; i < detect.size(); ++i) {
      if (glob::Glob::compile(detect[i]).ok()) {
        usable.push_back(detect[i]);
        position.push_back(i);
      }
    }
    set = Matcher::lenient(detect);  // warns about the others
    if (usable.size() != detect.size()) set = Matcher::lenient(usable);
  }
};

// One tracked file that matched, with the positions of the detect globs it matched.
struct Matched {
  const std::string* path;
  std::vector<std::size_t> globs;
};

// The hits of every detect glob on the matched files, the examples as repository paths.
std::vector<MarkerHit> hits(const Profile& profile, const std::vector<Matched>& matched) {
  std::vector<MarkerHit> out;
  for (const auto& g : profile.detect) out.push_back(MarkerHit{g, {}, 0});
  for (const auto& m : matched) {
    for (const auto i : m.globs) {
      if (out[i].files.size() < 3) out[i].files.push_back(*m.path);
      ++out[i].count;
    }
  }
  return out;
}

ProfileDetection evaluate(const Profile& profile, const std::vector<std::string>& files) {
  ProfileDetection d;
  d.name = profile.name;
  if (profile.packs) d.packs = *profile.packs;

  // One pass of the detect set over the tracked files gives every count below.
  const DetectSet detect(profile.detect);
  std::vector<Matched> matched;
  std::vector<std::string> matched_paths;
  for (const auto& f : files) {
    auto which = detect.set.matching(f);
    if (which.empty()) continue;
    for (auto& i : which) i = detect.position[i];
    matched.push_back(Matched{&f, std::move(which)});
    matched_paths.push_back(f);
  }
  d.markers = hits(profile, matched);

  const std::uint64_t min = profile.min_markers.value_or(1);
  for (const auto& root : marker_roots(profile, files, matched_paths)) {
    RootGroup g;
    g.root = root;
    // Within a root the globs are matched against the paths relative to it (roots are
    // disjoint, so this is at most one more pass over the tracked files).
    std::vector<Matched> under;
    if (root.empty()) {
      under = matched;
    } else {
      const std::string prefix = root + "/";
      for (const auto& f : files) {
        if (f.compare(0, prefix.size(), prefix) != 0) continue;
        auto which = detect.set.matching(std::string_view(f).substr(prefix.size()));
        if (which.empty()) continue;
        for (auto& i : which) i = detect.position[i];
        under.push_back(Matched{&f, std::move(which)});
      }
    }
    g.markers = hits(profile, under);
    for (const auto& h : g.markers)
      if (h.count > 0) ++g.matched;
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
