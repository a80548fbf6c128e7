// The lines of the drafts journal and the small records the other journals carry: what reads,
// what is refused, and that a read line writes back byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "core/json.hpp"
#include "core/review/draft.hpp"
#include "core/review/threads.hpp"
#include "core/tests/support/json_values.hpp"

namespace vintrel_core::review {
namespace {

using vintrel_test::parse_json;

struct LineCase {
  const char* name;
  const char* line;
  bool reads;
  const char* written;  // nullptr: the line itself
};
// A case prints as its name in test listings and failures.
[[maybe_unused]] void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class DraftLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(DraftLine, ReadsAndWritesBack) {
  const auto& c = GetParam();
  auto d = read_line<Draft>(parse_json(c.line));
  ASSERT_EQ(d.ok(), c.reads) << c.line;
  if (!d) return;
  EXPECT_EQ(line_text(*d), c.written ? c.written : c.line);
  // What was written reads back as the same draft.
  auto again = read_line<Draft>(parse_json(line_text(*d)));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *d);
}

const LineCase kDraftLines[] = {
    {"minimal", R"({"id":"D-1","body":"","side":"head","createdAt":"2025-01-01T00:00:00.000Z"})", true, nullptr},
    {"minimal_without_side", R"({"id":"D-1","body":"","createdAt":"t"})", true,
     R"({"id":"D-1","body":"","side":"head","createdAt":"t"})"},
    {"every_field",
     R"({"id":"D-7","body":"Corrige.","title":"Cache","points":[{"kind":"claim","text":"x"},{"kind":"also","text":"a.ts:3"}],"suggestion":"  y();","bare":true,"path":"src/a.ts","line":3,"endLine":5,"side":"base","label":"fix","cites":{"kind":"remark","id":"R-4","key":"K-0123456789ab","text":"x"},"inReplyTo":"abc","resolve":true,"summary":true,"by":"agent","thread":"Q-2","createdBy":"agent","reviewerEdited":true,"createdAt":"t1","updatedAt":"t2","published":{"at":"t3","remoteId":"99","url":null,"resolved":false},"deleted":true})",
     true, nullptr},
    {"false_flags_and_empty_points_left_out",
     R"({"id":"D-1","body":"b","points":[],"bare":false,"resolve":false,"summary":false,"reviewerEdited":false,"deleted":false,"createdAt":"t"})",
     true, R"({"id":"D-1","body":"b","side":"head","createdAt":"t"})"},
    {"keys_in_any_order_unknown_skipped", R"({"createdAt":"t","zzz":[1],"body":"b","id":"D-2"})", true,
     R"({"id":"D-2","body":"b","side":"head","createdAt":"t"})"},
    {"body_twice_last_wins", R"({"id":"D-1","body":"a","body":"second","createdAt":"t"})", true,
     R"({"id":"D-1","body":"second","side":"head","createdAt":"t"})"},
    {"null_optionals_absent", R"({"id":"D-1","body":"b","label":null,"by":null,"line":null,"createdAt":"t"})", true,
     R"({"id":"D-1","body":"b","side":"head","createdAt":"t"})"},
    {"label_as_one_key_object", R"({"id":"D-1","body":"b","label":{"fix":null},"createdAt":"t"})", true,
     R"({"id":"D-1","body":"b","side":"head","label":"fix","createdAt":"t"})"},
    {"line_zero_and_largest",
     R"({"id":"D-1","body":"b","path":"p","line":0,"endLine":4294967295,"side":"head","createdAt":"t"})", true,
     nullptr},
    {"cites_array_form", R"({"id":"D-1","body":"b","cites":["remark","R-4"],"createdAt":"t"})", true,
     R"({"id":"D-1","body":"b","side":"head","cites":{"kind":"remark","id":"R-4"},"createdAt":"t"})"},
    {"published_without_url",
     R"({"id":"D-1","body":"b","side":"head","createdAt":"t","published":{"at":"a","remoteId":"r"}})", true,
     R"({"id":"D-1","body":"b","side":"head","createdAt":"t","published":{"at":"a","remoteId":"r","url":null}})"},
    {"array_of_twenty",
     R"(["D-1","b",null,[],null,false,null,null,null,"head",null,null,null,false,false,null,null,null,false,"t"])",
     true, R"({"id":"D-1","body":"b","side":"head","createdAt":"t"})"},
    {"array_of_nineteen",
     R"(["D-1","b",null,[],null,false,null,null,null,"head",null,null,null,false,false,null,null,null,false])", false,
     nullptr},
    {"array_of_twenty_four",
     R"(["D-1","b",null,[],null,false,null,null,null,"head",null,null,null,false,false,null,null,null,false,"t",null,null,false,1])",
     false, nullptr},
    {"no_created_at", R"({"id":"D-1","body":"b"})", false, nullptr},
    {"no_id", R"({"body":"b","createdAt":"t"})", false, nullptr},
    {"null_body", R"({"id":"D-1","body":null,"createdAt":"t"})", false, nullptr},
    {"null_side", R"({"id":"D-1","body":"b","side":null,"createdAt":"t"})", false, nullptr},
    {"capital_side", R"({"id":"D-1","body":"b","side":"Head","createdAt":"t"})", false, nullptr},
    {"label_object_with_value", R"({"id":"D-1","body":"b","label":{"fix":1},"createdAt":"t"})", false, nullptr},
    {"label_object_two_keys", R"({"id":"D-1","body":"b","label":{"fix":null,"ask":null},"createdAt":"t"})", false,
     nullptr},
    {"by_reviewer", R"({"id":"D-1","body":"b","by":"reviewer","createdAt":"t"})", false, nullptr},
    {"line_too_large", R"({"id":"D-1","body":"b","line":4294967296,"createdAt":"t"})", false, nullptr},
    {"line_negative", R"({"id":"D-1","body":"b","line":-1,"createdAt":"t"})", false, nullptr},
    {"line_float", R"({"id":"D-1","body":"b","line":3.0,"createdAt":"t"})", false, nullptr},
    {"points_null", R"({"id":"D-1","body":"b","points":null,"createdAt":"t"})", false, nullptr},
    {"bare_null", R"({"id":"D-1","body":"b","bare":null,"createdAt":"t"})", false, nullptr},
    {"cites_empty_array", R"({"id":"D-1","body":"b","cites":[],"createdAt":"t"})", false, nullptr},
    {"not_an_object", R"("D-1")", false, nullptr},
    {"null_line", R"(null)", false, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Lines, DraftLine, ::testing::ValuesIn(kDraftLines),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DraftLine, MinimalLineHasExactlyFourKeysInOrder) {
  Draft d;
  d.id = "D-1";
  d.created_at = "2025-01-01T00:00:00.000Z";
  EXPECT_EQ(vintrel_test::keys_of(records::write(d)), (std::vector<std::string>{"id", "body", "side", "createdAt"}));
}

struct SmallCase {
  const char* name;
  const char* text;
  bool reads;
  const char* written;
};
// A case prints as its name in test listings and failures.
[[maybe_unused]] void PrintTo(const SmallCase& c, std::ostream* os) { *os << c.name; }

class OwnerAndBefore : public ::testing::TestWithParam<SmallCase> {};

TEST_P(OwnerAndBefore, ReadAndWriteBack) {
  const auto& c = GetParam();
  const std::string name = c.name;
  if (name.starts_with("owner")) {
    auto o = read_line<WordOwner>(parse_json(c.text));
    ASSERT_EQ(o.ok(), c.reads);
    if (o) {
      EXPECT_EQ(line_text(*o), c.written);
    }
  } else if (name.starts_with("before")) {
    auto b = read_line<DraftBefore>(parse_json(c.text));
    ASSERT_EQ(b.ok(), c.reads);
    if (b) {
      EXPECT_EQ(line_text(*b), c.written);
    }
  } else {
    auto a = read_line<AgentAct>(parse_json(c.text));
    ASSERT_EQ(a.ok(), c.reads);
    if (a) {
      EXPECT_EQ(line_text(*a), c.written);
    }
  }
}

const SmallCase kSmall[] = {
    {"owner_empty", "{}", true, "{}"},
    {"owner_full", R"({"by":"agent","thread":"Q-1","reviewerEdited":true})", true,
     R"({"by":"agent","thread":"Q-1","reviewerEdited":true})"},
    {"owner_not_edited_left_out", R"({"reviewerEdited":false})", true, "{}"},
    {"owner_bad_author", R"({"by":"me"})", false, ""},
    {"before_body_only", R"({"body":"x"})", true, R"({"body":"x"})"},
    {"before_full", R"({"body":"x","label":"ask","resolve":true,"suggestion":"s"})", true,
     R"({"body":"x","label":"ask","resolve":true,"suggestion":"s"})"},
    {"before_null_body", R"({"body":null})", false, ""},
    {"before_array_too_short", R"([])", false, ""},
    {"act_minimal", R"({"at":"t","act":"comment","type":"act","question":"Q-1"})", true,
     R"({"at":"t","act":"comment"})"},
    {"act_full",
     R"({"at":"t","act":"edit","draft":"D-1","finding":"R-2","key":"K-0123456789ab","title":"T","discussion":"T-1","author":"A","path":"p","line":4,"label":"sug","reason":"off","resolve":true,"excerpt":"e","previous":{"body":"old"}})",
     true,
     R"({"at":"t","act":"edit","draft":"D-1","finding":"R-2","key":"K-0123456789ab","title":"T","discussion":"T-1","author":"A","path":"p","line":4,"label":"sug","reason":"off","resolve":true,"excerpt":"e","previous":{"body":"old"}})"},
    {"act_resolve_null", R"({"at":"t","act":"edit","resolve":null})", false, ""},
    {"act_without_at", R"({"act":"edit"})", false, ""},
    {"act_unknown_word", R"({"at":"t","act":"rewrite"})", false, ""},
    {"act_array_two", R"(["t",{"drop":null}])", true, R"({"at":"t","act":"drop"})"},
    {"act_array_sixteen", R"(["t","drop",null,null,null,null,null,null,null,null,null,null,false,null,null,1])", false,
     ""},
};

INSTANTIATE_TEST_SUITE_P(Records, OwnerAndBefore, ::testing::ValuesIn(kSmall),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vintrel_core::review
