// The names and stamps that runs share: a text made into one path component, the key of a
// repository under the runs folder, and the current time as the journals write it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vintrel_core::naming {

/// The current UTC time as "YYYY-MM-DDThh:mm:ss.mmmZ" (milliseconds truncated).
std::string now_iso();

/// `text` made into one path component: ASCII letters, digits, "-", "." and "_" kept, every
/// other character replaced by "-" (none right after a "-"), "-" and "." trimmed from both
/// ends, at most 100 characters, "_" when nothing is left. Never empty.
std::string sanitize(std::string_view text);

/// The key of a repository under the runs folder: "local-{}-{}" with the sanitised last
/// component of the canonical root and 12 hexadecimal digits of the SHA-256 of its path
/// (the root unchanged when it cannot be resolved).
std::string repo_key(const std::filesystem::path& root);

/// With a repository name: "{}-{}", the sanitised name and 8 hexadecimal digits of the
/// SHA-256 of the canonical root. Without one, as `repo_key(root)`.
std::string repo_key(const std::optional<std::string>& name, const std::filesystem::path& root);

}  // namespace vintrel_core::naming
