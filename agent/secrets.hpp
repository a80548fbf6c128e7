// Paths that usually hold credentials, judged from the repository-relative path alone.
#pragma once

#include <string_view>

namespace vintrel_agent::secrets {

/// Whether `path` (separators "/" or "\", compared lower-cased) looks like a secret file.
bool is_secret_path(std::string_view path);

}  // namespace vintrel_agent::secrets
