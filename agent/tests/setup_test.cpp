// The set-up server's tool arguments: questions for the reviewer and the proposed files.
#include "agent/mcp/setup.hpp"

#include <gtest/gtest.h>

#include "agent/tests/support_args.hpp"

namespace vintrel_agent::mcp::setup {
namespace {

using testing::decoded;
using testing::expect_faults;
using testing::fault;

// An empty string as the wanted message means the arguments were accepted, so the row with an
// empty question list shows that `questions` must be present and be an array, but may hold
// nothing. Null counts as a wrong type, not as a missing field.
TEST(SetupArgs, ReadingFaultsAndAcceptedForms) {
  // The rows also fix how a fault inside a list is told: a question given as a string is a type
  // fault, while a file given as an array is read by position and fails on its length, 2 elements
  // where 3 are needed. Variant names are case-sensitive, so `Single` is refused.
  expect_faults({
      {fault<AskArgs>("{}"), "missing field `questions`"},
      {fault<AskArgs>(R"({"questions":null})"), "invalid type: null, expected a sequence"},
      {fault<AskArgs>(R"({"questions":[]})"), ""},
      {fault<AskArgs>(R"({"questions":[{"id":"q1","header":"h","text":"t"}]})"), "missing field `kind`"},
      {fault<AskArgs>(R"({"questions":[{"id":"q1","header":"h","text":"t","kind":"Single"}]})"),
       "unknown variant `Single`, expected one of `single`, `multi`, `text`"},
      {fault<AskArgs>(R"({"questions":[{"id":"q1","header":"h","text":"t","kind":"single","options":[{"id":"a"}]}]})"),
       "missing field `label`"},
      {fault<AskArgs>(R"({"questions":["q1"]})"), "invalid type: string \"q1\", expected struct Question"},
      {fault<ProposeArgs>("{}"), "missing field `summary`"},
      {fault<ProposeArgs>(R"({"summary":["s"]})"), "missing field `files`"},
      {fault<ProposeArgs>(R"({"summary":"s","files":[]})"), "invalid type: string \"s\", expected a sequence"},
      {fault<ProposeArgs>(R"({"summary":["s"],"files":[{"path":"p","content":"c"}]})"), "missing field `why`"},
      {fault<ProposeArgs>(R"({"summary":["s"],"files":[["p","c"]]})"),
       "invalid length 2, expected struct ProposedFile with 3 elements"},
  });
}

TEST(SetupArgs, DecodedRecords) {
  const auto ask = decoded<AskArgs>(
      R"({"questions":[{"id":"q1","header":"h","text":"t","kind":"multi","allowOther":true,"allow_other":false,)"
      R"("options":[{"id":"a","label":"A","recommended":true},{"id":"b","label":"B"}]},)"
      R"({"id":"q2","header":"h2","text":"t2","kind":"text","placeholder":"p"}]})");
  // Fatal on a mismatch, because both questions are indexed below.
  ASSERT_EQ(ask.questions.size(), 2u);
  const auto& q = ask.questions[0];
  EXPECT_EQ(q.kind, QuestionKind::Multi);
  EXPECT_TRUE(q.allow_other);  // its own camelCase name; the snake_case key is unknown
  ASSERT_EQ(q.options.size(), 2u);
  EXPECT_TRUE(q.options[0].recommended);
  EXPECT_FALSE(q.options[1].recommended);
  const auto& t = ask.questions[1];
  // The second question leaves out `options`, `allowOther` and `help`; they come back as an empty
  // list, false and no value, whereas a question without `kind` is a fault.
  EXPECT_TRUE(t.options.empty());
  EXPECT_FALSE(t.allow_other);
  EXPECT_EQ(t.placeholder, std::optional<std::string>("p"));
  EXPECT_FALSE(t.help.has_value());

  const auto p = decoded<ProposeArgs>(
      R"({"summary":["un","deux"],"files":[{"path":".review/config.yml","content":"x","why":"w"}]})");
  EXPECT_EQ(p.summary.size(), 2u);
  ASSERT_EQ(p.files.size(), 1u);
  EXPECT_EQ(p.files[0].path, ".review/config.yml");
}

}  // namespace
}  // namespace vintrel_agent::mcp::setup
