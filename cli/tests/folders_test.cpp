/*
 * Checks where the command line keeps its data and how it finds a repository, against real folders
 * and real git runs. One test walks the data folder's choice through changing disk and environment
 * states, so its steps build on each other and their order matters. The other finds a repository's
 * root, then feeds it to the run folder's path with a fixed data folder, so whole paths can be
 * compared.
 */
#include "cli/folders.hpp"

#include <gtest/gtest.h>

#include "core/naming.hpp"
#include "core/tests/support/env_var.hpp"
#include "core/tests/support/temp_repo.hpp"

namespace {

namespace fs = std::filesystem;
using vintrel_cli::app_data_dir;
using vintrel_test::EnvVar;

TEST(Folders, AppDataFolder) {
  vintrel_test::TempDir home;
  const fs::path support = home.path() / "Library" / "Application Support";
  const fs::path preferred = support / "fr.vintrel";
  const fs::path other = support / "fr.ravo.vintrel";
  EnvVar h("HOME", home.path().c_str());
  {
    EnvVar d("VINTREL_DATA_DIR", "/x");
    EXPECT_EQ(app_data_dir(), fs::path("/x"));
  }
  EnvVar d("VINTREL_DATA_DIR", "");
  EXPECT_EQ(app_data_dir(), preferred);  // neither exists: not created
  EXPECT_FALSE(fs::exists(support));

  fs::create_directories(support);
  // A plain file at this path is not taken for a data folder, so the preferred path is still
  // given.
  vintrel_test::write_file(other, "a file");
  EXPECT_EQ(app_data_dir(), preferred);
  fs::remove(other);
  fs::create_directories(other);
  EXPECT_EQ(app_data_dir(), other);
  // At the preferred path a plain file is enough, and it wins although the other folder still
  // exists.
  vintrel_test::write_file(preferred, "anything counts");
  EXPECT_EQ(app_data_dir(), preferred);

  EnvVar no_home("HOME", nullptr);
  EXPECT_EQ(app_data_dir(), fs::temp_directory_path() / "Library" / "Application Support" / "fr.vintrel");
}

TEST(Folders, RepositoryRootAndRunFolder) {
  vintrel_test::TempRepo repo;
  repo.write("sub/dir/a.txt", "a\n");
  const auto head = repo.commit("a");
  auto root = vintrel_cli::repo_root(repo.root() / "sub" / "dir");
  ASSERT_TRUE(root.ok()) << root.error().one_line();
  // Both sides are made canonical because the temporary folder may itself be reached through a
  // link.
  EXPECT_EQ(fs::canonical(root.value()), fs::canonical(repo.root()));

  vintrel_test::TempDir outside;
  auto none = vintrel_cli::repo_root(outside.path());
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().one_line(), "not a git repository: " + outside.path().string());
  EXPECT_EQ(vintrel_cli::repo_root(std::string_view("/no/such/folder")).error().one_line(),
            "not a git repository: /no/such/folder");

  // A repository git refuses to read is not told as no repository: git's reason is given.
  vintrel_test::TempRepo refused;
  refused.write("a.txt", "a\n");
  refused.commit("a");
  // The value is no boolean, so git finds the repository but stops on its configuration.
  vintrel_test::write_file(refused.root() / ".git" / "config", "[core]\n\tbare = maybe\n");
  const auto why = vintrel_cli::repo_root(refused.root());
  ASSERT_FALSE(why.ok());
  EXPECT_EQ(why.error().one_line().rfind("git cannot read the repository at " + refused.root().string() + ": ", 0), 0u)
      << why.error().one_line();
  EXPECT_NE(why.error().one_line().find("bad boolean config value 'maybe' for 'core.bare'"), std::string::npos)
      << why.error().one_line();

  EnvVar d("VINTREL_DATA_DIR", "/data");
  const auto key = vintrel_core::naming::repo_key(root.value());
  EXPECT_EQ(vintrel_cli::default_run_dir(root.value(), "main", "HEAD", head),
            fs::path("/data/runs") / key / "range-main..HEAD" / head);
  // The slash and the space each become a dash: "origin/feat x" gives "origin-feat-x", one folder
  // name.
  EXPECT_EQ(vintrel_cli::default_run_dir(root.value(), "origin/feat x", "HEAD", head),
            fs::path("/data/runs") / key / "range-origin-feat-x..HEAD" / head);
  // A ".." part becomes "_", so a joined name cannot climb out of "/b".
  EXPECT_EQ(vintrel_cli::join_sanitized("/b", "a/b", "..", "c d"), fs::path("/b/a-b/_/c-d"));
  EXPECT_FALSE(vintrel_cli::current_or_temp_dir().empty());
}

}  // namespace
