#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>

#include "core/exec.hpp"

using namespace vintrel_core::exec;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class TempDir {
 public:
  explicit TempDir(const fs::path& base = fs::temp_directory_path()) {
    std::random_device rd;
    path_ = base / ("vintrel-sandbox-test-" + std::to_string(rd()) + std::to_string(::getpid()));
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~EnvVar() {
    if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
    else ::unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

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

  Sandbox s{{real / "link-to-work", real / "scratch"}, true};
  const std::string w = (real / "work").native(), sc = (real / "scratch").native(),
                    h = (real / "home").native();
  std::string want =
      "(version 1)\n"
      "(allow default)\n"
      "(deny network* (remote unix-socket))\n"
      "(allow network* (remote unix-socket (path-literal \"/private/var/run/mDNSResponder\")))\n"
      "(allow network* (remote unix-socket (subpath \"" + w + "\")) (remote unix-socket (subpath \"" + sc + "\")))\n"
      "(deny file-write*)\n"
      "(allow file-write* (subpath \"/private/tmp\") (subpath \"/dev\") (subpath \"" + w + "\") (subpath \"" + sc + "\"))\n"
      "(deny file-write* (subpath \"" + w + "/.git\") (subpath \"" + sc + "/.git\"))\n"
      "(deny file-read* file-write*";
  for (const char* c :
       {".ssh", ".aws", ".azure", ".gnupg", ".docker", ".config/containers/auth.json", ".kube",
        ".config/gh", ".config/glab-cli", ".config/gcloud", ".config/hub", ".config/op", ".netrc",
        ".git-credentials", ".config/git/credentials", ".claude", ".claude.json",
        "Library/Keychains", ".local/share/keyrings", ".npmrc", ".yarnrc", ".yarnrc.yml",
        ".composer/auth.json", ".config/composer/auth.json", ".nuget/NuGet/NuGet.Config",
        ".pypirc", ".gem/credentials", ".cargo/credentials", ".cargo/credentials.toml",
        ".pgpass", ".vault-token", ".terraform.d/credentials.tfrc.json", ".password-store"})
    want += " (subpath \"" + h + "/" + c + "\")";
  want += ")\n" + kTail;
  EXPECT_EQ(s.profile_for_home(real / "link-to-home"), want);

  EnvVar home("HOME", (real / "link-to-home").c_str());
  EXPECT_EQ(s.profile(), want);
}

TEST(SandboxProfile, QuotingAndUnresolvablePaths) {
  Sandbox s{{"/no/such/dir \"q\" back\\slash"}, false};
  std::string p = s.profile_for_home(fs::path("/no/such/home"));
  EXPECT_NE(p.find("(allow network* (remote unix-socket (subpath \"/no/such/dir \\\"q\\\" back\\\\slash\")))\n"),
            std::string::npos)
      << p;
  EXPECT_NE(p.find("(deny file-write* (subpath \"/no/such/dir \\\"q\\\" back\\\\slash/.git\"))\n"),
            std::string::npos);
  EXPECT_NE(p.find("(deny file-read* file-write* (subpath \"/no/such/home/.ssh\") "), std::string::npos);

  Sandbox bad{{fs::path(std::string("/no/\xff/x"))}, false};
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
      EXPECT_EQ(r.error, "true not run: a sandbox was required and none is available (" +
                             *reason + ")");
      EXPECT_EQ(r.duration_ms, 0u);
      GTEST_SKIP() << *reason;
    }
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
  TempDir outside(fs::exists("/var/tmp") ? fs::path("/var/tmp") : fs::current_path());
  fs::create_directories(work.path() / ".git");
  write_file(outside.path() / "keep.txt", "original");

  auto r = confined(
      "echo in > inside.txt && echo ok1;"
      "echo x > .git/config 2>/dev/null && echo git-written;"
      "echo x > '" + outside.path().native() + "/keep.txt' 2>/dev/null && echo outside-written;"
      "echo x > '" + outside.path().native() + "/new.txt' 2>/dev/null && echo outside-created;"
      "echo x > '" + outside_tmp.path().native() + "/new.txt' 2>/dev/null && echo tmp-outside-written;"
      "echo x > /tmp/private.txt && echo ok2;"
      "echo x > /dev/null && echo ok3;"
      "pwd",
      Sandbox{{work.path()}, false}, work.path());
  EXPECT_EQ(r.stdout, "ok1\nok2\nok3\n" + fs::canonical(work.path()).native() + "\n")
      << r.stderr;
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
  TempDir outside(fs::exists("/var/tmp") ? fs::path("/var/tmp") : fs::current_path());
  const fs::path home = outside.path() / "home";
  write_file(home / ".netrc", "machine x password secret");
  EnvVar env_home("HOME", home.c_str());
  const std::string target = (outside.path() / "escaped.txt").native();
  auto r = confined(
      "grep '^CapEff:' /proc/self/status;"
      "mount -o remount,bind,rw / 2>/dev/null;"
      "echo x > '" + target + "' 2>/dev/null && echo written;"
      "umount '" + (home / ".netrc").native() + "' 2>/dev/null;"
      "cat \"$HOME/.netrc\" 2>/dev/null; echo end",
      Sandbox{{}, false});
  EXPECT_EQ(r.stdout, "CapEff:\t0000000000000000\nend\n") << r.stderr;
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(Confined, CredentialsAreUnreadable) {
  // Outside /tmp, which confined commands see as a private empty folder.
  TempDir t(fs::exists("/var/tmp") ? fs::path("/var/tmp") : fs::current_path());
  fs::path home = t.path() / "home";
  write_file(home / ".ssh" / "id_ed25519", "PRIVATE KEY");
  write_file(home / ".netrc", "machine x password secret");
  write_file(home / ".config" / "gh" / "hosts.yml", "token: gho_secret");
  write_file(home / "elsewhere" / "token", "linked secret");
  fs::create_symlink(home / "elsewhere", home / ".aws");
  write_file(home / "notes.txt", "readable");
  EnvVar env_home("HOME", home.c_str());

  auto r = confined(
      "for f in .ssh/id_ed25519 .netrc .config/gh/hosts.yml .aws/token elsewhere/token notes.txt;"
      " do printf '%s=' $f; cat \"$HOME/$f\" 2>/dev/null; echo; done; ls -A \"$HOME/.ssh\"",
      Sandbox{{}, false});
  EXPECT_EQ(r.stdout,
            ".ssh/id_ed25519=\n.netrc=\n.config/gh/hosts.yml=\n.aws/token=\nelsewhere/token=\n"
            "notes.txt=readable\n");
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
  const std::string probe =
      "if echo hi > /dev/tcp/127.0.0.1/" + port + "; then echo connected; else echo refused; fi";

  ExecOptions plain;
  plain.cwd = "/";
  EXPECT_EQ(run("bash", {"-c", probe}, plain).stdout, "connected\n");
  EXPECT_EQ(confined(probe, Sandbox{{}, false}).stdout, "refused\n");
  EXPECT_EQ(confined(probe, Sandbox{{}, true}).stdout, "connected\n");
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
  const std::string probe =
      "for s in '" + service.native() + "' '" + (work.path() / "own.sock").native() +
      "'; do perl -MIO::Socket::UNIX -e "
      "'print IO::Socket::UNIX->new(Peer => $ARGV[0]) ? qq(connected\\n) : qq(refused\\n)' "
      "\"$s\"; done";
  ExecOptions plain;
  plain.cwd = "/";
  EXPECT_EQ(run("bash", {"-c", probe}, plain).stdout, "connected\nconnected\n");
  for (bool network : {false, true})
    EXPECT_EQ(confined(probe, Sandbox{{work.path()}, network}).stdout, "refused\nconnected\n")
        << network;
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
    for (const auto& e : fs::directory_iterator("/proc")) {
      std::ifstream cmd(e.path() / "cmdline");
      std::string text(std::istreambuf_iterator<char>(cmd), {});
      if (text == std::string("sleep\0", 6) + marker + std::string("\0", 1)) return true;
    }
    return false;
  };
  auto end = std::chrono::steady_clock::now() + 2s;
  while (sleeping() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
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
