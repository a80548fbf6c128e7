// The check server's tool arguments: the scan's verdict and its findings.
#include "agent/mcp/verify.hpp"

#include <gtest/gtest.h>

#include "agent/tests/support_args.hpp"

namespace vintrel_agent::mcp::verify {
namespace {

using testing::decoded;
using testing::expect_faults;
using testing::fault;

TEST(MrCheckArgs, ReadingFaultsAndAcceptedForms) {
  expect_faults({
      {fault<MrCheckArgs>("{}"), "missing field `verdict`"},
      {fault<MrCheckArgs>(R"({"verdict":"clear"})"), ""},
      {fault<MrCheckArgs>(R"({"verdict":"clear","findings":null})"), "invalid type: null, expected a sequence"},
      {fault<MrCheckArgs>(R"({"verdict":"clear","findings":{}})"), "invalid type: map, expected a sequence"},
      {fault<MrCheckArgs>(R"({"verdict":null})"), "invalid type: null, expected string or map"},
      {fault<MrCheckArgs>(R"({"verdict":"Clear"})"), "unknown variant `Clear`, expected `clear` or `flagged`"},
      {fault<MrCheckArgs>(R"({"verdict":{"flagged":null},"findings":[]})"), ""},
      {fault<MrCheckArgs>(R"({"verdict":{"flagged":null,"clear":null}})"),
       "invalid value: map, expected map with a single key"},
      {fault<MrCheckArgs>(R"({"verdict":{"flagged":true}})"), "invalid type: boolean `true`, expected unit"},
      {fault<MrCheckArgs>(R"({"verdict":"flagged","findings":[["setup.py"]]})"),
       "invalid length 2, expected struct FindingArgs with 7 elements"},
      {fault<MrCheckArgs>(R"({"verdict":"flagged","findings":[[]]})"),
       "invalid length 0, expected struct FindingArgs with 7 elements"},
      {fault<MrCheckArgs>(R"({"verdict":"flagged","findings":[["setup.py",12]]})"),
       "invalid length 2, expected struct FindingArgs with 7 elements"},
      {fault<MrCheckArgs>(R"({"verdict":"flagged","findings":[["setup.py",12,"s"]]})"), ""},
      {fault<MrCheckArgs>(R"({"verdict":"flagged","findings":[["a",1,"s","e","high","w","n",null]]})"),
       "invalid length 8, expected fewer elements in array"},
      {fault<MrCheckArgs>(R"({"verdict":"flagged","findings":["setup.py"]})"),
       "invalid type: string \"setup.py\", expected struct FindingArgs"},
      {fault<MrCheckArgs>(R"({"verdict":"flagged","findings":[{"summary":"s"}]})"), "missing field `path`"},
      {fault<MrCheckArgs>(R"({"verdict":"flagged","findings":[{"path":"a"}]})"), "missing field `summary`"},
      {fault<MrCheckArgs>(R"({"verdict":"flagged","findings":[{"path":"a","summary":"s","severity":"low"}]})"),
       "unknown variant `low`, expected `high` or `check`"},
      {fault<MrCheckArgs>(R"({"verdict":"flagged","findings":[{"path":"a","summary":"s","line":4294967296}]})"),
       "invalid value: integer `4294967296`, expected u32"},
      {fault<MrCheckArgs>(
           R"({"verdict":"flagged","findings":[{"path":"a","summary":"s","line":0,"severity":null,"comment":1}]})"),
       ""},
      {fault<MrCheckArgs>(R"({"verdict":"flagged","findings":[{"path":"a","summary":"s","why":3}]})"),
       "invalid type: integer `3`, expected a string"},
  });
}

TEST(MrCheckArgs, DecodedRecords) {
  const auto clear = decoded<MrCheckArgs>(R"({"verdict":"clear"})");
  EXPECT_EQ(clear.verdict, Verdict::Clear);
  EXPECT_TRUE(clear.findings.empty());

  const auto flagged = decoded<MrCheckArgs>(
      R"({"verdict":"flagged","findings":[["setup.py",12,"runs curl"],{"path":"x.sh","summary":"s","severity":{"check":null},"when":"at install"}]})");
  EXPECT_EQ(flagged.verdict, Verdict::Flagged);
  ASSERT_EQ(flagged.findings.size(), 2u);
  const auto& a = flagged.findings[0];
  EXPECT_EQ(a.path, "setup.py");
  EXPECT_EQ(a.line, std::optional<std::uint32_t>(12));
  EXPECT_EQ(a.summary, "runs curl");
  EXPECT_FALSE(a.excerpt || a.severity || a.why || a.when);
  const auto& b = flagged.findings[1];
  EXPECT_EQ(b.severity, std::optional<FindingSeverity>(FindingSeverity::Check));
  EXPECT_EQ(b.when, std::optional<std::string>("at install"));
  EXPECT_FALSE(b.line.has_value());
}

}  // namespace
}  // namespace vintrel_agent::mcp::verify
