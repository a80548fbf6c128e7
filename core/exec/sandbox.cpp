// Confinement of commands: the macOS sandbox profile and the availability checks; the Linux
// layer is in exec_sandbox_linux.cpp.
#include <sys/stat.h>

#include <cstdlib>

#include "core/exec.hpp"
#include "core/exec/detail.hpp"
#include "core/platform.hpp"
#include "core/text.hpp"

namespace vintrel_core::exec {
namespace {

namespace fs = std::filesystem;

// Whether a regular file stands at this path picks the backend. The availability, weakness and
// launch functions below test it separately, so they must keep testing the same path to agree on
// which sandbox a command gets.
constexpr const char* kSandboxExec = "/usr/bin/sandbox-exec";

// stat follows symbolic links, so a link to a regular file counts; a folder, a missing path or a
// failed stat gives false.
bool regular_file(const char* path) {
  struct stat st;
  return ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// Makes a profile string literal. A folder named a"b comes out as "a\"b", so a quote in a path
// cannot end the literal early and turn the rest into profile rules.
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

// An unset and an empty HOME both give nothing, and the profile then has no credential rule.
std::optional<fs::path> home_from_env() {
  const char* h = std::getenv("HOME");
  if (!h || !*h) return std::nullopt;
  return fs::path(h);
}

}  // namespace

// Entries are relative to the home folder and must stay so: joining an absolute one with `/` would
// drop the home. Files and folders can be mixed because the profile names each as a subpath, which
// matches the path itself and what lies below it.
const std::vector<std::string_view>& credential_paths() {
  static const std::vector<std::string_view> paths = {".ssh",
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
                                                      ".password-store"};
  return paths;
}

// Worked out on the first call and kept. A machine memory of 0 falls back to the fixed amount
// instead of giving a limit of 0.
std::uint64_t Sandbox::Limits::together_default() {
  static const std::uint64_t most = [] {
    const std::uint64_t machine = platform::machine_memory();
    return machine ? machine / tuning::kConfinedTogetherShare : tuning::kConfinedMemory;
  }();
  return most;
}

std::filesystem::path Sandbox::Overlay::written() const {
#if defined(__linux__)
  return changes / "upper";
#else
  return tree;
#endif
}

// Outside Linux nothing is layered: the tree itself becomes writable and is changed in place.
// Callers find the result through `written`, which follows the same split.
void Sandbox::copy_on_write(const std::filesystem::path& tree, const std::filesystem::path& changes) {
#if defined(__linux__)
  overlays.push_back({tree, changes});
#else
  (void)changes;
  writable.push_back(tree);
#endif
}

std::string Sandbox::profile() const { return profile_for_home(home_from_env()); }

// Rules are appended from general to specific because the last matching rule decides. Moving a
// block changes what is allowed, even with its text untouched.
std::string Sandbox::profile_for_home(const std::optional<fs::path>& home) const {
  std::vector<fs::path> canon;
  // The sandbox matches resolved paths: on macOS a rule for /tmp/x would miss, as /tmp is a link
  // to /private/tmp.
  for (const auto& w : writable) canon.push_back(platform::real_path_or_same(w));
  std::string p = "(version 1)\n(allow default)\n";
  // With network, Unix sockets are still refused, except the system resolver's, which name lookups
  // need. Without it, only localhost stays reachable.
  if (network) {
    p += "(deny network* (remote unix-socket))\n";
    p += "(allow network* (remote unix-socket (path-literal \"/private/var/run/mDNSResponder\")))\n";
  } else {
    p += "(deny network*)\n";
    p += "(allow network-inbound (local ip \"localhost:*\"))\n";
    p += "(allow network* (remote ip \"localhost:*\"))\n";
  }
  // The check for an empty list matters: with no folder to name, the rule would read "(allow
  // network*)" and open the whole network.
  if (!canon.empty()) {
    p += "(allow network*";
    for (const auto& q : canon) p += " (remote unix-socket (subpath " + quoted(q) + "))";
    p += ")\n";
  }
  p += "(deny file-write*)\n";
  p += "(allow file-write* (subpath \"/private/tmp\") (subpath \"/dev\")";
  for (const auto& q : canon) p += " (subpath " + quoted(q) + ")";
  p += ")\n";
  // With /a and /a/b/c writable and /a/b read-only, this denies /a/b, then allows /a/b/c again; /a
  // is not below /a/b and gets no second rule.
  for (const auto& r : read_only) {
    const fs::path q = platform::real_path_or_same(r);
    p += "(deny file-write* (subpath " + quoted(q) + "))\n";
    // The added slash keeps /a/bc from passing as a folder below /a/b. A folder both writable and
    // read-only is not reopened.
    for (const auto& w : canon)
      if (w != q && w.native().rfind(q.native() + "/", 0) == 0)
        p += "(allow file-write* (subpath " + quoted(w) + "))\n";
  }
  // Comes after the write rules above so that it overrides them. It names only the `.git` directly
  // inside each writable folder, and leaves reading alone.
  if (!canon.empty()) {
    p += "(deny file-write*";
    for (const auto& q : canon) p += " (subpath " + quoted(q / ".git") + ")";
    p += ")\n";
  }
  // Placed after the write rules, so credentials stay closed even when the home folder itself is
  // writable.
  if (home && !home->empty()) {
    fs::path h = platform::real_path_or_same(*home);
    p += "(deny file-read* file-write*";
    for (auto name : credential_paths()) p += " (subpath " + quoted(h / fs::path(name)) + ")";
    p += ")\n";
  }
  // A path that is missing or cannot be examined counts as no folder and gets a literal rule,
  // matching that exact path only; the error code keeps the check from throwing.
  if (!hidden.empty()) {
    p += "(deny file-read* file-write*";
    for (const auto& h : hidden) {
      const fs::path q = platform::real_path_or_same(h);
      std::error_code ec;
      p += std::string(fs::is_directory(q, ec) ? " (subpath " : " (literal ") + quoted(q) + ")";
    }
    p += ")\n";
  }
  p += "(deny device-microphone device-camera)\n";
  p += "(deny appleevent-send)\n";
  p += "(deny mach-lookup (global-name-prefix \"com.apple.coreservices.\") "
       "(global-name-prefix \"com.apple.lsd.\"))\n";
  return p;
}

// `found` is ignored when bubblewrap is absent. For other causes it is added after a semicolon, or
// left out with its separator when empty.
SandboxUnavailable sandbox_unavailable_for(SandboxGap gap, std::string_view found) {
  const std::string absent = std::string(kSandboxExec) + " absent";
  switch (gap) {
    case SandboxGap::BubblewrapAbsent:
      return {gap, absent + "; bubblewrap absent: no bwrap in /usr/bin, /usr/local/bin or /bin"};
    case SandboxGap::UserNamespacesRefused:
      return {gap, absent +
                       "; espaces de noms utilisateur désactivés: the kernel refuses the user namespaces bubblewrap "
                       "confines commands in (" +
                       std::string(found) + ")"};
    case SandboxGap::Other: break;
  }
  return {gap, found.empty() ? absent : absent + "; " + std::string(found)};
}

bool sandbox_available() { return !sandbox_unavailable().has_value(); }

// The reference stays valid because each result returned here is a static. The file is looked for
// again on every call.
const std::optional<SandboxUnavailable>& sandbox_unavailable() {
  static const std::optional<SandboxUnavailable> none;
  if (regular_file(kSandboxExec)) return none;
#if defined(__linux__)
  return detail::bubblewrap_problem();
#else
  static const std::optional<SandboxUnavailable> absent = sandbox_unavailable_for(SandboxGap::Other);
  return absent;
#endif
}

std::optional<std::string> sandbox_unavailable_reason() {
  const auto& unavailable = sandbox_unavailable();
  if (!unavailable) return std::nullopt;
  return unavailable->text;
}

std::optional<std::string> sandbox_weakness() {
#if defined(__linux__)
  if (!regular_file(kSandboxExec)) return detail::bubblewrap_weakness();
#endif
  return std::nullopt;
}

namespace detail {

// Picks the largest unit that divides the number exactly, so nothing is rounded: 1536 MiB stays
// "1536 MiB", not a fraction of a GiB, and 1025 gives "1025 bytes".
std::string amount(std::uint64_t bytes) {
  for (const auto& [shift, unit] : {std::pair{30, " GiB"}, std::pair{20, " MiB"}, std::pair{10, " KiB"}})
    if (bytes >= (1ull << shift) && bytes % (1ull << shift) == 0) return std::to_string(bytes >> shift) + unit;
  return std::to_string(bytes) + " bytes";
}

// The profile travels as one argument and the command's arguments follow separately, so no shell
// quoting is involved. The other fields of the launch keep their defaults.
Launch confine(const Sandbox& sandbox, const std::string& exe, const std::vector<std::string>& args,
               const fs::path& cwd, const std::vector<std::string>& env) {
#if defined(__linux__)
  if (!regular_file(kSandboxExec)) return bubblewrap_launch(sandbox, exe, args, cwd, env);
#else
  (void)cwd;
  (void)env;
#endif
  Launch l;
  l.argv = {kSandboxExec, "-p", sandbox.profile(), exe};
  l.argv.insert(l.argv.end(), args.begin(), args.end());
  return l;
}

#if !defined(__linux__)
Watch::Watch(const Launch& launch, int child) : launch_(launch), child_(child), settled_(true) {}
Watch::~Watch() = default;
void Watch::look() {}
std::optional<std::string> limit_reached(const Launch&, int, const Watch*) { return std::nullopt; }
std::uint64_t written_size(const std::vector<fs::path>&, std::uint64_t) { return 0; }
// Confinement lies wholly in the command line here, so there is nothing to prepare; the outputs
// are still set to their "no failure" values.
int prepare_child(const Launch&, const char** step, int* item) {
  *step = "";
  *item = -1;
  return 0;
}
// `confine` records no writable folders, placeholders or copies in this form, which leaves nothing
// to clear.
void after_run(const Launch&) {}
#endif

}  // namespace detail
}  // namespace vintrel_core::exec
