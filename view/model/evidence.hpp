// The evidence of the checks that ran or were computed, and the code runs the program itself
// recorded on base, head or both.
#pragma once

#include "view/model/common.hpp"

namespace vintrel_view::model {

enum class EvidenceKind {
  Review,
  UnitTests,
  E2e,
  Scenario,
  Coverage,
  Contract,
  DataSchema,
  Architecture,
  Secrets,
  Mutation,
  Visual,
  Metric,
  Lint,
  Build,
  Plan,
  Other,
  Accessibility,
  Performance,
  Dependency,
  PolicySim,
  Cost,
  DataSample,
  MigrationReplay
};
const records::EnumDesc& describe(EvidenceKind);

enum class EvidenceStatus { Pass, Fail, Warn, Info, Running, Skipped, Unavailable };
const records::EnumDesc& describe(EvidenceStatus);

enum class ItemSeverity { High, Medium, Low, Info };
const records::EnumDesc& describe(ItemSeverity);

/// One individual result of a check.
struct EvidenceItem {
  std::string text;
  std::optional<ItemSeverity> severity;
  std::optional<Loc> at;
  std::optional<std::string> behavior;
  std::optional<std::string> screen;
  bool operator==(const EvidenceItem&) const = default;
  static const records::Codec& describe();
};

/// A check that ran or was computed, and its result.
struct Evidence {
  std::string id;
  EvidenceKind kind = EvidenceKind::Review;
  std::string title;
  std::optional<std::string> tool;
  EvidenceStatus status = EvidenceStatus::Pass;
  std::optional<std::string> summary;
  std::optional<std::vector<EvidenceItem>> items;
  Prov prov;
  std::optional<std::string> duration;
  bool operator==(const Evidence&) const = default;
  static const records::Codec& describe();
};

enum class ExecSide { Base, Head, Both };
const records::EnumDesc& describe(ExecSide);

/// The result of one run on one side.
struct ExecutionSide {
  std::int64_t exit_code = 0;
  std::string stdout_text;
  std::uint64_t duration_ms = 0;
  bool operator==(const ExecutionSide&) const = default;
  static const records::Codec& describe();
};

/// A code run recorded by the program.
struct Execution {
  std::string id;
  std::string label;
  std::string command;
  ExecSide side = ExecSide::Base;
  std::optional<ExecutionSide> base;
  std::optional<ExecutionSide> head;
  bool operator==(const Execution&) const = default;
  static const records::Codec& describe();
};

}  // namespace vintrel_view::model
