#include "core/profiles/roots.hpp"

#include <algorithm>
#include <set>
#include <span>

#include "core/glob.hpp"
#include "core/parallel.hpp"

namespace vintrel_core::profiles {

using glob::Matcher;

namespace {

bool is_bare_name(std::string_view glob) {
  return !glob.empty() && glob.find_first_of("/*?[]{}") == std::string_view::npos;
}

bool has_items(const std::optional<std::vector<std::string>>& list) { return list && !list->empty(); }

// The tracked files a profile's rebased globs can match: all of them without a root, else the
// files under "{root}/" (a range of the sorted list).
std::span<const std::string> candidates(const std::optional<std::string>& root, LazyFiles& files) {
  if (!root) return files.get();
  const auto& all = files.sorted();
  const std::string prefix = *root + "/";
  const auto lo = std::lower_bound(all.begin(), all.end(), prefix);
  auto hi = lo;
  while (hi != all.end() && hi->compare(0, prefix.size(), prefix) == 0) ++hi;
  return {lo, hi};
}

// A profile's globs rebased at its root, and the part of a file under the root they read.
struct Rebased {
  Matcher matcher;
  std::size_t skip = 0;  // the root and its "/"
  bool matches(std::string_view file) const { return matcher.matches(file.substr(skip)); }
};

// `globs` rebased at `root` as `rooted_globs` rebases them (no bare name anywhere), for the files
// under the root. A root of plain characters is read off the file instead, and the globs as
// written are shared by every root: "{root}/{glob}" matches "{root}/{rest}" where the glob
// matches the rest.
Rebased rebased(const std::optional<std::vector<std::string>>& globs, const std::optional<std::string>& root) {
  if (globs) {
    const bool plain = !root || glob::is_plain_folder(*root);
    const bool relative =
        std::all_of(globs->begin(), globs->end(), [](const std::string& g) { return !g.empty() && g.front() != '/'; });
    if (plain && (relative || !root))
      if (const Matcher* shared = glob::shared_matcher(*globs)) return Rebased{*shared, root ? root->size() + 1 : 0};
  }
  return Rebased{Matcher::lenient(rooted_globs(globs, root, false)), 0};
}

// The matcher of a profile's marker globs.
Matcher markers_of(const Profile& profile) {
  const auto globs = marker_globs(profile);
  if (const Matcher* shared = glob::shared_matcher(globs)) return *shared;
  return Matcher::lenient(globs);
}

}  // namespace

void append_new(std::vector<std::string>& into, const std::vector<std::string>& more) {
  for (const auto& m : more)
    if (std::find(into.begin(), into.end(), m) == into.end()) into.push_back(m);
}

std::string parent_folder(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

std::string root_glob(const std::optional<std::string>& root, std::string_view glob, bool bare_name_anywhere) {
  if (!root || root->empty()) return std::string(glob);
  if (bare_name_anywhere && is_bare_name(glob)) return *root + "/**/" + std::string(glob);
  return *root + "/" + std::string(glob);
}

std::vector<std::string> rooted_globs(const std::optional<std::vector<std::string>>& globs,
                                      const std::optional<std::string>& root, bool bare_name_anywhere) {
  std::vector<std::string> out;
  if (!globs) return out;
  out.reserve(globs->size());
  for (const auto& g : *globs) out.push_back(root_glob(root, g, bare_name_anywhere));
  return out;
}

std::optional<ProfileTests> tests_variant(const Profile& profile, LazyFiles& files) {
  if (const ProfileTests* v = applying_variant(profile, profile.effective_root(), files)) return *v;
  return std::nullopt;
}

const ProfileTests* applying_variant(const Profile& profile, const std::optional<std::string>& root, LazyFiles& files) {
  return first_variant(profile, [&](std::size_t, const ProfileTests& variant) {
    const Rebased when = rebased(variant.when, root);
    if (files.get().empty() || when.matcher.empty()) return false;
    for (const auto& f : candidates(root, files))
      if (when.matches(f)) return true;
    return false;
  });
}

std::vector<std::optional<std::string>> test_homes(const Profile& profile, const ProfileTests& variant,
                                                   LazyFiles& files) {
  return test_homes(profile, profile.effective_root(), variant, files);
}

std::vector<std::optional<std::string>> test_homes(const Profile& profile, const std::optional<std::string>& root,
                                                   const ProfileTests& variant, LazyFiles& files) {
  const std::vector<std::optional<std::string>> at_root{root};
  if (!has_items(profile.root_markers) || !has_items(variant.when)) return at_root;
  const Rebased trigger = rebased(variant.when, root);
  const Matcher markers = markers_of(profile);
  const auto tracked = candidates(root, files);
  // Each file is matched against both once, on a few threads: a tree has many.
  constexpr char kMarker = 1, kTrigger = 2;
  std::vector<char> hits(tracked.size(), 0);
  parallel::in_pieces(tracked.size(), 512, 4, [&](std::size_t, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i)
      hits[i] = static_cast<char>((markers.matches(tracked[i]) ? kMarker : 0) |
                                  (!trigger.matcher.empty() && trigger.matches(tracked[i]) ? kTrigger : 0));
  });
  std::set<std::string> marker_folders;
  for (std::size_t i = 0; i < tracked.size(); ++i)
    if (hits[i] & kMarker) marker_folders.insert(parent_folder(tracked[i]));
  if (files.get().empty() || trigger.matcher.empty()) return at_root;
  std::vector<std::string_view> triggering;
  for (std::size_t i = 0; i < tracked.size(); ++i)
    if (hits[i] & kTrigger) triggering.emplace_back(tracked[i]);
  return homes_in(root, marker_folders, triggering);
}

std::vector<std::optional<std::string>> homes_in(const std::optional<std::string>& root,
                                                 const std::set<std::string>& marker_folders,
                                                 const std::vector<std::string_view>& triggering) {
  const std::vector<std::optional<std::string>> at_root{root};
  const std::string root_str = root.value_or(std::string());
  std::set<std::string> homes;
  for (const std::string_view file : triggering) {
    std::string folder = parent_folder(file);
    for (;;) {
      if (folder == root_str) {
        homes.insert(root_str);
        break;
      }
      if (marker_folders.count(folder)) {
        homes.insert(folder);
        break;
      }
      if (folder.empty()) {
        homes.insert(marker_folders.count("") ? std::string() : root_str);
        break;
      }
      folder = parent_folder(folder);
    }
  }
  if (homes.empty() || homes.count(root_str)) return at_root;
  std::vector<std::optional<std::string>> out;
  for (const auto& h : homes) out.emplace_back(h);
  return out;
}

std::vector<std::string> marker_globs(const Profile& profile) {
  std::vector<std::string> globs;
  if (profile.root_markers) {
    for (const auto& m : *profile.root_markers) globs.push_back("**/" + m);
    for (const auto& m : *profile.root_markers) globs.push_back(m);
  }
  return globs;
}

std::vector<std::string> roots_in(const std::set<std::string>& marker_folders,
                                  const std::vector<std::string_view>& matched) {
  // The marker folders as the set holds them, in order, looked up by halves: one allocation,
  // where a hashed copy made a node for each of a monorepo's hundreds of folders, for every
  // profile with markers.
  const std::vector<std::string_view> sorted(marker_folders.begin(), marker_folders.end());
  const auto is_marker = [&sorted](std::string_view folder) {
    return std::binary_search(sorted.begin(), sorted.end(), folder);
  };
  // The folders from the top ("") down to the last file's, each with the nearest marker folder
  // at or above it (none: there is none up to the top). The next file's folder keeps those of
  // them above it: a folder is looked at once for the files below it that follow one another.
  struct Step {
    std::string_view folder;
    std::optional<std::string_view> nearest;
  };
  std::vector<Step> steps(1);
  if (is_marker(std::string_view())) steps[0].nearest = std::string_view();
  std::vector<std::string_view> found;  // each root, once for the files after one another there
  // A file in the folder of the file before it has the same root.
  std::optional<std::string_view> before;
  for (const std::string_view f : matched) {
    const auto slash = f.rfind('/');
    const std::string_view here = slash == std::string_view::npos ? std::string_view() : f.substr(0, slash);
    if (before && *before == here) continue;
    before = here;
    while (steps.size() > 1) {
      const std::string_view last = steps.back().folder;
      if (here.starts_with(last) && (here.size() == last.size() || here[last.size()] == '/')) break;
      steps.pop_back();
    }
    while (steps.back().folder.size() < here.size()) {
      const std::string_view last = steps.back().folder;
      // The next folder down ends at the next "/" past this one's end (past the first
      // character from the top, where a "/" would leave an empty name).
      const auto end = here.find('/', last.size() + 1);
      const std::string_view next = here.substr(0, end == std::string_view::npos ? here.size() : end);
      const auto nearest = is_marker(next) ? std::optional<std::string_view>(next) : steps.back().nearest;
      steps.push_back({next, nearest});
    }
    const auto& root = steps.back().nearest;
    // No other root counts when a file has none, or has the top for its root.
    if (!root || root->empty()) return {std::string()};
    if (found.empty() || found.back() != *root) found.push_back(*root);
  }
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  // A root lies inside another when one of its parent folders is a root too.
  std::vector<std::string> out;
  for (const auto r : found) {
    bool nested = false;
    for (auto slash = r.rfind('/'); slash != std::string_view::npos && slash > 0 && !nested;
         slash = r.rfind('/', slash - 1))
      nested = std::binary_search(found.begin(), found.end(), r.substr(0, slash));
    if (!nested) out.emplace_back(r);
  }
  return out;
}

std::vector<std::string> marker_roots(const Profile& profile, const std::vector<std::string>& files,
                                      const std::vector<std::string>& matched) {
  if (!has_items(profile.root_markers)) {
    if (matched.empty()) return {};
    return {std::string()};
  }
  const Matcher markers = markers_of(profile);
  std::set<std::string> marker_folders;
  for (const auto& f : files)
    if (markers.matches(f)) marker_folders.insert(parent_folder(f));
  return roots_in(marker_folders, std::vector<std::string_view>(matched.begin(), matched.end()));
}

}  // namespace vintrel_core::profiles
