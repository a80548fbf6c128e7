// The file classification the skeleton relies on: the file classifier with its built-in
// patterns only (a default configuration, no zones).
#pragma once

#include <string_view>

namespace vintrel_view::skeleton {

/// "code", "tests", "docs", "generated", "lockfile", "config" or "off-scope".
std::string_view classify_category(std::string_view path);

/// Whether the built-in test patterns match `path`.
bool matches_test_patterns(std::string_view path);

}  // namespace vintrel_view::skeleton
