// Mutation reports (the mutation-testing-elements JSON): their mutants per file, and the
// "mutation" facts of the mutants placed on the lines a change adds. Read with the pull cursor.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "facts/readers/input.hpp"

namespace vintrel_facts::readers::stryker {

/// One mutant.
struct Mutant {
  std::string status;
  Value mutator;  // "mutatorName" as written, null when absent
  std::optional<Value> replacement;
  std::int64_t line = 0;
  std::optional<std::int64_t> end_line;
  bool operator==(const Mutant&) const = default;
};

/// One report: its files in document order and its project root.
struct MutationReport {
  std::vector<std::pair<std::string, std::vector<Mutant>>> files;
  std::optional<std::string> project_root;
  bool operator==(const MutationReport&) const = default;
};

/// The report of `text`. Failure: "not JSON: {}", "not a mutation-testing-elements report: no
/// files object", "projectRoot is not a string", "files[\"{}\"]: mutants need status and
/// location.start.line".
vintrel_core::error::ErrorResult<MutationReport> parse_mutation_report(std::string_view text);

/// The "mutation" facts of a batch: per report, its per-file facts, then its summary.
std::vector<FactDraft> facts(const std::vector<Parsed<MutationReport>>& reports, const ReaderContext& ctx);

}  // namespace vintrel_facts::readers::stryker
