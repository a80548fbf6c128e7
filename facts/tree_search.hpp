// The search of report files in a tree: the files that glob patterns name or match, walked
// without following links. Collectors, providers and test reports look for reports with it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vintrel_facts::tree_search {

/// The files under `root` that the patterns name or match, relative to `root`, in byte order,
/// each once. Links are not followed; ".git" and "node_modules" are not entered. Never fails.
std::vector<std::string> walk_globs(const std::filesystem::path& root, const std::vector<std::string>& patterns);

/// The same, with `root_files` (as `tree_files(root)` lists them) taken for the patterns looked
/// for from the root itself instead of walking it again; none walks.
std::vector<std::string> walk_globs(const std::filesystem::path& root, const std::vector<std::string>& patterns,
                                    const std::vector<std::string>* root_files);

/// Every file `walk_globs` finds under `root` for a pattern with no leading folder, relative to
/// `root`, in byte order. Never fails.
std::vector<std::string> tree_files(const std::filesystem::path& root);

/// Whether the file's modification time (links followed, with its fraction of a second) is
/// earlier than `time` (seconds since 1970): a report written before the commit it would
/// describe, or before the test run that should have written it. False when it cannot be read.
bool older_than(const std::filesystem::path& file, double time);

/// Whether one of `patterns` is looked for from the root itself (a wildcard pattern with no
/// leading folder).
bool walks_root(const std::vector<std::string>& patterns);

}  // namespace vintrel_facts::tree_search
