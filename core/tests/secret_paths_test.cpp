// Secret-looking paths.
#include "core/secret_paths.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "core/tests/support/temp_repo.hpp"

namespace vintrel_core::secret_paths {
namespace {

// Checks two functions against fixed expectations: is_secret_path, which judges a path by its text
// alone, and kept_beside, which walks a real folder and leaves out what a given list calls
// tracked. The first test runs a table of paths, none of which has to exist on disk. The second
// builds a small tree in a temporary folder, passes the tracked names in by hand and compares the
// sorted result with an exact list. The two can differ on the same path: .git/config counts as
// secret in the table, yet the walk must not report it.
TEST(SecretPaths, Table) {
  struct Case {
    const char* path;
    bool secret;
  };
  // Many rows come in pairs that fix a boundary. The last suffix decides for .env names:
  // .env.test.example is harmless, .env.example.local is secret. A folder name must match whole
  // and in place, so .config/gh/hosts.yml is secret while .config/ghostty/config, gh/hosts.yml and
  // .config/app/gh are not. A bare .pem counts, but .pe and .en, one character short of a listed
  // ending, do not. Backslashes separate folders just as slashes do, and doubled or trailing
  // slashes change nothing.
  for (const Case& c : std::vector<Case>{{"config/.env", true},
                                         {".env", true},
                                         {"prod.env", true},
                                         {".env.local", true},
                                         {".ENV.Production", true},
                                         {"app\\.env", true},
                                         {"./.env", true},
                                         {"a//.env", true},
                                         {"config/.env/", true},
                                         {".env.example", false},
                                         {".env.sample", false},
                                         {".env.dist", false},
                                         {".env.template", false},
                                         {".env.defaults", false},
                                         {".env.test.example", false},
                                         {".env.example.local", true},
                                         {".git/config", true},
                                         {"home/.ssh/known_hosts", true},
                                         {"deploy/.kube/config", true},
                                         {"x/.docker", true},
                                         {".aws", true},
                                         {".GnuPG/pubring.kbx", true},
                                         {".github/workflows/ci.yml", false},
                                         {"certs/server.pem", true},
                                         {"keys/Signing.KEY", true},
                                         {"store.jks", true},
                                         {"vault.kdbx", true},
                                         {"infra/prod.tfstate", true},
                                         {"putty.ppk", true},
                                         {".pem", true},
                                         {"id_rsa.pub", false},
                                         {"keys.md", false},
                                         {"~/.ssh/id_ed25519", true},
                                         {"id_rsa", true},
                                         {"credentials", true},
                                         {"aws/credentials.json", true},
                                         {"service-account.json", true},
                                         {"terraform.tfstate.backup", true},
                                         {"", false},
                                         {"/", false},
                                         {".", false},
                                         {".pe", false},
                                         {".en", false},
                                         // Token files of package managers, git and the forge tools, in any case.
                                         {".netrc", true},
                                         {"home/.NETRC", true},
                                         {".npmrc", true},
                                         {"web/.NpmRc", true},
                                         {".git-credentials", true},
                                         {"x/.Git-Credentials", true},
                                         {".config/gh/hosts.yml", true},
                                         {"home/.CONFIG/GH/config.yml", true},
                                         {".config/glab-cli/config.yml", true},
                                         {".config\\glab-cli", true},
                                         {".config/ghostty/config", false},
                                         {"gh/hosts.yml", false},
                                         {".config/app/gh", false},
                                         {"app/.ENV", true},
                                         {"x\\.ssh\\id", true},
                                         {"id_ed25519", true},
                                         {"a.p12", true},
                                         {"src/key.ts", false},
                                         {"README.md", false},
                                         {"env", false}}) {
    // EXPECT lets the loop go on after a mismatch, so one run shows every wrong row, each named by
    // its path.
    EXPECT_EQ(is_secret_path(c.path), c.secret) << c.path;
  }
}

// What a working tree keeps beside its commit's files that looks like a secret: untracked and
// ignored files and folders, what a folder of the commit's holds beside its tracked files, links
// as links; nothing of the git folder nor of what the commit tracks.
TEST(SecretPaths, WhatATreeKeepsBesideItsCommit) {
  vintrel_test::TempDir t;
  // Each folder plays a different part: .ssh holds nothing tracked, deploy/.aws mixes tracked and
  // untracked entries, and keys has an ordinary name around a secret file. Both .git folders, at
  // the top and nested under a, hold names that would otherwise match.
  for (const char* f : {".env", "config/test.env", "config/prod.env", ".ssh/id_rsa", ".ssh/known_hosts",
                        "deploy/.aws/config", "deploy/.aws/credentials", "deploy/.aws/cache/token", "src/app.ts",
                        ".git/config", "a/.git/credentials", "keys/server.pem"})
    vintrel_test::write_file(t / f, "x");
  // The link's own name looks secret while its target is a tracked, ordinary file. Following the
  // link would lose the entry, so its presence in the result shows that the link itself is judged.
  std::filesystem::create_symlink("src/app.ts", t / ".env.local");
  // Paths are relative to the tree's root. Listing deploy/.aws/config is what keeps deploy/.aws
  // from being reported as one whole folder.
  const std::vector<std::string> tracked = {"config/test.env", "deploy/.aws/config", "src/app.ts"};
  std::vector<std::string> kept;
  // Results are made relative to the temporary folder, whose name is not fixed, so they can be
  // compared with literals.
  for (const auto& p : kept_beside(t.path(), tracked)) kept.push_back(p.lexically_relative(t.path()).generic_string());
  std::sort(kept.begin(), kept.end());
  // The list must stay in sorted order. A folder with nothing tracked appears once, without its
  // contents: .ssh stands for both of its files, and deploy/.aws/cache for its token.
  EXPECT_EQ(kept, (std::vector<std::string>{".env", ".env.local", ".ssh", "config/prod.env", "deploy/.aws/cache",
                                            "deploy/.aws/credentials", "keys/server.pem"}));
}

}  // namespace
}  // namespace vintrel_core::secret_paths
