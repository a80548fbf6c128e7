// oasdiff's JSON list of findings (`oasdiff breaking … --format json`) read into entries, and
// the entries turned into api-contract facts with severities from their levels.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "facts/readers/contract.hpp"

namespace vintrel_facts::readers::oasdiff {

/// One finding of oasdiff.
struct OasdiffEntry {
  std::string id;
  std::string text;
  std::optional<std::string> operation;  // an HTTP method
  std::optional<std::string> path;       // an endpoint path
  std::optional<std::uint32_t> line;     // revisionSource.line
  double level = 0;
  bool operator==(const OasdiffEntry&) const = default;
};

/// The entries of oasdiff's output; blank output and null give none. Failure: "oasdiff did not
/// print JSON: {}", "not an oasdiff JSON report: expected a list of { id, text, level }".
vintrel_core::error::ErrorResult<std::vector<OasdiffEntry>> parse_oasdiff(std::string_view text);

/// The contract change of one entry about the contract file `path`.
contract::ContractChange change_of_entry(const OasdiffEntry& e, const std::optional<std::string>& path);

/// The api-contract facts of every report, tool "oasdiff"; each report's contract file is the
/// changed file its provider ran for.
std::vector<FactDraft> facts(const std::vector<Parsed<std::vector<OasdiffEntry>>>& reports, const ReaderContext& ctx);

}  // namespace vintrel_facts::readers::oasdiff
