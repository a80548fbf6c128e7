// Confinement of commands: the macOS sandbox profile, and on Linux the same policy applied
// through bubblewrap mounts and namespaces.
#include <sys/stat.h>

#include <cstdlib>
#include <mutex>

#include "core/exec.hpp"
#include "core/exec_detail.hpp"
#include "core/text.hpp"

namespace vintrel_core::exec {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSandboxExec = "/usr/bin/sandbox-exec";

bool regular_file(const char* path) {
  struct stat st;
  return ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// The real path, or the path unchanged when it cannot be resolved.
fs::path canonical_or_same(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  return ec ? p : c;
}

std::string quoted(const fs::path& p) {
  std::string text = vintrel_core::text::to_utf8_lossy(p.native());
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::optional<fs::path> home_from_env() {
  const char* h = std::getenv("HOME");
  if (!h || !*h) return std::nullopt;
  return fs::path(h);
}

#if defined(__linux__)
// bubblewrap at a fixed place: a search path could be planted by the change under review.
const char* bwrap_path() {
  for (const char* p : {"/usr/bin/bwrap", "/usr/local/bin/bwrap", "/bin/bwrap"})
    if (regular_file(p)) return p;
  return nullptr;
}

// Why bubblewrap cannot confine commands here, or nothing when it can. Checked once.
const std::optional<std::string>& bwrap_problem() {
  static std::once_flag once;
  static std::optional<std::string> problem;
  std::call_once(once, [] {
    const char* bwrap = bwrap_path();
    if (!bwrap) {
      problem = std::string(kSandboxExec) + " absent";
      return;
    }
    ExecOptions o;
    o.cwd = "/";
    o.timeout = std::chrono::seconds(20);
    o.max_output = 65536;
    o = ExecOptions::scrub_env(std::move(o));
    ExecResult r = run(bwrap,
                       {"--ro-bind", "/", "/", "--dev", "/dev", "--proc", "/proc", "--tmpfs",
                        "/tmp", "--unshare-net", "--unshare-pid", "--die-with-parent",
                        "--new-session", "--cap-drop", "ALL", "--", "/bin/sh", "-c", "exit 0"},
                       o);
    if (!r.success())
      problem = std::string(kSandboxExec) + " absent; " + r.failure_reason(bwrap);
  });
  return problem;
}
#endif

}  // namespace

const std::vector<std::string_view>& credential_paths() {
  static const std::vector<std::string_view> paths = {
      ".ssh", ".aws", ".azure", ".gnupg", ".docker", ".config/containers/auth.json", ".kube",
      ".config/gh", ".config/glab-cli", ".config/gcloud", ".config/hub", ".config/op", ".netrc",
      ".git-credentials", ".config/git/credentials", ".claude", ".claude.json",
      "Library/Keychains", ".local/share/keyrings", ".npmrc", ".yarnrc", ".yarnrc.yml",
      ".composer/auth.json", ".config/composer/auth.json", ".nuget/NuGet/NuGet.Config",
      ".pypirc", ".gem/credentials", ".cargo/credentials", ".cargo/credentials.toml", ".pgpass",
      ".vault-token", ".terraform.d/credentials.tfrc.json", ".password-store"};
  return paths;
}

std::string Sandbox::profile() const { return profile_for_home(home_from_env()); }

std::string Sandbox::profile_for_home(const std::optional<fs::path>& home) const {
  std::vector<fs::path> canon;
  for (const auto& w : writable) canon.push_back(canonical_or_same(w));
  std::string p = "(version 1)\n(allow default)\n";
  if (network) {
    p += "(deny network* (remote unix-socket))\n";
    p += "(allow network* (remote unix-socket (path-literal \"/private/var/run/mDNSResponder\")))\n";
  } else {
    p += "(deny network*)\n";
    p += "(allow network-inbound (local ip \"localhost:*\"))\n";
    p += "(allow network* (remote ip \"localhost:*\"))\n";
  }
  if (!canon.empty()) {
    p += "(allow network*";
    for (const auto& q : canon) p += " (remote unix-socket (subpath " + quoted(q) + "))";
    p += ")\n";
  }
  p += "(deny file-write*)\n";
  p += "(allow file-write* (subpath \"/private/tmp\") (subpath \"/dev\")";
  for (const auto& q : canon) p += " (subpath " + quoted(q) + ")";
  p += ")\n";
  if (!canon.empty()) {
    p += "(deny file-write*";
    for (const auto& q : canon) p += " (subpath " + quoted(q / ".git") + ")";
    p += ")\n";
  }
  if (home && !home->empty()) {
    fs::path h = canonical_or_same(*home);
    p += "(deny file-read* file-write*";
    for (auto name : credential_paths()) p += " (subpath " + quoted(h / fs::path(name)) + ")";
    p += ")\n";
  }
  p += "(deny device-microphone device-camera)\n";
  p += "(deny appleevent-send)\n";
  p += "(deny mach-lookup (global-name-prefix \"com.apple.coreservices.\") "
       "(global-name-prefix \"com.apple.lsd.\"))\n";
  return p;
}

bool sandbox_available() { return !sandbox_unavailable_reason().has_value(); }

std::optional<std::string> sandbox_unavailable_reason() {
  if (regular_file(kSandboxExec)) return std::nullopt;
#if defined(__linux__)
  return bwrap_problem();
#else
  return std::string(kSandboxExec) + " absent";
#endif
}

namespace detail {

std::vector<std::string> confine(const Sandbox& sandbox, const std::string& exe,
                                 const std::vector<std::string>& args, const fs::path& cwd) {
  std::vector<std::string> argv;
  if (regular_file(kSandboxExec)) {
    argv = {kSandboxExec, "-p", sandbox.profile(), exe};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }
#if defined(__linux__)
  // The whole tree read-only, fresh /dev, /proc, /tmp and /run, then the writable folders on
  // top (their .git read-only again), then the credentials covered.
  const char* bwrap = bwrap_path();
  argv = {bwrap ? bwrap : "/usr/bin/bwrap", "--ro-bind", "/", "/", "--dev", "/dev", "--proc",
          "/proc", "--tmpfs", "/tmp"};
  // Unix sockets of the machine's services (a read-only mount does not stop a connect) live
  // under /run; only the name-server configuration is kept from there.
  for (const char* run_dir : {"/run", "/var/run"}) {
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(run_dir, ec)))
      argv.insert(argv.end(), {"--tmpfs", run_dir});
  }
  {
    std::string resolv = canonical_or_same("/etc/resolv.conf").native();
    if (resolv.rfind("/run/", 0) == 0 || resolv.rfind("/var/run/", 0) == 0)
      argv.insert(argv.end(), {"--ro-bind-try", resolv, resolv});
  }
  for (const auto& w : sandbox.writable) {
    std::string c = canonical_or_same(w).native();
    argv.insert(argv.end(), {"--bind-try", c, c});
    std::string git = (fs::path(c) / ".git").native();
    argv.insert(argv.end(), {"--ro-bind-try", git, git});
  }
  if (auto home = home_from_env()) {
    fs::path h = canonical_or_same(*home);
    for (auto name : credential_paths()) {
      fs::path cred = h / fs::path(name);
      std::error_code ec;
      auto st = fs::symlink_status(cred, ec);
      if (ec || !fs::exists(st)) continue;
      // Hide what the path leads to, so a link cannot expose the credential either.
      std::string target = canonical_or_same(cred).native();
      struct stat ts;
      if (::stat(target.c_str(), &ts) != 0) continue;
      if (S_ISDIR(ts.st_mode)) {
        argv.insert(argv.end(), {"--tmpfs", target, "--remount-ro", target});
      } else {
        argv.insert(argv.end(), {"--ro-bind", "/dev/null", target});
      }
    }
  }
  if (!sandbox.network) argv.push_back("--unshare-net");
  // No capability inside, even when started by root: with them the command could remount the
  // tree writable or lift the covers off the credentials.
  argv.insert(argv.end(),
              {"--unshare-pid", "--die-with-parent", "--new-session", "--cap-drop", "ALL"});
  if (!cwd.empty()) {
    std::error_code ec;
    fs::path abs = fs::absolute(cwd, ec);
    argv.insert(argv.end(), {"--chdir", (ec ? cwd : abs).native()});
  }
  argv.push_back("--");
  argv.push_back(exe);
  argv.insert(argv.end(), args.begin(), args.end());
#endif
  return argv;
}

}  // namespace detail
}  // namespace vintrel_core::exec
