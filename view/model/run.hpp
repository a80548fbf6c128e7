// The run header of a view (repository, commits, branches, forge link, harness progress) and
// the nature of the change (profiles and topic tags).
#pragma once

#include "view/model/common.hpp"

namespace vintrel_view::model {

/// The merge request's link on the forge.
struct Forge {
  std::string label;
  std::optional<std::string> url;
  bool operator==(const Forge&) const = default;
  static const records::Codec& describe();
};

/// Progress of the review harness; every member optional.
struct Harness {
  std::optional<std::int64_t> done;
  std::optional<std::int64_t> total;
  std::optional<std::string> duration;
  bool operator==(const Harness&) const = default;
  static const records::Codec& describe();
};

/// The identity of the review run.
struct Run {
  std::string repo;
  std::string base;
  std::string head;
  std::optional<std::string> branch;
  std::optional<std::string> target;
  std::optional<Forge> forge;
  std::optional<std::string> author;
  std::optional<std::string> transcript;
  std::optional<Harness> harness;
  bool operator==(const Run&) const = default;
  static const records::Codec& describe();
};

/// Active profiles and free topic tags; informative only.
struct Nature {
  std::optional<std::vector<std::string>> profiles;
  std::optional<std::vector<std::string>> tags;
  bool operator==(const Nature&) const = default;
  static const records::Codec& describe();
};

}  // namespace vintrel_view::model
