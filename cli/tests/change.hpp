// A change for end-to-end tests to run the command on: a temporary repository whose base commit
// is on main and whose head commit is on a branch of its own, the app data folder that holds
// its run folders, and the facts a run wrote.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/tests/run_binary.hpp"
#include "core/json.hpp"
#include "core/tests/support/env_var.hpp"
#include "core/tests/support/json_values.hpp"
#include "core/tests/support/temp_repo.hpp"

namespace vintrel_cli::testing {

/// Files to write: a path relative to the repository and its text.
using Files = std::vector<std::pair<std::string, std::string>>;

/// The repository and the app data folder; VINTREL_DATA_DIR names that folder while the change
/// lives.
struct Change {
  vintrel_test::TempRepo repo;
  vintrel_test::TempDir data{"vintrel-data-"};
  vintrel_test::EnvVar data_dir{"VINTREL_DATA_DIR", data.path().c_str()};
  std::string base, head;         // the commits, once made
  std::string base_ref = "main";  // the `--base` that `run` gives

  /// The run folder `name` in the app data folder.
  std::filesystem::path run_dir(const std::string& name = "run") const { return data / name; }

  /// Writes each file into the working tree.
  void write(const Files& files) {
    for (const auto& [path, text] : files) repo.write(path, text);
  }

  /// Commits the working tree as the base on main, then starts `branch` for the head: the base.
  const std::string& commit_base(const std::string& branch = "feature", const std::string& message = "base") {
    base = repo.commit(message);
    repo.git({"checkout", "-q", "-b", branch});
    return base;
  }

  /// Commits the working tree as the head: the head.
  const std::string& commit_head(const std::string& message = "feature") {
    head = repo.commit(message);
    return head;
  }

  /// `vintrel` with `words`, then `--repo` (the repository), `--base` (`base_ref`), `--run-dir`
  /// (`run`, else the run folder "run"), then `more`.
  RunResult run(std::vector<std::string> words, const std::vector<std::string>& more = {},
                const std::filesystem::path& run = {}) const {
    words.insert(words.end(), {"--repo", repo.root().string(), "--base", base_ref, "--run-dir",
                               (run.empty() ? run_dir() : run).string()});
    words.insert(words.end(), more.begin(), more.end());
    return run_vintrel(words);
  }
};

/// The `facts` array of the facts.json in the run folder `run`.
inline vintrel_core::json::Value facts_in(const std::filesystem::path& run) {
  return vintrel_test::parse_json(vintrel_test::read_file(run / "facts.json"))["facts"];
}

/// The first fact of `facts` of the kind `kind` about `subject`; null when there is none.
inline const vintrel_core::json::Value* fact_of(const vintrel_core::json::Value& facts, std::string_view kind,
                                                std::string_view subject) {
  for (const auto& f : facts)
    if (f.is_object() && f.value("kind", std::string()) == kind && f.value("subject", std::string()) == subject)
      return &f;
  return nullptr;
}

}  // namespace vintrel_cli::testing
