// What consumer repositories do with a changed API item: the reading of an api-contract
// fact's consumer results and their one French line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "view/skeleton/inputs.hpp"

namespace vintrel_view::skeleton {

struct ConsumerUsage {
  std::string path;
  std::uint64_t line = 0;
  std::string text;
};

/// One valid entry of an api-contract fact's `consumers`.
struct ConsumerResult {
  std::string name;
  std::string status;  // "used", "unused" or "unavailable"
  std::vector<ConsumerUsage> usages;
  std::vector<std::pair<std::string, std::string>> mrs;  // (label, title)
  std::optional<std::string> reason;
  bool truncated = false;
};

/// The valid consumer results of `fact`, in order; none when `consumers` is not an array or
/// holds no valid entry. Invalid entries are dropped silently.
std::optional<std::vector<ConsumerResult>> read_consumers(const Fact& fact);

/// The consumers of one API item in one line ("lu par …", "aucun usage dans …", "… non lu",
/// "MR liée : …", joined by " · "); none when there is nothing to say.
std::optional<std::string> consumers_line(const std::vector<ConsumerResult>& consumers);

}  // namespace vintrel_view::skeleton
