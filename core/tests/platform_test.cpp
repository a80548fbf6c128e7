#include "core/platform.hpp"

#include <cstdlib>
#include <cstring>
#include <string>

#if defined(__linux__)
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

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
  const std::vector<std::filesystem::path> expected = {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/bin"};
  EXPECT_EQ(platform::well_known_dirs(), expected);
}

TEST(Platform, SearchPathFolders) {
  using Folders = std::vector<std::string_view>;
  const struct {
    std::string_view path;
    Folders want;
  } cases[] = {
      {"/usr/bin:/bin", {"/usr/bin", "/bin"}},
      {"", {}},
      {"/only", {"/only"}},
      // Empty and relative entries stand for the current folder: never searched.
      {":/usr/bin::bin:./x:/bin:", {"/usr/bin", "/bin"}},
      {"/a/:/a:/a", {"/a/", "/a", "/a"}},
      {"relative", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::search_path_folders(c.path), c.want) << '"' << c.path << '"';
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

#if defined(__linux__)
namespace {

// Reads `fd` to its end, for at most `ms` milliseconds in all; false when it did not end.
bool read_to_end(int fd, std::string& out, int ms) {
  char buf[256];
  while (true) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return false;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n == 0;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace

// The process ends with its status and its output; its output's reader sees the end of it at
// once, and no process of its own outlives it. The check runs in a process of its own that takes
// any such process as its child when it is orphaned.
TEST(Platform, EndProcessLeavesNothingBehind) {
  const pid_t checker = ::fork();
  ASSERT_GE(checker, 0);
  if (checker == 0) {
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) ::_exit(10);
    int out[2];
    if (::pipe(out) != 0) ::_exit(11);
    const pid_t child = ::fork();
    if (child < 0) ::_exit(12);
    if (child == 0) {
      ::close(out[0]);
      // A heap worth handing over.
      for (int i = 0; i < 64; ++i) std::memset(std::malloc(1 << 16), 1, 1 << 16);
      if (::write(out[1], "said", 4) != 4) ::_exit(13);
      platform::end_process(7);
    }
    ::close(out[1]);
    std::string said;
    if (!read_to_end(out[0], said, 10000)) ::_exit(14);
    if (said != "said") ::_exit(15);
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 7) ::_exit(16);
    // A process left behind would now be this process's child.
    ::alarm(10);
    int left = 0;
    while (::waitpid(-1, &status, 0) > 0) ++left;
    ::_exit(left == 0 ? 0 : 17);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(checker, &status, 0), checker);
  ASSERT_TRUE(WIFEXITED(status)) << "the check was stopped (a helper that did not end)";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "16: wrong status; 17: a process outlived the ending one";
}
#endif
