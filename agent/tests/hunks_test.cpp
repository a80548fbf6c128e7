// JSON forms of diff hunks, diff lines and comment points.
#include "agent/mcp/hunks.hpp"

#include <gtest/gtest.h>

namespace vintrel_agent::mcp {
namespace {

using vintrel_core::json::to_compact;

// Checks the exact compact JSON that hunk_json and point_json write, member order included, by
// comparing whole strings.
TEST(HunkJson, LinesLeaveOutTheNumbersTheyHaveNot) {
  vintrel_core::diff::Hunk h;
  h.header = "@@ -3,2 +3,2 @@ fn main()";
  h.old_start = 3;
  h.old_len = 2;
  h.new_start = 3;
  h.new_len = 2;
  // A removed line has no new number and an added one no old number; the member is left out, not
  // written as null. The carriage return stays part of the code.
  h.lines = {{' ', "keep", 3, 3}, {'-', "old\r", 4, std::nullopt}, {'+', "new", std::nullopt, 4}};
  EXPECT_EQ(to_compact(hunk_json(h)),
            R"j({"header":"@@ -3,2 +3,2 @@ fn main()","old_start":3,"old_len":2,"new_start":3,"new_len":2,)j"
            R"j("lines":[{"t":" ","code":"keep","o":3,"n":3},{"t":"-","code":"old\r","o":4},)j"
            R"j({"t":"+","code":"new","n":4}]})j");
  // Without lines the list is still written, as `[]`.
  vintrel_core::diff::Hunk empty;
  empty.header = "@@ -0,0 +0,0 @@";
  EXPECT_EQ(to_compact(hunk_json(empty)),
            R"({"header":"@@ -0,0 +0,0 @@","old_start":0,"old_len":0,"new_start":0,"new_len":0,"lines":[]})");
  vintrel_core::diff::Hunk big;
  // The largest 32-bit unsigned value, which a signed 32-bit step would turn into -1.
  big.old_start = 4294967295u;
  EXPECT_NE(to_compact(hunk_json(big)).find(R"("old_start":4294967295)"), std::string::npos);
}

TEST(HunkJson, PointsWriteKindThenText) {
  EXPECT_EQ(to_compact(point_json("also", "a/b.rs:12")), R"({"kind":"also","text":"a/b.rs:12"})");
}

}  // namespace
}  // namespace vintrel_agent::mcp
