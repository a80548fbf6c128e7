#include "core/profiles/detect.hpp"

#include <algorithm>
#include <optional>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "core/glob.hpp"
#include "core/parallel.hpp"
#include "core/path.hpp"
#include "core/profiles/roots.hpp"

namespace vintrel_core::profiles {

using glob::Matcher;

namespace {

// Every usable glob of a list, with its position in the list (a glob that does not compile is
// left out; the lenient matcher warns about it).
struct Usable {
  std::vector<glob::Glob> globs;
  std::vector<std::size_t> position;

  explicit Usable(const std::vector<std::string>& list) {
    bool all = true;
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (auto g = glob::Glob::compile(list[i]); g.ok()) {
        globs.push_back(std::move(g).value());
        position.push_back(i);
      } else {
        all = false;
      }
    }
    if (!all) (void)Matcher::lenient(list);  // the warnings
  }
};

// The matcher of globs compiled already, as `Matcher::lenient` builds it from their patterns.
Matcher matcher_of(std::vector<glob::Glob> globs) {
  const auto empty = globs.empty() ? glob::Empty::Yes : glob::Empty::No;
  auto m = Matcher::finish(std::move(globs), empty);
  return m.ok() ? std::move(m).value() : Matcher();
}

// One tracked file that matched, with the positions of the detect globs it matched: `count` of
// them from `from` on in a list the file's list keeps beside it (one allocation for them all).
struct Matched {
  const std::string* path;
  std::size_t from = 0;
  std::size_t count = 0;
};

// The files that matched, and the positions they point into.
struct MatchedFiles {
  std::vector<Matched> files;
  std::vector<std::size_t> positions;
};

// The hits of every detect glob on the matched files (their positions in `positions`), the
// examples as repository paths.
std::vector<MarkerHit> hits(const Profile& profile, const std::vector<Matched>& matched,
                            const std::vector<std::size_t>& positions) {
  std::vector<MarkerHit> out;
  out.reserve(profile.detect.size());
  for (const auto& g : profile.detect) out.push_back(MarkerHit{g, {}, 0});
  for (const auto& m : matched) {
    for (std::size_t k = m.from; k < m.from + m.count; ++k) {
      const auto i = positions[k];
      if (out[i].files.size() < 3) out[i].files.push_back(*m.path);
      ++out[i].count;
    }
  }
  return out;
}

// What one pass over the tracked files gathers for every profile: the files that match its
// detect globs (with which ones) and the folders that hold one of its root markers (by list of
// marker globs: the profiles with the same markers share them).
struct Gathered {
  std::vector<MatchedFiles> matched;
  std::vector<std::set<std::string>> marker_folders;
  // By profile and test variant: the files that matched its `when` globs, in the files' order.
  std::vector<std::vector<std::vector<std::string_view>>> triggering;
};

}  // namespace

// One set holds every profile's detect globs, another every profile's marker globs; each entry
// remembers its profile (and, for detect globs, its position in `detect`). A profile with root
// markers also has its own detect set, for the paths within its roots.
struct ProfileGlobs::Compiled {
  std::vector<Profile> owned;            // the profiles given, when they are kept here
  std::vector<const Profile*> profiles;  // those the globs are of, in order
  // The detect, marker and `when` globs below in one matcher, in this order, so that a file is
  // looked at once: `all` holds the detect globs before `markers_from`, the marker globs
  // before `when_from`, then the `when` globs. When it could not be made, the three below are.
  std::optional<Matcher> all;
  std::size_t markers_from = 0;
  std::size_t when_from = 0;
  Matcher detect;
  Matcher markers;
  std::vector<std::pair<std::size_t, std::size_t>> detect_of;
  std::vector<std::size_t> marker_of;    // by marker glob: its list
  std::vector<std::size_t> marker_list;  // by profile: the list of its marker globs
  std::size_t marker_lists = 0;
  // By profile with root markers: its detect globs alone, compiled into their matcher when a
  // root first needs them (the files of a root are matched again only when they are not in
  // byte order or a glob reads folders), with their positions in `detect`.
  std::vector<std::vector<glob::Glob>> own_globs;
  mutable std::vector<Matcher> own_detect;
  mutable std::unique_ptr<std::once_flag[]> own_compiled;
  std::vector<std::vector<std::size_t>> own_position;
  const Matcher& own_matcher(std::size_t p) const {
    std::call_once(own_compiled[p], [&] { own_detect[p] = matcher_of(own_globs[p]); });
    return own_detect[p];
  }
  // By profile: whether its detect globs all read a path's last name only, so that a file
  // matches them within a root as it does from the top.
  std::vector<bool> detect_by_name;
  // Every `when` glob of the test variants of the profiles whose variants the pass settles (no
  // root, every such glob compiles), with its profile and variant.
  Matcher when;
  std::vector<std::pair<std::size_t, std::size_t>> when_of;
  std::vector<std::size_t> variant_count;  // by profile; zero when the pass does not settle them
  // By profile: whether those `when` globs all read a path's last name only, so that the pass
  // settles the variant at each of the profile's roots too.
  std::vector<bool> when_by_name;
};

