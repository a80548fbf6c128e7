// Reading the argument records of the review server's tools from a call's arguments.
#include "agent/mcp/store/args.hpp"

#include <gtest/gtest.h>

#include "agent/mcp/tool.hpp"
#include "agent/tests/support_args.hpp"
#include "core/tests/support/json_values.hpp"

namespace vintrel_agent::mcp::store {
namespace {

using vintrel_test::parse_json;

// Nothing when `args` reads as A, else the reading fault.
template <class A>
std::string fault(const char* args) {
  // The text is parsed as JSON before it is read as A, so the tables hold faults of type, range or
  // shape and not of syntax.
  auto r = records::read<A>(parse_json(args), args_mode());
  return r.ok() ? std::string() : r.error().message;
}

TEST(ToolArguments, ReadingFaultsAndAcceptedForms) {
  struct Case {
    // Filled by fault() while the table is being built, so the reads are done before the first
    // comparison.
    std::string got;
    std::string expected;  // empty: reads
  };
  // Several rows work as pairs. A null limit reads as absent, but a null cannot_answer is refused.
  // A null content is a value, while leaving content out is a missing field. 4294967295 is the
  // largest u32 and reads; one more fails. A wrongly typed maxBytes passes because the key is
  // spelled max_bytes and unknown keys are ignored. A choice may be a string or a map with one key
  // and a null value. When side and path are both wrong, side alone is reported.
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
      {fault<FileArgs>(R"({"side":"base","path":"a","end":4294967296})"),
       "invalid value: integer `4294967296`, expected u32"},
      {fault<FileArgs>(R"({"side":"base","path":"a","end":4294967295})"), ""},
      {fault<FileArgs>(R"({"side":5,"path":1})"), "invalid type: integer `5`, expected string or map"},
      {fault<PutSectionArgs>(R"({"section":"notes","content":null})"), ""},
      {fault<PutSectionArgs>(R"({"section":"notes"})"), "missing field `content`"},
      {fault<AnswerArgs>(R"({"thread_id":"Q-1","blocks":[1,"x",{"kind":"text"}]})"), ""},
      {fault<AnswerArgs>(R"({"thread_id":"Q-1","cannot_answer":null})"), "invalid type: null, expected a boolean"},
      {fault<ProgressArgs>(R"({"done":1})"), "missing field `step`"},
      {fault<DropArgs>(R"({"thread_id":"Q-1","finding":"R-1","reason":false})"),
       "invalid type: boolean `false`, expected string or map"},
      {fault<DropArgs>(R"({"thread_id":"Q-1","finding":"R-1","reason":null})"),
       "invalid type: null, expected string or map"},
      {fault<DropArgs>(R"({"thread_id":"Q-1","finding":"R-1","reason":"false","note":null})"), ""},
      {fault<RetainArgs>(R"({"thread_id":"Q-1","finding":"R-1","body":"b","label":"Fix"})"),
       "unknown variant `Fix`, expected one of `fix`, `ask`, `sug`, `none`"},
      {fault<RetainArgs>(R"({"thread_id":"Q-1","finding":"R-1","body":"b","label":{"fix":null}})"), ""},
      {fault<DraftReplyArgs>(R"({"thread_id":"Q-1","discussion":"T-1","body":null})"),
       "invalid type: null, expected a string"},
      {fault<DraftCommentArgs>(R"({"thread_id":"Q-1","body":"b","line":-1})"),
       "invalid value: integer `-1`, expected u32"},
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
  // Each row is compared even after a failure, and the printed number counts from 0 in the table.
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].got, cases[i].expected) << "case " << i;
}

using testing::decoded;
using testing::expect_faults;

