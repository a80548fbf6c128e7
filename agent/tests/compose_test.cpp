// The composing session's tool arguments: conversations and the proposals of retours.
#include "agent/mcp/compose.hpp"

#include <gtest/gtest.h>

#include "agent/tests/support_args.hpp"

namespace vintrel_agent::mcp::compose {
namespace {

using testing::decoded;
using testing::expect_faults;
using testing::fault;

// Feeds JSON text to the reader of the tools' arguments and checks either the message of the fault
// or the decoded record. fault<T>() supplies the message for a row of the table and decoded<T>()
// the record whose members are then compared. No session or run folder takes part, so what is
// tested is the shape and type of the arguments, not rules such as the number of words in a quote.
constexpr const char* kSource = R"("source":{"thread":"Q-1","part":"answer","quote":"three words here"})";

TEST(ComposeArgs, ReadingFaultsAndAcceptedForms) {
  // Ends inside the proposal object, with nothing closed. with() appends its extra text and then
  // `}]}`, closing the proposal, the array and the root, so the extra text must start with a comma
  // when it adds a member.
  const std::string raise = std::string(R"({"proposals":[{"kind":"raise",)") + kSource + R"(,"why":"w","body":"b")";
  auto with = [&](const std::string& extra) { return raise + extra + "}]}"; };
  // The table passes these as c_str(), and such a pointer is valid only while its string lives, so
  // each text has a name that outlasts the table.
  const std::string no_extra = with("");
  // 4294967295 is 2^32 - 1, the largest u32. One more, or -1, is an integer of an invalid value,
  // while 12.0 is an invalid type although it is whole.
  const std::string line_max = with(R"(,"line":4294967295)");
  const std::string line_big = with(R"(,"line":4294967296)");
  const std::string line_neg = with(R"(,"line":-1)");
  const std::string line_float = with(R"(,"line":12.0)");
  // An enum member may also be written as an object whose key is the variant and whose content is
  // null. With 1 as content it fails, because the variant carries no data. Variant names are
  // matched with their case, so `HEAD` and `Fix` are unknown.
  const std::string side_obj = with(R"(,"side":{"head":null})");
  const std::string side_one = with(R"(,"side":{"head":1})");
  const std::string side_upper = with(R"(,"side":"HEAD")");
  const std::string label_bad = with(R"(,"label":"Fix")");
  const std::string note = with(R"(,"note":"skipped")");
  // A point is a pair of kind and text, so a third element is a fault of length.
  const std::string point_long = with(R"(,"points":[["claim","x","y"]])");
  const std::string point_str = with(R"(,"points":"claim")");
  // In the array form of a proposal the first element is the kind and is not counted:
  // `["rewrite","D-1"]` has length 1 and the row with `extra` length 5, against the 4 members of a
  // rewrite. Too few and too many elements are worded differently. Several inputs have more than
  // one fault, and the message shows which is met first: the one without `why` is also short of
  // nothing else, while the rewrite with just a version is told about `draft`.
  expect_faults({
      {fault<ConversationsArgs>("{}"), ""},
      {fault<ConversationsArgs>(R"({"ids":null})"), ""},
      {fault<ConversationsArgs>(R"({"ids":"Q-1"})"), "invalid type: string \"Q-1\", expected a sequence"},
      {fault<ConversationsArgs>(R"({"ids":["Q-1",2]})"), "invalid type: integer `2`, expected a string"},
      {fault<ProposeArgs>("{}"), "missing field `proposals`"},
      {fault<ProposeArgs>(R"({"proposals":[]})"), ""},
      {fault<ProposeArgs>(R"({"proposals":null})"), "invalid type: null, expected a sequence"},
      {fault<ProposeArgs>(R"({"proposals":["raise"]})"),
       "invalid type: string \"raise\", expected internally tagged enum ProposalArg"},
      {fault<ProposeArgs>(R"({"proposals":[{"draft":"D-1"}]})"), "missing field `kind`"},
      {fault<ProposeArgs>(R"({"proposals":[[]]})"), "missing field `kind`"},
      {fault<ProposeArgs>(R"({"proposals":[{"kind":0}]})"), "invalid type: integer `0`, expected variant identifier"},
      {fault<ProposeArgs>(R"({"proposals":[{"kind":"Raise"}]})"),
       "unknown variant `Raise`, expected `raise` or `rewrite`"},
      {fault<ProposeArgs>(R"({"proposals":[{"kind":"raise","why":"w","body":"b"}]})"), "missing field `source`"},
      {fault<ProposeArgs>(R"({"proposals":[{"kind":"raise","source":["Q-1","question","q"],"body":"b"}]})"),
       "missing field `why`"},
      {fault<ProposeArgs>(R"({"proposals":[{"kind":"rewrite","version":"2"}]})"), "missing field `draft`"},
      {fault<ProposeArgs>(R"({"proposals":[{"kind":"rewrite","draft":"D-1","version":2,"after":"a","change":"c"}]})"),
       "invalid type: integer `2`, expected a string"},
      {fault<ProposeArgs>(R"({"proposals":[["rewrite","D-1"]]})"),
       "invalid length 1, expected struct RewriteArg with 4 elements"},
      {fault<ProposeArgs>(R"({"proposals":[["rewrite","D-1","2","a","c","extra"]]})"),
       "invalid length 5, expected 4 elements in sequence"},
      {fault<ProposeArgs>(R"({"proposals":[["raise",["Q-1","answer","q"]]]})"),
       "invalid length 1, expected struct RaiseArg with 11 elements"},
      {fault<ProposeArgs>(R"({"proposals":[{"kind":"raise","source":["Q-1"],"why":"w","body":"b"}]})"),
       "invalid length 1, expected struct SourceArg with 3 elements"},
      {fault<ProposeArgs>(R"({"proposals":[{"kind":"raise","source":["Q-1","answer","q",4],"why":"w","body":"b"}]})"),
       "invalid length 4, expected 3 elements in sequence"},
      {fault<ProposeArgs>(R"({"proposals":[{"kind":"raise","source":"Q-1","why":"w","body":"b"}]})"),
       "invalid type: string \"Q-1\", expected struct SourceArg"},
      {fault<ProposeArgs>(
           R"({"proposals":[{"kind":"raise","source":{"thread":"Q-1","part":"reply","quote":"q"},"why":"w","body":"b"}]})"),
       "unknown variant `reply`, expected `question` or `answer`"},
      {fault<ProposeArgs>(no_extra.c_str()), ""},
      {fault<ProposeArgs>(note.c_str()), ""},
      {fault<ProposeArgs>(line_max.c_str()), ""},
      {fault<ProposeArgs>(line_big.c_str()), "invalid value: integer `4294967296`, expected u32"},
      {fault<ProposeArgs>(line_neg.c_str()), "invalid value: integer `-1`, expected u32"},
      {fault<ProposeArgs>(line_float.c_str()), "invalid type: floating point `12.0`, expected u32"},
      {fault<ProposeArgs>(side_obj.c_str()), ""},
      {fault<ProposeArgs>(side_one.c_str()), "invalid type: integer `1`, expected unit"},
      {fault<ProposeArgs>(side_upper.c_str()), "unknown variant `HEAD`, expected `base` or `head`"},
      {fault<ProposeArgs>(label_bad.c_str()), "unknown variant `Fix`, expected one of `fix`, `ask`, `sug`, `none`"},
      {fault<ProposeArgs>(point_long.c_str()), "invalid length 3, expected 2 elements in sequence"},
      {fault<ProposeArgs>(point_str.c_str()), "invalid type: string \"claim\", expected a sequence"},
      // The first failing proposal ends the reading, whatever follows.
      {fault<ProposeArgs>(R"({"proposals":[{"kind":"rewrite"},{"kind":5}]})"), "missing field `draft`"},
  });
}

TEST(ComposeArgs, DecodedRecords) {
  // Leaving ids out gives nullopt and `[]` gives an empty vector. conversations() answers the two
  // differently, so the reader must keep them apart.
  const auto none = decoded<ConversationsArgs>("{}");
  EXPECT_FALSE(none.ids.has_value());
  const auto empty = decoded<ConversationsArgs>(R"({"ids":[]})");
  ASSERT_TRUE(empty.ids.has_value());
  EXPECT_TRUE(empty.ids->empty());

  // The kind anywhere in the object; the array form of a source reads as its object form;
  // a rewrite ignores a title, which is no member of it; texts are kept as sent.
  const auto p = decoded<ProposeArgs>(
      R"({"proposals":[)"
      R"({"why":" w ","kind":"raise","source":["Q-2","answer","a b c"],"body":"b","side":"base","points":[["impact","i"]],"label":{"sug":null}},)"
      R"({"draft":"D-3","title":"t","version":"7","after":"a","change":"c","kind":"rewrite"},)"
      R"(["rewrite","D-4","8","a2","c2"]]})");
  ASSERT_EQ(p.proposals.size(), 3u);
  // std::get throws when the variant holds another alternative, so this also checks that `kind`
  // chose the type although it is not the first member.
  const auto& r = std::get<RaiseArg>(p.proposals[0].proposal);
  EXPECT_EQ(r.why, " w ");
  EXPECT_EQ(r.source.thread, "Q-2");
  EXPECT_EQ(r.source.part, PartArg::Answer);
  EXPECT_EQ(r.source.quote, "a b c");
  // In the JSON, side, label and points stand directly beside why and body; in the record they are
  // grouped under comment. The label was sent in its object form, `{"sug":null}`.
  EXPECT_EQ(r.comment.side, std::optional<Side>(Side::Base));
  EXPECT_EQ(r.comment.label, std::optional<LabelArg>(LabelArg::Sug));
  ASSERT_TRUE(r.comment.points.has_value());
  EXPECT_EQ((*r.comment.points)[0].kind, store::PointKindArg::Impact);
  // Members that were not sent stay without a value, so they can be told from members sent with
  // one.
  EXPECT_FALSE(r.comment.title.has_value());
  EXPECT_FALSE(r.comment.line.has_value());
  const auto& w = std::get<RewriteArg>(p.proposals[1].proposal);
  EXPECT_EQ(w.draft, "D-3");
  EXPECT_EQ(w.version, "7");
  // The array form goes by position: after the kind, `D-4` is the draft and the last element,
  // `c2`, the change.
  const auto& a = std::get<RewriteArg>(p.proposals[2].proposal);
  EXPECT_EQ(a.draft, "D-4");
  EXPECT_EQ(a.change, "c2");

  const auto obj = decoded<ProposeArgs>(
      R"({"proposals":[{"kind":"raise","source":{"thread":"Q-2","part":"answer","quote":"a b c"},"why":"w","body":"b"}]})");
  const auto& s = std::get<RaiseArg>(obj.proposals[0].proposal).source;
  // Comparing both sources as written JSON covers the whole record at once. One was read from an
  // array, the other from an object with the same values.
  EXPECT_EQ(vintrel_core::records::write(s), vintrel_core::records::write(r.source));
}

}  // namespace
}  // namespace vintrel_agent::mcp::compose
