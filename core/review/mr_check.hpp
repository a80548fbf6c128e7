// The merge-request check as the run folder records it ("mr-check-agent.json"): the findings
// of an accepted security verdict, graver ones first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/records.hpp"

namespace vintrel_core::review {

/// How grave a recorded finding is: "high" sorts before "check".
enum class MrCheckSeverity { High, Check };
const records::EnumDesc& describe(MrCheckSeverity);

/// One recorded finding; absent optional members are left out when written.
struct MrCheckFinding {
  std::string path;
  std::optional<std::uint32_t> line;
  std::string summary;
  std::optional<std::string> excerpt;
  std::optional<MrCheckSeverity> severity;
  std::optional<std::string> why;
  std::optional<std::string> when;
  static const records::Codec& describe();
};

}  // namespace vintrel_core::review
