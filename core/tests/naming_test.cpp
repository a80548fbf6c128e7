/*
 * Checks the texts made for names: a UTC time stamp, a cleaned-up name and a key for a repository.
 * The key joins a cleaned name to the start of a SHA-256 digest of the root's path, so the tests
 * compute that digest themselves and compare.
 */
#include "core/naming.hpp"

#include <cctype>

#include <gtest/gtest.h>

#include "core/digest.hpp"
#include "core/tests/support/temp_repo.hpp"

namespace digest = vintrel_core::digest;
namespace fs = std::filesystem;
namespace naming = vintrel_core::naming;
using vintrel_test::TempDir;

TEST(NowIso, Form) {
  const std::string t = naming::now_iso();
  // Ends the test on a wrong length, since the loop indexes `t` by the shape's 24 positions.
  ASSERT_EQ(t.size(), 24u) << t;
  const std::string shape = "dddd-dd-ddTdd:dd:dd.dddZ";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == 'd') EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(t[i]))) << t;
    else EXPECT_EQ(t[i], shape[i]) << t;
  }
}

TEST(Sanitize, Cases) {
  struct Case {
    std::string in;
    std::string out;
  };
  // A run with a refused character becomes one hyphen, together with hyphens beside it: "a-/b"
  // gives "a-b", yet "a--b" stays.
  const Case cases[] = {
      {"feature/login page", "feature-login-page"},
      {"../x", "x"},
      {"...", "_"},
      {"a-/b", "a-b"},
      {"a--b", "a--b"},
      {"--a--", "a"},
      {"", "_"},
      {"\xC3\xA9", "_"},
      {"caf\xC3\xA9 au lait", "caf-au-lait"},
      {"range-abc..def", "range-abc..def"},
      {std::string(150, 'a'), std::string(100, 'a')},
      {"\xFF\xFE"
       "x",
       "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(naming::sanitize(c.in), c.out) << c.in;
}

TEST(RepoKey, NameAndDigest) {
  TempDir dir;
  const fs::path root = dir / "My Repo";
  fs::create_directories(root);
  const std::string canonical = fs::canonical(root).string();
  EXPECT_EQ(naming::repo_key(root), "local-My-Repo-" + digest::sha256_hex(canonical).substr(0, 12));
  // Through a symbolic link the key is that of the real folder.
  fs::create_symlink(root, dir / "alias");
  EXPECT_EQ(naming::repo_key(dir / "alias"), naming::repo_key(root));
  // A root that does not exist is hashed as given.
  const fs::path missing = dir / "gone";
  EXPECT_EQ(naming::repo_key(missing), "local-gone-" + digest::sha256_hex(missing.string()).substr(0, 12));
  const std::string slashed = missing.string() + "/";
  // The slash leaves the name alone but changes the hashed text.
  EXPECT_EQ(naming::repo_key(slashed), "local-gone-" + digest::sha256_hex(slashed).substr(0, 12));
  // A given name replaces "local-" and the folder's name, and the digest part is 8 digits, not 12.
  EXPECT_EQ(naming::repo_key(std::string("acme/app"), root), "acme-app-" + digest::sha256_hex(canonical).substr(0, 8));
}
