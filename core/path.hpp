// Paths from outside judged against a root: containment tests that follow symbolic links, so
// that reads and writes stay inside a tree, and a path as text.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vintrel_core::path {

namespace fs = std::filesystem;

/// The canonical path of `rel` under `root` when it exists and lies inside the canonical root
/// (symbolic links resolved); nothing otherwise. Never fails.
std::optional<fs::path> inside_tree(const fs::path& root, const fs::path& rel);

/// Whether `path` (which need not exist yet) lies inside `root` once links are resolved: a
/// missing tail is judged by its deepest existing folder; ".." in the missing tail gives false.
bool within(const fs::path& root, const fs::path& path);

/// The text of `path`, invalid UTF-8 replaced by U+FFFD.
std::string to_posix(const fs::path& path);

}  // namespace vintrel_core::path
