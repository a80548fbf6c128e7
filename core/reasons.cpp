/*
 * Turns reason codes into English texts and such texts back into codes, both from one constant
 * table, so that writing and recognising cannot drift apart. Filling in goes through `reason`,
 * also for the three stale texts, which differ in their value but share one code. `recognise`
 * splits a row at the same hole and compares what stands on either side.
 */
#include "core/reasons.hpp"

namespace vintrel_core::reasons {

namespace {

constexpr ReasonEntry kTable[] = {
    {ReasonCode::JunitReadFromBase, "no valid .review/config.yml at base: tests.junit is read from base"},
    {ReasonCode::CoverageReadFromBase, "no valid .review/config.yml at base: tests.coverage is read from base"},
    {ReasonCode::JunitNotConfigured, "tests.junit is not configured in {}"},
    {ReasonCode::CoverageNotConfigured, "tests.coverage is not configured in {}"},
    {ReasonCode::NoJunitReport, "no JUnit report matches {}"},
    {ReasonCode::NoCoverageReport, "no coverage report matches {}"},
    {ReasonCode::NoSarifReport, "no SARIF report matches {}"},
    {ReasonCode::Stale, "stale: {}"},
    {ReasonCode::CiArtifacts, "CI artifacts: {}"},
};

constexpr std::string_view kHole = "{}";

}  // namespace

std::span<const ReasonEntry> reason_table() { return kTable; }

std::string reason(ReasonCode code, std::string_view value) {
  for (const auto& e : kTable) {
    if (e.code != code) continue;
    const auto at = e.english.find(kHole);
    if (at == std::string_view::npos) return std::string(e.english);
    std::string out(e.english.substr(0, at));
    out += value;
    out += e.english.substr(at + kHole.size());
    return out;
  }
  // Reached when no row carries `code`: the caller gets an empty text, not a fault.
  return {};
}

std::string stale_checkout() {
  return reason(ReasonCode::Stale, "working tree is not checked out at head, reports may describe other code");
}

std::string stale_reports(std::string_view paths) {
  return reason(ReasonCode::Stale, std::string(paths) + " older than the head commit");
}

std::string stale_before_run(std::string_view paths) {
  return reason(ReasonCode::Stale, std::string(paths) + " older than the test run");
}

std::optional<ReasonCode> recognise(std::string_view text) {
  for (const auto& e : kTable) {
    const auto at = e.english.find(kHole);
    if (at == std::string_view::npos) {
      if (text == e.english) return e.code;
      continue;
    }
    const auto head = e.english.substr(0, at);
    const auto tail = e.english.substr(at + kHole.size());
    // The length test keeps head and tail from matching the same characters. The value itself may
    // be empty: "stale: " has exactly the 7 characters of its head and still gives `Stale`.
    if (text.size() >= head.size() + tail.size() && text.starts_with(head) && text.ends_with(tail)) return e.code;
  }
  return std::nullopt;
}

}  // namespace vintrel_core::reasons
