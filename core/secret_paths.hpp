// Which repository paths look like credentials: judged from the path text alone (lower-cased,
// either separator), never by opening the file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vintrel_core::secret_paths {

/// True when `path` lies in a credentials folder (".git", ".ssh", ".aws", ".kube", ".gnupg",
/// ".docker", ".config/gh", ".config/glab-cli") or its file name is a usual secret file
/// (".env" and its variants but the examples, key stores, private keys, token files).
bool is_secret_path(std::string_view path);

/// The entries below the folder `root` whose paths there are secret by `is_secret_path`, relative
/// to it, in the order of a depth-first walk: a folder that is (".ssh", "deploy/.aws") is listed,
/// not what it holds. Git folders (".git") are neither listed nor entered; links are listed, never
/// followed. Empty when `root` cannot be read.
std::vector<std::string> secret_entries(const std::filesystem::path& root);

/// What the working tree at `root` holds beside the files of its commit (`tracked`, their paths
/// there) that looks like a secret: the entries of `secret_entries` that are not tracked, those
/// of a folder that holds tracked files taken one by one. Absolute paths.
std::vector<std::filesystem::path> kept_beside(const std::filesystem::path& root,
                                               const std::vector<std::string>& tracked);

}  // namespace vintrel_core::secret_paths
