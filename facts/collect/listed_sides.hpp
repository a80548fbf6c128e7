// The files of both sides of a change as the git work lists them, with the built-in profiles
// detected in each and the configurations those make, handed between its steps.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/classify.hpp"
#include "core/config.hpp"
#include "core/error.hpp"
#include "core/git.hpp"
#include "core/profiles/detect.hpp"
#include "core/tuning.hpp"
#include "facts/ahead.hpp"
#include "facts/changes.hpp"
#include "facts/context/context.hpp"
#include "facts/context/side_reads.hpp"

namespace vintrel_facts::collect::detail {

// The rename threshold of the move collector when its options set none.
constexpr std::uint32_t kDefaultRenameThreshold = 30;

using vintrel_core::profiles::FileHits;

// The names git lists at head, byte for byte, and the hits of the built-in profiles' globs on
// them as collectors name them (none without built-in profiles), shared by the sides. The names
// view what they were read from, held here.
struct HeadNames {
  std::vector<std::string_view> raw;
  std::vector<FileHits> hits;
  std::shared_ptr<const void> read;              // the index read, when they come from it
  std::vector<std::vector<std::string>> listed;  // the names git listed, or that came in
};
// None when git could not list them.
using RawNames = std::shared_ptr<const HeadNames>;
// Whether they are worth freeing once they have served, on a thread that may have to start for
// it: fewer stay with the rest of the run's work.
inline bool many_names(const RawNames& names) { return names && vintrel_core::tuning::large(names->raw.size()); }
// The ids of the changed files' contents as the listing of the change gives them (none when
// the change could not be listed).
using ListedBlobs = std::optional<std::vector<changes::ListedBlob>>;

// The classifier of a detected configuration, compiled beside the rest.
using EarlyClassifier = std::shared_ptr<Ahead<vintrel_core::classify::Classifier>>;

// The files of one revision, and the built-in profiles detected in them (when there are any).
struct ListedSide {
  vintrel_core::error::ErrorResult<std::vector<std::string>> files;
  std::optional<std::vector<vintrel_core::profiles::ProfileDetection>> detections;
  // The configuration those detections make, worked out beside the rest: most runs take it,
  // the judging configuration from base's and the working one from head's.
  std::optional<std::optional<vintrel_core::model::Config>> detected;
  // The classifier of `detected` (its zones aside), compiled beside the rest.
  EarlyClassifier classifier;
  // Whether the side has head's files, `files` then left empty (base's side only).
  bool as_head = false;
};

// What the detection found at head, for base when both sides have the same files (none when
// the files at head could not be listed).
struct HeadFound {
  std::optional<std::vector<vintrel_core::profiles::ProfileDetection>> detections;
  std::optional<std::optional<vintrel_core::model::Config>> detected;
  EarlyClassifier classifier;  // of `detected`, when there is one
  // Whether `detected` looks for its tests' reports through the whole working tree (kept when
  // base takes the rest).
  bool walks_for_reports = false;
};
// Base's side, its only reader, takes what it holds when both sides have the same files.
using HeadDetected = std::shared_ptr<HeadFound>;

// Whether a run that runs no tests, judged by `judging`, looks for its tests' reports through
// the whole working tree (a pattern of them with no leading folder).
bool walks_for_reports(const vintrel_core::model::Config& judging);

// On a large change (`changed` files) the listings, the texts of the changed files, then the
// facts are made and freed on threads of their own: what is freed from then on goes back to
// the system at once, and the threads that wait for work give back what others freed of their
// memory, so that they do not add up. A small change keeps the allocator's delay,
// which costs less.
void release_if_large(std::size_t changed);

}  // namespace vintrel_facts::collect::detail
