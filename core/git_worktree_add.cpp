// Adding a detached worktree of a revision (the temporary trees of base some collectors read).
#include "core/git.hpp"

namespace vintrel_core::git {

error::ErrorResult<void> Git::worktree_add(const std::filesystem::path& worktree,
                                           std::string_view revision) const {
  VINTREL_TRY(auto out, run({"worktree", "add", "--detach", "--quiet", "--end-of-options",
                             worktree.string(), std::string(revision)}));
  (void)out;
  return {};
}

}  // namespace vintrel_core::git
