// A review run made by a test: a git repository with two commits, a worktree of the base commit
// beside it, a run folder, and on demand the run's skeleton.json built from the real diff.
#pragma once

#include <memory>
#include <string>

#include "agent/mcp/store/run_store.hpp"
#include "core/git.hpp"
#include "core/json.hpp"
#include "core/tests/support/temp_repo.hpp"
#include "view/skeleton/skeleton.hpp"

namespace vintrel_agent::testing {

class ReviewRun {
 public:
  ReviewRun() {
    repo.write("a.txt", "one\ntwo\nthree\n");
    repo.write("old.txt", "kept across the rename\nline 2\nline 3\nline 4\n");
    repo.write(".ssh/id_rsa", "PRIVATE\n");
    repo.write("src/app.ts", "export const a = 1;\n");
    base_commit = repo.commit("base");
    repo.write("a.txt", "one\n2\nthree\nfour\n");
    repo.remove("old.txt");
    repo.write("new.txt", "kept across the rename\nline 2\nline 3\nline 4\n");
    repo.write(".ssh/id_rsa", "OTHER\n");
    repo.write("b.txt", "added\n");
    head_commit = repo.commit("head");
    repo.git({"worktree", "add", "-q", "--detach", (dir / "base").string(), base_commit});
    std::filesystem::create_directories(dir / "run");
  }

  std::filesystem::path run() const { return dir / "run"; }
  std::filesystem::path base() const { return dir / "base"; }
  std::filesystem::path head() const { return repo.root(); }

  std::shared_ptr<mcp::store::RunStore> store(bool record_reads = true) const {
    return std::make_shared<mcp::store::RunStore>(run(), base(), head(), std::nullopt, false, record_reads);
  }

  /// Writes skeleton.json from the diff of the two commits.
  vintrel_core::json::Value write_skeleton() {
    const vintrel_core::git::Git git(repo.root());
    auto diffs = git.diff({base_commit, head_commit, base_commit}, 3);
    vintrel_view::skeleton::SkeletonInput in;
    in.repo = "fixture";
    in.base = base_commit;
    in.head = head_commit;
    in.subject = "A change under review";
    in.files = diffs.value();
    auto doc = vintrel_view::skeleton::build(in);
    vintrel_test::write_file(run() / "skeleton.json", vintrel_core::json::to_pretty(doc));
    return doc;
  }

  vintrel_test::TempDir dir{"vintrel-review-run-"};
  vintrel_test::TempRepo repo;
  std::string base_commit, head_commit;
};

}  // namespace vintrel_agent::testing
