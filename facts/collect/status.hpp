// The status of one collector in a run (`CollectorStatus`, a typed record), its ranking and its
// merging.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vintrel_core::records {
class Codec;
}

namespace vintrel_facts::collect {

/// One status of a collector: its own work, or one of its providers.
struct CollectorStatus {
  std::string name;
  std::optional<std::string> provider;  // the declaring source, when a profile declared it
  std::string status;                   // "ok", "unavailable", "disabled" or "not-detected"
  std::uint64_t facts = 0;
  std::vector<std::string> reasons;

  bool operator==(const CollectorStatus&) const = default;
  /// Keys "name", "provider" (left out when absent), "status", "facts", "reasons".
  static const vintrel_core::records::Codec& describe();
};

/// "ok" 0, "unavailable" 1, "disabled" 2, anything else 3.
int status_rank(std::string_view status);

/// The status text of the first best-ranked status; "ok" for an empty list.
std::string best_status(const std::vector<CollectorStatus>& statuses);

/// `statuses` with the entries of one name and provider folded together (better status,
/// counts added, new reasons appended), in order of first occurrence.
std::vector<CollectorStatus> merge_statuses(const std::vector<CollectorStatus>& statuses);

}  // namespace vintrel_facts::collect
