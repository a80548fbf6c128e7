#include "core/secret_paths.hpp"

#include <array>
#include <string>
#include <vector>

namespace vintrel_core::secret_paths {

namespace {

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

constexpr std::array<std::string_view, 6> kEnvExamples = {".env.dist",     ".env.sample",   ".env.example",
                                                          ".env.template", ".env.defaults", ".env.test.example"};

constexpr std::array<std::string_view, 9> kEndings = {".pem",      ".key",  ".p12",     ".pfx", ".jks",
                                                      ".keystore", ".kdbx", ".tfstate", ".ppk"};

template <std::size_t N>
bool one_of(std::string_view s, const std::array<std::string_view, N>& list) {
  for (auto x : list)
    if (s == x) return true;
  return false;
}

}  // namespace

bool is_secret_path(std::string_view path) {
  std::string norm(path);
  for (char& c : norm) {
    if (c == '\\') c = '/';
    else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  std::vector<std::string_view> parts;
  std::string_view rest = norm;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (!part.empty() && part != ".") parts.push_back(part);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (parts.empty()) return false;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (one_of(parts[i], kFolders)) return true;
    if (parts[i] == ".config" && i + 1 < parts.size() && one_of(parts[i + 1], kConfigFolders)) return true;
  }
  const std::string_view name = parts.back();
  if (name.size() < 4) return false;
  if (name.ends_with(".env")) return true;
  if (name.substr(0, 5) == ".env.") return !one_of(name, kEnvExamples);
  if (one_of(name, kNames)) return true;
  for (auto e : kEndings)
    if (name.ends_with(e)) return true;
  return false;
}

}  // namespace vintrel_core::secret_paths
