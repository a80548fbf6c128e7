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
  const std::vector<FileChange> files = {
      file("a.ts", model::Change::Modified), file("b.ts", model::Change::Removed),
      file("c.png", model::Change::Modified, true), file("d.ts", model::Change::Added)};
  EXPECT_EQ(dc::paths_to_read(files), (std::vector<std::string>{"a.ts", "d.ts"}));
  const Contents contents{{"a.ts", "// generated"}, {"b.ts", "// generated"},
                          {"c.png", "// generated"}};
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
  const auto classify = [](std::string_view, const std::optional<std::string>&) {
    return std::string("code");
  };
  const auto facts = dc::facts({f}, {}, classify);
  ASSERT_EQ(facts.size(), 1u);
  EXPECT_EQ((*facts[0].data)["firstLine"], 3);
  EXPECT_EQ((*facts[0].data)["lastLine"], 9);
}

}  // namespace
