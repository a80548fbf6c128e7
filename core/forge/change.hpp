// Change references and forge projects: the web path and short label of a change on each
// forge, the parsing of a change reference typed by the reviewer and of a git remote URL, the
// detection of a repository's forge, and the forge entry of a run header.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/forge/kind.hpp"
#include "core/json.hpp"

namespace vintrel_core::git {
class Git;
}

namespace vintrel_core::forge {

/// "gitlab" or "github".
std::string_view name_of(ForgeKind kind);
/// "/-/merge_requests/{n}" or "/pull/{n}".
std::string change_path(ForgeKind kind, std::uint64_t number);
/// "!{n}" or "#{n}".
std::string label(ForgeKind kind, std::uint64_t number);
/// "MR" or "PR".
std::string_view word(ForgeKind kind);

/// A change given by its web address.
struct ChangeUrl {
  std::string host;  // as written, port included
  std::string path;  // the project path
  ForgeKind kind = ForgeKind::Gitlab;
  std::uint64_t number = 0;
  bool operator==(const ChangeUrl&) const = default;
};
/// A change given by its number alone ("!185", "#12", "12").
struct ChangeNumber {
  std::uint64_t number = 0;
  bool operator==(const ChangeNumber&) const = default;
};
using ChangeSpec = std::variant<ChangeUrl, ChangeNumber>;

/// A merge-request or pull-request URL, or a bare number after any "!" and "#"; nothing when
/// the text is neither.
std::optional<ChangeSpec> parse_change(std::string_view reference);

/// The host (no user, no port) and project path of a remote URL, scheme or scp-like form;
/// nothing for a local path, a file URL or a text without both parts.
std::optional<std::pair<std::string, std::string>> parse_remote(std::string_view url);

/// The forge project of a repository.
struct ForgeRemote {
  std::string host;
  std::string path;
  ForgeKind kind = ForgeKind::Gitlab;
  bool operator==(const ForgeRemote&) const = default;
};

/// The project of the first remote that has a URL ("origin" first), with the kind its host or
/// the repository's marker files (".gitlab-ci.yml", ".github") tell; GitLab when nothing does.
std::optional<ForgeRemote> detect(const git::Git& git);

/// The forge entry of a run.
struct ForgeLink {
  ForgeKind name = ForgeKind::Gitlab;
  std::string label;
  std::optional<std::string> url;
  bool operator==(const ForgeLink&) const = default;
};
/// {"name", "label", "url"}, "url" null when absent.
json::Value to_json(const ForgeLink& link);

/// The link of change `number`: the configured kind, else the detected one (none without
/// either); a URL only when a remote was detected with the chosen kind.
std::optional<ForgeLink> forge_link(std::uint64_t number, std::optional<ForgeKind> configured,
                                    const std::optional<ForgeRemote>& remote);

}  // namespace vintrel_core::forge
