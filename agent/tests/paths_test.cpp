// The search path of scenario commands.
#include "agent/paths.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "core/tests/support/temp_repo.hpp"

namespace vintrel_agent::paths {
namespace {

using vintrel_test::TempDir;

// Checks how the search path is put together: merge_search_paths joins several lists into one, and
// login_shell_path asks a shell for its own list. The shell tests write small scripts that play
// the login shell, with noise, missing markers, a failure or a hang.
TEST(SearchPath, MergesAbsoluteEntriesOnce) {
  const std::string known = "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin";
  struct Case {
    std::string login, current, expected;
  };
  for (const Case& c : std::vector<Case>{
           {"/a:/b", "/b:/c:bin::.", "/a:/b:/c:" + known},
           {"/usr/bin:/x", "/usr/bin", "/usr/bin:/x:/opt/homebrew/bin:/usr/local/bin:/bin"},
           {"/usr/local/bin/", "", "/usr/local/bin/:/opt/homebrew/bin:/usr/bin:/bin"},
           {"", "", known},
           {"/a//b/./", "/a/b:/a/b/c", "/a//b/./:/a/b/c:" + known},
           {"relative:./x", "/y", "/y:" + known},
       }) {
    // Entries are compared in normalised form but kept as first written: `/a//b/./` stays and the
    // later `/a/b` is dropped. Empty and relative entries are left out.
    EXPECT_EQ(merge_search_paths({c.login, c.current, known}), c.expected) << c.login << " | " << c.current;
  }
}

TEST(LoginShellPath, ReadsOnlyBetweenTheMarkers) {
  TempDir dir;
  struct Case {
    std::string body;
    std::optional<std::string> expected;
  };
  for (const Case& c : std::vector<Case>{
           // The fake shell gets "-lc" and the command: it runs the command, with noise around.
           {"echo motd; PATH=/p/one:/p/two; eval \"$2\"; echo bye", "/p/one:/p/two"},
           {"printf '__VINTREL_PATH__  /q  __VINTREL_PATH__'", "/q"},
           {"printf '__VINTREL_PATH__ /only-one'", std::nullopt},
           {"echo nothing", std::nullopt},
           {"printf '__VINTREL_PATH__   __VINTREL_PATH__'", std::nullopt},
           {"exit 3", std::nullopt},
       }) {
    // The hash of the body gives each case a script name of its own.
    const auto shell = dir.script("sh-" + std::to_string(std::hash<std::string>{}(c.body)), c.body);
    EXPECT_EQ(login_shell_path(shell.string()), c.expected) << c.body;
  }
}

TEST(LoginShellPath, RefusesShellsThatAreNotAbsoluteExecutables) {
  TempDir dir;
  const auto plain = dir.script("plain", "echo x", vintrel_test::ScriptMode::Plain);
  for (const std::string& shell :
       {std::string("sh"), std::string("./sh"), std::string(""), plain.string(), (dir / "missing").string()}) {
    EXPECT_EQ(login_shell_path(shell), std::nullopt) << shell;
  }
}

TEST(LoginShellPath, AShellThatHangsIsKilledAfterFiveSeconds) {
  TempDir dir;
  // The background sleep inherits the shell's output, so ending the shell alone could leave that
  // output open for the full 60 seconds.
  const auto shell = dir.script("hang", "sleep 60 & wait");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(login_shell_path(shell.string()), std::nullopt);
  // The bound is loose for slow machines, yet under the 60 seconds of the sleep.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}

}  // namespace
}  // namespace vintrel_agent::paths