namespace {

// The `when` globs of profile `p`'s test variants into `globs`, when the pass over the files can
// settle which variant applies: the profile has no root (its variants see every file) and each
// of those globs compiles (a glob that does not is told by the lookup that meets it).
void add_variants(ProfileGlobs::Compiled& c, std::size_t p, std::vector<glob::Glob>& globs) {
  const Profile& profile = *c.profiles[p];
  if (!profile.tests || profile.effective_root()) return;
  const auto variants = profile.tests->variants();
  std::vector<glob::Glob> own;
  std::vector<std::pair<std::size_t, std::size_t>> of;
  bool by_name = true;
  for (std::size_t k = 0; k < variants.size(); ++k) {
    if (!variants[k].when) continue;
    for (const auto& w : *variants[k].when) {
      auto g = glob::Glob::compile(w);
      if (!g.ok()) return;
      by_name = by_name && g.value().by_name();
      own.push_back(std::move(g).value());
      of.emplace_back(p, k);
    }
  }
  c.when_by_name[p] = by_name;
  globs.insert(globs.end(), std::make_move_iterator(own.begin()), std::make_move_iterator(own.end()));
  c.when_of.insert(c.when_of.end(), of.begin(), of.end());
  c.variant_count[p] = variants.size();
}

}  // namespace

ProfileGlobs::ProfileGlobs(std::vector<Profile> profiles) {
  auto made = std::make_shared<Compiled>();
  made->owned = std::move(profiles);
  std::vector<const Profile*> kept;
  kept.reserve(made->owned.size());
  for (const auto& p : made->owned) kept.push_back(&p);
  compile(std::move(made), std::move(kept));
}

ProfileGlobs::ProfileGlobs(std::vector<const Profile*> profiles) {
  compile(std::make_shared<Compiled>(), std::move(profiles));
}

void ProfileGlobs::compile(std::shared_ptr<Compiled> made, std::vector<const Profile*> profiles) {
  auto& c = *made;
  c.profiles = std::move(profiles);
  std::vector<glob::Glob> detect_globs, marker_globs_all, when_globs;
  c.own_detect.resize(c.profiles.size());
  c.own_globs.resize(c.profiles.size());
  c.own_compiled = std::make_unique<std::once_flag[]>(c.profiles.size());
  c.variant_count.resize(c.profiles.size());
  c.own_position.resize(c.profiles.size());
  c.detect_by_name.resize(c.profiles.size());
  c.when_by_name.resize(c.profiles.size());
  c.marker_list.resize(c.profiles.size());
  std::map<std::vector<std::string>, std::size_t> marker_lists;
  std::vector<bool> marker_list_sound;  // by list: whether each of its globs compiles
  for (std::size_t p = 0; p < c.profiles.size(); ++p) {
    const Profile& profile = *c.profiles[p];
    const Usable d(profile.detect);
    for (std::size_t k = 0; k < d.globs.size(); ++k) {
      detect_globs.push_back(d.globs[k]);
      c.detect_of.emplace_back(p, d.position[k]);
    }
    // The marker globs of a list are matched once for every profile that has that list.
    auto globs = marker_globs(profile);
    const auto [list, first] = marker_lists.try_emplace(std::move(globs), marker_lists.size());
    c.marker_list[p] = list->second;
    if (first) {
      const Usable m(list->first);
      for (const auto& g : m.globs) {
        marker_globs_all.push_back(g);
        c.marker_of.push_back(list->second);
      }
      marker_list_sound.push_back(m.globs.size() == list->first.size());
    } else if (!marker_list_sound[list->second]) {
      (void)Matcher::lenient(list->first);  // the warnings, as for the first of them
    }
    if (profile.root_markers && !profile.root_markers->empty()) {
      c.own_globs[p] = d.globs;
      c.own_position[p] = d.position;
      c.detect_by_name[p] =
          std::all_of(d.globs.begin(), d.globs.end(), [](const glob::Glob& g) { return g.by_name(); });
    }
    add_variants(c, p, when_globs);
  }
  std::vector<glob::Glob> all;
  all.reserve(detect_globs.size() + marker_globs_all.size() + when_globs.size());
  all.insert(all.end(), detect_globs.begin(), detect_globs.end());
  all.insert(all.end(), marker_globs_all.begin(), marker_globs_all.end());
  all.insert(all.end(), when_globs.begin(), when_globs.end());
  c.marker_lists = marker_lists.size();
  c.markers_from = detect_globs.size();
  c.when_from = detect_globs.size() + marker_globs_all.size();
  const auto empty = all.empty() ? glob::Empty::Yes : glob::Empty::No;
  if (auto m = Matcher::finish(std::move(all), empty); m.ok()) {
    c.all = std::move(m).value();
  } else {
    c.when = matcher_of(std::move(when_globs));
    c.detect = matcher_of(std::move(detect_globs));
    c.markers = matcher_of(std::move(marker_globs_all));
  }
  compiled_ = std::move(made);
}

