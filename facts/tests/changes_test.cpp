#include "facts/changes.hpp"

#include <gtest/gtest.h>

#include "core/tests/support/temp_repo.hpp"

namespace {

using namespace vintrel_facts::changes;
using vintrel_core::model::Change;
using namespace std::string_literals;

TEST(ChangedFiles, ReadsGitOutputs) {
  // name-status and numstat as git prints them with -z: renames spread over three tokens.
  const std::string names = "R087\0old/a.ts\0new/a.ts\0M\0Zeta.md\0A\0alpha.md\0D\0Beta.md\0"
                            "R\0x\0y\0R+5\0p\0q\0R-5\0r\0s\0R300\0t\0u\0T\0link\0U\0both\0"s;
  const std::string counts = "3\t1\t\0old/a.ts\0new/a.ts\0-\t-\tZeta.md\0" "2\t0\talpha.md\0"
                             "0\t4\tBeta.md\0x\ty\tlink\0"s;
  const std::string patch =
      "diff --git a/alpha.md b/alpha.md\nnew file mode 100644\n--- /dev/null\n+++ b/alpha.md\n"
      "@@ -0,0 +1,2 @@\n+one\n+two\n";
  const auto list = join_outputs(names, counts, patch);
  std::vector<std::string> paths;
  for (const auto& fc : list) paths.push_back(fc.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"alpha.md", "Beta.md", "both", "link", "new/a.ts",
                                             "q", "s", "u", "y", "Zeta.md"}));
  auto at = [&](const std::string& p) {
    for (const auto& fc : list)
      if (fc.path == p) return fc;
    throw std::runtime_error("no " + p);
  };
  const auto renamed = at("new/a.ts");
  EXPECT_EQ(renamed.status, Change::Moved);
  EXPECT_EQ(renamed.old_path, "old/a.ts");
  EXPECT_EQ(renamed.similarity, 87);
  EXPECT_EQ(renamed.added, 3u);
  EXPECT_EQ(renamed.removed, 1u);
  EXPECT_EQ(at("y").similarity, std::nullopt);
  EXPECT_EQ(at("q").similarity, 5);
  EXPECT_EQ(at("s").similarity, std::nullopt);
  EXPECT_EQ(at("u").similarity, std::nullopt);
  EXPECT_EQ(at("link").status, Change::Modified);
  EXPECT_EQ(at("link").added, 0u);  // unreadable counts become 0
  EXPECT_EQ(at("both").status, Change::Modified);
  EXPECT_EQ(at("Beta.md").status, Change::Removed);
  EXPECT_TRUE(at("Zeta.md").binary);
  EXPECT_EQ(at("alpha.md").status, Change::Added);
  EXPECT_EQ(at("alpha.md").added_lines, (std::vector<std::uint32_t>{1, 2}));
  EXPECT_TRUE(join_outputs("", "", "").empty());
}

TEST(ChangedFiles, OnARepository) {
  vintrel_test::TempRepo repo;
  std::string body;
  for (int i = 0; i < 40; ++i) body += "line " + std::to_string(i) + "\n";
  repo.write("lib/old.txt", body);
  repo.write("keep.txt", "a\nb\nc\n");
  repo.write("img.bin", std::string("\0\1\2\3", 4));
  const auto base = repo.commit("base");
  repo.remove("lib/old.txt");
  repo.write("lib/new.txt", body + "one more\n");
  repo.write("keep.txt", "a\nB\nc\nd\n");
  repo.write("img.bin", std::string("\0\1\2\4\5", 5));
  const auto head = repo.commit("head");
  const vintrel_core::git::Git git(repo.root());

  // The listing is told once, in git's order, before the counts and lines are known.
  std::vector<std::pair<std::string, Change>> told;
  int calls = 0;
  auto list = diff_files(git, base, head, 30, [&](const std::vector<FileChange>& listed) {
    ++calls;
    for (const auto& fc : listed) {
      told.emplace_back(fc.path, fc.status);
      EXPECT_EQ(fc.added, 0u);
      EXPECT_TRUE(fc.added_lines.empty());
    }
  });
  ASSERT_TRUE(list.ok()) << list.error().text();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(told, (std::vector<std::pair<std::string, Change>>{
                      {"img.bin", Change::Modified}, {"keep.txt", Change::Modified},
                      {"lib/new.txt", Change::Moved}}));
  EXPECT_FALSE(diff_files(git, base, "no-such-rev", 30, [&](const auto&) { ++calls; }).ok());
  EXPECT_EQ(calls, 1);
  ASSERT_EQ(list.value().size(), 3u);
  const auto& img = list.value()[0];
  EXPECT_EQ(img.path, "img.bin");
  EXPECT_TRUE(img.binary);
  EXPECT_TRUE(img.added_lines.empty());
  const auto& keep = list.value()[1];
  EXPECT_EQ(keep.path, "keep.txt");
  EXPECT_EQ(keep.added, 2u);
  EXPECT_EQ(keep.removed, 1u);
  EXPECT_EQ(keep.added_lines, (std::vector<std::uint32_t>{2, 4}));
  EXPECT_EQ(keep.removed_lines, (std::vector<std::uint32_t>{2}));
  const auto& moved = list.value()[2];
  EXPECT_EQ(moved.path, "lib/new.txt");
  EXPECT_EQ(moved.old_path, "lib/old.txt");
  EXPECT_EQ(moved.status, Change::Moved);
  EXPECT_EQ(moved.added, 1u);
  EXPECT_EQ(moved.added_lines, (std::vector<std::uint32_t>{41}));

  // A threshold above the score lists the rename as a removal and an addition.
  list = diff_files(git, base, head, 100);
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(list.value().size(), 4u);
  EXPECT_EQ(rename_arg(45), "-M45%");

  // An empty range, and an unknown revision.
  EXPECT_TRUE(diff_files(git, head, head, 30).value().empty());
  const auto bad = diff_files(git, "0000000000000000000000000000000000000001", head, 30);
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().text().find("git diff"), std::string::npos);
}

}  // namespace
