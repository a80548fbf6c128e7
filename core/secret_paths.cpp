/*
 * Finds likely credentials by path and lists those in a working tree that its commit does not
 * track. The path test works on text alone; the tree walk applies it to what is on disk, and
 * `kept_beside` then takes away the tracked paths. A listed folder stands for its whole content,
 * unless tracked files lie in it, in which case it is walked again to separate them from the rest.
 * Nothing is cached between calls.
 */
#include "core/secret_paths.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/tree.hpp"

namespace vintrel_core::secret_paths {

namespace {

// Paths are lower-cased before they are compared, so entries in this list and the ones below must
// be lower case or they can never match.
constexpr std::array<std::string_view, 6> kFolders = {".git", ".ssh", ".aws", ".kube", ".gnupg", ".docker"};
// Folders of the forge command-line tools' tokens, under ".config".
constexpr std::array<std::string_view, 2> kConfigFolders = {"gh", "glab-cli"};

constexpr std::array<std::string_view, 20> kNames = {".env",
                                                     ".envrc",
                                                     ".npmrc",
                                                     ".netrc",
                                                     ".pypirc",
                                                     ".pgpass",
                                                     ".htpasswd",
                                                     "credentials",
                                                     "credentials.json",
                                                     ".git-credentials",
                                                     "secrets.yml",
                                                     "secrets.yaml",
                                                     "secrets.json",
                                                     "id_rsa",
                                                     "id_dsa",
                                                     "id_ecdsa",
                                                     "id_ed25519",
                                                     "terraform.tfstate",
                                                     "terraform.tfstate.backup",
                                                     "service-account.json"};

// Matched as whole names: `.env.example` is exempt, while `.env.example.local` still counts as
// secret.
constexpr std::array<std::string_view, 6> kEnvExamples = {".env.dist",     ".env.sample",   ".env.example",
                                                          ".env.template", ".env.defaults", ".env.test.example"};

// A name that consists of the ending alone, such as `.pem`, matches too.
constexpr std::array<std::string_view, 9> kEndings = {".pem",      ".key",  ".p12",     ".pfx", ".jks",
                                                      ".keystore", ".kdbx", ".tfstate", ".ppk"};

template <std::size_t N>
bool one_of(std::string_view s, const std::array<std::string_view, N>& list) {
  for (auto x : list)
    if (s == x) return true;
  return false;
}

}  // namespace

// Folder rules look at each component, the last included, so `.ssh` itself is secret as well as
// `a/.ssh/x`. Name rules look at the last component only: `credentials` is secret,
// `credentials/readme.txt` is not.
bool is_secret_path(std::string_view path) {
  std::string norm(path);
  for (char& c : norm) {
    if (c == '\\') c = '/';
    else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // The parts are views into `norm`, which must not change from here on.
  std::vector<std::string_view> parts;
  std::string_view rest = norm;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    // Empty parts and `.` are dropped, so `a//./.ssh` reads as `a`, `.ssh`. A `..` stays as an
    // ordinary part and is not resolved.
    if (!part.empty() && part != ".") parts.push_back(part);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (parts.empty()) return false;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (one_of(parts[i], kFolders)) return true;
    // Only the adjacent pair counts: neither `.config` nor `gh` is secret alone, so a walk still
    // enters `.config` and reaches the folder below it.
    if (parts[i] == ".config" && i + 1 < parts.size() && one_of(parts[i + 1], kConfigFolders)) return true;
  }
  const std::string_view name = parts.back();
  // The shortest names and endings in the rules have four characters, so a shorter name cannot
  // match.
  if (name.size() < 4) return false;
  if (name.ends_with(".env")) return true;
  // Decides for all names that start with `.env.`: `.env.production` is secret, `.env.sample` is
  // not, and the rules below are not asked.
  if (name.substr(0, 5) == ".env.") return !one_of(name, kEnvExamples);
  if (one_of(name, kNames)) return true;
  for (auto e : kEndings)
    if (name.ends_with(e)) return true;
  return false;
}

std::vector<std::string> secret_entries(const std::filesystem::path& root) {
  std::vector<std::string> out;
  (void)tree::walk(root, [&](const tree::Entry& e) {
    // Has to come before the secret test, which would otherwise list the Git folder, since `.git`
    // is among the secret folders.
    if (e.name == ".git") return false;
    if (is_secret_path(e.path)) {
      out.emplace_back(e.path);
      return false;
    }
    // Entries that are not secret are entered only when they are folders; a link has a mode of its
    // own and stops here.
    return S_ISDIR(e.status->st_mode);
  });
  return out;
}

std::vector<std::filesystem::path> kept_beside(const std::filesystem::path& root,
                                               const std::vector<std::string>& tracked) {
  // The set and the sorted list hold views into `tracked`, which must stay unchanged during the
  // call.
  const std::unordered_set<std::string_view> at_head(tracked.begin(), tracked.end());
  std::vector<std::string_view> sorted;
  const auto holds_tracked = [&](const std::string& folder) {
    // Sorted on the first question only, so a tree with no secret folders never pays for it.
    if (sorted.empty()) {
      sorted.assign(tracked.begin(), tracked.end());
      std::sort(sorted.begin(), sorted.end());
    }
    // The slash keeps neighbours apart. With `.aws-old/x` and `.aws/config` tracked, the search
    // for `.aws/` passes the first, as `-` sorts before `/`, and lands on the second. Paths that
    // share a prefix sort together, so looking at the first candidate is enough.
    const std::string prefix = folder + "/";
    const auto from = std::lower_bound(sorted.begin(), sorted.end(), std::string_view(prefix));
    return from != sorted.end() && from->starts_with(prefix);
  };
  std::vector<std::filesystem::path> out;
  for (const auto& entry : secret_entries(root)) {
    if (at_head.contains(entry)) continue;
    struct stat st {};
    // `lstat` keeps a link to a folder from being walked as one. Links, plain files, folders
    // without tracked files and entries whose status cannot be read are all reported whole, after
    // this block.
    if (::lstat((root / entry).c_str(), &st) == 0 && S_ISDIR(st.st_mode) && holds_tracked(entry)) {
      // A folder of the commit's own: what it holds beside its tracked files is covered.
      (void)tree::walk(root / entry, [&](const tree::Entry& e) {
        // The walk gives paths relative to `entry`, while tracked paths are relative to `root`, so
        // the two are joined before any lookup.
        const std::string path = entry + "/" + std::string(e.path);
        if (S_ISDIR(e.status->st_mode)) {
          // With only `.aws/config` tracked, `.aws/sso` holds nothing tracked and is reported
          // whole, without being entered; `.aws/credentials` is reported as a file and
          // `.aws/config` is left out. The secret test is not repeated, because lying in a secret
          // folder is enough.
          if (holds_tracked(path)) return true;
          out.push_back(root / path);
          return false;
        }
        if (!at_head.contains(path)) out.push_back(root / path);
        return false;
      });
      continue;
    }
    out.push_back(root / entry);
  }
  return out;
}

}  // namespace vintrel_core::secret_paths
