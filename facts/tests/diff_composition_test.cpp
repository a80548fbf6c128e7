#include "facts/collectors/diff_composition.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace dc = vintrel_facts::collectors::diff_composition;
namespace model = vintrel_core::model;
using vintrel_facts::changes::FileChange;
using vintrel_facts::collectors::Contents;

FileChange file(std::string path, model::Change status, bool binary = false) {
  FileChange f;
  f.path = std::move(path);
  f.status = status;
  f.binary = binary;
  return f;
}

// Only files read at head reach the classifier with their text; the others are judged on the
// path alone, even when the batch happens to hold a text under their path.
TEST(DiffCompositionFacts, TextReachesTheClassifierOnlyForFilesReadAtHead) {
  const std::vector<FileChange> files = {file("a.ts", model::Change::Modified), file("b.ts", model::Change::Removed),
                                         file("c.png", model::Change::Modified, true),
                                         file("d.ts", model::Change::Added)};
  EXPECT_EQ(dc::paths_to_read(files), (std::vector<std::string>{"a.ts", "d.ts"}));
  const Contents contents{{"a.ts", "// generated"}, {"b.ts", "// generated"}, {"c.png", "// generated"}};
  const auto classify = [](std::string_view, const std::optional<std::string>& text) {
    return std::string(text ? "generated" : "code");
  };
  const auto facts = dc::facts(files, contents, classify);
  ASSERT_EQ(facts.size(), 4u);
  EXPECT_EQ((*facts[0].data)["category"], "generated");
  EXPECT_EQ((*facts[1].data)["category"], "code");
  EXPECT_EQ((*facts[2].data)["category"], "code");
  EXPECT_EQ((*facts[3].data)["category"], "code");
}

TEST(DiffCompositionFacts, AddedLinesSpanFromTheSmallestToTheLargest) {
  FileChange f = file("a.ts", model::Change::Modified);
  f.added = 3;
  f.added_lines = {7, 3, 9};
  const auto classify = [](std::string_view, const std::optional<std::string>&) { return std::string("code"); };
  const auto facts = dc::facts({f}, {}, classify);
  ASSERT_EQ(facts.size(), 1u);
  EXPECT_EQ((*facts[0].data)["firstLine"], 3);
  EXPECT_EQ((*facts[0].data)["lastLine"], 9);
}

// Past the cap on kept line numbers the span is not known: no partial span, and an unavailable
// fact on the file says so; a file whose numbers are whole keeps its span.
TEST(DiffCompositionFacts, AFileWhoseLinesAreNotAllKnownSaysSo) {
  FileChange cut = file("big.ts", model::Change::Modified);
  cut.added = 5;
  cut.added_lines = {2, 3};
  cut.lines_complete = false;
  FileChange whole = file("small.ts", model::Change::Modified);
  whole.added = 1;
  whole.added_lines = {4};
  const auto classify = [](std::string_view, const std::optional<std::string>&) { return std::string("code"); };
  const auto facts = dc::facts({cut, whole}, {}, classify);
  ASSERT_EQ(facts.size(), 3u);
  EXPECT_EQ(facts[0].subject, "big.ts");
  EXPECT_EQ((*facts[0].data)["added"], 5);
  EXPECT_EQ((*facts[0].data)["firstLine"], nullptr);
  EXPECT_EQ((*facts[0].data)["lastLine"], nullptr);
  EXPECT_EQ(facts[1].kind, model::FactKind::Unavailable);
  EXPECT_EQ(facts[1].source.path, "big.ts");
  EXPECT_EQ((*facts[1].data)["reason"],
            "the changed lines of big.ts are not all known: the change has more changed lines "
            "than are kept");
  EXPECT_EQ((*facts[2].data)["firstLine"], 4);
}

// When git skipped the search of renames, one unavailable fact of the change says so, with the
// count of the files that may be moves; a mode change is told on its file.
TEST(DiffCompositionFacts, RenamesNotSoughtAndModesAreTold) {
  FileChange gone = file("old/a.ts", model::Change::Removed);
  FileChange added = file("new/b.ts", model::Change::Added);
  FileChange made_executable = file("run.sh", model::Change::Modified);
  made_executable.old_mode = "100644";
  made_executable.new_mode = "100755";
  const auto classify = [](std::string_view, const std::optional<std::string>&) { return std::string("code"); };
  EXPECT_EQ(dc::facts({gone, added, made_executable}, {}, classify).size(), 3u) << "renames were all sought";
  for (FileChange* f : {&gone, &added, &made_executable}) f->renames_unsought = true;
  const auto facts = dc::facts({gone, added, made_executable}, {}, classify);
  ASSERT_EQ(facts.size(), 4u);
  EXPECT_EQ((*facts[2].data)["oldMode"], "100644");
  EXPECT_EQ((*facts[2].data)["newMode"], "100755");
  EXPECT_FALSE(facts[0].data->contains("oldMode"));
  EXPECT_EQ(facts[3].kind, model::FactKind::Unavailable);
  EXPECT_EQ((*facts[3].data)["reason"],
            "renames were not looked for among the 1 removed and 1 added files: too many for git's rename limit");
}

}  // namespace

// A large change's facts come in the files' order, each file's unavailable fact right after
// its own, whatever piece made them.
TEST(DiffCompositionFacts, ALargeChangeKeepsTheFilesOrder) {
  std::vector<FileChange> files;
  for (int i = 0; i < 700; ++i) {
    FileChange f = file("src/f" + std::to_string(i) + ".ts", model::Change::Modified);
    f.added_lines = {static_cast<std::uint32_t>(i + 1)};
    f.lines_complete = i % 97 != 0;
    files.push_back(std::move(f));
  }
  const auto classify = [](std::string_view path, const std::optional<std::string>&) {
    return std::string(path.size() % 2 ? "code" : "docs");
  };
  const auto facts = dc::facts(files, {}, classify);
  std::size_t at = 0;
  for (int i = 0; i < 700; ++i) {
    const std::string path = "src/f" + std::to_string(i) + ".ts";
    ASSERT_LT(at, facts.size());
    EXPECT_EQ(facts[at].subject, path);
    EXPECT_EQ((*facts[at].data)["category"], path.size() % 2 ? "code" : "docs");
    ++at;
    if (i % 97 == 0) {
      ASSERT_LT(at, facts.size());
      EXPECT_EQ(facts[at].kind, model::FactKind::Unavailable) << path;
      ++at;
    }
  }
  EXPECT_EQ(at, facts.size());
}
