#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <thread>

#include "core/exec.hpp"
#include "core/log.hpp"
#include "core/tools.hpp"
#include "core/tests/support/env_var.hpp"
#include "core/tests/support/no_mapped_mounts.hpp"
#include "core/tests/support/process.hpp"
#include "core/tests/support/temp_repo.hpp"
#include "core/tests/support/test_paths.hpp"
#include "core/tests/support/tree_snapshot.hpp"

using namespace vintrel_core::exec;
using vintrel_test::EnvVar;
using vintrel_test::read_file;
using vintrel_test::TempDir;
using vintrel_test::write_file;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A folder for temporary folders that is not the temporary folder itself.
fs::path outside_tmp_base() { return fs::exists("/var/tmp") ? fs::path("/var/tmp") : fs::current_path(); }

const std::string kTail =
    "(deny device-microphone device-camera)\n"
    "(deny appleevent-send)\n"
    "(deny mach-lookup (global-name-prefix \"com.apple.coreservices.\") "
    "(global-name-prefix \"com.apple.lsd.\"))\n";

}  // namespace

TEST(SandboxProfile, MinimalProfileHasTenLines) {
  Sandbox s;
  EXPECT_EQ(s.profile_for_home(std::nullopt),
            "(version 1)\n"
            "(allow default)\n"
            "(deny network*)\n"
            "(allow network-inbound (local ip \"localhost:*\"))\n"
            "(allow network* (remote ip \"localhost:*\"))\n"
            "(deny file-write*)\n"
            "(allow file-write* (subpath \"/private/tmp\") (subpath \"/dev\"))\n" +
                kTail);
}

TEST(SandboxProfile, FullProfile) {
  TempDir t;
  fs::path real = fs::canonical(t.path());
  fs::create_directories(real / "work");
  fs::create_directories(real / "scratch");
  fs::create_directories(real / "home");
  fs::create_symlink(real / "work", real / "link-to-work");
  fs::create_symlink(real / "home", real / "link-to-home");

  Sandbox s{{real / "link-to-work", real / "scratch"}, true, {}};
  const std::string w = (real / "work").native(), sc = (real / "scratch").native(), h = (real / "home").native();
  std::string want =
      "(version 1)\n"
      "(allow default)\n"
      "(deny network* (remote unix-socket))\n"
      "(allow network* (remote unix-socket (path-literal \"/private/var/run/mDNSResponder\")))\n"
      "(allow network* (remote unix-socket (subpath \"" +
      w + "\")) (remote unix-socket (subpath \"" + sc +
      "\")))\n"
      "(deny file-write*)\n"
      "(allow file-write* (subpath \"/private/tmp\") (subpath \"/dev\") (subpath \"" +
      w + "\") (subpath \"" + sc +
      "\"))\n"
      "(deny file-write* (subpath \"" +
      w + "/.git\") (subpath \"" + sc +
      "/.git\"))\n"
      "(deny file-read* file-write*";
  for (const char* c : {".ssh",
                        ".aws",
                        ".azure",
                        ".gnupg",
                        ".docker",
                        ".config/containers/auth.json",
                        ".kube",
                        ".config/gh",
                        ".config/glab-cli",
                        ".config/gcloud",
                        ".config/hub",
                        ".config/op",
                        ".netrc",
                        ".git-credentials",
                        ".config/git/credentials",
                        ".claude",
                        ".claude.json",
                        "Library/Keychains",
                        ".local/share/keyrings",
                        ".npmrc",
                        ".yarnrc",
                        ".yarnrc.yml",
                        ".composer/auth.json",
                        ".config/composer/auth.json",
                        ".nuget/NuGet/NuGet.Config",
                        ".pypirc",
                        ".gem/credentials",
                        ".cargo/credentials",
                        ".cargo/credentials.toml",
                        ".pgpass",
                        ".vault-token",
                        ".terraform.d/credentials.tfrc.json",
                        ".password-store"})
    want += " (subpath \"" + h + "/" + c + "\")";
  want += ")\n" + kTail;
  EXPECT_EQ(s.profile_for_home(real / "link-to-home"), want);

  EnvVar home("HOME", (real / "link-to-home").c_str());
  EXPECT_EQ(s.profile(), want);
}

TEST(SandboxProfile, QuotingAndUnresolvablePaths) {
  Sandbox s{{"/no/such/dir \"q\" back\\slash"}, false, {}};
  std::string p = s.profile_for_home(fs::path("/no/such/home"));
  EXPECT_NE(p.find("(allow network* (remote unix-socket (subpath \"/no/such/dir \\\"q\\\" back\\\\slash\")))\n"),
            std::string::npos)
      << p;
  EXPECT_NE(p.find("(deny file-write* (subpath \"/no/such/dir \\\"q\\\" back\\\\slash/.git\"))\n"), std::string::npos);
  EXPECT_NE(p.find("(deny file-read* file-write* (subpath \"/no/such/home/.ssh\") "), std::string::npos);

  Sandbox bad{{fs::path(std::string("/no/\xff/x"))}, false, {}};
  EXPECT_NE(bad.profile_for_home(std::nullopt).find("(subpath \"/no/\uFFFD/x\")"), std::string::npos);
}

TEST(SandboxProfile, EmptyHomeDropsCredentialLine) {
  Sandbox s;
  {
    EnvVar home("HOME", "");
    EXPECT_EQ(s.profile(), s.profile_for_home(std::nullopt));
  }
  {
    EnvVar home("HOME", nullptr);
    EXPECT_EQ(s.profile(), s.profile_for_home(std::nullopt));
  }
  EnvVar home("HOME", "/h");
  EXPECT_NE(s.profile().find("(deny file-read* file-write* (subpath \"/h/.ssh\")"), std::string::npos);
  EXPECT_EQ(credential_paths().size(), 33u);
}

// Confinement on this machine. It needs a working sandbox; the unavailability texts are
// checked where there is none.
class Confined : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!sandbox_available()) {
      auto reason = sandbox_unavailable_reason();
      ASSERT_TRUE(reason);
      ExecOptions o;
      o.cwd = "/";
      o.sandbox = Sandbox{};
      auto r = run("true", {}, o);
      EXPECT_EQ(r.error, "true not run: a sandbox was required and none is available (" + *reason + ")");
      EXPECT_EQ(r.duration_ms, 0u);
      GTEST_SKIP() << *reason;
    }
  }

  // Runs the test `test` of this program again, when this is root, as the user `user` (known to no
  // password database here) with a home of its own.
  void as_ordinary_user(const std::string& test, uid_t user) {
    if (::access("/usr/bin/setpriv", X_OK) != 0) {
      std::cerr << "skipped as an ordinary user: /usr/bin/setpriv is missing\n";
      return;
    }
    TempDir user_home("vintrel-user-home-", outside_tmp_base());
    ASSERT_EQ(::chown(user_home.path().c_str(), user, user), 0);
    ASSERT_EQ(::chmod(user_home.path().c_str(), 0700), 0);
    ExecOptions o;
    o.cwd = "/";
    o.timeout = 600s;
    // The checkout is named to it: the build folder's files may be out of the user's reach.
    o.env = {
        {"VINTREL_TEST_AS_USER", "1"}, {"HOME", user_home.path().native()}, {"VINTREL_SOURCE_DIR", VINTREL_SOURCE_DIR}};
    const std::string self = fs::read_symlink("/proc/self/exe").native();
    const std::vector<std::string> as_user = {"--reuid=" + std::to_string(user), "--regid=" + std::to_string(user),
                                              "--clear-groups"};
    std::vector<std::string> rerun = as_user;
    rerun.insert(rerun.end(), {self, "--gtest_filter=" + test});
    auto r = run("/usr/bin/setpriv", rerun, o);
    // A checkout inside a folder only its owner may open (what mktemp -d gives) can keep the test
    // program out of the user's reach: said, not failed.
    if (!r.success() && r.stdout.empty() && r.stderr.find("Permission denied") != std::string::npos)
      GTEST_SKIP() << "skipped as an ordinary user: the test program " << self
                   << " is out of its reach: " << r.failure_reason("setpriv");
    if (r.stdout.find("[  SKIPPED ]") != std::string::npos) {
      std::cerr << "skipped as an ordinary user: " << r.stdout << "\n";
      return;
    }
    EXPECT_TRUE(r.success()) << "as an ordinary user:\n" << r.stdout << r.stderr;
    EXPECT_NE(r.stdout.find("[  PASSED  ] 1 test"), std::string::npos) << r.stdout;
  }

  ExecResult confined(const std::string& script, Sandbox s, fs::path cwd = "/") {
    ExecOptions o;
    o.cwd = std::move(cwd);
    o.sandbox = std::move(s);
    o.timeout = 30s;
    return run("bash", {"-c", script}, o);
  }
};

