/*
 * Checks how a moved file becomes a fact: the data it carries, when the move counts as rewritten,
 * and which changes give no fact. A helper builds a change with fixed paths and line counts, so
 * that score and previous path are what vary. The category comes from a classifier the tests pass
 * in, and the last test uses it to record what it was asked.
 */
#include "facts/collectors/moved.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace moved = vintrel_facts::collectors::moved;
namespace model = vintrel_core::model;
using vintrel_core::json::to_compact;
using vintrel_facts::changes::FileChange;

// The counts 4 and 2 come back in the fact's data as "added" and "deleted".
FileChange move(std::optional<std::uint8_t> similarity, std::optional<std::string> from) {
  FileChange f;
  f.path = "new/x.ts";
  f.old_path = std::move(from);
  f.status = model::Change::Moved;
  f.similarity = similarity;
  f.added = 4;
  f.removed = 2;
  return f;
}

TEST(MoveFacts, RewrittenBelowHalfAndOnlyWithAKnownScore) {
  struct Case {
    std::optional<std::uint8_t> similarity;
    const char* data;
    model::SeverityHint severity;
  };
  // The limit lies between 50 and 49: 50 is still a plain move with an Info hint, 49 is rewritten
  // and Dangerous. An unknown score is not treated like 0; it stays null and counts as not
  // rewritten.
  const Case cases[] = {
      {100,
       R"({"from":"old/x.ts","to":"new/x.ts","similarity":100,"rewritten":false,"added":4,)"
       R"("deleted":2,"category":"code"})",
       model::SeverityHint::Info},
      {50,
       R"({"from":"old/x.ts","to":"new/x.ts","similarity":50,"rewritten":false,"added":4,)"
       R"("deleted":2,"category":"code"})",
       model::SeverityHint::Info},
      {49,
       R"({"from":"old/x.ts","to":"new/x.ts","similarity":49,"rewritten":true,"added":4,)"
       R"("deleted":2,"category":"code"})",
       model::SeverityHint::Dangerous},
      {0,
       R"({"from":"old/x.ts","to":"new/x.ts","similarity":0,"rewritten":true,"added":4,)"
       R"("deleted":2,"category":"code"})",
       model::SeverityHint::Dangerous},
      {std::nullopt,
       R"({"from":"old/x.ts","to":"new/x.ts","similarity":null,"rewritten":false,"added":4,)"
       R"("deleted":2,"category":"code"})",
       model::SeverityHint::Info},
  };
  const auto classify = [](std::string_view, const std::optional<std::string>&) { return std::string("code"); };
  for (const auto& c : cases) {
    const auto facts = moved::facts({move(c.similarity, "old/x.ts")}, classify);
    ASSERT_EQ(facts.size(), 1u);
    EXPECT_EQ(to_compact(*facts[0].data), c.data);
    EXPECT_EQ(facts[0].severity_hint, c.severity) << c.data;
  }
}

TEST(MoveFacts, WithoutAPreviousPathFromAndBeforeAreNull) {
  const auto classify = [](std::string_view, const std::optional<std::string>&) { return std::string("tests"); };
  const auto facts = moved::facts({move(90, std::nullopt)}, classify);
  ASSERT_EQ(facts.size(), 1u);
  // The value is there and holds JSON null, which differs from a fact without a "before".
  EXPECT_EQ(to_compact(*facts[0].before), "null");
  EXPECT_EQ(to_compact(*facts[0].after), R"("new/x.ts")");
  EXPECT_EQ((*facts[0].data)["from"], nullptr);
  EXPECT_EQ((*facts[0].data)["category"], "tests");
}

TEST(MoveFacts, OnlyMovedFilesAndTheirCategoryFromThePathAlone) {
  FileChange edited = move(std::nullopt, std::nullopt);
  edited.status = model::Change::Modified;
  FileChange added = edited;
  added.status = model::Change::Added;
  std::vector<std::string> asked;
  const auto classify = [&asked](std::string_view path, const std::optional<std::string>& text) {
    asked.push_back(std::string(path) + (text ? " with text" : " without text"));
    return std::string(text ? "generated" : "code");
  };
  // The classifier is asked once, for the moved file, and gets no text. Had a text been passed,
  // the category would be "generated".
  const auto facts = moved::facts({edited, move(80, "old/x.ts"), added}, classify);
  ASSERT_EQ(facts.size(), 1u);
  EXPECT_EQ(asked, std::vector<std::string>{"new/x.ts without text"});
  EXPECT_EQ((*facts[0].data)["category"], "code");
}

}  // namespace
