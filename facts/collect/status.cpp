/*
 * Ranks status texts, lower being better, and uses that order both to fold repeated entries
 * together and to pick one status for a whole list.
 */
#include "facts/collect/status.hpp"

#include <algorithm>

#include "core/records.hpp"

namespace vintrel_facts::collect {

int status_rank(std::string_view status) {
  if (status == "ok") return 0;
  if (status == "unavailable") return 1;
  if (status == "disabled") return 2;
  // "not-detected" ends here with any unknown text, so neither replaces the other when ranks are
  // compared.
  return 3;
}

const vintrel_core::records::Codec& CollectorStatus::describe() {
  using vintrel_core::records::RecordBuilder;
  // Built once, on the first call, so the returned reference stays valid afterwards.
  static const vintrel_core::records::RecordDesc r = RecordBuilder<CollectorStatus>("CollectorStatus")
                                                         .required("name", &CollectorStatus::name)
                                                         .optional("provider", &CollectorStatus::provider)
                                                         .required("status", &CollectorStatus::status)
                                                         .required("facts", &CollectorStatus::facts)
                                                         .required("reasons", &CollectorStatus::reasons)
                                                         .build();
  return r;
}

std::vector<CollectorStatus> merge_statuses(const std::vector<CollectorStatus>& statuses) {
  std::vector<CollectorStatus> merged;
  for (const auto& s : statuses) {
    // An absent provider equals only another absent one, so a collector's own entry stays apart
    // from its providers' entries.
    auto it = std::find_if(merged.begin(), merged.end(),
                           [&](const CollectorStatus& m) { return m.name == s.name && m.provider == s.provider; });
    if (it == merged.end()) {
      merged.push_back(s);
      continue;
    }
    // "unavailable" with 2 facts, then "ok" with 3, gives "ok" with 5; the reasons of the
    // "unavailable" entry stay.
    if (status_rank(s.status) < status_rank(it->status)) it->status = s.status;
    it->facts += s.facts;
    for (const auto& r : s.reasons) {
      // Repeats already inside the first entry's own reasons are kept, as that entry was copied
      // whole.
      if (std::find(it->reasons.begin(), it->reasons.end(), r) == it->reasons.end()) {
        it->reasons.push_back(r);
      }
    }
  }
  return merged;
}

std::string best_status(const std::vector<CollectorStatus>& statuses) {
  if (statuses.empty()) return "ok";
  const CollectorStatus* best = &statuses.front();
  for (const auto& s : statuses) {
    // Strictly less, so the earliest entry wins a tie.
    if (status_rank(s.status) < status_rank(best->status)) best = &s;
  }
  return best->status;
}

}  // namespace vintrel_facts::collect
