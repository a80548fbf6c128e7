#include "core/platform.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

#include "core/tests/support/env_var.hpp"
#include "core/tests/support/temp_repo.hpp"

namespace platform = vintrel_core::platform;

TEST(Platform, HomeDirFromHomeOnly) {
  vintrel_test::EnvVar home("HOME", "");
  EXPECT_FALSE(platform::home_dir().has_value());
  ::unsetenv("HOME");
  EXPECT_FALSE(platform::home_dir().has_value());
  ::setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(platform::home_dir(), std::filesystem::path("/home/someone"));
}

TEST(Platform, WellKnownDirsInOrder) {
  const std::vector<std::filesystem::path> expected = {"/opt/homebrew/bin", "/usr/local/bin",
                                                       "/usr/bin", "/bin"};
  EXPECT_EQ(platform::well_known_dirs(), expected);
}

TEST(Platform, RealPath) {
  vintrel_test::TempDir dir;
  vintrel_test::write_file(dir / "a/f", "x");
  std::filesystem::create_symlink(dir / "a", dir / "l");
  auto r = platform::real_path(dir / "l/../a/./f");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, std::filesystem::canonical(dir / "a/f"));
  auto missing = platform::real_path(dir / "missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, ENOENT);
}

#if !defined(__APPLE__)
TEST(Platform, NoLauncherOffMacOs) {
  auto l = platform::app_launcher();
  ASSERT_FALSE(l.ok());
  EXPECT_NE(l.error().one_line().find("no application launcher"), std::string::npos);
}
#endif

TEST(Platform, TempDirFallsBackToTmp) {
  vintrel_test::TempDir dir;
  {
    vintrel_test::EnvVar tmp("TMPDIR", dir.path().c_str());
    EXPECT_EQ(platform::temp_dir(), dir.path());
  }
  vintrel_test::EnvVar tmp("TMPDIR", (dir / "missing").c_str());
  EXPECT_EQ(platform::temp_dir(), std::filesystem::path("/tmp"));
}

TEST(Platform, RealPathOrSame) {
  vintrel_test::TempDir dir;
  const auto real = std::filesystem::canonical(dir.path());
  std::filesystem::create_directories(real / "a");
  std::filesystem::create_symlink(real / "a", real / "link");
  EXPECT_EQ(platform::real_path_or_same(dir / "link"), real / "a");
  EXPECT_EQ(platform::real_path_or_same(dir / "link/../a"), real / "a");
  // No real path: the path comes back as written.
  EXPECT_EQ(platform::real_path_or_same(dir / "gone/.."), dir / "gone/..");
  EXPECT_EQ(platform::real_path_or_same(""), std::filesystem::path());
}