TEST(ReadingToolArguments, EmptyArgumentsHoldNothingAndValuesStayApart) {
  // The second text holds nothing but unknown keys: maxBytes is not max_bytes, and Ids differs
  // from ids by its case. It must therefore read exactly like the empty object.
  for (const char* empty : {"{}", R"({"maxBytes":1,"Ids":["x"]})"}) {
    const auto f = decoded<FactsArgs>(empty);
    // The fields are optionals, so these tests ask whether a value is present, not whether it is
    // zero or false.
    EXPECT_FALSE(f.kind || f.path || f.ids || f.offset || f.limit);
    const auto v = decoded<ViewGetArgs>(empty);
    EXPECT_FALSE(v.sections || v.include_files || v.max_bytes);
    const auto d = decoded<DiffArgs>(empty);
    EXPECT_FALSE(d.path || d.offset || d.limit);
    EXPECT_FALSE(decoded<ContractArgs>(empty).section);
    EXPECT_FALSE(decoded<ReviewGetArgs>(empty).ids);
  }
  // Zero and an empty list are values that were given and must not turn into absent ones. The
  // offset is 2^64 - 1, the largest 64-bit value, and must survive without rounding.
  const auto f = decoded<FactsArgs>(R"({"limit":0,"ids":[],"offset":18446744073709551615})");
  EXPECT_EQ(f.limit, std::optional<std::uint64_t>(0));
  EXPECT_EQ(f.offset, std::optional<std::uint64_t>(18446744073709551615ull));
  ASSERT_TRUE(f.ids.has_value());
  EXPECT_TRUE(f.ids->empty());
  // Comparing with a filled optional tells a given false from a missing one; a plain truth test
  // would be true for both of the given values.
  EXPECT_EQ(decoded<ViewGetArgs>(R"({"include_files":false})").include_files, std::optional<bool>(false));
  // Reading does not compare the two bounds: a start of 9 with an end of 0 is accepted as it
  // stands, so code that uses the range has to deal with the order.
  const auto file = decoded<FileArgs>(R"({"side":"head","path":"a.c","start":9,"end":0})");
  EXPECT_EQ(file.side, Side::Head);
  EXPECT_EQ(file.start, std::optional<std::uint32_t>(9));
  EXPECT_EQ(file.end, std::optional<std::uint32_t>(0));
  // The first offset is one above the largest value accepted earlier. Numbers are judged by how
  // they are written: 1e3 counts as floating point although it is whole, and "10" is not converted
  // from a string.
  expect_faults({
      {fault<FactsArgs>(R"({"offset":18446744073709551616})"),
       "invalid value: integer `18446744073709551616`, expected usize"},
      {fault<DiffArgs>(R"({"limit":1e3})"), "invalid type: floating point `1000.0`, expected usize"},
      {fault<DiffArgs>(R"({"limit":"10"})"), "invalid type: string \"10\", expected usize"},
      {fault<ViewGetArgs>(R"({"include_files":"yes"})"), "invalid type: string \"yes\", expected a boolean"},
      {fault<ViewGetArgs>(R"({"sections":[null]})"), "invalid type: null, expected a string"},
      {fault<FileArgs>(R"({"side":"head"})"), "missing field `path`"},
      // A bad value is reported before a missing required field.
      {fault<FileArgs>(R"({"start":-2})"), "invalid value: integer `-2`, expected u32"},
  });
}

