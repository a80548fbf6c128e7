#include "cli/folders.hpp"

#include <cstdlib>
#include <system_error>
#include <vector>

#include "core/git.hpp"
#include "core/naming.hpp"
#include "core/platform.hpp"
#include "core/run.hpp"
#include "core/text.hpp"

namespace vintrel_cli {

namespace fs = std::filesystem;

fs::path app_data_dir() {
  if (const char* v = std::getenv("VINTREL_DATA_DIR"); v && *v) return fs::path(v);
  namespace platform = vintrel_core::platform;
  const fs::path home = platform::home_dir().value_or(platform::temp_dir());
  const fs::path support = home / "Library" / "Application Support";
  const fs::path preferred = support / "fr.vintrel";
  const fs::path other = support / "fr.ravo.vintrel";
  std::error_code ec;
  if (fs::exists(fs::symlink_status(preferred, ec))) return preferred;
  if (fs::is_directory(other, ec)) return other;
  return preferred;
}

namespace {

// What tells the user that the repository the environment names is not read: GIT_DIR and
// GIT_WORK_TREE are never passed to git, so that the folder alone says which repository is
// reviewed. Empty when neither is set.
std::string unfollowed_variables() {
  std::vector<std::string> set;
  for (const char* name : {"GIT_DIR", "GIT_WORK_TREE"})
    if (const char* v = std::getenv(name); v && *v) set.emplace_back(name);
  if (set.empty()) return {};
  const std::string names = set.size() == 1 ? set[0] : set[0] + " and " + set[1];
  return " (" + names + " of the environment " + (set.size() == 1 ? "is" : "are") +
         " not followed: name the repository with --repo)";
}

}  // namespace

vintrel_core::error::Result<fs::path> repo_root(const fs::path& folder) {
  return repo_root(folder, vintrel_core::git::Git(folder).toplevel());
}

vintrel_core::error::Result<fs::path> repo_root(const fs::path& folder,
                                                vintrel_core::error::ErrorResult<fs::path> top) {
  // The folder's bytes as git gives them: a name that is not UTF-8 still names the folder.
  if (!top) {
    // A bare repository has commits but no working tree for the review to read.
    const auto bare = vintrel_core::git::Git(folder).run({"rev-parse", "--is-bare-repository"});
    if (bare && bare.value().rfind("true", 0) == 0)
      return vintrel_core::error::Failure("bare repository: vintrel needs a working tree");
    const std::string typed = vintrel_core::text::to_utf8_lossy(folder.native());
    // git's own refusal of a folder that holds a repository is told as git gives it: one owned
    // by another user ("detected dubious ownership"), a setting git cannot read.
    std::error_code ec;
    const std::string cause = top.error().text();
    if (fs::is_directory(folder, ec) && cause.find("not a git repository") == std::string::npos)
      return vintrel_core::error::Failure("git cannot read the repository at " + typed + ": " + cause);
    return vintrel_core::error::Failure("not a git repository: " + typed + unfollowed_variables());
  }
  return std::move(top).value();
}

vintrel_core::error::Result<fs::path> repo_root(std::string_view folder) {
  return repo_root(fs::path(std::string(folder)));
}

fs::path join_sanitized(const fs::path& base, std::string_view first, std::string_view second, std::string_view third) {
  using vintrel_core::naming::sanitize;
  return base / sanitize(first) / sanitize(second) / sanitize(third);
}

fs::path default_run_dir(const fs::path& root, std::string_view base_ref, std::string_view head_ref,
                         std::string_view head_sha) {
  const std::string key = vintrel_core::naming::repo_key(root);
  const std::string range =
      vintrel_core::naming::sanitize("range-" + std::string(base_ref) + ".." + std::string(head_ref));
  return join_sanitized(app_data_dir() / "runs", key, range, head_sha);
}

fs::path current_or_temp_dir() {
  std::error_code ec;
  auto cwd = fs::current_path(ec);
  return ec ? vintrel_core::platform::temp_dir() : cwd;
}

vintrel_core::error::Result<void> own_run_folder(const fs::path& run_dir) {
  auto own = vintrel_core::run::RunPaths(run_dir).check_own();
  if (own) return {};
  // What the system refuses on the way is said with the folder the user gave.
  if (own.error().kind() == vintrel_core::error::Error::Kind::Io)
    return vintrel_core::error::Failure(own.error()).context("cannot create " + run_dir.string());
  return vintrel_core::error::Failure(own.error());
}

}  // namespace vintrel_cli
