// The indented form of the places a reading scenario's steps point at.
#include "agent/mcp/store/step_targets.hpp"

#include <gtest/gtest.h>

// Records are written as brace lists with their trailing options left out.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "core/json.hpp"

namespace vintrel_agent::mcp::store {
namespace {

std::string of(const FileRef& r, std::size_t level = 8) {
  std::string out;
  write_indented(out, r, level);
  return out;
}

TEST(StepTargets, FileRefsAtTheirDepthInTheScenario) {
  const std::string p16(16, ' '), p14(14, ' '), p18(18, ' ');
  const std::vector<std::pair<FileRef, std::string>> cases = {
      {{"a.ts"}, "{\n" + p16 + "\"path\": \"a.ts\"\n" + p14 + "}"},
      {{"a.ts", std::vector<std::uint32_t>{}},
       "{\n" + p16 + "\"path\": \"a.ts\",\n" + p16 + "\"hunks\": []\n" + p14 + "}"},
      {{"a.ts", std::vector<std::uint32_t>{0}},
       "{\n" + p16 + "\"path\": \"a.ts\",\n" + p16 + "\"hunks\": [\n" + p18 + "0\n" + p16 + "]\n" + p14 + "}"},
      {{"a.ts", std::nullopt, std::nullopt, 0, Side::Base},
       "{\n" + p16 + "\"path\": \"a.ts\",\n" + p16 + "\"endLine\": 0,\n" + p16 + "\"side\": \"base\"\n" + p14 + "}"},
      {{"q\"\\\t\x01é/", std::nullopt, 4294967295u},
       "{\n" + p16 + "\"path\": \"q\\\"\\\\\\t\\u0001é/\",\n" + p16 + "\"line\": 4294967295\n" + p14 + "}"},
  };
  for (const auto& [ref, want] : cases) {
    EXPECT_EQ(of(ref), want);
    // What is written reads back as JSON.
    EXPECT_TRUE(vintrel_core::json::parse(of(ref)));
  }
}

TEST(StepTargets, PointerAtHasNoHunks) {
  std::string out;
  write_indented(out, PointerAt{"b.ts", 3, 5, Side::Head}, 1);
  EXPECT_EQ(out, "{\n  \"path\": \"b.ts\",\n  \"line\": 3,\n  \"endLine\": 5,\n  \"side\": \"head\"\n}");
}

}  // namespace
}  // namespace vintrel_agent::mcp::store
