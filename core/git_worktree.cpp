// Linked worktrees of the repository: the check that one stands at a revision, and removal.
#include "core/git.hpp"

#include <fstream>
#include <system_error>

#include "core/git_detail.hpp"
#include "core/platform.hpp"

namespace vintrel_core::git {

namespace fs = std::filesystem;


bool Git::is_worktree_at(std::string_view revision) const {
  std::optional<std::string> head;
  if (auto* reader = reader_for("HEAD")) {
    if (auto answers = reader->ask("info", {"HEAD"}); answers && answers.value()[0].found)
      head = std::move(answers.value()[0].id);
  }
  if (!head) {
    auto out = run({"rev-parse", "HEAD"});
    if (out) head = std::string(trim(*out));
  }
  if (!head || *head != revision) return false;

  // Comparing files with the index may pass them through the clean filter their attributes
  // name, and the attributes come from the tree under review: every filter driver configured
  // anywhere is turned off for this check. A name that cannot be given back on the command line
  // leaves the answer at no.
  const auto listed = reader_ ? reader_->filter_keys() : run_to_end(folder_, filter_config_args());
  // Status 1 says that no key matched.
  if (listed.error || !listed.code || (*listed.code != 0 && *listed.code != 1)) return false;
  std::vector<std::string> drivers;
  for (const auto& key : split_nul(listed.stdout)) {
    const auto first = key.find('.');
    const auto last = key.rfind('.');
    if (first == std::string::npos || last <= first) continue;
    std::string name = key.substr(first + 1, last - first - 1);
    if (std::find(drivers.begin(), drivers.end(), name) == drivers.end())
      drivers.push_back(std::move(name));
  }
  std::vector<std::string> args;
  for (const auto& d : drivers) {
    if (d.find('=') != std::string::npos) return false;
    for (const char* setting : {".clean=", ".process=", ".required=false"}) {
      args.emplace_back("-c");
      args.push_back("filter." + d + setting);
    }
  }
  args.insert(args.end(), {"diff", "--quiet", "--no-ext-diff", "--no-textconv",
                           "--ignore-submodules=all", "HEAD", "--"});
  return run_bytes(folder_, args, "diff").ok();
}

error::ErrorResult<void> Git::worktree_remove(const fs::path& worktree) const {
  // The administrative folder is found first: git's removal deletes the link to it.
  std::optional<fs::path> admin;
  if (const auto common = common_dir()) {
    std::error_code ec;
    fs::directory_iterator it(*common / "worktrees", ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      std::ifstream in(it->path() / "gitdir", std::ios::binary);
      if (!in) continue;
      std::stringstream buf;
      buf << in.rdbuf();
      if (in.bad()) continue;
      const std::string value(trim(buf.str()));
      fs::path gitdir = !value.empty() && value[0] == '/' ? fs::path(value) : it->path() / value;
      const fs::path described = gitdir.parent_path();
      if (value.empty() || described.empty() || described == gitdir) continue;
      if (same_path(described, worktree)) {
        admin = it->path();
        break;
      }
    }
  }

  (void)run({"worktree", "remove", "--force", "--end-of-options", worktree.string()});

  std::error_code ec;
  if (fs::symlink_status(worktree, ec).type() != fs::file_type::not_found && !ec) {
    fs::remove_all(worktree, ec);
    if (ec) return io_error(ec);
  }
  if (admin) {
    ec.clear();
    if (fs::symlink_status(*admin, ec).type() != fs::file_type::not_found && !ec) {
      fs::remove_all(*admin, ec);
      if (ec) return io_error(ec);
    }
  }
  return {};
}

}  // namespace vintrel_core::git