namespace {

// The hits of files [begin, end) into `out`, each file's globs in ascending order.
void hits_of_range(const ProfileGlobs::Compiled& c, const std::vector<std::string>& files, std::size_t begin,
                   std::size_t end, std::vector<FileHits>& out) {
  // The globs of one file, in room kept from one file to the next.
  std::vector<std::size_t> globs, some;
  for (std::size_t k = begin; k < end; ++k) {
    const std::string& f = files[k];
    if (c.all) {
      // In index order: the detect globs, the markers, then the `when` globs.
      c.all->matching(f, globs);
    } else {
      c.detect.matching(f, globs);
      c.markers.matching(f, some);
      for (const auto i : some) globs.push_back(c.markers_from + i);
      c.when.matching(f, some);
      for (const auto i : some) globs.push_back(c.when_from + i);
    }
    if (!globs.empty()) out.push_back(FileHits{k, GlobPlaces(globs)});
  }
}

// What the hits of every file gather for each profile, in the files' order.
Gathered gather(const ProfileGlobs::Compiled& c, const std::vector<std::string>& files,
                const std::vector<FileHits>& hits) {
  Gathered out;
  out.matched.resize(c.profiles.size());
  out.marker_folders.resize(c.marker_lists);
  out.triggering.resize(c.profiles.size());
  for (std::size_t p = 0; p < c.profiles.size(); ++p) out.triggering[p].resize(c.variant_count[p]);
  for (const auto& h : hits) {
    const std::string& f = files[h.file];
    std::optional<std::string> folder;
    for (const auto i : h.globs) {
      if (i < c.markers_from) {
        auto& [list, positions] = out.matched[c.detect_of[i].first];
        if (list.empty() || list.back().path != &f) list.push_back(Matched{&f, positions.size(), 0});
        positions.push_back(c.detect_of[i].second);
        ++list.back().count;
      } else if (i < c.when_from) {
        if (!folder) folder = parent_folder(f);
        // Git lists the files in byte order, their folders mostly so.
        auto& folders = out.marker_folders[c.marker_of[i - c.markers_from]];
        folders.insert(folders.end(), *folder);
      } else {
        const auto& [p, v] = c.when_of[i - c.when_from];
        auto& files_of = out.triggering[p][v];
        // A file that matches two globs of one variant triggers it once.
        if (files_of.empty() || files_of.back().data() != f.data()) files_of.emplace_back(f);
      }
    }
  }
  return out;
}

// The test variant of `profile` at the root of `g` and its homes, as `tests_variant` and
// `test_homes` find them for the profile placed there, from what the pass found from the top:
// the folders that hold a root marker, and by variant the files that match its `when` globs
// (globs that read the last name only, which a file under the root matches there as well).
void settle_at_root(const Profile& profile, RootGroup& g, const std::set<std::string>& marker_folders,
                    const std::vector<std::vector<std::string_view>>& triggering) {
  const std::string prefix = g.root + "/";
  const auto below = [&](std::string_view path) { return path.starts_with(prefix); };
  std::optional<std::size_t> triggered;
  g.variant_settled = true;
  if (const ProfileTests* v = first_variant(profile, [&](std::size_t k, const ProfileTests&) {
        if (!std::any_of(triggering[k].begin(), triggering[k].end(), below)) return false;
        triggered = k;
        return true;
      }))
    g.variant = *v;
  g.homes = {g.root};
  if (!g.variant || !triggered) return;
  // The root's own folder and those below it.
  std::set<std::string> inside;
  if (marker_folders.count(g.root)) inside.insert(g.root);
  for (auto it = marker_folders.lower_bound(prefix); it != marker_folders.end() && below(*it); ++it) inside.insert(*it);
  std::vector<std::string_view> files;
  std::copy_if(triggering[*triggered].begin(), triggering[*triggered].end(), std::back_inserter(files), below);
  g.homes = homes_in(g.root, inside, files);
}

ProfileDetection evaluate_one(const ProfileGlobs::Compiled& c, std::size_t p, const std::vector<std::string>& files,
                              const path::FilesBelow& below, const MatchedFiles& matched_files,
                              const std::set<std::string>& marker_folders,
                              const std::vector<std::vector<std::string_view>>& triggering, LazyFiles& tracked) {
  const Profile& profile = *c.profiles[p];
  const std::vector<Matched>& matched = matched_files.files;
  ProfileDetection d;
  d.name = profile.name;
  if (profile.packs) d.packs = *profile.packs;
  d.markers = hits(profile, matched, matched_files.positions);

  std::vector<std::string> roots;
  if (profile.root_markers && !profile.root_markers->empty()) {
    std::vector<std::string_view> matched_paths;
    matched_paths.reserve(matched.size());
    for (const auto& m : matched) matched_paths.emplace_back(*m.path);
    roots = roots_in(marker_folders, matched_paths);
  } else if (!matched.empty()) {
    roots = {std::string()};
  }

  // Within a root the globs see the paths relative to it. Kept roots are disjoint, so each
  // file climbs to at most one of them.
  std::map<std::string, std::vector<Matched>> under;
  // The positions the files below the roots point into: those of the files matched from the
  // top, or those matched again within the roots.
  std::vector<std::size_t> positions_within;
  const std::vector<std::size_t>* under_positions = &positions_within;
  const bool top_only = roots.size() == 1 && roots[0].empty();  // the top holds every matched file
  if (!top_only && !roots.empty()) {
    const Matcher& detect = c.own_matcher(p);
    const auto& position = c.own_position[p];
    const std::set<std::string, std::less<>> root_set(roots.begin(), roots.end());
    const auto up = [](std::string_view path) {
      const auto slash = path.rfind('/');
      return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
    };
    const auto take = [&](const std::string& f, std::size_t root_size, std::vector<Matched>& into) {
      const auto which = detect.matching(std::string_view(f).substr(root_size + 1));
      if (which.empty()) return;
      into.push_back(Matched{&f, positions_within.size(), which.size()});
      for (const auto i : which) positions_within.push_back(position[i]);
    };
    if (below.sorted() && c.detect_by_name[p]) {
      // The files that matched from the top, below each root: they follow one another in byte
      // order, each with the globs it matched.
      under_positions = &matched_files.positions;
      for (const auto& root : roots) {
        auto& into = under[root];
        const std::string prefix = root + "/";
        auto it = std::lower_bound(matched.begin(), matched.end(), prefix,
                                   [](const Matched& m, const std::string& p) { return *m.path < p; });
        for (; it != matched.end() && it->path->starts_with(prefix); ++it) into.push_back(*it);
      }
    } else if (below.sorted()) {
      // The files below a root follow one another in byte order.
      for (const auto& root : roots) {
        auto& into = under[root];
        below.each(root + "/", [&](const std::string& f) { take(f, root.size(), into); });
      }
    } else {
      for (const auto& f : files) {
        std::string_view folder = up(f);
        while (!folder.empty() && !root_set.count(folder)) folder = up(folder);
        if (!folder.empty()) take(f, folder.size(), under[std::string(folder)]);
      }
    }
  }
  const std::uint64_t min = profile.min_markers.value_or(1);
  for (const auto& root : roots) {
    RootGroup g;
    g.root = root;
    // At the top alone, the hits are those of the whole profile.
    g.markers = top_only ? d.markers : hits(profile, under[root], *under_positions);
    for (const auto& h : g.markers)
      if (h.count > 0) ++g.matched;
    g.qualifies = g.matched >= min;
    d.score = std::max(d.score, g.matched);
    d.active = d.active || g.qualifies;
    if (g.qualifies && !root.empty() && c.variant_count[p] > 0 && c.when_by_name[p])
      settle_at_root(profile, g, marker_folders, triggering);
    d.roots.push_back(std::move(g));
  }
  if (d.active) {
    // The pass over the files settled the variant, when it could.
    d.variant_settled = c.variant_count[p] > 0;
    // The variant chosen for the files that trigger it, whose folders then give its homes.
    std::optional<std::size_t> triggered;
    const ProfileTests* variant = d.variant_settled ? first_variant(profile,
                                                                    [&](std::size_t k, const ProfileTests&) {
                                                                      if (triggering[k].empty()) return false;
                                                                      triggered = k;
                                                                      return true;
                                                                    })
                                                    : applying_variant(profile, profile.effective_root(), tracked);
    if (variant) d.variant = *variant;
    if (d.variant) d.command = d.variant->command;
    if (d.variant_settled && d.variant) {
      static const std::vector<std::string_view> kNone;
      d.homes = profile.root_markers && !profile.root_markers->empty()
                    ? homes_in(std::nullopt, marker_folders, triggered ? triggering[*triggered] : kNone)
                    : std::vector<std::optional<std::string>>{std::nullopt};
    }
  }
  return d;
}

}  // namespace

