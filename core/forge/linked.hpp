// The open changes of another repository whose description mentions the reviewed change.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/forge/change.hpp"
#include "core/forge/cli.hpp"

namespace vintrel_core::forge {

struct LinkedChange {
  std::string label;  // "MR !n" or "PR #n"
  std::string title;
  std::optional<std::string> url;
  bool operator==(const LinkedChange&) const = default;
};

/// What one listing of another repository's open changes found.
struct LinkedChanges {
  std::vector<LinkedChange> changes;
  /// Set when the listing reached its bound: open changes past it were not looked at.
  std::optional<std::string> cut;
};

/// The open changes of `project` (on `host`, else the reviewed change's host) that mention
/// change `number` of `reviewed`, in the forge's order; or the forge tool's error text. An
/// answer that is no list of changes is an error, never an empty listing.
error::ReasonResult<LinkedChanges> linked_changes(const ForgeCli& cli, const std::filesystem::path& cwd,
                                                  const ForgeRemote& reviewed, std::uint64_t number,
                                                  const std::string& project, const std::optional<std::string>& host);

/// Whether `text` holds `url` (not followed by a digit) or "{project}{!|#}{number}" standing alone.
bool mentions_change(std::string_view text, ForgeKind kind, std::uint64_t number, std::string_view url,
                     std::string_view project);

}  // namespace vintrel_core::forge
