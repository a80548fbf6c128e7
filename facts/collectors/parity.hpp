// The parity collector: sibling files that must hold the same keys (the translation files of
// one text in every language, one enumeration declared in several languages), grouped from the
// configuration and by two detections; for each group the change touches, the keys each file
// lacks at head and which of those gaps the change introduced.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/model.hpp"
#include "facts/collectors/parity_keys.hpp"

namespace vintrel_facts::context {
class Context;
}

namespace vintrel_facts::collectors::parity {

/// At most this many keys are listed per file and list.
inline constexpr std::size_t kMaxListed = 200;

struct ParityGroup {
  std::string name;
  std::vector<std::string> files;  // head paths, in head-list order, then those the change deleted
  std::optional<std::string> pattern;
  std::optional<std::string> enum_name;  // enumeration groups only
  bool is_auto = false;
  ParityExtract extract = ParityExtract::JsonKeys;
};

/// The groups of one configured entry over the head files.
std::vector<ParityGroup> config_groups(const vintrel_core::model::ParityConfig& entry,
                                       const std::vector<std::string>& head_files);

/// Whether automatic detection is on: anything but `collectors.parity.options.auto: false`.
bool auto_detection(const context::Context& ctx);

/// Configured groups, then translation groups, then enumeration groups. The configured and
/// translation groups are formed over the head files and those the change deletes: a change that
/// deletes a language does not take its group out of the comparison.
std::vector<ParityGroup> find_groups(const context::Context& ctx);

}  // namespace vintrel_facts::collectors::parity
