// The blobs a repository lacks (a copy made without its largest files, say), found before a
// checkout that would fail on them at its end, and the checkout of every other file.
#include <unordered_set>

#include "core/git/detail.hpp"
#include "core/git/reason.hpp"
#include "core/git/worktree.hpp"

namespace vintrel_core::git::detail {

namespace {

// update-index is given this many paths at a time.
constexpr std::size_t kPathsPerRun = 512;

}  // namespace

error::ErrorResult<std::vector<std::string>> lacking_blobs(const fs::path& folder, std::string_view revision) {
  const std::string rev(revision);
  // Stops at the first object lacking: a whole repository costs one walk of the revision's
  // trees, and what a partial clone's remote promises is fetched by the checkout.
  const auto walked = run_to_end(folder, {"rev-list", "--objects", "--no-walk", "--missing=allow-promisor", "--quiet",
                                          "--end-of-options", rev, "--"});
  if (!answered(walked)) return Error::tool(failure_reason(walked, "git rev-list"));
  if (walked.code == 0) return std::vector<std::string>{};
  const auto listed =
      run_to_end(folder, {"rev-list", "--objects", "--no-walk", "--missing=print", "--end-of-options", rev, "--"});
  if (listed.error || listed.code != 0) return Error::tool(failure_reason(listed, "git rev-list"));
  std::unordered_set<std::string> lacking;
  std::string_view rest = listed.stdout;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (!line.empty() && line.front() == '?') lacking.emplace(line.substr(1));
  }
  // Something else stopped the first walk: git's own reason says what.
  if (lacking.empty()) return Error::tool(failure_reason(walked, "git rev-list"));
  const auto tree = run_to_end(folder, {"ls-tree", "-r", "-z", "--full-tree", "--end-of-options", rev});
  if (tree.error || tree.code != 0) return Error::tool(failure_reason(tree, "git ls-tree"));
  std::vector<std::string> paths;
  std::unordered_set<std::string> named;
  for (const auto& entry : split_nul(tree.stdout)) {
    // "<mode> <type> <id>\t<path>"
    const auto tab = entry.find('\t');
    const auto space = entry.rfind(' ', tab);
    if (tab == std::string::npos || space == std::string::npos) continue;
    const std::string id = entry.substr(space + 1, tab - space - 1);
    if (entry.compare(space - 5, 5, " blob") != 0 || !lacking.count(id)) continue;
    paths.push_back(entry.substr(tab + 1));
    named.insert(id);
  }
  for (const auto& id : lacking)
    if (!named.count(id))
      return Error::tool("git rev-list: the repository lacks the object " + id + " of " + rev +
                         ", which no checkout can do without");
  return paths;
}

error::ErrorResult<void> check_out_all_but(const fs::path& worktree, const std::vector<std::string>& left_out) {
  VINTREL_TRY(auto read, run_hardened(worktree, {"read-tree", "HEAD"}));
  (void)read;
  // The files left out are kept by the index as a sparse checkout keeps those it leaves out.
  for (std::size_t at = 0; at < left_out.size(); at += kPathsPerRun) {
    std::vector<std::string> args = {"update-index", "--skip-worktree", "--"};
    const auto end = std::min(left_out.size(), at + kPathsPerRun);
    args.insert(args.end(), left_out.begin() + static_cast<std::ptrdiff_t>(at),
                left_out.begin() + static_cast<std::ptrdiff_t>(end));
    VINTREL_TRY(auto marked, run_hardened(worktree, args));
    (void)marked;
  }
  VINTREL_TRY(auto written, run_hardened(worktree, {"checkout-index", "--all", "--force", "-u", "--quiet"}));
  (void)written;
  return {};
}

}  // namespace vintrel_core::git::detail