std::vector<FileHits> ProfileGlobs::hits(const std::vector<std::string>& files, std::size_t begin, std::size_t end,
                                         std::size_t threads) const {
  const Compiled& c = *compiled_;
  // A long range is matched in pieces on a few threads, then joined in the files' order.
  constexpr std::size_t kPiece = 256;
  std::vector<std::vector<FileHits>> parts(std::max<std::size_t>(threads, 1));
  parallel::in_pieces(end - begin, kPiece, threads, [&](std::size_t piece, std::size_t from, std::size_t to) {
    hits_of_range(c, files, begin + from, begin + to, parts[piece]);
  });
  std::vector<FileHits> out = std::move(parts[0]);
  for (std::size_t k = 1; k < parts.size(); ++k)
    out.insert(out.end(), std::make_move_iterator(parts[k].begin()), std::make_move_iterator(parts[k].end()));
  return out;
}

std::vector<ProfileDetection> ProfileGlobs::evaluate(const std::vector<std::string>& files) const {
  return evaluate(files, hits(files, 0, files.size()));
}

std::vector<ProfileDetection> ProfileGlobs::evaluate(const std::vector<std::string>& files,
                                                     const std::vector<FileHits>& hits) const {
  const Compiled& c = *compiled_;
  const Gathered g = gather(c, files, hits);
  // Git lists the files in byte order: the files below a root are then found without looking at
  // the others.
  const path::FilesBelow below(files);
  // The profiles are judged here when the files are sorted (each looks at its own few files),
  // else on a few threads at once; a test variant is looked up in the files themselves, which
  // only the sorting copies.
  std::vector<ProfileDetection> out(c.profiles.size());
  const auto judge = [&](std::size_t, std::size_t begin, std::size_t end) {
    LazyFiles tracked = LazyFiles::borrowed(files);
    for (std::size_t p = begin; p < end; ++p)
      out[p] =
          evaluate_one(c, p, files, below, g.matched[p], g.marker_folders[c.marker_list[p]], g.triggering[p], tracked);
  };
  if (below.sorted()) {
    judge(0, 0, c.profiles.size());
  } else {
    parallel::in_pieces(c.profiles.size(), 4, 4, judge);
  }
  std::stable_sort(out.begin(), out.end(), [](const ProfileDetection& a, const ProfileDetection& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.name < b.name;
  });
  return out;
}

std::vector<ProfileDetection> evaluate_profiles(const std::vector<Profile>& profiles,
                                                const std::vector<std::string>& files) {
  std::vector<const Profile*> kept;  // the caller's, for as long as the call lasts
  kept.reserve(profiles.size());
  for (const auto& p : profiles) kept.push_back(&p);
  return ProfileGlobs(std::move(kept)).evaluate(files);
}

const ProfileGlobs& builtin_profile_globs() {
  // The built-in profiles are kept for the whole process: read where they are.
  static const ProfileGlobs globs([] {
    std::vector<const Profile*> sound;
    for (const auto& [name, loaded] : builtin_profiles())
      if (loaded.problems.empty()) sound.push_back(&loaded.profile);
    return sound;
  }());
  return globs;
}

std::vector<ProfileDetection> evaluate_builtin_profiles(const std::vector<std::string>& files) {
  return builtin_profile_globs().evaluate(files);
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
