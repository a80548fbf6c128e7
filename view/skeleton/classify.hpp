// The file classification the skeleton relies on: the file classifier with its built-in
// patterns only (a default configuration, no zones).
#pragma once

#include <optional>
#include <string_view>

namespace vintrel_view::skeleton {

/// "code", "tests", "docs", "generated", "lockfile", "config" or "off-scope"; of a changed file
/// moved or copied from `former`, with its former path (`Classifier::category_of_change`).
std::string_view classify_category(std::string_view path, std::optional<std::string_view> former = std::nullopt);

/// Whether the built-in test patterns match `path`.
bool matches_test_patterns(std::string_view path);

}  // namespace vintrel_view::skeleton