TEST(WritingToolArguments, DefaultsAndFaults) {
  // A null lead reads as absent, and the lists that were left out become empty lists, so the
  // caller can loop over them without asking whether they were given.
  const auto a = decoded<AnswerArgs>(R"({"thread_id":"Q-1","lead":null})");
  EXPECT_EQ(a.thread_id, "Q-1");
  EXPECT_FALSE(a.lead || a.answer);
  EXPECT_TRUE(a.blocks.empty() && a.followups.empty() && a.sources.empty());
  EXPECT_FALSE(a.cannot_answer);
  // The items of blocks are kept as raw JSON: a number, a string and an unknown kind all get
  // through, in their order. Judging them is left to a later step.
  const auto b = decoded<AnswerArgs>(R"({"thread_id":"Q-1","blocks":[1,"x",{"kind":"nope"}]})");
  ASSERT_EQ(b.blocks.size(), 3u);
  EXPECT_EQ(b.blocks[2]["kind"], "nope");
  // The content of a section keeps its own form; an empty object, an empty list and null must stay
  // three different values.
  for (const char* content : {"{}", "[]", "null"}) {
    const auto p = decoded<PutSectionArgs>((std::string(R"({"section":"notes","content":)") + content + "}").c_str());
    EXPECT_EQ(vintrel_core::json::to_compact(p.content), content);
  }
  const auto pr = decoded<ProgressArgs>(R"({"step":"s","done":3})");
  EXPECT_EQ(pr.done, std::optional<std::uint32_t>(3));
  EXPECT_FALSE(pr.total);
  // Leaving force out gives false, so forcing has to be asked for.
  EXPECT_FALSE(decoded<FinishArgs>(R"({"summary":"s"})").force);
  // Each field of this record may be missing. An empty argv still counts as given, which the
  // ASSERT on it pins down.
  const auto sc = decoded<ScenarioArgs>("{}");
  EXPECT_FALSE(sc.id || sc.argv || sc.label);
  ASSERT_TRUE(decoded<ScenarioArgs>(R"({"argv":[]})").argv.has_value());
  // There is no camel-case alias: threadId is skipped as unknown, and the fault is then the
  // missing thread_id. A null blocks is refused, although leaving the key out gives an empty list.
  // The string "true" is not taken for a boolean.
  expect_faults({
      {fault<AnswerArgs>(R"({"threadId":"Q-1"})"), "missing field `thread_id`"},
      {fault<AnswerArgs>(R"({"thread_id":"Q-1","blocks":null})"), "invalid type: null, expected a sequence"},
      {fault<AnswerArgs>(R"({"thread_id":"Q-1","followups":[1]})"), "invalid type: integer `1`, expected a string"},
      {fault<PutSectionArgs>("{}"), "missing field `section`"},
      {fault<ProgressArgs>(R"({"step":"s","done":4294967296})"), "invalid value: integer `4294967296`, expected u32"},
      {fault<FinishArgs>(R"({"force":true})"), "missing field `summary`"},
      {fault<FinishArgs>(R"({"summary":"s","force":"true"})"), "invalid type: string \"true\", expected a boolean"},
      {fault<ScenarioArgs>(R"({"argv":"make test"})"), "invalid type: string \"make test\", expected a sequence"},
  });
}

TEST(DraftToolArguments, DefaultsAndFaults) {
  // A missing label stays empty and does not become LabelArg::None, so "no label given" and "none"
  // can be told apart.
  const auto r = decoded<RetainArgs>(R"({"thread_id":"Q-1","finding":"R-2","body":"b"})");
  EXPECT_FALSE(r.label.has_value());
  // The choice is given in its map form here and must lead to the same value as the plain string
  // would.
  const auto d = decoded<DropArgs>(R"({"thread_id":"Q-1","finding":"R-2","reason":{"before":null}})");
  EXPECT_EQ(d.reason, ReasonArg::Before);
  EXPECT_FALSE(d.note);
  const auto c =
      decoded<DraftCommentArgs>(R"({"thread_id":"Q-1","body":"b","points":[{"kind":"also","text":"a:1","x":1}]})");
  // Stops the test unless there is exactly one point, because the next line reads index 0. The
  // unknown key x in that point is ignored.
  ASSERT_EQ(c.comment.points->size(), 1u);
  EXPECT_EQ((*c.comment.points)[0].kind, PointKindArg::Also);
  EXPECT_FALSE(c.comment.side || c.comment.label || c.comment.line);
  // Choices match by exact case, so "False" is not `false`. A point may also be written as a list
  // of kind and text, and then both are required: ["claim"] fails with length 1. A fault inside an
  // item of points makes the whole record fail.
  expect_faults({
      {fault<RetainArgs>(R"({"threadId":"Q-1","finding":"R-1","body":"b"})"), "missing field `thread_id`"},
      {fault<RetainArgs>(R"({"thread_id":"Q-1","finding":"R-1"})"), "missing field `body`"},
      {fault<DropArgs>(R"({"thread_id":"Q-1","finding":"R-1"})"), "missing field `reason`"},
      {fault<DropArgs>(R"({"thread_id":"Q-1","finding":"R-1","reason":"False"})"),
       "unknown variant `False`, expected one of `false`, `meant`, `off`, `before`"},
      {fault<DraftReplyArgs>(R"({"thread_id":"Q-1","discussion":"T-1","resolve":null})"),
       "invalid type: null, expected a boolean"},
      {fault<DraftCommentArgs>(R"({"thread_id":"Q-1","body":"b","points":[{"text":"x"}]})"), "missing field `kind`"},
      {fault<DraftCommentArgs>(R"({"thread_id":"Q-1","body":"b","points":[{"kind":"claim"}]})"),
       "missing field `text`"},
      {fault<DraftCommentArgs>(R"({"thread_id":"Q-1","body":"b","points":[["claim"]]})"),
       "invalid length 1, expected struct PointArg with 2 elements"},
      {fault<DraftCommentArgs>(R"({"thread_id":"Q-1","body":"b","points":{}})"),
       "invalid type: map, expected a sequence"},
      {fault<EditDraftArgs>(R"({"thread_id":"Q-1","draft":"D-1","resolve":1})"),
       "invalid type: integer `1`, expected a boolean"},
      {fault<EditDraftArgs>(R"({"thread_id":"Q-1"})"), "missing field `draft`"},
  });
}

