// Reading the argument records of the review server's tools from a call's arguments.
#include "agent/mcp/store/args.hpp"

#include <gtest/gtest.h>

#include "agent/mcp/tool.hpp"
#include "core/tests/support/json_values.hpp"

namespace vintrel_agent::mcp::store {
namespace {

using vintrel_test::parse_json;

// Nothing when `args` reads as A, else the reading fault.
template <class A>
std::string fault(const char* args) {
  auto r = records::read<A>(parse_json(args), args_mode());
  return r.ok() ? std::string() : r.error().message;
}

TEST(ToolArguments, ReadingFaultsAndAcceptedForms) {
  struct Case {
    std::string got;
    std::string expected;  // empty: reads
  };
  const std::vector<Case> cases = {
      {fault<FactsArgs>("{}"), ""},
      {fault<FactsArgs>(R"({"limit":null,"kind":"coverage"})"), ""},
      {fault<FactsArgs>(R"({"limit":-1})"), "invalid value: integer `-1`, expected usize"},
      {fault<FactsArgs>(R"({"limit":2.5})"), "invalid type: floating point `2.5`, expected usize"},
      {fault<FactsArgs>(R"({"limit":true})"), "invalid type: boolean `true`, expected usize"},
      {fault<FactsArgs>(R"({"ids":"F-1"})"), "invalid type: string \"F-1\", expected a sequence"},
      {fault<FactsArgs>(R"({"ids":["F-1",2]})"), "invalid type: integer `2`, expected a string"},
      {fault<ViewGetArgs>(R"({"maxBytes":"x"})"), ""},
      {fault<FileArgs>("{}"), "missing field `side`"},
      {fault<FileArgs>(R"({"side":"left","path":"a"})"), "unknown variant `left`, expected `base` or `head`"},
      {fault<FileArgs>(R"({"side":{"head":null},"path":"a"})"), ""},
      {fault<FileArgs>(R"({"side":{"head":1},"path":"a"})"), "invalid type: integer `1`, expected unit"},
      {fault<FileArgs>(R"({"side":{},"path":"a"})"), "invalid value: map, expected map with a single key"},
      {fault<FileArgs>(R"({"side":"base","path":"a","end":4294967296})"), "invalid value: integer `4294967296`, expected u32"},
      {fault<FileArgs>(R"({"side":"base","path":"a","end":4294967295})"), ""},
      {fault<FileArgs>(R"({"side":5,"path":1})"), "invalid type: integer `5`, expected string or map"},
      {fault<PutSectionArgs>(R"({"section":"notes","content":null})"), ""},
      {fault<PutSectionArgs>(R"({"section":"notes"})"), "missing field `content`"},
      {fault<AnswerArgs>(R"({"thread_id":"Q-1","blocks":[1,"x",{"kind":"text"}]})"), ""},
      {fault<AnswerArgs>(R"({"thread_id":"Q-1","cannot_answer":null})"), "invalid type: null, expected a boolean"},
      {fault<ProgressArgs>(R"({"done":1})"), "missing field `step`"},
      {fault<DropArgs>(R"({"thread_id":"Q-1","finding":"R-1","reason":false})"), "invalid type: boolean `false`, expected string or map"},
      {fault<DropArgs>(R"({"thread_id":"Q-1","finding":"R-1","reason":null})"), "invalid type: null, expected string or map"},
      {fault<DropArgs>(R"({"thread_id":"Q-1","finding":"R-1","reason":"false","note":null})"), ""},
      {fault<RetainArgs>(R"({"thread_id":"Q-1","finding":"R-1","body":"b","label":"Fix"})"),
       "unknown variant `Fix`, expected one of `fix`, `ask`, `sug`, `none`"},
      {fault<RetainArgs>(R"({"thread_id":"Q-1","finding":"R-1","body":"b","label":{"fix":null}})"), ""},
      {fault<DraftReplyArgs>(R"({"thread_id":"Q-1","discussion":"T-1","body":null})"), "invalid type: null, expected a string"},
      {fault<DraftCommentArgs>(R"({"thread_id":"Q-1","body":"b","line":-1})"), "invalid value: integer `-1`, expected u32"},
      {fault<DraftCommentArgs>(R"({"thread_id":"Q-1","body":"b","points":[["claim","x"]]})"), ""},
      {fault<DraftCommentArgs>(R"({"thread_id":"Q-1","body":"b","points":["x"]})"),
       "invalid type: string \"x\", expected struct PointArg"},
      {fault<DraftCommentArgs>(R"({"thread_id":"Q-1","body":"b","points":[{"kind":"claims","text":"x"}]})"),
       "unknown variant `claims`, expected one of `claim`, `impact`, `expected`, `also`"},
      {fault<DraftCommentArgs>(R"({"thread_id":"Q-1","body":"b","points":[[]]})"),
       "invalid length 0, expected struct PointArg with 2 elements"},
      {fault<DraftCommentArgs>(R"({"thread_id":"Q-1","body":"b","points":[["claim","x",1]]})"),
       "invalid length 3, expected fewer elements in array"},
      {fault<RemoveDraftArgs>(R"({"thread_id":"Q-1"})"), "missing field `draft`"},
      {fault<RemoveDraftArgs>("{}"), "missing field `thread_id`"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].got, cases[i].expected) << "case " << i;
}

TEST(ToolArguments, AbsentAndPresentValuesStayApart) {
  auto edit = records::read<EditDraftArgs>(parse_json(R"({"thread_id":"Q-1","draft":"D-1","suggestion":"","resolve":false,"label":"none"})"), args_mode());
  ASSERT_TRUE(edit.ok());
  EXPECT_EQ(edit->suggestion, std::optional<std::string>(""));
  EXPECT_EQ(edit->resolve, std::optional<bool>(false));
  EXPECT_EQ(edit->label, std::optional<LabelArg>(LabelArg::None));
  EXPECT_EQ(edit->body, std::nullopt);
  auto reply = records::read<DraftReplyArgs>(parse_json(R"({"thread_id":"Q-1","discussion":"T-1"})"), args_mode());
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply->body, "");
  EXPECT_FALSE(reply->resolve);
  auto comment = records::read<DraftCommentArgs>(parse_json(R"({"thread_id":"Q-1","body":"b","points":[],"endLine":3})"), args_mode());
  ASSERT_TRUE(comment.ok());
  ASSERT_TRUE(comment->points.has_value());
  EXPECT_TRUE(comment->points->empty());
  EXPECT_EQ(comment->end_line, std::nullopt);
}

TEST(ToolArguments, DraftSchemasLeaveOutTheLabelDefault) {
  const Value s = *input_schema_of<DraftCommentArgs>();
  EXPECT_EQ(vintrel_core::json::to_compact(s["required"]), R"(["thread_id","body"])");
  EXPECT_FALSE(s["properties"]["label"].contains("default"));
  EXPECT_FALSE(s["properties"]["points"].contains("default"));
  EXPECT_TRUE(s["properties"]["path"]["default"].is_null());
  EXPECT_EQ(s["properties"]["points"]["items"]["$ref"], "#/$defs/PointArg");
  for (const char* def : {"PointArg", "PointKindArg", "Side", "LabelArg"}) EXPECT_TRUE(s["$defs"].contains(def)) << def;
  EXPECT_EQ(s["$defs"]["LabelArg"]["oneOf"][0]["const"], "fix");
  const Value reply = *input_schema_of<DraftReplyArgs>();
  EXPECT_EQ(reply["properties"]["body"]["default"], "");
  EXPECT_EQ(reply["properties"]["resolve"]["default"], false);
}

}  // namespace
}  // namespace vintrel_agent::mcp::store
