// The argument records of the merge-request check server: the verdict of a security scan of
// the change, with its findings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "agent/mcp/store/args.hpp"

namespace vintrel_agent::mcp::verify {

namespace records = vintrel_core::records;
using vintrel_core::json::Value;

/// The two answers of the scan: "clear", "flagged".
enum class Verdict { Clear, Flagged };
const records::EnumDesc& describe(Verdict);

/// How grave a finding is: "high", "check".
enum class FindingSeverity { High, Check };
const records::EnumDesc& describe(FindingSeverity);

struct FindingArgs {
  std::string path;
  std::optional<std::uint32_t> line;
  std::string summary;
  std::optional<std::string> excerpt;
  std::optional<FindingSeverity> severity;
  std::optional<std::string> why;
  std::optional<std::string> when;
  static const records::Codec& describe();
};

struct MrCheckArgs {
  Verdict verdict = Verdict::Clear;
  std::vector<FindingArgs> findings;  // absent: empty; null is refused
  static const records::Codec& describe();
};

}  // namespace vintrel_agent::mcp::verify