TEST(ToolArguments, AbsentAndPresentValuesStayApart) {
  // This record keeps each field it was given apart from those left out: an empty suggestion, a
  // false resolve and the label "none" are present, while body is not. Code applying an edit
  // depends on this to tell "set to empty" from "leave alone".
  auto edit = records::read<EditDraftArgs>(
      parse_json(R"({"thread_id":"Q-1","draft":"D-1","suggestion":"","resolve":false,"label":"none"})"), args_mode());
  ASSERT_TRUE(edit.ok());
  EXPECT_EQ(edit->suggestion, std::optional<std::string>(""));
  EXPECT_EQ(edit->resolve, std::optional<bool>(false));
  EXPECT_EQ(edit->label, std::optional<LabelArg>(LabelArg::None));
  EXPECT_EQ(edit->body, std::nullopt);
  // Here body and resolve are plain values with defaults, unlike in the edit above, so a missing
  // body and an empty one read the same.
  auto reply = records::read<DraftReplyArgs>(parse_json(R"({"thread_id":"Q-1","discussion":"T-1"})"), args_mode());
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply->body, "");
  EXPECT_FALSE(reply->resolve);
  // The key endLine is unknown and leaves end_line empty, without any fault. The empty points list
  // counts as given.
  auto comment = records::read<DraftCommentArgs>(
      parse_json(R"({"thread_id":"Q-1","body":"b","points":[],"endLine":3})"), args_mode());
  ASSERT_TRUE(comment.ok());
  ASSERT_TRUE(comment->comment.points.has_value());
  EXPECT_TRUE(comment->comment.points->empty());
  EXPECT_EQ(comment->comment.end_line, std::nullopt);
}

TEST(ToolArguments, DraftSchemasLeaveOutTheLabelDefault) {
  // The schema is copied out, so the lookups below do not depend on how long the returned object
  // lives.
  const Value s = *input_schema_of<DraftCommentArgs>();
  EXPECT_EQ(vintrel_core::json::to_compact(s["required"]), R"(["thread_id","body"])");
  // The three fields are all optional when read, but label and points show no default in the
  // schema, while path shows an explicit null.
  EXPECT_FALSE(s["properties"]["label"].contains("default"));
  EXPECT_FALSE(s["properties"]["points"].contains("default"));
  EXPECT_TRUE(s["properties"]["path"]["default"].is_null());
  EXPECT_EQ(s["properties"]["points"]["items"]["$ref"], "#/$defs/PointArg");
  // The "$ref" above resolves only if its target is listed under "$defs", so each named type must
  // be there; the failure message names the one that is not.
  for (const char* def : {"PointArg", "PointKindArg", "Side", "LabelArg"}) EXPECT_TRUE(s["$defs"].contains(def)) << def;
  // Pins the order of the choices as well: "fix" has to be the first.
  EXPECT_EQ(s["$defs"]["LabelArg"]["oneOf"][0]["const"], "fix");
  const Value reply = *input_schema_of<DraftReplyArgs>();
  // These defaults must agree with what reading gives for a reply without body and resolve: an
  // empty string and false.
  EXPECT_EQ(reply["properties"]["body"]["default"], "");
  EXPECT_EQ(reply["properties"]["resolve"]["default"], false);
}

}  // namespace
}  // namespace vintrel_agent::mcp::store
