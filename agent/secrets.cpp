/*
 * Turns a path into lower case with forward slashes, splits it into parts, and looks for folder
 * names in every part before it judges the last part as a file name. Since the tables are compared
 * with lowered text, an entry holding an upper-case letter would never match.
 */
#include "agent/secrets.hpp"

#include <string>
#include <vector>

namespace vintrel_agent::secrets {

namespace {

constexpr std::string_view kFolders[] = {".git", ".ssh", ".aws", ".kube", ".gnupg", ".docker"};
constexpr std::string_view kExact[] = {
    ".env",          ".envrc",           ".npmrc",         ".netrc",        ".pypirc",           ".pgpass",
    ".htpasswd",     "credentials",      "credentials.json", ".git-credentials", "secrets.yml",  "secrets.yaml",
    "secrets.json",  "id_rsa",           "id_dsa",         "id_ecdsa",      "id_ed25519",        "terraform.tfstate",
    "terraform.tfstate.backup", "service-account.json"};
constexpr std::string_view kEnvExceptions[] = {".env.dist",     ".env.sample",   ".env.example",
                                               ".env.template", ".env.defaults", ".env.test.example"};
constexpr std::string_view kEndings[] = {".pem", ".key", ".p12", ".pfx", ".jks", ".keystore", ".kdbx", ".tfstate", ".ppk"};

// The length test must come first: the subtraction is unsigned and would wrap for a short s, and
// substr would then throw.
bool ends_with(std::string_view s, std::string_view e) { return s.size() >= e.size() && s.substr(s.size() - e.size()) == e; }

template <class T>
bool one_of(const T& list, std::string_view s) {
  for (std::string_view x : list)
    if (x == s) return true;
  return false;
}

}  // namespace

bool is_secret_path(std::string_view path) {
  std::string norm(path);
  for (char& c : norm) {
    if (c == '\\') c = '/';
    else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // These views point into norm, which must stay alive and unchanged while they are used.
  std::vector<std::string_view> parts;
  std::string_view rest = norm;
  while (!rest.empty()) {
    const std::size_t k = rest.find('/');
    const std::string_view part = rest.substr(0, k);
    // Dropping empty parts lets "a//.env/" still end in the name ".env".
    if (!part.empty() && part != ".") parts.push_back(part);
    if (k == std::string_view::npos) break;
    rest.remove_prefix(k + 1);
  }
  if (parts.empty()) return false;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (one_of(kFolders, parts[i])) return true;
    // Forge command-line logins kept under the user's configuration folder.
    if (parts[i] == ".config" && i + 1 < parts.size() && (parts[i + 1] == "gh" || parts[i + 1] == "glab-cli")) return true;
  }
  const std::string_view name = parts.back();
  // No name entry or ending is shorter than four characters.
  if (name.size() < 4) return false;
  if (ends_with(name, ".env")) return true;
  // This answer is final: ".env.local" gives true, ".env.example" gives false, and neither reaches
  // the tables below.
  if (name.substr(0, 5) == ".env.") return !one_of(kEnvExceptions, name);
  if (one_of(kExact, name)) return true;
  for (std::string_view e : kEndings)
    if (ends_with(name, e)) return true;
  return false;
}

}  // namespace vintrel_agent::secrets
