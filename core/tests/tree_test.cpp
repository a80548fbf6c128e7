// Walks and removals of trees shaped by code under review: deep, wide, with links and folders
// that refuse their owner.
#include "core/tree.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/tests/support/deep_tree.hpp"
#include "core/tests/support/temp_repo.hpp"

namespace vintrel_core::tree {
namespace {

namespace fs = std::filesystem;
using vintrel_test::read_file;
using vintrel_test::TempDir;
using vintrel_test::write_file;

using vintrel_test::fast_base;

void deep(const fs::path& root, int levels) { ASSERT_TRUE(vintrel_test::deep_folders(root, levels)); }

TEST(Tree, DeepTreesAreWalkedAndRemoved) {
  TempDir t("vintrel-test-", fast_base());
  const fs::path root = t / "deep";
  fs::create_directories(root);
  deep(root, 20000);
  // The descriptors the process holds, counted now and then on the way down.
  const auto open_now = [] {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
  };
  const std::size_t before = open_now();
  std::size_t folders = 0, files = 0, deepest = 0, most_open = 0;
  auto walked = walk(root, [&](const Entry& e) {
    (S_ISDIR(e.status->st_mode) ? folders : files) += 1;
    deepest = std::max(deepest, e.depth);
    if (e.depth % 997 == 0) most_open = std::max(most_open, open_now());
    return true;
  });
  ASSERT_TRUE(walked) << walked.error();
  EXPECT_EQ(folders, 20000u);
  EXPECT_EQ(files, 1u);
  EXPECT_EQ(deepest, 20001u);
  EXPECT_LE(most_open, before + 20) << "the walk holds a descriptor per level of a deep tree";
  auto removed = tree::remove(root);
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_FALSE(fs::exists(root));
}

TEST(Tree, RemovalFollowsNoLinkAndOpensLockedFolders) {
  TempDir t;
  const fs::path root = t / "tree";
  write_file(t / "outside" / "keep.txt", "kept");
  write_file(root / "a" / "b" / "file", "x");
  fs::create_directory_symlink(t / "outside", root / "a" / "link");
  fs::create_symlink(t / "outside" / "keep.txt", root / "file-link");
  write_file(root / "locked" / "inner" / "f", "y");
  fs::permissions(root / "locked" / "inner", fs::perms::none);
  fs::permissions(root / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  auto removed = tree::remove(root);
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_FALSE(fs::exists(fs::symlink_status(root)));
  EXPECT_EQ(read_file(t / "outside" / "keep.txt"), "kept");
  // What does not exist is removed already.
  EXPECT_TRUE(tree::remove(root));
}

// A folder whose entries take many reads of the listing gives each of them once, at every
// level kept open and beyond, in both kinds of status.
TEST(Tree, WideFoldersAreListedWhole) {
  TempDir t;
  fs::path wide = t / "w";
  for (int level = 0; level < 20; ++level) wide /= "d";
  for (const fs::path& folder : {t / "w", wide})
    for (int i = 0; i < 3000; ++i) write_file(folder / ("entry-with-a-longish-name-" + std::to_string(i)), "");
  for (const Status status : {Status::Full, Status::KindOnly}) {
    const int top = ::open((t / "w").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(top, 0);
    std::set<std::string> seen;
    std::size_t calls = 0;
    auto walked = walk(
        top,
        [&](const Entry& e) {
          ++calls;
          if (S_ISREG(e.status->st_mode)) seen.emplace(e.path);
          return true;
        },
        status);
    ::close(top);
    ASSERT_TRUE(walked) << walked.error();
    EXPECT_EQ(seen.size(), 6000u);
    EXPECT_EQ(calls, 6020u);  // each file and folder once
    EXPECT_TRUE(seen.count(fs::relative(wide, t / "w").string() + "/entry-with-a-longish-name-2999"));
  }
}

TEST(Tree, WalkEntersOnlyWhatItIsToldTo) {
  TempDir t;
  write_file(t / "x" / "skip" / "inner", "1");
  write_file(t / "x" / "go" / "inner", "2");
  write_file(t / "x" / "top", "3");
  std::vector<std::string> seen;
  auto walked = walk(t / "x", [&](const Entry& e) {
    seen.emplace_back(e.name);
    return e.name != "skip";
  });
  ASSERT_TRUE(walked);
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"go", "inner", "skip", "top"}));
  EXPECT_FALSE(walk(t / "missing", [](const Entry&) { return true; }));
}

}  // namespace
}  // namespace vintrel_core::tree
