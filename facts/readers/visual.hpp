// Visual manifests: the screens a project's capture command photographed on base and head,
// read into `Screen` records; each screen added, removed or changed beyond the threshold
// becomes a `visual` fact, its screenshots checked and copied into the run's visual/ folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "facts/readers/input.hpp"

namespace vintrel_facts::readers::visual {

/// Screens read from one manifest; more are listed as unavailable.
inline constexpr std::size_t kMaxScreens = 300;
/// The largest screenshot copied.
inline constexpr std::uint64_t kMaxImageBytes = 5242880;
/// What all manifests of one pass may copy in all.
inline constexpr std::uint64_t kPassBudget = 536870912;

/// One screen of a manifest.
struct Screen {
  std::string id;
  std::optional<std::string> title;
  std::string source;  // "story", "route", "spec" or "flow"
  std::optional<std::string> base;
  std::optional<std::string> head;
  std::optional<std::string> diff;
  std::optional<double> diff_ratio;  // "diffRatio"
  std::optional<std::vector<std::string>> paths;
  bool operator==(const Screen&) const = default;
};

/// The screens of a manifest. Failure: "not JSON: {}", "does not match
/// visual-manifest.schema.json: {}".
vintrel_core::error::ErrorResult<std::vector<Screen>> parse_manifest(std::string_view text);

/// A file-name-safe name for a screen: its id lower-cased, runs of other characters than
/// ASCII letters and digits made one "-", at most 60 characters ("screen" when nothing is
/// left), then "-" and 8 hex digits of the id's SHA-256.
std::string screen_stem(std::string_view id);

/// What copying the images of one screen needs.
struct CopyContext {
  std::optional<std::string> visual_dir;  // the run's visual/ folder; absent outside a run
  std::vector<std::string>* errors = nullptr;
  std::uint64_t* budget = nullptr;
  std::string root;      // the tree the manifest was produced in
  std::string base_dir;  // the folder the manifest's image paths start from
  std::string stem;
};

/// Copies the image `image` ("base", "head" or "diff" by `label`) into the run's visual/
/// folder when it is a png, jpg or webp regular file inside the tree, at most 5 MiB: the JSON
/// text "visual/<file name>", else null with one text added to the screen's errors.
Value copy_screenshot(const CopyContext& ctx, const std::optional<std::string>& image, std::string_view label);

/// The facts of one manifest: the too-many-screens note, then one fact per screen that is
/// added, removed or changed beyond the threshold (or has no screenshot at all).
std::vector<FactDraft> facts(const std::vector<Screen>& screens, const std::string& manifest_path,
                             const ReaderContext& ctx, std::uint64_t& budget);

}  // namespace vintrel_facts::readers::visual
