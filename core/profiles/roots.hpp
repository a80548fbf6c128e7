// Where one profile applies inside a repository: the test variant that applies, the folders its
// test command runs in, the roots of a detected stack (a folder holding a root-marker file is
// the root of one instance), and globs placed under a profile's root.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/profiles.hpp"

namespace vintrel_core::profiles {

/// The glob under `root`: unchanged without a root; "{root}/**/{glob}" for a bare file name
/// when `bare_name_anywhere`; else "{root}/{glob}".
std::string root_glob(const std::optional<std::string>& root, std::string_view glob, bool bare_name_anywhere);

/// `root_glob` of each glob, in order; an absent list gives an empty one.
std::vector<std::string> rooted_globs(const std::optional<std::vector<std::string>>& globs,
                                      const std::optional<std::string>& root, bool bare_name_anywhere);

/// A copy of the first test variant of `profile` that applies to the tracked `files`: one
/// without `when`, or one whose rooted `when` globs match a tracked file. Nothing otherwise.
std::optional<ProfileTests> tests_variant(const Profile& profile, LazyFiles& files);

/// The same for `profile` placed at `root` (none: the top), where the profile keeps it.
const ProfileTests* applying_variant(const Profile& profile, const std::optional<std::string>& root, LazyFiles& files);

/// The first test variant of `profile` that applies, where the profile keeps it: one without
/// `when`, or one for which `matched(k, variant)` (k its place among the variants) says a file
/// matches its `when`.
template <class Matched>
const ProfileTests* first_variant(const Profile& profile, const Matched& matched) {
  if (!profile.tests) return nullptr;
  const auto variants = profile.tests->variants();
  for (std::size_t k = 0; k < variants.size(); ++k) {
    if (!variants[k].when || variants[k].when->empty() || matched(k, variants[k])) return &variants[k];
  }
  return nullptr;
}

/// The folders the variant's command runs in (never empty): the profile root alone (none when
/// it has no root), or the root-marker folders that hold the files triggering the variant.
std::vector<std::optional<std::string>> test_homes(const Profile& profile, const ProfileTests& variant,
                                                   LazyFiles& files);

/// The same for `profile` placed at `root` (none: the top).
std::vector<std::optional<std::string>> test_homes(const Profile& profile, const std::optional<std::string>& root,
                                                   const ProfileTests& variant, LazyFiles& files);

/// The folders of `test_homes` from what it finds in the files: the folders under `root` (the
/// profile's) that hold a root-marker file, and the files that trigger the variant.
std::vector<std::optional<std::string>> homes_in(const std::optional<std::string>& root,
                                                 const std::set<std::string>& marker_folders,
                                                 const std::vector<std::string_view>& triggering);

/// The outermost root folders ("" for the top) of the `matched` files, each rooted at the
/// nearest folder at or above it that holds a root-marker file, in byte order.
std::vector<std::string> marker_roots(const Profile& profile, const std::vector<std::string>& files,
                                      const std::vector<std::string>& matched);

/// The marker globs of a profile: "**/{m}" for each root marker, then every marker as written.
std::vector<std::string> marker_globs(const Profile& profile);

/// The outermost roots of the `matched` files given the folders that hold a root marker: each
/// file's nearest marker folder at or above it, "" when there is none (which then stands alone).
std::vector<std::string> roots_in(const std::set<std::string>& marker_folders,
                                  const std::vector<std::string_view>& matched);

/// Appends each of `more` to `into` unless an equal text is already there (the first stays).
void append_new(std::vector<std::string>& into, const std::vector<std::string>& more);

/// The parent folder of a path: the part before its last "/", or "".
std::string parent_folder(std::string_view path);

}  // namespace vintrel_core::profiles
