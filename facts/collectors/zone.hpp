// The zone collector: for every changed file, the zone of `.review/zones.yml` it falls in, the
// entry that put it there and its line counts.
#pragma once

#include <vector>

#include "core/config.hpp"
#include "core/model.hpp"
#include "facts/changes.hpp"
#include "facts/context/collector.hpp"
#include "facts/collectors/category.hpp"
#include "facts/collectors/common.hpp"

namespace vintrel_facts::collectors::zone {

using changes::FileChange;
using vintrel_core::model::FactDraft;

/// One "zone" fact per changed file, in order, its zone resolved on its (new) path, or on its
/// former path when that zone is the stricter (protected, red, orange, green, generated). Never
/// fails.
/// With `ahead` set, each fact is made ahead as soon as it is made, into `made` (one per fact).
std::vector<FactDraft> facts(const std::vector<FileChange>& files, const vintrel_core::config::ZoneResolver& zones,
                             const context::MakeAhead& ahead = {},
                             vintrel_facts::facts_file::MadeFacts* made = nullptr);

}  // namespace vintrel_facts::collectors::zone
