// The report collectors' reasons for writing no fact carry a code the skeleton recognises.
#include <gtest/gtest.h>

#include "core/reasons.hpp"
#include "facts/context/context.hpp"
#include "facts/collectors/registry.hpp"

namespace {

namespace reasons = vintrel_core::reasons;
using reasons::ReasonCode;

// Ties the wording to the code in both directions: the collector's text must be recognised as its
// code, and the code must produce that same text again. Changing the sentence in one place alone
// fails here.
TEST(ReportReasons, UndetectedReasonsAreTheirCodes) {
  const struct {
    const char* collector;
    ReasonCode code;
  } cases[] = {{"test-result", ReasonCode::JunitNotConfigured}, {"coverage", ReasonCode::CoverageNotConfigured}};
  for (const auto& c : cases) {
    const auto* collector = vintrel_facts::collectors::find(c.collector);
    ASSERT_NE(collector, nullptr) << c.collector;
    const std::string written(collector->undetected_reason());
    EXPECT_EQ(reasons::recognise(written), c.code) << c.collector << " writes \"" << written << "\"";
    EXPECT_EQ(written, reasons::reason(c.code, ".review/config.yml")) << c.collector;
  }
}

TEST(ReportReasons, TextsOfTheTable) {
  // Not every row uses its value: the two read-from-base texts leave it out, so "ignored" and an
  // empty string make no difference to them. The others place it at the end.
  const struct {
    ReasonCode code;
    const char* value;
    const char* text;
  } cases[] = {
      {ReasonCode::JunitReadFromBase, "ignored", "no valid .review/config.yml at base: tests.junit is read from base"},
      {ReasonCode::CoverageReadFromBase, "", "no valid .review/config.yml at base: tests.coverage is read from base"},
      {ReasonCode::JunitNotConfigured, "profile x", "tests.junit is not configured in profile x"},
      {ReasonCode::CoverageNotConfigured, ".review/config.yml",
       "tests.coverage is not configured in .review/config.yml"},
      {ReasonCode::NoJunitReport, "a/*.xml, b.xml", "no JUnit report matches a/*.xml, b.xml"},
      {ReasonCode::NoCoverageReport, "coverage/lcov.info", "no coverage report matches coverage/lcov.info"},
      {ReasonCode::NoSarifReport, "reports/*.sarif", "no SARIF report matches reports/*.sarif"},
      {ReasonCode::Stale, "a.xml older than the head commit", "stale: a.xml older than the head commit"},
      {ReasonCode::CiArtifacts, "no forge access", "CI artifacts: no forge access"},
  };
  // A new row in the table fails here until it has a case. The check does not stop the test, so
  // the rows below are compared anyway.
  EXPECT_EQ(std::size(cases), reasons::reason_table().size()) << "a row of the table has no case here";
  for (const auto& c : cases) {
    EXPECT_EQ(reasons::reason(c.code, c.value), c.text);
    // The value varies from call to call, so a text has to be recognised by its fixed words,
    // whatever list or path it carries.
    EXPECT_EQ(reasons::recognise(c.text), c.code) << c.text;
  }
}

}  // namespace
