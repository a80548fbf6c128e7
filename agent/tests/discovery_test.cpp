// The discovery organiser's and the tour server's tool arguments.
#include "agent/mcp/discovery.hpp"

#include <gtest/gtest.h>

#include "agent/tests/support_args.hpp"

namespace vintrel_agent::mcp::discovery {
namespace {

using testing::decoded;
using testing::expect_faults;
using testing::fault;

// Checks how the JSON arguments of the discovery and tour tools are read into their argument
// records. One test compares the fault text of each input, where an empty text means the input was
// accepted; the other decodes accepted inputs and looks at the values kept. Both use this tour
// object, which lacks its closing brace so that a test can end it at once or add a member first.
constexpr const char* kTour =
    R"({"summary":"s","audience":["a"],"layers":["API"],"flow":null,"modules":[1,"x"],"stack":[],"glossary":[{"term":"t"}])";

TEST(DiscoveryArgs, ReadingFaultsAndAcceptedForms) {
  const std::string tour = std::string(kTour) + "}";
  const std::string tour_skip = std::string(kTour) + R"(,"comment":"c"})";
  // Wrong types are met while reading, before absent fields are counted: the audience `["a",2]`
  // faults on the 2 although `layers` is absent too. A null `flow` counts as present, as the
  // accepted tour shows. For the line bounds, null is accepted and 4294967295 is the largest u32.
  expect_faults({
      {fault<PutDiscoveryArgs>("{}"), "missing field `chapters`"},
      {fault<PutDiscoveryArgs>(R"({"chapters":[]})"), ""},
      {fault<PutDiscoveryArgs>(R"({"chapters":[1,"x",null]})"), ""},
      {fault<PutDiscoveryArgs>(R"({"chapters":{}})"), "invalid type: map, expected a sequence"},
      {fault<PutDiscoveryArgs>(R"({"chapters":null})"), "invalid type: null, expected a sequence"},
      {fault<DiscoveryFinishArgs>("{}"), "missing field `summary`"},
      {fault<DiscoveryFinishArgs>(R"({"summary":""})"), ""},
      {fault<PutTourArgs>("{}"), "missing field `summary`"},
      {fault<PutTourArgs>(R"({"summary":"s","audience":["a"],"layers":[]})"), "missing field `flow`"},
      {fault<PutTourArgs>(R"({"summary":"s","audience":["a"],"layers":[],"flow":{}})"), "missing field `modules`"},
      {fault<PutTourArgs>(R"({"summary":"s","audience":["a",2]})"), "invalid type: integer `2`, expected a string"},
      {fault<PutTourArgs>(R"({"summary":"s","audience":["a"],"layers":[],"flow":{},"modules":{}})"),
       "invalid type: map, expected a sequence"},
      {fault<PutTourArgs>(tour.c_str()), ""},
      {fault<PutTourArgs>(tour_skip.c_str()), ""},
      {fault<TourFileArgs>("{}"), "missing field `path`"},
      {fault<TourFileArgs>(R"({"path":"a","start":-1})"), "invalid value: integer `-1`, expected u32"},
      {fault<TourFileArgs>(R"({"path":"a","end":"9"})"), "invalid type: string \"9\", expected u32"},
      {fault<TourFileArgs>(R"({"path":"a","start":null,"end":4294967295})"), ""},
  });
}

TEST(DiscoveryArgs, DecodedRecordsKeepTheValuesAsSent) {
  // The reader judges only the outer shape, so an unknown block kind and a bare 7 in place of a
  // chapter come through unchanged.
  const auto d =
      decoded<PutDiscoveryArgs>(R"({"chapters":[{"id":"project","steps":[{"blocks":[{"kind":"nope"}]}]},7]})");
  ASSERT_EQ(d.chapters.size(), 2u);
  EXPECT_EQ(d.chapters[0]["steps"][0]["blocks"][0]["kind"], "nope");
  EXPECT_EQ(d.chapters[1], 7);

  const auto t = decoded<PutTourArgs>((std::string(kTour) + "}").c_str());
  EXPECT_TRUE(t.flow.is_null());
  ASSERT_EQ(t.modules.size(), 2u);
  EXPECT_EQ(t.modules[1], "x");
  EXPECT_EQ(t.glossary[0]["term"], "t");
  EXPECT_TRUE(t.stack.empty());

  // Neither bound is sent, so both must read as unset.
  const auto f = decoded<TourFileArgs>(R"({"path":"src/a.c"})");
  EXPECT_EQ(f.path, "src/a.c");
  EXPECT_FALSE(f.start || f.end);
}

}  // namespace
}  // namespace vintrel_agent::mcp::discovery
