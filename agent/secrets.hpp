// Which repository paths look like credentials: judged from the path text alone (lower-cased,
// either separator), never by opening the file.
#pragma once

#include <string_view>

namespace vintrel_agent::secrets {

/// True when `path` lies in a credentials folder (".git", ".ssh", ".aws", ".kube", ".gnupg",
/// ".docker", ".config/gh", ".config/glab-cli") or its file name is a usual secret file
/// (".env" and its variants but the examples, key stores, private keys, token files).
bool is_secret_path(std::string_view path);

}  // namespace vintrel_agent::secrets
