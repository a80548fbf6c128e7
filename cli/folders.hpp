// The folders the command line computes before handing work on: the app data folder shared
// with the desktop app, the default run folder of `facts`, the repository root of a folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace vintrel_cli {

/// `VINTREL_DATA_DIR` when set and not empty; else under "Library/Application Support" in the
/// home folder (the temporary folder without `HOME`), "fr.vintrel" when it exists or when
/// "fr.ravo.vintrel" is not a folder, "fr.ravo.vintrel" otherwise. Creates nothing; never fails.
std::filesystem::path app_data_dir();

/// The top folder of the git repository that contains `folder`.
/// Failure: "not a git repository: {folder as typed}", without a cause; "bare repository:
/// vintrel needs a working tree" for a repository without one.
vintrel_core::error::Result<std::filesystem::path> repo_root(const std::filesystem::path& folder);
vintrel_core::error::Result<std::filesystem::path> repo_root(std::string_view folder);
/// The same, with the top folder git printed there already (`top`).
vintrel_core::error::Result<std::filesystem::path> repo_root(
    const std::filesystem::path& folder, vintrel_core::error::ErrorResult<std::filesystem::path> top);

/// `base` joined with each of the three texts made into a path component.
std::filesystem::path join_sanitized(const std::filesystem::path& base, std::string_view first, std::string_view second,
                                     std::string_view third);

/// `<app data>/runs/<repo key>/range-<base>..<head>/<head sha>`, each part sanitised.
std::filesystem::path default_run_dir(const std::filesystem::path& root, std::string_view base_ref,
                                      std::string_view head_ref, std::string_view head_sha);

/// Nothing when `run_dir` may be used as a run folder (the reviewer's own, or yet to be made by
/// them). Failure: the refusal that names the folder on the way and why, or the system's error
/// under "cannot create {run_dir}".
vintrel_core::error::Result<void> own_run_folder(const std::filesystem::path& run_dir);

/// The current folder, or the temporary folder when it cannot be read.
std::filesystem::path current_or_temp_dir();

}  // namespace vintrel_cli
