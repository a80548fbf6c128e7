// Which profiles fit a repository, where and how well, from nothing but its tracked files: the
// hits of each detect glob, the roots of the stack, and whether enough markers meet in a root.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/profiles.hpp"

namespace vintrel_core::profiles {

/// The hits of one detect glob: the first three matching paths and the number of them.
struct MarkerHit {
  std::string glob;
  std::vector<std::string> files;
  std::uint64_t count = 0;
  bool operator==(const MarkerHit&) const = default;
};

/// The detection within one root ("" for the top of the repository).
struct RootGroup {
  std::string root;
  std::vector<MarkerHit> markers;
  std::uint64_t matched = 0;
  bool qualifies = false;
  // Of a qualifying root other than the top: whether the pass over the files settled which
  // test variant applies there (its `when` globs read the last name of a path only, so that a
  // file matches them within the root as from the top), that variant and the folders its
  // command runs in (`test_homes` of the profile at this root).
  bool variant_settled = false;
  std::optional<ProfileTests> variant;
  std::vector<std::optional<std::string>> homes;
  bool operator==(const RootGroup&) const = default;
};

/// The detection of one profile.
struct ProfileDetection {
  std::string name;
  std::vector<MarkerHit> markers;
  std::vector<RootGroup> roots;
  std::vector<std::string> packs;
  std::optional<std::string> command;  // the applicable variant's, when active
  // Whether the pass over the files settled which test variant applies (an active profile
  // without a root of its own), and that variant (none when none applies).
  bool variant_settled = false;
  std::optional<ProfileTests> variant;
  // With a settled variant, the folders its command runs in (`test_homes` of those files).
  std::optional<std::vector<std::optional<std::string>>> homes;
  std::uint64_t score = 0;
  bool active = false;
  bool operator==(const ProfileDetection&) const = default;
};

/// The places of the globs one file matches, in order: most files match one glob or a few,
/// kept in place without an allocation of their own.
class GlobPlaces {
 public:
  GlobPlaces() = default;
  GlobPlaces(std::initializer_list<std::size_t> places) : GlobPlaces(places.begin(), places.end()) {}
  explicit GlobPlaces(const std::vector<std::size_t>& places)
      : GlobPlaces(places.data(), places.data() + places.size()) {}
  const std::size_t* begin() const { return more_.empty() ? few_.data() : more_.data(); }
  const std::size_t* end() const { return begin() + size(); }
  std::size_t size() const { return more_.empty() ? count_ : more_.size(); }
  bool empty() const { return size() == 0; }
  bool operator==(const GlobPlaces& other) const { return std::equal(begin(), end(), other.begin(), other.end()); }

 private:
  GlobPlaces(const std::size_t* from, const std::size_t* to) {
    const auto n = static_cast<std::size_t>(to - from);
    if (n > few_.size()) {
      more_.assign(from, to);
    } else {
      std::copy(from, to, few_.begin());
      count_ = n;
    }
  }
  std::array<std::size_t, 3> few_{};
  std::size_t count_ = 0;
  std::vector<std::size_t> more_;  // all of them, when `few_` cannot hold them
};

/// The globs of its profiles that one file of a list matches (detect, root-marker and
/// test-variant globs, by their place in the set), with the file's place in the list.
struct FileHits {
  std::size_t file = 0;
  GlobPlaces globs;
  bool operator==(const FileHits&) const = default;
};

/// The globs of a set of profiles, compiled once for any number of file lists.
class ProfileGlobs {
 public:
  explicit ProfileGlobs(std::vector<Profile> profiles);
  /// The same of profiles kept elsewhere, which outlive this object.
  explicit ProfileGlobs(std::vector<const Profile*> profiles);
  /// One detection per profile over the tracked `files`, by score (highest first), then by name.
  std::vector<ProfileDetection> evaluate(const std::vector<std::string>& files) const;
  /// The same from the hits of every file of `files`, in the files' order (files that match no
  /// glob left out): `hits` of the whole list, or of its pieces one after another.
  std::vector<ProfileDetection> evaluate(const std::vector<std::string>& files,
                                         const std::vector<FileHits>& hits) const;
  /// The hits of the files [begin, end) of `files`, in their order; a long range is matched on
  /// up to `threads` threads, the calling one included.
  std::vector<FileHits> hits(const std::vector<std::string>& files, std::size_t begin, std::size_t end,
                             std::size_t threads = 4) const;

  struct Compiled;

 private:
  void compile(std::shared_ptr<Compiled> made, std::vector<const Profile*> profiles);
  std::shared_ptr<const Compiled> compiled_;
};

/// One detection per profile over the tracked `files`, by score (highest first), then by name.
std::vector<ProfileDetection> evaluate_profiles(const std::vector<Profile>& profiles,
                                                const std::vector<std::string>& files);

/// The globs of the sound built-in profiles, compiled on first use (once per process).
const ProfileGlobs& builtin_profile_globs();

/// `evaluate_profiles` over the sound built-in profiles.
std::vector<ProfileDetection> evaluate_builtin_profiles(const std::vector<std::string>& files);

/// The references the detections give: one per qualifying root, a bare name for the top.
std::vector<ProfileRef> detected_refs(const std::vector<ProfileDetection>& detections);

/// The built-in profiles without problems, in name order.
std::vector<Profile> sound_builtin_profiles();

/// A reference as the run record writes it: "{name}", or "{name}@{root}".
std::string ref_text(const ProfileRef& ref);

}  // namespace vintrel_core::profiles
