// Embedded files: the contents of schemas/, profiles/ and docs/, compiled into the program.
// Lookups never fail loudly: an unknown path is simply absent.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vintrel_core::resources {

/// The contents of the embedded file at `path` (relative to the project root, e.g.
/// "schemas/fact.schema.json"), or nothing when no such file is embedded.
std::optional<std::string_view> find(std::string_view path);

/// The paths of every embedded file whose path starts with `prefix`, sorted.
std::vector<std::string> list(std::string_view prefix = "");

namespace detail {
struct Entry {
  const char* path;
  std::string_view data;
};
extern const Entry entries[];
extern const std::size_t entry_count;
}  // namespace detail

}  // namespace vintrel_core::resources
