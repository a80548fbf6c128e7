// `vintrel view file-diff` writes a file's whole-diff entry as git's diff of the file is read.
#include <gtest/gtest.h>

#include "agent/runview.hpp"
#include "cli/tests/change.hpp"
#include "core/json.hpp"
#include "core/tests/support/env_var.hpp"
#include "core/tests/support/temp_repo.hpp"

namespace {

namespace fs = std::filesystem;
using vintrel_cli::testing::Change;
using vintrel_cli::testing::run_vintrel;

std::string numbered(int from, int to, const std::string& tag) {
  std::string s;
  for (int i = from; i <= to; ++i) s += tag + " " + std::to_string(i) + "\n";
  return s;
}

// The streamed text is byte for byte the compact text of the entry made from the whole diff.
TEST(ViewFileDiff, WrittenAsReadIsTheWholeFilesEntry) {
  Change fx;
  fx.repo.write("src/long.py", numbered(1, 400, "line"));
  fx.repo.write("doc.txt", "hello\n");
  fx.repo.write("old/name.ts", numbered(1, 30, "export const v"));
  fx.repo.write("package-lock.json", "{\n  \"a\": 1\n}\n");
  fx.repo.write("caf\xC3\xA9 \"q\".txt", "un\n");
  fx.commit_base("change");
  std::string edited = numbered(1, 400, "line");
  for (const int at : {10, 200, 390}) {
    const std::string was = "line " + std::to_string(at) + "\n";
    edited.replace(edited.find(was), was.size(), "changed \"" + std::to_string(at) + "\"\t\\\n");
  }
  fx.repo.write("src/long.py", edited);
  fx.repo.remove("doc.txt");
  fs::create_symlink("src/long.py", fx.repo.root() / "doc.txt");
  fx.repo.remove("old/name.ts");
  fx.repo.write("new/name.ts", numbered(1, 30, "export const v") + "export const w = 1;\n");
  fx.repo.write("package-lock.json", "{\n  \"a\": 2\n}\n");
  fx.repo.write("img.bin", std::string("\0\1\2", 3));
  fx.repo.write("caf\xC3\xA9 \"q\".txt", "deux\n");
  fx.commit_head("head");

  const fs::path run = fx.run_dir();
  ASSERT_EQ(fx.run({"facts"}).status, 0);
  const auto sk = fx.run({"view", "skeleton"});
  ASSERT_EQ(sk.status, 0) << sk.err;
  for (const char* path :
       {"src/long.py", "doc.txt", "new/name.ts", "package-lock.json", "img.bin", "caf\xC3\xA9 \"q\".txt"}) {
    SCOPED_TRACE(path);
    const auto whole = vintrel_agent::runview::file_diff(fx.repo.root(), run, path);
    ASSERT_TRUE(whole) << whole.error().one_line();
    const auto streamed =
        run_vintrel({"view", "file-diff", "--run-dir", run.string(), "--repo", fx.repo.root().string(), path});
    ASSERT_EQ(streamed.status, 0) << streamed.err;
    EXPECT_EQ(streamed.out, vintrel_core::json::to_compact(whole.value()) + "\n");
  }
  const auto missing =
      run_vintrel({"view", "file-diff", "--run-dir", run.string(), "--repo", fx.repo.root().string(), "nope"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
}

}  // namespace
