// The uncommitted configuration of a folder named by `--local-config`: what it holds, the links
// it follows (the folder is the reviewer's own) and what it refuses.
#include "facts/collect/local_config.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/config.hpp"
#include "core/git.hpp"
#include "core/tests/support/temp_repo.hpp"

namespace vintrel_facts::collect::local_config {
namespace {

namespace fs = std::filesystem;
using vintrel_core::error::Error;
using vintrel_core::model::ZoneName;

// A temporary folder with a helper to write files into it.
class Folder {
 public:
  const fs::path& path() const { return dir_.path(); }
  void write(const std::string& rel, std::string_view text) const { vintrel_test::write_file(path() / rel, text); }

 private:
  vintrel_test::TempDir dir_{"vintrel-local-config-"};
};

// A temporary repository and the git front end on it.
struct Repo {
  vintrel_test::TempRepo repo;
  vintrel_core::git::Git git{repo.root()};
};

std::string usage_text(const Error& e) {
  EXPECT_EQ(e.kind(), Error::Kind::Usage) << e.debug();
  return e.text();
}

constexpr std::string_view kMinimal = "version: 1\nvintrel: 0.2.0\n";

TEST(LocalConfig, FolderContents) {
  Repo g;
  std::string base = g.repo.commit("base");

  Folder nothing;
  auto empty = load(nothing.path(), g.git, base, base);
  ASSERT_TRUE(empty.ok()) << empty.error().text();
  EXPECT_FALSE(empty->config);
  EXPECT_FALSE(empty->zones);

  Folder zones_only;
  zones_only.write(".review/zones.yml", "version: 1\nzones: []\n");
  auto z = load(zones_only.path(), g.git, base, base);
  ASSERT_TRUE(z.ok()) << z.error().text();
  EXPECT_FALSE(z->config);
  ASSERT_TRUE(z->zones);
  EXPECT_TRUE(z->zones->zones.empty());

  Folder both;
  both.write(".review/config.yml", std::string(kMinimal) + "profiles: [dotnet]\n");
  both.write(".review/zones.yml", "version: 1\nzones: []\ndefault: red\n");
  auto b = load(both.path(), g.git, base, base);
  ASSERT_TRUE(b.ok()) << b.error().text();
  ASSERT_TRUE(b->config);
  EXPECT_EQ(b->config->vintrel, "0.2.0");
  EXPECT_EQ(b->zones->default_zone, ZoneName::Red);

  Folder broken;
  broken.write(".review/config.yml", "version: 1\n");
  auto e = load(broken.path(), g.git, base, base);
  ASSERT_FALSE(e.ok());
  EXPECT_TRUE(e.error().text().starts_with((broken.path() / ".review/config.yml").string() +
                                           " does not match config.schema.json:"));
}

TEST(LocalConfig, FollowsLinksToRegularFilesOnly) {
  Repo g;
  Folder elsewhere;
  elsewhere.write("review/config.yml", kMinimal);
  elsewhere.write("review/zones.yml", "version: 1\nzones: []\ndefault: red\n");
  elsewhere.write("plain.yml", "version: 1\nvintrel: linked\n");
  ASSERT_EQ(::mkfifo((elsewhere.path() / "fifo").c_str(), 0600), 0);

  // `.review` itself a link to another folder: followed for the reviewer's folder, refused for
  // a repository's own tree.
  Folder d;
  fs::create_symlink(elsewhere.path() / "review", d.path() / ".review");
  auto r = load(d.path(), g.git, "HEAD", "HEAD");
  ASSERT_TRUE(r.ok()) << r.error().text();
  ASSERT_TRUE(r->config && r->zones);
  EXPECT_EQ(r->config->vintrel, "0.2.0");
  EXPECT_EQ(r->zones->default_zone, ZoneName::Red);
  auto tree = vintrel_core::config::load_config(d.path());
  ASSERT_FALSE(tree.ok());
  EXPECT_EQ(usage_text(tree.error()),
            "cannot read " + (d.path() / ".review/config.yml").string() + ": it leads outside " + d.path().string());

  // A file of `.review` that is a link.
  Folder f;
  fs::create_directories(f.path() / ".review");
  fs::create_symlink(elsewhere.path() / "plain.yml", f.path() / ".review/config.yml");
  auto linked = load(f.path(), g.git, "HEAD", "HEAD");
  ASSERT_TRUE(linked.ok()) << linked.error().text();
  EXPECT_EQ(linked->config->vintrel, "linked");

  // A link to a pipe or a device is still refused, without blocking on it.
  for (const fs::path& target : {elsewhere.path() / "fifo", fs::path("/dev/zero")}) {
    Folder s;
    fs::create_directories(s.path() / ".review");
    fs::create_symlink(target, s.path() / ".review/zones.yml");
    auto special = load(s.path(), g.git, "HEAD", "HEAD");
    ASSERT_FALSE(special.ok()) << target;
    EXPECT_EQ(usage_text(special.error()),
              "cannot read " + (s.path() / ".review/zones.yml").string() + ": not a regular file");
  }
}

TEST(LocalConfig, PathMustBeAFolder) {
  Repo g;
  Folder d;
  d.write("file.txt", "x");
  for (fs::path p : {d.path() / "file.txt", d.path() / "missing"}) {
    auto r = load(p, g.git, "HEAD", "HEAD");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(usage_text(r.error()), "no local configuration in " + p.string());
  }
  d.write(".review/config.yml", kMinimal);
  fs::create_symlink(d.path(), d.path() / "link");
  auto linked = load(d.path() / "link", g.git, "HEAD", "HEAD");
  ASSERT_TRUE(linked.ok()) << linked.error().text();
  EXPECT_TRUE(linked->config);
}

// The repository's own working tree is no uncommitted configuration where head commits its files
// as they stand there: they are the change's. A file the reviewer edited there, or one head does
// not track, is theirs.
TEST(LocalConfig, TheFilesHeadCommitsAreNotUncommitted) {
  Repo g;
  g.repo.write("a.txt", "a\n");
  const auto base = g.repo.commit("base");
  g.repo.write(".review/config.yml", kMinimal);
  g.repo.write("sub/.review/zones.yml", "version: 1\nzones: []\n");
  const auto head = g.repo.commit("head");
  for (const auto& [folder, file] : {std::pair<fs::path, std::string>{g.repo.root(), ".review/config.yml"},
                                     {g.repo.root() / "sub", "sub/.review/zones.yml"}}) {
    auto r = load(folder, g.git, base, head);
    ASSERT_FALSE(r.ok()) << file << ": the change's own file was taken as the reviewer's";
    EXPECT_EQ(usage_text(r.error()), "--local-config " + folder.string() + ": " + file +
                                         " is the change's own, as head commits it, not an uncommitted configuration");
  }
  // Edited by the reviewer, or not tracked at head: theirs.
  g.repo.write(".review/config.yml", std::string(kMinimal) + "# mine\n");
  auto edited = load(g.repo.root(), g.git, base, head);
  ASSERT_TRUE(edited.ok()) << edited.error().text();
  EXPECT_TRUE(edited->config);
  g.repo.write("other/.review/config.yml", kMinimal);
  auto untracked = load(g.repo.root() / "other", g.git, base, head);
  ASSERT_TRUE(untracked.ok()) << untracked.error().text();
  EXPECT_TRUE(untracked->config);
}

}  // namespace
}  // namespace vintrel_facts::collect::local_config
