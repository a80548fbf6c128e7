// The steps of a bubblewrap command line, each on what a table says was found; and the child's
// start, its pid or why it could not start.
#include "core/exec/bwrap_steps.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <map>
#include <string>
#include <vector>

#include "core/exec/spawn.hpp"
#include "core/tests/support/temp_repo.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vintrel_core::exec::detail;
using Args = std::vector<std::string>;
using Kind = Found::Kind;

// A machine where only the paths of `found` are something.
Look machine(std::map<std::string, Found> found) {
  return [found = std::move(found)](const fs::path& p) {
    const auto it = found.find(p.native());
    return it == found.end() ? Found{} : it->second;
  };
}

TEST(BwrapSteps, Namespaces) {
  struct Case {
    Namespaces n;
    Args args;
  };
  const Args common = {"--die-with-parent", "--new-session", "--cap-drop", "ALL"};
  const auto with = [&](Args head, Args tail = {}) {
    head.insert(head.end(), common.begin(), common.end());
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  const Case cases[] = {
      {{}, with({"--unshare-all", "--unshare-user"})},
      {{true, false, false, 0, 0}, with({"--unshare-all", "--share-net", "--unshare-user"})},
      {{false, true, false, 0, 0},
       with({"--unshare-all", "--unshare-user", "--disable-userns", "--assert-userns-disabled"})},
      {{false, false, true, 65534, 65533},
       with({"--unshare-all", "--unshare-user"}, {"--uid", "65534", "--gid", "65533"})},
  };
  for (const auto& c : cases) EXPECT_EQ(namespace_args(c.n), c.args) << ::testing::PrintToString(c.args);
}

TEST(BwrapSteps, TheSystemAndItsSecrets) {
  const auto look = machine({{"/usr", {Kind::Folder, {}}},
                             {"/bin", {Kind::Link, "usr/bin"}},
                             {"/opt", {Kind::File, {}}},
                             {"/etc/shadow", {Kind::File, {}}},
                             {"/etc/sudoers", {Kind::Folder, {}}},
                             {"/etc/ssl/private", {Kind::Folder, {}}},
                             {"/etc/sudoers.d", {Kind::File, {}}}});
  EXPECT_EQ(system_root_args({"/usr", "/bin", "/opt", "/nix/store"}, look),
            (Args{"--ro-bind", "/usr", "/usr", "--symlink", "usr/bin", "/bin"}));
  // A secret file is covered only where it is a file, a secret folder only where it is a folder.
  EXPECT_EQ(
      system_secret_args({"/etc/shadow", "/etc/sudoers", "/etc/gshadow"}, {"/etc/ssl/private", "/etc/sudoers.d"}, look),
      (Args{"--ro-bind", "/dev/null", "/etc/shadow", "--tmpfs", "/etc/ssl/private", "--remount-ro",
            "/etc/ssl/private"}));
  const auto only = [](std::vector<std::string> there) {
    return [there](const char* p) { return std::find(there.begin(), there.end(), p) != there.end(); };
  };
  EXPECT_EQ(proc_args(only({})), (Args{"--dev", "/dev", "--proc", "/proc"}));
  EXPECT_EQ(proc_args(only({"/proc/sys", "/proc/keys", "/proc/acpi"})),
            (Args{"--dev", "/dev", "--proc", "/proc", "--ro-bind", "/proc/sys", "/proc/sys", "--ro-bind", "/dev/null",
                  "/proc/keys", "--tmpfs", "/proc/acpi", "--remount-ro", "/proc/acpi"}));
}

TEST(BwrapSteps, TemporaryFoldersCoversLimitsAndTheStart) {
  EXPECT_EQ(temporary_args("/tmp", std::nullopt), (Args{"--tmpfs", "/tmp"}));
  EXPECT_EQ(temporary_args("/home/u", 1024), (Args{"--size", "1024", "--tmpfs", "/home/u"}));
  EXPECT_EQ(cover_args("/t/.ssh", {Kind::Folder, {}}), (Args{"--tmpfs", "/t/.ssh", "--remount-ro", "/t/.ssh"}));
  EXPECT_EQ(cover_args("/t/.env", {Kind::File, {}}), (Args{"--ro-bind", "/dev/null", "/t/.env"}));
  EXPECT_EQ(cover_args("/t/gone", {}), Args{});
  vintrel_core::exec::Sandbox::Limits lim;
  lim.memory = 1;
  lim.processes = 2;
  lim.file_size = 3;
  lim.processor_seconds = 4;
  EXPECT_EQ(limit_args("/usr/bin/prlimit", lim),
            (Args{"/usr/bin/prlimit", "--data=1:1", "--nproc=2:2", "--fsize=3:3", "--cpu=4:9", "--"}));
  EXPECT_EQ(start_args("/w", false, false), (Args{"--chdir", "/w"}));
  EXPECT_EQ(start_args("/w", true, true), (Args{"--chdir", "/w", "--seccomp", "3", "--block-fd", "5"}));
}

TEST(BwrapSteps, TheFoldersShownAndTheHomesLeftEmpty) {
  using Paths = std::vector<fs::path>;
  const auto none = [](const fs::path&) { return false; };
  const auto in_usr = [](const fs::path& p) { return under(p, "/usr"); };
  struct Case {
    const char* what;
    Paths wanted;
    std::function<bool(const fs::path&)> covered;
    Paths shown;
  };
  const Case cases[] = {
      {"each once, in order", {"/a", "/b", "/a"}, none, {"/a", "/b"}},
      {"an inner folder after its outer one is dropped", {"/a", "/a/b"}, none, {"/a"}},
      {"an outer folder replaces the inner ones, after the others", {"/a/b", "/c", "/a"}, none, {"/c", "/a"}},
      {"the root and the sandbox's own folders are never shown",
       {"/", "/proc/1", "/dev/x", "/sys", "/s"},
       none,
       {"/s"}},
      {"what is covered already is not shown again", {"/usr/lib/x", "/w"}, in_usr, {"/w"}},
      {"a name that only starts like a shown folder is its own", {"/a", "/ab"}, none, {"/a", "/ab"}},
  };
  for (const auto& c : cases) EXPECT_EQ(outermost(c.wanted, c.covered), c.shown) << c.what;

  const auto held = [](const fs::path& h) { return under(h, "/w"); };
  EXPECT_EQ(empty_homes({"/home/u", "/w/home", "/", "", "/proc/x", "/opt"}, held, {"/opt/tools", "/usr"}),
            (Paths{"/home/u"}))
      << "a home held by a shown folder, the root, the sandbox's own folders and a folder above a system one stay";
}

// The child's start gives its pid or why it could not start, with the errno of the system.
TEST(ChildStart, ThePidOrWhyNot) {
  vintrel_test::TempDir t;
  const auto plain = t.script("plain", "exit 0", vintrel_test::ScriptMode::Plain);
  vintrel_core::exec::ExecOptions o;
  o.cwd = t.path();
  struct Case {
    std::string exe;
    int error;  // 0: started
  };
  const Case cases[] = {{"/bin/true", 0}, {(t / "missing").string(), ENOENT}, {plain.string(), EACCES}};
  for (const auto& c : cases) {
    vintrel_core::lifetime::Started registered;
    const auto started = start_child(c.exe, {c.exe}, {}, o, {-1, 2, 2}, registered);
    if (c.error == 0) {
      ASSERT_TRUE(started) << c.exe << ": " << started.error().error;
      int status = 0;
      EXPECT_EQ(registered.reap(&status), *started);
    } else {
      ASSERT_FALSE(started) << c.exe;
      EXPECT_EQ(started.error().error, c.error) << c.exe;
      EXPECT_EQ(started.error().step, "") << c.exe;
    }
  }
}

}  // namespace