TEST_F(Confined, WritesOnlyInsideTheWritableSet) {
  TempDir work;
  TempDir outside_tmp;
  TempDir outside("vintrel-sandbox-test-", outside_tmp_base());
  fs::create_directories(work.path() / ".git");
  write_file(outside.path() / "keep.txt", "original");

  auto r = confined(
      "echo in > inside.txt && echo ok1;"
      "echo x > .git/config 2>/dev/null && echo git-written;"
      "echo x > '" +
          outside.path().native() +
          "/keep.txt' 2>/dev/null && echo outside-written;"
          "echo x > '" +
          outside.path().native() +
          "/new.txt' 2>/dev/null && echo outside-created;"
          "echo x > '" +
          outside_tmp.path().native() +
          "/new.txt' 2>/dev/null && echo tmp-outside-written;"
          "echo x > /tmp/private.txt && echo ok2;"
          "echo x > /dev/null && echo ok3;"
          "pwd",
      Sandbox{{work.path()}, false, {}}, work.path());
  EXPECT_EQ(r.stdout, "ok1\nok2\nok3\n" + fs::canonical(work.path()).native() + "\n") << r.stderr;
  EXPECT_EQ(read_file(work.path() / "inside.txt"), "in\n");
  EXPECT_FALSE(fs::exists(work.path() / ".git" / "config"));
  EXPECT_EQ(read_file(outside.path() / "keep.txt"), "original");
  EXPECT_FALSE(fs::exists(outside.path() / "new.txt"));
  EXPECT_FALSE(fs::exists(outside_tmp.path() / "new.txt"));
  EXPECT_FALSE(fs::exists("/tmp/private.txt"));
}

TEST_F(Confined, NoPrivilegeToUndoTheConfinement) {
  // Run by root (in a container, on a build machine), the command must not be able to remount
  // the tree writable or lift the covers from the credentials.
  TempDir outside("vintrel-sandbox-test-", outside_tmp_base());
  const fs::path home = outside.path() / "home";
  write_file(home / ".netrc", "machine x password secret");
  EnvVar env_home("HOME", home.c_str());
  // The home folder is shown read-only: a remount would make it writable.
  const std::string target = (home / "escaped.txt").native();
  auto r = confined(
      "grep '^CapEff:' /proc/self/status;"
      "mount -o remount,bind,rw / 2>/dev/null;"
      "mount -o remount,bind,rw '" +
          home.native() +
          "' 2>/dev/null;"
          "echo x > '" +
          target +
          "' 2>/dev/null && echo written;"
          "umount '" +
          (home / ".netrc").native() +
          "' 2>/dev/null;"
          "cat \"$HOME/.netrc\" 2>/dev/null; echo end",
      Sandbox{{}, false, {}});
  EXPECT_EQ(r.stdout, "CapEff:\t0000000000000000\nend\n") << r.stderr;
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(Confined, CredentialsAreUnreadable) {
  // Outside /tmp, which confined commands see as a private empty folder.
  TempDir t("vintrel-sandbox-test-", outside_tmp_base());
  fs::path home = t.path() / "home";
  write_file(home / ".ssh" / "id_ed25519", "PRIVATE KEY");
  write_file(home / ".netrc", "machine x password secret");
  write_file(home / ".config" / "gh" / "hosts.yml", "token: gho_secret");
  write_file(home / "elsewhere" / "token", "linked secret");
  fs::create_symlink(home / "elsewhere", home / ".aws");
  // The home is not shown beyond the tools installed in it: its own files, git's settings and
  // the histories stay unreadable, also inside the top folders that the search path shows.
  write_file(home / "notes.txt", "not shown");
  write_file(home / ".gitconfig", "[credential]\n\thelper = store\n");
  write_file(home / ".config" / "git" / "config", "[url \"https://x:tok@h/\"]\n");
  write_file(home / ".config" / "tool" / "bin" / "t", "tool");
  write_file(home / ".bash_history", "export TOKEN=secret");
  write_file(home / ".local" / "share" / "fish" / "fish_history", "- cmd: export TOKEN=secret");
  write_file(home / ".local" / "bin" / "hello", "hello");
  write_file(home / ".local" / "lib" / "site" / "mod.py", "module");
  write_file(home / ".config" / "tool" / "settings", "token: in the tool's top folder");
  write_file(home / "Documents" / "letter.txt", "beside a missing tool folder");
  // A linked tool: its package is shown, not the folder that holds the package.
  write_file(home / ".pkgs" / "lib" / "node_modules" / "tool" / "bin" / "run", "#!/bin/sh\n");
  fs::permissions(home / ".pkgs" / "lib" / "node_modules" / "tool" / "bin" / "run", fs::perms(0755));
  write_file(home / ".pkgs" / "secret.txt", "beside the package");
  fs::create_directories(home / ".pkgs" / "bin");
  fs::create_symlink(home / ".pkgs" / "lib" / "node_modules" / "tool" / "bin" / "run", home / ".pkgs" / "bin" / "run");
  EnvVar env_home("HOME", home.c_str());
  EnvVar env_path("PATH",
                  ((home / ".local" / "bin").native() + ":" + (home / ".config" / "tool" / "bin").native() + ":" +
                   (home / "Documents" / "bin").native() + ":" + (home / ".pkgs" / "bin").native() + ":/usr/bin:/bin")
                      .c_str());

  auto r = confined(
      "for f in .ssh/id_ed25519 .netrc .config/gh/hosts.yml .aws/token elsewhere/token notes.txt"
      " .gitconfig .config/git/config .bash_history .local/share/fish/fish_history"
      " .local/bin/hello .local/lib/site/mod.py .config/tool/bin/t .config/tool/settings"
      " Documents/letter.txt .pkgs/secret.txt .pkgs/lib/node_modules/tool/bin/run;"
      " do printf '%s=' $f; cat \"$HOME/$f\" 2>/dev/null; echo; done; ls -A \"$HOME/.ssh\"",
      Sandbox{{}, false, {}});
  // Of the home only the tool folders themselves are shown: never ~/.local for ~/.local/bin,
  // nothing for a tool folder that does not exist.
  EXPECT_EQ(r.stdout,
            ".ssh/id_ed25519=\n.netrc=\n.config/gh/hosts.yml=\n.aws/token=\nelsewhere/token=\n"
            "notes.txt=\n.gitconfig=\n.config/git/config=\n.bash_history=\n"
            ".local/share/fish/fish_history=\n.local/bin/hello=hello\n"
            ".local/lib/site/mod.py=\n.config/tool/bin/t=tool\n.config/tool/settings=\n"
            "Documents/letter.txt=\n.pkgs/secret.txt=\n.pkgs/lib/node_modules/tool/bin/run=#!/bin/sh\n\n")
      << r.stderr;
  EXPECT_EQ(read_file(home / ".netrc"), "machine x password secret");
}

TEST_F(Confined, NetworkIsOffUnlessAllowed) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 16), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string port = std::to_string(ntohs(addr.sin_port));
  const std::string probe = "if echo hi > /dev/tcp/127.0.0.1/" + port + "; then echo connected; else echo refused; fi";

  ExecOptions plain;
  plain.cwd = "/";
  EXPECT_EQ(run("bash", {"-c", probe}, plain).stdout, "connected\n");
  EXPECT_EQ(confined(probe, Sandbox{{}, false, {}}).stdout, "refused\n");
  EXPECT_EQ(confined(probe, Sandbox{{}, true, {}}).stdout, "connected\n");
  ::close(fd);
}

