// buf's breaking-change check, as `buf breaking --error-format=json` prints it (one JSON object
// per line), read into issues, and the issues turned into breaking api-contract facts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "facts/readers/contract.hpp"

namespace vintrel_facts::readers {

/// One issue of buf's breaking-change check.
struct BufIssue {
  std::optional<std::string> path;
  std::optional<std::int64_t> start_line;
  std::string type;
  std::string message;
  bool operator==(const BufIssue&) const = default;
};

/// The issues of buf's one-object-per-line output. Failure: "line {} is not JSON (buf
/// breaking --error-format=json prints one object per line): {}", "line {}: expected { path,
/// start_line, type, message }", "line {}: path is not a string".
vintrel_core::error::ErrorResult<std::vector<BufIssue>> parse_buf(std::string_view text);

namespace buf {

/// The type buf gives the errors of a side it could not compile (a syntax error, an import it
/// cannot find): its own failure, not one of its breaking rules.
inline constexpr std::string_view kBuildFailure = "COMPILE";

/// Whether `issue` is buf's failure to compile a side rather than a breaking-rule finding.
bool is_build_failure(const BufIssue& issue);

/// The reason of the unavailable fact standing for a report's `count` compile errors, naming
/// the first: "buf could not compile the proto files, so no breaking change was checked:
/// {path}:{line}: {message}", then " ({} more compile error(s))" when there are others.
std::string build_failure_reason(const BufIssue& first, std::size_t count, const ReaderContext& ctx);

/// The contract change of one issue: subject the names the message quotes, innermost last
/// written first, joined with "." (the rule identifier when it quotes none); removed when the
/// rule is a DELETE one; always breaking; the path resolved with `contract_path`.
contract::ContractChange change_of_issue(const BufIssue& issue, const ReaderContext& ctx);

/// The api-contract facts of every report's breaking-rule issues, in order, tool "buf"; a
/// report's compile errors give one unavailable fact instead, after its other facts; a
/// well-known type said deleted that the repository never held (one buf brings, no longer
/// imported) gives none.
std::vector<FactDraft> facts(const std::vector<Parsed<std::vector<BufIssue>>>& reports, const ReaderContext& ctx);

}  // namespace buf

}  // namespace vintrel_facts::readers
