// The merge request's forge discussions that the desktop app caches in "discussions.json"
// ("vintrel-discussions/1"). Read whole on every call; another format version reads as none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/review/draft.hpp"
#include "core/review/run.hpp"

namespace vintrel_core::review {

struct DiscussionNote {
  std::string author;
  std::string initials;
  std::string body;
  std::string at;
  bool is_author = false;  // "isAuthor"
  static const records::Codec& describe();
};

struct Discussion {
  std::string id;
  std::string short_id;  // "short"
  std::optional<std::string> path;
  std::optional<std::uint32_t> line;
  Side side = Side::Head;
  bool resolved = false;
  bool resolvable = false;
  std::string url;
  std::vector<DiscussionNote> notes;
  static const records::Codec& describe();
};

struct DiscussionsFile {
  std::string format;
  std::string fetched_at;  // "fetchedAt"
  std::vector<Discussion> discussions;
  static const records::Codec& describe();
};

/// `<run>/discussions.json`: nothing when missing or of another format. Failure: `Core` with
/// "cannot read {}: {}" or "{}: invalid JSON: {}".
Result<std::optional<DiscussionsFile>> read_cache(const fs::path& run);

}  // namespace vintrel_core::review
