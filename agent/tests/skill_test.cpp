// Inline command markers in skill files.
#include "agent/skill.hpp"

#include <gtest/gtest.h>

namespace vintrel_agent::skill {
namespace {

// A marker is an exclamation mark touching the backtick after it, or one that follows a fence on
// the same line: "! `x`" is not marked, but "~~~ !cmd" is. A line break between fence and mark,
// even a lone carriage return, ends the match.
TEST(SkillInlineCommands, Table) {
  struct Case {
    std::string text;
    bool marked;
  };
  for (const Case& c : std::vector<Case>{
           {"Run !`ls` now", true},
           {"code `a!`b`", true},
           {"```\n!`x`\n```", true},
           {"```!", true},
           {"~~~!", true},
           {"```  `~ !", true},
           {"   \t```!", true},
           {"> > ```!", true},
           {">>```!", true},
           {"\xE2\x80\x83```!", true},  // a Unicode space before the fence
           {"```bash\n!ls\n```", false},
           {"```\n", false},
           {"> \t```!", false},
           {"! `x`", false},
           {"```\r!", false},
           {"```  \r\n! next", false},
           {"", false},
           {"no marks at all", false},
           {"``", false},
           {"text\n~~~ !cmd", true},
       }) {
    // A mismatch does not stop the loop; the row's text names it.
    EXPECT_EQ(has_inline_command(c.text), c.marked) << c.text;
  }
}

}  // namespace
}  // namespace vintrel_agent::skill