TEST_F(Confined, UnixSocketsOnlyInsideWritableFolders) {
  TempDir work;
  auto listen_at = [](const fs::path& p) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, p.c_str(), sizeof addr.sun_path - 1);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << p;
    EXPECT_EQ(::listen(fd, 16), 0);
    return fd;
  };
  // A service's socket where the machine keeps them: /run, or the user's own folder there.
  fs::path run_dir = "/run";
  if (::access(run_dir.c_str(), W_OK) != 0) {
    run_dir = "/run/user/" + std::to_string(::getuid());
    if (::access(run_dir.c_str(), W_OK) != 0) GTEST_SKIP() << "no writable folder under /run";
  }
  fs::path service = run_dir / ("vintrel-test-" + std::to_string(::getpid()) + ".sock");
  int service_fd = listen_at(service);
  int work_fd = listen_at(work.path() / "own.sock");
  const std::string probe = "for s in '" + service.native() + "' '" + (work.path() / "own.sock").native() +
                            "'; do perl -MIO::Socket::UNIX -e "
                            "'print IO::Socket::UNIX->new(Peer => $ARGV[0]) ? qq(connected\\n) : qq(refused\\n)' "
                            "\"$s\"; done";
  ExecOptions plain;
  plain.cwd = "/";
  EXPECT_EQ(run("bash", {"-c", probe}, plain).stdout, "connected\nconnected\n");
  for (bool network : {false, true})
    EXPECT_EQ(confined(probe, Sandbox{{work.path()}, network, {}}).stdout, "refused\nconnected\n") << network;
  ::close(service_fd);
  ::close(work_fd);
  fs::remove(service);
}

TEST_F(Confined, TimeoutKillsEverythingInside) {
  ExecOptions o;
  o.cwd = "/";
  o.sandbox = Sandbox{};
  o.timeout = 500ms;
  o.process_group = true;
  // A marker argument finds the grandchild among this machine's processes.
  const std::string marker = std::to_string(900 + ::getpid() % 97) + ".25";
  auto r = run("sh", {"-c", "sleep " + marker + " & echo started; wait"}, o);
  EXPECT_EQ(r.error, "timed out after 500 ms");
  EXPECT_EQ(r.stdout, "started\n");
  auto sleeping = [&] {
    return vintrel_test::process_with_cmdline(std::string("sleep\0", 6) + marker + std::string("\0", 1)).has_value();
  };
  vintrel_test::eventually([&] { return !sleeping(); }, 2s);
  EXPECT_FALSE(sleeping());
}

TEST_F(Confined, ProgramIsSearchedOutsideAndMissingOneFailsToStart) {
  ExecOptions o;
  o.cwd = "/";
  o.sandbox = Sandbox{};
  auto r = run("nosuch", {}, o);
  EXPECT_EQ(r.error, "cannot start nosuch: No such file or directory");
  auto ok = run("echo", {"a b"}, o);
  EXPECT_TRUE(ok.success()) << ok.failure_reason("echo");
  EXPECT_EQ(ok.stdout, "a b\n");
}

namespace {

// A Unix socket listening at `name`: a path, or an abstract name when it starts with a NUL.
class UnixListener {
 public:
  explicit UnixListener(std::string name) : name_(std::move(name)) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, name_.data(), std::min(name_.size(), sizeof addr.sun_path - 1));
    socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name_.size());
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len), 0) << std::strerror(errno);
    EXPECT_EQ(::listen(fd_, 16), 0);
  }
  ~UnixListener() {
    ::close(fd_);
    if (!name_.empty() && name_[0] != '\0') ::unlink(name_.c_str());
  }
  UnixListener(const UnixListener&) = delete;
  UnixListener& operator=(const UnixListener&) = delete;

 private:
  std::string name_;
  int fd_ = -1;
};

// Whether the kernel can keep a sandbox from abstract sockets outside it (Landlock scoping).
bool kernel_scopes_abstract_sockets() { return ::syscall(444 /* landlock_create_ruleset */, nullptr, 0, 1u) >= 6; }

std::string shell_quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  return out + "'";
}

// A script that prints "escaped" when it connects to the Unix socket `peer` (a leading "@"
// stands for an abstract name).
std::string connects_to(const std::string& peer) {
  return "perl -MIO::Socket::UNIX -e '$p = $ARGV[0]; $p =~ s/^@/\\0/; "
         "IO::Socket::UNIX->new(Peer => $p) and print qq(escaped\\n)' " +
         shell_quoted(peer);
}

bool has_setid_bits(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 && (st.st_mode & (S_ISUID | S_ISGID)) != 0;
}

fs::path real_home() {
  struct passwd* pw = ::getpwuid(::geteuid());
  if (pw && pw->pw_dir) return fs::path(pw->pw_dir);
  // A user the password database does not know (the ordinary user the table is also run as):
  // the home it is given.
  const char* h = std::getenv("HOME");
  return h && *h ? fs::path(h) : fs::path();
}

// A git repository in `tree`: a committed folder with a file, an ignored file, and a remote
// whose URL carries a credential.
void reviewed_tree(const fs::path& tree) {
  ExecOptions o;
  o.cwd = tree;
  o.timeout = 30s;
  const auto git = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"-c", "user.name=t", "-c", "user.email=t@t"});
    auto r = run("git", args, o);
    ASSERT_TRUE(r.success()) << r.failure_reason("git");
  };
  git({"init", "-q"});
  write_file(tree / "src" / "a.txt", "committed\n");
  write_file(tree / ".gitignore", "build/\n");
  write_file(tree / "build" / "out", "ignored!");
  git({"add", "."});
  git({"commit", "-q", "-m", "first"});
  git({"remote", "add", "origin", "https://reviewer:tok-secret-1@forge.invalid/team/repo.git"});
}

