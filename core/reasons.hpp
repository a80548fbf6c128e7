// The reasons of unavailable report facts as codes, each with the one English text the
// collectors write into facts.json; the skeleton recognises a reason by its code, never by
// searching the text.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vintrel_core::reasons {

enum class ReasonCode {
  JunitReadFromBase,
  CoverageReadFromBase,
  JunitNotConfigured,
  CoverageNotConfigured,
  NoJunitReport,
  NoCoverageReport,
  NoSarifReport,
  Stale,
  CiArtifacts,
};

/// One row of the table: `english` holds at most one "{}", where the reason's value goes.
struct ReasonEntry {
  ReasonCode code;
  std::string_view english;
};

/// Every code with its English text, in declaration order.
std::span<const ReasonEntry> reason_table();

/// The English text of `code` with `value` in place of its "{}" (a text without one ignores
/// `value`).
std::string reason(ReasonCode code, std::string_view value = {});

/// Why reports found in the working tree are not read: it is not checked out at head, or has
/// tracked changes ("stale: working tree is not checked out at head, reports may describe other
/// code").
std::string stale_checkout();

/// Why reports written before the head commit are not read: "stale: {paths} older than the head
/// commit".
std::string stale_reports(std::string_view paths);

/// Why reports found after a test run are not read: they were there before it ("stale: {paths}
/// older than the test run").
std::string stale_before_run(std::string_view paths);

/// The code whose English text `text` is exactly, any text standing for its "{}"; none when no
/// row gives `text`.
std::optional<ReasonCode> recognise(std::string_view text);

}  // namespace vintrel_core::reasons
