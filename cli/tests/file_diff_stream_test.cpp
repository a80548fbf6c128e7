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

// A repository that lacks the run's commits is told by git's own reason, under the subcommand
// that gave it (the failure named "git --literal-pathspecs", an option, for its command).
TEST(ViewFileDiff, ARepositoryWithoutTheRunsCommitsIsToldByGitDiff) {
  Change fx;
  fx.repo.write("a.txt", "a\n");
  fx.commit_base();
  fx.repo.write("a.txt", "b\n");
  fx.commit_head();
  ASSERT_EQ(fx.run({"view", "skeleton"}).status, 0);
  vintrel_test::TempRepo other;
  other.write("x.txt", "x\n");
  other.commit("x");
  const auto r =
      run_vintrel({"view", "file-diff", "--run-dir", fx.run_dir().string(), "--repo", other.root().string(), "a.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("Error: git diff exited with 128: fatal: bad object ", 0), 0u) << r.err;
}

// An attributes file of the change, checked out with head, never hides its code: a file it
// calls binary is a text by its bytes, shown with its lines and counted by the facts; a file
// whose bytes are binary stays binary though it calls it text.
TEST(ViewFileDiff, TheChangesAttributesHideNoCode) {
  Change fx;
  fx.repo.write("src/b.js", "let a = 1;\n");
  fx.repo.write("data.bin", std::string("\0\1\2", 3));
  fx.commit_base("change");
  fx.repo.write(".gitattributes", "*.js -diff linguist-generated\ndata.bin diff text eol=crlf\n");
  fx.repo.write("src/b.js", "let a = 1;\nlet b = eval(input);\n");
  fx.repo.write("data.bin", std::string("\0\1\3", 3));
  fx.commit_head("head");

  const fs::path run = fx.run_dir();
  const auto facts = fx.run({"facts", "--only", "diff-composition"});
  ASSERT_EQ(facts.status, 0) << facts.err;
  const auto all = vintrel_cli::testing::facts_in(run);
  const auto* js = vintrel_cli::testing::fact_of(all, "diff-composition", "src/b.js");
  ASSERT_NE(js, nullptr);
  EXPECT_EQ((*js)["data"]["binary"], false) << "an attribute of the change made its code binary";
  EXPECT_EQ((*js)["data"]["added"], 1);
  const auto* bin = vintrel_cli::testing::fact_of(all, "diff-composition", "data.bin");
  ASSERT_NE(bin, nullptr);
  EXPECT_EQ((*bin)["data"]["binary"], true) << "an attribute of the change made binary bytes a text";
  ASSERT_EQ(fx.run({"view", "skeleton"}).status, 0);
  // The skeleton's diff of the two commits is read by another git command than the file's
  // whole diff (one that loads the index, where head's attributes file is).
  const auto skeleton = vintrel_test::parse_json(vintrel_test::read_file(run / "skeleton.json"));
  std::string in_skeleton;
  for (const auto& f : skeleton["files"])
    if (f.value("path", std::string()) == "src/b.js") in_skeleton = vintrel_core::json::to_compact(f);
  EXPECT_NE(in_skeleton.find("let b = eval(input);"), std::string::npos)
      << "the skeleton showed the change's code as its attributes file asked: " << in_skeleton;
  const auto shown =
      run_vintrel({"view", "file-diff", "--run-dir", run.string(), "--repo", fx.repo.root().string(), "src/b.js"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_NE(shown.out.find("let b = eval(input);"), std::string::npos) << shown.out;
}

}  // namespace