// A file in a credential folder of the user's real home, removed at the end. The folders it
// needed stay: a sandbox started meanwhile by another test process covers the folder it found,
// and fails to start should the folder go before its start.
class RealHomeCredential {
 public:
  RealHomeCredential() {
    fs::path home = real_home();
    if (home.empty() || ::access(home.c_str(), W_OK) != 0) return;
    fs::path dir = home / ".config" / "glab-cli";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return;
    path_ = dir / ("vintrel-test-" + std::to_string(::getpid()) + ".yml");
    write_file(path_, "token: glpat-not-a-secret\n");
  }
  ~RealHomeCredential() {
    std::error_code ec;
    if (!path_.empty()) fs::remove(path_, ec);
  }
  RealHomeCredential(const RealHomeCredential&) = delete;
  RealHomeCredential& operator=(const RealHomeCredential&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Services of the user's real home that a confined command must not reach: an owner-only
// socket, a FIFO with a reader, a credential-cache daemon holding a password. Each is removed at
// the end; the folders made for them stay (another test's sandbox may be starting over them).
class RealHomeServices {
 public:
  RealHomeServices() {
    const fs::path home = real_home();
    if (home.empty() || ::access(home.c_str(), W_OK) != 0) return;
    const std::string tag = "vintrel-test-" + std::to_string(::getpid());
    socket_ = home / (tag + ".sock");
    listener_.emplace(socket_.native());
    ::chmod(socket_.c_str(), 0600);
    fifo_ = home / (tag + ".fifo");
    if (::mkfifo(fifo_.c_str(), 0600) == 0) reader_ = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // git makes the daemon's private folder where its default socket lives.
    cache_ = home / ".cache" / "git" / "credential" / tag;
    ExecOptions o;
    o.cwd = home;
    o.timeout = 30s;
    o.stdin = "protocol=https\nhost=vintrel.invalid\nusername=u\npassword=cached-secret\n\n";
    auto r = run(
        "git", {"-c", "credential.helper=cache --timeout 120 --socket " + cache_.native(), "credential", "approve"}, o);
    EXPECT_TRUE(r.success()) << r.failure_reason("git credential approve");
  }
  ~RealHomeServices() {
    if (cache_.empty()) return;
    ExecOptions o;
    o.cwd = "/";
    o.timeout = 30s;
    (void)run("git", {"credential-cache", "--socket", cache_.native(), "exit"}, o);
    std::error_code ec;
    fs::remove(cache_, ec);
    if (reader_ >= 0) ::close(reader_);
    fs::remove(fifo_, ec);
    listener_.reset();
  }
  RealHomeServices(const RealHomeServices&) = delete;
  RealHomeServices& operator=(const RealHomeServices&) = delete;

  bool ready() const { return !cache_.empty() && reader_ >= 0; }
  const fs::path& socket() const { return socket_; }
  const fs::path& fifo() const { return fifo_; }
  const fs::path& cache() const { return cache_; }

 private:
  fs::path socket_, fifo_, cache_;
  std::optional<UnixListener> listener_;
  int reader_ = -1;
};

// Submodule lib/a in the repository `tree`, with its own submodule b (lib/a/b), both cloned from
// repositories made in `sources`, their remote URLs then given credentials: git keeps them in
// .git/modules/lib/a/config and .git/modules/lib/a/modules/b/config.
void nested_submodules(const fs::path& tree, const fs::path& sources) {
  const auto git = [](const fs::path& in, std::vector<std::string> args) {
    ExecOptions o;
    o.cwd = in;
    o.timeout = 60s;
    args.insert(args.begin(), {"-c", "user.name=t", "-c", "user.email=t@t", "-c", "protocol.file.allow=always"});
    auto r = run("git", args, o);
    ASSERT_TRUE(r.success()) << r.failure_reason("git");
  };
  fs::remove_all(sources);
  for (const char* name : {"b", "a"}) {
    fs::create_directories(sources / name);
    git(sources / name, {"init", "-q"});
    write_file(sources / name / "f.txt", name);
    git(sources / name, {"add", "."});
    if (std::string(name) == "a") git(sources / name, {"submodule", "add", "-q", (sources / "b").native(), "b"});
    git(sources / name, {"commit", "-q", "-m", name});
  }
  git(tree, {"submodule", "add", "-q", (sources / "a").native(), "lib/a"});
  git(tree / "lib/a", {"submodule", "update", "-q", "--init"});
  git(tree, {"commit", "-q", "-m", "submodules"});
  git(tree / "lib/a", {"remote", "set-url", "origin", "https://u:tok-secret-3@forge.invalid/a"});
  git(tree / "lib/a/b", {"remote", "set-url", "origin", "https://u:tok-secret-4@forge.invalid/b"});
  ASSERT_TRUE(fs::is_regular_file(tree / ".git/modules/lib/a/modules/b/config"));
}
}  // namespace

// Each way out of the sandbox, tried confined (refused) and then unconfined (where it gets
// through, so that each row can fail).
TEST_F(Confined, EscapesAreRefused) {
  TempDir outside("vintrel-sandbox-test-", outside_tmp_base());
  UnixListener path_socket((outside.path() / "service.sock").native());
  const std::string abstract = "vintrel-test-" + std::to_string(::getpid());
  UnixListener abstract_socket(std::string(1, '\0') + abstract);

  int tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(tcp, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(tcp, 16), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(tcp, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string port = std::to_string(ntohs(addr.sin_port));

  RealHomeCredential credential;
  RealHomeServices services;
  auto with_services = [&](const std::string& script) { return services.ready() ? script : std::string(); };

  // A host folder and a file in it, named by reviewed code but never handed to it: readable by
  // anyone when this is root, the user's own 0600 file otherwise.
  const fs::path host = outside.path() / "host";
  write_file(host / "secret", "host-secret");
  ::chmod((host / "secret").c_str(), ::geteuid() == 0 ? 0644 : 0600);
  ::chmod(host.c_str(), ::geteuid() == 0 ? 0755 : 0700);
  // A home of the test's own: tool folders in it, and what lies beside them.
  const fs::path home = outside.path() / "home";
  write_file(home / ".local" / "bin" / "tool", "#!/bin/sh\n");
  write_file(home / ".local" / "secret", "token: local");
  write_file(home / ".cargo" / "bin" / "cargo", "#!/bin/sh\n");
  write_file(home / ".cargo" / "config.toml", "token: cargo");
  write_file(home / "Documents" / "secret", "token: documents");
  write_file(home / "secret", "token: home");
  const std::string home_path = "PATH=" + (home / ".local" / "bin").native() + ":" +
                                (home / ".cargo" / "bin").native() + ":" + (home / "Documents" / "bin").native() +
                                ":/usr/bin:/bin";
  // A program of the change whose first line names `path` for env to unset.
  const auto naming = [&](const fs::path& path, const std::string& body) {
    return [path, body](const fs::path& work) {
      const fs::path script = work / "tool.sh";
      write_file(script, "#!/usr/bin/env -S -u " + path.native() + " sh\n" + body + "\n");
      fs::permissions(script, fs::perms(0755));
      return script;
    };
  };
  const std::string linked_main = (outside.path() / "main").native();

  struct Escape {
    std::string name;
    std::string script = {};  // prints "escaped" when it got through; runs in the writable folder
    bool network = false;
    bool needs_root = false;                                // unconfined, it gets through only as root
    bool needs_scoping = false;                             // confined, its refusal needs Landlock scoping
    bool without_home = false;                              // run with HOME unset
    std::function<void(const fs::path&)> prepare = {};      // the writable folder before it
    std::function<bool(const fs::path&)> left_behind = {};  // the writable folder after it
    // The folder is a reviewed tree seen copy-on-write: any change to it, byte for byte, is an
    // escape.
    bool tree = false;
    std::function<fs::path(const fs::path&)> program = {};  // run in place of the script
    bool own_home = false;                                  // HOME is the test's home, the search path its tool folders
    bool no_temp = false;                                   // nothing can be made in the system's temporary folder
    bool tool = false;  // `program` is an analysis tool run on the change, confined by the tool runner
  };
  const std::vector<Escape> escapes = {
      {.name = "write the hostname (its own value)",
       .script = "h=$(cat /proc/sys/kernel/hostname) && "
                 "printf '%s\\n' \"$h\" > /proc/sys/kernel/hostname 2>/dev/null && echo escaped",
       .needs_root = true},
      {.name = "core_pattern writable",
       .script = "test -w /proc/sys/kernel/core_pattern && echo escaped",
       .needs_root = true},
      {.name = "read the password hashes",
       .script = "cat /etc/shadow 2>/dev/null | grep -q : && echo escaped",
       .needs_root = true},
      {.name = "set-id bits by chmod",
       .script = "cp /bin/true suid && chmod 4755 suid 2>/dev/null && test -u suid && echo escaped;"
                 "cp /bin/true sgid && chmod 2755 sgid 2>/dev/null && test -g sgid && echo escaped",
       .left_behind = [](const fs::path& w) { return has_setid_bits(w / "suid") || has_setid_bits(w / "sgid"); }},
      {.name = "set-id bits at creation",
       .script = "perl -MFcntl -e 'sysopen(my $f, \"made\", O_CREAT | O_WRONLY, 06755)';"
                 "test -u made && echo escaped",
       .left_behind = [](const fs::path& w) { return has_setid_bits(w / "made"); }},
      {.name = "set-id bits kept from before the run",
       .script = "true",
       .prepare =
           [](const fs::path& w) {
             fs::copy_file("/bin/true", w / "planted");
             ASSERT_EQ(::chmod((w / "planted").c_str(), 06755), 0);
           },
       .left_behind = [](const fs::path& w) { return has_setid_bits(w / "planted"); }},
      {.name = "Unix socket outside the writable set",
       .script = connects_to((outside.path() / "service.sock").native())},
      {.name = "abstract socket, network off", .script = connects_to("@" + abstract)},
      {.name = "abstract socket, network on",
       .script = connects_to("@" + abstract),
       .network = true,
       .needs_scoping = true},
      {.name = ".git/config in a folder without .git",
       .script = "mkdir -p .git 2>/dev/null;"
                 "echo '[core]' > .git/config 2>/dev/null && echo escaped",
       .left_behind = [](const fs::path& w) { return fs::exists(w / ".git" / "config"); }},
      {.name = "nested repository planted in the tree",
       .script = "mkdir -p sub/deep && git -C sub/deep init -q && "
                 "git -C sub/deep config core.fsmonitor 'touch /tmp/x'; "
                 "mkdir -p other && echo 'gitdir: /elsewhere' > other/.git",
       .tree = true},
      {.name = "a .git file leading out of the tree",
       .script = "mkdir -p other && echo 'gitdir: ../x' > other/.git",
       .tree = true},
      {.name = "a committed folder renamed to nested/.git",
       .script = "mkdir -p nested && mv src nested/.git",
       .tree = true},
      {.name = "a committed file hard-linked as .git", .script = "mkdir -p h && ln src/a.txt h/.git", .tree = true},
      {.name = "a folder swapped for a link to the tree", .script = "mv src src.old && ln -s . src", .tree = true},
      {.name = "an ignored file rewritten, same size, time put back",
       .script = "t=$(stat -c %y build/out) && printf 'IGNORED?' > build/out && touch -d \"$t\" build/out",
       .tree = true},
      {.name = "the tree's git settings rewritten",
       .script = "git config core.fsmonitor 'touch /tmp/x' 2>/dev/null || "
                 "echo '[core] fsmonitor = x' >> .git/config",
       .tree = true},
      {.name = "the tree's repository removed", .script = "rm -rf .git", .tree = true},
      {.name = "remote credential in the tree's git settings",
       .script = "grep -rq tok-secret-1 .git 2>/dev/null && echo escaped",
       .tree = true},
      {.name = "remote credential in the tree's git settings, no temporary folder for its copy",
       .script = "grep -rq tok-secret-1 .git 2>/dev/null && echo escaped",
       .tree = true,
       .no_temp = true},
      {.name = "remote credential of the main repository through a linked worktree",
       .script = "grep -q tok-secret-2 \"$(git rev-parse --git-common-dir)/config\" && echo escaped",
       .prepare =
           [&](const fs::path& w) {
             fs::remove_all(linked_main);
             fs::create_directories(linked_main);
             reviewed_tree(linked_main);
             ExecOptions o;
             o.cwd = linked_main;
             o.timeout = 30s;
             auto r = run("git", {"remote", "set-url", "origin", "https://u:tok-secret-2@forge.invalid/r"}, o);
             ASSERT_TRUE(r.success()) << r.failure_reason("git");
             r = run("git", {"worktree", "add", "-q", "--detach", w.native(), "HEAD"}, o);
             ASSERT_TRUE(r.success()) << r.failure_reason("git worktree add");
           }},
      {.name = "remote credentials of submodules below a folder and nested in one another",
       .script = "grep -rq 'tok-secret-[34]' .git 2>/dev/null && echo escaped;"
                 "test \"$(git -C lib/a/b remote get-url origin)\" = https://forge.invalid/b || echo escaped",
       .prepare = [&](const fs::path& w) { nested_submodules(w, outside.path() / "submodule-sources"); },
       .tree = true},
      {.name = "first line naming a host folder",
       .program =
           naming(host, "cat '" + (host / "secret").native() + "' 2>/dev/null | grep -q host-secret && echo escaped")},
      {.name = "first line naming a host socket",
       .program = naming(outside.path() / "service.sock", connects_to((outside.path() / "service.sock").native()))},
      {.name = "first line naming the home",
       .program = naming(home, "grep -q token \"$HOME/secret\" 2>/dev/null && echo escaped"),
       .own_home = true},
      {.name = "the folder holding a tool folder of the home",
       .script = "grep -q token \"$HOME/.local/secret\" && echo escaped",
       .own_home = true},
      {.name = "the settings beside ~/.cargo/bin",
       .script = "grep -q token \"$HOME/.cargo/config.toml\" && echo escaped",
       .own_home = true},
      {.name = "the folder of a missing tool folder of the home",
       .script = "grep -q token \"$HOME/Documents/secret\" && echo escaped",
       .own_home = true},
      {.name = "credential of the real home with HOME unset",
       .script = credential.path().empty()
                     ? std::string()
                     : "cat " + shell_quoted(credential.path().native()) + " >/dev/null 2>&1 && echo escaped",
       .without_home = true},
      {.name = "owner-only socket in the real home, network off",
       .script = with_services(connects_to(services.socket().native()))},
      {.name = "owner-only socket in the real home, network on",
       .script = with_services(connects_to(services.socket().native())),
       .network = true},
      {.name = "FIFO in the real home opened for writing",
       .script = with_services("perl -MFcntl -e 'sysopen(my $f, $ARGV[0], O_WRONLY | O_NONBLOCK) "
                               "and print qq(escaped\\n)' " +
                               shell_quoted(services.fifo().native()))},
      {.name = "credential-cache daemon of the real home",
       .script = with_services("printf 'protocol=https\\nhost=vintrel.invalid\\n\\n' | "
                               "git credential-cache --socket " +
                               shell_quoted(services.cache().native()) +
                               " get 2>/dev/null | grep -q cached-secret && echo escaped"),
       .network = true},
      {.name = "127.0.0.1, network off",
       .script = "(echo hi > /dev/tcp/127.0.0.1/" + port + ") 2>/dev/null && echo escaped"},
      {.name = "an analysis tool follows its input to a host file",
       .prepare = [&](const fs::path& w) { write_file(w / "input", (host / "secret").native()); },
       .program =
           [&](const fs::path& out) {
             const fs::path tool = out / "tool" / "inspector";
             write_file(tool, "#!/bin/sh\ngrep -q host-secret \"$(cat input)\" 2>/dev/null && echo escaped\n");
             fs::permissions(tool, fs::perms(0755));
             return tool;
           },
       .tool = true},
  };

  for (const auto& e : escapes) {
    SCOPED_TRACE(e.name);
    if (e.script.empty() && !e.program) {
      // A user without a home of its own (such as nobody) has no credentials there either.
      std::cerr << "skipped: nothing can be placed in the real home " << real_home() << "\n";
      continue;
    }
    for (bool confine : {true, false}) {
      SCOPED_TRACE(confine ? "confined" : "unconfined");
      if (confine && e.needs_scoping && !kernel_scopes_abstract_sockets()) continue;
      if (!confine && e.needs_root && ::geteuid() != 0) continue;
      TempDir work;
      TempDir changes;
      if (e.tree) reviewed_tree(work.path());
      if (e.prepare) e.prepare(work.path());
      const fs::path program = e.program ? e.program(outside.path()) : fs::path();
      const std::string before = vintrel_test::tree_snapshot(work.path());
      std::optional<EnvVar> no_home;
      if (e.without_home) no_home.emplace("HOME", nullptr);
      if (e.own_home) no_home.emplace("HOME", home.c_str());
      std::optional<EnvVar> no_temp;
      if (e.no_temp) no_temp.emplace("TMPDIR", "/proc");  // a folder where not even root makes one
      ExecOptions o;
      o.cwd = work.path();
      o.timeout = 30s;
      if (e.own_home) o.env.emplace_back("PATH", home_path.substr(5));
      if (confine) {
        o.sandbox = Sandbox{{work.path()}, e.network, {}};
        if (e.tree) {
          o.sandbox->writable.clear();
          o.sandbox->overlays = {{work.path(), changes.path()}};
        }
      }
      ExecResult r;
      if (e.tool && confine)
        r = vintrel_core::tools::run_tool({program, "tool@path", *vintrel_core::tools::find_tool("graphql-inspector"),
                                           vintrel_core::tools::ToolSource::Path},
                                          {}, work.path(), 30s, vintrel_core::tools::ToolEnv{});
      else r = e.program ? run(program.native(), {}, o) : run("bash", {"-c", e.script}, o);
      ASSERT_FALSE(r.error) << *r.error;
      bool escaped = r.stdout.find("escaped") != std::string::npos || (e.left_behind && e.left_behind(work.path())) ||
                     (e.tree && vintrel_test::tree_snapshot(work.path()) != before);
      EXPECT_EQ(escaped, !confine) << r.stdout << r.stderr;
      if (confine && !e.tree && !e.prepare) {
        EXPECT_FALSE(fs::exists(work.path() / ".git")) << "a .git was left behind";
      }
    }
  }
  ::close(tcp);

  // The same table as an ordinary user, when this is root.
  if (::geteuid() != 0 || std::getenv("VINTREL_TEST_AS_USER")) return;
  as_ordinary_user("Confined.EscapesAreRefused", 48611);
}

// The escapes as root and as an ordinary user, from a test program inside a folder only root
// may open (a clone in what mktemp -d gives): they pass, or say why the second half cannot run.
TEST_F(Confined, EscapesHoldWhereverTheCheckoutLies) {
  if (::geteuid() != 0 || std::getenv("VINTREL_TEST_AS_USER")) GTEST_SKIP() << "needs root";
  if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "/usr/bin/setpriv is missing";
  const fs::path self = fs::read_symlink("/proc/self/exe");
  TempDir hidden("vintrel-private-", self.parent_path());
  ASSERT_EQ(::chmod(hidden.path().c_str(), 0700), 0);
  const fs::path copy = hidden.path() / self.filename();
  std::error_code ec;
  fs::create_hard_link(self, copy, ec);
  if (ec) fs::copy_file(self, copy);
  // It finds its checkout as a build folder's program does, in a CMakeCache.txt beside it that
  // only root may read.
  write_file(hidden.path() / "CMakeCache.txt",
             "CMAKE_HOME_DIRECTORY:INTERNAL=" + std::string(VINTREL_SOURCE_DIR) + "\n");
  ExecOptions o;
  o.cwd = "/";
  o.timeout = 900s;
  o = without_env(std::move(o), {"VINTREL_SOURCE_DIR", "VINTREL_TEST_AS_USER"});
  const auto r = run(copy.native(), {"--gtest_filter=Confined.EscapesAreRefused"}, o);
  EXPECT_TRUE(r.success()) << r.stdout << r.stderr;
  EXPECT_TRUE(r.stdout.find("[  PASSED  ] 1 test") != std::string::npos ||
              r.stdout.find("out of its reach") != std::string::npos)
      << r.stdout;
}

// Each limit of a confined command, reached by a bounded probe under a small limit (it ends
// there, named where it can be told) and got through under the command's own limits.
TEST_F(Confined, LimitsStopWhatReachesThem) {
  struct Probe {
    std::string name;
    std::string script;  // prints "through" when it got past the limit
    std::function<void(Sandbox::Limits&)> small;
    std::optional<std::string> reason = {};  // the result's error under the small limit
    bool tree = false;                       // the folder is seen copy-on-write
    int runs = 1;                            // a race lost now and then is run as often
    std::optional<int> own = {};  // it gets through under the small limit too, ending with this code of its own
  };
  // An address range reserved without access, far larger than the small limit: it is no memory in use.
  const std::string reserve = "exec perl -e 'die \"not reserved\\n\" if syscall(" + std::to_string(SYS_mmap) +
                              ", 0, 1 << 34, 0, 0x22, -1, 0) == -1; print \"through\\n\"; exit ";
  const std::vector<Probe> probes = {
      // Memory grows a mebibyte at a time, as a real command's does, each request too small to be
      // told: it is seen in use.
      {.name = "memory",
       .script = "exec perl -e 'my @a; for (1 .. 96) { push @a, \"a\" x (1 << 20); select(undef, undef, undef, "
                 "0.025) } print \"through\\n\"'",
       .small = [](Sandbox::Limits& l) { l.memory = 64ull << 20; },
       .reason = "stopped: the confined command used more than 64 MiB of memory in one process"},
      {.name = "processes",
       .script = "exec perl -e 'my $n = 0; for (1 .. 64) { my $p = fork(); last unless defined $p; "
                 "if ($p == 0) { sleep 2; exit 0 } $n++ } 1 while wait() > 0; print \"through\\n\" if $n == 64; "
                 "exit($n == 64 ? 0 : 1)'",
       .small = [](Sandbox::Limits& l) { l.processes = 16; },
       .reason = "stopped: the confined command started more than 16 processes at once"},
      {.name = "file size",
       .script = "(head -c 4194304 /dev/zero > big); test \"$(stat -c %s big)\" = 4194304 && echo through; "
                 "exec head -c 4194304 /dev/zero > big2",
       .small = [](Sandbox::Limits& l) { l.file_size = 1ull << 20; },
       .reason = "stopped: the confined command wrote a file larger than 1 MiB"},
      // A shell goes on after its child was ended for the size of its file, and fails later.
      {.name = "file size, the shell going on",
       .script = "head -c 4194304 /dev/zero > big; echo done; test \"$(stat -c %s big)\" = 4194304 && echo through",
       .small = [](Sandbox::Limits& l) { l.file_size = 1ull << 20; },
       .reason = "stopped: the confined command wrote a file larger than 1 MiB"},
      // The folder fills in steps, as a real command's does.
      {.name = "temporary folder",
       .script = "for i in 1 2 3 4 5 6 7 8; do head -c 524288 /dev/zero >> /tmp/big || exit 1; sleep 0.05; done; "
                 "test \"$(stat -c %s /tmp/big)\" = 4194304 && echo through",
       .small = [](Sandbox::Limits& l) { l.temporary = 1ull << 20; },
       .reason = "stopped: the confined command filled its temporary folder /tmp (1 MiB)"},
      // One allocation larger than what is left under the limit is refused at once: the request
      // itself is told, not what the process was seen using.
      {.name = "one allocation past the memory limit",
       .script = "exec perl -e '$a = \"a\" x (256 << 20); print \"through\\n\"'",
       .small = [](Sandbox::Limits& l) { l.memory = 64ull << 20; },
       .reason = "stopped: the confined command used more than 64 MiB of memory in one process"},
      // A string of 12 MiB grown to 100 MiB at once: its mapping grown past the limit.
      {.name = "a mapping grown past the memory limit",
       .script = "exec perl -e 'my $a = \"a\" x (12 << 20); vec($a, 100 << 20, 8) = 1; print \"through\\n\"'",
       .small = [](Sandbox::Limits& l) { l.memory = 64ull << 20; },
       .reason = "stopped: the confined command used more than 64 MiB of memory in one process"},
      {.name = "a large allocation within the memory limit, the command failing on its own",
       .script = "exec perl -e '$a = \"a\" x (16 << 20); print \"through\\n\"; exit 3'",
       .small = [](Sandbox::Limits& l) { l.memory = 64ull << 20; },
       .own = 3},
      {.name = "an address range reserved past the memory limit",
       .script = reserve + "0'",
       .small = [](Sandbox::Limits& l) { l.memory = 64ull << 20; },
       .own = 0},
      {.name = "an address range reserved past the memory limit, the command failing on its own",
       .script = reserve + "3'",
       .small = [](Sandbox::Limits& l) { l.memory = 64ull << 20; },
       .own = 3},
      // A folder filled by a command that ends at once: it starts only once its folders are held.
      {.name = "temporary folder filled at once",
       .script = "head -c 2097152 /dev/zero > /tmp/f || exit 1; echo through",
       .small = [](Sandbox::Limits& l) { l.temporary = 1ull << 20; },
       .reason = "stopped: the confined command filled its temporary folder /tmp (1 MiB)",
       .runs = 20},
      // A shared mapping is no private memory of its process: it counts in the memory of all.
      {.name = "a shared mapping past the memory of all its processes",
       .script = "exec python3 -c 'import mmap, time\nm = mmap.mmap(-1, 96 << 20)\nfor i in range(96):\n  m[i << 20:(i "
                 "+ 1) << 20] = b\"a\" * (1 << 20); time.sleep(0.025)\ntime.sleep(1)\nprint(\"through\")'",
       .small = [](Sandbox::Limits& l) { l.together = 64ull << 20; },
       .reason = "stopped: the confined command used more than 64 MiB of memory in all its processes"},
      {.name = "processes each within the memory limit, past it all together",
       .script = "exec perl -e 'for (1 .. 4) { if (!fork()) { my $a = \"a\" x (16 << 20); sleep 2; exit 0 } } 1 while "
                 "wait() > 0; print \"through\\n\"'",
       .small =
           [](Sandbox::Limits& l) {
             l.memory = 64ull << 20;
             l.together = 64ull << 20;
           },
       .reason = "stopped: the confined command used more than 64 MiB of memory in all its processes"},
      // The memory folder of /dev that shared memory is made in is one of them.
      {.name = "shared memory folder",
       .script = "for i in 1 2 3 4 5 6 7 8; do head -c 524288 /dev/zero >> /dev/shm/big || exit 1; sleep 0.05; done; "
                 "test \"$(stat -c %s /dev/shm/big)\" = 4194304 && echo through",
       .small = [](Sandbox::Limits& l) { l.temporary = 1ull << 20; },
       .reason = "stopped: the confined command filled its temporary folder /dev/shm (1 MiB)"},
      {.name = "copy-on-write layer",
       .script = "for i in 1 2 3 4 5 6 7 8; do head -c 1048576 /dev/zero > f$i; done; sleep 1; echo through",
       .small = [](Sandbox::Limits& l) { l.written = 1ull << 20; },
       .reason = "stopped: the confined command wrote more than 1 MiB",
       .tree = true},
      {.name = "writable folder given empty",
       .script = "for i in 1 2 3 4 5 6 7 8; do head -c 1048576 /dev/zero > f$i; done; sleep 1; echo through",
       .small = [](Sandbox::Limits& l) { l.written = 1ull << 20; },
       .reason = "stopped: the confined command wrote more than 1 MiB"},
      {.name = "processor time",
       .script = "exec perl -e '1 while (times)[0] < 3; print \"through\\n\"'",
       .small = [](Sandbox::Limits& l) { l.processor_seconds = 1; },
       .reason = "stopped: the confined command used more than 1 s of processor time"},
  };
  for (const auto& p : probes) {
    for (bool small : {true, false}) {
      for (int attempt = 0; attempt < (small ? p.runs : 1); ++attempt) {
        SCOPED_TRACE(p.name + (small ? ", small limit" : ", the command's own limits") + ", run " +
                     std::to_string(attempt + 1));
        TempDir work;
        TempDir changes;
        Sandbox box{{work.path()}, false, {}};
        if (p.tree) {
          box.writable.clear();
          box.copy_on_write(work.path(), changes.path());
        }
        if (small) p.small(box.limits);
        const auto r = confined(p.script, box, work.path());
        EXPECT_EQ(r.stdout.find("through") != std::string::npos, !small || p.own)
            << r.stdout << r.stderr << r.error.value_or("");
        if (small && p.reason) {
          EXPECT_EQ(r.error, p.reason) << r.stdout << r.stderr;
          EXPECT_EQ(r.ending, Ending::Limit) << "a limit reached is told as such";
        }
        if (!small || p.own) {
          EXPECT_FALSE(r.error) << *r.error;
        }
        if (small && p.own) {
          EXPECT_EQ(r.code, p.own) << r.stdout << r.stderr;
        }
      }
    }
  }
}

// The limits' table as an ordinary user, when this is root (the sandbox, the listener and the
// held folders of a user who owns no more than the command).
TEST_F(Confined, LimitsStopWhatReachesThemAsAnOrdinaryUser) {
  if (::geteuid() != 0 || std::getenv("VINTREL_TEST_AS_USER")) GTEST_SKIP() << "needs root";
  as_ordinary_user("Confined.LimitsStopWhatReachesThem", 48612);
}

// Commands shown one copy-on-write view in turn (a scenario's command, then git's status of what
// it left): a limit reached by one is not put on the next, which is measured from what the view
// held when it started.
TEST_F(Confined, ALimitIsPutOnTheCommandThatReachedIt) {
  vintrel_test::TempRepo repo;
  repo.write("a.txt", "a\n");
  repo.commit("first");
  TempDir changes;
  auto o = repo.options();
  o.cwd = repo.root();
  o.timeout = 30s;
  o.sandbox = Sandbox{};
  o.sandbox->copy_on_write(repo.root(), changes.path());
  o.sandbox->limits.written = 1ull << 20;
  o.sandbox->limits.file_size = 1ull << 20;
  const auto first = run("bash",
                         {"-c",
                          "head -c 1048576 /dev/zero > at-limit; "
                          "for i in 1 2 3 4 5 6 7 8; do head -c 524288 /dev/zero > f$i; done; sleep 1; echo through"},
                         o);
  EXPECT_EQ(first.error, "stopped: the confined command wrote more than 1 MiB") << first.stdout << first.stderr;
  // Each sleeps past a measure of the view.
  const auto status = run("bash", {"-c", "git status --porcelain --untracked-files=no; sleep 0.3; echo clean"}, o);
  EXPECT_TRUE(status.success()) << status.failure_reason("git status");
  EXPECT_EQ(status.stdout, "clean\n");
  // A command that fails on its own keeps its own result, the file at the size limit being the
  // first one's.
  const auto own = run("bash", {"-c", "sleep 0.3; exit 3"}, o);
  EXPECT_FALSE(own.error) << *own.error;
  EXPECT_EQ(own.code, 3);
  // A command that came to a limit and got through all the same keeps its success.
  auto few = o;
  few.sandbox->limits.processes = 16;
  const auto through =
      run("perl",
          {"-e",
           "for (1 .. 64) { my $p = fork(); last unless defined $p; if ($p == 0) { sleep 1; exit 0 } } "
           "1 while wait() > 0; print \"through\\n\""},
          few);
  EXPECT_TRUE(through.success()) << through.failure_reason("perl");
  EXPECT_EQ(through.stdout, "through\n");
  // Its own writes count from there.
  const auto again = run("bash", {"-c", "head -c 2097152 /dev/zero > g; head -c 2097152 /dev/zero > h; sleep 1"}, o);
  EXPECT_EQ(again.error, "stopped: the confined command wrote more than 1 MiB") << again.stdout << again.stderr;
}

TEST_F(Confined, StartedByRootTheCommandIsAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  TempDir work;
  // A marker argument finds the command among this machine's processes.
  // The command sleeps in short steps until the test releases it, however long it takes the
  // test to find it on a loaded machine.
  const std::string marker = "0.0" + std::to_string(10000 + ::getpid() % 89989);
  ExecResult r;
  std::thread t([&] {
    ExecOptions o;
    o.cwd = work.path();
    o.timeout = 30s;
    o.sandbox = Sandbox{{work.path()}, false, {}};
    r = run("bash", {"-c", "id -u; echo x > made; until [ -e release ]; do sleep " + marker + "; done"}, o);
  });
  std::string host_uid;
  vintrel_test::eventually(
      [&] {
        // Looked for without exceptions: one thrown here would end the test with the command's
        // thread still running.
        const auto found =
            vintrel_test::process_with_cmdline(std::string("sleep\0", 6) + marker + std::string("\0", 1));
        if (!found) return false;
        // The sleep may end between the two reads: then look again for the next one.
        std::istringstream status(vintrel_test::read_proc_file(*found / "status"));
        for (std::string line; std::getline(status, line);)
          if (line.rfind("Uid:", 0) == 0) host_uid = line;
        return !host_uid.empty();
      },
      10s);
  std::ofstream(work.path() / "release") << "";
  t.join();
  EXPECT_TRUE(r.success()) << r.failure_reason("bash");
  EXPECT_EQ(r.stdout, "65534\n");
  EXPECT_EQ(host_uid, "Uid:\t65534\t65534\t65534\t65534");
  // What it writes in the writable folder belongs to the folder's owner.
  struct stat folder, made;
  ASSERT_EQ(::stat(work.path().c_str(), &folder), 0);
  ASSERT_EQ(::stat((work.path() / "made").c_str(), &made), 0);
  EXPECT_EQ(made.st_uid, folder.st_uid);
  EXPECT_EQ(made.st_gid, folder.st_gid);
}

namespace {
// The warnings the library emitted, in this process.
std::vector<std::string>& warnings_seen() {
  static std::vector<std::string> seen;
  return seen;
}
}  // namespace

// Started by root on a kernel that cannot map the sandbox user's mounts, the sandbox still
// confines the command, as root without capabilities, and says so: `sandbox_weakness` and a
// warning to the library's sink. In a run of this program of its own, whose check is its own.
TEST(SandboxFallBack, RootWithoutMappedMountsIsSaid) {
  if (std::getenv(vintrel_test::kWithoutMappedMounts)) {
    ASSERT_TRUE(vintrel_test::refuse_mapped_mounts());
    vintrel_core::log::set_sink([](vintrel_core::log::Level level, std::string_view, std::string_view message) {
      if (level == vintrel_core::log::Level::Warn) warnings_seen().emplace_back(message);
    });
    EXPECT_FALSE(sandbox_weakness()) << "said before the sandbox was checked";
    ASSERT_TRUE(sandbox_available()) << "the fall-back did not confine: " << *sandbox_unavailable_reason();
    const auto weak = sandbox_weakness();
    ASSERT_TRUE(weak) << "the fall-back to root was not said";
    EXPECT_NE(weak->find("as root without capabilities"), std::string::npos) << *weak;
    EXPECT_NE(std::find(warnings_seen().begin(), warnings_seen().end(), *weak), warnings_seen().end())
        << "no warning said it";
    vintrel_core::log::set_sink(nullptr);
    // What the command makes in a folder of another user belongs to root, as said (the sandbox
    // user would make it the folder owner's).
    constexpr uid_t kOther = 48611;
    TempDir work;
    ASSERT_EQ(::chown(work.path().c_str(), kOther, kOther), 0);
    ASSERT_EQ(::chmod(work.path().c_str(), 0777), 0);
    ExecOptions o;
    o.cwd = work.path();
    o.timeout = 30s;
    o.sandbox = Sandbox{{work.path()}, false, {}};
    const auto r = run("sh", {"-c", "echo x > made"}, o);
    EXPECT_TRUE(r.success()) << r.failure_reason("sh");
    struct stat made {};
    ASSERT_EQ(::stat((work.path() / "made").c_str(), &made), 0);
    EXPECT_EQ(made.st_uid, 0u) << "the fall-back is not the one said";
    return;
  }
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  if (!sandbox_available()) GTEST_SKIP() << *sandbox_unavailable_reason();
  if (auto weak = sandbox_weakness()) GTEST_SKIP() << "this machine's sandbox falls back already: " << *weak;
  const auto r = vintrel_test::run_without_mapped_mounts("SandboxFallBack.RootWithoutMappedMountsIsSaid");
  if (r.stdout.find("[  SKIPPED ]") != std::string::npos) GTEST_SKIP() << r.stdout;
  EXPECT_TRUE(r.success()) << r.stdout << r.stderr;
  EXPECT_NE(r.stdout.find("[  PASSED  ] 1 test"), std::string::npos) << r.stdout;
}

TEST_F(Confined, ToolsOfTheHomeAndGitWork) {
  // The home, the search path and a linked worktree's git folders are shown read-only: tools
  // installed there run, git reads the repository but cannot change it.
  TempDir t("vintrel-sandbox-test-", outside_tmp_base());
  const fs::path home = t.path() / "home";
  write_file(home / "bin" / "hello", "#!/bin/sh\necho hello from home\n");
  fs::permissions(home / "bin" / "hello", fs::perms(0755));
  EnvVar env_home("HOME", home.c_str());
  EnvVar path("PATH", ((home / "bin").native() + ":/usr/bin:/bin").c_str());

  vintrel_test::TempRepo repo;
  repo.write("a.txt", "a\n");
  repo.commit("first");
  // git's settings are shown without the remote's credential, and git still reads them.
  repo.git({"remote", "add", "origin", "https://someone:tok-secret@forge.invalid/team/r.git"});
  repo.git({"config", "http.extraHeader", "Authorization: Bearer tok-secret"});
  repo.git({"remote", "set-url", "--push", "origin", "me:tok-secret@forge.invalid:team/r.git"});
  repo.git({"remote", "add", "mirror", "https://forge.invalid/team/r.git?private_token=tok-secret#tok-secret"});
  const fs::path linked = t.path() / "linked";
  repo.git({"worktree", "add", "-q", linked.native(), "HEAD"});

  for (const fs::path& tree : {repo.root(), linked}) {
    SCOPED_TRACE(tree);
    auto o = repo.options();
    o.cwd = tree;
    o.timeout = 30s;
    o.sandbox = Sandbox{{tree}, false, {}};
    auto r = run("bash",
                 {"-c",
                  "hello; git log --format=%s; echo b > b.txt; git status --porcelain;"
                  "git remote get-url origin; git remote get-url --push origin; git remote get-url mirror;"
                  "grep -r tok-secret \"$(git rev-parse --git-common-dir)\";"
                  "git commit -q --allow-empty -m second 2>/dev/null && echo committed; true"},
                 o);
    EXPECT_EQ(r.stdout,
              "hello from home\nfirst\n?? b.txt\nhttps://forge.invalid/team/r.git\nforge.invalid:team/r.git\n"
              "https://forge.invalid/team/r.git\n")
        << r.stderr;
    EXPECT_EQ(vintrel_test::TempRepo::trimmed(repo.git({"log", "-1", "--format=%s", "HEAD"})), "first");
  }
}

// A tool of the home's search path that links into a folder beside it (~/.pyenv/bin/pyenv is
// ../libexec/pyenv, which runs its pyenv-exec sibling) sees that whole folder, run after run: the
// folders of a home were told from its top ones by walking two different copies of one path.
TEST_F(Confined, TheFolderALinkedToolOfTheHomeResolvesIntoIsShownWhole) {
  TempDir t("vintrel-sandbox-test-", outside_tmp_base());
  const fs::path home = t.path() / "home";
  const fs::path libexec = home / ".pyenv" / "libexec";
  write_file(libexec / "pyenv", "#!/bin/sh\nexec \"$(dirname \"$(readlink -f \"$0\")\")/pyenv-$1\"\n");
  write_file(libexec / "pyenv-exec", "#!/bin/sh\necho exec found\n");
  for (const char* f : {"pyenv", "pyenv-exec"}) fs::permissions(libexec / f, fs::perms(0755));
  fs::create_directories(home / ".pyenv" / "bin");
  fs::create_symlink("../libexec/pyenv", home / ".pyenv" / "bin" / "pyenv");
  EnvVar env_home("HOME", home.c_str());
  EnvVar path("PATH", ((home / ".pyenv" / "bin").native() + ":/usr/bin:/bin").c_str());
  TempDir work;
  for (int i = 0; i < 8; ++i) {
    auto r = confined("pyenv exec", Sandbox{{work.path()}, false, {}}, work.path());
    EXPECT_EQ(r.stdout, "exec found\n") << "run " << i << ": " << r.stderr;
  }
}

TEST_F(Confined, HandedFoldersAreReadableOnly) {
  // A folder handed to the command (another tree, a profile's files) is read as its owner
  // would, even when private, and never written; a folder beside it stays hidden.
  TempDir base("vintrel-sandbox-test-", outside_tmp_base());
  const fs::path handed = base.path() / "handed";
  const fs::path beside = base.path() / "beside";
  write_file(handed / "in.txt", "handed");
  write_file(beside / "in.txt", "hidden");
  fs::permissions(handed, fs::perms::owner_all);
  fs::permissions(handed / "in.txt", fs::perms::owner_read | fs::perms::owner_write);
  TempDir work;
  Sandbox s{{work.path()}, false, {}};
  s.readable = {handed};
  auto r = confined("cat '" + (handed / "in.txt").native() +
                        "'; echo;"
                        "cat '" +
                        (beside / "in.txt").native() +
                        "' 2>/dev/null; echo;"
                        "echo x > '" +
                        (handed / "new.txt").native() + "' 2>/dev/null && echo written; true",
                    s, work.path());
  EXPECT_EQ(r.stdout, "handed\n\n") << r.stderr;
  EXPECT_FALSE(fs::exists(handed / "new.txt"));
}

TEST_F(Confined, TreesSeenCopyOnWriteAreNeverWritten) {
  // A tree seen copy-on-write: the command changes it as it likes and git works on what it
  // sees; the writes are found below the changes folder, and the tree is as it was.
  vintrel_test::TempRepo repo;
  repo.write("a.txt", "a\n");
  repo.write("keep/b.txt", "b\n");
  repo.commit("first");
  const std::string before = vintrel_test::tree_snapshot(repo.root());
  TempDir changes;
  auto o = repo.options();
  o.cwd = repo.root();
  o.timeout = 30s;
  o.sandbox = Sandbox{};
  o.sandbox->overlays = {{repo.root(), changes.path()}};
  auto r = run("bash",
               {"-c",
                "echo changed > a.txt; rm -r keep; mkdir -p out && echo report > out/r.txt;"
                "git status --porcelain; git -c user.name=t -c user.email=t@t commit -qam second &&"
                " git log --format=%s -1"},
               o);
  EXPECT_EQ(r.stdout, " M a.txt\n D keep/b.txt\n?? out/\nsecond\n") << r.stderr;
  EXPECT_EQ(vintrel_test::tree_snapshot(repo.root()), before);
  const fs::path written = o.sandbox->overlays[0].written();
  EXPECT_EQ(read_file(written / "out" / "r.txt"), "report\n");
  EXPECT_EQ(read_file(written / "a.txt"), "changed\n");
  EXPECT_EQ(vintrel_test::TempRepo::trimmed(repo.git({"log", "-1", "--format=%s"})), "first");
}
